// Stand-ins for the role entries that are not built yet. Each entry moves to
// its own file when it is built, and its stand-in here is removed. The
// installer's stand-in already parses its command line, so help, version
// and usage errors behave as they will, and answers the testament dump.
#include "cli/engine/style.hpp"
#include "cli/roles.hpp"
#include "cli/setup_args.hpp"
#include "cli/testament.hpp"
#include "process/process.hpp"

namespace morvel::cli {

Result<int> setup_mode::main(const std::filesystem::path&, const Process& process, const log::ConsoleFilterHandle&) {
  auto parsed = parse_args(process.args_os(), process.stdout_terminal().width());
  if (!parsed) {
    const engine::ParseError& e = parsed.error();
    if (e.kind() != engine::ErrorKind::DisplayHelp && e.kind() != engine::ErrorKind::DisplayVersion)
      // The report goes through the logger, which escapes control bytes, so
      // the parser's styling is taken off first.
      return std::unexpected(Error::msg(engine::strip_ansi(e.render())));
    auto guard = process.stdout_terminal().lock();
    if (auto r = guard.write(e.render()); !r) return std::unexpected(Error::from(r.error()));
    if (auto r = guard.flush(); !r) return std::unexpected(Error::from(r.error()));
    return 0;
  }
  if (parsed->dump_testament && !parsed->self_replace) {
    TRY(common::dump_testament(process));
    return 0;
  }
  return std::unexpected(Error::msg("the installer is not built yet"));
}

Result<int> self_update::complete_windows_uninstall(const Process&) {
  return std::unexpected(Error::msg("self-uninstallation is not built yet"));
}

}  // namespace morvel::cli
