#include "cli/installer/self_install.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "cli/installer/log_target.hpp"
#include "cli/cli_error.hpp"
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
#include "utils/utils.hpp"

namespace morvel::cli::installer {

namespace {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

Error copy_error(const fs::path& src, const fs::path& dest, std::error_code ec) {
  return Error::from(IoError::from(ec))
      .context(fmt::format("could not copy file from '{}' to '{}'", text::display(src), text::display(dest)));
}

// Writes the running executable to a new temporary file in `dir`: the
// path of that file, complete, flushed and executable.
Result<fs::path> write_exe_copy(const fs::path& dir, const fs::path& dest) {
  fs::path src = pfs::current_exe().value_or(fs::path("/proc/self/exe"));
  auto in = pfs::open_current_exe();
  if (!in) return std::unexpected(copy_error(src, dest, in.error()));
  fs::path tmp;
  auto created = utils::raw::create_under_drawn_name([&](const std::string& name) {
    tmp = dir / fmt::format(".{}.{}.tmp", dest.filename().native(), name);
    return pfs::create_new(tmp);
  });
  if (!created) return std::unexpected(copy_error(src, tmp, created.error()));
  pfs::Fd out = std::move(*created);
  auto copied = [&]() -> pfs::SysResult<void> {
    TRY_TYPED(pfs::copy_rest(*in, out));
    TRY_TYPED(pfs::sync(out));
    TRY_TYPED(pfs::set_permissions(out, 0755));
    return out.close();
  }();
  if (!copied) {
    (void)pfs::remove_file(tmp);
    return std::unexpected(copy_error(src, dest, copied.error()));
  }
  return tmp;
}

// Copies in progress that a killed installation left in `dir`: files named as
// write_exe_copy names them. Nothing else would ever remove one, and each is
// up to the executable's size.
void remove_leftover_copies(const fs::path& dir, const fs::path& dest) {
  const std::string prefix = "." + dest.filename().native() + ".";
  constexpr std::string_view suffix = ".tmp";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    if (!utils::raw::is_random_string(
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size())))
      continue;
    if (auto r = pfs::remove_file(it->path()); !r)
      log::debug(LOG_TARGET, "could not remove the left-over copy {}: {}", text::display(it->path()),
                 r.error().message());
  }
}

Result<void> install_exe(const fs::path& bin, const fs::path& dest) {
  remove_leftover_copies(bin, dest);
  auto tmp = TRY(write_exe_copy(bin, dest));
  if (auto r = utils::rename("morvel-bin", tmp, dest); !r) {
    (void)pfs::remove_file(tmp);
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

}  // namespace

std::string morvel_exe_name() { return "morvel" + std::string(platform::EXE_SUFFIX); }

Result<void> install_bins(const Process& process) {
  const fs::path bin = TRY(config::brollo_home(process)) / "bin";
  const fs::path dest = bin / morvel_exe_name();
  TRY(utils::ensure_dir_exists("bin", bin));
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
      TRY(link(exe, p));
      continue;
    }
    log::warn(LOG_TARGET,
              "tool `{}` is already installed, remove it from `{}`, then run `morvel update` to have morvel manage "
              "this tool.",
              tool, text::display(bin));
  }
  for (const auto& p : to_link) TRY(link(exe, p));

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

Result<int> start_with_parent_descriptor(const fs::path& program, std::vector<std::string> args, int keep) {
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
