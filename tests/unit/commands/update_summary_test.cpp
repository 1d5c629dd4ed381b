/*
 * Tests the update summary, where each entry pairs a subject, either an official toolchain or the
 * manager itself, with a status or a failure. Each line is the name and status word, right-aligned
 * to the widest line, followed by a version. For a toolchain, that version is read from a file in
 * its bin folder. The tests plant those files in a scratch home through `CommandsFixture` and read
 * back what the terminal wrote.
 */
#include "cli/commands/update_summary.hpp"

#include <gtest/gtest.h>

#include "unit/commands/commands_fixture.hpp"

namespace morvel::cli::commands {
namespace {

using local::UpdateSummaryStatus;

// The text must name an official toolchain, since `official()` is dereferenced without a check.
toolchain::ToolchainDesc desc(const std::string& text) {
  return *toolchain::ToolchainName::parse(text)->official();
}

// An official toolchain whose compiler reports `version`.
void with_version(CommandsFixture& f, const std::string& name, const std::string& version) {
  // The summary takes the version it shows from this file.
  auto dir = f.h.official_toolchain(name);
  test::write_file(dir / "bin" / "zezid.version", version + "\n");
}

TEST(UpdateSummary, RightAlignsNameAndStatusAndNamesThePreviousVersion) {
  CommandsFixture f;
  const std::string stable = "stable-" + host(), nightly = "nightly-" + host();
  with_version(f, stable, "zezid 1.2.0");
  with_version(f, nightly, "zezid 1.3.0-nightly");
  auto& cfg = f.make({{"MORVEL_TERM_COLOR", "never"}});
  std::vector<SummaryEntry> entries;
  entries.push_back({SummarySubject::of(desc(stable)), UpdateSummaryStatus::updated("zezid 1.1.0")});
  entries.push_back({SummarySubject::of(desc(nightly)), UpdateSummaryStatus::unchanged()});
  // Beta was never installed, so its line shows "(toolchain not installed)" instead of a version,
  // and the "no network" message does not appear.
  entries.push_back({SummarySubject::of(desc("beta-" + host())), std::unexpected(Error::msg("no network"))});
  show_channel_updates(cfg, f.out(), std::move(entries));

  // Widths: name, a blank, the word; the widest line ("beta-... update
  // failed") gets the two leading blanks only.
  const std::size_t widest = ("beta-" + host()).size() + 1 + std::string("update failed").size();
  // This gives the blanks before a line: two plus the widest width minus this line's width. For
  // example, if the widest line is 30 and "name updated" is 24, there are 8 blanks.
  auto pad = [&](const std::string& name, std::string_view word) {
    return std::string(2 + widest - (name.size() + 1 + word.size()), ' ');
  };
  // "(from ...)" follows only an updated toolchain. The list ends with one blank line.
  EXPECT_EQ(f.written(), pad(stable, "updated") + stable + " updated - zezid 1.2.0 (from zezid 1.1.0)\n" +
                             pad(nightly, "unchanged") + nightly + " unchanged - zezid 1.3.0-nightly\n" + "  beta-" +
                             host() + " update failed - (toolchain not installed)\n\n");
}

TEST(UpdateSummary, StatusWordsCarryTheirStylesWhenColourIsOn) {
  CommandsFixture f;
  const std::string stable = "stable-" + host();
  with_version(f, stable, "zezid 1.2.0");
  // "always" forces style codes even though the terminal writes to a file.
  auto& cfg = f.make({{"MORVEL_TERM_COLOR", "always"}});
  struct Case {
    const char* name;
    Result<UpdateSummaryStatus> result;
    std::string want;
  };
  // Installed and updated share one prefix, unchanged is marked bold only, and failed uses another
  // colour. Styling resets after the status word, before the version.
  const Case cases[] = {
      {"installed", UpdateSummaryStatus::installed(), "\x1b[1m\x1b[92m" + stable + " installed\x1b[0m - zezid 1.2.0\n"},
      {"updated", UpdateSummaryStatus::updated("zezid 1.0.0"),
       "\x1b[1m\x1b[92m" + stable + " updated\x1b[0m - zezid 1.2.0 (from zezid 1.0.0)\n"},
      {"unchanged", UpdateSummaryStatus::unchanged(), "\x1b[1m" + stable + " unchanged\x1b[0m - zezid 1.2.0\n"},
      {"failed", std::unexpected(Error::msg("boom")), "\x1b[1m\x1b[91m" + stable + " update failed\x1b[0m - zezid 1.2.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh output for each case means its text holds just this one line. A single entry is
    // still indented by two blanks and followed by a blank line.
    CommandsFixture::Output out(*f.process);
    show_channel_update(cfg, out.terminal(), SummarySubject::of(desc(stable)), c.result);
    EXPECT_EQ(out.text(), "  " + c.want + "\n");
  }
}

// For the manager, the status text is the new version and the program's own build version is the
// old one, shown in "(from ...)".
TEST(UpdateSummary, TheManagerShowsItsOwnVersions) {
  CommandsFixture f;
  auto& cfg = f.make({{"MORVEL_TERM_COLOR", "never"}});
  std::vector<SummaryEntry> entries;
  entries.push_back({SummarySubject::manager(), UpdateSummaryStatus::unchanged()});
  entries.push_back({SummarySubject::manager(), UpdateSummaryStatus::updated("1.30.0")});
  show_channel_updates(cfg, f.out(), std::move(entries));
  // The version is the build's own: a release configured with another still passes.
  const std::string own(program_version());
  // The "morvel updated" line is two characters shorter than the "unchanged" line, so it gets four
  // blanks instead of two.
  EXPECT_EQ(f.written(), "  morvel unchanged - " + own + "\n    morvel updated - 1.30.0 (from " + own + ")\n\n");
}

// An empty list writes only the closing blank line.
TEST(UpdateSummary, AnEmptyListPrintsOnlyTheClosingLine) {
  CommandsFixture f;
  auto& cfg = f.make();
  show_channel_updates(cfg, f.out(), {});
  EXPECT_EQ(f.written(), "\n");
}

}  // namespace
}  // namespace morvel::cli::commands
