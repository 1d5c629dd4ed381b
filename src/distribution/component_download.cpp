// Component archives into the download cache: reuse after re-hashing, resume
// of a partial archive, verification, and retries of the attempts that a
// new try can mend.
//
// Processes share the cache: two installs may want the same archive at once,
// and one may clean up an archive the other is about to unpack. Beside each
// archive, "<hash>.lock" is held exclusively by whoever checks or fetches the
// archive, so one process downloads it (resuming its ".partial") while the
// others wait and then reuse it; "<hash>.use" is held shared by every process
// that may still read the archive, from before it looks at the cache until its
// update is done with it. An archive is deleted only by a process that gets
// "<hash>.use" exclusively at once. No one waits for an exclusive hold of
// "<hash>.use", and a "<hash>.lock" holder waits for nothing else, so the
// waits cannot form a cycle.
//
// The deleting process removes the lock files too, "<hash>.use" last and
// while it still holds it: no one holds "<hash>.lock" then (that takes a
// shared hold of "<hash>.use" first). A waiter that gets the lock of a file
// removed meanwhile sees that the path no longer names it and locks the
// file there now instead (platform::LockedFile), so every holder holds the
// file that everyone else sees.
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "distribution/download.hpp"
#include "download/download_file.hpp"
#include "download/sha256.hpp"
#include "errors/morvel_error.hpp"
#include "errors/parse_int.hpp"
#include "log/log.hpp"
#include "platform/file_lock.hpp"
#include "utils/cancel.hpp"
#include "utils/utils.hpp"

namespace morvel::dist {

namespace {

constexpr std::string_view COMPONENT_DOWNLOAD_TARGET = "morvel::dist::download";

// One removal attempt (no retries): a file that cannot go now is reported.
Result<void> remove_once(const std::filesystem::path& path, std::string_view context) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(Error::from(IoError::from(ec)).context(std::string(context)));
  return {};
}

using config::CACHE_SUFFIXES;
constexpr std::string_view PARTIAL = config::CACHE_PARTIAL, FETCHING = config::CACHE_FETCHING, USE = config::CACHE_USE;

std::filesystem::path cache_lock_path(const std::filesystem::path& download_dir, std::string_view hash,
                                      std::string_view suffix) {
  return download_dir / (std::string(hash) + std::string(suffix));
}

Error lock_error(const std::filesystem::path& path, std::error_code ec) {
  return Error::from(IoError::from(ec)).context(MorvelError{morvel_error::WritingFile{"download lock", path}});
}

Result<platform::LockedFile> lock_cache_file(const std::filesystem::path& path, platform::LockMode mode) {
  auto locked = platform::LockedFile::create_and_lock(path, mode, platform::LockWait::Yes);
  if (!locked) return std::unexpected(lock_error(path, locked.error()));
  return std::move(*locked);
}

// The "<hash>.use" holds of this process, kept until its update is done with
// the archives.
struct ArchiveUse {
  std::string hash;
  platform::LockedFile hold;
};
std::mutex& uses_mutex() {
  static std::mutex m;
  return m;
}
std::vector<ArchiveUse>& uses() {
  static std::vector<ArchiveUse> held;
  return held;
}

// Lets go of this process's holds of the archives `which` picks.
template <typename Pick>
void release_uses(Pick which) {
  std::vector<ArchiveUse> released;  // closed once the list is unlocked
  {
    std::lock_guard guard(uses_mutex());
    auto& held = uses();
    for (auto it = held.begin(); it != held.end();) {
      if (which(it->hash)) {
        released.push_back(std::move(*it));
        it = held.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// What `remove_if_unused` deletes: everything kept for the archive, or its
// lock files alone when nothing else of it is left.
enum class Leftovers { All, LockFilesAlone };
Result<bool> remove_if_unused(const std::filesystem::path& download_dir, std::string_view hash, Leftovers what);

Result<std::filesystem::path> fetch_into_cache(const config::DownloadOptions& options, const download::Url& url,
                                               std::string_view hash, download::DownloadStatus& status,
                                               const utils::Cancel* cancel);

bool is_retryable(const Error& e) {
  const auto* m = e.find<MorvelError>();
  return m && (m->is<morvel_error::DownloadingFile>() || m->is<morvel_error::BrokenPartialFile>());
}

}  // namespace

Result<std::filesystem::path> download_component(const config::DownloadOptions& options, const download::Url& url,
                                                 std::string_view hash, download::DownloadStatus& status,
                                                 const utils::Cancel* cancel) {
  // The hash names a file in the cache: only the exact digest form may, so
  // a manifest cannot steer a write elsewhere ("../x", "/etc/x", "").
  if (!download::is_sha256_hex(hash))
    return std::unexpected(Error::fmt(
        "the manifest gives '{}' as the SHA-256 of '{}', which is not 64 lowercase hexadecimal digits",
        hash.substr(0, 80), url.redacted()));
  TRY(utils::ensure_home_dir_exists("Download Directory", options.download_dir));
  Result<std::filesystem::path> r;
  {
    auto use = TRY(lock_cache_file(cache_lock_path(options.download_dir, hash, USE), platform::LockMode::Shared));
    auto fetching = TRY(lock_cache_file(cache_lock_path(options.download_dir, hash, FETCHING), platform::LockMode::Exclusive));
    r = fetch_into_cache(options, url, hash, status, cancel);
    if (r) {
      std::lock_guard guard(uses_mutex());
      uses().push_back(ArchiveUse{std::string(hash), std::move(use)});
    }
  }
  // A failure that left no archive and no partial one for a later attempt
  // leaves no lock files either (unless another process is at them).
  if (!r)
    if (auto removed = remove_if_unused(options.download_dir, hash, Leftovers::LockFilesAlone); !removed)
      log::debug(COMPONENT_DOWNLOAD_TARGET, "keeping the lock files of {}: {}", hash, removed.error().to_alternate_string());
  // A test may hold the process here, with the archive fetched and not yet read.
  if (r) utils::test_hold("fetched");
  return r;
}

Result<void> remove_cached_archive(const std::filesystem::path& download_dir, std::string_view hash) {
  release_uses([&](std::string_view held) { return held == hash; });
  TRY(remove_unused_archive(download_dir, hash));
  return {};
}

void release_archive_holds() {
  release_uses([](std::string_view) { return true; });
}

Result<bool> remove_unused_archive(const std::filesystem::path& download_dir, std::string_view hash) {
  return remove_if_unused(download_dir, hash, Leftovers::All);
}

namespace {

Result<bool> remove_if_unused(const std::filesystem::path& download_dir, std::string_view hash, Leftovers what) {
  const std::filesystem::path use = cache_lock_path(download_dir, hash, USE);
  auto sole = platform::LockedFile::create_and_lock(use, platform::LockMode::Exclusive, platform::LockWait::No);
  if (!sole) {
    if (sole.error() != std::errc::resource_unavailable_try_again) return std::unexpected(lock_error(use, sole.error()));
    log::debug(COMPONENT_DOWNLOAD_TARGET, "keeping {}: another process may still read it",
               (download_dir / std::string(hash)).string());
    return false;
  }
  // Held alone, nothing of the archive changes meanwhile.
  if (what == Leftovers::LockFilesAlone)
    for (auto suffix : {std::string_view(), PARTIAL})
      if (utils::entry_exists(cache_lock_path(download_dir, hash, suffix))) return false;
  // "<hash>.use" goes last, while held; a file that cannot go stops the
  // removal there, so the holds stay for what remains.
  for (auto suffix : CACHE_SUFFIXES) {
    const std::filesystem::path path = cache_lock_path(download_dir, hash, suffix);
    const bool lock_file = suffix == FETCHING || suffix == USE;
    if (utils::entry_exists(path)) TRY(utils::remove_file(lock_file ? "download lock" : "downloaded", path));
  }
  return true;
}

}  // namespace

std::expected<void, IoError> remove_unused_downloads(const std::filesystem::path& download_dir) {
  auto dir = platform::fs::open_directory(download_dir, platform::fs::Links::NoFollow);
  if (!dir) {
    if (dir.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(IoError::from(dir.error()));
  }
  auto entries = platform::fs::list_directory(*dir);
  if (!entries) return std::unexpected(IoError::from(entries.error()));
  // Only the names the cache makes are its own (as for the bulk removals);
  // anything else in the folder is the user's and stays.
  std::set<std::string> hashes;
  for (const auto& e : *entries)
    if (auto hash = config::cached_archive_of(e.name)) hashes.emplace(*hash);
  std::expected<void, IoError> first;
  for (const auto& hash : hashes) {
    auto r = remove_unused_archive(download_dir, hash);
    if (!r && first) {
      const IoError* io = r.error().find<IoError>();
      first = std::unexpected(io ? *io : IoError::from_errno(EIO));
    }
  }
  return first;
}

namespace {

// One attempt, under the archive's locks.
Result<std::filesystem::path> fetch_into_cache(const config::DownloadOptions& options, const download::Url& url,
                                               std::string_view hash, download::DownloadStatus& status,
                                               const utils::Cancel* cancel) {
  const std::filesystem::path target = options.download_dir / std::string(hash);

  if (utils::path_exists(target)) {
    TRY_ASSIGN(const auto cached, download::file_hash_sha256(target));
    if (cached == hash) {
      log::debug(COMPONENT_DOWNLOAD_TARGET, "reusing previously downloaded file");
      log::event(log::Level::Debug, COMPONENT_DOWNLOAD_TARGET, "checksum passed", {{"url", url.redacted()}});
      return target;
    }
    log::warn(COMPONENT_DOWNLOAD_TARGET, "bad checksum for cached download");
    TRY(remove_once(target, "cleaning up previous download"));
  }

  std::filesystem::path partial = target;
  partial += ".partial";
  const bool partial_existed = utils::path_exists(partial);

  download::Sha256 hasher;
  auto r = download::download_file_with_resume(url, partial, &hasher, true, &status, options.process,
                                                download::SyncToDisk::Yes, download::NO_MAX_SIZE, cancel);
  if (!r) {
    Error e = std::move(r).error();
    // Stopped, not failed: the partial file is sound and stays for a resume.
    if (!partial_existed || utils::is_cancelled(e)) return std::unexpected(std::move(e));
    // Said only of a partial file that is really there (an empty one is not kept).
    if (download::keeps_partial_file(e) && utils::path_exists(partial))
      return std::unexpected(e.context(MorvelError(morvel_error::IncompletePartialFile{})));
    return std::unexpected(e.context(MorvelError(morvel_error::BrokenPartialFile{})));
  }

  const std::string actual = hasher.finish_hex();
  if (actual == hash) {
    log::event(log::Level::Debug, COMPONENT_DOWNLOAD_TARGET, "checksum passed", {{"url", url.redacted()}});
    TRY(utils::rename("downloaded", partial, target));
    return target;
  }
  if (partial_existed) {
    // The resumed bytes came from an earlier attempt and cannot be told
    // apart from the new ones: the whole partial file goes.
    TRY(remove_once(partial, "cleaning up cached downloads"));
    return std::unexpected(Error::from(MorvelError(morvel_error::BrokenPartialFile{})));
  }
  return std::unexpected(
      Error::from(MorvelError(morvel_error::ChecksumFailed{url.redacted(), std::string(hash), actual})));
}

}  // namespace

Result<std::filesystem::path> download_component_with_retries(const config::DownloadOptions& options,
                                                              const download::Url& url, std::string_view hash,
                                                              download::DownloadStatus& status, unsigned max_retries,
                                                              const utils::Cancel* cancel) {
  for (unsigned retries_left = max_retries;; --retries_left) {
    if (cancel) TRY(cancel->check());
    auto r = download_component(options, url, hash, status, cancel);
    if (r || !is_retryable(r.error()) || retries_left == 0) return r;
    status.retrying();
  }
}

unsigned max_retries_from_env(const Process& process) {
  auto text = process.non_empty_var("MORVEL_MAX_RETRIES");
  if (!text) return 3;
  auto n = parse_unsigned(*text, std::numeric_limits<unsigned>::max());
  return n ? static_cast<unsigned>(*n) : 3;
}

}  // namespace morvel::dist
