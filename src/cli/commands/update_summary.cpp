/*
 * Builds and prints the report shown after installs and updates. channel_update_status turns one
 * entry into a SummaryLine: the status word and style come from the entry's result, and the
 * version comes from opening the toolchain, or from the manager's own version for a manager entry.
 * It also records the width used for alignment. show_channel_updates holds the terminal lock and
 * builds every line. It then pads the lines so their status words end in one column, and returns
 * an uninstalled-meanwhile error only after everything is printed. show_channel_update wraps a
 * single entry.
 */
#include "cli/commands/update_summary.hpp"

#include <algorithm>

#include "cli/commands/styles.hpp"
#include "errors/morvel_error.hpp"
#include "install/install_lock.hpp"
#include "local/toolchain.hpp"
#include "utils/cancel.hpp"

namespace morvel::cli::commands {

std::string SummarySubject::display_name() const { return toolchain ? toolchain->to_string() : "morvel"; }

std::string_view program_version() { return MORVEL_PACKAGE_VERSION; }

SummaryLine channel_update_status(config::Cfg& cfg, const SummaryEntry& entry) {
  using Kind = local::UpdateSummaryStatus::Kind;
  SummaryLine line;
  line.name = entry.subject.display_name();
  // A null status means the work itself failed, so the line reads "update failed" whatever the
  // toolchain's state.
  const local::UpdateSummaryStatus* status = entry.result ? &*entry.result : nullptr;
  if (!status) {
    line.word = "update failed";
    line.style = FAILURE_STYLE;
  } else if (status->kind == Kind::Installed) {
    line.word = "installed";
    line.style = SUCCESS_STYLE;
  } else if (status->kind == Kind::Updated) {
    line.word = "updated";
    line.style = SUCCESS_STYLE;
  } else {
    line.word = "unchanged";
    line.style = PLAIN_BOLD;
  }

  // Worked out before the toolchain is opened, because finding the toolchain gone clears it again.
  bool updated = status && status->kind == Kind::Updated;
  if (const auto& desc = entry.subject.toolchain) {
    auto opened = local::Toolchain::open(cfg, toolchain::LocalToolchainName(*desc));
    line.version = opened ? opened->zezid_version() : "(toolchain not installed)";
    // Only an entry whose work succeeded is flagged; a failed entry with a missing toolchain keeps
    // its plain failure and adds no second error. Any other open error only changes the version
    // text.
    if (status && !opened && opened.error().is<morvel_error::ToolchainNotInstalled>()) {
      line.uninstalled = true;
      line.word = "update failed";
      line.style = FAILURE_STYLE;
      updated = false;
    }
    if (updated) line.previous_version = status->previous_version;
  } else {
    // For the manager, an updated result's previous_version holds the new version. With 1.30.0
    // there and a program version of 1.29.3, the line reads "morvel updated - 1.30.0 (from
    // 1.29.3)".
    line.version = updated ? status->previous_version : std::string(program_version());
    if (updated) line.previous_version = std::string(program_version());
  }
  line.width = engine::display_width(line.name) + 1 + engine::display_width(line.word);
  return line;
}

Result<void> show_channel_updates(config::Cfg& cfg, const ColorableTerminal& out, std::vector<SummaryEntry> entries) {
  auto guard = out.lock();
  std::vector<SummaryLine> lines;
  lines.reserve(entries.size());
  // Where a test holds the command, to uninstall a toolchain it is done with.
  utils::test_hold("summary");
  for (const auto& e : entries) lines.push_back(channel_update_status(cfg, e));
  std::optional<Error> uninstalled;
  // Only the first uninstalled entry's error is kept; the loop stops once one is found.
  for (std::size_t i = 0; i < lines.size() && !uninstalled; ++i)
    if (lines[i].uninstalled) uninstalled = install::uninstalled_meanwhile(entries[i].subject.display_name());
  std::size_t widest = 0;
  for (const auto& l : lines) widest = std::max(widest, l.width);
  for (const auto& l : lines) {
    // widest is the maximum of all widths, so the subtraction never underflows. For example,
    // widest 40 and width 34 give two spaces of indent plus six of padding.
    std::string text = "  " + std::string(widest - l.width, ' ');
    text += l.style.render() + l.name + " " + l.word + l.style.render_reset();
    text += " - " + l.version;
    if (l.previous_version) text += " (from " + *l.previous_version + ")";
    text += "\n";
    (void)guard.write(text);
  }
  (void)guard.write("\n");
  (void)guard.flush();
  // Returned only after the full report and its blank line are written, so the user still sees
  // every line.
  if (uninstalled) return std::unexpected(std::move(*uninstalled));
  return {};
}

Result<void> show_channel_update(config::Cfg& cfg, const ColorableTerminal& out, SummarySubject subject,
                                 Result<local::UpdateSummaryStatus> result) {
  std::vector<SummaryEntry> entries;
  entries.push_back(SummaryEntry{std::move(subject), std::move(result)});
  return show_channel_updates(cfg, out, std::move(entries));
}

}  // namespace morvel::cli::commands
