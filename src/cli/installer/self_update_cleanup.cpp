#include "cli/installer/self_update_cleanup.hpp"

#include <filesystem>
#include <string>

#include "cli/installer/log_target.hpp"
#include "config/home.hpp"
#include "errors/morvel_error.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "log/log.hpp"
#include "platform/platform.hpp"
#include "process/process.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::installer {

namespace {

namespace fs = std::filesystem;

// A self update creates its setup program empty and holds it at once: an
// empty file may be one in that moment, and stays. (The next self update
// removes an empty one that was left.)
bool has_content(const platform::fs::Fd& file) {
  std::byte first[1];
  auto n = platform::fs::read_some(file, first);
  return n && *n == 1;
}

}  // namespace

Result<void> cleanup_self_updater(const Process& process) {
  log::Span span(log::Level::Trace, LOG_TARGET, "cleanup_self_updater");
  auto run = [&]() -> Result<void> {
    TRY_ASSIGN(auto home, config::brollo_home(process));
    const fs::path bin = home / "bin";
    const std::string name = "morvel-init" + std::string(platform::EXE_SUFFIX);
    // Metadata that cannot be read counts as no file: the clean-up never
    // stops a proxy or the manager over it. This one look is all that a
    // tool call without a left-over pays.
    if (!utils::path_exists(bin / name)) return {};
    auto removed = [&]() -> platform::fs::SysResult<bool> {
      auto dir = TRY_TYPED(platform::fs::open_directory(bin, platform::fs::Links::Follow));
      return platform::remove_unless_held(dir, name, has_content);
    }();
    if (!removed)
      return std::unexpected(Error::from(IoError::from(removed.error()))
                                 .context(MorvelError(morvel_error::RemovingFile{"setup", bin / name})));
    return {};
  };
  auto r = run();
  if (!r) log::event(log::Level::Trace, LOG_TARGET, "cleanup_self_updater failed",
                     {{"error", r.error().to_alternate_string()}});
  return r;
}

}  // namespace morvel::cli::installer
