// Command lines of every manager subcommand, from argv to the extracted
// record, and the parser's refusals before any record is made.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/engine/parser.hpp"
#include "cli/morvel_args.hpp"
#include "errors/text.hpp"
#include "support/scratch.hpp"

namespace morvel::cli {
namespace {

using engine::ErrorKind;
using M = MorvelSubcmd;

// These helpers call value() on std::expected, which throws std::bad_expected_access if parsing
// fails, so they are only for names known to be valid.
toolchain::PartialToolchainDesc desc(std::string_view s) { return toolchain::PartialToolchainDesc::parse(s).value(); }
toolchain::ResolvableToolchainName name(std::string_view s) {
  return toolchain::ResolvableToolchainName::parse(s).value();
}
toolchain::CustomToolchainName custom(std::string_view s) { return toolchain::CustomToolchainName::parse(s).value(); }

// Puts "morvel" in front as argv[0], so cases list only the arguments after the program name.
std::expected<Morvel, engine::ParseError> parse(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"morvel"};
  argv.insert(argv.end(), args.begin(), args.end());
  return morvel_mode::parse_args(argv);
}

// args are the words after the program name; want is the subcommand record they must produce.
struct Case {
  std::vector<std::string> args;
  MorvelSubcmd want;
};

// A fatal assertion inside a helper returns only from the helper, and the calling test goes on to
// its next case. Command paths are compared before full equality, so a wrong subcommand shows up
// as a readable pair of paths rather than a bare false.
void check(const Case& c) {
  SCOPED_TRACE(fmt::format("morvel {}", fmt::join(c.args, " ")));
  auto r = parse(c.args);
  ASSERT_TRUE(r.has_value()) << r.error().render();
  ASSERT_TRUE(r->subcmd.has_value());
  EXPECT_EQ(r->subcmd->command_path(), c.want.command_path());
  EXPECT_TRUE(*r->subcmd == c.want);
}

// Sets only the toolchain list; every other option keeps its default, matching a command line that
// names toolchains and nothing more.
UpdateOpts update_opts(std::vector<toolchain::PartialToolchainDesc> toolchains) {
  UpdateOpts o;
  o.toolchain = std::move(toolchains);
  return o;
}

// "add" is an alias of install, options may follow the toolchain names, and -c and --target split
// on commas. Uninstall takes "my-custom", which install refuses in ParserRefusals: the two accept
// different kinds of toolchain name.
TEST(Subcommands, InstallAndUninstall) {
  UpdateOpts full = update_opts({desc("stable"), desc("nightly")});
  full.profile = toolchain::Profile::Minimal;
  full.component = {"a", "b", "c"};
  full.target = {"x", "y"};
  // Every boolean option is set here, so the record catches any flag that fails to reach its
  // field.
  full.no_self_update = full.no_update = full.force = full.allow_downgrade = full.force_non_host = true;
  full.override = full.default_ = true;
  UpdateOpts components = update_opts({desc("stable")});
  components.component = {"a"};
  const Case cases[] = {
      {{"install"}, M{M::Install{}}},
      {{"add", "stable"}, M{M::Install{update_opts({desc("stable")})}}},
      {{"install", "-c", "a", "stable"}, M{M::Install{components}}},
      {{"install", "stable", "nightly", "--profile", "minimal", "-c", "a,b", "-c", "c", "--target", "x,y",
        "--no-self-update", "--no-update", "--force", "--allow-downgrade", "--force-non-host", "--override",
        "--default"},
       M{M::Install{full}}},
      {{"uninstall", "stable", "my-custom"}, M{M::Uninstall{UninstallOpts{{name("stable"), name("my-custom")}}}}},
  };
  for (const auto& c : cases) check(c);
  // Each alias must give the same record as "uninstall".
  for (const char* alias : {"remove", "rm", "delete", "del"})
    check({{alias, "x"}, M{M::Uninstall{UninstallOpts{{name("x")}}}}});
}

// List's two flags follow the cases: -v sets the first and --quiet the second. "default" with no
// name gives nullopt, while "none" gives an empty MaybeUnresolvedToolchainName, so the two stay
// apart. Link keeps its path argument as plain text.
TEST(Subcommands, ToolchainDefaultAndDumpTestament) {
  const Case cases[] = {
      {{"toolchain", "list"}, M{M::Toolchain{{ToolchainSubcmd::List{false, false}}}}},
      {{"toolchain", "list", "-v"}, M{M::Toolchain{{ToolchainSubcmd::List{true, false}}}}},
      {{"toolchain", "list", "--quiet"}, M{M::Toolchain{{ToolchainSubcmd::List{false, true}}}}},
      {{"toolchain", "link", "latest", "build/stage1"},
       M{M::Toolchain{{ToolchainSubcmd::Link{custom("latest"), "build/stage1"}}}}},
      {{"toolchain", "uninstall", "stable"},
       M{M::Toolchain{{ToolchainSubcmd::Uninstall{UninstallOpts{{name("stable")}}}}}}},
      {{"default"}, M{M::Default{std::nullopt, false}}},
      {{"default", "none", "--force-non-host"}, M{M::Default{MaybeUnresolvedToolchainName{}, true}}},
      {{"default", "nightly"}, M{M::Default{MaybeUnresolvedToolchainName{name("nightly")}, false}}},
      {{"dump-testament"}, M{M::DumpTestament{}}},
  };
  for (const auto& c : cases) check(c);
  // Under toolchain, "update" and "up" are aliases of install as well as "add".
  for (const char* alias : {"install", "update", "up", "add"})
    check({{"toolchain", alias, "stable"}, M{M::Toolchain{{ToolchainSubcmd::Install{update_opts({desc("stable")})}}}}});
  for (const char* alias : {"remove", "rm", "delete", "del"})
    check({{"toolchain", alias, "x"}, M{M::Toolchain{{ToolchainSubcmd::Uninstall{UninstallOpts{{name("x")}}}}}}});
}

// Where -v falls decides its owner: before "active-toolchain" it sets show's flag, after it sets
// the subcommand's. "upgrade" and "up" are aliases of update, and the three update flags together
// set its three booleans.
TEST(Subcommands, ShowUpdateAndCheck) {
  const Case cases[] = {
      {{"show"}, M{M::Show{false, std::nullopt}}},
      {{"show", "-v"}, M{M::Show{true, std::nullopt}}},
      {{"show", "-v", "active-toolchain"}, M{M::Show{true, ShowSubcmd{ShowSubcmd::ActiveToolchain{false}}}}},
      {{"show", "active-toolchain", "-v"}, M{M::Show{false, ShowSubcmd{ShowSubcmd::ActiveToolchain{true}}}}},
      {{"show", "home"}, M{M::Show{false, ShowSubcmd{ShowSubcmd::Home{}}}}},
      {{"show", "profile"}, M{M::Show{false, ShowSubcmd{ShowSubcmd::Profile{}}}}},
      {{"update"}, M{M::Update{}}},
      {{"upgrade", "stable", "nightly"}, M{M::Update{{desc("stable"), desc("nightly")}, false, false, false}}},
      {{"up", "--no-self-update", "--force", "--force-non-host"}, M{M::Update{{}, true, true, true}}},
      {{"check"}, M{M::Check{CheckOpts{false}}}},
      {{"check", "--no-self-update"}, M{M::Check{CheckOpts{true}}}},
  };
  for (const auto& c : cases) check(c);
}

// For target, "install" is an alias of add and "all" is taken as a plain target name. The three
// list options together set both booleans and the toolchain. Component add's --target is stored
// verbatim, spaces included, while target add refuses --target in ParserRefusals.
TEST(Subcommands, TargetAndComponent) {
  const Case cases[] = {
      {{"target", "list"}, M{M::Target{{TargetSubcmd::List{std::nullopt, false, false}}}}},
      {{"target", "list", "-q", "--installed", "--toolchain", "nightly"},
       M{M::Target{{TargetSubcmd::List{desc("nightly"), true, true}}}}},
      {{"target", "install", "a", "all", "c"}, M{M::Target{{TargetSubcmd::Add{{"a", "all", "c"}, std::nullopt}}}}},
      {{"target", "add", "wasm32-unknown-unknown", "--toolchain", "stable"},
       M{M::Target{{TargetSubcmd::Add{{"wasm32-unknown-unknown"}, desc("stable")}}}}},
      {{"component", "list", "--installed"}, M{M::Component{{ComponentSubcmd::List{std::nullopt, true, false}}}}},
      {{"component", "add", "zarn-docs", "--toolchain", "beta", "--target", "anything goes"},
       M{M::Component{{ComponentSubcmd::Add{{"zarn-docs"}, desc("beta"), "anything goes"}}}}},
      {{"component", "add", "x"}, M{M::Component{{ComponentSubcmd::Add{{"x"}, std::nullopt, std::nullopt}}}}},
  };
  for (const auto& c : cases) check(c);
  // "uninstall" is a remove alias for both target and component, beside the common ones.
  for (const char* alias : {"remove", "uninstall", "rm", "delete", "del"}) {
    check({{"target", alias, "t"}, M{M::Target{{TargetSubcmd::Remove{{"t"}, std::nullopt}}}}});
    check({{"component", alias, "c"}, M{M::Component{{ComponentSubcmd::Remove{{"c"}, std::nullopt, std::nullopt}}}}});
  }
}

TEST(Subcommands, OverrideRunAndWhich) {
  // The path case below passes tc's full path as the toolchain and expects a path-based name built
  // from the same directory.
  test::ScratchDir dir;
  std::filesystem::create_directories(dir / "tc" / "bin");
  std::string tc = (dir / "tc").string();
  auto run = [](toolchain::ResolvableLocalToolchainName t, std::vector<std::string> command, bool install) {
    return M{M::Run{std::move(t), std::move(command), install}};
  };
  // Options before the toolchain belong to run, like --install. Every word from the command onward
  // goes to the command unchanged, including --install, --help, -v and "--". "add" is an alias of
  // override set, and --path is kept as given, relative or not.
  const Case cases[] = {
      {{"override", "list"}, M{M::Override{{OverrideSubcmd::List{}}}}},
      {{"override", "set", "nightly"}, M{M::Override{{OverrideSubcmd::Set{name("nightly"), std::nullopt}}}}},
      {{"override", "add", "nightly", "--path", "proj"},
       M{M::Override{{OverrideSubcmd::Set{name("nightly"), std::filesystem::path("proj")}}}}},
      {{"override", "unset", "--path", "proj", "--nonexistent"},
       M{M::Override{{OverrideSubcmd::Unset{std::filesystem::path("proj"), true}}}}},
      {{"run", "nightly", "brollo", "build", "--release"}, run(name("nightly"), {"brollo", "build", "--release"}, false)},
      {{"run", "--install", "nightly", "brollo", "build"}, run(name("nightly"), {"brollo", "build"}, true)},
      {{"run", "nightly", "brollo", "--install"}, run(name("nightly"), {"brollo", "--install"}, false)},
      {{"run", "nightly", "brollo", "--help", "-v", "--", "x"}, run(name("nightly"), {"brollo", "--help", "-v", "--", "x"}, false)},
      {{"run", tc, "zezid"},
       run(*toolchain::PathBasedToolchainName::parse(dir / "tc"), {"zezid"}, false)},
      {{"which", "zezid"}, M{M::Which{"zezid", std::nullopt}}},
      {{"which", "zarnc", "--toolchain", "stable"}, M{M::Which{"zarnc", name("stable")}}},
  };
  for (const auto& c : cases) check(c);
  // With no arguments every unset alias gives an Unset with no path and nonexistent false.
  for (const char* alias : {"unset", "remove", "rm", "delete", "del"})
    check({{"override", alias}, M{M::Override{{OverrideSubcmd::Unset{std::nullopt, false}}}}});
}

// "docs" is an alias, a topic can go with a page flag, and --toolchain and --serve combine with
// one. The flag is spelled "--proc_macro"; "--proc-macro" is refused below.
TEST(Subcommands, DocTakesAtMostOnePage) {
  M::Doc plain;
  M::Doc std_page;
  std_page.page.std = true;
  M::Doc topic = std_page;
  topic.topic = "std::fs";
  M::Doc book;
  book.toolchain = desc("nightly");
  book.page.book = true;
  M::Doc serve_proc;
  serve_proc.serve = true;
  serve_proc.page.proc_macro = true;
  M::Doc compiler_docs;
  compiler_docs.page.zezid_docs = true;
  const Case cases[] = {
      {{"doc"}, M{plain}},
      {{"docs", "--std"}, M{std_page}},
      {{"doc", "std::fs", "--std"}, M{topic}},
      {{"doc", "--toolchain", "nightly", "--book"}, M{book}},
      {{"doc", "--serve", "--proc_macro"}, M{serve_proc}},
      {{"doc", "--zarnc-docs"}, M{compiler_docs}},
  };
  for (const auto& c : cases) check(c);
  // Every page flag sets its own field and only that one.
  for (const auto& flag : DocPage::flags()) {
    M::Doc want;
    // ".*" applies the member pointer to want.page, setting the field it points to.
    want.page.*flag.field = true;
    check({{"doc", "--" + std::string(flag.long_name)}, M{want}});
  }
}

// "up" is an alias under self, and "-y --no-modify-path" sets both of Uninstall's booleans.
// Without a second word, completions are for Morvel itself.
TEST(Subcommands, SelfSetAndCompletions) {
  const Case cases[] = {
      {{"self", "up"}, M{M::Self_{{SelfSubcmd::Update{}}}}},
      {{"self", "uninstall", "-y", "--no-modify-path"}, M{M::Self_{{SelfSubcmd::Uninstall{true, true}}}}},
      {{"self", "upgrade-data"}, M{M::Self_{{SelfSubcmd::UpgradeData{}}}}},
      {{"set", "default-host", "x86_64-pc-windows-msvc"}, M{M::Set{{SetSubcmd::DefaultHost{"x86_64-pc-windows-msvc"}}}}},
      {{"set", "profile", "minimal"}, M{M::Set{{SetSubcmd::Profile{toolchain::Profile::Minimal}}}}},
      {{"completions", "zsh"}, M{M::Completions{engine::Shell::Zsh, CompletionCommand::Morvel}}},
      {{"completions", "bash", "brollo"}, M{M::Completions{engine::Shell::Bash, CompletionCommand::Brollo}}},
  };
  for (const auto& c : cases) check(c);
}

// Refusals come from the parser, before any record: kind and first line.
TEST(Subcommands, ParserRefusals) {
  // Compared the same way as the setup refusals: kind, then the first line with colour codes
  // stripped.
  struct Refusal {
    std::vector<std::string> args;
    ErrorKind kind;
    std::string first;
  };
  // A missing subcommand gives DisplayHelpOnMissingArgumentOrSubcommand, whose first line is the
  // group's description rather than "error:". An empty --path value counts as missing. Option
  // names with a value such as "<PATH>" appear in the message as the parser shows them. Component
  // has no "install" alias, though target does.
  const Refusal cases[] = {
      {{"install", "--frobnicate"}, ErrorKind::UnknownArgument, "error: unexpected argument '--frobnicate' found"},
      {{"install", "my-custom"}, ErrorKind::ValueValidation,
       "error: invalid value 'my-custom' for '[TOOLCHAIN]...': invalid toolchain name: 'my-custom'"},
      {{"install", "--profile", "full"}, ErrorKind::InvalidValue, "error: invalid value 'full' for '--profile <PROFILE>'"},
      {{"uninstall"}, ErrorKind::MissingRequiredArgument, "error: the following required arguments were not provided:"},
      {{"toolchain"}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "Install, uninstall, or list toolchains"},
      {{"toolchain", "list", "-v", "-q"}, ErrorKind::ArgumentConflict,
       "error: the argument '--quiet' cannot be used with '--verbose'"},
      {{"toolchain", "link", "latest"}, ErrorKind::MissingRequiredArgument,
       "error: the following required arguments were not provided:"},
      {{"toolchain", "link", "stable", "dir"}, ErrorKind::ValueValidation,
       "error: invalid value 'stable' for '<TOOLCHAIN>': invalid custom toolchain name 'stable'"},
      {{"show", "home", "-v"}, ErrorKind::UnknownArgument, "error: unexpected argument '-v' found"},
      {{"update", "self"}, ErrorKind::ValueValidation,
       "error: invalid value 'self' for '[TOOLCHAIN]...': invalid toolchain name: 'self'"},
      {{"update", "-f"}, ErrorKind::UnknownArgument, "error: unexpected argument '-f' found"},
      {{"check", "stable"}, ErrorKind::UnknownArgument, "error: unexpected argument 'stable' found"},
      {{"target"}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "Modify a toolchain's supported targets"},
      {{"target", "add"}, ErrorKind::MissingRequiredArgument, "error: the following required arguments were not provided:"},
      {{"target", "add", "x", "--target", "y"}, ErrorKind::UnknownArgument, "error: unexpected argument '--target' found"},
      {{"component", "install", "x"}, ErrorKind::InvalidSubcommand, "error: unrecognized subcommand 'install'"},
      {{"override"}, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "Modify toolchain overrides for directories"},
      {{"override", "set"}, ErrorKind::MissingRequiredArgument, "error: the following required arguments were not provided:"},
      {{"override", "set", "x", "--path", ""}, ErrorKind::InvalidValue,
       "error: a value is required for '--path <PATH>' but none was supplied"},
      {{"run", "nightly"}, ErrorKind::MissingRequiredArgument, "error: the following required arguments were not provided:"},
      {{"run", "--help"}, ErrorKind::DisplayHelp, "Run a command with an environment configured for a given toolchain"},
      {{"which", "zarnc", "brollo"}, ErrorKind::UnknownArgument, "error: unexpected argument 'brollo' found"},
      {{"doc", "--std", "--core"}, ErrorKind::ArgumentConflict, "error: the argument '--core' cannot be used with '--std'"},
      {{"doc", "--path", "--serve"}, ErrorKind::ArgumentConflict, "error: the argument '--serve' cannot be used with '--path'"},
      {{"doc", "--proc-macro"}, ErrorKind::UnknownArgument, "error: unexpected argument '--proc-macro' found"},
      {{"doc", "std", "core"}, ErrorKind::UnknownArgument, "error: unexpected argument 'core' found"},
      {{"self", "uninstall", "-y", "-y"}, ErrorKind::ArgumentConflict,
       "error: the argument '--yes' cannot be used multiple times"},
      {{"set", "profile", "minimal", "default"}, ErrorKind::UnknownArgument, "error: unexpected argument 'default' found"},
      {{"completions", "tcsh"}, ErrorKind::InvalidValue, "error: invalid value 'tcsh' for '<SHELL>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("morvel {}", fmt::join(c.args, " ")));
    auto r = parse(c.args);
    // If parsing wrongly succeeds, the subcommand it chose is printed.
    ASSERT_FALSE(r.has_value()) << r->subcmd->command_path();
    EXPECT_EQ(r.error().kind(), c.kind) << engine::to_string(r.error().kind());
    std::string text = engine::strip_ansi(r.error().render());
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
  }
}

// A typed value may hold newlines or escape sequences; errors show it
// escaped, never raw, wherever they name it.
TEST(Subcommands, ErrorsNeverShowControlCharactersRaw) {
  struct Case {
    std::vector<std::string> args;
    // The escaped form of raw, from text::escape_controls, must appear in the message instead.
    std::string raw;  // the part of the arguments that must not appear as typed
  };
  const Case cases[] = {
      {{"set", "profile", "min\nimal"}, "min\nimal"},
      {{"install", "sta\x1b[31mble"}, "sta\x1b[31mble"},
      {{"uninstall", "my\rname/x"}, "my\rname/x"},
      {{"--fro\nb"}, "--fro\nb"},
      {{"help", "tool\nchain"}, "tool\nchain"},
      {{"toolchain", "lisst\x1b]0;title\x07"}, "lisst\x1b]0;title\x07"},
      {{"toolchain", "list", "--verbose=x\x1b[2J"}, "x\x1b[2J"},
      {{"which", "a", "b\xc2\x9b" "31m"}, "b\xc2\x9b" "31m"},
  };
  for (const auto& c : cases) {
    // The trace is quoted too, so the trace line itself never prints the control characters.
    SCOPED_TRACE(text::debug_quote(fmt::format("{}", fmt::join(c.args, " "))));
    auto r = parse(c.args);
    ASSERT_FALSE(r.has_value());
    std::string shown = r.error().render();
    // Both directions are checked: the raw bytes must be absent and the escaped text present. A
    // message that dropped the value entirely would fail the second check. For
    // "--verbose=x\x1b[2J" only the value part is raw, since the option name is printable.
    EXPECT_EQ(shown.find(c.raw), std::string::npos) << shown;
    EXPECT_NE(shown.find(text::escape_controls(c.raw)), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace morvel::cli
