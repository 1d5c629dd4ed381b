#pragma once
// Downloads of the distribution layer: server files checked against their
// ".sha256" companions, channel manifests with update-hash skipping, and
// component archives in the download cache with resume and retries.
//
// A ".sha256" companion holds the file's SHA-256 in its first 64 bytes;
// what follows (blanks, a file name, a line end) is ignored. A companion
// shorter than that, or whose first 64 bytes are not hexadecimal digits, is
// refused. The update hash is the first 20 digits: it names a published
// version cheaply, and a toolchain's update-hash file holds exactly those 20
// characters.
//
// The download cache holds each archive under its expected SHA-256 (64
// lowercase hexadecimal digits, nothing else ever names a file there) and an
// interrupted one under that name plus ".partial"; the lock files processes
// share it by are that name plus ".lock" and ".use". A cached archive is
// hashed again before it is reused.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/download_options.hpp"
#include "distribution/manifest.hpp"
#include "download/download_file.hpp"
#include "download/status.hpp"
#include "download/url.hpp"
#include "errors/error.hpp"
#include "toolchain/desc.hpp"
#include "utils/cancel.hpp"
#include "utils/temp.hpp"

namespace morvel::config {
class Cfg;
}

namespace morvel::dist {

// "failed to parse url: {}" with the address (credentials hidden), over the
// parser's reason.
Result<download::Url> parse_url(std::string_view text);

struct CheckedFile {
  utils::temp::File file;
  std::string update_hash;
};

// How large the files read whole into memory may be. A ".sha256" companion
// is a hash, two blanks, a file name and a line end; a channel manifest or a
// legacy list is text of a few megabytes at most. The manifest's bound is
// what holds its parse in memory: a document's tree costs tens of times its
// text (an array of empty inline tables the most: 40 times), so 8 MiB of
// text stays within about 350 megabytes.
inline constexpr download::MaxSize COMPANION_MAX_SIZE{4096};
inline constexpr download::MaxSize MANIFEST_MAX_SIZE{8 << 20};

// Fetches `url` (at most `max_size`) and its ".sha256" companion (at most
// COMPANION_MAX_SIZE) into temporary files and checks the one against the
// other. None when `update_hash_path` names a file that holds the published
// update hash (nothing but the companion was fetched).
Result<std::optional<CheckedFile>> download_and_check(const config::DownloadOptions& options, std::string_view url,
                                                      const std::optional<std::filesystem::path>& update_hash_path,
                                                      download::DownloadStatus* status, std::string_view suffix,
                                                      download::MaxSize max_size);

// Fetches the ".sha256" companion of `url`, then `url` itself (at most
// `max_size`) into `dest`, hashing it as it arrives. A companion that is
// missing or does not begin with a hash fails before anything is written at
// `dest`; a file whose hash differs is removed and the call fails with
// ChecksumFailed. For files that are run once they are here, where a
// temporary copy would only move the same check elsewhere. Both transfers
// stop once `cancel` is requested.
Result<void> download_verified_to(const config::DownloadOptions& options, std::string_view url,
                                  const std::filesystem::path& dest, download::MaxSize max_size,
                                  const utils::Cancel* cancel = nullptr);

struct FetchedManifest {
  Manifest manifest;
  std::string update_hash;
};

// The channel manifest of `desc` under the configuration's distribution root;
// none when its update hash is unchanged. A checksum failure also explains
// itself to the user (a mirror being out of step, or an update in progress).
Result<std::optional<FetchedManifest>> download_channel_manifest(
    const config::DownloadOptions& options, const std::optional<std::filesystem::path>& update_hash_path,
    const toolchain::ToolchainDesc& desc, const config::Cfg& cfg);

// One attempt at a component archive: the path of the verified archive in the
// download cache. The archive stays in the cache, for other processes too,
// until `remove_cached_archive`.
Result<std::filesystem::path> download_component(const config::DownloadOptions& options, const download::Url& url,
                                                 std::string_view hash, download::DownloadStatus& status,
                                                 const utils::Cancel* cancel = nullptr);

// Done with the archive of `hash`: deletes it from the cache unless another
// process may still read it (that process deletes it when it is done).
Result<void> remove_cached_archive(const std::filesystem::path& download_dir, std::string_view hash);

// Lets go of every archive this process still holds (those of a change that
// failed), so that a clean-up of the cache may delete them.
void release_archive_holds();

// Deletes the archive of `hash`, its partial file and its lock files, unless
// a process (this one included) may still read or fetch it. Whether it went.
Result<bool> remove_unused_archive(const std::filesystem::path& download_dir, std::string_view hash);

// Deletes the archives of the download cache, with their partial and lock
// files, that no process may still read or fetch; whatever else the folder
// holds stays. A missing folder is nothing to do; a folder that is a link,
// or no folder, fails and nothing is deleted. Other failures do not stop it,
// and the first is returned.
std::expected<void, IoError> remove_unused_downloads(const std::filesystem::path& download_dir);

// Attempts until one succeeds, the failure is not worth retrying, or
// `max_retries` retries are spent. Retried: DownloadingFile and
// BrokenPartialFile as the outermost MorvelError. Once `cancel` is requested
// no further attempt starts and the running transfer stops.
Result<std::filesystem::path> download_component_with_retries(const config::DownloadOptions& options,
                                                              const download::Url& url, std::string_view hash,
                                                              download::DownloadStatus& status, unsigned max_retries,
                                                              const utils::Cancel* cancel = nullptr);

// MORVEL_MAX_RETRIES: a count, 3 when unset, empty or not a number.
unsigned max_retries_from_env(const Process& process);

}  // namespace morvel::dist
