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
  draw(true);
}

void DrawState::draw(bool force) {
  std::lock_guard lk(mutex);
  if (!terminal || lines.empty()) return;
  auto now = Clock::now();
  if (!force && drawn > 0 && now - last_draw < MIN_FRAME_INTERVAL) return;
  last_draw = now;
  // A line longer than the terminal would wrap and break the cursor
  // arithmetic, so each is cut to the width.
  std::size_t width = terminal->width();
  if (width > 1) --width;
  std::string frame;
  if (drawn > 0) frame += fmt::format("\x1b[{}A", drawn);
  for (auto& line : lines) {
    if (auto bar = line.bar.lock()) {
      std::lock_guard blk(bar->mutex);
      line.last = bar->render_locked();
    }
    frame += "\r\x1b[2K";
    frame += truncate_visible(line.last, width);
    frame += '\n';
  }
  drawn = lines.size();
  // A terminal that fails to write cannot show progress; the work goes on.
  (void)terminal->write_str(frame);
}

}  // namespace detail

MultiProgress::MultiProgress(ProgressDrawTarget target) : m_state(std::make_shared<detail::DrawState>()) {
  if (target.kind == ProgressDrawTarget::Kind::Terminal) m_state->terminal = std::move(target.terminal);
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
