// The install road's downloads and unpacking in the program: the download
// layer for manifests, checked files and the archive cache, and the disk
// writer for unpacking.
#include "diskio/budget.hpp"
#include "distribution/component/download_reader.hpp"
#include "distribution/component/tarball.hpp"
#include "distribution/download.hpp"
#include "distribution/install_io.hpp"
#include "download/status.hpp"

namespace morvel::dist {

namespace {

// The archive file as the unpacker's byte stream.
class ArchiveSource final : public archive::ByteSource {
 public:
  explicit ArchiveSource(component::DownloadReader reader) : m_reader(std::move(reader)) {}
  // Each read hands the buffer straight to the download reader, and its result, a byte count or an
  // error, reaches the unpacker unchanged.
  Result<std::size_t> read(std::span<char> buf) override { return m_reader.read(buf); }

 private:
  component::DownloadReader m_reader;
};

// The InstallIo used for installs from the server: each method forwards its arguments to this
// library's download and unpacking functions, apart from the URL parsing and executor choice noted
// below.
class ServerInstallIo final : public InstallIo {
 public:
  Result<std::optional<ManifestWithHash>> download_channel_manifest(const config::DownloadOptions& options,
                                                                    const std::optional<fs::path>& update_hash,
                                                                    const toolchain::ToolchainDesc& desc,
                                                                    const config::Cfg& cfg) override {
    return dist::download_channel_manifest(options, update_hash, desc, cfg);
  }

  Result<std::optional<CheckedDownload>> download_and_check(const config::DownloadOptions& options,
                                                            std::string_view url,
                                                            const std::optional<fs::path>& update_hash,
                                                            download::DownloadStatus* status, std::string_view suffix,
                                                            download::MaxSize max_size) override {
    return dist::download_and_check(options, url, update_hash, status, suffix, max_size);
  }

  Result<fs::path> download_component(const config::DownloadOptions& options, std::string_view url,
                                      std::string_view hash, unsigned retries, download::DownloadStatus& status,
                                      const utils::Cancel& cancel) override {
    // The URL is parsed first, so a malformed one fails before any download starts.
    TRY_ASSIGN(const auto parsed, parse_url(url));
    return download_component_with_retries(options, parsed, hash, status, retries, &cancel);
  }

  Result<std::unique_ptr<component::ComponentPackage>> unpack(const config::DownloadOptions& options,
                                                              const fs::path& archive, BinaryCompression compression,
                                                              utils::temp::Dir dir) override {
    // The disk-write executor is chosen for each archive from the process's RAM and thread
    // settings, so a bad MORVEL_UNPACK_RAM value fails here, before the archive is opened.
    TRY_ASSIGN(auto executor, unpack_executor(options.process));
    TRY_ASSIGN(auto reader, component::open_download_reader(archive));
    TRY_ASSIGN(auto package,
               component::TarballPackage::unpack(std::make_unique<ArchiveSource>(std::move(reader)),
                                                 archive_compression(compression), std::move(dir), std::move(executor)));
    // `dir` moves into the tarball package, which is then wrapped as a DirectoryPackage.
    return std::make_unique<component::DirectoryPackage>(std::move(package));
  }

  Result<component::UnpackedComponent> unpack_component(component::DownloadedComponent downloaded,
                                                        const utils::Cancel& cancel) override {
    return component::unpack_downloaded_component(std::move(downloaded), &cancel);
  }
};

}  // namespace

// Maps the manifest's compression kinds one to one onto the archive library's kinds.
archive::Compression archive_compression(BinaryCompression c) {
  switch (c) {
    case BinaryCompression::GZip: return archive::Compression::GZip;
    case BinaryCompression::XZ: return archive::Compression::XZ;
    case BinaryCompression::ZStd: return archive::Compression::ZStd;
  }
  // Reached only for a value outside the three named ones; such a value is treated as GZip.
  return archive::Compression::GZip;
}

// Reads the unpack RAM limit and the I/O thread count from the process; a bad RAM setting becomes
// an error that names MORVEL_UNPACK_RAM and carries the underlying message.
Result<UnpackSettings> unpack_settings(const Process& process) {
  auto ram = process.unpack_ram();
  if (!ram) return std::unexpected(Error::fmt("MORVEL_UNPACK_RAM: {}", ram.error().message()));
  TRY_ASSIGN(const auto threads, process.io_thread_count());
  // The flag records whether the thread count was set explicitly rather than defaulted;
  // share_unpacking relies on it.
  return UnpackSettings{diskio::unpack_ram_budget(*ram), {threads.count, threads.kind == IoThreadCount::Kind::Explicit}};
}

// Splits the unpack budget among archives unpacked at once: `slots` is how many run together, and
// each gets budget/slots when writes are threaded, else the whole budget. For example, with a
// budget of 10 × `least`, 4 processors and 6 archives, slots = min(10, 4, 6) = 4.
UnpackSharing share_unpacking(const UnpackSettings& settings, std::size_t processors, std::size_t archives) {
  const bool threaded = diskio::writes_threaded(settings.ram_budget, settings.threads);
  // A writer threaded by default stays threaded only with a share of at
  // least the threshold.
  const bool by_default = threaded && !settings.threads.explicit_count;
  // With an explicit thread count, or with unthreaded writes, a slot needs only MIN_UNPACK_RAM.
  const std::uint64_t least = by_default ? diskio::THREADED_RAM_THRESHOLD : diskio::MIN_UNPACK_RAM;
  // There is always at least one slot, even when the budget is smaller than one share.
  std::uint64_t slots = std::max<std::uint64_t>(1, settings.ram_budget / least);
  // There are no more slots than processors or archives, and a count of zero for either is taken
  // as one.
  slots = std::min<std::uint64_t>({slots, std::max<std::size_t>(1, processors), std::max<std::size_t>(1, archives)});
  return {static_cast<std::size_t>(slots), threaded ? settings.ram_budget / slots : settings.ram_budget};
}

// Builds the executor from the same settings without sharing: the whole budget goes to this one
// executor.
Result<std::unique_ptr<diskio::Executor>> unpack_executor(const Process& process) {
  TRY_ASSIGN(const auto settings, unpack_settings(process));
  return diskio::choose_executor(settings.ram_budget, settings.threads);
}

// Each call gives a new instance; the class holds no state.
std::shared_ptr<InstallIo> server_install_io() { return std::make_shared<ServerInstallIo>(); }

}  // namespace morvel::dist
