/*
 * Sets up a test fixture: a morvel home in a scratch directory, a distribution tree beside it, and
 * the fake download layer. The constructor points the environment at a fixed host tuple, the home
 * and the tree's server. cfg() builds the process and the configuration lazily from that
 * environment on its first call, so a test may still change env or processors until then. prefix,
 * options and install all call cfg(), so the first of them fixes the configuration for the rest of
 * the test.
 */
#pragma once
// A morvel home, a distribution tree beside it and the fake download layer:
// what the install-road tests share.

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/cfg.hpp"
#include "distribution/install_options.hpp"
#include "dist_support.hpp"
#include "support/dist_tree.hpp"
#include "support/fake_install_io.hpp"
#include "support/mock_tool.hpp"

namespace morvel::dist::test {

// Matches the overridden host tuple in the environment, so resolved descriptions and
// target-qualified component names do not depend on the machine.
inline const toolchain::TargetTuple HOST_TUPLE("x86_64-unknown-linux-gnu");

class InstallRoad : public ::testing::Test {
 protected:
  InstallRoad() {
    env["MORVEL_OVERRIDE_HOST_TUPLE"] = "x86_64-unknown-linux-gnu";
    env["MORVEL_HOME"] = (scratch / "home").string();
    env["MORVEL_DIST_SERVER"] = tree.server();
  }

  config::Cfg& cfg() {
    if (!m_cfg) {
      process.emplace(Process::for_test(env));
      // Applied only when a test asked for a processor count; otherwise the process keeps its own.
      if (processors) process->set_processor_count(*processors);
      auto c = config::Cfg::from_env(scratch.path(), config::Quiet::Yes, config::AllowAutoInstall::No, *process);
      // The failure is recorded with ADD_FAILURE and does not stop the test at this point.
      if (!c) ADD_FAILURE() << c.error().to_alternate_string();
      m_cfg.emplace(std::move(*c));
    }
    return *m_cfg;
  }

  static toolchain::ToolchainDesc desc(std::string_view channel, std::optional<std::string> date = std::nullopt) {
    // Parses a partial name such as "stable" and resolves it against HOST_TUPLE. The date is
    // assigned afterwards and replaces whatever the parse gave, nullopt included.
    auto parsed = toolchain::PartialToolchainDesc::parse(channel).value().resolve(HOST_TUPLE).value();
    parsed.date = std::move(date);
    return parsed;
  }

  // Each toolchain lives under cfg's toolchains_dir, in a folder named by the description's string
  // form.
  InstallPrefix prefix(const toolchain::ToolchainDesc& d) { return InstallPrefix{cfg().toolchains_dir / d.to_string()}; }

  DistInstallOptions options(const toolchain::ToolchainDesc& d, std::vector<std::string> components = {},
                             Profile profile = Profile::Default, Force force = Force::No) {
    // A creation error becomes a recorded test failure.
    auto o = DistInstallOptions::create(std::move(components), {}, d, profile, force, cfg());
    if (!o) ADD_FAILURE() << o.error().to_alternate_string();
    return std::move(*o);
  }

  // install_into, then the update hash stored as a toolchain install does.
  Result<std::optional<std::string>> install(const DistInstallOptions& o) {
    auto r = o.install_into(prefix(*o.toolchain), std::nullopt);
    // The hash is written only when install succeeds and returns one. A result holding nullopt, as
    // when the stored hash already matched, leaves the file untouched.
    if (r && *r) write_file(o.update_hash_file, **r);
    return r;
  }

  morvel::test::ScratchDir scratch;
  // Declared after scratch, so members are initialised in that order and the scratch path exists
  // when the tree is built inside it.
  morvel::test::DistTree tree{scratch / "server", morvel::test::mock_tool_exe()};
  morvel::test::ScopedFakeInstallIo io;
  std::map<std::string, std::string> env;
  std::optional<Process> process;
  // Read only on the first cfg() call; setting it later has no effect.
  std::optional<std::size_t> processors;  // what the process reports, when set

 private:
  std::optional<config::Cfg> m_cfg;
};

}  // namespace morvel::dist::test
