#include "cli/installer/self_update_cleanup.hpp"

#include <filesystem>
#include <string>

#include "cli/installer/log_target.hpp"
#include "config/home.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "process/process.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::installer {

Result<void> cleanup_self_updater(const Process& process) {
  log::Span span(log::Level::Trace, LOG_TARGET, "cleanup_self_updater");
  auto run = [&]() -> Result<void> {
    TRY_ASSIGN(auto home, config::brollo_home(process));
    auto setup = home / "bin" / ("morvel-init" + std::string(platform::EXE_SUFFIX));
    // Metadata that cannot be read counts as no file: the clean-up never
    // stops a proxy or the manager over it.
    if (utils::path_exists(setup)) TRY(utils::remove_file("setup", setup));
    return {};
  };
  auto r = run();
  if (!r) log::event(log::Level::Trace, LOG_TARGET, "cleanup_self_updater failed",
                     {{"error", r.error().to_alternate_string()}});
  return r;
}

}  // namespace morvel::cli::installer
