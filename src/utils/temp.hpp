#pragma once
// Scratch files and directories under one root (the "tmp" folder of the
// morvel home). Each item owns its path and deletes what is still there when
// dropped; a failed deletion is only logged.
//
// Several processes share the root, and a clean-up must tell what a running
// process still uses (an unpacked archive, a rollback's backups) from what a
// killed one left. So a process that makes items holds an owner file there,
// "<token>.owner", created with its exclusive lock taken, for as long as any
// of its items or contexts lives; every item's name begins with the token:
// "<token>-<random>_dir", "<token>-<random>_file<suffix>". The lock goes with
// the process however it ends, so a clean-up that can take the lock (or finds
// no owner file) knows the owner has ended. The cost is one file and one lock
// per process, and none for a process that makes no items.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "errors/error.hpp"

namespace morvel::utils::temp {

namespace fs = std::filesystem;

// What failed while making a temporary item; a context above the I/O error.
struct CreatingError {
  enum class Kind { Root, File, Directory };
  Kind kind;
  fs::path path;

  std::string message() const;
  std::string debug() const;
};

// The owner file of this process under one root; the items made under that
// root keep it alive.
class Owner;

// Owns one temporary directory; dropping it removes the tree.
class Dir {
 public:
  explicit Dir(fs::path path, std::shared_ptr<const Owner> owner = nullptr)
      : m_path(std::move(path)), m_owner(std::move(owner)) {}
  Dir(Dir&& other) noexcept : m_path(std::exchange(other.m_path, {})), m_owner(std::move(other.m_owner)) {}
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  const fs::path& path() const { return m_path; }
  // Lets go of the directory: it is no longer deleted when this is dropped
  // (and a clean-up may delete it once this process has ended).
  fs::path release() && {
    m_owner.reset();
    return std::exchange(m_path, {});
  }

 private:
  fs::path m_path;  // empty once moved from
  std::shared_ptr<const Owner> m_owner;
};

// Owns one temporary file; dropping it removes the file if a regular file is
// still at that path (a link or a directory there is left alone).
class File {
 public:
  explicit File(fs::path path, std::shared_ptr<const Owner> owner = nullptr)
      : m_path(std::move(path)), m_owner(std::move(owner)) {}
  File(File&& other) noexcept : m_path(std::exchange(other.m_path, {})), m_owner(std::move(other.m_owner)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  const fs::path& path() const { return m_path; }
  // Lets go of the file: it is no longer deleted when this is dropped (and
  // a clean-up may delete it once this process has ended).
  fs::path release() && {
    m_owner.reset();
    return std::exchange(m_path, {});
  }

 private:
  fs::path m_path;
  std::shared_ptr<const Owner> m_owner;
};

// Names directly under the root that must stay although the process that
// made them has ended; nothing when that cannot be told, which keeps every
// item. Asked only once the ended owners are known (and locked), so an
// owner can no longer add to what it names.
using KeptNames = std::function<std::optional<std::set<std::string>>()>;

// Whether `name`, directly under a root, has the shape of what is made there:
// an owner file, or an item (a directory when `folder`).
bool is_own_name(std::string_view name, bool folder);

class Context {
 public:
  Context(fs::path root_directory, std::string dist_server);

  const fs::path& root_directory() const { return m_root_directory; }
  const std::string& dist_server() const { return m_dist_server; }

  // A new empty directory named "<token>-<16 random chars>_dir".
  Result<Dir> new_directory() const;
  // A new empty file named "<token>-<16 random chars>_file<suffix>".
  Result<File> new_file(std::string_view suffix = "") const;

  // Removes what processes that have ended left under the root (their items
  // and owner files), except the names `kept` gives; the items of running
  // processes, this one included, stay. Entries whose names are not of the
  // shapes morvel gives its items and owner files are not morvel's, and
  // stay too. A missing root is
  // nothing to do; a root that is a link or no directory fails, and nothing
  // is removed. Other failures do not stop the removal; the first is
  // returned.
  std::expected<void, IoError> remove_ended(const KeptNames& kept) const;

 private:
  struct OwnerSlot;
  // This process's owner under the root, made (with the root) on first use.
  Result<std::shared_ptr<const Owner>> owner_in_root() const;

  fs::path m_root_directory;
  std::string m_dist_server;
  std::shared_ptr<OwnerSlot> m_owner;
};

}  // namespace morvel::utils::temp
