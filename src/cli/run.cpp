#include "cli/run.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/proxy_mode.hpp"
#include "process/process.hpp"
#include "process/proxy_tools.hpp"

namespace morvel::cli {
namespace {

// Until the entry point proper lands: the proxy role only.
bool is_proxy_name(std::string_view name) {
  return std::find(PROXY_TOOLS.begin(), PROXY_TOOLS.end(), name) != PROXY_TOOLS.end() ||
         std::find(EXTRA_PROXY_TOOLS.begin(), EXTRA_PROXY_TOOLS.end(), name) != EXTRA_PROXY_TOOLS.end();
}

}  // namespace

int run_main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  auto process = Process::os(::isatty(2), ::isatty(1), args);
  std::string arg0 = args.empty() ? "" : args.front();
  if (auto forced = process.var_os("MORVEL_FORCE_ARG0")) arg0 = *forced;
  std::string name = std::filesystem::path(arg0).stem().string();
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (is_proxy_name(name)) {
    auto r = proxy_mode::main(name, cwd, process);
    if (r) return *r;
    std::fprintf(stderr, "error: %s\n", r.error().to_alternate_string().c_str());
    return 1;
  }
  std::fputs("error: not built yet\n", stderr);
  return 1;
}
}  // namespace morvel::cli
