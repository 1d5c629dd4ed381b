/*
 * Tests profile parsing from command-line text, where single letters, full names and the empty
 * string are accepted, against the stricter TOML form that takes exact names only. It also tests
 * the optional toolchain-name parser, which maps "none" to an empty result, and how a resolved
 * description builds its manifest address, including the staging variable read through a test
 * Process.
 */
#include "toolchain/profile.hpp"

#include <gtest/gtest.h>

#include "support/failure.hpp"


namespace morvel::toolchain {
namespace {

TEST(Profile, FromStrTakesShortAndFullNamesOnly) {
  struct Case { std::string_view text; std::optional<Profile> want; };
  // Matching is case-sensitive and exact: the empty string and "d" give Default, and prefixes such
  // as "mini" are refused.
  const Case cases[] = {
      {"", Profile::Default},         {"d", Profile::Default},   {"m", Profile::Minimal},
      {"c", Profile::Complete},       {"minimal", Profile::Minimal}, {"complete", Profile::Complete},
      {"Minimal", std::nullopt},      {"full", std::nullopt},     {"mini", std::nullopt},
      {"x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = profile_from_str(c.text);
    if (c.want) {
      ASSERT_TRUE(p);
      EXPECT_EQ(*p, *c.want);
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().to_alternate_string(),
                fmt::format("unknown profile name: '{}'; valid profile names are: minimal, default, complete", c.text));
    }
  }
  EXPECT_EQ(fmt::format("{}", Profile::Complete), "complete");
  EXPECT_EQ(profile_names("/"), "minimal/default/complete");
}

TEST(Profile, TomlValuesAreTheExactNamesOnly) {
  // The TOML visitor refuses even the single letters that the command-line form accepts.
  EXPECT_EQ(test::failure(profile_visit_str("m")), "unknown variant `m`, expected one of `minimal`, `default`, `complete`");
  EXPECT_EQ(profile_visit_str("complete").value(), Profile::Complete);
}

TEST(OptionalToolchainName, NoneOrAnOfficialDescription) {
  struct Case { std::string_view text, want; };
  // "none/" is read as "none" after slash stripping; a custom name is refused as not official; a
  // plus prefix and the empty string fail with the general name checks.
  const Case cases[] = {
      {"none", "none"},
      {"none/", "none"},
      {"stable-msvc", "ok stable-msvc"},
      {"my-build", "err invalid official toolchain name 'my-build'"},
      {"+stable", "err invalid toolchain name '+stable'; valid toolchain names do not start with '+'"},
      {"", "err invalid toolchain name ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = optional_toolchain_name_parser(c.text);
    // Three outcomes: an error, success holding no toolchain ("none"), or success holding a
    // description.
    std::string got = !r ? "err " + r.error().message() : (*r ? "ok " + (*r)->to_string() : "none");
    EXPECT_EQ(got, c.want);
  }
}

TEST(ManifestAddress, DatedUndatedAndStaged) {
  auto desc = [](std::string_view text) {
    return PartialToolchainDesc::parse(text).value().resolve(TargetTuple("x86_64-pc-windows-msvc")).value();
  };
  // A dated nightly joins its date to the channel, and 1.8 shows its added ".0".
  EXPECT_EQ(desc("nightly-2024-01-01").channel_with_date(), "nightly-2024-01-01");
  EXPECT_EQ(desc("1.8").channel_with_date(), "1.8.0");

  struct Case { std::string_view desc; const char* staged; std::string_view want; };
  const Case cases[] = {
      {"nightly-2024-01-01", nullptr, "ok R/2024-01-01/channel-zarn-nightly"},
      {"beta", nullptr, "ok R/channel-zarn-beta"},
      {"beta", "1", "ok R/staging/channel-zarn-beta"},
      {"beta", "", "ok R/channel-zarn-beta"},
      {"1.70", nullptr, "ok R/channel-zarn-1.70"},
      {"1.70.0-x86_64-unknown-linux-gnu", nullptr, "ok R/channel-zarn-1.70.0"},
      // Staging holds undated manifests only: no guessing at an address.
      {"nightly-2024-01-01", "1",
       "err no staged manifest exists for the dated toolchain 'nightly-2024-01-01': unset "
       "MORVEL_STAGED_MANIFEST to install it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    std::map<std::string, std::string> env;
    if (c.staged) env["MORVEL_STAGED_MANIFEST"] = c.staged;
    // The staging flag comes from the map given to Process::for_test, not from the real
    // environment; with "1", undated manifests move under "staging/".
    auto r = desc(c.desc).manifest_path("R", Process::for_test(env));
    EXPECT_EQ(r ? "ok " + *r : "err " + r.error().to_alternate_string(), c.want);
  }
}

}  // namespace
}  // namespace morvel::toolchain
