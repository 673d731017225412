#include "scan/Scan.h"

#include "grid/AngularGrid.h"

TPoleO::TPoleO(int32_t number) : Number(number) {}

TPoleO::~TPoleO() = default;
