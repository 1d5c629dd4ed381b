/*
 * Tests how a partial target tuple splits into architecture, OS and environment from fixed word
 * lists, and checks that split against an RE2 expression built from the same lists over inputs
 * generated from every word. It also tests how the host tuple is chosen: two override variables
 * read through a test Process, in order, with detection as the fallback.
 */
#include "toolchain/target_tuple.hpp"

#include <optional>

#include <gtest/gtest.h>
#include <re2/re2.h>


namespace morvel::toolchain {
namespace {

// An absent part prints as "-", so each split reads as a single "arch|os|env" string.
std::string show(const std::optional<std::string>& s) { return s ? *s : "-"; }

TEST(PartialTargetTuple, SplitsIntoKnownWords) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> want;  // "arch|os|env", "-" for absent; nullopt: not a tuple
  };
  // OS words may hold dashes, as in "pc-windows"; a known word in the wrong slot, as in
  // "windows-msvc", or an extra trailing part fails the whole parse.
  const Case cases[] = {
      {"x86_64-pc-windows-msvc", "x86_64|pc-windows|msvc"},
      {"aarch64-apple-darwin", "aarch64|apple-darwin|-"},
      {"thumbv7em-none-eabihf", "thumbv7em|none|eabihf"},
      {"armv7-linux-androideabi", "armv7|linux|androideabi"},
      // "arm" is tried first and fails on the rest; the whole match decides.
      {"armv7a-none-eabi", "armv7a|none|eabi"},
      {"x86_64h-apple-darwin", "x86_64h|apple-darwin|-"},
      {"x86_64-unknown-linux-gnu", "x86_64|unknown-linux|gnu"},
      {"thumbv8m.main-none-eabi", "thumbv8m.main|none|eabi"},
      {"msvc", "-|-|msvc"},
      {"x86_64", "x86_64|-|-"},
      // "none" is an OS word and an environment word; the OS group comes first.
      {"none", "-|none|-"},
      {"", "-|-|-"},
      {"windows-msvc", std::nullopt},
      {"x86_64-windows", std::nullopt},
      {"x86_64-pc-windows-msvc-extra", std::nullopt},
      {"-", std::nullopt},
      {"X86_64", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = PartialTargetTuple::parse(c.text);
    ASSERT_EQ(t.has_value(), c.want.has_value());
    if (t) {
      EXPECT_EQ(show(t->arch) + "|" + show(t->os) + "|" + show(t->env), *c.want);
    }
  }
}

// The tuple grammar is the regular expression below; the matcher must pick
// the same groups as a leftmost-first engine does, on good and bad input.
TEST(PartialTargetTuple, AgreesWithTheRegularExpression) {
  // Each group is an alternation of one word list, each preceded by a dash, so the input is
  // matched with a dash put in front.
  auto join = [](std::span<const std::string_view> w) { return fmt::format("{}", fmt::join(w, "|")); };
  const RE2 re(fmt::format("^(?:-({}))?(?:-({}))?(?:-({}))?$", join(architectures()), join(operating_systems()),
                           join(environments())));
  ASSERT_TRUE(re.ok());
  std::vector<std::string> inputs = {"", "-", "--", "x86_64--gnu", "gnu-x86_64", "none-none", "none-none-none",
                                     "arm-none", "armv7-none-eabihf-", "thumbv8mXbase", "unknown-linux-gnu-gnu",
                                     "wasm32-wasip1-threads", "wasm32-wasip1", "aarch64-unknown-linux-gnu_ilp32"};
  // Every word is tried alone and in combinations, including an environment word repeated after
  // "arm".
  for (auto a : architectures()) {
    inputs.push_back(std::string(a));
    inputs.push_back(std::string(a) + "-unknown-linux-gnu");
    inputs.push_back(std::string(a) + "-none");
  }
  for (auto o : operating_systems()) {
    inputs.push_back(std::string(o));
    inputs.push_back("x86_64-" + std::string(o) + "-eabihf");
  }
  for (auto e : environments()) {
    inputs.push_back(std::string(e));
    inputs.push_back("i686-pc-windows-" + std::string(e));
    inputs.push_back("arm-" + std::string(e) + "-" + std::string(e));
  }
  for (const auto& in : inputs) {
    SCOPED_TRACE(in);
    const std::string dashed = "-" + in;
    re2::StringPiece g[4];
    // ANCHOR_BOTH makes this a full match; g[0] is the whole match and g[1..3] the three groups.
    // Empty input skips the engine, since the parser accepts it with every part absent.
    bool matched = in.empty() || re.Match(dashed, 0, dashed.size(), RE2::ANCHOR_BOTH, g, 4);
    auto got = PartialTargetTuple::parse(in);
    ASSERT_EQ(got.has_value(), matched);
    if (!got || in.empty()) continue;
    // A group that did not take part has null data and prints as "-".
    auto text = [](const re2::StringPiece& p) { return p.data() ? std::string(p.data(), p.size()) : "-"; };
    EXPECT_EQ(show(got->arch) + "|" + show(got->os) + "|" + show(got->env),
              text(g[1]) + "|" + text(g[2]) + "|" + text(g[3]));
  }
}

TEST(TargetTuple, HostOverridesComeFirstAndEmptyOnesAreIgnored) {
  struct Case {
    const char* tuple;
    const char* triple;
    std::optional<std::string> want;  // nullopt: the detected host
  };
  // The first variable wins unless it is empty; a value is taken as given even when it is not a
  // tuple; the fourth case's value is not used, and detection decides.
  const Case cases[] = {
      {"x86_64-pc-windows-msvc", "i686-pc-windows-gnu", "x86_64-pc-windows-msvc"},
      {"", "i686-pc-windows-gnu", "i686-pc-windows-gnu"},
      {nullptr, "not a tuple", "not a tuple"},
      {nullptr, "\xff\xfe", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tuple ? c.tuple : "(unset)");
    std::map<std::string, std::string> env;
    if (c.tuple) env["MORVEL_OVERRIDE_HOST_TUPLE"] = c.tuple;
    if (c.triple) env["MORVEL_OVERRIDE_HOST_TRIPLE"] = c.triple;
    auto host = TargetTuple::from_host(Process::for_test(env));
    ASSERT_TRUE(host.has_value());  // the test machines are x86_64 or aarch64
    if (c.want) {
      EXPECT_EQ(host->text, *c.want);
    } else {
      // When detection decides, the host must be a Linux tuple with the gnu environment.
      auto parts = PartialTargetTuple::parse(host->text);
      ASSERT_TRUE(parts);
      EXPECT_EQ(parts->os, "unknown-linux");
      EXPECT_EQ(parts->env, "gnu");
    }
  }
}

}  // namespace
}  // namespace morvel::toolchain
