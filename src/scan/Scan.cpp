#include "scan/Scan.h"

#include "grid/AngularGrid.h"

TScan::TScan(int32_t number) : Number(number) {}

TScan::~TScan() = default;
