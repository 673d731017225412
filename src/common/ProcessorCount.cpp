/*
 * Asks sysconf for the online processors and fits its long into int32_t, capping larger counts.
 */
#include "common/ProcessorCount.h"

#include <unistd.h>

#include <limits>

int32_t GetProcessorCount() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count <= 0) return 0;
  if (count > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(count);
}
