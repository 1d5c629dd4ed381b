#include "platform/random.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>

namespace morvel::platform {
namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// xoshiro256**: small state, fast, and statistically sound for our uses.
struct Xoshiro {
  std::uint64_t s[4];

  Xoshiro() {
    std::uint64_t seed[4] = {};
    std::size_t got = 0;
    while (got < sizeof seed) {
      ssize_t n = ::getrandom(reinterpret_cast<char*>(seed) + got, sizeof seed - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Without the OS source (very old kernels, seccomp), mix what differs
    // between threads and runs; splitmix spreads it over the whole state.
    std::uint64_t mix = seed[0] ^ static_cast<std::uint64_t>(
                                      std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
                        (static_cast<std::uint64_t>(::getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(this);
    if (got == sizeof seed) {
      for (int i = 0; i < 4; ++i) s[i] = seed[i];
    } else {
      for (auto& v : s) v = splitmix64(mix);
    }
    if ((s[0] | s[1] | s[2] | s[3]) == 0) s[0] = 1;  // the all-zero state is a fixed point
  }

  std::uint64_t next() {
    std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
};

Xoshiro& generator() {
  thread_local Xoshiro g;
  return g;
}

}  // namespace

std::uint64_t random_u64() { return generator().next(); }

std::uint64_t random_below(std::uint64_t bound) {
  if (bound == 0) return 0;
  // Rejection sampling keeps the distribution uniform for any bound.
  std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    std::uint64_t v = random_u64();
    if (v < limit) return v % bound;
  }
}

double random_unit() { return static_cast<double>(random_u64() >> 11) * 0x1.0p-53; }

}  // namespace morvel::platform
