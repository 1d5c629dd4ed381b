/*
 * Tests how the active toolchain is chosen and how failures are worded. Sources rank from the
 * command-line name, to the MORVEL_TOOLCHAIN variable, to a walk up from the working folder, to
 * the configured default. In the walk, an overrides entry for a folder beats a toolchain file in
 * that same folder, and the nearer folder wins. Each case builds a fresh scratch home, optionally
 * adds settings, files and variables, then builds a configuration whose working folder is where
 * the walk starts. Other tests cover toolchain file options, paths and parse errors, the cause
 * chain for missing toolchains, and ActiveSource display text.
 */
#include "local/active.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "local/toolchain.hpp"
#include "support/toolchain_home.hpp"

namespace morvel::local {
namespace {

namespace fs = std::filesystem;
using Kind = ActiveSource::Kind;

// Host tuple detected from a process with an empty environment, so no host override variable can
// change it. Expected names such as "beta-<host>" are built from it.
std::string host() { return toolchain::TargetTuple::from_host(Process::for_test({}))->text; }

// A configuration over a scratch home, built the way a proxy builds it.
struct Fixture {
  test::ToolchainHome h;
  // Variables a case adds through setup. They only take effect through process(), which must be
  // called after setup.
  std::map<std::string, std::string> extra_env;

  // Starts from the scratch home's environment, drops the host override, then applies extra_env
  // last so a case can replace any home value.
  Process process() const {
    auto env = h.env();
    env.erase("MORVEL_OVERRIDE_HOST_TUPLE");  // the name code reads the real environment
    for (const auto& [k, v] : extra_env) env[k] = v;
    return Process::for_test(env);
  }
};

// Builds the configuration with auto-install allowed. dir is the working folder where the override
// walk begins.
config::Cfg make_cfg(const Process& process, const fs::path& dir) {
  auto cfg = config::Cfg::from_env(dir, config::Quiet::No, config::AllowAutoInstall::Yes, process);
  EXPECT_TRUE(cfg) << cfg.error().to_alternate_string();
  return std::move(*cfg);
}

// One line for the [overrides] table, keyed by the canonical folder path. fs::canonical needs the
// folder to exist. Example: "/canon/work" = "dir".
std::string overrides_entry(const fs::path& dir, const std::string& name) {
  return fmt::format("\"{}\" = \"{}\"\n", fs::canonical(dir).string(), name);
}

TEST(ActiveToolchain, SourcesInOrder) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> setup;
    std::optional<std::string> cli;  // a "+toolchain" name
    std::string want_name;
    Kind want_kind;
    // Where the source says the name came from: the folder of an overrides entry or the toolchain
    // file's path. Cases without a location expect an empty path.
    std::function<fs::path(const Fixture&)> want_path;
  };
  // Expected path for sources that carry no location: default, environment and command line.
  auto none = [](const Fixture&) { return fs::path(); };
  const Case cases[] = {
      {"default", [](Fixture& f) { f.h.settings("default_toolchain = \"def\"\n"); }, std::nullopt, "def", Kind::Default, none},
      {"command line beats everything",
       [](Fixture& f) {
         // Every lower-ranked source is set up at once, so only the command line can explain the
         // result.
         f.h.settings("default_toolchain = \"def\"\n[overrides]\n" + overrides_entry(f.h.work, "dir"));
         f.extra_env["MORVEL_TOOLCHAIN"] = "env";
         test::write_file(f.h.work / "zarn-toolchain", "file\n");
       },
       "cli", "cli", Kind::CommandLine, none},
      {"environment beats the walk",
       [](Fixture& f) {
         f.h.settings("[overrides]\n" + overrides_entry(f.h.work, "dir"));
         f.extra_env["MORVEL_TOOLCHAIN"] = "env";
       },
       std::nullopt, "env", Kind::Environment, none},
      {"an overrides entry beats a toolchain file in the same folder (which is not read)",
       [](Fixture& f) {
         f.h.settings("[overrides]\n" + overrides_entry(f.h.work, "dir"));
         // An empty toolchain file is an error when read (see the "empty" error case), so success
         // here proves the file in the same folder was never read.
         test::write_file(f.h.work / "zarn-toolchain", "");
       },
       std::nullopt, "dir", Kind::DirectoryOverride, [](const Fixture& f) { return f.h.work; }},
      {"a toolchain file here beats an overrides entry of the parent",
       [](Fixture& f) {
         f.h.settings("[overrides]\n" + overrides_entry(f.h.work.parent_path(), "dir"));
         // A TOML file with only a channel gives a partial name, completed with the host tuple.
         test::write_file(f.h.work / "zarn-toolchain.toml", "[toolchain]\nchannel = \"beta\"\n");
       },
       std::nullopt, "beta-" + host(), Kind::ToolchainFileOverride,
       [](const Fixture& f) { return f.h.work / "zarn-toolchain.toml"; }},
      {"an overrides entry here beats a toolchain file of the parent",
       [](Fixture& f) {
         f.h.settings("[overrides]\n" + overrides_entry(f.h.work, "dir"));
         test::write_file(f.h.work.parent_path() / "zarn-toolchain", "file\n");
       },
       std::nullopt, "dir", Kind::DirectoryOverride, [](const Fixture& f) { return f.h.work; }},
      {"a toolchain file higher up",
       [](Fixture& f) {
         f.h.settings("default_toolchain = \"def\"\n");
         // The file is two folders up and nothing nearer is set, so the walk climbs past empty
         // levels and still beats the configured default.
         test::write_file(f.h.work.parent_path().parent_path() / "zarn-toolchain", "beta\n");
       },
       std::nullopt, "beta-" + host(), Kind::ToolchainFileOverride,
       [](const Fixture& f) { return f.h.work.parent_path().parent_path() / "zarn-toolchain"; }},
      {"a folder named like a toolchain file is skipped",
       [](Fixture& f) {
         f.h.settings("default_toolchain = \"def\"\n");
         // A folder with the toolchain file's name is passed over rather than read, and the walk
         // goes on to the parent's real file.
         fs::create_directories(f.h.work / "zarn-toolchain");
         test::write_file(f.h.work.parent_path() / "zarn-toolchain", "beta\n");
       },
       std::nullopt, "beta-" + host(), Kind::ToolchainFileOverride,
       [](const Fixture& f) { return f.h.work.parent_path() / "zarn-toolchain"; }},
      {"official default completed with the host",
       [](Fixture& f) { f.h.settings("default_toolchain = \"stable\"\n"); }, std::nullopt, "stable-" + host(),
       Kind::Default, none},
  };
  // A fresh Fixture per case keeps files and variables from leaking between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.setup(f);
    auto process = f.process();
    auto cfg = make_cfg(process, f.h.work);
    // The command-line name is set on the built configuration, the same way a "+toolchain"
    // argument would set it.
    if (c.cli) cfg.toolchain_override = *toolchain::ResolvableToolchainName::parse(*c.cli);
    auto active = active_toolchain(cfg);
    ASSERT_TRUE(active) << active.error().to_alternate_string();
    // The first check is that resolution did not fail; the second is that some source actually
    // named a toolchain.
    ASSERT_TRUE(*active);
    EXPECT_EQ((*active)->first.to_string(), c.want_name);
    EXPECT_EQ((*active)->second.kind(), c.want_kind);
    EXPECT_EQ((*active)->second.path(), c.want_path(f));
  }
}

// With no source at all, resolution succeeds with an empty result rather than an error.
TEST(ActiveToolchain, NothingConfigured) {
  Fixture f;
  auto process = f.process();
  auto cfg = make_cfg(process, f.h.work);
  auto active = active_toolchain(cfg);
  ASSERT_TRUE(active);
  EXPECT_FALSE(*active);
}

// The TOML file has options but no channel. The default "nightly" supplies the name, completed
// with the host, and the file's components, targets and profile travel with it.
TEST(ActiveToolchain, ToolchainFileOptionsTravelWithAnOfficialOverride) {
  Fixture f;
  f.h.settings("default_toolchain = \"nightly\"\n");
  test::write_file(f.h.work / "zarn-toolchain.toml",
                   "[toolchain]\ncomponents = [\"zezid-src\"]\ntargets = [\"wasm32-unknown-unknown\"]\nprofile = \"minimal\"\n");
  auto process = f.process();
  auto cfg = make_cfg(process, f.h.work);
  auto found = find_override(cfg);
  ASSERT_TRUE(found) << found.error().to_alternate_string();
  ASSERT_TRUE(*found);
  // official() gives a pointer that is null for non-official overrides, so it is checked before
  // use.
  const auto* official = (*found)->first.official();
  ASSERT_TRUE(official);
  EXPECT_EQ(official->toolchain.to_string(), "nightly-" + host());
  EXPECT_EQ(official->components, std::vector<std::string>{"zezid-src"});
  EXPECT_EQ(official->targets, std::vector<std::string>{"wasm32-unknown-unknown"});
  EXPECT_EQ(official->profile, toolchain::Profile::Minimal);
}

TEST(ActiveToolchain, ToolchainFilePaths) {
  Fixture f;
  fs::create_directories(f.h.scratch / "pathtc" / "bin");
  auto process = f.process();
  {
    // A legacy file holding an absolute folder path gives a path toolchain pointing at that
    // folder.
    test::write_file(f.h.work / "zarn-toolchain", (f.h.scratch / "pathtc").string() + "\n");
    auto cfg = make_cfg(process, f.h.work);
    auto active = active_toolchain(cfg);
    ASSERT_TRUE(active) << active.error().to_alternate_string();
    ASSERT_TRUE((*active)->first.path());
    EXPECT_EQ((*active)->first.path()->path(), f.h.scratch / "pathtc");
  }
  {
    // A relative path is not taken from the file's folder.
    fs::remove(f.h.work / "zarn-toolchain");
    test::write_file(f.h.work / "zarn-toolchain.toml", "[toolchain]\npath = \"../pathtc\"\n");
    auto cfg = make_cfg(process, f.h.work);
    auto active = active_toolchain(cfg);
    // The relative path makes resolution fail outright, naming the path as written.
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error().to_alternate_string(), "relative path toolchain '../pathtc'");
  }
}

TEST(ActiveToolchain, ToolchainFileErrors) {
  struct Case {
    const char* name;
    const char* legacy;  // "zarn-toolchain", or null
    const char* toml;    // "zarn-toolchain.toml", or null
    std::string want;    // the chain, one line; <file> stands for the file's path
  };
  // Both files exist only in the case where the legacy one wins: it is empty, so it fails even
  // though the TOML file is valid.
  const Case cases[] = {
      {"empty", "", nullptr,
       "could not parse override file: '<file>': empty toolchain override file detected. Please remove it, or else "
       "specify the desired toolchain properties in the file"},
      {"profile only", nullptr, "[toolchain]\nprofile = \"minimal\"\n",
       "could not parse override file: '<file>': missing toolchain properties in toolchain override file"},
      {"bare name in the TOML file", nullptr, "nightly\n",
       "could not parse override file: '<file>': error parsing override file: "},
      {"the legacy file wins even when broken", "", "[toolchain]\nchannel = \"nightly\"\n",
       "could not parse override file: '<file>': empty toolchain override file detected."},
      {"invalid channel", "a/b\n", nullptr, "invalid toolchain name detected in override file '<file>'"},
      {"one line of TOML is a (custom) name", "toolchain.channel = \"nightly\"\n", nullptr,
       "custom toolchain 'toolchain.channel = \"nightly\"' specified in override file '<file>' is not installed"},
      {"target tuple not installed exactly", nullptr, "[toolchain]\nchannel = \"stable-x86_64-pc-windows-gnu\"\n",
       "target tuple in channel name 'stable-x86_64-pc-windows-gnu'"},
      {"custom channel not installed", "mine\n", nullptr,
       "custom toolchain 'mine' specified in override file '<file>' is not installed"},
      {"channel and path", nullptr, "[toolchain]\nchannel = \"nightly\"\npath = \"/x\"\n",
       "cannot specify both channel (nightly) and path (/x) simultaneously"},
      {"path with options", nullptr, "[toolchain]\npath = \"/x\"\ntargets = []\n",
       "toolchain options are ignored for path toolchain (/x)"},
      {"options and no default toolchain", nullptr, "[toolchain]\ncomponents = []\n",
       "morvel could not choose a version of Zarn to run, because one wasn't specified explicitly, and no default "
       "is configured.\nhelp: run 'morvel default stable' to download the latest stable release of Zarn and set it "
       "as your default toolchain."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.legacy) test::write_file(f.h.work / "zarn-toolchain", c.legacy);
    if (c.toml) test::write_file(f.h.work / "zarn-toolchain.toml", c.toml);
    // A broken file ends the walk: the file above is never looked at.
    test::write_file(f.h.work.parent_path() / "zarn-toolchain", "stable\n");
    auto process = f.process();
    auto cfg = make_cfg(process, f.h.work);
    auto active = active_toolchain(cfg);
    ASSERT_FALSE(active);
    std::string want = c.want;
    auto file = (f.h.work / (c.legacy ? "zarn-toolchain" : "zarn-toolchain.toml")).string();
    if (auto at = want.find("<file>"); at != std::string::npos) want.replace(at, 6, file);
    // Only a prefix of the message is compared, so trailing detail such as the TOML parser's own
    // text is ignored.
    EXPECT_EQ(active.error().to_alternate_string().substr(0, want.size()), want);
  }
}

// The same channels that fail when missing are accepted once installed: the custom "mine" and the
// exact windows tuple both resolve, even with components listed.
TEST(ActiveToolchain, ToolchainFileNamingInstalledToolchains) {
  Fixture f;
  f.h.link_toolchain("mine");
  f.h.official_toolchain("stable-x86_64-pc-windows-gnu");
  auto process = f.process();
  for (const char* channel : {"mine", "stable-x86_64-pc-windows-gnu"}) {
    SCOPED_TRACE(channel);
    test::write_file(f.h.work / "zarn-toolchain.toml",
                     fmt::format("[toolchain]\nchannel = \"{}\"\ncomponents = [\"x\"]\n", channel));
    auto cfg = make_cfg(process, f.h.work);
    auto active = active_toolchain(cfg);
    ASSERT_TRUE(active) << active.error().to_alternate_string();
    EXPECT_EQ((*active)->first.to_string(), channel);
  }
}

// Each failure chain has two entries: the toolchain is not installed, and why it was asked for.
// The reason depends on the ActiveSource kind.
TEST(FromActiveSource, NamesTheReasonOfAMissingToolchain) {
  Fixture f;
  auto process = f.process();
  auto cfg = make_cfg(process, f.h.work);
  // The messages show the canonical working folder even when the source's path is spelled with "."
  // and a trailing separator.
  auto canonical_work = fs::canonical(f.h.work).string();
  struct Case {
    ActiveSource source;
    std::string cause;
  };
  const Case cases[] = {
      {ActiveSource::default_toolchain(), "the default toolchain does not describe an installed toolchain"},
      {ActiveSource::environment(), "the MORVEL_TOOLCHAIN environment variable specifies an uninstalled toolchain"},
      {ActiveSource::command_line(), "the +toolchain on the command line specifies an uninstalled toolchain"},
      {ActiveSource::directory_override(f.h.work / "." / ""),
       "the directory override for '" + canonical_work + "' specifies an uninstalled toolchain"},
      {ActiveSource::toolchain_file(f.h.work / "zarn-toolchain"),
       "the toolchain file at '" + canonical_work + "/zarn-toolchain' specifies an uninstalled toolchain"},
  };
  // The toolchain file is written before the cases run, so the toolchain-file source names a file
  // that exists.
  test::write_file(f.h.work / "zarn-toolchain", "x\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    auto name = *toolchain::ResolvableToolchainName::parse("nightly");
    // "nightly" is completed with the host, giving the name "nightly-<host>" that appears in the
    // first message.
    auto tc = Toolchain::from_active_source(cfg, toolchain::LocalToolchainName(*name.resolve(toolchain::TargetTuple(host()))), c.source);
    ASSERT_FALSE(tc);
    EXPECT_EQ(tc.error().chain(),
              (std::vector<std::string>{"override toolchain 'nightly-" + host() + "' is not installed", c.cause}));
  }
  // A missing path toolchain keeps its own message.
  fs::create_directories(f.h.scratch / "gone" / "bin");
  auto path_name = *toolchain::PathBasedToolchainName::parse(f.h.scratch / "gone");
  // The folder exists when the path name is parsed and is removed before the lookup.
  fs::remove_all(f.h.scratch / "gone");
  auto tc = Toolchain::from_active_source(cfg, toolchain::LocalToolchainName(path_name), ActiveSource::environment());
  ASSERT_FALSE(tc);
  EXPECT_EQ(tc.error().to_alternate_string(), "path '" + (f.h.scratch / "gone").string() + "' not found");
}

// Human-readable text for each source kind, and the short value reported for a tool: "env" for the
// environment, "path-override" for an overrides entry.
TEST(ActiveSourceText, DisplayAndToolValue) {
  EXPECT_EQ(ActiveSource::default_toolchain().fmt_display(), "it's the default toolchain");
  EXPECT_EQ(ActiveSource::directory_override("/p").fmt_display(), "directory override for '/p'");
  EXPECT_EQ(ActiveSource::toolchain_file("/p/zarn-toolchain").fmt_display(), "overridden by '/p/zarn-toolchain'");
  EXPECT_EQ(ActiveSource::environment().env_value(), "env");
  EXPECT_EQ(ActiveSource::directory_override("/p").env_value(), "path-override");
}

}  // namespace
}  // namespace morvel::local
