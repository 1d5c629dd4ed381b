/*
 * Writes the trace-event file. A process-wide State holds a mutex-guarded optional Writer and an
 * atomic on flag. open creates the folder and a new "<pid>.trace", seeds the buffer with "[" and
 * sets the flag. record formats an event line outside the lock and appends it to an in-memory
 * buffer, writing the buffer out when the line would not fit; close writes what remains and closes
 * the file. Scope checks the flag once at construction and records a single complete event at
 * destruction; the first write failure is held until the file is closed.
 */
#include "log/timing.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/fs.hpp"
#include "platform/process_info.hpp"

namespace morvel::log::timing {
namespace {

// A line longer than this still goes in whole after a flush, so the buffer can briefly exceed it.
constexpr std::size_t BUFFER_SIZE = 8192;

struct Writer {
  platform::fs::Fd file;
  std::filesystem::path path;
  std::string buffer;
  // The first failed write; reported when the file is closed.
  std::optional<std::error_code> failed;
};

struct State {
  std::mutex mutex;
  std::optional<Writer> writer;
  std::atomic<bool> on{false};
};

// Never freed, so threads still recording while the process ends do not meet a destroyed mutex.
State& state() {
  static State* s = new State;
  return *s;
}

void write_out(Writer& w) {
  if (w.buffer.empty()) return;
  // Only the first failure is kept; the buffer is cleared either way, so data that failed to write
  // is dropped, not retried.
  if (auto r = platform::fs::write_all(w.file, w.buffer); !r && !w.failed) w.failed = r.error();
  w.buffer.clear();
}

// Always flushes and then closes; a held write failure is reported in preference to a close
// failure.
std::expected<void, IoError> close_writer(Writer& w) {
  write_out(w);
  auto closed = w.file.close();
  if (w.failed) return std::unexpected(IoError::from(*w.failed));
  if (!closed) return std::unexpected(IoError::from(closed.error()));
  return {};
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else out += c;
    }
  }
  out += '"';
}

std::string_view phase_text(Phase p) {
  switch (p) {
    case Phase::Begin: return "B";
    case Phase::End: return "E";
    case Phase::Complete: return "X";
  }
  return "X";
}

}  // namespace

bool is_on() { return state().on.load(std::memory_order_relaxed); }

std::expected<std::optional<IoError>, IoError> open(const std::filesystem::path& dir) {
  State& st = state();
  std::lock_guard lock(st.mutex);
  std::filesystem::path path = dir / (std::to_string(platform::process_id()) + ".trace");
  // Both steps are tried; the folder's failure is the one that counts.
  std::error_code dir_ec;
  std::filesystem::create_directories(dir, dir_ec);
  // Only ever a new file: whatever is already at the path (a file, a link to
  // anything, a FIFO) is neither opened nor written through.
  auto created = platform::fs::create_new(path);
  // The folder error is checked first, so it wins even when the file step also failed; on either
  // failure the previous trace stays open and unchanged.
  if (dir_ec) return std::unexpected(IoError::from(dir_ec));
  // A file failure is a success of the outer expected that carries the error as its value.
  if (!created) return IoError::from(created.error());
  // The buffer starts with "[" so the first flush writes the array opening ahead of any event.
  Writer w{std::move(*created), path, "[", std::nullopt};
  w.buffer.reserve(BUFFER_SIZE);
  // A trace already open is flushed and closed, and its error is discarded.
  if (st.writer) (void)close_writer(*st.writer);
  st.writer = std::move(w);
  // Set only after the writer is in place and never cleared here, so is_on stays true after close.
  st.on.store(true, std::memory_order_relaxed);
  return std::nullopt;
}

std::expected<void, IoError> close() {
  State& st = state();
  std::lock_guard lock(st.mutex);
  if (!st.writer) return {};
  auto r = close_writer(*st.writer);
  st.writer.reset();
  return r;
}

std::optional<std::filesystem::path> current_path() {
  State& st = state();
  std::lock_guard lock(st.mutex);
  if (!st.writer) return std::nullopt;
  return st.writer->path;
}

std::uint64_t now_us() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

std::string format_event(const Event& e, std::uint64_t pid, std::uint64_t tid) {
  std::string out = "{\"name\":";
  append_json_string(out, e.name);
  out += ",\"ph\":\"";
  out += phase_text(e.phase);
  // In fmt, "{{" is a literal brace; it opens the args object.
  out += fmt::format("\",\"ts\":{},\"pid\":{},\"tid\":{},\"dur\":{},\"args\":{{", e.ts_us, pid, tid, e.dur_us);
  bool first = true;
  for (const auto& a : e.args) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, a.name);
    out += ':';
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // Strings are quoted and escaped, bools written as JSON literals, and both integer kinds
          // written in decimal.
          if constexpr (std::is_same_v<T, std::string>) append_json_string(out, v);
          else if constexpr (std::is_same_v<T, bool>) out += v ? "true" : "false";
          else out += std::to_string(v);
        },
        a.value);
  }
  // One brace closes args, the other the event object; the trailing comma is what the array format
  // tolerates.
  out += "}},\n";
  return out;
}

void record(const Event& event) {
  State& st = state();
  if (!st.on.load(std::memory_order_relaxed)) return;
  // Formatted before taking the lock, so the critical section covers only the buffer.
  std::string line = format_event(event, platform::process_id(), platform::thread_id());
  std::lock_guard lock(st.mutex);
  // The flag can be on while no writer exists (after close); the event is then dropped.
  if (!st.writer) return;
  if (st.writer->buffer.size() + line.size() > BUFFER_SIZE) write_out(*st.writer);
  st.writer->buffer += line;
}

Scope::Scope(std::string_view name, std::vector<Arg> args) {
  if (!is_on()) return;
  m_on = true;
  // The trace is checked only here; a scope opened while it was off records nothing even if the
  // trace comes on later.
  m_start = now_us();
  m_name = std::string(name);
  m_args = std::move(args);
}

Scope::~Scope() {
  if (!m_on) return;
  std::uint64_t end = now_us();
  // The event's timestamp is the start, and its duration the microseconds until now.
  record(Event{std::move(m_name), Phase::Complete, m_start, end - m_start, std::move(m_args)});
}

}  // namespace morvel::log::timing
