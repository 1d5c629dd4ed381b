#include "local/toolchain.hpp"

#include <chrono>

#include "local/active.hpp"
#include "local/child_env.hpp"
#include "log/log.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "platform/platform.hpp"
#include "errors/text.hpp"
#include "utils/remove_tree.hpp"
#include "utils/temp.hpp"
#include "utils/utils.hpp"

namespace morvel::local {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view TOOLCHAIN_TARGET = "morvel::toolchain";

MorvelError not_installed(const toolchain::LocalToolchainName& name, bool is_active) {
  const auto* named = name.named();
  return MorvelError{morvel_error::ToolchainNotInstalled{name.to_string(), named && named->custom() != nullptr, is_active}};
}

bool same_name(const toolchain::LocalToolchainName& a, const toolchain::LocalToolchainName& b) {
  const auto* na = a.named();
  const auto* nb = b.named();
  if (na && nb && na->custom() && nb->custom()) return na->custom()->str() == nb->custom()->str();
  return a == b;
}

// Deleting a toolchain file by file in place would leave it listed with files
// missing whenever the deletion stops (Ctrl-C, a file that cannot be deleted),
// and an install would then find it there and change nothing. So the folder
// first leaves the toolchains folder with one rename into the temporary area:
// from then on the toolchain is not installed, and whatever the deletion
// leaves there goes with the clean-up of what ended processes left. A link
// goes as a link: the folder it leads to is the user's.
Result<void> remove_toolchain_folder(const config::Cfg& cfg, const fs::path& path) {
  if (platform::is_link(path)) return utils::remove_dir("install", path);
  utils::temp::Context tmp(cfg.morvel_dir / "tmp", {});
  utils::temp::Dir away = TRY(tmp.new_directory());
  const fs::path moved = away.path() / path.filename();
  if (auto r = platform::fs::rename(path, moved); !r) {
    // A toolchains folder on another file system (reached through a link)
    // cannot be left with a rename: it is deleted where it is.
    if (r.error() == std::errc::cross_device_link) return utils::remove_dir("install", path);
    return std::unexpected(
        Error::from(MorvelError{morvel_error::RenamingFile{"install", path, moved, IoError::from(r.error())}}));
  }
  if (auto r = utils::raw::remove_tree(away.path()); !r) {
    log::warn(TOOLCHAIN_TARGET, "could not delete every file of the toolchain: {}; what is left in {} is deleted later",
              r.error().message(), text::display(away.path()));
    // Left to the clean-up of ended processes' items, which tries again.
    (void)std::move(away).release();
  }
  return {};
}
}  // namespace

std::expected<Toolchain, MorvelError> Toolchain::open(config::Cfg& cfg, toolchain::LocalToolchainName name) {
  fs::path path = cfg.toolchain_path(name);
  auto present = TRY_TYPED(exists(cfg, name));
  if (present) return Toolchain(cfg, std::move(name), std::move(path));
  if (const auto* p = name.path()) return std::unexpected(MorvelError{morvel_error::PathToolchainNotInstalled{p->path()}});
  bool is_active = false;
  if (auto active = active_toolchain(cfg); active && *active) is_active = same_name((*active)->first, name);
  return std::unexpected(not_installed(name, is_active));
}

std::expected<bool, MorvelError> Toolchain::exists(const config::Cfg& cfg, const toolchain::LocalToolchainName& name) {
  fs::path path = cfg.toolchain_path(name);
  if (!path.has_parent_path() || !path.has_filename())
    return std::unexpected(MorvelError{morvel_error::InvalidToolchainName{name.to_string()}});
  auto r = platform::entry_resolves(path.parent_path(), path.filename());
  if (!r) return std::unexpected(MorvelError{morvel_error::IOError{IoError::from(r.error())}});
  // Only official toolchains are changed by a transaction.
  const auto* named = name.named();
  if (!*r || !named || !named->official() || !g_change_repair) return *r;
  auto repaired = g_change_repair(path.parent_path(), path.filename().string());
  if (!repaired) {
    if (const auto* typed = repaired.error().find<MorvelError>(); typed && typed->is<morvel_error::ChangeNotUndone>())
      return std::unexpected(*typed);
    return std::unexpected(MorvelError{morvel_error::ChangeNotUndone{std::move(repaired.error())}});
  }
  if (!*repaired) return true;
  r = platform::entry_resolves(path.parent_path(), path.filename());
  if (!r) return std::unexpected(MorvelError{morvel_error::IOError{IoError::from(r.error())}});
  return *r;
}

Result<void> Toolchain::remove(config::Cfg& cfg, const toolchain::LocalToolchainName& name) {
  fs::path path = cfg.toolchain_path(name);
  if (name.path()) return std::unexpected(Error::msg("Cannot remove a path based toolchain"));
  auto present = exists(cfg, name);
  if (!present) return std::unexpected(Error::from(present.error()));
  bool removed = false;
  if (*present) {
    log::info(TOOLCHAIN_TARGET, "uninstalling toolchain {}", name.to_string());
    if (const auto* desc = name.named()->official()) {
      fs::path hash = cfg.update_hash_dir / desc->to_string();
      if (auto r = utils::remove_file("update hash", hash); !r) {
        const IoError* io = r.error().find<IoError>();
        if (!io || !io->is_not_found())
          return std::unexpected(r.error().context(MorvelError{morvel_error::RemovingFile{"update hash", hash}}));
      }
    }
    TRY(remove_toolchain_folder(cfg, path));
    removed = true;
  } else if (platform::is_link(path)) {
    log::info(TOOLCHAIN_TARGET, "uninstalling toolchain {}", name.to_string());
    if (auto r = utils::raw::remove_tree(path); !r) return std::unexpected(Error::from(r.error()));
    removed = true;
  } else {
    log::info(TOOLCHAIN_TARGET, "no toolchain installed for '{}'", name.to_string());
    if (name.to_string() == "self")
      log::info(TOOLCHAIN_TARGET, "if you meant to uninstall morvel itself, use `morvel self uninstall`");
  }
  std::error_code ec;
  if (removed && !platform::is_link(path) && !fs::exists(path, ec) && !ec)
    log::info(TOOLCHAIN_TARGET, "toolchain {} uninstalled", name.to_string());
  return {};
}

bool Toolchain::is_custom_or_path() const {
  const auto* named = m_name.named();
  return !named || named->custom();
}

fs::path Toolchain::binary_file(std::string_view tool) const {
  return m_path / "bin" / (std::string(tool) + std::string(platform::EXE_SUFFIX));
}

std::string Toolchain::zezid_version() const {
  log::Span span(log::Level::Trace, TOOLCHAIN_TARGET, "zezid_version", {{"toolchain", debug()}});
  auto cmd = create_command("zezid");
  if (!cmd) return "(zarnc does not exist)";
  cmd->arg("--version").stdin_mode(command::StdioMode::Null);
  set_ldpath(*cmd);
  // Output is read while the compiler runs (command::output_with_timeout),
  // so one that prints a lot cannot stall on a full pipe.
  auto out = command::output_with_timeout(*cmd, m_cfg->process(), std::chrono::milliseconds(10'000));
  if (!out) return "(error reading zarnc version)";
  if (!out->status) return "(timeout reading zarnc version)";
  if (!out->status->success()) return "(error reading zarnc version)";
  std::string_view line = out->out;
  if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl + 1);
  if (!text::is_valid_utf8(line)) return "(error reading zarnc version)";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return std::string(line);
}

void Toolchain::set_ldpath(command::Command& cmd) const { local::set_ldpath(m_cfg->process(), m_path, cmd); }

void Toolchain::set_env(command::Command& cmd) const {
  local::set_env(m_cfg->process(), ToolchainEnv{m_path, m_name.to_string(), m_cfg->morvel_dir}, cmd);
}

std::string Toolchain::debug() const {
  return fmt::format("Toolchain {{ cfg: {}, name: {}, path: {} }}", m_cfg->debug(), m_name.debug(),
                     text::debug_quote(m_path.string()));
}

}  // namespace morvel::local
