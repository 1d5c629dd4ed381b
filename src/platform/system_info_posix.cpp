/*
 * Asks sysconf for online processors; an error or a zero count yields 0.
 */
#include "platform/system_info.hpp"

#include <unistd.h>

namespace morvel::platform {

std::size_t processor_count() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace morvel::platform
