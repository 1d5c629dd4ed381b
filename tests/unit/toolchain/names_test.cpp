/*
 * Tests the toolchain name types: parsing partial descriptions, which is checked against an RE2
 * expression of the same grammar, resolving them against a host tuple, the separate rules of the
 * custom, resolvable, general and path-based name parsers, ordering and version precedence, and
 * debug text. The helper outcome turns each std::expected into a single "ok ..." or "err ..."
 * string, so every table case compares one string. Cases run under SCOPED_TRACE, so a failing row
 * names its input.
 */
#include "toolchain/names.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/failure.hpp"
#include <re2/re2.h>

#include "errors/morvel_error.hpp"
#include "support/scratch.hpp"

namespace morvel::toolchain {
namespace {

// "ok <display>" or "err <message chain>".
template <class T, class E>
std::string outcome(const std::expected<T, E>& r) {
  // On success the value's to_string is used; for an Error the alternate form gives the full
  // message chain, and for other error types message() is used. if constexpr keeps the branch that
  // does not apply from being compiled.
  if (r) return "ok " + std::string(r->to_string());
  if constexpr (std::is_same_v<E, Error>) return "err " + r.error().to_alternate_string();
  else return "err " + r.error().message();
}

TEST(PartialToolchainDesc, ParsesTheDescriptionGrammar) {
  struct Case { std::string_view text, want; };
  // Only 1.0 and 1.8 gain a ".0" here, while 1.9 and 1.10 stay as written; "10.0" fails because
  // the major must be one digit, and "1.70.0-beta.05" passes the grammar but fails the version
  // rules, so its message names PartialVersion.
  const Case cases[] = {
      {"stable", "ok stable"},
      {"nightly-2024-01-01", "ok nightly-2024-01-01"},
      {"nightly-2024-01-01-i686", "ok nightly-2024-01-01-i686"},
      {"stable-x86_64-pc-windows-msvc", "ok stable-x86_64-pc-windows-msvc"},
      {"beta-gnu", "ok beta-gnu"},
      {"1.8", "ok 1.8.0"},  // the first releases were published without .0
      {"1.0", "ok 1.0.0"},
      {"1.9", "ok 1.9"},
      {"1.10", "ok 1.10"},
      {"1.8-beta", "ok 1.8-beta"},
      {"1.70.0-beta.5", "ok 1.70.0-beta.5"},
      {"nightly-2024-02-30", "ok nightly-2024-02-30"},  // no calendar test
      {"10.0", "err invalid toolchain name: '10.0'"},
      {"1.2.3.4", "err invalid toolchain name: '1.2.3.4'"},
      {"1.01", "err invalid toolchain name: '1.01'"},
      {"stable-foo", "err invalid toolchain name: 'stable-foo'"},
      {"nightly-2024-1-01", "err invalid toolchain name: 'nightly-2024-1-01'"},
      {"stable/", "err invalid toolchain name: 'stable/'"},
      {"Stable", "err invalid toolchain name: 'Stable'"},
      {"", "err invalid toolchain name: ''"},
      {"1.70.0-beta.05",
       "err error parsing `PartialVersion`: invalid leading zero in pre-release identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(PartialToolchainDesc::parse(c.text)), c.want);
  }
}

// The description grammar is the regular expression below; the parser must
// accept what a leftmost-first engine accepts and split it the same way.
TEST(PartialToolchainDesc, SplitsLikeTheRegularExpression) {
  // Version grammar: a one-digit major; a minor of 0 or one to three digits without a leading
  // zero; an optional patch of 0 or one or two digits; an optional "-beta" with an optional one-
  // or two-digit number.
  const std::string version =
      R"([0-9]{1}\.(?:0|[1-9][0-9]{0,2})(?:\.(?:0|[1-9][0-9]?))?(?:-beta(?:\.[0-9]{1,2})?)?)";
  RE2::Options options;
  // Latin-1 lets RE2 take each byte as one character, so inputs need not be valid UTF-8.
  options.set_encoding(RE2::Options::EncodingLatin1);
  // Three groups hold the channel, an optional date and an optional target. For
  // "stable-2024-01-01-" the date cannot be followed by an empty target, so the engine backtracks
  // and makes "2024-01-01-" the target; for "1.70.0-beta.123" no beta number fits, so the channel
  // is 1.70.0 and the target is "beta.123".
  const RE2 re("^(nightly|beta|stable|" + version + ")(?:-([0-9]{4}-[0-9]{2}-[0-9]{2}))?(?:-(.+))?$", options);
  ASSERT_TRUE(re.ok());
  // Each of the 28 heads is joined with each of the 15 tails, which gives 420 inputs.
  const std::string_view heads[] = {"nightly", "beta", "stable", "nightlyx", "stabl", "1", "1.", "1.0", "1.00",
                                    "1.7", "1.70", "1.700", "1.7000", "0.0", "12.3", "1.07", "1.70.0", "1.70.01",
                                    "1.70.1", "1.70.12", "1.70.123", "1.70.0-beta", "1.70-beta.5", "1.70.0-beta.12",
                                    "1.70.0-beta.123", "1.70.0-beta.", "1.70.0-betax", "9.999.99-beta.99"};
  const std::string_view tails[] = {"", "-", "x", "-2024-01-01", "-2024-1-01", "-2024-01-01-", "-x86_64",
                                    "-2024-01-01-x86_64-msvc", "-\n", "-a\nb", "-beta", "-beta.1-gnu",
                                    "-2024-01-01-2024-01-01", ".5", "-beta.5-2024-01-01"};
  for (auto head : heads) {
    for (auto tail : tails) {
      const std::string in = std::string(head) + std::string(tail);
      SCOPED_TRACE(in);
      // g receives the channel, date and target; unmatched optional groups come back empty, which
      // is why date and target are compared through value_or("").
      std::string g[3];
      const bool matched = RE2::FullMatch(in, re, &g[0], &g[1], &g[2]);
      auto got = ToolchainDescParts::parse(in);
      if (!matched) {
        ASSERT_FALSE(got);
        // Input that the expression refuses must fail with the plain invalid-name message that
        // quotes it.
        EXPECT_EQ(got.error().to_string(), fmt::format("invalid toolchain name: '{}'", in));
        continue;
      }
      // A matched version the version rules refuse is that refusal, never a
      // different split.
      if (!got) {
        EXPECT_NE(got.error().to_string().find("PartialVersion"), std::string::npos);
        continue;
      }
      EXPECT_EQ(got->date.value_or(""), g[1]);
      EXPECT_EQ(got->target.value_or(""), g[2]);
      const std::string channel = got->channel.to_string();
      // The channel may equal the group or the group plus ".0", because 1.0 and 1.8 gain a patch
      // when parsed.
      EXPECT_TRUE(channel == g[0] || channel == g[0] + ".0") << channel << " vs " << g[0];
    }
  }
}

TEST(PartialToolchainDesc, KeepsItsPartsApart) {
  auto d = PartialToolchainDesc::parse("nightly-2024-01-01-i686-msvc");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->channel, Channel::nightly());
  EXPECT_EQ(d->date, "2024-01-01");
  // The "i686-msvc" part leaves the OS absent rather than borrowing one.
  EXPECT_EQ(d->target, (PartialTargetTuple{"i686", std::nullopt, "msvc"}));
  EXPECT_FALSE(PartialToolchainDesc::parse("stable").value().date);

  // Beyond the text, the error must carry a typed MorvelError holding the InvalidToolchainName
  // alternative.
  auto e = test::failure(PartialToolchainDesc::parse("bogus"));
  const auto* typed = e.find<MorvelError>();
  ASSERT_NE(typed, nullptr);
  EXPECT_TRUE(typed->is<morvel_error::InvalidToolchainName>());

  auto v = PartialToolchainDesc::parse("1.70.0-beta.5").value();
  ASSERT_NE(v.channel.version(), nullptr);
  EXPECT_EQ(*v.channel.version(), (PartialVersion{1, 70, 0, "beta.5"}));
  // Optionals appear as Some(...) or None and strings are quoted in the debug form.
  EXPECT_EQ(d->debug(),
            "PartialToolchainDesc { channel: Nightly, date: Some(\"2024-01-01\"), target: PartialTargetTuple "
            "{ arch: Some(\"i686\"), os: None, env: Some(\"msvc\") } }");
}

// resolve fills whatever the description leaves out from the host: "stable-gnu" on an msvc host
// keeps the host's arch and OS and swaps only the environment; hosts missing an arch or an OS, or
// not splitting at all, are refused with their own messages.
TEST(PartialToolchainDesc, ResolvesAgainstTheHost) {
  struct Case { std::string_view desc, host, want; };
  const Case cases[] = {
      {"stable", "x86_64-pc-windows-msvc", "ok stable-x86_64-pc-windows-msvc"},
      {"stable-gnu", "x86_64-pc-windows-msvc", "ok stable-x86_64-pc-windows-gnu"},
      {"nightly-2024-01-01-i686", "x86_64-pc-windows-msvc", "ok nightly-2024-01-01-i686-pc-windows-msvc"},
      // An operating system given: the host's environment is not borrowed.
      {"stable-i686-pc-windows", "x86_64-pc-windows-msvc", "ok stable-i686-pc-windows"},
      {"beta", "aarch64-apple-darwin", "ok beta-aarch64-apple-darwin"},
      {"stable-musl", "x86_64-unknown-linux-gnu", "ok stable-x86_64-unknown-linux-musl"},
      {"stable", "not-a-host", "err Provided host 'not-a-host' couldn't be converted to partial tuple"},
      {"stable", "pc-windows-msvc", "err Provided host 'pc-windows-msvc' did not specify a CPU architecture"},
      {"stable", "x86_64", "err Provided host 'x86_64' did not specify an operating system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    auto d = PartialToolchainDesc::parse(c.desc);
    ASSERT_TRUE(d);
    EXPECT_EQ(outcome(d->resolve(TargetTuple(std::string(c.host)))), c.want);
  }
}

// Trailing slashes are stripped but a backslash is kept; "//" strips to empty and is refused with
// the original text quoted; a leading plus gets the PlusPrefix kind, with the text after the plus.
TEST(ToolchainNames, ValidateStripsSlashesAndRefusesPlus) {
  struct Case { std::string_view text, want; };
  const Case cases[] = {
      {"stable///", "ok stable"},
      {"stable\\", "ok stable\\"},
      {"", "err invalid toolchain name ''"},
      {"//", "err invalid toolchain name '//'"},
      {"+", "err invalid toolchain name '+'; valid toolchain names do not start with '+'"},
      {"+nightly", "err invalid toolchain name '+nightly'; valid toolchain names do not start with '+'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = names::validate(c.text);
    EXPECT_EQ(r ? "ok " + std::string(*r) : "err " + r.error().message(), c.want);
  }
  auto plus = test::failure(names::validate("+x"));
  EXPECT_EQ(plus.kind, ToolchainNameError::Kind::PlusPrefix);
  EXPECT_EQ(plus.text, "x");
}

// Custom refuses official descriptions and "none"; Resolvable accepts both official and custom
// forms; ToolchainName refuses a bare channel such as "stable". Strings that fail the description
// grammar, like "10.0", count as custom everywhere.
TEST(ToolchainNames, EachParseFollowsItsOwnRules) {
  struct Case {
    std::string_view text;
    std::string_view custom, resolvable, name;  // outcome of each parse
  };
  const Case cases[] = {
      {"my-build", "ok my-build", "ok my-build", "ok my-build"},
      {"my-build/", "ok my-build", "ok my-build", "ok my-build"},
      {"stable", "err invalid custom toolchain name 'stable'", "ok stable",
       "err invalid toolchain name 'stable'"},
      // foo is no target word: official only where targets are not tested.
      {"stable-foo", "ok stable-foo", "ok stable-foo", "ok stable-foo"},
      {"stable-x86_64-pc-windows-msvc", "err invalid custom toolchain name 'stable-x86_64-pc-windows-msvc'",
       "ok stable-x86_64-pc-windows-msvc", "ok stable-x86_64-pc-windows-msvc"},
      {"10.0", "ok 10.0", "ok 10.0", "ok 10.0"},
      {"1.70.0-beta.05", "ok 1.70.0-beta.05", "ok 1.70.0-beta.05", "ok 1.70.0-beta.05"},
      {"none", "err invalid custom toolchain name 'none'", "err invalid toolchain name 'none'",
       "err invalid toolchain name 'none'"},
      {"stable\\", "err invalid custom toolchain name 'stable\\'", "err invalid toolchain name 'stable\\'",
       "err invalid toolchain name 'stable\\'"},
      {"a/b", "err invalid custom toolchain name 'a/b'", "err invalid toolchain name 'a/b'",
       "err invalid toolchain name 'a/b'"},
      // Joined onto the toolchains directory these would name it or the home.
      {".", "err invalid custom toolchain name '.'", "err invalid toolchain name '.'",
       "err invalid toolchain name '.'"},
      {"../", "err invalid custom toolchain name '..'", "err invalid toolchain name '..'",
       "err invalid toolchain name '..'"},
      {"...", "ok ...", "ok ...", "ok ..."},
      {"+beta", "err invalid toolchain name '+beta'; valid toolchain names do not start with '+'",
       "err invalid toolchain name '+beta'; valid toolchain names do not start with '+'",
       "err invalid toolchain name '+beta'; valid toolchain names do not start with '+'"},
      {"", "err invalid toolchain name ''", "err invalid toolchain name ''", "err invalid toolchain name ''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(CustomToolchainName::parse(c.text)), c.custom);
    EXPECT_EQ(outcome(ResolvableToolchainName::parse(c.text)), c.resolvable);
    EXPECT_EQ(outcome(ToolchainName::parse(c.text)), c.name);
  }
  EXPECT_TRUE(ResolvableToolchainName::parse("stable").value().official());
  EXPECT_TRUE(ResolvableToolchainName::parse("stable-foo").value().custom());
  auto official = ToolchainName::parse("stable-foo").value();
  ASSERT_TRUE(official.official());
  // The official reading keeps the unchecked target text "foo" as given.
  EXPECT_EQ(official.official()->target.text, "foo");
}

// Expected order: official names before custom ones; channels run stable, beta, nightly, then
// versions; undated before dated; i686 before x86_64; versions by precedence, so 1.9 < 1.70 <
// 1.70.0-beta < beta.9 < beta.10 < 1.70.0; custom names by text, so "my" < "my-build" < "zz".
TEST(ToolchainNames, SortOfficialByChannelDateTargetThenCustom) {
  const std::vector<std::string_view> dirs = {
      "my-build", "nightly-2024-01-01-x86_64-pc-windows-msvc", "1.70.0-x86_64-pc-windows-msvc", "zz",
      "nightly-x86_64-pc-windows-msvc", "beta-x86_64-pc-windows-msvc", "stable-x86_64-pc-windows-msvc",
      "1.70-x86_64-pc-windows-msvc", "1.70.0-beta.10-x86_64-pc-windows-msvc", "1.70.0-beta.9-x86_64-pc-windows-msvc",
      "1.70.0-beta-x86_64-pc-windows-msvc", "stable-i686-pc-windows-msvc", "my", "1.9-x86_64-pc-windows-msvc",
  };
  std::vector<ToolchainName> names;
  for (auto d : dirs) names.push_back(ToolchainName::parse(d).value());
  std::sort(names.begin(), names.end());
  std::vector<std::string> got;
  for (const auto& n : names) got.push_back(n.to_string());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "stable-i686-pc-windows-msvc", "stable-x86_64-pc-windows-msvc", "beta-x86_64-pc-windows-msvc",
                     "nightly-x86_64-pc-windows-msvc", "nightly-2024-01-01-x86_64-pc-windows-msvc",
                     "1.9-x86_64-pc-windows-msvc", "1.70-x86_64-pc-windows-msvc",
                     "1.70.0-beta-x86_64-pc-windows-msvc", "1.70.0-beta.9-x86_64-pc-windows-msvc",
                     "1.70.0-beta.10-x86_64-pc-windows-msvc", "1.70.0-x86_64-pc-windows-msvc", "my", "my-build",
                     "zz"}));
  // contains finds a name by equality, so the parsed "my" is present and "mine" is not.
  EXPECT_TRUE(contains(names, ToolchainName::parse("my").value()));
  EXPECT_FALSE(contains(names, ToolchainName::parse("mine").value()));
}

TEST(PartialVersion, OrdersBySemanticVersionPrecedence) {
  // Each is strictly smaller than the next.
  const std::vector<PartialVersion> ascending = {
      {1, std::nullopt, std::nullopt, ""}, {1, 0, std::nullopt, ""}, {1, 0, 0, "1"},       {1, 0, 0, "1.2"},
      {1, 0, 0, "alpha"},                  {1, 0, 0, "alpha.1"},     {1, 0, 0, "alpha.beta"}, {1, 0, 0, "beta.2"},
      {1, 0, 0, "beta.11"},                {1, 0, 0, ""},             {1, 2, 0, ""},         {1, 10, 0, ""},
  };
  // Because the loop checks both < and >, the two operators must agree; i + 1 < size avoids
  // unsigned wrap-around on a short list.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i].to_string() + " < " + ascending[i + 1].to_string());
    EXPECT_LT(ascending[i], ascending[i + 1]);
    EXPECT_GT(ascending[i + 1], ascending[i]);
  }
}

// Only an absolute path whose directory holds bin/ is accepted; a relative path with a slash and a
// bare word each get their own refusal.
TEST(PathBasedToolchainName, NeedsAnAbsolutePathWithABinDirectory) {
  test::ScratchDir dir;
  std::filesystem::create_directories(dir / "tc" / "bin");
  std::filesystem::create_directories(dir / "empty");
  struct Case { std::string text, want; };
  const Case cases[] = {
      {(dir / "tc").string(), "ok " + (dir / "tc").string()},
      {(dir / "empty").string(),
       "err invalid toolchain: the path '" + (dir / "empty").string() + "' has no bin/ directory"},
      {"rel/tc", "err relative path toolchain 'rel/tc'"},
      {"mytc", "err invalid path toolchain 'mytc'"},
      {"stable", "err invalid path toolchain 'stable'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(PathBasedToolchainName::parse(c.text)), c.want);
  }
}

TEST(ToolchainNames, DebugFormsNameTypesAndVariants) {
  EXPECT_EQ(ToolchainName::parse("mine").value().debug(), "Custom(CustomToolchainName(\"mine\"))");
  EXPECT_EQ(LocalToolchainName(ToolchainName::parse("1.70-x86_64").value()).debug(),
            "Named(Official(ToolchainDesc { channel: Version(PartialVersion { major: 1, minor: Some(70), patch: "
            "None, pre: \"\" }), date: None, target: TargetTuple(\"x86_64\") }))");
  // A quote inside the text is escaped with a backslash in the debug form.
  EXPECT_EQ((ToolchainNameError{ToolchainNameError::Kind::PlusPrefix, "a\"b"}).debug(), "PlusPrefix(\"a\\\"b\")");
}

}  // namespace
}  // namespace morvel::toolchain
