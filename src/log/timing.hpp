#pragma once
// The timing trace: with MORVEL_TRACE_DIR set, "<pid>.trace" in that folder
// collects timed scopes (the disk writer records its file operations) in the
// trace-event format that browser trace viewers read. The file is a JSON
// array: "[" then one object per line, each followed by ",". The closing "]"
// is never written; the format allows it to be missing, which also keeps a
// file from a run that ended abruptly readable.
//
// Each object has, in this order: "name", "ph" ("B", "E" or "X": begin, end,
// complete), "ts" (microseconds since the Unix epoch), "pid", "tid", "dur"
// (microseconds) and "args" (an object).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/error.hpp"

namespace morvel::log::timing {

enum class Phase { Begin, End, Complete };

struct Arg {
  std::string name;
  std::variant<std::string, std::int64_t, std::uint64_t, bool> value;
};

struct Event {
  std::string name;
  Phase phase = Phase::Complete;
  std::uint64_t ts_us = 0;
  std::uint64_t dur_us = 0;
  std::vector<Arg> args;
};

// Whether the trace was switched on this run (stays on after closing, when
// recording finds no file and drops events).
bool is_on();

// Creates the folder and its parents, creates dir/<pid>.trace as a new file
// and switches the trace on; a trace already open is flushed and closed. A
// folder that cannot be made is the error. The file is never opened when
// something is already at its path (a file, a link, a FIFO): that failure,
// or any other of the file's, is the value, and the trace is left as it was.
std::expected<std::optional<IoError>, IoError> open(const std::filesystem::path& dir);
// Flushes and closes the file; the trace flag stays set.
std::expected<void, IoError> close();
// The path of the open file, if any.
std::optional<std::filesystem::path> current_path();

// Appends one event; nothing while no file is open.
void record(const Event& event);

std::uint64_t now_us();

// One line of the file, for `event` of process `pid` and thread `tid`.
std::string format_event(const Event& event, std::uint64_t pid, std::uint64_t tid);

// A timed scope recorded as one complete ("X") event when it ends. Costs one
// atomic load when the trace is off.
class Scope {
 public:
  explicit Scope(std::string_view name, std::vector<Arg> args = {});
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool m_on = false;
  std::uint64_t m_start = 0;
  std::string m_name;
  std::vector<Arg> m_args;
};

}  // namespace morvel::log::timing
