#include "log/console.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

#include "log/dispatch.hpp"
#include "process/process.hpp"

namespace morvel::log {
namespace {

std::mutex g_below_mutex;
std::weak_ptr<ScreenBelow> g_below;  // guarded by g_below_mutex

std::shared_ptr<ScreenBelow> screen_below() {
  std::lock_guard lock(g_below_mutex);
  return g_below.lock();
}

// Standard error, as a terminal made when the first line is written: a run
// that logs nothing (a proxied tool call) never asks whether standard error
// is a terminal, nor reads the colour settings.
class TerminalSink final : public Sink {
 public:
  explicit TerminalSink(const Process& process) : m_process(process) {}
  void write_line(std::string_view line) override {
    std::call_once(m_made, [&] { m_term.emplace(m_process.stderr_terminal()); });
    if (auto below = screen_below()) {
      below->write_above(*m_term, line);
      return;
    }
    // One write under the stream lock; a failed write loses the line.
    auto guard = m_term->lock();
    (void)guard.write(line);
    (void)guard.flush();
  }

 private:
  const Process& m_process;  // the run's own, which outlives the logger
  std::once_flag m_made;
  std::optional<ColorableTerminal> m_term;
};

std::atomic<bool> g_console_installed{false};

}  // namespace

void set_screen_below(std::weak_ptr<ScreenBelow> below) {
  std::lock_guard lock(g_below_mutex);
  g_below = std::move(below);
}

void ConsoleFilterHandle::reload(Filter filter) const {
  if (m_connected) replace_filter(std::move(filter));
}

std::expected<void, std::string> ConsoleFilterHandle::reload(std::string_view directives) const {
  auto f = TRY_TYPED(Filter::parse(directives));
  reload(std::move(f));
  return {};
}

ConsoleFilterHandle make_filter_handle() {
  ConsoleFilterHandle h;
  h.m_connected = true;
  return h;
}

Result<ConsoleFilterHandle> install_console_logger(const Process& process) {
  if (g_console_installed.exchange(true))
    return std::unexpected(Error::msg("a global default trace dispatcher has already been set"));

  auto directives = process.non_empty_var("MORVEL_LOG");
  Installation inst;
  inst.sink = std::make_shared<TerminalSink>(process);
  if (!directives) {
    inst.format = Format::Message;
    // "morvel=INFO", made without the parser: every run, every tool call, needs it.
    inst.filter = Filter({Directive{.target = "morvel", .level = LevelFilter::Info}});
  } else {
    inst.format = Format::Diagnostic;
    auto parsed = Filter::parse_lenient(*directives);
    for (const auto& line : parsed.ignored) {
      std::string out = line + "\n";
      std::fwrite(out.data(), 1, out.size(), stderr);
    }
    inst.filter = std::move(parsed.filter);
  }
  swap_installation(std::move(inst));
  return make_filter_handle();
}

}  // namespace morvel::log
