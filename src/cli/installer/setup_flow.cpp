// The installer's stages, in order: pre-checks of host and toolchain, the
// checks for an existing installation, the build-tools prerequisite, the
// welcome text with its menu (and the customise dialogue), the installation
// steps, the closing text. Nothing on disk changes before the steps begin
// (unless the user lets the build tools be installed), so a cancel in the
// menu leaves everything as it was.
#include "cli/installer/setup_flow.hpp"

#include <string>

#include "cli/installer/log_target.hpp"
#include "cli/installer/build_tools.hpp"
#include "cli/installer/home_guard.hpp"
#include "cli/commands/update_summary.hpp"
#include "cli/common.hpp"
#include "cli/ignorable_error.hpp"
#include "cli/markdown.hpp"
#include "cli/prompts.hpp"
#include "cli/installer/self_install.hpp"
#include "cli/installer/self_uninstall.hpp"
#include "cli/installer/user_registry.hpp"
#include "config/cfg.hpp"
#include "config/change_lock.hpp"
#include "config/home.hpp"
#include "distribution/install_options.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "install/distributable.hpp"
#include "install/install_kind.hpp"
#include "local/active.hpp"
#include "log/log.hpp"
#include "platform/child_process.hpp"
#include "platform/path_list.hpp"
#include "platform/platform.hpp"
#include "process/process.hpp"
#include "settings/settings_file.hpp"
#include "toolchain/target_tuple.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::installer {

namespace {

namespace fs = std::filesystem;
using local::UpdateSummaryStatus;
using toolchain::PartialToolchainDesc;
using toolchain::TargetTuple;
using toolchain::ToolchainDesc;

constexpr std::string_view EXISTING_INSTALL_DOC = "https://zarn-lang.github.io/morvel/installation/already-installed-zarn.html";

// The host as detected on this machine, never the configured one; pre_checks also prints it as a
// sample of a valid host tuple.
std::string detected_host(const Process& process) { return TargetTuple::host_or_fallback(process).text; }

// A host tuple given in the options wins over detection. The result feeds the options display, the
// customise default and the pre-check resolution.
std::string host_text(const InstallOptions& o, const Process& process) {
  return o.default_host_tuple ? *o.default_host_tuple : detected_host(process);
}

// The option has three states: unset (outer optional empty) gives "stable"; set to no toolchain
// (inner optional empty) gives "none", as after answering "none" in customise; otherwise it gives
// the toolchain's own name.
std::string toolchain_text(const InstallOptions& o) {
  if (!o.default_toolchain) return "stable";
  if (!*o.default_toolchain) return "none";
  return (*o.default_toolchain)->to_string();
}

// Holds the terminal lock for the write and the flush, so the text is not interleaved with other
// output. The flush makes a prompt visible before the next answer is read.
Result<void> say(const ColorableTerminal& out, std::string_view text) {
  auto guard = out.lock();
  TRY(guard.write(text));
  TRY(guard.flush());
  return {};
}

// ---- stage 1

Result<void> pre_checks(const InstallOptions& o, const Process& process) {
  // Falls back to "stable" when no toolchain is set and also when "none" was chosen, so the host
  // tuple is still checked in both cases. Resolving against the host catches a bad host or
  // toolchain before anything is written.
  auto resolved = [&]() -> Result<ToolchainDesc> {
    PartialToolchainDesc partial = o.default_toolchain && *o.default_toolchain ? **o.default_toolchain
                                                                               : TRY(PartialToolchainDesc::parse("stable"));
    return partial.resolve(TargetTuple(host_text(o, process)));
  }();
  // Only the resolution error is rewrapped; errors from host_text or parsing cannot reach this
  // point because the lambda reports them through `resolved`.
  if (!resolved)
    return std::unexpected(Error::fmt(
        "Pre-checks for host and toolchain failed: {}\nIf you are unsure of suitable values, the 'stable' toolchain "
        "is the default.\nValid host tuples look something like: {}",
        resolved.error().message(), detected_host(process)));
  log::trace(LOG_TARGET, "Successfully resolved installation toolchain as: {}", resolved->to_string());
  return {};
}

// ---- stage 2

bool has_brollo_component(const fs::path& entry) {
  // Iterating a path yields its components, and only an exact ".brollo" component counts.
  // "/home/u/.brollo/bin" is therefore skipped, while "/home/u/.brollo-old/bin" is still examined.
  for (const auto& part : entry)
    if (part == ".brollo") return true;
  return false;
}

// Without PATH there is nothing to check. The first entry outside a .brollo folder that holds a
// zezid or brollo executable produces the warnings and the ignorable error; later entries are
// never looked at.
Result<void> check_existing_zarn(Prompt prompt, const Process& process) {
  auto path = process.var_os("PATH");
  if (!path) return {};
  for (const auto& entry : platform::split_path_list(*path)) {
    if (has_brollo_component(entry)) continue;
    const std::string suffix(platform::EXE_SUFFIX);
    if (!utils::path_exists(entry / ("zezid" + suffix)) && !utils::path_exists(entry / ("brollo" + suffix))) continue;
    log::warn(LOG_TARGET, "It looks like you have an existing installation of Zarn at:");
    log::warn(LOG_TARGET, "{}", text::lossy_utf8(entry.native()));
    log::warn(LOG_TARGET, "This could mean one of the following:");
    log::warn(LOG_TARGET, "- You have already installed morvel: you can quit the installer right now.");
    log::warn(LOG_TARGET, "- You haven't installed morvel yet, but have Zarn installed from elsewhere.");
    log::warn(LOG_TARGET, "In the latter case, morvel can coexist with and adopt your existing Zarn.");
    log::warn(LOG_TARGET, "To adopt, please reply `yes`, or set MORVEL_INIT_SKIP_PATH_CHECK to yes,");
    log::warn(LOG_TARGET, "or pass `-y` to ignore all ignorable checks, then follow the instructions at:");
    log::warn(LOG_TARGET, "<{}>", EXISTING_INSTALL_DOC);
    return common::ignorable_error_continue("cannot install while Zarn is installed", prompt, process);
  }
  return {};
}

// Only warns and never refuses. A missing settings file, or one with no default toolchain, says
// nothing. Errors from locating the home or reading the file do stop the installer.
Result<void> check_existing_settings(const Process& process) {
  auto home = config::morvel_home(process);
  if (!home) return std::unexpected(std::move(home).error().context("failed to determine morvel home dir"));
  const fs::path file = *home / "settings.toml";
  if (!utils::path_exists(file)) return {};
  settings::SettingsFile settings(file);
  TRY(settings.read());
  auto [toolchain, host] = TRY(settings.with([](const settings::Settings& s) {
    return std::pair{s.default_toolchain, s.default_host_tuple};
  }));
  if (!toolchain) return {};
  log::warn(LOG_TARGET, "it looks like you have an existing morvel settings file at:");
  log::warn(LOG_TARGET, "{}", text::display(file));
  // The file's host tuple is used when it has one, so the comparison is made against the host the
  // settings will actually use.
  const TargetTuple settings_host(host ? *host : detected_host(process));
  auto stable = PartialToolchainDesc::parse("stable");
  auto inferred = stable ? stable->resolve(settings_host) : std::unexpected(stable.error());
  // Warns when "stable" cannot be resolved for that host, or resolves to a name other than the
  // file's toolchain, because the file's choice will then be installed instead.
  if (!inferred || inferred->to_string() != *toolchain) {
    log::warn(LOG_TARGET, "morvel will install the default toolchain as specified in the settings file,");
    log::warn(LOG_TARGET, "instead of the one inferred from the default host tuple.");
  }
  return {};
}

// ---- stage 4

Result<std::string> welcome_text(const InstallOptions& o, const Process& process) {
  // Both homes are resolved before any text is built, so a failure here stops the installer before
  // the welcome is printed.
  auto brollo = TRY(config::brollo_home(process));
  auto morvel = TRY(config::morvel_home(process));
  std::string path_paragraph;
  if (o.no_modify_path) {
    path_paragraph = "This path needs to be in your `PATH` environment variable,\nbut will not be added automatically.\n\n";
  } else {
    // The store is opened only to show its file's location in the paragraph.
    auto store = TRY(user_store(process));
    // No shell reads the store: say so before the user chooses.
    path_paragraph = fmt::format(
        "This path will then be recorded in the `PATH` value of the user settings\nstore at `{}`.\n"
        "No shell reads that store: to use these commands, add this path to `PATH`\nin your shell's start-up file.\n\n",
        text::display(store.file()));
  }
  path_paragraph += "You can uninstall at any time with `morvel self uninstall` and\nthese changes will be reverted.\n";
  return fmt::format(
      "\n# Welcome to Zarn!\n\nThis will download and install the official compiler for the Zarn\nprogramming "
      "language, and its package manager, Brollo.\n\nMorvel metadata and toolchains will be installed into the "
      "Morvel\nhome directory, located at:\n\n    {}\n\nThis can be modified with the MORVEL_HOME environment "
      "variable.\n\nThe Brollo home directory is located at:\n\n    {}\n\nThis can be modified with the BROLLO_HOME "
      "environment variable.\n\nThe `brollo`, `zezid`, `morvel` and other commands will be added to\nBrollo's bin "
      "directory, located at:\n\n    {}\n\n{}",
      text::display(morvel), text::display(brollo), text::display(brollo / "bin"), path_paragraph);
}

// An unset toolchain shows as "stable (default)"; once customise has set it, toolchain_text shows
// "stable", "none" or the chosen name. The code spans of blanks pad the shorter labels so the
// values line up.
std::string options_text(const InstallOptions& o, const Process& process) {
  std::string toolchain = o.default_toolchain ? toolchain_text(o) : "stable (default)";
  return fmt::format(
      "Current installation options:\n\n- `  `default host tuple: `{}`\n- `   `default toolchain: `{}`\n- `         "
      "    `profile: `{}`\n- add to PATH in store: `{}`\n",
      host_text(o, process), toolchain, toolchain::to_string(o.profile), o.no_modify_path ? "no" : "yes");
}

// Each question offers the current value as its default, so pressing Enter keeps it. The host
// tuple is always stored afterwards, which turns a detected host into an explicit option. A parse
// failure ends customise with an error, and answers already given stay assigned.
Result<void> customize(InstallOptions& o, const Process& process) {
  const ColorableTerminal out = process.stdout_terminal();
  TRY(say(out, "I'm going to ask you the value of each of these installation options.\nYou may simply press the "
               "Enter key to leave unchanged.\n"));
  TRY(say(out, "\n"));
  o.default_host_tuple = TRY(common::question_str("Default host tuple?", host_text(o, process), process));
  auto toolchain = TRY(common::question_str("Default toolchain? (stable/beta/nightly/none)", toolchain_text(o), process));
  auto parsed = toolchain::optional_toolchain_name_parser(toolchain);
  if (!parsed) return std::unexpected(Error::from(parsed.error()));
  o.default_toolchain = std::move(*parsed);
  auto profile = TRY(common::question_str(
      fmt::format("Profile (which tools and data to install)? ({})", toolchain::profile_names("/")),
      toolchain::to_string(o.profile), process));
  o.profile = TRY(toolchain::profile_from_str(profile));
  // The question asks whether to add the folder to PATH, while the option records the opposite, so
  // both the default and the answer are negated.
  o.no_modify_path = !TRY(common::question_bool("Add the bin directory to PATH in the user settings store?", !o.no_modify_path, process));
  return {};
}

enum class MenuChoice { Proceed, Cancel };

// The welcome is shown once and the menu on every round. An empty answer or "1" proceeds, "2" runs
// customise and shows the menu again with the changed options, and any other answer, such as "4",
// cancels.
Result<MenuChoice> welcome_and_menu(InstallOptions& o, const Process& process) {
  const ColorableTerminal out = process.stdout_terminal();
  markdown::md(out, TRY(welcome_text(o, process)));
  bool customized = false;
  for (;;) {
    markdown::md(out, options_text(o, process));
    TRY(say(out, "\n"));
    TRY(say(out, customized ? "1) Proceed with selected options (default - just press enter)\n"
                            : "1) Proceed with standard installation (default - just press enter)\n"));
    TRY(say(out, "2) Customize installation\n"));
    TRY(say(out, "3) Cancel installation\n"));
    auto answer = TRY(common::answer_on_line(">", process, out));
    TRY(say(out, "\n"));
    if (answer.empty() || answer == "1") return MenuChoice::Proceed;
    if (answer != "2") {
      log::info(LOG_TARGET, "aborting installation");
      return MenuChoice::Cancel;
    }
    TRY(customize(o, process));
    customized = true;
  }
}

// ---- stage 5

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

Result<void> blank_line(const Process& process) { return say(process.stdout_terminal(), "\n"); }

}  // namespace

// Saves the profile and any explicit host first. It then picks the toolchain in this order: none
// when "none" was chosen; the explicit toolchain resolved for the configured host; none when
// nothing was asked for and toolchain updates are off; the current default when it is an official
// one (a non-official default gives none); otherwise stable.
Result<std::optional<ToolchainDesc>> install_default_toolchain(InstallOptions& o, config::Cfg& cfg) {
  const Process& process = cfg.process();
  TRY(cfg.set_profile(o.profile));
  if (o.default_host_tuple) {
    log::info(LOG_TARGET, "setting default host tuple to {}", *o.default_host_tuple);
    TRY(cfg.set_default_host_tuple(*o.default_host_tuple));
  } else if (log::enabled(log::Level::Info, LOG_TARGET)) {
    log::info(LOG_TARGET, "default host tuple is {}", TRY(cfg.default_host_tuple()).text);
  }
  // Requested components or targets count as asking for a toolchain, so they override
  // no_update_toolchain.
  const bool asked = o.default_toolchain.has_value() || !o.components.empty() || !o.targets.empty();
  if (o.default_toolchain && !*o.default_toolchain) {
    log::info(LOG_TARGET, "skipping toolchain installation");
    if (!o.components.empty())
      log::warn(LOG_TARGET, "ignoring requested component{}: {}", o.components.size() == 1 ? "" : "s", joined(o.components));
    if (!o.targets.empty())
      log::warn(LOG_TARGET, "ignoring requested target{}: {}", o.targets.size() == 1 ? "" : "s", joined(o.targets));
    TRY(blank_line(process));
    return std::nullopt;
  }
  if (o.default_toolchain) return (*o.default_toolchain)->resolve(TRY(cfg.default_host_tuple()));
  if (!asked && o.no_update_toolchain) {
    log::info(LOG_TARGET, "updating existing morvel installation - leaving toolchains alone");
    TRY(blank_line(process));
    return std::nullopt;
  }
  if (auto current = TRY(local::default_toolchain(cfg))) {
    if (const ToolchainDesc* desc = current->official()) return *desc;
    return std::nullopt;
  }
  auto stable = TRY(PartialToolchainDesc::parse("stable"));
  return stable.resolve(TRY(cfg.default_host_tuple()));
}

namespace {

// An installed toolchain is updated with downgrades refused, and the chosen profile does not apply
// to it. Only a "not installed" error leads to a fresh install; any other lookup error is
// returned.
Result<UpdateSummaryStatus> install_or_update(config::Cfg& cfg, const InstallOptions& o, const ToolchainDesc& desc) {
  auto profile = TRY(cfg.profile());
  auto options = TRY(dist::DistInstallOptions::create(o.components, o.targets, desc, profile, dist::Force::Yes, cfg));
  auto existing = install::DistToolchain::from_name(cfg, desc);
  if (existing) {
    log::warn(LOG_TARGET, "Updating existing toolchain, profile choice will be ignored");
    auto update = existing->installed_version(std::move(options), install::DistToolchain::AllowDowngrade::No);
    return install::InstallKind(install::Dist{std::move(update)}).install();
  }
  if (!existing.error().is<morvel_error::ToolchainNotInstalled>())
    return std::unexpected(Error::from(std::move(existing.error())));
  auto [status, tc] = TRY(install::DistToolchain::install(std::move(options)));
  return status;
}

// The proxies of the requested compiler and build tool must run the new
// toolchain.
Result<void> check_proxies(const fs::path& bin, const InstallOptions& o, const ToolchainDesc& desc) {
  // Only the "brollo" and "zezid" components are probed: with components {"brollo", "docs"} just
  // one probe runs. Each probe runs "<bin>/<name> +<toolchain> --version" with this process's
  // environment. A failed start, a failed wait or a failure status gives BrokenProxy.
  for (const auto& component : o.components) {
    if (component != "brollo" && component != "zezid") continue;
    platform::ChildSpec probe;
    probe.program = bin / (component + std::string(platform::EXE_SUFFIX));
    probe.arg0 = probe.program.native();
    probe.args = {"+" + desc.to_string(), "--version"};
    probe.env = platform::current_environment();
    auto child = platform::spawn(probe);
    auto status = child ? child->wait() : std::unexpected(child.error());
    if (!status || !status->success()) return std::unexpected(Error::from(MorvelError(morvel_error::BrokenProxy{})));
  }
  return {};
}

// The order matters: the executables and proxies are installed before the Cfg that uses them. The
// PATH record and the uninstall entry are written only when the PATH may be changed. The clean-up
// of left-over copies returns nothing to check.
Result<void> installation_steps(InstallOptions& o, const fs::path& current_dir, Quiet quiet, const Process& process) {
  TRY(install_bins(process));
  // An uninstall killed while it copied its clean-up program left the copy
  // beside the brollo home; nothing else would ever remove it.
  remove_left_over_clean_up_copies(TRY(config::brollo_home(process)));
  if (!o.no_modify_path) {
    TRY(add_bin_to_path(process));
    TRY(write_uninstall_entry(process));
  }
  // "~/.morvel" is created only when MORVEL_HOME is unset; a home set by the variable is left for
  // Cfg to handle.
  if (!process.var_os("MORVEL_HOME")) {
    auto home = process.home_dir();
    if (!home) return std::unexpected(Error::msg("could not find home dir to put .morvel in"));
    if (auto r = utils::ensure_dir_exists("home", *home / ".morvel"); !r)
      return std::unexpected(std::move(r).error().context("unable to create ~/.morvel"));
  }
  // Auto-install is off, so building the configuration never installs a toolchain on its own.
  auto cfg = TRY(config::Cfg::from_env(current_dir, quiet == Quiet::Yes ? config::Quiet::Yes : config::Quiet::No,
                                       config::AllowAutoInstall::No, process));
  auto desc = TRY(install_default_toolchain(o, cfg));
  // With no toolchain to install, the installation ends here without a summary.
  if (!desc) return {};
  auto status = TRY(install_or_update(cfg, o, *desc));
  const fs::path bin = TRY(config::brollo_home(process)) / "bin";
  TRY(check_proxies(bin, o, *desc));
  // The default toolchain is recorded only after the toolchain is installed and its proxies have
  // answered, so a broken install never becomes the default.
  TRY(cfg.set_default_toolchain(toolchain::ToolchainName(*desc)));
  TRY(blank_line(process));
  TRY(commands::show_channel_update(cfg, process.stdout_terminal(), commands::SummarySubject::of(*desc), status));
  return {};
}

// ---- stage 6

Result<void> closing_text(ModifyPath modify_path, const Process& process) {
  // Backslashes are doubled so the markdown renderer keeps them: "C:\Users\a\.brollo" is shown as
  // "C:\\Users\\a\\.brollo" in the source text and prints unchanged.
  std::string home = TRY(brollo_home_for_display(process));
  std::string escaped;
  for (char c : home) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  markdown::md(process.stdout_terminal(),
               modify_path == ModifyPath::No
                   ? fmt::format("# Zarn is installed now. Great!\n\nTo get started you need Brollo's bin directory "
                                 "({}/bin) in your `PATH`\nenvironment variable. This has not been done automatically.\n",
                                 escaped)
                   // No shell reads the user settings store: the folder reaches a
                   // shell's `PATH` only through its start-up file.
                   : fmt::format("# Zarn is installed now. Great!\n\n\nTo get started you may need to restart your "
                                 "current shell.\nIts `PATH` environment variable needs to include Brollo's bin "
                                 "directory\n({}/bin): add it in your shell's start-up file.\n",
                                 escaped));
  return {};
}

}  // namespace

Result<int> install(const fs::path& current_dir, Prompt prompt, Quiet quiet, InstallOptions options,
                    const Process& process) {
  TRY(pre_checks(options, process));
  // A home the uninstall would refuse to remove (the user's home, a folder
  // holding it, one home inside the other) is refused before anything is
  // written: morvel's files would share it with the user's.
  TRY_ASSIGN(const fs::path brollo, config::brollo_home(process));
  TRY(homes_to_remove(process, brollo));
  // The checks are skipped only when a variable is exactly "yes"; an unset variable counts as
  // empty, so "YES" or "1" still runs them.
  if (process.var_os("MORVEL_INIT_SKIP_EXISTENCE_CHECKS").value_or("") != "yes") {
    if (process.var_os("MORVEL_INIT_SKIP_PATH_CHECK").value_or("") != "yes") TRY(check_existing_zarn(prompt, process));
    TRY(check_existing_settings(process));
  }
  // A stop at the build-tools prerequisite ends the installer with status 0 before the menu
  // appears.
  if (TRY(maybe_install_msvc(process.stdout_terminal(), prompt, quiet, options, process)) == Prerequisite::Stop) return 0;
  // The menu is shown only when prompting; with any other prompt mode the options are taken as
  // they stand.
  if (prompt == Prompt::Ask && TRY(welcome_and_menu(options, process)) == MenuChoice::Cancel) return 0;

  const ModifyPath modify_path = options.no_modify_path ? ModifyPath::No : ModifyPath::Yes;
  // The change lock is taken only after the steps succeed, when the installation exists to be
  // held. A failure in the steps or in taking the lock is reported here and gives status 1 instead
  // of being returned as an error.
  auto done = [&]() -> Result<config::ChangeLock> {
    TRY(installation_steps(options, current_dir, quiet, process));
    // A test may hold the installation here, done but for its last words.
    utils::test_hold("closing");
    return hold_installation(process, "installed");
  }();
  if (!done) {
    common::report_error(done.error(), process);
    // When prompting, the installer waits for Enter before returning, on failure as on success.
    if (prompt == Prompt::Ask) TRY(wait_for_enter_key(process));
    return 1;
  }
  TRY(closing_text(modify_path, process));
  if (prompt == Prompt::Ask) TRY(wait_for_enter_key(process));
  return 0;
}

}  // namespace morvel::cli::installer
