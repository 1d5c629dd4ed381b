#pragma once
// A download's progress line drawn by the terminal's progress facility: the
// thin layer between a DownloadStatus and one progress::ProgressBar.

#include <memory>

#include "download/status.hpp"
#include "progress/bar.hpp"

namespace morvel::download {

// The line of `bar` (which the caller has added to its MultiProgress).
std::shared_ptr<ProgressLine> progress_line(progress::ProgressBar bar);

// A status drawn on `bar`: the bar gets the downloading style at once.
inline DownloadStatus status_on_bar(std::size_t width, progress::ProgressBar bar) {
  return DownloadStatus(width, progress_line(std::move(bar)));
}

}  // namespace morvel::download
