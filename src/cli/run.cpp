#include "cli/run.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>

#include "cli/cli_error.hpp"
#include "cli/common.hpp"
#include "cli/roles.hpp"
#include "distribution/component_state.hpp"
#include "distribution/install_io.hpp"
#include "errors/morvel_error.hpp"
#include "errors/out_of_memory.hpp"
#include "errors/parse_int.hpp"
#include "install/on_demand_installer.hpp"
#include "log/log.hpp"
#include "log/timing.hpp"
#include "platform/fs.hpp"
#include "platform/interrupt.hpp"
#include "platform/process_info.hpp"
#include "platform/terminal.hpp"
#include "process/process.hpp"
#include "process/proxy_tools.hpp"
#include "runtime/runtime.hpp"
#include "utils/utils.hpp"

namespace morvel::cli {
namespace {

constexpr std::string_view RUN_TARGET = "morvel_init";

void on_terminate() {
  std::string_view what = "terminate called";
  std::string text;
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      // Nothing is allocated for it: there may be no memory to be had.
      what = "uncaught exception: out of memory";
    } catch (const std::exception& ex) {
      try {
        text = std::string("uncaught exception: ") + ex.what();
        what = text;
      } catch (const std::bad_alloc&) {
        what = "uncaught exception";
      }
    } catch (...) {
      what = "uncaught exception of unknown type";
    }
  }
  platform::internal_error("morvel", what);
}

}  // namespace

std::string unknown_proxy_name_message(std::string_view name) {
  std::string list;
  auto add = [&](std::string_view tool) {
    if (!list.empty()) list += ", ";
    list += fmt::format("'{}'", tool);
  };
  for (auto t : PROXY_TOOLS) add(t);
  for (auto t : EXTRA_PROXY_TOOLS) add(t);
  return fmt::format("unknown proxy name: '{}'; valid proxy names are {}", name, list);
}

Role role_for(std::string_view name) {
  if (name == "morvel") return Role::Manager;
  if (name.starts_with("morvel-setup") || name.starts_with("morvel-init")) return Role::Installer;
  if (name.starts_with("morvel-gc-")) return Role::UninstallFinisher;
  auto is = [&](std::string_view t) { return t == name; };
  if (std::ranges::any_of(PROXY_TOOLS, is) || std::ranges::any_of(EXTRA_PROXY_TOOLS, is)) return Role::Proxy;
  return Role::Unknown;
}

Result<int> run_morvel_inner(const Process& process, const log::ConsoleFilterHandle& console_filter) {
  if (auto count = process.non_empty_var("ZARN_RECURSION_COUNT")) {
    auto n = parse_unsigned(*count, std::numeric_limits<std::uint32_t>::max());
    if (n && *n > MAX_RECURSION_COUNT) return std::unexpected(Error::msg("infinite recursion detected"));
  }

  auto found_dir = platform::fs::current_dir();
  if (!found_dir)
    return std::unexpected(
        Error::from(IoError::from(found_dir.error())).context(MorvelError{morvel_error::LocatingWorkingDir{}}));
  std::filesystem::path current_dir = std::move(*found_dir);

  // Only to fail early when the executable cannot find itself.
  TRY(utils::current_exe());

  auto name = process.name();
  if (!name) return std::unexpected(Error::from(CliError{cli_error::NoExeName{}}));

  // A missing official toolchain is installed from the distribution server;
  // registering that costs nothing until one is actually missing.
  dist::set_install_io(dist::server_install_io());
  install::register_dist_installer();
  install::register_change_repair();
  const Role role = role_for(*name);
  // A write past the file-size limit fails as an I/O error (the proxy's
  // on-demand install sees to it there).
  if (role != Role::Proxy) platform::neutralise_file_size_signal();
  switch (role) {
    case Role::Manager: return morvel_mode::main(current_dir, process, console_filter);
    case Role::Installer: return installer::main(current_dir, process, console_filter);
    case Role::UninstallFinisher: return installer::complete_windows_uninstall(process);
    case Role::Proxy: return proxy_mode::main(*name, current_dir, process);
    case Role::Unknown: break;
  }
  return std::unexpected(Error::msg(unknown_proxy_name_message(*name)));
}

Result<int> run_morvel(const Process& process, const log::ConsoleFilterHandle& console_filter) {
  if (auto dir = process.non_empty_var("MORVEL_TRACE_DIR")) {
    if (auto refused = TRY(log::timing::open(*dir)))
      log::warn("morvel", "could not create a new timing trace file in '{}': {}; running without a trace", *dir,
                refused->message());
  }

  Result<int> result = [&] {
    log::Span span(log::Level::Trace, RUN_TARGET, "run_morvel_inner");
    auto r = run_morvel_inner(process, console_filter);
    if (!r) log::event(log::Level::Trace, RUN_TARGET, "", {{"error", r.error().to_string()}});
    return r;
  }();

  if (process.non_empty_var("MORVEL_TRACE_DIR")) {
    // The run's own result stands; a trace that could not be written out
    // is only worth a warning.
    if (auto closed = log::timing::close(); !closed)
      log::warn("morvel", "could not write the timing trace: {}", closed.error().message());
  }
  return result;
}

Result<int> run_with_logging(const Process& process) {
  auto console_filter = TRY(log::install_console_logger(process));
  log::Span span(log::Level::Trace, RUN_TARGET, "run_morvel");
  return run_morvel(process, console_filter);
}

int run_main(int argc, char** argv) {
  // A write to a closed pipe must fail as an I/O error, never kill us.
  platform::ignore_broken_pipe_signal();
  std::set_terminate(on_terminate);
  // The report on a missing tool reads component records through it.
  dist::register_component_state_reader();

  const Process process = Process::os(std::vector<std::string>(argv, argv + argc));

  set_backtrace_capture(common::backtraces_requested(process));

  // An explicit count is checked and set now; the default is the runtime's
  // own, which counts the processors only if a role starts the workers (the
  // proxy never does).
  if (auto explicit_count = process.var("MORVEL_IO_THREADS"); explicit_count && !explicit_count->empty()) {
    auto threads = process.io_thread_count();
    if (!threads) {
      // No logger exists yet: straight to standard error.
      std::string text = "Error: " + threads.error().to_debug_string() + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
      platform::exit_process(1);
    }
    runtime::configure(threads->count);
  }

  // A failed allocation that reached this far has unwound the change it
  // stopped (its transaction rolled back on the way); it is reported as any
  // other error.
  auto result = catch_out_of_memory("", [&] { return run_with_logging(process); }, PlainError::WhenNeeded);
  if (!result) common::report_error(result.error(), process);
  // A change stopped by Ctrl-C or SIGTERM has been undone; the status tells
  // the caller how the run ended, as if the signal had ended it. A signal
  // that came once the change had committed stopped nothing: the command
  // did all it was asked, says so, and ends as it would have.
  if (int sig = platform::interrupt_signal()) {
    if (!result || *result != 0) platform::exit_process(platform::interrupted_exit_code(sig));
    log::info(RUN_TARGET, "{} came too late to stop the change: it was made", platform::interrupt_signal_name(sig));
  }
  platform::exit_process(result ? *result : 1);
}

}  // namespace morvel::cli
