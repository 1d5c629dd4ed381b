// Updates one installed official toolchain from the distribution server the
// way the manager's update does (the stored update hash first, so an
// unchanged channel costs one small download), for bench/install.sh.
//   morvel_bench_update <toolchain, e.g. stable>
// The homes and MORVEL_DIST_SERVER come from the environment.

#include <cstdio>
#include <filesystem>

#include "config/cfg.hpp"
#include "distribution/install_io.hpp"
#include "install/distributable.hpp"
#include "install/install_kind.hpp"
#include "process/process.hpp"
#include "toolchain/desc.hpp"

using namespace morvel;

namespace {

Result<int> run(std::string_view name) {
  Process process = Process::os(TtyState{});
  dist::set_install_io(dist::server_install_io());
  auto cfg = TRY(config::Cfg::from_env(std::filesystem::current_path(), config::Quiet::Yes, config::AllowAutoInstall::No, process));
  auto partial = TRY(toolchain::PartialToolchainDesc::parse(name));
  auto host = TRY(cfg.default_host_tuple());
  auto desc = TRY(partial.resolve(host));
  auto tc = install::DistToolchain::from_name(cfg, desc);
  if (!tc) return std::unexpected(Error::from(std::move(tc.error())));
  auto profile = TRY(cfg.profile());
  auto options = TRY(dist::DistInstallOptions::create({}, {}, desc, profile, dist::Force::No, cfg));
  auto status = TRY(install::InstallKind(install::Dist{tc->installed_version(std::move(options), install::DistToolchain::AllowDowngrade::No)}).install());
  return status.kind == local::UpdateSummaryStatus::Kind::Unchanged ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <toolchain>\n", argv[0]);
    return 2;
  }
  auto r = run(argv[1]);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
    return 1;
  }
  return *r;
}
