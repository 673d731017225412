// The number of processors the operating system reports, which bounds the
// number of worker threads a run may use.
#pragma once

#include <cstdint>

// The number of processors online; 0 when the system cannot tell.
int32_t GetProcessorCount();
