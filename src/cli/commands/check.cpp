// `check`: asks the server, for every toolchain that tracks a channel,
// whether a newer release is out, and changes nothing on disk. The answer is
// the exit code (0 nothing new, 100 an update exists) and one line per
// toolchain. On a terminal each toolchain gets a spinner that turns into its
// line; otherwise the lines are printed plainly, in list order, once every
// check is done.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "cli/commands/commands.hpp"
#include "cli/commands/output.hpp"
#include "cli/commands/styles.hpp"
#include "errors/constructors.hpp"
#include "install/channels.hpp"
#include "install/distributable.hpp"
#include "platform/thread.hpp"
#include "progress/progress.hpp"

namespace morvel::cli::commands {

namespace {

struct CheckStyles {
  Style name, busy, failure, current, newer;

  static CheckStyles for_terminal(const ColorableTerminal& out) {
    if (!out.colors_enabled()) return {};
    return {PLAIN_BOLD, Style{}.bolded().fg_color(AnsiColor::BrightCyan), FAILURE_STYLE, SUCCESS_STYLE,
            Style{}.bolded().fg_color(AnsiColor::BrightYellow)};
  }
};

std::string styled(const Style& s, std::string_view text) { return s.render() + std::string(text) + s.render_reset(); }

struct CheckResult {
  bool update_available = false;
  std::string line;
};

// Lets at most `permits` checks run at once.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : m_free(permits) {}
  void acquire() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_free > 0; });
    --m_free;
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      ++m_free;
    }
    m_cv.notify_one();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::size_t m_free;
};

Result<std::string> zarn_version(const dist::Manifest& m) {
  auto it = m.packages.find("zarn");
  if (it == m.packages.end()) return std::unexpected(errors::package_not_found_error("zarn"));
  return it->second.version;
}

Result<CheckResult> check_toolchain_update(const install::DistToolchain& tc, const std::string& prefix,
                                           const CheckStyles& styles) {
  std::optional<std::string> installed;
  auto manifestation = TRY(tc.get_manifestation());
  if (auto m = TRY(manifestation.load_manifest())) installed = TRY(zarn_version(*m));

  std::optional<std::string> available;
  if (auto news = TRY(tc.available_dist_version())) available = TRY(zarn_version(news->manifest));

  // The versions are not compared: a new manifest is an update.
  CheckResult r;
  r.update_available = available.has_value();
  if (installed && !available)
    r.line = prefix + styled(styles.current, "up to date") + ": " + *installed;
  else if (installed)
    r.line = prefix + styled(styles.newer, "update available") + ": " + *installed + " -> " + *available;
  else if (available)
    r.line = prefix + styled(styles.newer, "update available") + ": (unknown version) -> " + *available;
  else
    r.line = prefix + styled(styles.failure, "cannot identify installed or update versions");
  return r;
}

// Runs every check, at most `permits` at once, with a spinner line each on
// `target`. Kept in the order the checks finished when the spinners are
// shown, in list order otherwise. The display is gone (its last frame drawn)
// when this returns.
std::vector<Result<CheckResult>> run_checks(const std::vector<std::pair<toolchain::ToolchainDesc, install::DistToolchain>>& channels,
                                            std::size_t permits, const CheckStyles& styles, ProgressDrawTarget target,
                                            bool& hidden) {
  progress::MultiProgress display(std::move(target));
  hidden = display.is_hidden();
  Semaphore semaphore(permits);
  std::atomic<std::size_t> finished{0};
  struct Check {
    std::future<Result<CheckResult>> result;
    std::size_t finish_order = 0;
  };
  std::vector<Check> checks(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    // With one permit each spinner appears once the previous check is done.
    semaphore.acquire();
    const auto& tc = channels[i].second;
    std::string prefix = styled(styles.name, channels[i].first.to_string() + " - ");
    auto bar = display.add(progress::ProgressBar());
    bar.set_style(progress::ProgressStyle::with_template("{msg}" + styled(styles.busy, "Checking...") + " " +
                                                        styled(styles.busy, "{spinner}"))
                      .tick_chars("|/-\\ "));
    bar.set_message(prefix);
    if (!hidden) bar.enable_steady_tick(std::chrono::milliseconds(100));
    Check& slot = checks[i];
    // Without a thread to be had the check runs here, before the next one.
    slot.result = platform::run_on_thread_or_here("morvel-check", [&tc, &styles, &semaphore, &finished, &slot, bar, prefix]() mutable {
      auto r = check_toolchain_update(tc, prefix, styles);
      if (r) {
        bar.set_style(progress::ProgressStyle::with_template("{msg}"));
        bar.set_message(r->line);
        bar.finish();
      } else {
        bar.disable_steady_tick();
      }
      slot.finish_order = finished++;
      semaphore.release();
      return r;
    });
  }
  std::vector<std::pair<std::size_t, Result<CheckResult>>> ordered;
  for (auto& c : checks) {
    auto r = c.result.get();
    ordered.emplace_back(c.finish_order, std::move(r));
  }
  if (!hidden)
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Result<CheckResult>> results;
  for (auto& [order, r] : ordered) results.push_back(std::move(r));
  return results;
}

}  // namespace

Result<int> check_updates(config::Cfg& cfg, const ColorableTerminal& out, bool no_self_update,
                          const ManagerUpdater& manager) {
  auto channels = TRY(install::list_channels(cfg));
  bool update_available = false;

  if (!channels.empty()) {
    const std::size_t permits = cfg.process().concurrent_downloads() == 1 ? 1 : channels.size();
    bool hidden = true;
    auto results = run_checks(channels, permits, CheckStyles::for_terminal(out), cfg.process().progress_draw_target(), hidden);
    auto guard = out.lock();
    for (auto& r : results) {
      if (!r) return std::unexpected(std::move(r.error()));
      update_available = update_available || r->update_available;
      if (hidden) TRY(put(guard, r->line + "\n"));
    }
    if (!hidden) TRY(put(guard, "\n"));
  }

  auto mode = TRY(cfg.self_update_mode());
  if (mode != settings::SelfUpdateMode::Disable && !no_self_update) {
    const auto options = config::DownloadOptions::from_cfg(cfg);
    auto newer = manager.check(options);
    if (!newer) return std::unexpected(self_update_step_failed(newer.error(), "the toolchains are checked"));
    if (*newer) update_available = true;
  }
  return update_available ? 100 : 0;
}

}  // namespace morvel::cli::commands
