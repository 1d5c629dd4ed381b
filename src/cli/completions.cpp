/*
 * Produces completion scripts. The manager's script is generated from its own argument
 * definitions. For brollo, a short shell loader is emitted that sources brollo's script from the
 * active compiler's sysroot. output_completion_script builds the whole text before locking
 * standard output, so a shell with no support writes nothing.
 */
#include "cli/completions.hpp"

#include <fmt/format.h>

#include "cli/engine/completion.hpp"
#include "cli/morvel_args.hpp"
#include "process/process.hpp"

namespace morvel::cli::morvel_mode {

namespace {
// Sources brollo's own script from the system root of the compiler `zezid` found on
// the shell's search path; does nothing when there is none.
std::string brollo_loader(std::string_view path) {
  // The path is appended right after the sysroot output, so it must begin with '/'. For bash the
  // script sources "$(zezid --print sysroot)/etc/bash_completion.d/brollo".
  return fmt::format("if command -v zezid >/dev/null 2>&1; then\n\tsource \"$(zezid --print sysroot)\"{}\nfi\n", path);
}
}  // namespace

Result<std::string> completion_script(engine::Shell shell, CompletionCommand command) {
  // For the manager, every shell goes to the generator, and any error it gives is passed on
  // unchanged.
  if (command == CompletionCommand::Morvel)
    return engine::generate_completion(shell, Morvel::define_args(engine::Command("morvel")), "morvel");
  switch (shell) {
    case engine::Shell::Bash: return brollo_loader("/etc/bash_completion.d/brollo");
    // The "#compdef brollo" header line tells zsh's completion system which command the file
    // completes.
    case engine::Shell::Zsh: return "#compdef brollo\n" + brollo_loader("/share/zsh/site-functions/_brollo");
    default:
      return std::unexpected(
          Error::fmt("{} does not currently support completions for {}", to_string(command), engine::to_string(shell)));
  }
}

Result<int> output_completion_script(engine::Shell shell, CompletionCommand command, const Process& process) {
  TRY_ASSIGN(std::string script, completion_script(shell, command));
  auto guard = process.stdout_terminal().lock();
  // Write and flush failures get the same context, so a caller cannot tell which of the two
  // failed.
  if (auto r = guard.write(script); !r) return std::unexpected(Error::from(r.error()).context("failed to write completion file"));
  if (auto r = guard.flush(); !r) return std::unexpected(Error::from(r.error()).context("failed to write completion file"));
  return 0;
}

}  // namespace morvel::cli::morvel_mode
