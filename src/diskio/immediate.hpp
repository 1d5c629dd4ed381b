#pragma once
// The single-threaded executor: each item is done inside `execute`, buffers
// are plain and memory is not limited. The chunks of a large file are
// written by its sender as they are sent; the executor only collects, from
// the slot it shares with that sender, what the sender recorded.

#include "diskio/executor.hpp"

namespace morvel::diskio {

class ImmediateExecutor final : public Executor {
 public:
  ImmediateExecutor() : m_slot(std::make_shared<ChunkedSlot>()) {}

  std::vector<IoCompletion> dispatch(IoItem item) override;
  std::vector<IoCompletion> join() override { return collect(); }
  std::vector<IoCompletion> completed() override { return collect(); }
  std::vector<IoCompletion> wait_completed() override { return collect(); }
  ChunkedFileState chunked_file_state() override;
  IoBuffer take_buffer(std::size_t capacity) override { return IoBuffer::plain(capacity); }
  bool buffer_available(std::size_t) override { return true; }

 private:
  std::vector<IoCompletion> collect();
  std::shared_ptr<ChunkedSlot> m_slot;
};

// The immediate executor's chunk sender: writes each chunk into `file` at
// once. Dropped before the end marker, it records an error for the item.
std::unique_ptr<ChunkSender::Sink> make_immediate_sink(class OpenFile file, std::shared_ptr<ChunkedSlot> slot);

}  // namespace morvel::diskio
