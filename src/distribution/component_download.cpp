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
// waits cannot form a cycle. The lock files stay (deleting one would let a
// waiter lock a file that others no longer see).
#include <cerrno>
#include <mutex>
#include <vector>

#include "distribution/download.hpp"
#include "download/download_file.hpp"
#include "download/sha256.hpp"
#include "errors/morvel_error.hpp"
#include "errors/parse_int.hpp"
#include "log/log.hpp"
#include "platform/file_lock.hpp"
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
  TRY(utils::ensure_dir_exists("Download Directory", options.download_dir));
  auto use = TRY(lock_cache_file(cache_lock_path(options.download_dir, hash, ".use"), platform::LockMode::Shared));
  auto fetching = TRY(lock_cache_file(cache_lock_path(options.download_dir, hash, ".lock"), platform::LockMode::Exclusive));
  auto r = fetch_into_cache(options, url, hash, status, cancel);
  if (r) {
    std::lock_guard guard(uses_mutex());
    uses().push_back(ArchiveUse{std::string(hash), std::move(use)});
  }
  return r;
}

Result<void> remove_cached_archive(const std::filesystem::path& download_dir, std::string_view hash) {
  std::vector<ArchiveUse> released;  // closed once the list is unlocked
  {
    std::lock_guard guard(uses_mutex());
    auto& held = uses();
    for (auto it = held.begin(); it != held.end();) {
      if (it->hash == hash) {
        released.push_back(std::move(*it));
        it = held.erase(it);
      } else {
        ++it;
      }
    }
  }
  released.clear();
  const std::filesystem::path target = download_dir / std::string(hash);
  if (!utils::path_exists(target)) return {};
  const std::filesystem::path use = cache_lock_path(download_dir, hash, ".use");
  auto sole = platform::LockedFile::create_and_lock(use, platform::LockMode::Exclusive, platform::LockWait::No);
  if (!sole) {
    if (sole.error() != std::errc::resource_unavailable_try_again) return std::unexpected(lock_error(use, sole.error()));
    log::debug(COMPONENT_DOWNLOAD_TARGET, "keeping {}: another process may still read it", target.string());
    return {};
  }
  return utils::remove_file("downloaded", target);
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
