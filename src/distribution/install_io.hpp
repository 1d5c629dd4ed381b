#pragma once
// What the install road needs from the download and unpacking layers, as one
// interface: fetching a channel manifest and any checked server file,
// fetching a component archive into the download cache, and unpacking an
// archive into an installer package. The layers that implement it sit above
// this one, so the program registers its implementation at start-up
// (`set_install_io`); tests register one that reads a local tree.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/cfg.hpp"
#include "config/download_options.hpp"
#include "distribution/component/install_task.hpp"
#include "distribution/component/package.hpp"
#include "distribution/download.hpp"
#include "distribution/manifest.hpp"
#include "diskio/budget.hpp"
#include "errors/error.hpp"
#include "toolchain/desc.hpp"
#include "utils/cancel.hpp"
#include "utils/temp.hpp"

namespace morvel::dist {

namespace fs = std::filesystem;

using ManifestWithHash = FetchedManifest;
using CheckedDownload = CheckedFile;

class InstallIo {
 public:
  virtual ~InstallIo() = default;

  // The channel manifest of `desc` and the update hash of its published
  // file; none when that hash equals the one stored at `update_hash`.
  virtual Result<std::optional<ManifestWithHash>> download_channel_manifest(
      const config::DownloadOptions& options, const std::optional<fs::path>& update_hash,
      const toolchain::ToolchainDesc& desc, const config::Cfg& cfg) = 0;

  // Any server file (at most `max_size`) proved against its ".sha256"
  // companion, into a temporary file named with `suffix`, its progress on
  // `status` when given; none when unchanged.
  virtual Result<std::optional<CheckedDownload>> download_and_check(const config::DownloadOptions& options,
                                                                    std::string_view url,
                                                                    const std::optional<fs::path>& update_hash,
                                                                    download::DownloadStatus* status,
                                                                    std::string_view suffix,
                                                                    download::MaxSize max_size) = 0;

  // One component archive into the download cache, retried up to
  // `retries` times, its progress on `status`; the path of the verified
  // archive. Once `cancel` is requested no attempt starts and the running
  // transfer stops (its partial file is kept for a later resume).
  virtual Result<fs::path> download_component(const config::DownloadOptions& options, std::string_view url,
                                              std::string_view hash, unsigned retries,
                                              download::DownloadStatus& status, const utils::Cancel& cancel) = 0;

  // Unpacks `archive` into `dir` and reads it as an installer package.
  virtual Result<std::unique_ptr<component::ComponentPackage>> unpack(const config::DownloadOptions& options,
                                                                      const fs::path& archive,
                                                                      BinaryCompression compression,
                                                                      utils::temp::Dir dir) = 0;

  // Unpacks one downloaded archive into its temporary directory
  // (component::unpack_downloaded_component, with its progress line). Runs
  // on a blocking worker, possibly beside other unpacks; gives up early once
  // `cancel` is requested.
  virtual Result<component::UnpackedComponent> unpack_component(component::DownloadedComponent downloaded,
                                                                const utils::Cancel& cancel) = 0;
};

archive::Compression archive_compression(BinaryCompression c);

// What the disk writer of one unpacking is made from: the memory budget
// (MORVEL_UNPACK_RAM) and the I/O thread count (MORVEL_IO_THREADS).
struct UnpackSettings {
  std::uint64_t ram_budget = 0;
  diskio::IoThreads threads;
};
Result<UnpackSettings> unpack_settings(const Process& process);

// How unpacks running at once split the budget: at most one per processor
// (decoding is what takes the time) and one per archive, each with an equal
// share, so that together they stay within the budget. A share is never so
// small that the writer chosen for it differs from the one the whole budget
// gives: at least 512 MiB when that is the threaded one, else at least the
// 32 MiB minimum (a single-threaded writer holds at most one 16 MiB chunk).
struct UnpackSharing {
  std::size_t slots = 1;
  // What each unpack's writer is given: a threaded writer fills buffers up
  // to it, so it gets its share; a single-threaded one only names it in its
  // low-memory warning, so it gets the whole budget, as a lone unpack would.
  std::uint64_t writer_budget = 0;
};
UnpackSharing share_unpacking(const UnpackSettings& settings, std::size_t processors, std::size_t archives);

// The disk writer for one unpacking, as MORVEL_UNPACK_RAM and
// MORVEL_IO_THREADS choose it.
Result<std::unique_ptr<diskio::Executor>> unpack_executor(const Process& process);

// The implementation in use; errors with a clear message when none was registered.
Result<InstallIo*> install_io();
// Replaces the implementation; returns the previous one.
std::shared_ptr<InstallIo> set_install_io(std::shared_ptr<InstallIo> io);

// The program's implementation: the download layer (libcurl or the native
// client, "file://" included) and the disk writer. Making it loads nothing.
std::shared_ptr<InstallIo> server_install_io();

}  // namespace morvel::dist
