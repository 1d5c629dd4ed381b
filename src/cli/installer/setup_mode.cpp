// The installer's entry: parses its command line, answers help and version,
// serves the two hidden modes (finishing a self update, printing the build
// record) and otherwise hands the options to the installation flow.
#include "cli/engine/style.hpp"
#include "cli/common.hpp"
#include "cli/roles.hpp"
#include "cli/installer/self_install.hpp"
#include "cli/setup_args.hpp"
#include "cli/installer/setup_flow.hpp"
#include "cli/installer/self_uninstall.hpp"
#include "cli/testament.hpp"
#include "log/log.hpp"
#include "process/process.hpp"

namespace morvel::cli::installer {

namespace {
constexpr std::string_view SETUP_MODE_TARGET = "morvel::cli::setup_mode";
}

Result<int> main(const std::filesystem::path& current_dir, const Process& process,
                 const log::ConsoleFilterHandle& console_filter) {
  log::Span span(log::Level::Trace, SETUP_MODE_TARGET, "main", {{"current_dir", current_dir.string()}});
  auto parsed = setup_mode::parse_args(process.args_os(), process.stdout_terminal().width());
  if (!parsed) {
    const engine::ParseError& e = parsed.error();
    if (e.kind() != engine::ErrorKind::DisplayHelp && e.kind() != engine::ErrorKind::DisplayVersion) {
      // The report goes through the logger, which escapes control bytes, so
      // the parser's styling is taken off first; the report has its own
      // "error: " head and line end.
      std::string text = engine::strip_ansi(e.render());
      if (text.starts_with("error: ")) text.erase(0, 7);
      if (text.ends_with('\n')) text.pop_back();
      return std::unexpected(Error::msg(std::move(text)));
    }
    auto guard = process.stdout_terminal().lock();
    TRY(guard.write(e.render()));
    TRY(guard.flush());
    return 0;
  }
  MorvelInit& opts = *parsed;
  if (opts.self_replace) {
    // A self update started this program from its download and has handed
    // down a descriptor of itself: once it has ended, this program becomes
    // the installed one, unless morvel was uninstalled meanwhile.
    TRY(installer::wait_for_parent(process));
    if (!TRY(installer::still_installed(process))) {
      log::warn(SETUP_MODE_TARGET, "morvel was uninstalled while it was being updated: nothing is installed");
      return 0;
    }
    TRY(installer::install_bins(process));
    return 0;
  }
  if (opts.dump_testament) {
    TRY(common::dump_testament(process));
    return 0;
  }
  if (opts.profile == toolchain::Profile::Complete)
    log::warn(SETUP_MODE_TARGET,
              "downloading with the `complete` profile is deprecated\nhelp: consider switching to the `default` "
              "profile with `morvel set profile default`");
  common::update_console_filter(process, console_filter, opts.quiet, opts.verbose);

  installer::InstallOptions options{
      .default_host_tuple = std::move(opts.default_host),
      .default_toolchain = std::move(opts.default_toolchain),
      .profile = opts.profile,
      .no_modify_path = opts.no_modify_path,
      .no_update_toolchain = opts.no_update_default_toolchain,
      .components = std::move(opts.component),
      .targets = std::move(opts.target),
  };
  return installer::install(current_dir, opts.no_prompt ? installer::Prompt::Skip : installer::Prompt::Ask,
                              opts.quiet ? installer::Quiet::Yes : installer::Quiet::No, std::move(options),
                              process);
}

}  // namespace morvel::cli::installer
