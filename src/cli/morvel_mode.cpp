#include "cli/morvel_mode.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/commands/commands.hpp"
#include "cli/common.hpp"
#include "cli/dispatch.hpp"
#include "cli/morvel_args.hpp"
#include "cli/installer/self_update_cleanup.hpp"
#include "cli/testament.hpp"
#include "config/cfg.hpp"
#include "local/on_demand.hpp"
#include "local/toolchain.hpp"
#include "log/log.hpp"
#include "process/process.hpp"

namespace morvel::cli::morvel_mode {

namespace {

constexpr std::string_view MORVEL_MODE_TARGET = "morvel::cli::morvel_mode";

Result<void> write_to(const Process& process, StreamKind stream, std::string_view text) {
  ColorableTerminal term = stream == StreamKind::Stdout ? process.stdout_terminal() : process.stderr_terminal();
  auto guard = term.lock();
  TRY(guard.write(text));
  TRY(guard.flush());
  return {};
}

// After the version line: say whose version it is, then report the active
// toolchain's compiler version (installing that toolchain when the policy
// allows). The parse stopped at the version flag, so the "+toolchain"
// argument is looked up among the raw words. Only a broken configuration or
// name fails the run; not finding the compiler is only reported.
Result<int> version_display(const std::filesystem::path& current_dir, const Process& process) {
  log::info(MORVEL_MODE_TARGET, "This is the version for the morvel toolchain manager, not the zarnc compiler.");
  TRY_ASSIGN(config::Cfg cfg, config::Cfg::from_env(current_dir, config::Quiet::Yes, config::AllowAutoInstall::Yes, process));
  for (const auto& arg : process.args()) {
    if (!arg.starts_with('+')) continue;
    auto name = toolchain::ResolvableToolchainName::parse(std::string_view(arg).substr(1));
    if (!name) return std::unexpected(Error::from(name.error()));
    cfg.toolchain_override = std::move(*name);
    break;
  }
  auto active = local::resolve_active_toolchain_with_install(cfg, std::nullopt);
  if (!active) {
    log::error(MORVEL_MODE_TARGET, "failed to display the current `zezid` version: {}", active.error().to_string());
  } else if (!*active) {
    log::info(MORVEL_MODE_TARGET, "no `zezid` is currently active");
  } else if (auto tc = local::Toolchain::open(cfg, (*active)->first); !tc) {
    log::error(MORVEL_MODE_TARGET, "failed to display the current `zezid` version: {}", tc.error().message());
  } else {
    std::string version = tc->zezid_version();
    log::info(MORVEL_MODE_TARGET, "the currently active `zezid` version is `{}`", version.substr(0, version.find('\n')));
  }
  return 0;
}

// Only `run` and `doc` may install a missing toolchain without asking;
// only `self upgrade-data` may open a home of the old data layout, which it
// exists to upgrade.
Result<config::Cfg> configuration(const MorvelSubcmd& subcmd, const std::filesystem::path& current_dir,
                                  const Morvel& morvel, const Process& process) {
  const auto& v = subcmd.value;
  auto allow_auto_install =
      std::holds_alternative<MorvelSubcmd::Run>(v) || std::holds_alternative<MorvelSubcmd::Doc>(v)
          ? config::AllowAutoInstall::Yes
          : config::AllowAutoInstall::No;
  auto old_metadata = config::OldMetadata::Refuse;
  if (const auto* self = std::get_if<MorvelSubcmd::Self_>(&v);
      self && std::holds_alternative<SelfSubcmd::UpgradeData>(self->subcmd.value))
    old_metadata = config::OldMetadata::Accept;
  TRY_ASSIGN(config::Cfg cfg,
             config::Cfg::from_env(current_dir, morvel.quiet ? config::Quiet::Yes : config::Quiet::No,
                                   allow_auto_install, process, old_metadata));
  cfg.toolchain_override = morvel.plus_toolchain;
  return cfg;
}

}  // namespace

ParseErrorRoute route(engine::ErrorKind kind) {
  using K = engine::ErrorKind;
  switch (kind) {
    case K::DisplayHelp:
    case K::DisplayVersion:
      return {StreamKind::Stdout, 0};
    case K::UnknownArgument:
    case K::InvalidSubcommand:
    case K::DisplayHelpOnMissingArgumentOrSubcommand:
      return {StreamKind::Stdout, 1};
    default:
      return {StreamKind::Stderr, 1};
  }
}

std::string command_path(const MorvelSubcmd& subcmd) { return subcmd.command_path(); }

Result<int> ignore_broken_pipe(Result<int> result) {
  if (result) return result;
  // Only when the closed pipe is the root of the chain: an I/O error that
  // merely gives context to some other failure does not end it quietly.
  const Error& err = result.error();
  const IoError* io = err.find<IoError>();
  if (io && io->kind() == "BrokenPipe" && err.chain().back() == io->message()) return 0;
  return result;
}

Result<int> main(const std::filesystem::path& current_dir, const Process& process,
                 const log::ConsoleFilterHandle& console_filter) {
  std::vector<std::string> args = process.args_os();
  log::Span span(log::Level::Trace, MORVEL_MODE_TARGET, "main",
                 {{"current_dir", current_dir.string()}, {"args", fmt::format("{}", args)}});

  {
    log::Span cleanup(log::Level::Trace, MORVEL_MODE_TARGET, "cleanup_self_updater", {{"process", process.debug()}});
    TRY(installer::cleanup_self_updater(process));
  }

  std::size_t width = process.stdout_terminal().width();
  auto parsed = parse_args(args, width);
  if (!parsed) {
    const engine::ParseError& e = parsed.error();
    ParseErrorRoute where = route(e.kind());
    TRY(write_to(process, where.stream, e.render()));
    if (e.kind() == engine::ErrorKind::DisplayVersion) return version_display(current_dir, process);
    return where.exit_code;
  }
  Morvel& morvel = *parsed;

  common::update_console_filter(process, console_filter, morvel.quiet, morvel.verbose);

  if (!morvel.subcmd) {
    engine::Command root = std::move(Morvel::command()).term_width(width);
    root.build();
    TRY(write_to(process, StreamKind::Stderr, root.render_long_help() + "\n"));
    return 1;
  }
  const MorvelSubcmd& subcmd = *morvel.subcmd;
  TRY_ASSIGN(config::Cfg cfg, configuration(subcmd, current_dir, morvel, process));
  Result<int> result = dispatch(subcmd, cfg, process);
  if (filters_broken_pipe(subcmd)) result = ignore_broken_pipe(std::move(result));
  if (result && checks_empty_installation(subcmd)) TRY(commands::check_empty_installation(cfg));
  return result;
}

}  // namespace morvel::cli::morvel_mode
