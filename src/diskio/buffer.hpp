#pragma once
// Write buffers of the disk writer. A buffer is either plain (owned by
// itself) or lent from a pool of one size class of the threaded executor;
// a lent buffer remembers its class, so giving it back and accounting for
// it never depend on how large its storage has become.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace morvel::diskio {

// A thread-safe store of byte arrays of one size; any thread may give back,
// and giving back never allocates (a worker that runs out of memory can
// still return what it holds).
class BufferPool {
 public:
  explicit BufferPool(std::size_t size) : m_size(size) {}
  std::size_t size() const { return m_size; }
  // A free array, or a new one when none is free.
  std::unique_ptr<char[]> take();
  void give_back(std::unique_ptr<char[]> bytes);
  std::size_t free_count() const;

 private:
  std::size_t m_size;
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<char[]>> m_free;
  std::size_t m_owned = 0;  // arrays made by `take`
};

class IoBuffer {
 public:
  IoBuffer() = default;
  // An empty plain buffer with room for `capacity` bytes.
  static IoBuffer plain(std::size_t capacity);
  // An empty buffer lent from `pool`, which is size class `bucket`.
  static IoBuffer pooled(std::shared_ptr<BufferPool> pool, std::size_t bucket);

  IoBuffer(IoBuffer&& o) noexcept;
  IoBuffer& operator=(IoBuffer&& o) noexcept;
  IoBuffer(const IoBuffer&) = delete;
  IoBuffer& operator=(const IoBuffer&) = delete;
  ~IoBuffer() { release(); }

  std::size_t size() const { return m_size; }
  std::size_t capacity() const { return m_capacity; }
  bool empty() const { return m_size == 0; }
  std::span<const char> data() const { return {m_bytes.get(), m_size}; }
  // The whole capacity, to fill; then `set_size`.
  std::span<char> space() { return {m_bytes.get(), m_capacity}; }
  void set_size(std::size_t n) { m_size = n <= m_capacity ? n : m_capacity; }
  bool is_pooled() const { return m_bucket.has_value(); }
  // The size class the buffer was lent from; kept after `release`.
  std::optional<std::size_t> bucket() const { return m_bucket; }
  // Gives the storage back (to its pool when lent) and leaves the buffer
  // empty; the size class stays known for accounting.
  void release();

 private:
  std::unique_ptr<char[]> m_bytes;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
  std::shared_ptr<BufferPool> m_pool;
  std::optional<std::size_t> m_bucket;
};

}  // namespace morvel::diskio
