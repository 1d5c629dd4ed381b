/*
 * Carries out items on the calling thread. Directories and whole files are done inside dispatch
 * and returned at once. A chunked file's item is parked in the slot it shares with its
 * ImmediateSink, which writes each chunk as it is sent and records lengths, the first error and
 * the file's end there. collect turns those records into ChunkWritten completions. Once the file
 * is finished and its item is parked, collect also returns the item's completion and clears the
 * slot, so the next chunked file can start.
 */
#include "diskio/immediate.hpp"

#include <cstdio>
#include <cstdlib>

#include "diskio/ops.hpp"

namespace morvel::diskio {

// Prints the reason to standard error and aborts; it never returns.
void contract_violation(std::string_view what) {
  std::fprintf(stderr, "internal error: disk writer: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

std::vector<IoCompletion> Executor::execute(IoItem item) {
  // An item dispatched directly, without this stamp, has no start, and mark_finished then leaves
  // its finish empty.
  item.start = Clock::now();
  return dispatch(std::move(item));
}

void IoItem::mark_finished() {
  if (!start) return;
  auto now = Clock::now();
  finish = now > *start ? now - *start : Clock::duration::zero();
}

std::vector<IoCompletion> ImmediateExecutor::dispatch(IoItem item) {
  std::vector<IoCompletion> out;
  if (std::holds_alternative<DirectoryKind>(item.kind)) {
    item.result = perform_dir(item.full_path, item.mode);
  } else if (auto* f = std::get_if<FileKind>(&item.kind)) {
    if (f->buffer.is_pooled()) contract_violation("a lent buffer reached the immediate executor");
    item.result = write_whole_file(item.full_path, f->buffer.data(), item.mode);
    // The plain buffer's storage is freed as soon as the write is done.
    f->buffer.release();
  } else {
    std::lock_guard lk(m_slot->mutex);
    if (!m_slot->state) contract_violation("a chunked file was dispatched without its state");
    // An error recorded before dispatch (the sink failed or was dropped) completes the item at
    // once. Resetting the slot also drops any chunk lengths still recorded.
    if (m_slot->state->pending_error) {
      item.result = std::unexpected(std::move(*m_slot->state->pending_error));
      item.mark_finished();
      m_slot->state.reset();
      out.emplace_back(std::move(item));
      return out;
    }
    // The item waits in the slot and nothing is returned yet; collect returns it once the sink
    // marks the file finished.
    m_slot->state->parked_item = std::move(item);
    return out;
  }
  item.mark_finished();
  out.emplace_back(std::move(item));
  return out;
}

std::vector<IoCompletion> ImmediateExecutor::collect() {
  std::vector<IoCompletion> out;
  std::lock_guard lk(m_slot->mutex);
  if (!m_slot->state) return out;
  ChunkedWriteState& st = *m_slot->state;
  if (st.finished) {
    // The item is parked at dispatch; a finished file whose item was not
    // dispatched yet is collected once it is.
    if (!st.parked_item) return out;
    IoItem item = std::move(*st.parked_item);
    // Buffers here are plain, so each length goes out without a size class, ahead of the item's
    // own completion.
    for (auto len : st.completed_chunks) out.emplace_back(ChunkWritten{len, std::nullopt});
    if (st.pending_error) item.result = std::unexpected(std::move(*st.pending_error));
    item.mark_finished();
    m_slot->state.reset();
    out.emplace_back(std::move(item));
    return out;
  }
  // While the file is still being written, the lengths recorded so far are handed out and cleared,
  // so each is reported once.
  for (auto len : st.completed_chunks) out.emplace_back(ChunkWritten{len, std::nullopt});
  st.completed_chunks.clear();
  return out;
}

ChunkedFileState ImmediateExecutor::chunked_file_state() {
  std::lock_guard lk(m_slot->mutex);
  // Only one chunked file may be in progress, because all of them share this one slot.
  if (m_slot->state) contract_violation("a second chunked file was started before the first was collected");
  m_slot->state.emplace();
  return ImmediateChunked{m_slot};
}

namespace {

class ImmediateSink final : public ChunkSender::Sink {
 public:
  ImmediateSink(OpenFile file, std::shared_ptr<ChunkedSlot> slot) : m_file(std::move(file)), m_slot(std::move(slot)) {}
  ~ImmediateSink() override {
    if (!m_file.is_open()) return;
    // Ended without its end marker: the file is incomplete, and its item
    // must say so rather than wait for chunks that will never come.
    (void)m_file.close();
    fail(IoError::other("the chunk stream ended before the end of the file"));
  }

  bool send(IoBuffer chunk) override {
    {
      std::lock_guard lk(m_slot->mutex);
      // Without a state the file's item was already collected (for example after an error), so the
      // chunk is refused.
      if (!m_slot->state) return false;
    }
    if (chunk.is_pooled()) contract_violation("a lent buffer reached the immediate executor");
    if (!m_file.is_open()) return false;
    // An empty chunk is the end marker. The file is closed, and only a successful close marks it
    // finished.
    if (chunk.empty()) {
      auto r = m_file.close();
      if (!r) {
        fail(r.error());
        return false;
      }
      std::lock_guard lk(m_slot->mutex);
      if (m_slot->state) m_slot->state->finished = true;
      return true;
    }
    auto w = m_file.write_all(chunk.data(), "write_segment");
    // The length is read before release, which sets the size to zero.
    std::uint64_t len = chunk.size();
    chunk.release();
    if (!w) {
      (void)m_file.close();
      fail(w.error());
      return false;
    }
    std::lock_guard lk(m_slot->mutex);
    // The state may have been collected since the check above, so the length is recorded only if
    // it still exists.
    if (m_slot->state) m_slot->state->completed_chunks.push_back(len);
    return true;
  }

 private:
  void fail(IoError e) {
    std::lock_guard lk(m_slot->mutex);
    if (!m_slot->state) return;
    // Only the first error is kept. Setting finished lets collect complete the item even though no
    // end marker came.
    if (!m_slot->state->pending_error) m_slot->state->pending_error = std::move(e);
    m_slot->state->finished = true;
  }

  OpenFile m_file;
  std::shared_ptr<ChunkedSlot> m_slot;
};

}  // namespace

std::unique_ptr<ChunkSender::Sink> make_immediate_sink(OpenFile file, std::shared_ptr<ChunkedSlot> slot) {
  return std::make_unique<ImmediateSink>(std::move(file), std::move(slot));
}

}  // namespace morvel::diskio
