// The pieces of self update that need no process of their own: the release
// file, the version found in a program's --version output and the update
// root.
#include <gtest/gtest.h>

#include "cli/ignorable_error.hpp"
#include "cli/installer/release_file.hpp"
#include "cli/installer/self_update.hpp"
#include "process/process.hpp"

namespace morvel::cli::installer {
namespace {

// A refused file gives an error chain of exactly two messages: the fixed outer one, then the
// cause.
TEST(ReleaseFile, VersionOrTheReasonItIsRefused) {
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<std::string> version;
    std::string cause;  // the message under "unable to parse morvel release file"
  };
  // Keeps the schema fixed at "1", so only the version varies between the cases that use it.
  const auto with_version = [](std::string_view v) {
    return "schema-version = \"1\"\nversion = \"" + std::string(v) + "\"\n";
  };
  // The version becomes a folder of the setup program's address.
  const std::string refused = ": a version is 1 to 64 letters, digits, '.', '-' or '+', the first a letter or digit";
  // 64 characters is the longest version accepted; one more is refused.
  const std::string longest(64, '9');
  const Case cases[] = {
      {"known schema", "schema-version = \"1\"\nversion = \"1.30.0\"\n", "1.30.0", ""},
      {"other keys ignored", "version = \"2.0.0-beta\"\nnotes = 3\nschema-version = \"1\"\n", "2.0.0-beta", ""},
      {"another schema", "schema-version = \"2\"\nversion = \"1.30.0\"\n", std::nullopt,
       "unknown variant `2`, expected `1`"},
      {"no version", "schema-version = \"1\"\n", std::nullopt, "missing field `version`"},
      {"no schema", "version = \"1.30.0\"\n", std::nullopt, "missing field `schema-version`"},
      {"version of another type", "schema-version = \"1\"\nversion = 130\n", std::nullopt,
       "invalid type: integer `130`, expected a string"},
      {"every character a version has", with_version("1.30.0-beta.2+Build.7"), "1.30.0-beta.2+Build.7", ""},
      {"longest version", with_version(longest), longest, ""},
      {"empty version", with_version(""), std::nullopt, "invalid version \"\"" + refused},
      {"version climbing out", with_version("../../../../x"), std::nullopt,
       "invalid version \"../../../../x\"" + refused},
      {"version climbing back in", with_version("9.9.9/../../9.9.9"), std::nullopt,
       "invalid version \"9.9.9/../../9.9.9\"" + refused},
      {"dots alone", with_version(".."), std::nullopt, "invalid version \"..\"" + refused},
      {"a query", with_version("1.0?x=1"), std::nullopt, "invalid version \"1.0?x=1\"" + refused},
      {"an escape", with_version("1.0\\u001b[2J"), std::nullopt, "invalid version \"1.0\\u{1b}[2J\"" + refused},
      {"one too long", with_version(longest + "9"), std::nullopt, "invalid version \"" + longest + "\"..." + refused},
      {"huge", with_version(std::string(60000, '1')), std::nullopt,
       "invalid version \"" + std::string(64, '1') + "\"..." + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_release_file(c.text);
    if (c.version) {
      // On an unexpected refusal the whole chain is printed, to show why.
      ASSERT_TRUE(r) << r.error().to_alternate_string();
      EXPECT_EQ(*r, *c.version);
      continue;
    }
    ASSERT_FALSE(r);
    const auto chain = r.error().chain();
    ASSERT_EQ(chain.size(), 2u) << r.error().to_alternate_string();
    EXPECT_EQ(chain[0], "unable to parse morvel release file");
    EXPECT_EQ(chain[1], c.cause);
  }
  // Malformed TOML is wrapped under the same outer message. Only that message is checked, because
  // the cause here is the TOML parser's own wording.
  auto broken = parse_release_file("version = \n");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().chain().front(), "unable to parse morvel release file");
}

// find_version finds the leftmost three runs of digits, each joined by any one character except a
// line feed, plus a tail. For "1.30.0-beta.2" the tail keeps "-beta" but stops at the next '.'.
// "12345" matches as 1, 3 and 5 joined by 2 and 4. In "1.2\n3.4\n5.6.7" the line feeds break the
// first two candidates, leaving "5.6.7".
TEST(SelfUpdateVersion, FirstVersionShapedTextWithWildcardDots) {
  struct Case {
    std::string_view name, output;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"installer line", "morvel-init 1.29.3 (edbc831ce 2026-11-02)\n", "1.29.3"},
      {"pre-release tail", "morvel 1.30.0-beta.2 (x)\n", "1.30.0-beta"},
      {"any character separates", "v1a22b3rc-1 x", "1a22b3rc-1"},
      {"digits alone", "12345", "12345"},
      {"leftmost wins", "10.2.3 and 4.5.6", "10.2.3"},
      {"a line feed is no separator", "1.2\n3.4\n5.6.7\n", "5.6.7"},
      {"too few runs", "version 1.2\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::find_version(c.output), c.want);
  }
}

// MORVEL_UPDATE_ROOT is used as given, trailing slash included, when set and not empty. Otherwise
// the built-in default applies, and MORVEL_DIST_SERVER does not change it.
TEST(SelfUpdateRoot, VariableOrDefault) {
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {"unset", {}, "https://static.zarn-lang.org/morvel"},
      {"empty", {{"MORVEL_UPDATE_ROOT", ""}}, "https://static.zarn-lang.org/morvel"},
      {"trailing slash kept", {{"MORVEL_UPDATE_ROOT", "file:///srv/up/"}}, "file:///srv/up/"},
      {"dist server does not move it", {{"MORVEL_DIST_SERVER", "http://127.0.0.1:1"}},
       "https://static.zarn-lang.org/morvel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update_root(Process::for_test(c.env)), c.want);
  }
}

}  // namespace
}  // namespace morvel::cli::installer
