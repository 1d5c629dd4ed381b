#include "platform/file_lock.hpp"

#include "platform/errno_posix.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace morvel::platform {
namespace {

std::expected<fs::Fd, std::error_code> open_existing(const std::filesystem::path& path) {
  auto opened = fs::open_regular_file(path);
  if (!opened)
    return std::unexpected(opened.error() == std::errc::invalid_argument
                               ? std::make_error_code(std::errc::no_such_file_or_directory)
                               : opened.error());
  return std::move(*opened);
}

// Opens, with `flags` (the access mode, and O_CREAT with O_EXCL or not), a
// regular file to lock; anything else at the path, a link included, is
// `fs::not_a_regular_file()`, refused at once and never waited on (a loop of
// links stays the loop it is).
std::expected<fs::Fd, std::error_code> open_lock_file(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int opened = errno;
    struct stat st {};
    const bool a_loop = opened == ELOOP && ::stat(path.c_str(), &st) != 0 && errno == ELOOP;
    if ((opened == ELOOP && !a_loop) || opened == EISDIR) return std::unexpected(fs::not_a_regular_file());
    return std::unexpected(os_error(opened));
  }
  fs::Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(fs::not_a_regular_file());
  return file;
}

std::expected<fs::Fd, std::error_code> create_regular(const std::filesystem::path& path, int flags) {
  return open_lock_file(path, O_RDWR | flags);
}

int flock_retrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Takes the lock on `fd`; a lock held elsewhere under `LockWait::No` is
// `resource_unavailable_try_again`. A wait that is to be said (`*on_wait`
// set) is tried first without waiting, so that it is said only when the
// lock is held elsewhere, and then once: `*on_wait` is cleared.
std::expected<void, std::error_code> lock_fd(int fd, LockMode mode, LockWait wait, const WaitNotice** on_wait = nullptr) {
  const int operation = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
  const bool say = wait == LockWait::Yes && on_wait && *on_wait && **on_wait;
  int rc = flock_retrying(fd, operation | (wait == LockWait::No || say ? LOCK_NB : 0));
  if (rc != 0 && errno == EWOULDBLOCK && say) {
    (**on_wait)();
    *on_wait = nullptr;
    rc = flock_retrying(fd, operation);
  }
  if (rc == 0) return {};
  if (errno == EWOULDBLOCK) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::unexpected(last_os_error());
}

// Whether the file open as `fd` is still the one at `path` (same device and
// inode), read with `stat_path` (`::stat` or `::lstat`).
std::expected<bool, std::error_code> still_at(int fd, const std::filesystem::path& path,
                                              int (*stat_path)(const char*, struct stat*)) {
  struct stat held {}, now {};
  if (::fstat(fd, &held) != 0) return std::unexpected(last_os_error());
  if (stat_path(path.c_str(), &now) != 0) return std::unexpected(last_os_error());
  return held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

// The whole of a small file of the proc file system ("" when unreadable).
std::string read_proc_file(const char* path) {
  std::string text;
  auto opened = fs::open_for_reading(path);
  if (opened) (void)fs::read_to_end(*opened, text);
  return text;
}

// The parent of the process `pid`, or 0 when it cannot be read: the field
// after the state in /proc/<pid>/stat, behind the last ')' since the command
// name between parentheses may hold anything.
int parent_of(int pid) {
  const std::string stat = read_proc_file(("/proc/" + std::to_string(pid) + "/stat").c_str());
  const auto close = stat.rfind(')');
  int ppid = 0;
  if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) != 1) return 0;
  return ppid;
}

// Whether a process that this one descends from holds a whole-file lock on
// the file `st` describes, as /proc/locks tells ("N: FLOCK  ADVISORY  WRITE
// <pid> <major>:<minor>:<inode> 0 EOF"; a waiter's line has "->" after the
// number). Such a holder waits for this process to end: a change whose
// version probe reached a proxy, whichever file it runs from (an installer
// run from the file it was downloaded to is not the installed executable),
// or any program that holds the lock and started a tool. Waiting for it
// would wait for ever, or until the probe's time runs out. A holder that is
// no ancestor (another command) is waited for.
bool held_by_an_ancestor(const struct stat& st) {
  const std::string locks = read_proc_file("/proc/locks");
  std::vector<int> holders;
  for (std::size_t at = 0; at < locks.size();) {
    std::size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(at, end - at);
    at = end + 1;
    char kind[16] = {};
    int pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &maj, &min, &ino) != 5) continue;
    if (std::string_view(kind) == "->") continue;
    if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino) holders.push_back(pid);
  }
  if (holders.empty()) return false;
  // Bounded: a chain that loops (a process id reused meanwhile) ends too.
  int pid = ::getppid();
  for (int depth = 0; pid > 1 && depth < 256; ++depth, pid = parent_of(pid))
    for (int holder : holders)
      if (holder == pid) return true;
  return false;
}

}  // namespace

std::expected<LockedFile, std::error_code> LockedFile::open(const std::filesystem::path& path, LockMode mode,
                                                            LockWait wait) {
  return open_with(path, mode, wait, fs::Links::Follow, {});
}

std::expected<LockedFile, std::error_code> LockedFile::open_with(const std::filesystem::path& path, LockMode mode,
                                                                 LockWait wait, fs::Links links,
                                                                 const WaitNotice& on_wait) {
  const WaitNotice* say = &on_wait;
  while (true) {
    // Only a regular file: a FIFO or device at the path must not block or
    // feed us forever; it reads as missing, or, where links are not
    // followed, as what it is.
    auto opened = links == fs::Links::Follow ? open_existing(path) : open_lock_file(path, O_RDONLY);
    if (!opened) return std::unexpected(opened.error());
    const int fd = opened->get();
    LockedFile file(std::move(*opened));
    if (auto locked = lock_fd(fd, mode, wait, &say); !locked) return std::unexpected(locked.error());
    // Removed while we waited: reported as missing, as if we had come later.
    auto same = still_at(fd, path, links == fs::Links::Follow ? ::stat : ::lstat);
    if (!same) return std::unexpected(same.error());
    if (*same) return file;
    // A writer renamed a new file into place while we waited: lock that one.
  }
}

std::expected<LockedFile, std::error_code> LockedFile::lock_writers(const std::filesystem::path& path,
                                                                    const WaitNotice& on_wait) {
  return create_and_lock(path, LockMode::Exclusive, LockWait::Yes, IfRemoved::LockAgain, on_wait);
}

std::expected<LockedFile, std::error_code> LockedFile::create_and_lock(const std::filesystem::path& path, LockMode mode,
                                                                       LockWait wait, IfRemoved if_removed,
                                                                       const WaitNotice& on_wait) {
  const WaitNotice* say = &on_wait;
  while (true) {
    auto created = create_regular(path, O_CREAT);
    if (!created) return std::unexpected(created.error());
    const int fd = created->get();
    LockedFile file(std::move(*created));
    if (auto locked = lock_fd(fd, mode, wait, &say); !locked) return std::unexpected(locked.error());
    // The holder before us may have removed the file: lock the one at the
    // path now (made again if there is none), unless told not to.
    auto same = still_at(fd, path, ::lstat);
    if (!same && same.error() != std::errc::no_such_file_or_directory) return std::unexpected(same.error());
    if (same && *same) return file;
    if (if_removed == IfRemoved::Fail) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
}

std::expected<LockedFile, std::error_code> LockedFile::create_new_locked(const std::filesystem::path& path) {
  auto created = create_regular(path, O_CREAT | O_EXCL);
  if (!created) return std::unexpected(created.error());
  const int fd = created->get();
  LockedFile file(std::move(*created));
  auto locked = lock_fd(fd, LockMode::Exclusive, LockWait::No);
  if (!locked && locked.error() != std::errc::resource_unavailable_try_again) return std::unexpected(locked.error());
  auto same = locked ? still_at(fd, path, ::lstat) : std::expected<bool, std::error_code>(false);
  if (!same && same.error() != std::errc::no_such_file_or_directory) return std::unexpected(same.error());
  if (!same || !*same) return std::unexpected(std::make_error_code(std::errc::file_exists));
  return file;
}

std::expected<std::string, std::error_code> LockedFile::read_to_end() {
  std::string out;
  auto read = fs::read_to_end(m_file, out);
  if (!read) return std::unexpected(read.error());
  return out;
}

std::expected<fs::Fd, std::error_code> open_held(const std::filesystem::path& path) {
  auto opened = open_existing(path);
  if (!opened) return std::unexpected(opened.error());
  int rc;
  do {
    rc = ::flock(opened->get(), LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(last_os_error());
  // Removed while the lock was waited for: as missing as if we had come later.
  struct stat held {}, now {};
  if (::fstat(opened->get(), &held) != 0) return std::unexpected(last_os_error());
  if (::stat(path.c_str(), &now) != 0) return std::unexpected(last_os_error());
  if (held.st_dev != now.st_dev || held.st_ino != now.st_ino)
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return std::move(*opened);
}

std::expected<bool, std::error_code> remove_unless_held(const fs::Fd& dir, const std::string& name,
                                                        const std::function<bool(const fs::Fd&)>& is_ours) {
  int fd;
  do {
    fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link (ELOOP), an entry gone meanwhile, a file we may not read.
    if (errno == ELOOP || errno == ENOENT || errno == EACCES || errno == EPERM || errno == ENXIO) return false;
    return std::unexpected(last_os_error());
  }
  const fs::Fd file(fd);
  struct stat held {};
  if (::fstat(fd, &held) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) return false;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(last_os_error());
  }
  if (!is_ours(file)) return false;
  // Still the file judged: not replaced under the name meanwhile.
  struct stat now {};
  if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::expected<bool, std::error_code>(false) : std::unexpected(last_os_error());
  if (now.st_dev != held.st_dev || now.st_ino != held.st_ino) return false;
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(last_os_error());
  }
  return true;
}

std::expected<NewHeldFile, std::error_code> create_held(const std::filesystem::path& path) {
  auto file = fs::create_new(path);
  if (!file) return std::unexpected(file.error());
  auto held = open_held(path);
  // Swept away before the hold (and maybe made again by someone else).
  auto swept = [] { return std::unexpected(std::make_error_code(std::errc::file_exists)); };
  if (!held) return held.error() == std::errc::no_such_file_or_directory ? swept() : std::unexpected(held.error());
  struct stat made {}, locked {};
  if (::fstat(file->get(), &made) != 0 || ::fstat(held->get(), &locked) != 0) return std::unexpected(last_os_error());
  if (made.st_dev != locked.st_dev || made.st_ino != locked.st_ino) return swept();
  return NewHeldFile{std::move(*file), std::move(*held)};
}

std::expected<void, std::error_code> remove_unheld_files(const std::filesystem::path& dir,
                                                         const std::function<bool(std::string_view)>& is_name,
                                                         const std::function<bool(const fs::Fd&)>& is_ours,
                                                         const RemovedReport& removed) {
  auto opened = fs::open_directory(dir, fs::Links::Follow);
  if (!opened) return std::unexpected(opened.error());
  auto entries = fs::list_directory(*opened);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    if (!is_name(entry.name)) continue;
    if (entry.kind != fs::Kind::Regular && entry.kind != fs::Kind::Unknown) continue;
    auto r = remove_unless_held(*opened, entry.name, is_ours);
    if (removed) removed(entry.name, r);
  }
  return {};
}

// The locks this process holds through ReentrantFileLock: one open file each,
// holding the lock, and how many holders share it.
namespace {

struct HeldLock {
  unsigned long long dev, ino;
  unsigned holders;
  LockedFile file;
  std::thread::id owner;  // the thread that took it; others wait as another process would
};

std::mutex& held_mutex() {
  static std::mutex m;
  return m;
}
std::vector<HeldLock>& held_locks() {
  static std::vector<HeldLock> held;
  return held;
}

HeldLock* find_held(unsigned long long dev, unsigned long long ino) {
  for (auto& h : held_locks())
    if (h.dev == dev && h.ino == ino) return &h;
  return nullptr;
}

}  // namespace

std::expected<ReentrantFileLock, std::error_code> ReentrantFileLock::acquire(const std::filesystem::path& path, LockWait wait,
                                                                            const WaitNotice& on_wait) {
  {
    auto opened = open_lock_file(path, O_RDONLY);
    if (!opened) return std::unexpected(opened.error());
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0) return std::unexpected(last_os_error());
    std::lock_guard guard(held_mutex());
    if (HeldLock* h = find_held(st.st_dev, st.st_ino); h && h->owner == std::this_thread::get_id()) {
      ++h->holders;
      return ReentrantFileLock(FileId{st.st_dev, st.st_ino}, true);
    }
  }
  // Not held here: wait for the lock like any other process (the registry
  // is not locked while waiting, so other holders can come and go).
  auto locked = LockedFile::open_with(path, LockMode::Exclusive, wait, fs::Links::NoFollow, on_wait);
  if (!locked) return std::unexpected(locked.error());
  struct stat st {};
  if (::fstat(locked->m_file.get(), &st) != 0) return std::unexpected(last_os_error());
  std::lock_guard guard(held_mutex());
  held_locks().push_back(HeldLock{st.st_dev, st.st_ino, 1, std::move(*locked), std::this_thread::get_id()});
  return ReentrantFileLock(FileId{st.st_dev, st.st_ino}, false);
}

void ReentrantFileLock::wait_released(const std::filesystem::path& path, const WaitNotice& on_wait) {
  auto opened = open_existing(path);
  if (!opened) return;
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return;
  {
    std::lock_guard guard(held_mutex());
    if (const HeldLock* h = find_held(st.st_dev, st.st_ino); h && h->owner == std::this_thread::get_id()) return;
  }
  if (lock_fd(opened->get(), LockMode::Shared, LockWait::No)) return;
  // The change that started this process waits for it: never for it in turn.
  if (held_by_an_ancestor(st)) return;
  if (on_wait) on_wait();
  (void)lock_fd(opened->get(), LockMode::Shared, LockWait::Yes);
}

ReentrantFileLock::ReentrantFileLock(ReentrantFileLock&& other) noexcept
    : m_id(std::exchange(other.m_id, std::nullopt)), m_reentered(other.m_reentered) {}

ReentrantFileLock::~ReentrantFileLock() {
  if (!m_id) return;
  std::optional<LockedFile> last;  // closed, releasing the lock, once the registry is unlocked
  std::lock_guard guard(held_mutex());
  auto& held = held_locks();
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->dev != m_id->dev || it->ino != m_id->ino) continue;
    if (--it->holders == 0) {
      last.emplace(std::move(it->file));
      held.erase(it);
    }
    break;
  }
}

}  // namespace morvel::platform
