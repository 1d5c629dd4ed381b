#include "command/run.hpp"

#include "errors/morvel_error.hpp"
#include "log/log.hpp"
#include "process/process.hpp"

namespace morvel::command {

Result<int> run_command_for_dir(Command cmd, std::string_view arg0, const std::vector<std::string>& args,
                                const Process& process) {
  constexpr std::string_view target = "morvel::command";
  // Every tool call passes here: describe the command only when tracing.
  log::Fields fields;
  if (log::enabled(log::Level::Trace, target)) {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    fields = {{"cmd", cmd.debug()}, {"arg0", std::string(arg0)}, {"args", joined}};
  }
  log::Span span(log::Level::Trace, target, "run_command_for_dir", std::move(fields));
  cmd.args(args);
  // Waiting in a parent would only add a process between the user and the
  // tool; replacing ourselves keeps signals, exit code and output exact.
  Error err = exec(cmd, process).context(MorvelError{morvel_error::RunningCommand{std::string(arg0)}});
  log::event(log::Level::Trace, target, "run_command_for_dir failed",
             {{"error", err.to_alternate_string()}});
  return std::unexpected(std::move(err));
}

}  // namespace morvel::command
