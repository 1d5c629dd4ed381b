#include "config/change_lock.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "errors/morvel_error.hpp"
#include "errors/text.hpp"
#include "platform/file_identity.hpp"
#include "utils/utils.hpp"

namespace morvel::config {

namespace {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

// The change locks this process holds: one open file each, holding the
// lock in the mode of the role that took it, and how many holders share it.
struct HeldChangeLock {
  pfs::FileId id;
  ChangeLock::Role role;
  unsigned holders;
  platform::LockedFile file;
};

std::mutex& change_locks_mutex() {
  static std::mutex m;
  return m;
}
std::vector<HeldChangeLock>& change_locks() {
  static std::vector<HeldChangeLock> held;
  return held;
}

HeldChangeLock* find_change_lock(const pfs::FileId& id) {
  for (auto& h : change_locks())
    if (h.id == id) return &h;
  return nullptr;
}

Error lock_error(const fs::path& path, std::error_code ec) {
  Error e = Error::from(IoError::from(ec));
  if (ec == std::errc::no_such_file_or_directory)
    return std::move(e).context(fmt::format("'{}' was removed meanwhile", text::display(path.parent_path())));
  // A home of another user: the lock file may well be readable, but only
  // its owner may take the lock.
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    return std::move(e).context(fmt::format("cannot take the change lock '{}'", text::display(path)));
  return std::move(e).context(MorvelError{morvel_error::ReadingFile{"change lock", path}});
}

}  // namespace

Result<ChangeLock> ChangeLock::acquire(const fs::path& home, Role role, platform::LockWait wait) {
  const fs::path path = home / CHANGE_LOCK_NAME;
  if (auto id = pfs::identity_of(path, pfs::Links::NoFollow)) {
    std::lock_guard guard(change_locks_mutex());
    if (HeldChangeLock* h = find_change_lock(*id)) {
      // A removal never runs inside a change of its own process: it would
      // wait for itself.
      if (role == Role::BulkRemoval && h->role == Role::Change)
        return std::unexpected(Error::fmt("a removal of '{}' was asked for during a change of it", text::display(home)));
      ++h->holders;
      return ChangeLock(*id);
    }
  }
  // Made only inside a home that is there, and never again by a waiter that
  // finds it removed.
  auto locked = platform::LockedFile::create_and_lock(
      path, role == Role::Change ? platform::LockMode::Shared : platform::LockMode::Exclusive, wait,
      platform::LockedFile::IfRemoved::Fail, [&] { utils::say_waiting_for(text::display(home)); });
  if (!locked) return std::unexpected(lock_error(path, locked.error()));
  auto id = pfs::identity_of(path, pfs::Links::NoFollow);
  if (!id) return std::unexpected(lock_error(path, id.error()));
  std::lock_guard guard(change_locks_mutex());
  if (HeldChangeLock* h = find_change_lock(*id)) {
    // Another thread of this process took it meanwhile: share its hold.
    ++h->holders;
  } else {
    change_locks().push_back(HeldChangeLock{*id, role, 1, std::move(*locked)});
  }
  return ChangeLock(*id);
}

int ChangeLock::descriptor() const {
  std::lock_guard guard(change_locks_mutex());
  const HeldChangeLock* h = m_id ? find_change_lock(*m_id) : nullptr;
  return h ? h->file.descriptor() : -1;
}

ChangeLock::ChangeLock(ChangeLock&& other) noexcept : m_id(std::exchange(other.m_id, std::nullopt)) {}

ChangeLock::~ChangeLock() {
  if (!m_id) return;
  std::optional<platform::LockedFile> last;  // closed, releasing the lock, once the registry is unlocked
  std::lock_guard guard(change_locks_mutex());
  auto& held = change_locks();
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->id != *m_id) continue;
    if (--it->holders == 0) {
      last.emplace(std::move(it->file));
      held.erase(it);
    }
    break;
  }
}

}  // namespace morvel::config
