#pragma once
// The progress of one download as its progress line shows it: which text
// template the line uses, the length and position of its bar, and the retry
// time that decides when "retrying download..." gives way to the downloading
// text again. Drawing is left to a `ProgressLine`, the thin layer over the
// terminal's progress facility; without one the status only keeps the state
// (a quiet configuration, tests).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::download {

// Templates of a download's progress line (the prefix column comes first).
inline constexpr std::string_view DOWNLOADING_TEMPLATE =
    "downloading [{bar:15}] {total_bytes:>11} ({bytes_per_sec}, ETA: {eta})";
inline constexpr std::string_view RETRYING_TEMPLATE = "retrying download...";
inline constexpr std::string_view PENDING_TEMPLATE = "pending installation {total_bytes:>20}";
inline constexpr std::string_view FAILED_TEMPLATE = "download failed after {elapsed}";
inline constexpr std::string_view PROGRESS_CHARS = "## ";

// "{prefix:>W.bold} T": the prefix right-aligned in `width` columns, bold.
std::string progress_style(std::size_t width, std::string_view tmpl);

// What a status asks of the line that draws it. Called from the downloading
// thread, one call at a time.
class ProgressLine {
 public:
  virtual ~ProgressLine() = default;
  // Position 0, start time and rate estimate restarted; then the length.
  virtual void reset_with_length(std::uint64_t length) = 0;
  virtual void advance(std::uint64_t count) = 0;
  virtual void set_style(const std::string& style, std::string_view progress_chars) = 0;
  virtual void redraw() = 0;
  // Keeps the line on screen as it is; no more updates.
  virtual void finish() = 0;
};

class DownloadStatus {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DownloadStatus(std::size_t width, std::shared_ptr<ProgressLine> line = nullptr);

  void received_length(std::uint64_t length);
  void received_data(std::uint64_t count);
  void retrying();
  void finished();
  void failed();

  // The state the line shows.
  std::string style() const;
  std::uint64_t length() const;
  std::uint64_t position() const;
  bool is_finished() const;
  std::size_t width() const { return m_width; }
  const std::shared_ptr<ProgressLine>& line() const { return m_line; }

  // Tests: the clock the retry rule reads.
  void set_clock_for_test(Clock::time_point (*now)()) { m_now = now; }

 private:
  void set_style(std::string_view tmpl);

  std::size_t m_width;
  std::shared_ptr<ProgressLine> m_line;
  mutable std::mutex m_mutex;
  std::optional<Clock::time_point> m_retry_time;
  std::string m_style;
  std::uint64_t m_length = 0;
  std::uint64_t m_position = 0;
  bool m_finished = false;
  Clock::time_point (*m_now)() = &Clock::now;
};

}  // namespace morvel::download
