/*
 * Implements the chunk stream between the unpacker and the worker writing one file, and builds
 * chunked-file items. On the immediate executor the file is opened at once and the sender writes
 * into it directly. Otherwise the item carries a new ChunkChannel. Its sending end is a
 * ChannelSink, which closes the channel's sender side when it is dropped.
 */
#include "diskio/item.hpp"

#include "diskio/immediate.hpp"
#include "diskio/ops.hpp"

namespace morvel::diskio {

bool ChunkChannel::send(IoBuffer chunk) {
  {
    std::lock_guard lk(m_mutex);
    // A refused chunk is destroyed on return, which gives its storage back.
    if (!m_receiver_open) return false;
    m_queue.push_back(std::move(chunk));
  }
  // The waiting receiver is notified after the lock is released.
  m_cv.notify_one();
  return true;
}

std::optional<IoBuffer> ChunkChannel::receive() {
  std::unique_lock lk(m_mutex);
  // Wakes on a new chunk or on the sender closing. Chunks already queued are still delivered after
  // the sender has gone.
  m_cv.wait(lk, [&] { return !m_queue.empty() || !m_sender_open; });
  // An empty queue here means the sender is gone, which write_chunked_file treats as an error
  // unless the end marker came first.
  if (m_queue.empty()) return std::nullopt;
  IoBuffer b = std::move(m_queue.front());
  m_queue.pop_front();
  return b;
}

void ChunkChannel::close_sender() {
  {
    std::lock_guard lk(m_mutex);
    m_sender_open = false;
  }
  // All waiters are woken, since none of them may keep waiting once no more chunks can arrive.
  m_cv.notify_all();
}

void ChunkChannel::close_receiver() {
  std::lock_guard lk(m_mutex);
  m_receiver_open = false;
  // Cleared in place: a worker that ran out of memory calls this, and even
  // an empty deque allocates.
  m_queue.clear();
}

namespace {

class ChannelSink final : public ChunkSender::Sink {
 public:
  explicit ChannelSink(std::shared_ptr<ChunkChannel> channel) : m_channel(std::move(channel)) {}
  // Dropping the sender always closes the stream, so a worker blocked in receive is released.
  ~ChannelSink() override { m_channel->close_sender(); }
  bool send(IoBuffer chunk) override { return m_channel->send(std::move(chunk)); }

 private:
  std::shared_ptr<ChunkChannel> m_channel;
};

}  // namespace

std::expected<std::pair<IoItem, ChunkSender>, IoError> write_file_chunked(fs::path path, std::uint32_t mode,
                                                                          ChunkedFileState state) {
  IoItem item{std::move(path), ChunkedFileKind{}, {}, {}, {}, mode};
  if (auto* imm = std::get_if<ImmediateChunked>(&state)) {
    // A creation error is returned before any sender exists, so no chunk is ever sent to a file
    // that failed to open.
    OpenFile file = TRY_TYPED(OpenFile::create(item.full_path, mode));
    ChunkSender sender(make_immediate_sink(std::move(file), imm->slot));
    return std::pair<IoItem, ChunkSender>(std::move(item), std::move(sender));
  }
  auto channel = std::make_shared<ChunkChannel>();
  std::get<ChunkedFileKind>(item.kind).source = channel;
  ChunkSender sender(std::make_unique<ChannelSink>(channel));
  return std::pair<IoItem, ChunkSender>(std::move(item), std::move(sender));
}

}  // namespace morvel::diskio
