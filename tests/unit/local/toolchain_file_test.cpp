/*
 * Tests ToolchainFile::parse in its two modes. LegacyAllowed accepts a one-line channel name or
 * absolute path as well as TOML, while TomlOnly accepts only a [toolchain] table. Results carry a
 * channel or path plus optional components, targets and profile. Failures carry a Kind of Empty,
 * Parsing or Invalid, and a message whose cause chain keeps the TOML reader's text.
 */
#include "local/toolchain_file.hpp"

#include <gtest/gtest.h>

#include "errors/error.hpp"

namespace morvel::local {
namespace {

using Mode = ToolchainFileMode;
using Kind = ToolchainFileError::Kind;

TEST(ToolchainFile, LegacyOneLineForm) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<std::string> channel, path;
  };
  // Blanks around the one line are trimmed, Unicode spaces included. A leading '/' makes it a path
  // instead of a channel, and text that looks like TOML on a single line is still taken whole as a
  // name.
  const Case cases[] = {
      {"name and line end", "nightly\n", "nightly", std::nullopt},
      {"blanks and CRLF", "  stable\r\n", "stable", std::nullopt},
      {"no line end", "beta", "beta", std::nullopt},
      {"Unicode spaces around", "\u3000\u00a0stable\u2003\n", "stable", std::nullopt},
      {"absolute path", "/opt/zarn/tc\n", std::nullopt, "/opt/zarn/tc"},
      {"one line of TOML is a name", "toolchain.channel = \"nightly\"\n", "toolchain.channel = \"nightly\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = ToolchainFile::parse(c.text, Mode::LegacyAllowed);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->toolchain.channel, c.channel);
    EXPECT_EQ(f->toolchain.path, c.path);
    EXPECT_FALSE(f->toolchain.components || f->toolchain.targets || f->toolchain.profile);
  }
}

TEST(ToolchainFile, TomlForm) {
  // Keys outside [toolchain] and unknown keys inside it are ignored.
  auto f = ToolchainFile::parse(
      "other = 1\n[toolchain]\nchannel = \"nightly\"\ncomponents = [\"a\", \"b\"]\ntargets = []\n"
      "profile = \"minimal\"\nunknown = true\n",
      Mode::TomlOnly);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->toolchain.channel, "nightly");
  EXPECT_EQ(f->toolchain.path, std::nullopt);
  EXPECT_EQ(f->toolchain.components, (std::vector<std::string>{"a", "b"}));
  // An empty array stays a present, empty list rather than becoming absent.
  EXPECT_EQ(f->toolchain.targets, std::vector<std::string>{});
  EXPECT_EQ(f->toolchain.profile, "minimal");

  // Two lines in LegacyAllowed mode are read as TOML, and components without a channel are enough.
  auto only_components = ToolchainFile::parse("[toolchain]\ncomponents = [\"x\"]\n", Mode::LegacyAllowed);
  ASSERT_TRUE(only_components);
  EXPECT_FALSE(only_components->toolchain.channel);
}

TEST(ToolchainFile, Errors) {
  struct Case {
    const char* name;
    std::string_view text;
    Mode mode;
    Kind want;
  };
  // Text that is empty after trimming is Empty in either mode. A bare name counts only in
  // LegacyAllowed mode, and only with at most one line end, so a trailing blank line is a Parsing
  // error. Wrong types and repeated keys are Parsing errors from the reader. A table holding
  // nothing, or only a profile, is Invalid.
  const Case cases[] = {
      {"empty", "", Mode::LegacyAllowed, Kind::Empty},
      {"empty TOML file", "", Mode::TomlOnly, Kind::Empty},
      {"only a line end", "\n", Mode::LegacyAllowed, Kind::Empty},
      {"only blanks", "  \t \r\n", Mode::LegacyAllowed, Kind::Empty},
      {"bare name in the TOML file", "nightly\n", Mode::TomlOnly, Kind::Parsing},
      {"name and an empty second line", "nightly\n\n", Mode::LegacyAllowed, Kind::Parsing},
      {"no toolchain table", "a = 1\nb = 2\n", Mode::TomlOnly, Kind::Parsing},
      {"channel of the wrong type", "[toolchain]\nchannel = 1\n", Mode::TomlOnly, Kind::Parsing},
      {"components not strings", "[toolchain]\ncomponents = [1]\n", Mode::TomlOnly, Kind::Parsing},
      {"a key twice", "[toolchain]\nchannel = \"a\"\nchannel = \"b\"\n", Mode::TomlOnly, Kind::Parsing},
      {"profile alone", "[toolchain]\nprofile = \"minimal\"\n", Mode::TomlOnly, Kind::Invalid},
      {"empty table", "[toolchain]\n", Mode::TomlOnly, Kind::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = ToolchainFile::parse(c.text, c.mode);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, c.want);
  }
}

TEST(ToolchainFile, ParseErrorsCarryTheReadersMessageAsCause) {
  auto f = ToolchainFile::parse("[toolchain]\nchannel = 1\n", Mode::TomlOnly);
  ASSERT_FALSE(f);
  auto chain = Error::from(f.error()).chain();
  // The outer entry names the override file; the second is the reader's own message with the key
  // path.
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "error parsing override file");
  EXPECT_EQ(chain[1], "invalid type: integer, expected a string for key `toolchain.channel`");
  EXPECT_EQ((ToolchainFileError{Kind::Invalid, {}}.message()), "missing toolchain properties in toolchain override file");
}

}  // namespace
}  // namespace morvel::local
