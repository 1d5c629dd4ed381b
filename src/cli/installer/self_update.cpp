#include "cli/installer/self_update.hpp"

#include <chrono>

#include <fmt/format.h>

#include "cli/installer/log_target.hpp"
#include "cli/cli_error.hpp"
#include "cli/commands/output.hpp"
#include "cli/commands/update_summary.hpp"
#include "cli/engine/style.hpp"
#include "cli/ignorable_error.hpp"
#include "cli/installer/release_file.hpp"
#include "cli/installer/self_install.hpp"
#include "cli/installer/self_uninstall.hpp"
#include "cli/installer/user_registry.hpp"
#include "command/command.hpp"
#include "config/dist_server.hpp"
#include "distribution/download.hpp"
#include "download/download_file.hpp"
#include "config/home.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "local/child_env.hpp"
#include "log/log.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"
#include "platform/platform.hpp"
#include "process/process.hpp"
#include "toolchain/target_tuple.hpp"
#include "utils/cancel.hpp"
#include "utils/temp.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::installer {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

namespace {

// The most an update server may send. The release file is two short keys;
// the setup program is this executable, about ten megabytes. A server
// that announces more, or keeps sending past it, is refused at that moment,
// so a broken or hostile one fills neither the disk nor the memory.
constexpr download::MaxSize RELEASE_FILE_MAX_SIZE{64 << 10};
constexpr download::MaxSize SETUP_MAX_SIZE{512 << 20};

// The installed executable and the setup program beside it.
struct BinPaths {
  fs::path home;
  fs::path installed;
  fs::path setup;
};

Result<BinPaths> bin_paths(const Process& process) {
  TRY_ASSIGN(auto home, config::brollo_home(process));
  auto bin = home / "bin";
  return BinPaths{home, bin / morvel_exe_name(),
                  bin / ("morvel-init" + std::string(platform::EXE_SUFFIX))};
}

// A fresh folder "morvel-update" + a drawn name in the system's temporary
// folder, removed with its content when dropped.
Result<utils::temp::Dir> new_update_dir() {
  auto make = []() -> Result<utils::temp::Dir> {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(Error::from(IoError::from(ec)));
    fs::path dir;
    auto made = utils::raw::create_under_drawn_name([&](const std::string& name) {
      dir = base / ("morvel-update" + name);
      return pfs::make_dir(dir);
    });
    if (!made) return std::unexpected(Error::from(IoError::from(made.error())));
    return utils::temp::Dir(std::move(dir));
  };
  return with_context(make(), "error creating temp directory");
}

// MORVEL_VERSION when set and not empty; the environment-variable error when
// it is not Unicode.
Result<std::optional<std::string>> version_override(const Process& process) {
  auto v = process.var("MORVEL_VERSION");
  if (v) return v->empty() ? std::nullopt : std::optional<std::string>(std::move(*v));
  if (v.error().kind == VarError::Kind::NotPresent) return std::nullopt;
  return std::unexpected(Error::from(v.error()));
}

// Owner may do anything; others may read and run it.
Result<void> make_runnable(const fs::path& path) {
  auto fail = [&](std::error_code ec) {
    return std::unexpected(Error::from(IoError::from(ec)).context(fmt::format("could not make '{}' executable", path.string())));
  };
  auto file = pfs::open_regular_file(path);
  if (!file) return fail(file.error());
  if (auto made = pfs::set_permissions(*file, 0755); !made) return fail(made.error());
  return {};
}

// Creates the setup program's file, empty, and holds it. A start-up clean-up
// that comes between the two finds an empty file, which it leaves.
Result<pfs::Fd> create_held_setup(const fs::path& path) {
  auto fail = [&](std::error_code ec) {
    return std::unexpected(Error::from(IoError::from(ec)).context(
        MorvelError(morvel_error::WritingFile{"setup", path})));
  };
  if (auto created = pfs::create_new(path); !created) return fail(created.error());
  auto held = platform::open_held(path);
  if (!held) return fail(held.error());
  return std::move(*held);
}

// The proxies again, when there was nothing newer to install: one that the
// user removed, or kept from being made by a file of their own, comes back.
Result<void> refresh_proxies(const Process& process) {
  return install_proxies(process);
}

}  // namespace

std::string_view running_version() { return commands::program_version(); }

std::string update_root(const Process& process) {
  if (auto v = process.var("MORVEL_UPDATE_ROOT"); v && !v->empty()) {
    log::trace(LOG_TARGET, "`MORVEL_UPDATE_ROOT` has been set to `{}`", *v);
    return std::move(*v);
  }
  return std::string(config::DEFAULT_DIST_SERVER) + "/morvel";
}

Result<std::string> get_available_morvel_version(const config::DownloadOptions& options) {
  const std::string root = update_root(options.process);
  // Ctrl-C or SIGTERM stops the transfer and the folder is removed on the
  // way out; the entry point then exits with the signal's status.
  const platform::InterruptScope interrupts;
  const utils::Cancel cancel;
  TRY_ASSIGN(auto dir, new_update_dir());
  TRY_ASSIGN(const auto url, dist::parse_url(fmt::format("{}/release-stable.toml", root)));
  const fs::path file = dir.path() / "release-stable.toml";
  TRY(download::download_file(url, file, nullptr, nullptr, options.process, download::SyncToDisk::No,
                              RELEASE_FILE_MAX_SIZE, &cancel));
  TRY(cancel.check());
  TRY_ASSIGN(const auto text, utils::read_file("morvel release", file));
  return parse_release_file(text);
}

Result<bool> check_morvel_update(const config::DownloadOptions& options) {
  using engine::AnsiColor;
  using engine::Style;
  static constexpr Style HEADER = Style{}.bolded();
  static constexpr Style CURRENT = Style{}.bolded().fg_color(AnsiColor::BrightGreen);
  static constexpr Style NEWER = Style{}.bolded().fg_color(AnsiColor::BrightYellow);

  const ColorableTerminal out = options.process.stdout_terminal();
  auto guard = out.lock();
  TRY_ASSIGN(const auto available, get_available_morvel_version(options));
  const std::string_view current = running_version();
  const bool newer = available != current;
  const std::string line =
      newer ? fmt::format("{}morvel - {:#}{}update available{:#} : {} -> {}\n", HEADER, HEADER, NEWER, NEWER, current,
                          available)
            : fmt::format("{}morvel - {:#}{}up to date{:#} : {}\n", HEADER, HEADER, CURRENT, CURRENT, current);
  TRY(commands::put(guard, line));
  return newer;
}

Result<std::optional<PreparedUpdate>> prepare_update(const config::DownloadOptions& options) {
  const Process& process = options.process;
  TRY_ASSIGN(const auto paths, bin_paths(process));
  if (!utils::path_exists(paths.installed))
    return std::unexpected(Error::from(CliError(cli_error::NotSelfInstalled{paths.home})));

  // Anything at the setup program's name goes, a link included: the
  // download below must create a new file there, not write through a link.
  // A setup program that another self update holds is that update's.
  if (utils::entry_exists(paths.setup)) {
    if (held_elsewhere(paths.setup))
      return std::unexpected(
          Error::fmt("another self update is under way: its setup program '{}' is in use", text::display(paths.setup)));
    TRY(utils::remove_file("setup", paths.setup));
  }

  // The detected host, never the configured default host: the setup
  // program must run on this machine.
  const std::string host = toolchain::TargetTuple::host_or_fallback(process).text;
  const std::string root = update_root(process);

  log::info(LOG_TARGET, "checking for self-update (current version: {})", running_version());
  std::string available;
  if (auto forced = TRY(version_override(process))) {
    log::info(LOG_TARGET, "`MORVEL_VERSION` has been set to `{}`", *forced);
    available = std::move(*forced);
  } else {
    TRY_ASSIGN(available, get_available_morvel_version(options));
  }
  if (available == running_version()) return std::nullopt;

  const std::string url = fmt::format("{}/archive/{}/{}/morvel-init{}", root, available, host, platform::EXE_SUFFIX);
  TRY(dist::parse_url(url));
  // Taken before anything is made, and waited for as any change waits for
  // an uninstall under way: one that ran meanwhile ends the update here.
  TRY_ASSIGN(auto changing, hold_installation(process, "updated"));
  log::info(LOG_TARGET, "downloading self-update (new version: {})", available);
  // Until it is verified and runnable the file is a temporary one: any
  // failure, Ctrl-C and SIGTERM included, removes what has arrived.
  const platform::InterruptScope interrupts;
  const utils::Cancel cancel;
  TRY_ASSIGN(auto held, create_held_setup(paths.setup));
  utils::temp::File setup(paths.setup);
  // Checked against its ".sha256" companion before anything runs it: a file
  // that does not match is removed, and a missing companion stops the
  // update before the program is fetched at all. The download writes into
  // the file created here (same file, so the hold stays).
  TRY(dist::download_verified_to(options, url, paths.setup, SETUP_MAX_SIZE, &cancel));
  TRY(cancel.check());
  if (auto setting = process.var(utils::TEST_HOLD_AT_VAR)) utils::arm_test_hold(*setting);
  utils::test_hold("setup-downloaded");
  TRY(make_runnable(paths.setup));
  // The last moment a signal stops the update: past it, the hand-over runs.
  TRY(cancel.check());
  return PreparedUpdate{HeldCopy{std::move(setup).release(), std::move(held)}, std::move(changing)};
}

Result<std::string> morvel_binary_version(const fs::path& path, const Process& process) {
  command::Command cmd(path);
  // The program's file name chooses its role; a forced name would not.
  cmd.arg("--version").env_remove("MORVEL_FORCE_ARG0").stdin_mode(command::StdioMode::Null);
  // No time limit: the probe waits until the program ends.
  TRY_ASSIGN(const auto out, command::output(cmd, process));
  const std::string probe = fmt::format("'{} --version'", text::display(path));
  // A program that fails is no new morvel, whatever it printed.
  if (out.status && !out.status->success()) {
    if (out.status->signal) return std::unexpected(Error::fmt("{} was ended by signal {}", probe, *out.status->signal));
    return std::unexpected(Error::fmt("{} failed with exit status {}", probe, out.status->code));
  }
  if (!text::is_valid_utf8(out.out)) return std::unexpected(Error::fmt("{} printed text that is not UTF-8", probe));
  return common::find_version(out.out).value_or("(unknown)");
}

Result<int> self_update(settings::SelfUpdateMode mode, const config::DownloadOptions& options, bool allowed) {
  using settings::SelfUpdateMode;
  switch (mode) {
    case SelfUpdateMode::CheckOnly:
      TRY(check_morvel_update(options));
      return 0;
    case SelfUpdateMode::Disable: return 0;
    case SelfUpdateMode::Enable: break;
  }
  if (!allowed) return 0;
  TRY_ASSIGN(const auto setup, prepare_update(options));
  if (!setup) {
    TRY(refresh_proxies(options.process));
    return 0;
  }
  return run_update(*setup, options.process);
}

Result<int> update_command(config::Cfg& cfg) {
  const auto options = config::DownloadOptions::from_cfg(cfg);
  const ColorableTerminal out = cfg.process().stdout_terminal();
  TRY_ASSIGN(const auto setup, prepare_update(options));
  if (!setup) {
    (void)commands::show_channel_update(cfg, out, commands::SummarySubject::manager(), local::UpdateSummaryStatus::unchanged());
    TRY(refresh_proxies(cfg.process()));
    return 0;
  }
  auto version = morvel_binary_version(setup->setup.path, cfg.process());
  if (!version) {
    log::error(LOG_TARGET, "failed to get morvel version: {}", version.error().to_alternate_string());
    return 1;
  }
  (void)commands::show_channel_update(cfg, out, commands::SummarySubject::manager(),
                                      local::UpdateSummaryStatus::updated(*version));
  return run_update(*setup, cfg.process());
}

Result<int> run_update(const PreparedUpdate& update, const Process& process) {
  // The setup program gets a process descriptor of this process and waits on
  // it, so it replaces the executable only once this process has ended. It
  // inherits the hold, so its file stays while it runs, and the change lock,
  // so an uninstall waits until it is done.
  const HeldCopy& setup = update.setup;
  TRY(with_context(start_with_parent_descriptor(setup.path, {"--self-replace"},
                                                {setup.held.get(), update.changing.descriptor()}),
                   "unable to run updater"));
  auto version = morvel_binary_version(setup.path, process);
  if (!version) {
    log::warn(LOG_TARGET, "failed to get the new morvel version in order to update `DisplayVersion`: {}",
              version.error().to_alternate_string());
    return 1;
  }
  // A test may hold the update here, as if the probe were slow.
  utils::test_hold("version-probed");
  // The change lock keeps an uninstall out until the setup program is done;
  // an installation removed by hand meanwhile gets no entry back.
  if (!TRY(still_installed(process))) return 0;
  TRY(write_display_version(process, *version));
  return 0;
}

commands::ManagerUpdater manager_updater() {
  return commands::ManagerUpdater{
      [](settings::SelfUpdateMode mode, const config::DownloadOptions& options, bool allowed) {
        return self_update(mode, options, allowed);
      },
      [](const config::DownloadOptions& options) { return check_morvel_update(options); }};
}

}  // namespace morvel::cli::installer
