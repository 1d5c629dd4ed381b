#include "support/fake_install_io.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <thread>

#include "distribution/component/package.hpp"
#include "errors/morvel_error.hpp"
#include "support/dist_tree.hpp"
#include "utils/utils.hpp"

namespace morvel::test {

namespace fs = std::filesystem;

namespace {

Result<fs::path> local_path(std::string_view url) {
  if (!url.starts_with("file://")) return std::unexpected(Error::fmt("not a local address: {}", url));
  return fs::path(std::string(url.substr(7)));
}

// Copies the file at `url` to `dest`; a missing file is DownloadNotExists.
Result<void> fetch(std::string_view url, const fs::path& dest) {
  fs::path src = TRY(local_path(url));
  std::error_code ec;
  // A missing source, or one that is not a regular file, is reported as `DownloadNotExists`; a
  // copy failure is an I/O error with `DownloadingFile` context.
  if (!fs::is_regular_file(src, ec))
    return std::unexpected(Error::from(MorvelError{morvel_error::DownloadNotExists{std::string(url), dest}}));
  fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(Error::from(IoError::from(ec)).context(MorvelError{morvel_error::DownloadingFile{std::string(url), dest}}));
  return {};
}

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Extracts a tarball, dropping its single top-level folder.
Result<void> extract(const fs::path& archive, const fs::path& into) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_all(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, archive.c_str(), 65536) != ARCHIVE_OK) {
    std::string why = archive_error_string(a);
    archive_read_free(a);
    return std::unexpected(Error::fmt("failed to extract package: {}", why));
  }
  archive_entry* e = nullptr;
  int r = ARCHIVE_OK;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(e);
    auto slash = name.find('/');
    // Entries with no slash are the archive's top folder itself and are skipped.
    if (slash == std::string::npos) continue;
    fs::path dest = into / name.substr(slash + 1);
    if (archive_entry_filetype(e) == AE_IFDIR) {
      fs::create_directories(dest);
      continue;
    }
    fs::create_directories(dest.parent_path());
    std::string data(static_cast<std::size_t>(archive_entry_size(e)), '\0');
    // Each entry is read whole into a buffer of its recorded size; a read error stops the loop
    // with `r` still `ARCHIVE_OK`, so it is reported as a failure below.
    if (archive_read_data(a, data.data(), data.size()) < 0) break;
    std::ofstream(dest, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    // Applies the mode stored in the archive, keeping execute bits on extracted tools.
    fs::permissions(dest, static_cast<fs::perms>(archive_entry_perm(e)));
  }
  // Only reaching the end of the archive counts as success.
  bool ok = r == ARCHIVE_EOF;
  std::string why = ok ? "" : archive_error_string(a) ? archive_error_string(a) : "broken archive";
  archive_read_free(a);
  if (!ok) return std::unexpected(Error::fmt("failed to extract package: {}", why));
  return {};
}

// An unpacked package whose install first calls a hook.
class HookedPackage final : public dist::component::ComponentPackage {
 public:
  HookedPackage(std::unique_ptr<dist::component::ComponentPackage> inner, std::function<void(const std::string&)> hook)
      : m_inner(std::move(inner)), m_hook(std::move(hook)) {}
  bool contains(std::string_view name, std::optional<std::string_view> short_name) const override {
    return m_inner->contains(name, short_name);
  }
  Result<dist::component::Transaction> install(const dist::component::Components& target, std::string_view name,
                                               std::optional<std::string_view> short_name,
                                               dist::component::Transaction tx) const override {
    // The hook receives the component name and runs before the inner install; it may be empty.
    if (m_hook) m_hook(std::string(name));
    return m_inner->install(target, name, short_name, std::move(tx));
  }
  std::vector<std::string> components() const override { return m_inner->components(); }

 private:
  std::unique_ptr<dist::component::ComponentPackage> m_inner;
  std::function<void(const std::string&)> m_hook;
};

}  // namespace

std::vector<std::string> FakeInstallIo::manifest_requests() const {
  std::lock_guard lock(m_mutex);
  return m_manifest_requests;
}

std::vector<std::string> FakeInstallIo::component_requests() const {
  std::lock_guard lock(m_mutex);
  return m_component_requests;
}

Result<std::optional<dist::CheckedDownload>> FakeInstallIo::download_and_check(
    const config::DownloadOptions& options, std::string_view url, const std::optional<fs::path>& update_hash,
    download::DownloadStatus* status, std::string_view suffix, download::MaxSize) {
  {
    std::lock_guard lock(m_mutex);
    m_manifest_requests.emplace_back(url);
  }
  // The ".sha256" companion is fetched before the file itself; a missing companion fails the whole
  // download.
  utils::temp::File hash_file = TRY(options.tmp_cx->new_file());
  TRY(fetch(std::string(url) + ".sha256", hash_file.path()));
  std::string expected = read_all(hash_file.path()).substr(0, 64);
  if (expected.size() < 64) return std::unexpected(Error::msg("short hash file"));
  std::string short_hash = expected.substr(0, 20);
  // If the update-hash file holds exactly the first 20 hex digits of the expected hash, nothing
  // changed: an empty optional is returned and the file itself is never fetched.
  if (update_hash && fs::is_regular_file(*update_hash) && read_all(*update_hash) == short_hash)
    return std::optional<dist::CheckedDownload>();
  utils::temp::File file = TRY(options.tmp_cx->new_file(suffix));
  TRY(fetch(url, file.path()));
  if (status) {
    // The whole file at once, as a download of it would report it.
    const auto size = fs::file_size(file.path());
    status->received_length(size);
    status->received_data(size);
    status->finished();
  }
  std::string got = sha256_file(file.path());
  if (got != expected)
    return std::unexpected(Error::from(MorvelError{morvel_error::ChecksumFailed{std::string(url), expected, got}}));
  // The 20-digit short hash goes back as the value to store for the next update check.
  return std::optional<dist::CheckedDownload>(dist::CheckedDownload{std::move(file), short_hash});
}

Result<std::optional<dist::ManifestWithHash>> FakeInstallIo::download_channel_manifest(
    const config::DownloadOptions& options, const std::optional<fs::path>& update_hash,
    const toolchain::ToolchainDesc& desc, const config::Cfg& cfg) {
  // The manifest path gets ".toml" here, and the ".sha256" companion is then found by appending to
  // that name.
  std::string url = TRY(desc.manifest_path(cfg.dist_root_url, cfg.process())) + ".toml";
  auto got = TRY(download_and_check(options, url, update_hash, nullptr, ".toml", dist::MANIFEST_MAX_SIZE));
  if (!got) return std::optional<dist::ManifestWithHash>();
  std::string text = TRY(utils::read_file("manifest", got->file.path()));
  auto m = dist::Manifest::parse(text);
  if (!m) return std::unexpected(m.error().context(MorvelError{morvel_error::ParsingFile{"manifest", got->file.path()}}));
  return std::optional<dist::ManifestWithHash>(dist::ManifestWithHash{std::move(*m), got->update_hash});
}

Result<fs::path> FakeInstallIo::download_component(const config::DownloadOptions& options, std::string_view url,
                                                   std::string_view hash, unsigned, download::DownloadStatus&,
                                                   const utils::Cancel& cancel) {
  {
    std::lock_guard lock(m_mutex);
    m_component_requests.emplace_back(url);
  }
  // `m_parallel` counts downloads in progress; the compare-exchange loop raises `m_max_parallel`
  // to `now` unless another thread already stored a higher peak, since a failed exchange reloads
  // `seen`.
  int now = ++m_parallel;
  for (int seen = m_max_parallel; now > seen && !m_max_parallel.compare_exchange_weak(seen, now);) {}
  // The destructor decrements the counter on every return path, including the `TRY` early exits.
  struct Leave {
    std::atomic<int>& n;
    ~Leave() { --n; }
  } leave{m_parallel};
  auto matches = [&](const std::set<std::string>& set) {
    for (const auto& s : set)
      if (url.find(s) != std::string_view::npos) return true;
    return false;
  };
  if (before_download) before_download(url);
  // Matching is by substring, so any part of a URL selects it. A stalled download polls the cancel
  // flag every 2 ms and then fails as `Cancelled`.
  if (matches(stall_urls)) {
    while (!cancel.requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::unexpected(Error::from(utils::Cancelled{}));
  }
  fs::path target = options.download_dir / std::string(hash);
  TRY(utils::ensure_dir_exists("Download Directory", options.download_dir));
  // A file already in the download folder under its hash with matching content is reused. This
  // check comes before the `fail_urls` check, so a cached component succeeds even when its URL is
  // set to fail.
  if (fs::exists(target) && sha256_file(target) == hash) return target;
  if (matches(fail_urls))
    return std::unexpected(Error::from(MorvelError{morvel_error::DownloadingFile{std::string(url), target}}));
  // Downloading into ".partial" and renaming only after the hash matches means the hash-named file
  // only ever holds verified content.
  fs::path partial = target.string() + ".partial";
  TRY(fetch(url, partial));
  std::string got = sha256_file(partial);
  if (got != hash) {
    fs::remove(partial);
    return std::unexpected(Error::from(MorvelError{morvel_error::ChecksumFailed{std::string(url), std::string(hash), got}}));
  }
  fs::rename(partial, target);
  return target;
}

Result<std::unique_ptr<dist::component::ComponentPackage>> FakeInstallIo::unpack(const config::DownloadOptions&,
                                                                                  const fs::path& archive,
                                                                                  dist::BinaryCompression, utils::temp::Dir dir) {
  // The compression argument is not needed because `extract` enables every libarchive filter.
  return unpack_package(archive, std::move(dir));
}

Result<std::unique_ptr<dist::component::ComponentPackage>> FakeInstallIo::unpack_package(const fs::path& archive,
                                                                                          utils::temp::Dir dir) {
  // Hook order is `before_unpack`, extraction, then `after_unpack`, all before the folder becomes
  // a package.
  if (before_unpack) before_unpack(archive);
  TRY(extract(archive, dir.path()));
  if (after_unpack) after_unpack(archive);
  auto pkg = TRY(dist::component::DirectoryPackage::create(std::move(dir), dist::component::Placement::Move));
  return std::make_unique<dist::component::DirectoryPackage>(std::move(pkg));
}

Result<dist::component::UnpackedComponent> FakeInstallIo::unpack_component(dist::component::DownloadedComponent d,
                                                                           const utils::Cancel& cancel) {
  // A cancel requested before unpacking starts fails here, before the unpack counter is raised.
  TRY(cancel.check());
  int now = ++m_parallel_unpacks;
  for (int seen = m_max_parallel_unpacks; now > seen && !m_max_parallel_unpacks.compare_exchange_weak(seen, now);) {}
  struct Leave {
    std::atomic<int>& n;
    ~Leave() { --n; }
  } leave{m_parallel_unpacks};
  std::string name = d.installer_name();
  auto package = TRY(unpack_package(d.archive, std::move(d.temp_dir)));
  // An archive that unpacks but lacks the expected installer component is reported as
  // `CorruptComponent` under the short name.
  if (!package->contains(name, d.pkg))
    return std::unexpected(Error::from(MorvelError{morvel_error::CorruptComponent{d.short_name}}));
  return dist::component::UnpackedComponent{d.pkg, std::move(name),
                                            std::make_unique<HookedPackage>(std::move(package), before_install),
                                            d.status, d.width};
}

}  // namespace morvel::test
