#pragma once
// What the disk writer is asked to do (`IoItem`) and what it reports back
// (`IoCompletion`), and the chunk stream of a file too large to hold whole.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "diskio/buffer.hpp"
#include "errors/error.hpp"

namespace morvel::diskio {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An unbounded single-file stream of chunks from the unpacker to the one
// worker writing that file. Either end may go away: a receiver whose sender
// is gone before the end marker learns so instead of waiting forever, and
// a sender whose receiver is gone is refused.
class ChunkChannel {
 public:
  // False when the receiver is gone (the chunk is released).
  bool send(IoBuffer chunk);
  // The next chunk; none once the sender is gone and nothing is left.
  std::optional<IoBuffer> receive();
  void close_sender();
  // Drops what is queued and refuses later chunks.
  void close_receiver();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<IoBuffer> m_queue;
  bool m_sender_open = true;
  bool m_receiver_open = true;
};

struct DirectoryKind {};
struct FileKind {
  IoBuffer buffer;
};
struct ChunkedFileKind {
  // Empty on the immediate executor, where the sender writes the chunks.
  std::shared_ptr<ChunkChannel> source;
};
using IoItemKind = std::variant<DirectoryKind, FileKind, ChunkedFileKind>;

struct IoItem {
  fs::path full_path;
  IoItemKind kind;
  std::optional<Clock::time_point> start;
  std::optional<Clock::duration> finish;
  std::expected<void, IoError> result;
  std::uint32_t mode = 0644;

  static IoItem directory(fs::path path, std::uint32_t mode) { return IoItem{std::move(path), DirectoryKind{}, {}, {}, {}, mode}; }
  static IoItem file(fs::path path, std::uint32_t mode, IoBuffer buffer) {
    return IoItem{std::move(path), FileKind{std::move(buffer)}, {}, {}, {}, mode};
  }
  bool is_directory() const { return std::holds_alternative<DirectoryKind>(kind); }
  // Sets `finish` from `start` (zero if the clock went backwards).
  void mark_finished();
};

// One chunk of a chunked file reached the disk (length 0: the end marker).
struct ChunkWritten {
  std::uint64_t length = 0;
  std::optional<std::size_t> bucket;  // size class of its buffer, when lent
};

using IoCompletion = std::variant<IoItem, ChunkWritten>;

// The immediate executor's record of the one chunked file in progress.
struct ChunkedWriteState {
  std::optional<IoItem> parked_item;
  std::optional<IoError> pending_error;
  std::deque<std::uint64_t> completed_chunks;
  bool finished = false;
};
struct ChunkedSlot {
  std::mutex mutex;
  std::optional<ChunkedWriteState> state;
};

// What the executor gives for a new chunked file.
struct ImmediateChunked {
  std::shared_ptr<ChunkedSlot> slot;
};
struct ThreadedChunked {};
using ChunkedFileState = std::variant<ImmediateChunked, ThreadedChunked>;

// The client's end of a chunked file: each `send` answers whether the chunk
// was taken. An empty buffer ends the file. Dropping a sender before the
// end marker makes the file's item complete with an error.
class ChunkSender {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual bool send(IoBuffer chunk) = 0;
  };
  explicit ChunkSender(std::unique_ptr<Sink> sink) : m_sink(std::move(sink)) {}
  bool send(IoBuffer chunk) { return m_sink && m_sink->send(std::move(chunk)); }

 private:
  std::unique_ptr<Sink> m_sink;
};

// Builds a chunked-file item and its sender. On the immediate executor the
// file is created now (and its creation error returned).
std::expected<std::pair<IoItem, ChunkSender>, IoError> write_file_chunked(fs::path path, std::uint32_t mode,
                                                                          ChunkedFileState state);

}  // namespace morvel::diskio
