// Component archives into the download cache: reuse after re-hashing, resume
// of a partial archive, verification, and retries of the attempts that a
// new try can mend.
#include <cerrno>

#include "dist/download.hpp"
#include "download/download_file.hpp"
#include "download/sha256.hpp"
#include "errors/morvel_error.hpp"
#include "errors/parse_int.hpp"
#include "log/log.hpp"
#include "utils/utils.hpp"

namespace morvel::dist {

namespace {

constexpr std::string_view TARGET = "morvel::dist::download";

// One removal attempt (no retries): a file that cannot go now is reported.
Result<void> remove_once(const std::filesystem::path& path, std::string_view context) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(Error::from(IoError::from(ec)).context(std::string(context)));
  return {};
}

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
  const std::filesystem::path target = options.download_dir / std::string(hash);

  if (utils::path_exists(target)) {
    TRY_ASSIGN(const auto cached, download::file_hash_sha256(target));
    if (cached == hash) {
      log::debug(TARGET, "reusing previously downloaded file");
      log::event(log::Level::Debug, TARGET, "checksum passed", {{"url", url.redacted()}});
      return target;
    }
    log::warn(TARGET, "bad checksum for cached download");
    TRY(remove_once(target, "cleaning up previous download"));
  }

  std::filesystem::path partial = target;
  partial += ".partial";
  const bool partial_existed = utils::path_exists(partial);

  download::Sha256 hasher;
  auto r = download::download_file_with_resume(url, partial, &hasher, true, &status, options.process,
                                                download::SyncToDisk::Yes, cancel);
  if (!r) {
    Error e = std::move(r).error();
    // Stopped, not failed: the partial file is sound and stays for a resume.
    if (!partial_existed || utils::is_cancelled(e)) return std::unexpected(std::move(e));
    if (download::keeps_partial_file(e)) return std::unexpected(e.context(MorvelError(morvel_error::IncompletePartialFile{})));
    return std::unexpected(e.context(MorvelError(morvel_error::BrokenPartialFile{})));
  }

  const std::string actual = hasher.finish_hex();
  if (actual == hash) {
    log::event(log::Level::Debug, TARGET, "checksum passed", {{"url", url.redacted()}});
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
