#pragma once
// A morvel home in a scratch folder and a test process pointing at it.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "config/cfg.hpp"
#include "support/scratch.hpp"

namespace morvel::config {

class CfgTest : public ::testing::Test {
 protected:
  CfgTest() {
    // The same host on every test machine.
    env["MORVEL_OVERRIDE_HOST_TUPLE"] = "x86_64-pc-windows-msvc";
    env["MORVEL_HOME"] = home.string();
  }

  Result<Cfg> make(OldMetadata old = OldMetadata::Refuse) {
    process.emplace(Process::for_test(env));
    return Cfg::from_env(dir.path(), Quiet::No, AllowAutoInstall::Yes, *process, old);
  }
  Cfg cfg() {
    auto c = make();
    if (!c) ADD_FAILURE() << c.error().to_alternate_string();
    return std::move(c).value();
  }
  std::string settings_text() const { return test::read_file(home / "settings.toml"); }
  void write_settings(std::string_view text) {
    std::filesystem::create_directories(home);
    test::write_file(home / "settings.toml", text);
  }

  test::ScratchDir dir;
  std::filesystem::path home = dir / "mh";
  std::map<std::string, std::string> env;
  std::optional<Process> process;
};

}  // namespace morvel::config
