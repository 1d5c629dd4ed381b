#include "cli/installer/self_install.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "cli/installer/log_target.hpp"
#include "cli/cli_error.hpp"
#include "cli/installer/exe_copy.hpp"
#include "config/change_lock.hpp"
#include "config/home.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "platform/child_process.hpp"
#include "platform/file_identity.hpp"
#include "platform/fs.hpp"
#include "platform/parent_process.hpp"
#include "platform/platform.hpp"
#include "process/process.hpp"
#include "process/proxy_tools.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::cli::installer {

namespace {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

// Whether `name` is shaped as install_exe names its copies for `dest`. A
// killed installation leaves its copy; nothing else would ever remove one,
// and each is up to the executable's size.
bool is_exe_copy_name(std::string_view name, const fs::path& dest) {
  const std::string prefix = "." + dest.filename().native() + ".";
  constexpr std::string_view suffix = ".tmp";
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return utils::raw::is_random_string(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// The running executable is copied to a new file in the bin folder, complete,
// flushed and executable, then renamed over `dest`. The copy is held until it
// is in place, so another installation's sweep leaves it.
Result<void> install_exe(const fs::path& bin, const fs::path& dest) {
  remove_unheld_copies(bin, [&](std::string_view name) { return is_exe_copy_name(name, dest); });
  const HeldCopy copy = TRY(write_held_copy(
      pfs::open_current_exe(), pfs::current_exe().value_or(fs::path("/proc/self/exe")), bin,
      [&](const std::string& name) { return fmt::format(".{}.{}.tmp", dest.filename().native(), name); },
      utils::raw::draw_name, Durable::Yes));
  utils::test_hold("copied");
  if (auto r = utils::rename("morvel-bin", copy.path, dest); !r) {
    (void)pfs::remove_file(copy.path);
    return r;
  }
  // The rename is what makes the new executable the one in place; make it
  // durable too.
  if (auto d = pfs::open_directory(bin, pfs::Links::Follow)) (void)pfs::sync(*d);
  return {};
}

std::optional<pfs::FileId> identity(const fs::path& p) {
  auto id = pfs::identity_of(p);
  if (!id) return std::nullopt;
  return *id;
}

fs::path proxy_path(const fs::path& bin, std::string_view tool) {
  return bin / (std::string(tool) + std::string(platform::EXE_SUFFIX));
}

using LinkFn = Result<void> (*)(const fs::path&, const fs::path&);

// Links the proxy `dest` to `exe` with `link`. A link that fails because
// another installation made the proxy in the meantime leaves it right all
// the same.
Result<void> link_unless_made(LinkFn link, const fs::path& exe, const fs::path& dest) {
  auto linked = link(exe, dest);
  if (linked) return linked;
  const auto made = identity(dest);
  if (made && made == identity(exe)) return {};
  return linked;
}

}  // namespace

std::string morvel_exe_name() { return "morvel" + std::string(platform::EXE_SUFFIX); }

Result<void> install_bins(const Process& process) {
  const fs::path bin = TRY(config::brollo_home(process)) / "bin";
  const fs::path dest = bin / morvel_exe_name();
  TRY(utils::ensure_dir_exists("bin", bin));
  if (auto setting = process.var(utils::TEST_HOLD_AT_VAR)) utils::arm_test_hold(*setting);
  TRY(install_exe(bin, dest));
  return install_proxies(process);
}

Result<void> install_proxies(const Process& process) {
  const bool hard = process.var_os("MORVEL_HARDLINK_PROXIES").has_value();
  return install_proxies_with_opts(process, hard ? ProxyLinks::HardOnly : ProxyLinks::SymbolicOrHard);
}

Result<void> install_proxies_with_opts(const Process& process, ProxyLinks links) {
  const fs::path bin = TRY(config::brollo_home(process)) / "bin";
  const fs::path exe = bin / morvel_exe_name();
  auto exe_id = pfs::identity_of(exe);
  if (!exe_id) return std::unexpected(Error::from(IoError::from(exe_id.error())));

  // The proxies already in place: their files, and those to (re)link once
  // the adoptable names have been looked at.
  std::vector<pfs::FileId> proxy_ids;
  std::vector<fs::path> to_link;
  for (auto tool : PROXY_TOOLS) {
    fs::path p = proxy_path(bin, tool);
    auto id = identity(p);
    if (id) proxy_ids.push_back(*id);
    if (id && *id == *exe_id) continue;
    to_link.push_back(std::move(p));
  }

  const LinkFn link = links == ProxyLinks::HardOnly ? link_proxy_hard : link_proxy_symbolic_or_hard;
  for (auto tool : EXTRA_PROXY_TOOLS) {
    fs::path p = proxy_path(bin, tool);
    auto id = identity(p);
    if (id && *id == *exe_id) continue;
    // A file shared with one of the proxies is an old proxy, not the
    // user's own program.
    if (!id || std::ranges::find(proxy_ids, *id) != proxy_ids.end()) {
      TRY(link_unless_made(link, exe, p));
      continue;
    }
    log::warn(LOG_TARGET,
              "tool `{}` is already installed, remove it from `{}`, then run `morvel update` to have morvel manage "
              "this tool.",
              tool, text::display(bin));
  }
  for (const auto& p : to_link) TRY(link_unless_made(link, exe, p));

  if (links == ProxyLinks::HardOnly) return {};
  // Symbolic links may be made where they cannot be followed; then hard
  // links will have to do.
  if (pfs::open_for_reading(proxy_path(bin, PROXY_TOOLS[0]))) return {};
  log::debug(LOG_TARGET, "the proxies cannot be followed as symbolic links; making hard links");
  return install_proxies_with_opts(process, ProxyLinks::HardOnly);
}

Result<void> link_proxy_hard(const fs::path& src, const fs::path& dest) {
  (void)pfs::remove_file(dest);
  return utils::hard_link_file(src, dest);
}

Result<void> link_proxy_symbolic_or_hard(const fs::path& src, const fs::path& dest) {
  (void)pfs::remove_file(dest);
  utils::test_hold("proxy-removed");
  fs::path target = src;
  if (src.parent_path() == dest.parent_path() && src.has_filename()) target = src.filename();
  if (utils::symlink_file(target, dest)) return {};
  return utils::hard_link_file(src, dest);
}

Result<std::string> brollo_home_for_display(const Process& process) {
  const fs::path home = TRY(config::brollo_home(process));
  const fs::path fallback = process.home_dir().value_or(fs::path(".")) / ".brollo";
  // Compared component by component: "x/.." is two components, so another
  // spelling of the default is shown as it was given. Only a trailing
  // separator ("a/b/" and "a/b") makes no difference.
  auto without_trailing_separator = [](const fs::path& p) {
    return !p.has_filename() && p.has_parent_path() && p != p.root_path() ? p.parent_path() : p;
  };
  if (without_trailing_separator(home) == without_trailing_separator(fallback)) return std::string("$HOME/.brollo");
  return text::lossy_utf8(home.native());
}

Result<config::ChangeLock> hold_installation(const Process& process, std::string_view done) {
  TRY_ASSIGN(const fs::path home, config::morvel_home(process));
  auto locked = config::ChangeLock::acquire(home, config::ChangeLock::Role::Change);
  const IoError* io = locked ? nullptr : locked.error().find<IoError>();
  if (io && io->code == ENOENT)
    return std::unexpected(
        Error::fmt("morvel was uninstalled by another command while it was being {}: nothing is installed", done));
  return locked;
}

Result<int> start_with_parent_descriptor(const fs::path& program, std::vector<std::string> args,
                                         std::initializer_list<int> keep) {
  platform::ChildSpec child;
  child.program = program;
  child.arg0 = program.native();
  child.args = std::move(args);
  child.env = platform::current_environment();
  // A descriptor named by an earlier hand-down would be stale.
  std::erase_if(child.env, [](const std::string& e) { return e.starts_with(std::string(PARENT_FD_VAR) + "="); });
  auto pid = platform::spawn_with_parent_descriptor(std::move(child), PARENT_FD_VAR, keep);
  if (!pid)
    return std::unexpected(
        Error::from(IoError::from(pid.error())).context(fmt::format("could not start '{}'", text::display(program))));
  return *pid;
}

Result<void> wait_for_parent(const Process& process) {
  auto fd = process.var_os(PARENT_FD_VAR);
  if (!fd)
    return std::unexpected(Error::fmt("no process descriptor of the parent process was handed down in {}", PARENT_FD_VAR)
                               .context(CliError(cli_error::WindowsUninstallFailed{})));
  log::debug(LOG_TARGET, "waiting for the parent process to exit");
  if (auto r = platform::wait_for_process_descriptor(*fd); !r)
    return std::unexpected(Error::from(IoError::from(r.error())).context(CliError(cli_error::WindowsUninstallFailed{})));
  return {};
}

}  // namespace morvel::cli::installer
