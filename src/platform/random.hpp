#pragma once
// Random numbers for names of temporary files and for retry jitter. Each
// thread draws from its own buffer filled by the operating system's
// cryptographically strong source, so no locking is needed and the values
// cannot be predicted from earlier ones.

#include <cstdint>

namespace morvel::platform {

std::uint32_t random_u32();
std::uint64_t random_u64();
// Uniform in [0, 1).
double random_unit();
// Uniform in [0, n), n > 0: the high word of x * n, corrected with a second
// draw when the low word falls in the zone where rounding could bias it.
std::uint32_t random_below(std::uint32_t n);

}  // namespace morvel::platform
