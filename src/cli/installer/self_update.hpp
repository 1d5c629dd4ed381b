#pragma once
// Keeping the installed morvel current. A release file on the update root
// names the newest version; when it differs from the running one, the setup
// program of that version is downloaded next to the installed executable as
// "bin/morvel-init", checked against its ".sha256" companion, and started
// with --self-replace. The started program waits for this process to end and
// then installs itself over "bin/morvel"; this process never writes its own
// executable. The next manager or proxy start removes the setup program.
//
// The setup program is held (a shared lock, see exe_copy.hpp) from its
// creation, while it is still empty, until this process and the program
// started from it have ended: the start-up clean-up of every manager and
// proxy run beside the update, and another self update, leave it alone.
//
// Both downloads are bounded: the release file at 64 KiB, the setup program
// at 512 MiB, each refused as soon as its announced length or what has
// arrived passes that. Ctrl-C and SIGTERM stop them; the temporary folder of
// the release file and a setup program not yet verified are removed, and
// the run ends with the signal's status.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/commands.hpp"
#include "cli/installer/exe_copy.hpp"
#include "config/cfg.hpp"
#include "config/change_lock.hpp"
#include "config/download_options.hpp"
#include "errors/error.hpp"
#include "settings/settings.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::installer {

// The version this build is, compared byte for byte with the release file's.
std::string_view running_version();

// MORVEL_UPDATE_ROOT when set, Unicode and not empty (taken unchanged, a
// trailing "/" included), else the distribution server's default base with
// "/morvel".
std::string update_root(const Process& process);

// The "version" of the release file on the update root, fetched into a
// temporary folder of the system's that is removed afterwards.
Result<std::string> get_available_morvel_version(const config::DownloadOptions& options);

// Writes the manager's line of `check` ("morvel - up to date : 1.2.3" or
// "morvel - update available : 1.2.3 -> 1.3.0") and says whether a newer
// version exists. Nothing is written when the release file cannot be had.
Result<bool> check_morvel_update(const config::DownloadOptions& options);

// A setup program ready to be handed over, and the morvel home's change lock
// held as a change holds it, from before the program was made: a self
// uninstall waits until the program has replaced the executable (it inherits
// the hold), so nothing is said to be updated that an uninstall takes away.
struct PreparedUpdate {
  HeldCopy setup;
  config::ChangeLock changing;
};

// Downloads and verifies the setup program of the available version (or of
// MORVEL_VERSION), held; none when that is the running version. Removes an
// earlier setup program first, unless another self update holds it. An
// uninstall that ran meanwhile fails it before the program is made.
Result<std::optional<PreparedUpdate>> prepare_update(const config::DownloadOptions& options);

// The version that the program at `path` reports for --version (the first
// text shaped like "1.2.3"; "(unknown)" when it prints none); an error naming
// the reason when it cannot be run, ends with a failure status or prints
// something other than UTF-8.
Result<std::string> morvel_binary_version(const std::filesystem::path& path, const Process& process);

// Starts the setup program with --self-replace (it waits for this process to
// end, and inherits both holds), then records its version as the uninstall
// entry's DisplayVersion. 1 when that version could not be read (the probe
// failed, its status named).
Result<int> run_update(const PreparedUpdate& update, const Process& process);

// The step at the end of `install` and `update`; `allowed` is false under
// --no-self-update.
Result<int> self_update(settings::SelfUpdateMode mode, const config::DownloadOptions& options, bool allowed);

// `morvel self update`, whatever the self-update mode says.
Result<int> update_command(config::Cfg& cfg);

// What the install, update and check handlers call at their end.
commands::ManagerUpdater manager_updater();

}  // namespace morvel::cli::installer
