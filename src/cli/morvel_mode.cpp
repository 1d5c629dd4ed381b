#include "cli/morvel_mode.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/common.hpp"
#include "cli/morvel_args.hpp"
#include "cli/standin/self_update_cleanup.hpp"
#include "cli/testament.hpp"
#include "log/log.hpp"
#include "process/process.hpp"

namespace morvel::cli::morvel_mode {

namespace {

constexpr std::string_view TARGET = "morvel::cli::morvel_mode";

Result<void> write_to(const Process& process, StreamKind stream, std::string_view text) {
  ColorableTerminal term = stream == StreamKind::Stdout ? process.stdout_terminal() : process.stderr_terminal();
  auto guard = term.lock();
  if (auto r = guard.write(text); !r) return std::unexpected(Error::from(r.error()));
  if (auto r = guard.flush(); !r) return std::unexpected(Error::from(r.error()));
  return {};
}

// After the version line: say whose version it is. Showing the active
// toolchain's compiler version as well needs the configuration, which the
// manager does not build yet.
Result<int> version_display() {
  log::info(TARGET, "This is the version for the morvel toolchain manager, not the zarnc compiler.");
  return 0;
}

Result<int> not_built(const MorvelSubcmd& subcmd) {
  return std::unexpected(Error::fmt("`morvel {}` is not built yet", command_path(subcmd)));
}

Result<int> dispatch(const MorvelSubcmd& subcmd, const Process& process) {
  return std::visit(
      [&](const auto& v) -> Result<int> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, MorvelSubcmd::DumpTestament>) {
          TRY(common::dump_testament(process));
          return 0;
        } else {
          return not_built(subcmd);
        }
      },
      subcmd.value);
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

std::string command_path(const MorvelSubcmd& subcmd) {
  std::vector<std::string> words = {MorvelSubcmd::names()[subcmd.value.index()]};
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_base_of_v<PendingSubcmd, V>) {
          words.insert(words.end(), v.nested.begin(), v.nested.end());
        } else if constexpr (std::is_same_v<V, MorvelSubcmd::Self_>) {
          static const char* const names[] = {"update", "uninstall", "upgrade-data"};
          words.push_back(names[v.subcmd.value.index()]);
        } else if constexpr (std::is_same_v<V, MorvelSubcmd::Set>) {
          static const char* const names[] = {"default-host", "profile", "auto-self-update", "auto-install"};
          words.push_back(names[v.subcmd.value.index()]);
        }
      },
      subcmd.value);
  return fmt::format("{}", fmt::join(words, " "));
}

Result<int> ignore_broken_pipe(Result<int> result) {
  if (result) return result;
  const IoError* io = result.error().find<IoError>();
  if (io && io->kind() == "BrokenPipe") return 0;
  return result;
}

Result<int> main(const std::filesystem::path& current_dir, const Process& process,
                 const log::ConsoleFilterHandle& console_filter) {
  std::vector<std::string> args = process.args_os();
  log::Span span(log::Level::Trace, TARGET, "main",
                 {{"current_dir", current_dir.string()}, {"args", fmt::format("{}", args)}});

  {
    log::Span cleanup(log::Level::Trace, TARGET, "cleanup_self_updater", {{"process", process.debug()}});
    TRY(self_update::cleanup_self_updater(process));
  }

  std::size_t width = process.stdout_terminal().width();
  auto parsed = parse_args(args, width);
  if (!parsed) {
    const engine::ParseError& e = parsed.error();
    ParseErrorRoute where = route(e.kind());
    TRY(write_to(process, where.stream, e.render()));
    if (e.kind() == engine::ErrorKind::DisplayVersion) return version_display();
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
  return dispatch(*morvel.subcmd, process);
}

}  // namespace morvel::cli::morvel_mode
