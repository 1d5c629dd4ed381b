#pragma once
// One progress line: a shared handle (copies refer to the same bar, usable
// from any thread) holding a position, an optional length, a prefix, a
// message and a style. A bar draws nothing by itself; once added to a
// `MultiProgress` the container draws it, at most 20 times a second unless
// asked to draw at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "progress/style.hpp"

namespace morvel::progress {

namespace detail {
struct BarState;
}
class MultiProgress;

class ProgressBar {
 public:
  // A bar of unknown length with the style "{spinner} {msg}".
  ProgressBar();
  explicit ProgressBar(std::uint64_t length);

  void set_style(ProgressStyle style);
  void set_prefix(std::string prefix);
  void set_message(std::string message);
  void set_length(std::uint64_t length);
  void set_position(std::uint64_t pos);
  // Advances the position; the container redraws at its own rate.
  void inc(std::uint64_t delta);
  // Position 0; the start time and the rate estimate start again.
  void reset();
  // Advances the spinner and redraws at once.
  void tick();
  // Ticks every `interval` on a thread of its own until finished or dropped.
  void enable_steady_tick(std::chrono::milliseconds interval);
  void disable_steady_tick();
  // Ends the bar: the position goes to the length (when known), the
  // elapsed time stops, the spinner shows its final character, and the line
  // stays on screen as it is. Later position changes are ignored.
  void finish();

  std::uint64_t position() const;
  std::optional<std::uint64_t> length() const;
  bool is_finished() const;
  std::string message() const;
  std::string prefix() const;
  std::chrono::nanoseconds elapsed() const;
  // The line as the container would draw it now (with style sequences).
  std::string render() const;

 private:
  friend class MultiProgress;
  explicit ProgressBar(std::shared_ptr<detail::BarState> state) : m_state(std::move(state)) {}
  std::shared_ptr<detail::BarState> m_state;
};

}  // namespace morvel::progress
