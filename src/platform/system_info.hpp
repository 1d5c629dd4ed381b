#pragma once
#include <cstddef>

namespace morvel::platform {

// Number of processors the operating system reports (0 when it cannot tell).
std::size_t processor_count();

}  // namespace morvel::platform
