#pragma once
// Internal: the shared state behind a bar and a container. Lock order: a
// container's lock may be held while a bar's is taken, never the reverse;
// a bar releases its own lock before it asks its container to draw.

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/console.hpp"
#include "process/process.hpp"
#include "progress/style.hpp"

namespace morvel::progress::detail {

using Clock = std::chrono::steady_clock;

struct DrawState;

struct BarState {
  mutable std::mutex mutex;
  ProgressStyle style = ProgressStyle::default_spinner();
  std::string prefix;
  std::string message;
  std::uint64_t pos = 0;
  std::optional<std::uint64_t> len;
  Clock::time_point start = Clock::now();
  std::optional<Clock::duration> frozen_elapsed;  // set at finish
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;
  std::size_t tick = 0;
  bool finished = false;
  std::weak_ptr<DrawState> container;
  std::jthread ticker;

  BarState() = default;
  BarState(const BarState&) = delete;
  BarState& operator=(const BarState&) = delete;
  ~BarState();

  // Under `mutex`.
  std::string render_locked() const;
  double rate_locked(Clock::time_point now) const;
  void sample_locked(Clock::time_point now);
};

struct DrawState final : log::ScreenBelow {
  struct Line {
    std::weak_ptr<BarState> bar;
    std::string last;  // kept on screen once the bar is gone
    bool finished = false;
  };
  std::mutex mutex;
  std::optional<ColorableTerminal> terminal;  // none: hidden
  std::vector<Line> lines;
  std::size_t drawn = 0;  // rows on screen
  Clock::time_point last_draw{};

  ~DrawState() override;
  // Draws unless the last frame is too recent (and `force` is off). A
  // terminal that cannot move its cursor gets no frames: the lines are
  // written once, as they are when the container goes.
  void draw(bool force);
  // Takes the lines off the screen, writes `line` on `term` where they
  // began, and draws them again below it.
  void write_above(const ColorableTerminal& term, std::string_view line) override;

 private:
  // Under `mutex`; `last` when the container goes.
  void draw_locked(bool force, bool last = false);
};

// Asks the bar's container, if any, to draw.
void request_draw(const std::shared_ptr<BarState>& bar, bool force);

}  // namespace morvel::progress::detail
