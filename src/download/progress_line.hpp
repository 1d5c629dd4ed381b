#pragma once
// A download's progress line drawn by the terminal's progress facility: the
// thin layer between a DownloadStatus and one progress::ProgressBar.

#include <memory>

#include "download/status.hpp"
#include "progress/bar.hpp"
#include "progress/multi.hpp"

namespace morvel::download {

// The line of `bar` (which the caller has added to its MultiProgress).
std::shared_ptr<ProgressLine> progress_line(progress::ProgressBar bar);

// A status drawn on `bar`: the bar gets the downloading style at once.
inline DownloadStatus status_on_bar(std::size_t width, progress::ProgressBar bar) {
  return DownloadStatus(width, progress_line(std::move(bar)));
}

struct DownloadLine {
  progress::ProgressBar bar;
  std::shared_ptr<DownloadStatus> status;
};

// A new line at the bottom of `bars` for one download: `prefix` right-aligned
// in `width` columns, then the downloading text. Style and prefix are set
// before the container draws the line for the first time, so no frame ever
// shows it half made.
DownloadLine add_download_line(const progress::MultiProgress& bars, std::string prefix, std::size_t width);

}  // namespace morvel::download
