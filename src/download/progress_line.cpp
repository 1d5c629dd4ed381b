/*
 * Adapts a progress::ProgressBar to the ProgressLine interface, so that a DownloadStatus can drive
 * the bar, and builds a new download line inside a MultiProgress. BarLine forwards each status
 * call to its bar and keeps no state of its own. add_download_line first sets the prefix and
 * creates the status, whose constructor sets the downloading style through the line, and only then
 * adds the bar to the container.
 */
#include "download/progress_line.hpp"

#include "progress/style.hpp"

namespace morvel::download {

namespace {

class BarLine final : public ProgressLine {
 public:
  explicit BarLine(progress::ProgressBar bar) : m_bar(std::move(bar)) {}
  void reset_with_length(std::uint64_t length) override {
    // Reset comes first, so position and timing restart before the new length is applied.
    m_bar.reset();
    m_bar.set_length(length);
  }
  void advance(std::uint64_t count) override { m_bar.inc(count); }
  void set_style(const std::string& style, std::string_view progress_chars) override {
    m_bar.set_style(progress::ProgressStyle::with_template(style).progress_chars(progress_chars));
  }
  void redraw() override { m_bar.tick(); }
  void finish() override { m_bar.finish(); }

 private:
  progress::ProgressBar m_bar;
};

}  // namespace

std::shared_ptr<ProgressLine> progress_line(progress::ProgressBar bar) {
  return std::make_shared<BarLine>(std::move(bar));
}

DownloadLine add_download_line(const progress::MultiProgress& bars, std::string prefix, std::size_t width) {
  progress::ProgressBar bar;
  bar.set_prefix(std::move(prefix));
  auto status = std::make_shared<DownloadStatus>(width, progress_line(bar));
  // Added last, so the container's first frame already has the prefix and the style.
  bars.add(bar);
  return {std::move(bar), std::move(status)};
}

}  // namespace morvel::download
