#include "index/Ugontree.h"
#include "scan/balik.h"

TPoleO::TPoleO(int32_t number) : Number(number), Grid(std::make_unique<TSPole>()) {}

TPoleO::~TPoleO() = default;
