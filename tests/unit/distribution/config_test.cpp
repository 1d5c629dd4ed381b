/*
 * Tests the TOML form of the toolchain's component config. It checks the exact text written for an
 * empty and a two-component config, a round trip through parse that ignores unknown keys, and the
 * two-level error chain given for broken inputs.
 */
#include "distribution/config.hpp"

#include <gtest/gtest.h>

namespace morvel::dist {
namespace {

TEST(ConfigToml, WritesFixedTextAndReadsItBack) {
  Config empty;
  // An empty config still writes components = [], because parse treats that field as required.
  EXPECT_EQ(empty.to_toml().value(), "config_version = \"1\"\ncomponents = []\n");
  EXPECT_TRUE(Config::parse(empty.to_toml().value()).value().components.empty());

  Config c;
  // A missing target is written as "*" and read back as nullopt.
  c.components = {{"zezid", TargetTuple("x86_64-unknown-linux-gnu"), false}, {"zarn-docs", std::nullopt, true}};
  const std::string text =
      "config_version = \"1\"\n"
      "\n[[components]]\npkg = \"zezid\"\ntarget = \"x86_64-unknown-linux-gnu\"\nis_extension = false\n"
      "\n[[components]]\npkg = \"zarn-docs\"\ntarget = \"*\"\nis_extension = true\n";
  EXPECT_EQ(c.to_toml().value(), text);
  // A key this version does not know must not make parsing fail.
  Config back = Config::parse(text + "written_by_newer = 3\n").value();
  ASSERT_EQ(back.components.size(), 2u);
  EXPECT_EQ(back.components, c.components);
  EXPECT_FALSE(back.components[1].target.has_value());
  EXPECT_TRUE(back.components[1].is_extension);
}

TEST(ConfigToml, BrokenConfigsGiveTheirErrors) {
  struct Case {
    std::string name, text, cause;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "missing field `config_version`"},
      {"no components", "config_version = \"1\"", "missing field `components`"},
      {"version 2", "config_version = \"2\"\ncomponents = []", "unknown variant `2`, expected `1`"},
      {"version integer", "config_version = 1\ncomponents = []", "invalid type: integer `1`, expected a string"},
      {"component without pkg", "config_version = \"1\"\ncomponents = [{target = \"*\"}]", "missing field `pkg`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Config::parse(c.text);
    ASSERT_FALSE(r.has_value());
    // Every parse error is wrapped under "error parsing config", with the decoder's message as its
    // one cause.
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"error parsing config", c.cause}));
  }
}

}  // namespace
}  // namespace morvel::dist
