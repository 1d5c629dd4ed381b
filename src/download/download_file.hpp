#pragma once
// One URL into one local file: the single entry point of every transfer.
//
// The back end is chosen per call from MORVEL_USE_CURL and MORVEL_USE_ZARNLS,
// the timeout read from MORVEL_DOWNLOAD_TIMEOUT (default 180 s). With
// resumption on, the bytes of a partial file at the path are replayed
// through the hasher and the status before the rest is asked for, so the
// hasher sees the whole file once, in order. A server that answers with the
// whole file instead of the rest is asked again for the whole file, and the
// hasher and the status start over. On failure the partial file is kept
// only when resuming and the HTTP client timed out or could not connect, or
// when the transfer was stopped through `cancel` (the bytes are sound, a
// later attempt resumes from them), and never once the free-space reserve
// stopped a download of the process; otherwise the file is removed. Errors are classified: an I/O error
// passes unchanged, a resource the server does not have (404 and other 4xx
// but 416, a missing file) gets DownloadNotExists, everything else
// DownloadingFile. Hashes are never checked here: callers compare.
//
// Every download fits the file system it goes to: an announced length larger
// than the space free there is refused before anything is written, and a body
// of unknown length is stopped before it would leave less than 16 MiB free.
// Downloads that run at once share that free space: each counts what the
// others were promised as taken, so the reserve holds for all of them.
// Both errors name the address and carry the system's "no space" error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string_view>

#include "download/backend.hpp"
#include "download/sha256.hpp"
#include "download/status.hpp"
#include "download/url.hpp"
#include "errors/error.hpp"
#include "process/process.hpp"

namespace morvel::download {

// Whether the finished file is forced to disk before the call returns. A
// file its caller reads back at once and deletes (a ".sha256" companion)
// gains nothing from that but the wait, which on a busy disk is the dearest
// part of a small download.
enum class SyncToDisk { Yes, No };

// The most bytes the whole file may have. A file announced or received
// beyond it fails the download at that moment ("... is larger than N
// bytes"), so a small file that a server makes huge costs neither disk nor
// memory.
struct MaxSize {
  std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
};
inline constexpr MaxSize NO_MAX_SIZE{};

// Test-only: the bytes free on the target's file system before the
// downloads running now wrote (each byte any of them writes takes one), in
// place of what the system says, so a test can reach the limit without
// filling a disk. Never set outside tests.
inline constexpr std::string_view TEST_FREE_SPACE_VAR = "MORVEL_TEST_ONLY_FREE_SPACE";

Result<void> download_file_with_resume(const Url& url, const std::filesystem::path& path, Sha256* hasher,
                                       bool resume_from_partial, DownloadStatus* status, const Process& process,
                                       SyncToDisk sync = SyncToDisk::Yes, MaxSize max_size = NO_MAX_SIZE,
                                       const utils::Cancel* cancel = nullptr);

inline Result<void> download_file(const Url& url, const std::filesystem::path& path, Sha256* hasher,
                                  DownloadStatus* status, const Process& process, SyncToDisk sync = SyncToDisk::Yes,
                                  MaxSize max_size = NO_MAX_SIZE, const utils::Cancel* cancel = nullptr) {
  return download_file_with_resume(url, path, hasher, false, status, process, sync, max_size, cancel);
}

// The back end the environment asks for, with its warnings and info lines.
DownloadBackend backend_from_env(const Process& process);
// MORVEL_DOWNLOAD_TIMEOUT, or 180 seconds.
Result<std::chrono::seconds> timeout_from_env(const Process& process);

// Whether a failed resumable download kept its partial file: the HTTP client
// timed out or could not connect.
bool keeps_partial_file(const Error& error);

}  // namespace morvel::download
