// The installed toolchains as the configuration sees them: one directory
// (or link) per toolchain under "toolchains", named by the toolchain's name,
// and one update-hash file per official toolchain under "update-hashes".

#include <algorithm>

#include "config/cfg.hpp"
#include "config/own_entries.hpp"
#include "errors/morvel_error.hpp"
#include "log/log.hpp"
#include "errors/text.hpp"
#include "utils/utils.hpp"

namespace morvel::config {

Result<fs::path> Cfg::update_hash_file(const toolchain::ToolchainDesc& desc, CreateDir create) const {
  if (create == CreateDir::Yes) TRY(utils::ensure_home_dir_exists("update-hash", update_hash_dir));
  return update_hash_dir / desc.to_string();
}

fs::path Cfg::toolchain_path(const toolchain::LocalToolchainName& name) const {
  if (const auto* p = name.path()) return p->path();
  return toolchains_dir / name.named()->to_string();
}

Result<std::vector<toolchain::ToolchainName>> Cfg::list_toolchains() const {
  log::Span span(log::Level::Trace, "morvel::config", "list_toolchains");
  if (!utils::is_directory(toolchains_dir)) return std::vector<toolchain::ToolchainName>{};

  std::error_code ec;
  fs::directory_iterator it(toolchains_dir, ec);
  if (ec) {
    auto err = Error::from(IoError::from(ec)).context(MorvelError{morvel_error::ReadingDirectory{"toolchains", toolchains_dir}});
    log::event(log::Level::Trace, "morvel::config", "error", {{"error", err.to_alternate_string()}});
    return std::unexpected(err);
  }
  std::vector<toolchain::ToolchainName> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the folder could not be read further: list what was found
    std::error_code entry_ec;
    auto status = it->symlink_status(entry_ec);
    // A link counts whatever it points to: linked toolchains are links.
    if (entry_ec || !(fs::is_directory(status) || fs::is_symlink(status))) continue;
    const std::string file_name = it->path().filename().native();
    if (!::morvel::text::is_valid_utf8(file_name) || is_new_toolchain_link_name(file_name)) continue;
    if (auto name = toolchain::ToolchainName::parse(file_name)) names.push_back(std::move(*name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool tracks_channel(const toolchain::ToolchainDesc& desc) {
  if (desc.date) return false;
  const auto* v = desc.channel.version();
  if (v == nullptr) return true;  // stable, beta, nightly
  return !v->patch || v->pre == "beta";
}

}  // namespace morvel::config
