#pragma once
// A fast random source, one per thread, seeded from the operating system the
// first time a thread asks. Good for temporary names and retry jitter; not for
// anything secret.

#include <cstdint>

namespace morvel::platform {

// A uniformly distributed 64-bit value.
std::uint64_t random_u64();
// A value in [0, bound); 0 when bound is 0.
std::uint64_t random_below(std::uint64_t bound);
// A value in [0, 1).
double random_unit();

}  // namespace morvel::platform
