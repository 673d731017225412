/*
 * Stores a scan's number and keeps its destructor out of line.
 */
#include "index/Ugontree.h"
#include "scan/balik.h"

TPoleO::TPoleO(int32_t number) : Number(number) {}

TPoleO::~TPoleO() = default;
