#include "cli/proxy_mode.hpp"

#include <optional>
#include <vector>

#include "cli/installer/self_update_cleanup.hpp"
#include "command/run.hpp"
#include "config/cfg.hpp"
#include "local/on_demand.hpp"
#include "log/log.hpp"
#include "process/process.hpp"
#include "errors/text.hpp"

namespace morvel::cli::proxy_mode {

Result<int> main(std::string_view arg0, const std::filesystem::path& current_dir, const Process& process) {
  constexpr std::string_view target = "morvel::cli::proxy_mode";
  // Every tool call passes here: the span's fields are only made when tracing.
  log::Fields fields;
  if (log::enabled(log::Level::Trace, target))
    fields = {{"arg0", std::string(arg0)}, {"current_dir", current_dir.string()}};
  log::Span span(log::Level::Trace, target, "main", std::move(fields));
  TRY(installer::cleanup_self_updater(process));

  // No job object and no interrupt handling here: the tool takes this
  // process's place, so there is no proxy left to outlive it or to catch
  // the user's Ctrl-C.

  std::vector<std::string> args = process.args_os();
  if (!args.empty()) args.erase(args.begin());
  std::optional<toolchain::ResolvableLocalToolchainName> named;
  if (!args.empty()) {
    std::string first = text::lossy_utf8(args.front());
    if (first.starts_with('+')) {
      named = TRY(config::Cfg::env_override_parse(std::string_view(first).substr(1)));
      args.erase(args.begin());
    }
  }

  TRY_ASSIGN(auto cfg, config::Cfg::from_env(current_dir, config::Quiet::No, config::AllowAutoInstall::Yes, process));
  std::optional<local::ActiveToolchain> chosen;
  if (named) {
    auto host = TRY(cfg.default_host_tuple());
    chosen.emplace(TRY(named->resolve(host)), local::ActiveSource::command_line());
  }
  auto [toolchain, source] = TRY(local::active_toolchain_or_install(cfg, std::move(chosen)));
  auto cmd = TRY(toolchain.command(arg0));
  cmd.env("MORVEL_TOOLCHAIN_SOURCE", std::string(source.env_value()));
  return command::run_command_for_dir(std::move(cmd), arg0, args, process);
}

}  // namespace morvel::cli::proxy_mode
