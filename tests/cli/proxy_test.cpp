// The executable started under a tool's name, end to end: toolchain choice,
// the tool's environment, arguments and exit code, and the errors.
#include <csignal>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/toolchain_home.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;

// Overrides in the settings are keyed by the resolved path, so symlinks in the scratch path are
// resolved the same way here; fs::canonical throws if the path does not exist.
std::string canonical_text(const fs::path& p) { return fs::canonical(p).string(); }

TEST(Proxy, RunsTheToolOfTheActiveToolchainUnderEachSource) {
  struct Case {
    const char* name;
    std::function<void(ToolchainHome&)> setup;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string want_source;
    std::string want_toolchain;
  };
  // Each case makes one source pick the toolchain; want_source is the label the mock tool prints
  // for it. The "+name" case sets MORVEL_TOOLCHAIN to the default as well, to show that the
  // command line wins over the environment.
  const Case cases[] = {
      {"default", [](ToolchainHome& h) { h.settings("default_toolchain = \"dflt\"\n"); }, {"a", "b"}, {}, "default",
       "dflt"},
      {"environment", [](ToolchainHome& h) { h.settings("default_toolchain = \"dflt\"\n"); }, {"a", "b"},
       {{"MORVEL_TOOLCHAIN", "other"}}, "env", "other"},
      {"+name on the command line", [](ToolchainHome& h) { h.settings("default_toolchain = \"dflt\"\n"); },
       {"+other", "a", "b"}, {{"MORVEL_TOOLCHAIN", "dflt"}}, "cli", "other"},
      {"path override in the settings",
       [](ToolchainHome& h) {
         // The override is keyed to the parent of the working directory, so it takes effect from a
         // subfolder.
         h.settings(fmt::format("default_toolchain = \"dflt\"\n\n[overrides]\n\"{}\" = \"other\"\n",
                                canonical_text(h.work.parent_path())));
       },
       {"a", "b"}, {}, "path-override", "other"},
      {"one-line toolchain file",
       [](ToolchainHome& h) {
         h.settings("default_toolchain = \"dflt\"\n");
         write_file(h.work / "zarn-toolchain", "other\n");
       },
       {"a", "b"}, {}, "toolchain-file", "other"},
      {"TOML toolchain file",
       [](ToolchainHome& h) {
         h.settings("default_toolchain = \"dflt\"\n");
         // The TOML file sits in the parent folder, so the search for it goes up from the working
         // directory.
         write_file(h.work.parent_path() / "zarn-toolchain.toml", "[toolchain]\nchannel = \"other\"\n");
       },
       {"a", "b"}, {}, "toolchain-file", "other"},
      {"official toolchain by channel",
       [](ToolchainHome& h) { write_file(h.work / "zarn-toolchain", "nightly\n"); }, {"a", "b"}, {},
       "toolchain-file", "nightly-x86_64-unknown-linux-gnu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolchainHome h;
    // Every case gets the same three toolchains, so only the chosen source differs between cases.
    h.link_toolchain("dflt");
    h.link_toolchain("other");
    h.official_toolchain("nightly-x86_64-unknown-linux-gnu");
    c.setup(h);
    auto env = c.env;
    // The mock tool exits with this code, so an exit code of 42 shows that the tool's own status
    // came back through the proxy, distinct from the proxy's own 0 or 1.
    env["MOCK_EXIT_CODE"] = "42";
    auto r = h.run_proxy("zezid", c.args, env);
    EXPECT_EQ(r.exit_code, 42) << r.err;
    // With no ZARN_RECURSION_COUNT from the caller, the tool sees the count as 1.
    EXPECT_EQ(r.out, "tool: zezid\nsource: " + c.want_source + "\nrecursion: 1\ntoolchain: " + c.want_toolchain +
                         "\narg: a\narg: b\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Proxy, PassesArgumentsAndSetsTheToolsEnvironment) {
  ToolchainHome h;
  auto tc = h.morvel / "toolchains" / "dflt";
  h.link_toolchain("dflt");
  h.settings("default_toolchain = \"dflt\"\n");
  // The leading +dflt is taken as the toolchain and dropped, while the later +stable and the empty
  // string reach the tool unchanged. A count of 5 from the caller arrives at the tool as 6.
  auto r = h.run_proxy("zezid", {"+dflt", "--version", "+stable", ""},
                       {{"ZARN_RECURSION_COUNT", "5"},
                        {"MOCK_PRINT_ENV", "PATH,LD_LIBRARY_PATH,BROLLO_HOME,MORVEL_HOME"},
                        {"LD_LIBRARY_PATH", "/opt/lib"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The brollo bin folder comes before the inherited PATH and the toolchain's bin folder comes
  // last, while the toolchain's lib folder is put before the caller's /opt/lib.
  EXPECT_EQ(r.out, "tool: zezid\nsource: cli\nrecursion: 6\ntoolchain: dflt\narg: --version\narg: +stable\narg: \n"
                   "env PATH=" + (h.brollo / "bin").string() + ":/usr/local/bin:/usr/bin:/bin:" + (tc / "bin").string() +
                   "\nenv LD_LIBRARY_PATH=" + (tc / "lib").string() + ":/opt/lib\nenv BROLLO_HOME=" + h.brollo.string() +
                   "\nenv MORVEL_HOME=" + h.morvel.string() + "\n");
}

TEST(Proxy, NotInstalledAndInvalidToolchains) {
  struct Case {
    const char* name;
    std::function<void(ToolchainHome&)> setup;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::function<std::string(const ToolchainHome&)> want;  // the report, one line
  };
  // want is a function of the home because several reports embed scratch paths that are only known
  // once the home exists.
  const Case cases[] = {
      {"default", [](ToolchainHome& h) { h.settings("default_toolchain = \"gone\"\n"); }, {}, {},
       [](const ToolchainHome&) {
         return std::string("override toolchain 'gone' is not installed: the default toolchain does not describe an "
                            "installed toolchain");
       }},
      {"environment", [](ToolchainHome&) {}, {}, {{"MORVEL_TOOLCHAIN", "gone"}},
       [](const ToolchainHome&) {
         return std::string("override toolchain 'gone' is not installed: the MORVEL_TOOLCHAIN environment variable "
                            "specifies an uninstalled toolchain");
       }},
      {"command line", [](ToolchainHome&) {}, {"+gone"}, {},
       [](const ToolchainHome&) { return std::string("toolchain 'gone' is not installed"); }},
      {"directory override",
       [](ToolchainHome& h) { h.settings(fmt::format("[overrides]\n\"{}\" = \"gone\"\n", canonical_text(h.work))); }, {}, {},
       [](const ToolchainHome& h) {
         return "override toolchain 'gone' is not installed: the directory override for '" + canonical_text(h.work) +
                "' specifies an uninstalled toolchain";
       }},
      {"official toolchain with installing turned off", [](ToolchainHome&) {}, {"+nightly"}, {{"MORVEL_AUTO_INSTALL", "0"}},
       [](const ToolchainHome&) {
         // With auto-install turned off, "nightly" is expanded to the full host name and reported
         // with a hint to install it.
         return std::string("toolchain 'nightly-x86_64-unknown-linux-gnu' is not installed\nhelp: run `morvel "
                            "toolchain install nightly-x86_64-unknown-linux-gnu` to install it");
       }},
      {"path toolchain without a bin folder",
       [](ToolchainHome& h) { write_file(h.work / "zarn-toolchain", (h.scratch / "p").string() + "\n"); }, {}, {},
       [](const ToolchainHome& h) {
         return "invalid toolchain: the path '" + (h.scratch / "p").string() + "' has no bin/ directory";
       }},
      {"custom toolchain named by a toolchain file",
       [](ToolchainHome& h) { write_file(h.work / "zarn-toolchain", "gone\n"); }, {}, {},
       [](const ToolchainHome& h) {
         return "custom toolchain 'gone' specified in override file '" + (h.work / "zarn-toolchain").string() +
                "' is not installed";
       }},
      {"empty toolchain file", [](ToolchainHome& h) { write_file(h.work / "zarn-toolchain", " \n"); }, {}, {},
       [](const ToolchainHome& h) {
         return "could not parse override file: '" + (h.work / "zarn-toolchain").string() +
                "': empty toolchain override file detected. Please remove it, or else specify the desired toolchain "
                "properties in the file";
       }},
      {"toolchain file without properties",
       [](ToolchainHome& h) { write_file(h.work / "zarn-toolchain.toml", "[toolchain]\nprofile = \"minimal\"\n"); }, {},
       {},
       [](const ToolchainHome& h) {
         return "could not parse override file: '" + (h.work / "zarn-toolchain.toml").string() +
                "': missing toolchain properties in toolchain override file";
       }},
      {"toolchain file TOML error",
       [](ToolchainHome& h) { write_file(h.work / "zarn-toolchain.toml", "[toolchain]\nchannel = 7\n"); }, {}, {},
       [](const ToolchainHome& h) {
         return "could not parse override file: '" + (h.work / "zarn-toolchain.toml").string() +
                "': error parsing override file: invalid type: integer, expected a string for key `toolchain.channel`";
       }},
      {"invalid name in a toolchain file", [](ToolchainHome& h) { write_file(h.work / "zarn-toolchain", "a/b\n"); }, {},
       {},
       [](const ToolchainHome& h) {
         return "invalid toolchain name detected in override file '" + (h.work / "zarn-toolchain").string() + "'";
       }},
      {"target tuple in a toolchain file",
       [](ToolchainHome& h) { write_file(h.work / "zarn-toolchain", "stable-aarch64-unknown-linux-gnu\n"); }, {}, {},
       [](const ToolchainHome&) { return std::string("target tuple in channel name 'stable-aarch64-unknown-linux-gnu'"); }},
      {"channel and path",
       [](ToolchainHome& h) { write_file(h.work / "zarn-toolchain.toml", "[toolchain]\nchannel = \"nightly\"\npath = \"/b\"\n"); },
       {}, {},
       [](const ToolchainHome&) { return std::string("cannot specify both channel (nightly) and path (/b) simultaneously"); }},
      {"path with options",
       [](ToolchainHome& h) {
         write_file(h.work / "zarn-toolchain.toml", "[toolchain]\npath = \"/b\"\ncomponents = [\"x\"]\n");
       },
       {}, {}, [](const ToolchainHome&) { return std::string("toolchain options are ignored for path toolchain (/b)"); }},
      {"nothing chosen", [](ToolchainHome&) {}, {}, {},
       [](const ToolchainHome&) {
         return std::string("morvel could not choose a version of zezid to run, because one wasn't specified "
                            "explicitly, and no default is configured.\nhelp: run 'morvel default stable' to download "
                            "the latest stable release of Zarn and set it as your default toolchain.");
       }},
      {"a lone +", [](ToolchainHome&) {}, {"+"}, {},
       [](const ToolchainHome&) { return std::string("invalid toolchain name ''"); }},
      {"+ with a relative path", [](ToolchainHome&) {}, {"+a/b"}, {},
       [](const ToolchainHome&) { return std::string("relative path toolchain 'a/b'"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolchainHome h;
    c.setup(h);
    auto r = h.run_proxy("zezid", c.args, c.env);
    // Every failure exits 1 and keeps standard output empty, and standard error holds only the
    // "error: " report.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.want(h) + "\n");
  }
}

TEST(Proxy, AMissingToolGoesRoundTheProxiesUntilDepthTwenty) {
  ToolchainHome h;
  h.link_toolchain("dflt");
  h.settings("default_toolchain = \"dflt\"\n");
  // PATH puts the brollo bin folder first, and dflt has no such tool, so looking up the bare name
  // reaches this proxy again and again; the run still ends with the missing-tool report and exit 1
  // rather than looping.
  h.proxy("revoved");  // the bare name resolves to this proxy on the tool's PATH
  auto r = h.run_proxy("revoved", {"x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "error: 'revoved' is not installed for the custom toolchain 'dflt'.\nnote: this is a custom toolchain, "
            "which cannot use `morvel component add`\nhelp: if you built this toolchain from source, and used `morvel "
            "toolchain link`, then you may be able to build the component with `x.py`\n");

}

TEST(Proxy, AToolFoundNowhereCannotStart) {
  ToolchainHome h;
  h.link_toolchain("dflt", {});
  h.settings("default_toolchain = \"dflt\"\n");
  // Started by its own name, with no proxy in the brollo home to go round.
  RunOptions opts;
  // The binary is started directly under the tool's name with the home's environment, so no proxy
  // file in the brollo home is involved.
  for (const auto& [k, v] : h.env()) opts.env[k] = v;
  opts.cwd = h.work;
  auto r = run_morvel("zezid", opts);
  EXPECT_EQ(r.exit_code, 1);
  // The failed start is reported with the operating system's own error text.
  EXPECT_EQ(r.err, "error: command failed: 'zezid': No such file or directory (os error 2)\n");
}

TEST(Proxy, RemovesALeftOverInstallerFirst) {
  ToolchainHome h;
  h.link_toolchain("dflt");
  h.settings("default_toolchain = \"dflt\"\n");
  // A stale installer is left in the brollo bin folder; running any proxy must delete it before
  // the tool is started.
  write_file(h.brollo / "bin" / "morvel-init", "old installer");
  auto r = h.run_proxy("zezid", {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(h.brollo / "bin" / "morvel-init"));
}

}  // namespace
}  // namespace morvel::test

namespace morvel::test {
namespace {

TEST(Proxy, TheToolGetsTheWriteSignalActionsOurCallerGaveUs) {
  // The program itself neither dies of SIGPIPE nor of SIGXFSZ; the tool
  // must get the actions we inherited: the default, or `zezid ... | head`
  // would keep writing into a closed pipe and a tool under `ulimit -f` would
  // write on past its limit, and "ignored" when our caller chose that.
  struct Case {
    const char* signal;
    bool caller_ignores;
    int want_exit;
    std::string want_out;
  };
  // An exit code of 128 plus the signal number is how the shell reports a child killed by that
  // signal; "survived" is printed only when the signal is ignored.
  const Case cases[] = {
      {"PIPE", false, 128 + SIGPIPE, ""},
      {"PIPE", true, 0, "survived\n"},
      {"XFSZ", false, 128 + SIGXFSZ, ""},
      {"XFSZ", true, 0, "survived\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + (c.caller_ignores ? " ignored by the caller" : " default action"));
    ToolchainHome h;
    auto dir = h.scratch / "scripted";
    // No core file from SIGXFSZ's default action.
    write_file(dir / "bin" / "zezid", fmt::format("#!/bin/sh\nulimit -c 0\nkill -{} $$\necho survived\n", c.signal));
    // The script file must be executable to be run as the tool.
    fs::permissions(dir / "bin" / "zezid", fs::perms::owner_all);
    // The toolchain is a symlink to the scripted folder, so its bin/zezid is the script.
    fs::create_directory_symlink(dir, h.morvel / "toolchains" / "dflt");
    h.settings("default_toolchain = \"dflt\"\n");
    RunOptions opts;
    for (const auto& [k, v] : h.env()) opts.env[k] = v;
    opts.cwd = h.work;
    // The shell is our caller: it ignores the signal, or leaves it alone.
    opts.args = {"-c", (c.caller_ignores ? fmt::format("trap '' {}; ", c.signal) : std::string()) + "exec \"$0\"",
                 h.proxy("zezid").string()};
    // The caller here is /bin/sh, not the manager itself, so run_program is used instead of
    // run_morvel.
    auto r = run_program("/bin/sh", opts);
    EXPECT_EQ(r.exit_code, c.want_exit) << r.err;
    EXPECT_EQ(r.out, c.want_out);
  }
}

// At nesting level 20 a missing tool of an official toolchain is explained
// from its installed manifest and component configuration.
TEST(Proxy, AMissingToolOfAnOfficialToolchainIsExplainedFromItsComponents) {
  const std::string desc = "nightly-x86_64-unknown-linux-gnu";
  struct Case {
    const char* name;
    std::string tool;
    std::string default_toolchain;
    std::string installed;  // the configuration's components
    std::string want;
  };
  const std::string brollo_installed =
      "\n[[components]]\npkg = \"brollo\"\ntarget = \"x86_64-unknown-linux-gnu\"\nis_extension = false\n";
  // The hint leaves out --toolchain only when the toolchain in question is also the default; a
  // tool that no component provides is reported as an unknown binary.
  const Case cases[] = {
      {"not installed, another default", "brollo", "other", "",
       "'brollo' is not installed for the toolchain '" + desc + "'.\nhelp: run `morvel component add --toolchain " +
           desc + " brollo` to install it"},
      {"not installed, the default", "brollo", "nightly", "",
       "'brollo' is not installed for the toolchain '" + desc + "'.\nhelp: run `morvel component add brollo` to install it"},
      {"installed but without the tool", "brollo", "nightly", brollo_installed,
       "the 'brollo' binary, normally provided by the 'brollo' component, is not applicable to the '" + desc +
           "' toolchain"},
      {"a tool of no component", "zarn-analyzer", "nightly", "",
       "Unknown binary 'zarn-analyzer' in official toolchain '" + desc + "'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolchainHome h;
    h.link_toolchain("other");
    auto dir = h.official_toolchain(desc, {});
    fs::create_directories(dir / "lib" / "zarnlib");
    // The copied manifest and the config written below are what the explanation is built from.
    fs::copy_file(fs::path(MORVEL_DIST_FIXTURES) / "channel_full.toml",
                  dir / "lib" / "zarnlib" / "vivovidoz-channel-manifest.toml");
    write_file(dir / "lib" / "zarnlib" / "vivovidoz-config.toml",
               "config_version = \"1\"\n" + (c.installed.empty() ? "components = []\n" : c.installed));
    h.settings("default_toolchain = \"" + c.default_toolchain + "\"\n");
    write_file(h.work / "zarn-toolchain", "nightly\n");
    // Starting the count at 20 puts the run straight at that nesting level, without going round
    // the proxies first.
    auto r = h.run_proxy(c.tool, {}, {{"ZARN_RECURSION_COUNT", "20"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: " + c.want + "\n");
  }
}

}  // namespace
}  // namespace morvel::test
