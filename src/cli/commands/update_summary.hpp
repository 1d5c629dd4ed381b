#pragma once
// The report printed after toolchains (or the manager itself) were installed
// or updated: one line per entry with the name, a coloured status word, the
// version now present and, after an update, the version it replaced. The
// name-and-status blocks are right-aligned so the status words end in one
// column:
//
//      stable-x86_64-unknown-linux-gnu updated - zezid 1.2.0 (from zezid 1.1.0)
//   nightly-x86_64-unknown-linux-gnu unchanged - zezid 1.3.0-nightly
//
// It goes to standard output, locked for the whole report, followed by a
// blank line.

#include <optional>
#include <string>
#include <vector>

#include "cli/engine/style.hpp"
#include "config/cfg.hpp"
#include "errors/error.hpp"
#include "local/update_status.hpp"
#include "process/terminal.hpp"
#include "toolchain/desc.hpp"

namespace morvel::cli::commands {

// What a line is about: an official toolchain, or the manager itself.
struct SummarySubject {
  std::optional<toolchain::ToolchainDesc> toolchain;  // none: the manager

  static SummarySubject manager() { return {}; }
  static SummarySubject of(toolchain::ToolchainDesc desc) { return {std::move(desc)}; }
  // The toolchain's description, or "morvel".
  std::string display_name() const;
};

// For the manager, an updated result carries the new version; for a
// toolchain, the version before the update.
struct SummaryEntry {
  SummarySubject subject;
  Result<local::UpdateSummaryStatus> result;
};

struct SummaryLine {
  std::string name;
  std::string word;
  engine::Style style;
  std::string version;
  std::optional<std::string> previous_version;
  // Characters of the name, one blank and the status word.
  std::size_t width = 0;
  // The toolchain the entry's work left in place is not installed: another
  // command uninstalled it meanwhile. The line reads as a failed one.
  bool uninstalled = false;
};

// The manager's own version as the summary shows it ("1.29.3").
std::string_view program_version();

// The line of one entry; opens the toolchain to ask its compiler version.
SummaryLine channel_update_status(config::Cfg& cfg, const SummaryEntry& entry);

// Prints the summary of `entries` on `out` (the run's standard output).
// Write failures are ignored: the summary is a courtesy after the work is
// done, and must not turn a finished install into a failure. It fails, once
// printed, when a toolchain whose work succeeded is not installed any more
// (`SummaryLine::uninstalled`): the command did not reach its goal.
Result<void> show_channel_updates(config::Cfg& cfg, const ColorableTerminal& out, std::vector<SummaryEntry> entries);
Result<void> show_channel_update(config::Cfg& cfg, const ColorableTerminal& out, SummarySubject subject,
                                 Result<local::UpdateSummaryStatus> result);

}  // namespace morvel::cli::commands
