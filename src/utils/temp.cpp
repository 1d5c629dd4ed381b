#include "utils/temp.hpp"

#include <new>
#include <map>
#include <mutex>

#include "errors/debug_text.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "utils/remove_tree.hpp"
#include "utils/utils.hpp"

namespace morvel::utils::temp {
namespace {

constexpr std::string_view TEMP_TARGET = "morvel::dist::temp";

namespace pfs = platform::fs;
using text::display;

Error creating(const std::error_code& ec, CreatingError::Kind kind, const fs::path& path) {
  return Error::from(IoError::from(ec)).context(CreatingError{kind, path});
}

// Both run in destructors: memory that has run out leaves the item behind
// (as a killed process would) rather than end the process.
void drop_dir(const fs::path& path) try {
  if (path.empty() || pfs::kind_of(path, pfs::Links::NoFollow) != pfs::Kind::Directory) return;
  auto r = utils::raw::remove_tree(path);
  if (r) log::event(log::Level::Debug, TEMP_TARGET, "deleted temp directory", {{"path", display(path)}});
  else log::warn(TEMP_TARGET, "could not delete temp directory {} ({})", display(path), r.error().message());
} catch (const std::bad_alloc&) {
}

void drop_file(const fs::path& path) try {
  if (path.empty()) return;
  // A directory or a link now at the path is not ours to delete.
  auto kind = pfs::kind_of(path, pfs::Links::NoFollow);
  if (!kind || *kind == pfs::Kind::Directory || *kind == pfs::Kind::Symlink) return;
  if (auto removed = pfs::remove_file(path))
    log::event(log::Level::Debug, TEMP_TARGET, "deleted temp file", {{"path", display(path)}});
  else
    log::warn(TEMP_TARGET, "could not delete temp file {} ({})", display(path), IoError::from(removed.error()).message());
} catch (const std::bad_alloc&) {
}

constexpr std::string_view OWNER_SUFFIX = ".owner";
// Between the token and the rest of an item's name; never drawn in a token.
constexpr char TOKEN_END = '-';
// After an item's random part: what kind of item it is.
constexpr std::string_view DIR_TAG = "_dir", FILE_TAG = "_file";

fs::path owner_path(const fs::path& root, std::string_view token) {
  return root / (std::string(token) + std::string(OWNER_SUFFIX));
}

// What an entry under the root is to a clean-up: an owner file, an item of
// an owner, or neither (an entry without an owner).
struct EntryName {
  enum class Kind { OwnerFile, Item, Ownerless } kind;
  std::string token;
};
EntryName classify(std::string_view name) {
  if (name.ends_with(OWNER_SUFFIX)) {
    std::string_view token = name.substr(0, name.size() - OWNER_SUFFIX.size());
    if (!token.empty() && token.find(TOKEN_END) == std::string_view::npos)
      return {EntryName::Kind::OwnerFile, std::string(token)};
  }
  if (auto end = name.find(TOKEN_END); end != std::string_view::npos && end > 0)
    return {EntryName::Kind::Item, std::string(name.substr(0, end))};
  return {EntryName::Kind::Ownerless, {}};
}

}  // namespace

bool is_own_name(std::string_view name, bool folder) {
  if (name.ends_with(OWNER_SUFFIX))
    return !folder && utils::raw::is_random_string(name.substr(0, name.size() - OWNER_SUFFIX.size()));
  // "<token>-<random>_dir", "<token>-<random>_file<suffix>", or an item of a
  // version before owners: the same without "<token>-".
  const auto end = name.find(TOKEN_END);
  const bool owned = end != std::string_view::npos && utils::raw::is_random_string(name.substr(0, end));
  const std::string_view rest = owned ? name.substr(end + 1) : name;
  if (folder) return rest.ends_with(DIR_TAG) && (owned ? rest.size() > DIR_TAG.size()
                                                       : utils::raw::is_random_string(rest.substr(0, rest.size() - DIR_TAG.size())));
  const auto tag = rest.find(FILE_TAG);
  if (tag == std::string_view::npos || tag == 0) return false;
  return owned || utils::raw::is_random_string(rest.substr(0, tag));
}

// Holds "<token>.owner" locked; removes it when the last item and context
// of this process under the root are gone (the lock goes after the file, so
// no clean-up can mistake the owner for ended while it still has items).
class Owner {
 public:
  static Result<std::shared_ptr<const Owner>> create(const fs::path& root) {
    std::string token;
    fs::path path;
    auto locked = utils::raw::create_under_drawn_name(
        [&](std::string name) {
          token = std::move(name);
          path = owner_path(root, token);
          return platform::LockedFile::create_new_locked(path);
        },
        // Not a test's name source: those draw the names of the items.
        utils::raw::random_string);
    if (!locked) return std::unexpected(creating(locked.error(), CreatingError::Kind::File, path));
    return std::make_shared<const Owner>(std::move(path), std::move(token), std::move(*locked));
  }

  Owner(fs::path path, std::string token, platform::LockedFile lock)
      : m_path(std::move(path)), m_token(std::move(token)), m_lock(std::move(lock)) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { drop_file(m_path); }

  const std::string& token() const { return m_token; }

 private:
  fs::path m_path;
  std::string m_token;
  platform::LockedFile m_lock;
};

// Shared by the copies of a context; items may be made from any thread.
struct Context::OwnerSlot {
  std::mutex mutex;
  std::shared_ptr<const Owner> owner;
};

std::string CreatingError::message() const {
  switch (kind) {
    case Kind::Root: return fmt::format("could not create temp root {}", display(path));
    case Kind::File: return fmt::format("could not create temp file {}", display(path));
    case Kind::Directory: return fmt::format("could not create temp directory {}", display(path));
  }
  return {};
}

std::string CreatingError::debug() const {
  const char* name = kind == Kind::Root ? "Root" : kind == Kind::File ? "File" : "Directory";
  return dbg::tuple(name, {dbg::path(path)}).render();
}

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    drop_dir(m_path);
    m_path = std::exchange(other.m_path, {});
    m_owner = std::move(other.m_owner);
  }
  return *this;
}
Dir::~Dir() { drop_dir(m_path); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    drop_file(m_path);
    m_path = std::exchange(other.m_path, {});
    m_owner = std::move(other.m_owner);
  }
  return *this;
}
File::~File() { drop_file(m_path); }

Context::Context(fs::path root_directory, std::string dist_server)
    : m_root_directory(std::move(root_directory)),
      m_dist_server(std::move(dist_server)),
      m_owner(std::make_shared<OwnerSlot>()) {}

// Made on every use, so that a root removed by anyone since is made again,
// with a new owner file (the old one went with the root); never the home
// above it, which is gone only when morvel was uninstalled.
Result<std::shared_ptr<const Owner>> Context::owner_in_root() const {
  std::lock_guard guard(m_owner->mutex);
  if (!utils::is_directory(m_root_directory)) {
    log::event(log::Level::Debug, TEMP_TARGET, "creating temp root", {{"path", display(m_root_directory)}});
    if (auto made = platform::fs::make_dir(m_root_directory); !made) {
      // Made by another process meanwhile, or something else is there.
      const bool other = made.error() == std::errc::file_exists;
      if (!other || !utils::is_directory(m_root_directory))
        return std::unexpected(creating(other ? std::make_error_code(std::errc::not_a_directory) : made.error(),
                                        CreatingError::Kind::Root, m_root_directory));
    }
    m_owner->owner.reset();
  }
  if (!m_owner->owner) m_owner->owner = TRY(Owner::create(m_root_directory));
  return m_owner->owner;
}

// Names are claimed by the creating call itself (mkdir, or open with
// O_EXCL): an entry already at the drawn path is never touched, and two
// creators cannot end up owning the same item.
Result<Dir> Context::new_directory() const {
  auto owner = TRY(owner_in_root());
  fs::path path;
  auto made = utils::raw::create_under_drawn_name([&](const std::string& name) {
    path = m_root_directory / (owner->token() + TOKEN_END + name + std::string(DIR_TAG));
    log::event(log::Level::Debug, TEMP_TARGET, "creating directory", {{"name", "temp"}, {"path", display(path)}});
    return pfs::make_dir(path);
  });
  if (!made) return std::unexpected(creating(made.error(), CreatingError::Kind::Directory, path));
  return Dir(std::move(path), std::move(owner));
}

Result<File> Context::new_file(std::string_view suffix) const {
  auto owner = TRY(owner_in_root());
  fs::path path;
  auto created = utils::raw::create_under_drawn_name([&](const std::string& name) {
    path = m_root_directory / (owner->token() + TOKEN_END + name + std::string(FILE_TAG) + std::string(suffix));
    log::event(log::Level::Debug, TEMP_TARGET, "creating temp file", {{"path", display(path)}});
    return pfs::create_new(path);
  });
  if (!created) return std::unexpected(creating(created.error(), CreatingError::Kind::File, path));
  return File(std::move(path), std::move(owner));
}

std::expected<void, IoError> Context::remove_ended(const KeptNames& kept) const {
  auto root = pfs::open_directory(m_root_directory, pfs::Links::NoFollow);
  if (!root) {
    if (root.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(IoError::from(root.error()));
  }
  auto entries = pfs::list_directory(*root);
  if (!entries) return std::unexpected(IoError::from(entries.error()));

  // Every owner named by an entry. The owner files of ended ones stay
  // locked by us until their items are gone, so no two clean-ups work on
  // one owner.
  struct OwnerState {
    bool ended = false;
    std::optional<platform::LockedFile> hold;
  };
  std::map<std::string, OwnerState> owners;
  bool any_ended = false;
  // Only entries of the names morvel gives: whatever else stands in the
  // folder (a user's file, where the home is a folder of the user's) stays.
  std::erase_if(*entries, [](const pfs::DirEntry& e) {
    if (e.kind == pfs::Kind::Unknown) return !is_own_name(e.name, true) && !is_own_name(e.name, false);
    return !is_own_name(e.name, e.kind == pfs::Kind::Directory);
  });
  for (const auto& e : *entries) {
    EntryName n = classify(e.name);
    if (n.kind == EntryName::Kind::Ownerless) any_ended = true;
    else owners.try_emplace(n.token);
  }
  for (auto& [token, state] : owners) {
    // Looked up now, not taken from the listing: an owner file made while
    // the listing ran may be missing from it although its items are not.
    auto locked = platform::LockedFile::open(owner_path(m_root_directory, token), platform::LockMode::Exclusive,
                                             platform::LockWait::No);
    if (locked) state.hold.emplace(std::move(*locked));
    state.ended = locked || locked.error() == std::errc::no_such_file_or_directory;
    any_ended = any_ended || state.ended;
  }
  if (!any_ended) return {};
  auto keep = kept();
  if (!keep) return {};

  std::expected<void, IoError> first;
  auto remove = [&](const std::string& name) {
    auto r = utils::raw::remove_entry_at(*root, name);
    if (r) log::event(log::Level::Debug, TEMP_TARGET, "deleted temp entry of an ended process", {{"path", display(m_root_directory / name)}});
    else if (!r.error().is_not_found() && first) first = std::move(r);
  };
  for (const auto& e : *entries) {
    EntryName n = classify(e.name);
    // Owner files go last, below, while still held.
    if (n.kind == EntryName::Kind::OwnerFile || keep->contains(e.name)) continue;
    if (n.kind == EntryName::Kind::Ownerless || owners[n.token].ended) remove(e.name);
  }
  for (auto& [token, state] : owners)
    if (state.hold) remove(token + std::string(OWNER_SUFFIX));
  return first;
}

}  // namespace morvel::utils::temp
