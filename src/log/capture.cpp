/*
 * Swaps a capturing sink into the process-wide logger for as long as a Capture lives, and swaps
 * the earlier installation back in its destructor. Store strips escapes and one trailing line feed
 * from each line, then appends it under its mutex, so that lines() and text() can read while other
 * threads still log.
 */
#include "log/capture.hpp"

#include "log/dispatch.hpp"
#include "process/terminal.hpp"

namespace morvel::log {

struct Capture::Store final : Sink {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  void write_line(std::string_view line) override {
    std::string plain = strip_escapes(line);
    if (!plain.empty() && plain.back() == '\n') plain.pop_back();
    std::lock_guard lock(mutex);
    lines.push_back(std::move(plain));
  }
};

Capture::Capture(std::string_view directives, Format format) : m_store(std::make_shared<Store>()) {
  Installation inst;
  auto f = Filter::parse(directives);
  // Directives that fail strict parsing still install, with the bad pieces dropped.
  inst.filter = f ? std::move(*f) : Filter::parse_lenient(directives).filter;
  inst.format = format;
  inst.sink = m_store;
  // What was installed before is kept for the destructor to restore.
  m_previous = std::make_unique<Installation>(swap_installation(std::move(inst)));
}

Capture::~Capture() { swap_installation(std::move(*m_previous)); }

std::vector<std::string> Capture::lines() const {
  std::lock_guard lock(m_store->mutex);
  return m_store->lines;
}

std::string Capture::text() const {
  std::string out;
  for (const auto& l : lines()) out += l + "\n";
  return out;
}

}  // namespace morvel::log
