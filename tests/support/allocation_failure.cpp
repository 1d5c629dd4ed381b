/*
 * Swaps the global operator new and delete of the test binary so that, while a FailAllocations is
 * armed, chosen allocations throw std::bad_alloc. The constructor fills the shared settings and
 * arms last; refuse reads the armed flag before the other settings and decides per call, counting
 * down the allowed successes; the destructor disarms. Every new form goes through allocate, and
 * every delete form goes to std::free, which matches the malloc and aligned_alloc calls used
 * there.
 */
#include "support/allocation_failure.hpp"

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace morvel::test {
namespace {

std::atomic<bool> g_armed{false};
char g_prefix[16] = {};
std::size_t g_prefix_len = 0;
std::size_t g_min_size = 0;
std::atomic<std::size_t> g_left{0};
std::atomic<std::size_t> g_refused{0};

// Nothing here may allocate: it runs inside operator new.
bool refuse(std::size_t size) {
  // Allocations when unarmed or below the size floor are neither refused nor counted against
  // succeed_first.
  if (!g_armed.load(std::memory_order_acquire) || size < g_min_size) return false;
  if (g_prefix_len > 0) {
    // PR_GET_NAME writes at most 16 bytes including the terminator; the zeroed extra byte keeps
    // the name terminated.
    char name[17] = {};
    if (::prctl(PR_GET_NAME, name) != 0 || std::strncmp(name, g_prefix, g_prefix_len) != 0) return false;
  }
  // Each matching allocation takes one from the count of successes left; the weak compare-exchange
  // reloads `left` when it fails. With succeed_first 2, the first two matching allocations succeed
  // and the third is refused.
  std::size_t left = g_left.load();
  while (left > 0)
    if (g_left.compare_exchange_weak(left, left - 1)) return false;
  g_refused.fetch_add(1);
  return true;
}

void* allocate(std::size_t size, std::size_t align) {
  if (refuse(size)) throw std::bad_alloc();
  // A zero-byte request gets one byte, so a null from malloc(0) is not taken as running out.
  if (size == 0) size = 1;
  // aligned_alloc needs a size that is a multiple of the alignment: size 100 with alignment 64
  // rounds to 128.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align) : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

FailAllocations::FailAllocations(AllocationFailure where) {
  // The prefix is cut to 15 bytes so it fits the buffer with its terminator.
  std::size_t n = std::min(where.thread_prefix.size(), sizeof g_prefix - 1);
  if (n > 0) std::memcpy(g_prefix, where.thread_prefix.data(), n);
  g_prefix[n] = '\0';
  g_prefix_len = n;
  g_min_size = where.min_size;
  g_left.store(where.succeed_first);
  g_refused.store(0);
  // The release store comes after every setting is written, so refuse, reading with acquire, sees
  // them whole.
  g_armed.store(true, std::memory_order_release);
}

FailAllocations::~FailAllocations() { g_armed.store(false, std::memory_order_release); }

std::size_t FailAllocations::refused() const { return g_refused.load(); }

}  // namespace morvel::test

using morvel::test::allocate;

void* operator new(std::size_t n) { return allocate(n, 0); }
void* operator new[](std::size_t n) { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
// The nothrow forms turn a refusal into a null return.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
