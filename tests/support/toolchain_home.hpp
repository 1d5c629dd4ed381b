#pragma once
// A scratch user home for toolchain tests: the morvel home with its settings
// and toolchains, the brollo home with its proxies, and a nested working
// folder. Toolchains hold the mock tool (support/mock_tool.hpp).

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/mock_tool.hpp"
#include "support/run_exe.hpp"
#include "support/scratch.hpp"

namespace morvel::test {

class ToolchainHome {
 public:
  ToolchainHome() {
    std::filesystem::create_directories(morvel / "toolchains");
    std::filesystem::create_directories(brollo / "bin");
    std::filesystem::create_directories(work);
  }

  // settings.toml: the current data version, then `body`.
  void settings(const std::string& body) { write_file(morvel / "settings.toml", "version = \"12\"\n" + body); }

  // A folder of the user's holding bin/<tools> (the mock tool), linked into
  // the toolchains folder as `name`. Returns the linked folder.
  std::filesystem::path link_toolchain(const std::string& name, std::initializer_list<const char*> tools = {"zezid"}) {
    auto dir = scratch / ("user-" + name);
    for (const char* t : tools) install_mock_tool(dir, t);
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directory_symlink(dir, morvel / "toolchains" / name);
    return dir;
  }

  // An official toolchain folder (as the server install leaves it) holding
  // bin/<tools>.
  std::filesystem::path official_toolchain(const std::string& desc, std::initializer_list<const char*> tools = {"zezid"}) {
    auto dir = morvel / "toolchains" / desc;
    for (const char* t : tools) install_mock_tool(dir, t);
    std::filesystem::create_directories(dir / "bin");
    return dir;
  }

  // The variables every run gets: the scratch homes and a PATH without them.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.string()},
            {"MORVEL_HOME", morvel.string()},
            {"BROLLO_HOME", brollo.string()},
            {"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"MORVEL_OVERRIDE_HOST_TUPLE", std::string(HOST)}};
  }

  // The proxy `tool` in the brollo home's "bin" folder (a link to the executable).
  std::filesystem::path proxy(const std::string& tool) const {
    auto link = brollo / "bin" / tool;
    if (!std::filesystem::is_symlink(link)) std::filesystem::create_symlink(morvel_exe(), link);
    return link;
  }

  // Runs the proxy `tool` from the working folder.
  RunResult run_proxy(const std::string& tool, std::vector<std::string> args,
                      std::map<std::string, std::optional<std::string>> extra = {}) const {
    return run_program(proxy(tool), options(std::move(args), extra));
  }

  // Runs the manager ("morvel") from the working folder.
  RunResult run_manager(std::vector<std::string> args,
                        std::map<std::string, std::optional<std::string>> extra = {}) const {
    return run_morvel("morvel", options(std::move(args), extra));
  }

  // A run from the working folder with env() and `extra`.
  RunOptions options(std::vector<std::string> args, const std::map<std::string, std::optional<std::string>>& extra) const {
    RunOptions opts;
    for (const auto& [k, v] : env()) opts.env[k] = v;
    for (const auto& [k, v] : extra) opts.env[k] = v;
    opts.args = std::move(args);
    opts.cwd = work;
    return opts;
  }

  static constexpr std::string_view HOST = "x86_64-unknown-linux-gnu";

  ScratchDir scratch;
  std::filesystem::path home = scratch / "home";
  std::filesystem::path morvel = home / ".morvel";
  std::filesystem::path brollo = home / ".brollo";
  std::filesystem::path work = scratch / "work" / "project" / "src";
};

}  // namespace morvel::test
