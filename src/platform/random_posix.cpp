#include "platform/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvel::platform {
namespace {

// 512 bytes per system call keeps the call rare without holding much state.
struct Pool {
  std::array<unsigned char, 512> bytes;
  std::size_t used = bytes.size();

  void refill() {
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Without a random source no name or wait can be drawn safely.
        std::fprintf(stderr, "morvel: the system's random source failed: %s\n", std::strerror(errno));
        std::abort();
      }
      got += static_cast<std::size_t>(n);
    }
    used = 0;
  }

  template <class T>
  T take() {
    if (used + sizeof(T) > bytes.size()) refill();
    T v;
    std::memcpy(&v, bytes.data() + used, sizeof(T));
    used += sizeof(T);
    return v;
  }
};

thread_local Pool t_pool;

}  // namespace

std::uint32_t random_u32() { return t_pool.take<std::uint32_t>(); }
std::uint64_t random_u64() { return t_pool.take<std::uint64_t>(); }

double random_unit() {
  // 53 random bits give every representable multiple of 2^-53 in [0, 1).
  return static_cast<double>(random_u64() >> 11) * 0x1.0p-53;
}

std::uint32_t random_below(std::uint32_t n) {
  std::uint64_t m = std::uint64_t{random_u32()} * n;
  auto index = static_cast<std::uint32_t>(m >> 32);
  auto low = static_cast<std::uint32_t>(m);
  // Only a low word of at least 2^32 - (n - 1) can carry into the index.
  if (low > static_cast<std::uint32_t>(0u - n)) {
    std::uint64_t m2 = std::uint64_t{random_u32()} * n;
    auto add = static_cast<std::uint32_t>(m2 >> 32);
    if (static_cast<std::uint32_t>(low + add) < low) ++index;
  }
  return index;
}

}  // namespace morvel::platform
