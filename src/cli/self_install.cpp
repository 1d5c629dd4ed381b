/*
 * Installs the running executable as "morvel" in the bin folder of the brollo home, then points
 * the proxy names there at it. The executable is copied into a new temporary file, flushed and
 * made executable, and only then renamed over the destination. Proxies are compared with the
 * executable by file identity. The last two functions hand the parent's process descriptor to a
 * child through PARENT_FD_VAR and let the child wait on it.
 */
#include "cli/self_install.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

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

namespace morvel::cli::self_update {

namespace {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

constexpr std::string_view SELF_INSTALL_TARGET = "morvel::cli::self_update";

Error copy_error(const fs::path& src, const fs::path& dest, std::error_code ec) {
  return Error::from(IoError::from(ec))
      .context(fmt::format("could not copy file from '{}' to '{}'", text::display(src), text::display(dest)));
}

// Writes the running executable to a new temporary file in `dir`: the
// path of that file, complete, flushed and executable.
Result<fs::path> write_exe_copy(const fs::path& dir, const fs::path& dest) {
  // `src` only names the source in error messages; the bytes always come from open_current_exe.
  fs::path src = pfs::current_exe().value_or(fs::path("/proc/self/exe"));
  auto in = pfs::open_current_exe();
  if (!in) return std::unexpected(copy_error(src, dest, in.error()));
  fs::path tmp;
  pfs::Fd out;
  // create_new refuses an existing file, so a name clash draws a new name. Any other error, or a
  // clash on the MAX_NAME_DRAWS-th draw, is reported against the temporary path.
  for (int draw = 1; !out.is_open(); ++draw) {
    tmp = dir / fmt::format(".{}.{}.tmp", dest.filename().native(), utils::raw::draw_name());
    auto created = pfs::create_new(tmp);
    if (created) out = std::move(*created);
    else if (created.error() != std::errc::file_exists || draw >= utils::raw::MAX_NAME_DRAWS)
      return std::unexpected(copy_error(src, tmp, created.error()));
  }
  auto copied = [&]() -> pfs::SysResult<void> {
    // The buffer is 1 << 20 = 1,048,576 bytes. Reading stops when a read returns 0. The file is
    // then synced, set to 0755 and closed, so it is complete before the caller renames it.
    std::vector<std::byte> buf(1 << 20);
    for (;;) {
      auto n = pfs::read_some(*in, buf);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      auto w = pfs::write_all(out, std::string_view(reinterpret_cast<const char*>(buf.data()), *n));
      if (!w) return w;
    }
    if (auto r = pfs::sync(out); !r) return r;
    if (auto r = pfs::set_permissions(out, 0755); !r) return r;
    return out.close();
  }();
  if (!copied) {
    (void)pfs::remove_file(tmp);
    return std::unexpected(copy_error(src, dest, copied.error()));
  }
  return tmp;
}

Result<void> install_exe(const fs::path& bin, const fs::path& dest) {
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

// Any failure, a missing file included, gives nullopt.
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

Result<fs::path> brollo_home(const Process& process, const fs::path& /*current_dir*/) {
  auto home = config::brollo_home(process);
  if (!home) return std::unexpected(std::move(home).error().context("failed to determine brollo home"));
  return *home;
}

Result<void> install_bins(const Process& process, const fs::path& current_dir) {
  const fs::path bin = TRY(brollo_home(process, current_dir)) / "bin";
  const fs::path dest = bin / morvel_exe_name();
  TRY(utils::ensure_dir_exists("bin", bin));
  TRY(install_exe(bin, dest));
  return install_proxies(process, current_dir);
}

Result<void> install_proxies(const Process& process, const fs::path& current_dir) {
  // Only the variable's presence matters: even an empty value selects hard links.
  const bool hard = process.var_os("MORVEL_HARDLINK_PROXIES").has_value();
  return install_proxies_with_opts(process, current_dir, hard ? ProxyLinks::HardOnly : ProxyLinks::SymbolicOrHard);
}

Result<void> install_proxies_with_opts(const Process& process, const fs::path& current_dir, ProxyLinks links) {
  const fs::path bin = TRY(brollo_home(process, current_dir)) / "bin";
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
    // A proxy whose identity matches the executable is left as it is. Its identity was recorded
    // above, so it still marks an extra tool sharing that file as an old proxy.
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
    // A different file under an extra tool's name is kept, with a warning.
    log::warn(SELF_INSTALL_TARGET,
              "tool `{}` is already installed, remove it from `{}`, then run `morvel update` to have morvel manage "
              "this tool.",
              tool, text::display(bin));
  }
  for (const auto& p : to_link) TRY(link(exe, p));

  if (links == ProxyLinks::HardOnly) return {};
  // Symbolic links may be made where they cannot be followed; then hard
  // links will have to do.
  if (pfs::open_for_reading(proxy_path(bin, PROXY_TOOLS[0]))) return {};
  log::debug(SELF_INSTALL_TARGET, "the proxies cannot be followed as symbolic links; making hard links");
  return install_proxies_with_opts(process, current_dir, ProxyLinks::HardOnly);
}

Result<void> link_proxy_hard(const fs::path& src, const fs::path& dest) {
  (void)pfs::remove_file(dest);
  return utils::hard_link_file(src, dest);
}

Result<void> link_proxy_symbolic_or_hard(const fs::path& src, const fs::path& dest) {
  (void)pfs::remove_file(dest);
  fs::path target = src;
  // Within one folder the link holds only the file name: bin/zezid stores "morvel", so the link
  // still works if the folder is moved.
  if (src.parent_path() == dest.parent_path() && src.has_filename()) target = src.filename();
  if (utils::symlink_file(target, dest)) return {};
  return utils::hard_link_file(src, dest);
}

Result<std::string> brollo_home_for_display(const Process& process, const fs::path& current_dir) {
  const fs::path home = TRY(brollo_home(process, current_dir));
  const fs::path fallback = process.home_dir().value_or(fs::path(".")) / ".brollo";
  auto normal = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    // "a/b/" and "a/b" name the same folder.
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
  };
  if (normal(home) == normal(fallback)) return std::string("$HOME/.brollo");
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
  log::debug(SELF_INSTALL_TARGET, "waiting for the parent process to exit");
  // Blocks until the process behind the descriptor exits. Both failures carry the
  // WindowsUninstallFailed context.
  if (auto r = platform::wait_for_process_descriptor(*fd); !r)
    return std::unexpected(Error::from(IoError::from(r.error())).context(CliError(cli_error::WindowsUninstallFailed{})));
  return {};
}

}  // namespace morvel::cli::self_update
