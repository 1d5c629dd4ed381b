#pragma once
// The container that draws progress bars on a terminal, one line each, in
// the order they were added. Every redraw moves the cursor back to the first
// line and rewrites all lines, so the bars stay in place. A hidden container
// (quiet configuration, or output that is not a terminal) draws nothing,
// while its bars keep counting. A shared handle: copies draw the same lines.

#include <memory>

#include "process/process.hpp"
#include "progress/bar.hpp"

namespace morvel::progress {

namespace detail {
struct DrawState;
}

class MultiProgress {
 public:
  // Draws on `target`: nothing for a hidden target, else its terminal.
  explicit MultiProgress(ProgressDrawTarget target);
  // Draws nothing.
  static MultiProgress hidden();

  // From now on draws `bar` below those added before; returns the same bar.
  ProgressBar add(ProgressBar bar) const;
  bool is_hidden() const;
  // Draws every line now.
  void draw() const;

 private:
  std::shared_ptr<detail::DrawState> m_state;
};

}  // namespace morvel::progress
