/*
 * Checks the toolchain argument parsers by running each one as the only positional value of a
 * small engine command and comparing the text that comes back. The `show` overloads turn each
 * parsed type into a short string, marking a name as custom or official, or as a path or a name.
 * `run` builds the command, parses it and takes the value out as `T`. `check` loops over value and
 * expected-text pairs under a trace label. The last two tests look at the engine error itself: its
 * kind, and the cause that its source carries.
 */
#include <gtest/gtest.h>

#include "cli/engine/parser.hpp"
#include "cli/value_parsers.hpp"
#include "log/capture.hpp"
#include "support/scratch.hpp"

namespace morvel::cli {
namespace {

using engine::ErrorKind;

// There is one overload for each parsed type, so `run<T>` can call `show(**v)` without caring
// which type it holds.
std::string show(const toolchain::PartialToolchainDesc& d) { return d.to_string(); }
std::string show(const toolchain::ResolvableToolchainName& n) { return (n.custom() ? "custom " : "official ") + n.to_string(); }
std::string show(const toolchain::CustomToolchainName& n) { return n.to_string(); }
std::string show(const toolchain::ResolvableLocalToolchainName& n) { return (n.path() ? "path " : "name ") + n.to_string(); }
// This overload delegates to the `ResolvableToolchainName` overload, so a name shows as "custom X"
// or "official X", and an absent one shows as "none".
std::string show(const MaybeUnresolvedToolchainName& n) { return n.is_none() ? "none" : show(*n.name); }
std::string show(const toolchain::MaybeOfficialToolchainName& n) { return n ? n->to_string() : "none"; }

// Parses `value` as the one positional TOOLCHAIN of a command, and gives the
// value's text form or the error's message.
template <class T>
std::string run(engine::ValueParser parser, const std::string& value) {
  // The argument is positional and displayed as TOOLCHAIN, which is why every refusal message
  // quotes '[TOOLCHAIN]'.
  engine::Command cmd =
      engine::Command("t").arg(engine::Arg("toolchain").value_name("TOOLCHAIN").value_parser(std::move(parser)));
  auto r = engine::parse(std::move(cmd), {"t", value});
  if (!r) return "error: " + r.error().message();
  // "no value" covers both a failed lookup and an absent value, which is why the value below is
  // dereferenced twice.
  auto v = r->remove_one<T>("toolchain");
  if (!v || !*v) return "no value";
  return "ok: " + show(**v);
}

struct Case {
  std::string value;
  std::string want;
};

// `run_one` takes the raw value text. Each case is traced as "label 'value'", so a failure names
// both the parser and the input.
void check(std::string_view label, auto&& run_one, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} '{}'", label, c.value));
    EXPECT_EQ(run_one(c.value), c.want);
  }
}

// This is the engine's value-validation message: the first slot is the raw value and the second is
// the parser's reason. `FOR` goes through `fmt::runtime`, so it is not checked at compile time.
constexpr std::string_view FOR = "invalid value '{}' for '[TOOLCHAIN]': {}";
std::string refused(std::string_view value, std::string_view why) { return "error: " + fmt::format(fmt::runtime(FOR), value, why); }

// "none" with any number of trailing slashes means no toolchain, but only in lower case; other
// casings are custom names. A trailing slash is also stripped from channel names. Empty text, a
// bare slash and a leading '+' are refused.
TEST(ToolchainValueParsers, DefaultKnowsNone) {
  check("default", [](const std::string& v) { return run<MaybeUnresolvedToolchainName>(maybe_unresolved_toolchain_name_parser(), v); },
        {
            {"none", "ok: none"},
            {"none/", "ok: none"},
            {"none//", "ok: none"},
            {"NONE", "ok: custom NONE"},
            {"None", "ok: custom None"},
            {"stable/", "ok: official stable"},
            {"", refused("", "invalid toolchain name ''")},
            {"/", refused("/", "invalid toolchain name '/'")},
            {"+nightly", refused("+nightly", "invalid toolchain name '+nightly'; valid toolchain names do not start with '+'")},
        });
}

TEST(ToolchainValueParsers, NamesDescriptionsAndCustomNames) {
  // Unlike the default parser, this one refuses "none". "//" is refused as well, since stripping
  // its slashes leaves nothing.
  check("name", [](const std::string& v) { return run<toolchain::ResolvableToolchainName>(resolvable_toolchain_name_parser(), v); },
        {
            {"nightly", "ok: official nightly"},
            {"my-build", "ok: custom my-build"},
            {"//", refused("//", "invalid toolchain name '//'")},
            {"none", refused("none", "invalid toolchain name 'none'")},
        });
  // Only official descriptions are accepted here. A trailing slash is not stripped, and this
  // reason puts a colon after "name".
  check("description", [](const std::string& v) { return run<toolchain::PartialToolchainDesc>(partial_toolchain_desc_parser(), v); },
        {
            {"1.8.0", "ok: 1.8.0"},
            {"stable/", refused("stable/", "invalid toolchain name: 'stable/'")},
            {"my-build", refused("my-build", "invalid toolchain name: 'my-build'")},
        });
  // "self" is refused in any letter case.
  check("update", [](const std::string& v) { return run<toolchain::PartialToolchainDesc>(update_toolchain_value_parser(), v); },
        {
            {"beta", "ok: beta"},
            {"self", refused("self", "invalid toolchain name: 'self'")},
            {"Self", refused("Self", "invalid toolchain name: 'Self'")},
        });
  // A trailing slash is stripped. Official channel names, "none" and names containing either kind
  // of slash are refused.
  check("custom", [](const std::string& v) { return run<toolchain::CustomToolchainName>(custom_toolchain_name_parser(), v); },
        {
            {"mine/", "ok: mine"},
            {"stable", refused("stable", "invalid custom toolchain name 'stable'")},
            {"none", refused("none", "invalid custom toolchain name 'none'")},
            {"a\\b", refused("a\\b", "invalid custom toolchain name 'a\\b'")},
            {"a/b", refused("a/b", "invalid custom toolchain name 'a/b'")},
        });
  // Here "none" means no toolchain, and any custom name is refused.
  check("optional official", [](const std::string& v) { return run<toolchain::MaybeOfficialToolchainName>(maybe_official_toolchain_name_parser(), v); },
        {
            {"none", "ok: none"},
            {"nightly", "ok: nightly"},
            {"mine", refused("mine", "invalid official toolchain name 'mine'")},
        });
}

// The self-update hint is logged only for the exact lower-case "self", and only at info level.
TEST(ToolchainValueParsers, UpdateHintsAtSelfUpdateForSelfOnly) {
  const std::string hint = "if you meant to update morvel itself, use `morvel self update`";
  {
    // Each capture lives only within its own block, so each block sees only its own log lines.
    log::Capture capture("morvel=info");
    EXPECT_TRUE(run<toolchain::PartialToolchainDesc>(update_toolchain_value_parser(), "self").starts_with("error: "));
    EXPECT_TRUE(capture.contains(hint)) << capture.text();
  }
  {
    log::Capture capture("morvel=info");
    (void)run<toolchain::PartialToolchainDesc>(update_toolchain_value_parser(), "Self");
    EXPECT_FALSE(capture.contains(hint)) << capture.text();
  }
  // At warn level the info-level hint is filtered out, even though the input is "self".
  log::Capture quiet("morvel=warn");
  (void)run<toolchain::PartialToolchainDesc>(update_toolchain_value_parser(), "self");
  EXPECT_FALSE(quiet.contains(hint));
}

// A local name is either a name or an absolute path to a folder that holds bin/. Relative paths,
// folders without bin/ and "none" are each refused with their own reason.
TEST(ToolchainValueParsers, LocalNamesMayBeToolchainDirectories) {
  test::ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "tc" / "bin");
  std::string good = (dir.path() / "tc").string();
  std::string bare = (dir.path() / "nobin").string();
  check("local", [](const std::string& v) { return run<toolchain::ResolvableLocalToolchainName>(resolvable_local_toolchain_name_parser(), v); },
        {
            {"stable", "ok: name stable"},
            {good, "ok: path " + good},
            {"rel/tc", refused("rel/tc", "relative path toolchain 'rel/tc'")},
            {bare, refused(bare, "invalid toolchain: the path '" + bare + "' has no bin/ directory")},
            {"none", refused("none", "invalid path toolchain 'none'")},
        });
}

// A refusal has the kind ValueValidation. The parser's `ToolchainNameError` can be reached by type
// through `source()`, which is how the test checks the PlusPrefix cause.
TEST(ToolchainValueParsers, RefusalsKeepTheirCauseAndUnreadableTextIsItsOwnKind) {
  engine::Command cmd = engine::Command("t").arg(
      engine::Arg("toolchain").value_name("TOOLCHAIN").value_parser(resolvable_toolchain_name_parser()));
  auto r = engine::parse(cmd, {"t", "+x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::ValueValidation);
  ASSERT_TRUE(r.error().source());
  const auto* cause = r.error().source()->find<toolchain::ToolchainNameError>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->kind, toolchain::ToolchainNameError::Kind::PlusPrefix);

  // This value is reported with the kind InvalidUtf8 rather than ValueValidation.
  auto utf = engine::parse(cmd, {"t", "st\xc3\x28"});
  ASSERT_FALSE(utf);
  EXPECT_EQ(utf.error().kind(), ErrorKind::InvalidUtf8);
  // `strip_ansi` removes any colouring, so the plain usage line can be searched for.
  EXPECT_NE(engine::strip_ansi(utf.error().render()).find("Usage: t [OPTIONS] [TOOLCHAIN]"), std::string::npos);
}

// Failures of the plus parser carry an engine `ParseError` as their cause. A value without a
// leading '+', including empty text, gives InvalidSubcommand. A '+' followed by nothing, or by
// another '+', gives InvalidValue.
TEST(ToolchainValueParsers, PlusToolchainCausesAreParseErrorsOfTheirOwnKind) {
  engine::Command cmd = engine::Command("t").arg(
      engine::Arg("+toolchain").value_name("+toolchain").value_parser(plus_toolchain_value_parser()));
  struct Row {
    std::string value;
    ErrorKind inner;
  };
  for (const auto& row : {Row{"nightly", ErrorKind::InvalidSubcommand}, Row{"", ErrorKind::InvalidSubcommand},
                          Row{"+", ErrorKind::InvalidValue}, Row{"++x", ErrorKind::InvalidValue}}) {
    SCOPED_TRACE(row.value);
    auto r = engine::parse(cmd, {"t", row.value});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::ValueValidation);
    const auto* inner = r.error().source()->find<engine::ParseError>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->kind(), row.inner);
  }
  // The '+' is removed and the trailing slash stripped, leaving a `ResolvableToolchainName` that
  // prints as "my-build".
  auto ok = engine::parse(cmd, {"t", "+my-build/"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->remove_one<toolchain::ResolvableToolchainName>("+toolchain").value()->to_string(), "my-build");
}

}  // namespace
}  // namespace morvel::cli
