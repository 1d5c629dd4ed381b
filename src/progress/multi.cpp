#include "progress/multi.hpp"

#include <fmt/format.h>

#include "progress/detail.hpp"

namespace morvel::progress {

namespace detail {

namespace {
constexpr auto MIN_FRAME_INTERVAL = std::chrono::milliseconds(1000 / ProgressDrawTarget::REFRESH_PER_SECOND);
}

DrawState::~DrawState() {
  // Leave the final state of every line on screen.
  std::lock_guard lk(mutex);
  draw_locked(true, true);
}

void DrawState::draw(bool force) {
  std::lock_guard lk(mutex);
  draw_locked(force);
}

void DrawState::write_above(const ColorableTerminal& term, std::string_view line) {
  std::lock_guard lk(mutex);
  // Back to the first line and erase to the end of the screen: the log line
  // takes the place of the lines, which follow it.
  if (terminal && drawn > 0) (void)terminal->write_str(fmt::format("\x1b[{}A\x1b[J", drawn));
  drawn = 0;
  {
    auto guard = term.lock();
    (void)guard.write(line);
    (void)guard.flush();
  }
  draw_locked(true);
}

void DrawState::draw_locked(bool force, bool last) {
  if (!terminal || lines.empty()) return;
  // Frames written one below the other would fill the screen with copies:
  // without cursor movement the lines are only kept up to date (their bars
  // may be gone by the end), and written once at the end.
  const bool in_place = terminal->moves_cursor();
  auto now = Clock::now();
  if (!force && (drawn > 0 || !in_place) && now - last_draw < MIN_FRAME_INTERVAL) return;
  last_draw = now;
  // A line still in progress is cut to the width: it changes on every frame
  // and must keep to one row. A finished line is the result the user reads and
  // is drawn whole, wrapping if it must; the rows it takes are counted so the
  // next frame still goes back to the first line.
  const std::size_t columns = terminal->width();
  const std::size_t cut_width = columns > 1 ? columns - 1 : columns;
  std::string frame;
  // Erasing to the end of the screen clears the rows of a line that wrapped.
  if (drawn > 0) frame += fmt::format("\x1b[{}A\x1b[J", drawn);
  std::size_t rows = 0;
  for (auto& line : lines) {
    if (auto bar = line.bar.lock()) {
      std::lock_guard blk(bar->mutex);
      line.last = bar->render_locked();
      line.finished = bar->finished;
    }
    if (in_place) frame += "\r\x1b[2K";
    if (line.finished) {
      frame += line.last;
      const std::size_t visible = visible_width(line.last);
      rows += columns == 0 || visible == 0 ? 1 : (visible + columns - 1) / columns;
    } else {
      frame += truncate_visible(line.last, cut_width);
      ++rows;
    }
    frame += '\n';
  }
  if (!in_place && !last) return;
  drawn = in_place ? rows : 0;
  // A terminal that fails to write cannot show progress; the work goes on.
  (void)terminal->write_str(frame);
}

}  // namespace detail

MultiProgress::MultiProgress(ProgressDrawTarget target) : m_state(std::make_shared<detail::DrawState>()) {
  if (target.kind != ProgressDrawTarget::Kind::Terminal) return;
  m_state->terminal = std::move(target.terminal);
  // Log lines written while the bars are on screen go above them.
  log::set_screen_below(m_state);
}

MultiProgress MultiProgress::hidden() { return MultiProgress(ProgressDrawTarget{}); }

ProgressBar MultiProgress::add(ProgressBar bar) const {
  {
    std::lock_guard lk(m_state->mutex);
    m_state->lines.push_back(detail::DrawState::Line{bar.m_state, {}});
  }
  {
    std::lock_guard lk(bar.m_state->mutex);
    bar.m_state->container = m_state;
  }
  m_state->draw(true);
  return bar;
}

bool MultiProgress::is_hidden() const { return !m_state->terminal.has_value(); }

void MultiProgress::draw() const { m_state->draw(true); }

}  // namespace morvel::progress
