#pragma once
// A stand-in for the download and unpacking layers that reads a distribution
// tree on disk (support/dist_tree.hpp) through "file://" addresses: checked
// downloads with ".sha256" companions and update hashes, a download cache
// named by hash, and libarchive to unpack. Tests use it to drive the install
// road, and can make chosen archives fail, stall or arrive corrupt.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "distribution/install_io.hpp"

namespace morvel::test {

class FakeInstallIo : public dist::InstallIo {
 public:
  Result<std::optional<dist::ManifestWithHash>> download_channel_manifest(
      const config::DownloadOptions& options, const std::optional<std::filesystem::path>& update_hash,
      const toolchain::ToolchainDesc& desc, const config::Cfg& cfg) override;
  Result<std::optional<dist::CheckedDownload>> download_and_check(const config::DownloadOptions& options,
                                                                   std::string_view url,
                                                                   const std::optional<std::filesystem::path>& update_hash,
                                                                   download::DownloadStatus* status,
                                                                   std::string_view suffix,
                                                                   download::MaxSize max_size) override;
  Result<std::filesystem::path> download_component(const config::DownloadOptions& options, std::string_view url,
                                                   std::string_view hash, unsigned retries,
                                                   download::DownloadStatus& status,
                                                   const utils::Cancel& cancel) override;
  Result<std::unique_ptr<dist::component::ComponentPackage>> unpack(const config::DownloadOptions& options,
                                                                    const std::filesystem::path& archive,
                                                                    dist::BinaryCompression compression,
                                                                    utils::temp::Dir dir) override;
  Result<dist::component::UnpackedComponent> unpack_component(dist::component::DownloadedComponent downloaded,
                                                              const utils::Cancel& cancel) override;

  // Archive downloads whose URL contains one of these fail ("server died").
  std::set<std::string> fail_urls;
  // Archive downloads whose URL contains one of these wait until cancelled.
  std::set<std::string> stall_urls;
  // Called before each archive download with its address (on its worker).
  std::function<void(std::string_view)> before_download;
  // Called in each install (on its worker) before the component's files move.
  std::function<void(const std::string&)> before_install;
  // Called in each unpack (on its worker) before it starts.
  std::function<void(const std::filesystem::path&)> before_unpack;
  // Called in each unpack once the archive is extracted.
  std::function<void(const std::filesystem::path&)> after_unpack;

  // What was asked for, in order.
  std::vector<std::string> manifest_requests() const;
  std::vector<std::string> component_requests() const;
  int max_parallel_downloads() const { return m_max_parallel; }
  int max_parallel_unpacks() const { return m_max_parallel_unpacks; }

 private:
  Result<std::unique_ptr<dist::component::ComponentPackage>> unpack_package(const std::filesystem::path& archive,
                                                                            utils::temp::Dir dir);
  mutable std::mutex m_mutex;
  std::vector<std::string> m_manifest_requests;
  std::vector<std::string> m_component_requests;
  std::atomic<int> m_parallel{0};
  std::atomic<int> m_max_parallel{0};
  std::atomic<int> m_parallel_unpacks{0};
  std::atomic<int> m_max_parallel_unpacks{0};
};

// Installs a FakeInstallIo for the lifetime of the value.
class ScopedFakeInstallIo {
 public:
  ScopedFakeInstallIo() : m_io(std::make_shared<FakeInstallIo>()), m_previous(dist::set_install_io(m_io)) {}
  ~ScopedFakeInstallIo() { dist::set_install_io(m_previous); }
  FakeInstallIo* operator->() const { return m_io.get(); }
  FakeInstallIo& operator*() const { return *m_io; }

 private:
  std::shared_ptr<FakeInstallIo> m_io;
  std::shared_ptr<dist::InstallIo> m_previous;
};

}  // namespace morvel::test
