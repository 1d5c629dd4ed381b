// The install road through the executable: a proxy whose toolchain file names
// a missing official toolchain installs it from a distribution tree on disk
// ("file://") or from the loopback server, under the auto-install policy; a
// failed install or update leaves the toolchain folder as it was; two proxies
// installing the same toolchain at once do not interleave.
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "cli/manager_names.hpp"
#include "support/dist_tree.hpp"
#include "support/held_elsewhere.hpp"
#include "support/test_server.hpp"
#include "support/toolchain_home.hpp"
#include "unit/distribution/dist_support.hpp"

namespace morvel::test {
namespace {

namespace fs = std::filesystem;


const std::string AUTO_INSTALLED =
    "warn: the missing active toolchain `nightly-x86_64-unknown-linux-gnu` has been auto-installed\n"
    "warn: this might cause morvel commands to take longer time to finish than expected\n"
    "info: you may opt out with `MORVEL_AUTO_INSTALL=0` or `morvel set auto-install disable`\n";

std::string tool_output(std::string_view toolchain) {
  return fmt::format("tool: zezid\nsource: toolchain-file\nrecursion: 1\ntoolchain: {}\narg: -V\n", toolchain);
}

// A scratch home whose project names "nightly" in a toolchain file, and a
// distribution tree with two nightly dates.
struct Fixture {
  ToolchainHome h;
  DistTree tree{h.scratch / "tree", mock_tool_exe()};
  DistChannel nightly = standard_channel("nightly", "2024-05-06", "1.82.0");

  Fixture() {
    tree.publish(standard_channel("nightly", "2024-05-05", "1.82.0"));
    tree.publish(nightly);
    write_file(h.work / "zarn-toolchain", "nightly\n");
  }
  fs::path toolchain() const { return h.morvel / "toolchains" / NIGHTLY; }
  RunResult zezid(std::map<std::string, std::optional<std::string>> env = {}) const {
    if (!env.contains("MORVEL_DIST_SERVER")) env["MORVEL_DIST_SERVER"] = tree.server();
    return h.run_proxy("zezid", {"-V"}, env);
  }
};

// Every file of the tree, served by `server` under the same paths.
void serve_tree(TestServer& server, const DistTree& tree) {
  for (const auto& e : fs::recursive_directory_iterator(tree.root()))
    if (e.is_regular_file()) server.put("/" + fs::relative(e.path(), tree.root()).generic_string(), read_file(e.path()));
}

TEST(InstallRoadExe, ProxyInstallsTheMissingToolchainOnceFromEachServer) {
  for (bool loopback : {false, true}) {
    SCOPED_TRACE(loopback ? "loopback server" : "file:// tree");
    Fixture f;
    TestServer server;
    serve_tree(server, f.tree);
    std::map<std::string, std::optional<std::string>> env;
    if (loopback) env["MORVEL_DIST_SERVER"] = server.base();

    auto r = f.zezid(env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, tool_output(NIGHTLY));
    EXPECT_EQ(r.err, "info: syncing channel updates for nightly-x86_64-unknown-linux-gnu\n"
                     "info: latest update on 2024-05-06 for version 1.82.0 (0000000 2024-05-06)\n"
                     "info: downloading 4 components\n" +
                         AUTO_INSTALLED);
    EXPECT_EQ(read_file(f.toolchain() / "bin/zezid.version"), zezid_version_line(f.nightly) + "\n");
    EXPECT_EQ(server.requests().empty(), !loopback);
    // The archives leave the cache once installed.
    EXPECT_TRUE(holds_nothing(f.h.morvel / "downloads"));

    server.clear_requests();
    auto again = f.zezid(env);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, tool_output(NIGHTLY));
    EXPECT_EQ(again.err, "");
    EXPECT_TRUE(server.requests().empty());
  }
}

// The static executable never reads the system's OpenSSL configuration: a
// configuration that names a provider module to load (and insists on its
// errors being reported) changes nothing.
TEST(InstallRoadExe, IgnoresTheOpenSslConfiguration) {
  Fixture f;
  write_file(f.h.scratch / "openssl.cnf", "openssl_conf = init\nconfig_diagnostics = 1\n\n[init]\n"
                                          "providers = providers\n\n[providers]\nbogus = bogus\n\n[bogus]\n"
                                          "module = " + (f.h.scratch / "bogus.so").string() + "\nactivate = 1\n");
  auto r = f.zezid({{"OPENSSL_CONF", (f.h.scratch / "openssl.cnf").string()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, tool_output(NIGHTLY));
}

TEST(InstallRoadExe, AutoInstallPolicyRefuses) {
  struct Case {
    const char* name;
    std::string settings;
    std::map<std::string, std::optional<std::string>> env;
  };
  const Case cases[] = {
      {"environment", "", {{"MORVEL_AUTO_INSTALL", "0"}}},
      {"setting", "auto_install = \"disable\"\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.h.settings(c.settings);
    auto r = f.zezid(c.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: toolchain 'nightly-x86_64-unknown-linux-gnu' is not installed\n"
                     "help: run `morvel toolchain install` to install it\n");
    EXPECT_FALSE(fs::exists(f.toolchain()));
  }
}

// Overwrites the middle of a published archive: its hash no longer matches.
void corrupt(const fs::path& archive) {
  std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(fs::file_size(archive) / 2));
  file.write("garbage", 7);
}

TEST(InstallRoadExe, FailedInstallOrUpdateLeavesTheToolchainAsItWas) {
  // A fresh install whose archive is corrupt leaves no toolchain folder.
  {
    Fixture f;
    for (auto c : {Compression::GZip, Compression::XZ, Compression::ZStd})
      corrupt(f.tree.archive(f.nightly, "zarn-std", std::string(ToolchainHome::HOST), c));
    auto r = f.zezid();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("component download failed for zarn-std-x86_64-unknown-linux-gnu"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(f.toolchain()));
    EXPECT_TRUE(dist::test::snapshot(f.h.morvel / "tmp").empty());
  }
  // Adding a component to an installed toolchain (asked for by a TOML
  // toolchain file) whose archive is corrupt changes nothing in the folder;
  // the good archives stay in the cache.
  {
    Fixture f;
    ASSERT_EQ(f.zezid().exit_code, 0);
    auto before = dist::test::snapshot(f.toolchain());
    fs::remove(f.h.work / "zarn-toolchain");
    write_file(f.h.work / "zarn-toolchain.toml",
               "[toolchain]\nchannel = \"nightly\"\ncomponents = [\"zarn-src\", \"zarn-analysis\"]\n");
    for (auto c : {Compression::GZip, Compression::XZ, Compression::ZStd})
      corrupt(f.tree.archive(f.nightly, "zarn-src", "*", c));
    auto r = f.zezid({{"MORVEL_CONCURRENT_DOWNLOADS", "1"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("component download failed for zarn-src"), std::string::npos) << r.err;
    EXPECT_EQ(dist::test::snapshot(f.toolchain()), before);
    // zarn-analysis comes first in the plan and its archive (the zstd one,
    // first in the manifest's order of preference) stays in the cache.
    auto good = f.tree.archive(f.nightly, "zarn-analysis", std::string(ToolchainHome::HOST), Compression::ZStd);
    EXPECT_TRUE(fs::exists(f.h.morvel / "downloads" / sha256_file(good)));

    // With the archive mended the same run completes the toolchain.
    f.tree.publish(f.nightly);
    auto mended = f.zezid();
    EXPECT_EQ(mended.exit_code, 0) << mended.err;
    EXPECT_TRUE(fs::exists(f.toolchain() / "lib/zarnlib/manifest-zarn-src"));
  }
}

// A home with "nightly" of 2024-05-05 installed, and the server offering
// 2024-05-06: where the runs under a resource limit start.
struct NightlyToUpdate {
  ToolchainHome h;
  DistTree tree{h.scratch / "tree", mock_tool_exe()};
  const std::map<std::string, std::optional<std::string>> env{
      {"MORVEL_DIST_SERVER", tree.server()}, {"MORVEL_FORCE_ARG0", "morvel"}, {"CI", "1"}};

  NightlyToUpdate() {
    tree.publish(standard_channel("nightly", "2024-05-05", "1.82.0"));
    auto installed = h.run_manager({"toolchain", "install", "nightly"}, env);
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
    tree.publish(standard_channel("nightly", "2024-05-06", "1.82.0"));
  }
};

// An update under an address-space limit (`ulimit -v`) runs out of memory
// somewhere different at each limit: wherever that is, the run ends with an
// error and the toolchain as it was (or completes), never with an abort or an
// internal error, and the next run with memory completes the update.
TEST(InstallRoadExe, AnUpdateUnderAnAddressSpaceLimitFailsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit here";
#endif
  NightlyToUpdate f;
  const ToolchainHome& h = f.h;
  const auto& env = f.env;
  const fs::path toolchain = h.morvel / "toolchains" / NIGHTLY;
  const auto before = dist::test::snapshot(toolchain);

  bool updated = false;
  for (int megabytes = 16; megabytes <= 40 && !updated; megabytes += 2) {
    SCOPED_TRACE(fmt::format("ulimit -v {} MB", megabytes));
    auto opts = h.options({"-c", fmt::format("ulimit -v {} && exec \"$0\" update", megabytes << 10), morvel_exe().string()},
                          env);
    auto r = run_program("/bin/sh", opts);
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    updated = r.exit_code == 0;
    if (!updated) {
      EXPECT_EQ(dist::test::snapshot(toolchain), before);
    }
  }
  auto r = h.run_manager({"update"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(toolchain / "bin/zezid.version"), "zezid 1.82.0-nightly (0000000 2024-05-06)\n");
}

// A change under a file-size limit (`ulimit -f`, in 512-byte blocks for
// `sh`) fails where a file outgrows it, as on a full disk: an error that
// gives the cause and the toolchain as it was (or still absent). Under a
// limit it fits in, the change completes; under one the channel manifest
// does not fit in, `update` finds nothing new, as when the server cannot be
// asked. Either way no journal or temporary item is left, and without the
// limit the same command then completes.
TEST(InstallRoadExe, AChangeUnderAFileSizeLimitFailsCleanly) {
  NightlyToUpdate f;
  const ToolchainHome& h = f.h;

  struct Case {
    std::string name;
    std::string arg0;
    std::vector<std::string> args;
    std::string toolchain;  // the one it changes
    bool whole_error;       // false: a line per toolchain, the cause left out
  };
  const std::string host(ToolchainHome::HOST);
  const Case cases[] = {
      {"update", "morvel", {"update"}, NIGHTLY, false},
      {"component add", "morvel", {"component", "add", "zarn-src", "--toolchain", "nightly"}, NIGHTLY, true},
      {"toolchain install", "morvel", {"toolchain", "install", "nightly-2024-05-06"}, "nightly-2024-05-06-" + host,
       true},
      // The project's toolchain file names it.
      {"proxy's install", "zezid", {"-V"}, "nightly-2024-05-05-" + host, true},
  };
  write_file(h.work / "zarn-toolchain", "nightly-2024-05-05\n");
  const fs::path toolchains = h.morvel / "toolchains";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = f.env;
    env["MORVEL_FORCE_ARG0"] = c.arg0;
    auto before = dist::test::snapshot(toolchains / c.toolchain);
    bool failed = false;
    for (int blocks : {8, 16, 24, 32, 48}) {
      SCOPED_TRACE(fmt::format("ulimit -f {}", blocks));
      std::vector<std::string> args = {"-c", fmt::format("ulimit -f {} && exec \"$0\" \"$@\"", blocks),
                                       morvel_exe().string()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = run_program("/bin/sh", h.options(args, env));
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.err;
      EXPECT_FALSE(fs::exists(toolchains / ("." + c.toolchain + ".journal")));
      EXPECT_TRUE(holds_nothing(h.morvel / "tmp"));
      auto after = dist::test::snapshot(toolchains / c.toolchain);
      if (r.exit_code == 0) {
        before = std::move(after);
        continue;
      }
      failed = true;
      EXPECT_NE(r.err.find(c.whole_error ? "File too large (os error 27)" : "error: "), std::string::npos) << r.err;
      // Compared whole but not printed: a failure would show the executables.
      EXPECT_TRUE(after == before) << "the toolchain changed";
    }
    EXPECT_TRUE(failed) << "no limit stopped the change";
    auto r = run_morvel(c.arg0, h.options(c.args, env));
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

TEST(InstallRoadExe, ManagerVersionReportsTheActiveCompilerInstallingItWhenAllowed) {
  const std::string installed = "info: the currently active `zezid` version is `zezid 1.82.0-nightly (0000000 2024-05-06)`\n";
  Fixture f;
  auto version = [&](std::map<std::string, std::optional<std::string>> env) {
    env["MORVEL_DIST_SERVER"] = f.tree.server();
    auto r = f.h.run_manager({"--version"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "morvel 1.29.3 (edbc831ce 2026-11-02)\n");
    return r.err;
  };
  const std::string intro = "info: This is the version for the morvel toolchain manager, not the zarnc compiler.\n";

  EXPECT_EQ(version({{"MORVEL_AUTO_INSTALL", "0"}}),
            intro + "error: failed to display the current `zezid` version: toolchain "
                    "'nightly-x86_64-unknown-linux-gnu' is not installed\n"
                    "help: run `morvel toolchain install` to install it\n");
  EXPECT_FALSE(fs::exists(f.toolchain()));

  auto err = version({});
  EXPECT_TRUE(err.starts_with(intro + "info: syncing channel updates for nightly-x86_64-unknown-linux-gnu\n")) << err;
  EXPECT_TRUE(err.ends_with(installed)) << err;
  EXPECT_EQ(version({}), intro + installed);

  fs::remove(f.h.work / "zarn-toolchain");
  EXPECT_EQ(version({}), intro + "info: no `zezid` is currently active\n");
}

TEST(InstallRoadExe, DefaultStableInstallsTheMissingChannelAndSummarisesIt) {
  Fixture f;
  fs::remove(f.h.work / "zarn-toolchain");
  f.tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"));
  auto run = [&] { return f.h.run_manager({"default", "stable"}, {{"MORVEL_DIST_SERVER", f.tree.server()}}); };
  auto r = run();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\n  stable-x86_64-unknown-linux-gnu installed - zezid 1.80.0 (0000000 2024-05-02)\n\n");
  EXPECT_EQ(r.err, "info: syncing channel updates for stable-x86_64-unknown-linux-gnu\n"
                   "info: latest update on 2024-05-02 for version 1.80.0 (0000000 2024-05-02)\n"
                   "info: downloading 4 components\n"
                   "info: default toolchain set to stable-x86_64-unknown-linux-gnu\n");
  EXPECT_NE(read_file(f.h.morvel / "settings.toml").find("default_toolchain = \"stable-x86_64-unknown-linux-gnu\""),
            std::string::npos);
  EXPECT_TRUE(fs::exists(f.h.morvel / "toolchains/stable-x86_64-unknown-linux-gnu/bin/zezid"));

  auto again = run();
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "\n  stable-x86_64-unknown-linux-gnu unchanged - zezid 1.80.0 (0000000 2024-05-02)\n\n");
}

TEST(InstallRoadExe, TwoProxiesInstallingAtOnceDoNotInterleave) {
  Fixture f;
  f.h.proxy("zezid");
  auto run = [&] { return f.zezid(); };
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  RunResult ra = a.get(), rb = b.get();
  EXPECT_EQ(ra.exit_code, 0) << ra.err;
  EXPECT_EQ(rb.exit_code, 0) << rb.err;
  EXPECT_EQ(ra.out, tool_output(NIGHTLY));
  EXPECT_EQ(rb.out, tool_output(NIGHTLY));
  // One of them installed; the other waited for it and found the toolchain.
  auto downloaded = [](const RunResult& r) { return r.err.find("downloading 4 components") != std::string::npos; };
  EXPECT_NE(downloaded(ra), downloaded(rb)) << ra.err << "\n----\n" << rb.err;
  auto snap = dist::test::snapshot(f.toolchain());
  EXPECT_EQ(std::count_if(snap.begin(), snap.end(), [](const auto& e) { return e.first.starts_with("lib/zarnlib/manifest-"); }),
            4);
}

// A proxy that finds the folder of a toolchain another process is still
// installing waits for that install instead of running whatever "zezid" is
// on PATH (itself, one level deeper). The install is another command's, of
// which the proxy does not descend.
TEST(InstallRoadExe, AProxyWaitsForAnInstallInProgress) {
  Fixture f;
  auto lock = std::make_optional<HeldElsewhere>(f.h.morvel / "toolchains" / fmt::format(".{}.lock", NIGHTLY));
  ASSERT_TRUE(lock->held());
  fs::create_directories(f.toolchain() / "lib");
  f.h.proxy("zezid");
  auto run = std::async(std::launch::async, [&] { return f.zezid(); });
  ASSERT_EQ(run.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  install_mock_tool(f.toolchain(), "zezid");
  lock.reset();
  auto r = run.get();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, tool_output(NIGHTLY));
}

// A channel manifest is read whole and parsed in memory, which costs tens of
// times its size: one larger than 8 MiB is refused by its address before it
// is parsed; one of exactly that size is read as any other.
TEST(InstallRoadExe, AChannelManifestOverItsBoundIsRefusedByAddress) {
  constexpr std::size_t BOUND = 8 << 20;
  for (std::size_t size : {BOUND, BOUND + 1}) {
    SCOPED_TRACE(size);
    ToolchainHome h;
    DistTree tree{h.scratch / "tree", mock_tool_exe()};
    tree.publish(standard_channel("stable", "2024-05-02", "1.80.0"), {.dated = false});
    // Padded with a comment, so only the size differs.
    const fs::path manifest = tree.manifest("stable");
    std::string text = read_file(manifest);
    text += "#" + std::string(size - text.size() - 2, 'x') + "\n";
    ASSERT_EQ(text.size(), size);
    write_file(manifest, text);
    write_sha256_companion(manifest);

    auto r = h.run_manager({"toolchain", "install", "stable"}, {{"MORVEL_DIST_SERVER", tree.server()}, {"CI", "1"}});
    const fs::path toolchain = h.morvel / "toolchains" / STABLE;
    if (size == BOUND) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(fs::exists(toolchain / "bin/zezid"));
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(fmt::format("'file://{}' is larger than {} bytes", manifest.string(), BOUND)), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(toolchain));
    EXPECT_TRUE(holds_nothing(h.morvel / "tmp"));
  }
}

// An archive whose one entry unpacks larger than the room left for it fails
// where the file outgrows the room and says why: on a full file system "No
// space left on device", under a file-size limit "File too large". The
// toolchain stays as it was and nothing is left in the temporary area, with
// one writing thread and with several.
TEST(InstallRoadExe, AnArchiveLargerThanTheRoomLeftNamesTheCause) {
  ToolchainHome h;
  DistTree tree{h.scratch / "tree", mock_tool_exe()};
  DistChannel stable = standard_channel("stable", "2024-05-02", "1.80.0");
  stable.compressions = {Compression::ZStd};
  // Larger than one unpacking chunk, so it is written piece by piece.
  stable.find("zarn-src", "*")->files.push_back({"lib/zarnlib/src/big.bin", std::string(64 << 20, '\0')});
  tree.publish(stable);
  const std::map<std::string, std::optional<std::string>> env = {{"MORVEL_DIST_SERVER", tree.server()}, {"CI", "1"}};
  ASSERT_EQ(h.run_manager({"toolchain", "install", "stable"}, env).exit_code, 0);
  const auto before = dist::test::snapshot(h.morvel / "toolchains" / STABLE);
  ASSERT_FALSE(before.contains("lib/zarnlib/src/big.bin"));

  // A file system of 40 MiB is made in a namespace of its own (no privilege
  // needed where the system allows user namespaces), the home copied onto it
  // and, once the command has run, copied back out to be looked at.
  const bool namespaces = run_program("/usr/bin/unshare", h.options({"-rm", "true"}, {})).exit_code == 0;
  const std::string add = "\"$0\" component add zarn-src --toolchain stable";
  struct Case {
    const char* name;
    bool own_file_system;  // run in a namespace of its own
    std::string script;    // run by `sh` with the executable as $0
    std::string cause;
  };
  const Case cases[] = {
      {"full file system", true,
       "mount -t tmpfs -o size=40m none \"$FULL\" && cp -a \"$MORVEL_HOME/.\" \"$FULL/\" || exit 9\n"
       "MORVEL_HOME=\"$FULL\" " + add + "\nrc=$?\ncp -a \"$FULL/.\" \"$OUT/\" && exit $rc",
       "No space left on device (os error 28)"},
      {"file-size limit", false,
       "cp -a \"$MORVEL_HOME/.\" \"$OUT/\" && ulimit -f 65536 && MORVEL_HOME=\"$OUT\" exec " + add,
       "File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(fmt::format("{}, MORVEL_IO_THREADS={}", c.name, threads));
      if (c.own_file_system && !namespaces) continue;
      ScratchDir out, full;
      auto run_env = env;
      run_env.insert({{"MORVEL_FORCE_ARG0", "morvel"}, {"MORVEL_IO_THREADS", threads}, {"OUT", out.path().string()},
                      {"FULL", full.path().string()}});
      std::vector<std::string> args = {"-c", c.script, morvel_exe().string()};
      if (c.own_file_system) args.insert(args.begin(), {"-rm", "/bin/sh"});
      auto r = run_program(c.own_file_system ? "/usr/bin/unshare" : "/bin/sh", h.options(args, run_env));
      ASSERT_EQ(r.exit_code, 1) << r.err;
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("disconnected"), std::string::npos) << r.err;
      EXPECT_TRUE(holds_nothing(out / "tmp"));
      EXPECT_FALSE(fs::exists(out / "toolchains" / ("." + STABLE + ".journal")));
      // Compared whole but not printed: a failure would show the executables.
      EXPECT_TRUE(dist::test::snapshot(out / "toolchains" / STABLE) == before) << "the toolchain changed";
    }
  }
  // Shown as skipped, after the cases that could run.
  if (!namespaces) GTEST_SKIP() << "user namespaces are not available: a full file system could not be made";
}

}  // namespace
}  // namespace morvel::test
