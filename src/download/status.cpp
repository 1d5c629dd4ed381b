/*
 * Keeps one download's displayed state under a mutex and passes each change on to the optional
 * ProgressLine. received_length restarts the position and the bar. received_data adds to the
 * position and, once data flows more than a second after retrying(), switches back to the
 * downloading text. finished shows the pending text and redraws the line. failed shows the failed
 * text and finishes the line. The getters read the state under the same lock.
 */
#include "download/status.hpp"

#include <fmt/format.h>

namespace morvel::download {

std::string progress_style(std::size_t width, std::string_view tmpl) {
  // Doubled braces stay literal. With width 10 and template "x" the result is "{prefix:>10.bold}
  // x".
  return fmt::format("{{prefix:>{}.bold}} {}", width, tmpl);
}

DownloadStatus::DownloadStatus(std::size_t width, std::shared_ptr<ProgressLine> line)
    : m_width(width), m_line(std::move(line)) {
  // No lock here: no other thread can reach the object while it is being built.
  set_style(DOWNLOADING_TEMPLATE);
}

// Takes no lock itself. Every caller except the constructor already holds m_mutex, which is not
// recursive.
void DownloadStatus::set_style(std::string_view tmpl) {
  m_style = progress_style(m_width, tmpl);
  if (m_line) m_line->set_style(m_style, PROGRESS_CHARS);
}

void DownloadStatus::received_length(std::uint64_t length) {
  std::lock_guard lock(m_mutex);
  m_position = 0;
  m_length = length;
  if (m_line) m_line->reset_with_length(length);
}

void DownloadStatus::received_data(std::uint64_t count) {
  std::lock_guard lock(m_mutex);
  m_position += count;
  if (m_line) m_line->advance(count);
  // Data flowing again more than a second after a retry began: the line goes
  // back to the downloading text (exactly one second is not enough).
  if (m_retry_time && m_now() - *m_retry_time > std::chrono::seconds(1)) {
    m_retry_time.reset();
    set_style(DOWNLOADING_TEMPLATE);
  }
}

void DownloadStatus::retrying() {
  std::lock_guard lock(m_mutex);
  m_retry_time = m_now();
  set_style(RETRYING_TEMPLATE);
}

void DownloadStatus::finished() {
  std::lock_guard lock(m_mutex);
  set_style(PENDING_TEMPLATE);
  if (m_line) m_line->redraw();
}

void DownloadStatus::failed() {
  std::lock_guard lock(m_mutex);
  set_style(FAILED_TEMPLATE);
  m_finished = true;
  if (m_line) m_line->finish();
}

std::string DownloadStatus::style() const {
  std::lock_guard lock(m_mutex);
  return m_style;
}
std::uint64_t DownloadStatus::length() const {
  std::lock_guard lock(m_mutex);
  return m_length;
}
std::uint64_t DownloadStatus::position() const {
  std::lock_guard lock(m_mutex);
  return m_position;
}
bool DownloadStatus::is_finished() const {
  std::lock_guard lock(m_mutex);
  return m_finished;
}

}  // namespace morvel::download
