/*
 * Hands out write buffers. BufferPool recycles byte arrays of one size under a single mutex, and
 * counts every array it makes so that its free list always has room for all of them. IoBuffer
 * wraps either a plain array of its own or one taken from a pool. Releasing an IoBuffer returns
 * pooled storage to its pool before the buffer is cleared.
 */
#include "diskio/buffer.hpp"

#include <utility>

namespace morvel::diskio {

std::unique_ptr<char[]> BufferPool::take() {
  {
    // The lock covers only the free-list check and is dropped before `new`, so other threads can
    // take and give back while an allocation runs.
    std::lock_guard lk(m_mutex);
    if (!m_free.empty()) {
      auto b = std::move(m_free.back());
      m_free.pop_back();
      return b;
    }
  }
  // Not value-initialised: the bytes are always written before they are read.
  std::unique_ptr<char[]> bytes(new char[m_size]);
  std::lock_guard lk(m_mutex);
  // Room to take every array back, so that giving back never allocates.
  m_free.reserve(m_owned + 1);
  ++m_owned;
  return bytes;
}

void BufferPool::give_back(std::unique_ptr<char[]> bytes) {
  std::lock_guard lk(m_mutex);
  // The free list's capacity is at least the number of arrays this pool made, so each of them fits
  // and the push never reallocates.
  if (m_free.size() < m_free.capacity()) m_free.push_back(std::move(bytes));
  // An array this pool did not make is freed here.
}

std::size_t BufferPool::free_count() const {
  std::lock_guard lk(m_mutex);
  return m_free.size();
}

IoBuffer IoBuffer::plain(std::size_t capacity) {
  IoBuffer b;
  if (capacity > 0) b.m_bytes.reset(new char[capacity]);
  b.m_capacity = capacity;
  return b;
}

IoBuffer IoBuffer::pooled(std::shared_ptr<BufferPool> pool, std::size_t bucket) {
  IoBuffer b;
  b.m_bytes = pool->take();
  // The capacity is always the pool's array size, whatever was asked of the executor.
  b.m_capacity = pool->size();
  b.m_pool = std::move(pool);
  b.m_bucket = bucket;
  return b;
}

// The size class is copied, not cleared, so a moved-from buffer still reports the class it came
// from.
IoBuffer::IoBuffer(IoBuffer&& o) noexcept
    : m_bytes(std::move(o.m_bytes)),
      m_size(std::exchange(o.m_size, 0)),
      m_capacity(std::exchange(o.m_capacity, 0)),
      m_pool(std::move(o.m_pool)),
      m_bucket(o.m_bucket) {}

IoBuffer& IoBuffer::operator=(IoBuffer&& o) noexcept {
  if (this != &o) {
    // Current storage goes back to its own pool before the other buffer's pool and bytes are taken
    // over.
    release();
    m_bytes = std::move(o.m_bytes);
    m_size = std::exchange(o.m_size, 0);
    m_capacity = std::exchange(o.m_capacity, 0);
    m_pool = std::move(o.m_pool);
    m_bucket = o.m_bucket;
  }
  return *this;
}

void IoBuffer::release() {
  if (m_pool && m_bytes) m_pool->give_back(std::move(m_bytes));
  m_bytes.reset();
  m_pool.reset();
  m_size = 0;
  m_capacity = 0;
}

}  // namespace morvel::diskio
