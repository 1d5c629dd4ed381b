#include "config/own_entries.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/change_lock.hpp"
#include "config/download_options.hpp"
#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "platform/fs.hpp"
#include "platform/platform.hpp"
#include "utils/temp.hpp"
#include "utils/utils.hpp"

namespace morvel::config {

namespace {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

constexpr std::string_view OWN_ENTRIES_TARGET = "morvel::config";
constexpr std::string_view SETTINGS_NAME = "settings.toml";

// The names a folder's failures carry: of the folder when it cannot be
// listed (a listing cut short has its own text for the toolchain folders),
// and of its entries when one cannot be removed.
struct Roles {
  std::string_view folder;
  std::string_view entry;
  std::string_view cut_short;
};

Roles roles_of(OwnFolder kind) {
  switch (kind) {
    case OwnFolder::Home: return {"morvel_home", "morvel_home", {}};
    case OwnFolder::Toolchains: return {"toolchains", "toolchain", "IO Error reading toolchains"};
    case OwnFolder::UpdateHashes: return {"update hashes", "update hash", "IO Error reading update hashes"};
    case OwnFolder::Downloads: return {"downloads", "downloaded", {}};
    case OwnFolder::Temp: return {"temp", "temp", {}};
    case OwnFolder::Fallback: return {"fallback", "fallback exe", {}};
  }
  return {};
}

// The folder of the home that `name` stands for.
std::optional<OwnFolder> home_folder(std::string_view name) {
  if (name == "toolchains") return OwnFolder::Toolchains;
  if (name == "update-hashes") return OwnFolder::UpdateHashes;
  if (name == "downloads") return OwnFolder::Downloads;
  if (name == "tmp") return OwnFolder::Temp;
  if (name == "fallback") return OwnFolder::Fallback;
  return std::nullopt;
}

// An installed toolchain at `path`, the entry of `name` of kind `kind`: the
// folder of an official toolchain, or a link to a toolchain's build (one
// with its compiler) or to nothing any more. A link to anything else is not
// one that linking a toolchain makes.
bool own_toolchain(const toolchain::ToolchainName& name, pfs::Kind kind, const fs::path& path) {
  if (kind == pfs::Kind::Directory) return name.official() != nullptr;
  if (kind != pfs::Kind::Symlink) return false;
  auto target = pfs::kind_of(path, pfs::Links::Follow);
  if (!target) return target.error() == std::errc::no_such_file_or_directory;
  return *target == pfs::Kind::Directory && utils::is_file(path / "bin" / ("zezid" + std::string(platform::EXE_SUFFIX)));
}

// ".<name><suffix>" with `name` a toolchain's: its install lock or journal.
bool toolchain_side_name(std::string_view name, std::string_view suffix) {
  if (name.size() <= suffix.size() + 1 || !name.starts_with('.') || !name.ends_with(suffix)) return false;
  return toolchain::ToolchainName::parse(name.substr(1, name.size() - 1 - suffix.size())).has_value();
}

// A lock file: empty, as nothing is ever written to one.
bool empty_file(const fs::path& path) {
  std::uint64_t size = 1;
  return pfs::open_regular_file(path, &size).has_value() && size == 0;
}

// What is done with an entry: left in place, removed itself (a link as a
// link), removed with everything below it (never following a link), or
// entered as one of morvel's folders.
enum class Take { Leave, Entry, Tree, Folder };

struct Decision {
  Take take = Take::Leave;
  OwnFolder folder = OwnFolder::Home;  // for Take::Folder
};

Decision decide(OwnFolder in, std::string_view name, pfs::Kind kind, const fs::path& path) {
  const bool folder = kind == pfs::Kind::Directory;
  auto entry_if = [&](bool own) { return Decision{own && !folder ? Take::Entry : Take::Leave}; };
  switch (in) {
    case OwnFolder::Home: {
      if (auto sub = home_folder(name)) {
        if (folder) return {Take::Folder, *sub};
        if (kind != pfs::Kind::Symlink) return {};
        auto target = pfs::kind_of(path, pfs::Links::Follow);
        if (target && *target == pfs::Kind::Directory) return {Take::Folder, *sub};
        // A link that leads nowhere holds nothing: it goes as a link.
        if (!target && target.error() == std::errc::no_such_file_or_directory) return {Take::Entry};
        return {};
      }
      // The settings with what a killed rewrite of them left, their lock and
      // the change lock.
      return entry_if(name == SETTINGS_NAME || utils::is_rewrite_temp_name(name, SETTINGS_NAME) ||
                      ((name == std::string(SETTINGS_NAME) + ".lock" || name == CHANGE_LOCK_NAME) && empty_file(path)));
    }
    case OwnFolder::Toolchains: {
      // A new link a killed `toolchain link` left beside the old goes as a
      // link, wherever it leads.
      if (kind == pfs::Kind::Symlink && is_new_toolchain_link_name(name)) return {Take::Entry};
      if (auto parsed = toolchain::ToolchainName::parse(name); parsed && own_toolchain(*parsed, kind, path))
        return {folder ? Take::Tree : Take::Entry};
      if (kind != pfs::Kind::Regular) return {};
      return entry_if((toolchain_side_name(name, ".lock") && empty_file(path)) || toolchain_side_name(name, ".journal"));
    }
    case OwnFolder::UpdateHashes: {
      auto parsed = toolchain::ToolchainName::parse(name);
      return entry_if(parsed && parsed->official());
    }
    case OwnFolder::Downloads: return entry_if(cached_archive_of(name).has_value());
    case OwnFolder::Temp:
      if (!utils::temp::is_own_name(name, folder)) return {};
      return {folder ? Take::Tree : Take::Entry};
    case OwnFolder::Fallback: return entry_if(name == "brollo" + std::string(platform::EXE_SUFFIX));
  }
  return {};
}

// `p` lies below `folder` (both resolved, compared by their names).
bool lies_in(const fs::path& p, const fs::path& folder) {
  auto [f, _] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
  return f == folder.end() && p != folder;
}

std::string quoted_names(std::vector<fs::path> paths) {
  std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  std::string names;
  for (const auto& p : paths) names += (names.empty() ? "'" : ", '") + text::display(p) + "'";
  return names;
}

Error reading_error(const Roles& roles, const fs::path& dir, std::error_code ec, bool cut_short) {
  Error e = Error::from(IoError::from(ec));
  if (cut_short && !roles.cut_short.empty()) return std::move(e).context(std::string(roles.cut_short));
  return std::move(e).context(MorvelError{morvel_error::ReadingDirectory{std::string(roles.folder), dir}});
}

class Emptier {
 public:
  explicit Emptier(Emptied then) : m_then(then) {}

  // Empties the folder at `path` of morvel's entries (following a link
  // there), then removes it when told to.
  Result<void> folder(const fs::path& path, OwnFolder kind) {
    const Roles roles = roles_of(kind);
    auto own = pfs::kind_of(path, pfs::Links::NoFollow);
    if (!own) {
      if (own.error() == std::errc::no_such_file_or_directory) return {};
      return std::unexpected(reading_error(roles, path, own.error(), false));
    }
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec == std::errc::no_such_file_or_directory) return {};  // a link that leads nowhere
    if (ec) return std::unexpected(reading_error(roles, path, ec, false));
    // A folder reached again through another link is emptied once.
    if (m_entered.insert(real).second) TRY(entries(real, kind));
    if (m_then == Emptied::Kept) return {};
    if (*own == pfs::Kind::Symlink) TRY(utils::remove_file(roles.folder, path));
    TRY(utils::remove_dir_if_empty(roles.folder, real));
    return {};
  }

  // Names what was left, in one warning; what lies in `removed_after` in
  // another, as it does not stay.
  void warn_left(const fs::path& removed_after) {
    auto goes = std::stable_partition(m_left.begin(), m_left.end(), [&](const fs::path& p) {
      return removed_after.empty() || !lies_in(p, removed_after);
    });
    std::vector<fs::path> going(goes, m_left.end());
    m_left.erase(goes, m_left.end());
    warn_left_in_place(std::move(m_left));
    if (!going.empty())
      log::warn(OWN_ENTRIES_TARGET, "to be removed with the brollo home '{}', though morvel did not make them: {}",
                text::display(removed_after), quoted_names(std::move(going)));
  }

 private:
  Result<void> entries(const fs::path& dir, OwnFolder kind) {
    const Roles roles = roles_of(kind);
    auto opened = pfs::open_directory(dir, pfs::Links::NoFollow);
    if (!opened) return std::unexpected(reading_error(roles, dir, opened.error(), false));
    auto listed = pfs::list_directory(*opened);
    if (!listed) return std::unexpected(reading_error(roles, dir, listed.error(), true));
    // The change lock goes last: once it is gone, a command that comes makes
    // it again and takes it at once, so the rest must be gone by then.
    std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) {
      return std::pair(a.name == CHANGE_LOCK_NAME, a.name) < std::pair(b.name == CHANGE_LOCK_NAME, b.name);
    });
    for (const auto& e : *listed) {
      const fs::path path = dir / e.name;
      pfs::Kind kind_here = e.kind;
      if (kind_here == pfs::Kind::Unknown) {
        auto looked = pfs::kind_of(path, pfs::Links::NoFollow);
        if (!looked) continue;  // gone since the listing
        kind_here = *looked;
      }
      const Decision d = decide(kind, e.name, kind_here, path);
      switch (d.take) {
        case Take::Leave: m_left.push_back(path); break;
        case Take::Entry: TRY(utils::remove_file(roles.entry, path)); break;
        case Take::Tree: TRY(utils::remove_dir(roles.entry, path)); break;
        case Take::Folder: TRY(folder(path, d.folder)); break;
      }
    }
    return {};
  }

  Emptied m_then;
  std::set<fs::path> m_entered;
  std::vector<fs::path> m_left;
};

}  // namespace

void warn_left_in_place(std::vector<fs::path> left) {
  if (left.empty()) return;
  log::warn(OWN_ENTRIES_TARGET, "left in place, as morvel did not make them: {}", quoted_names(std::move(left)));
}

Result<void> remove_own_entries(std::span<const FolderToEmpty> folders, Emptied then, const fs::path& removed_after) {
  Emptier emptier(then);
  Result<void> result;
  for (const auto& f : folders) {
    result = emptier.folder(f.path, f.kind);
    if (!result) break;
  }
  emptier.warn_left(removed_after);
  return result;
}

bool is_new_toolchain_link_name(std::string_view name) { return toolchain_side_name(name, utils::NEW_LINK_SUFFIX); }

bool is_own_toolchain(const fs::path& toolchains_dir, const toolchain::ToolchainName& name) {
  const fs::path path = toolchains_dir / name.to_string();
  auto kind = pfs::kind_of(path, pfs::Links::NoFollow);
  return kind && own_toolchain(name, *kind, path);
}

}  // namespace morvel::config
