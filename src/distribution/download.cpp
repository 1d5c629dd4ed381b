/*
 * Fetches server files and checks each against its ".sha256" companion. companion_hash downloads
 * the companion into a temporary file and takes its first 64 hexadecimal digits;
 * download_and_check and download_verified_to then fetch the file itself, hashing it as it
 * arrives, and compare the two. download_and_check can stop after the companion when the stored
 * update hash matches. download_channel_manifest uses that to skip an unchanged manifest, and
 * parses it otherwise.
 */
#include "distribution/download.hpp"

#include "config/cfg.hpp"
#include "config/dist_server.hpp"
#include "download/download_file.hpp"
#include "download/sha256.hpp"
#include "errors/addresses.hpp"
#include "errors/morvel_error.hpp"
#include "log/log.hpp"
#include "utils/utils.hpp"

namespace morvel::dist {

Result<download::Url> parse_url(std::string_view text) {
  auto u = download::Url::parse(text);
  // The parser's reason stays as the cause, and only the redacted text goes into the context, so
  // credentials in the address do not reach the message.
  if (!u)
    return std::unexpected(
        Error::msg(std::move(u.error())).context(fmt::format("failed to parse url: {}", download::redact_url_text(text))));
  return std::move(*u);
}

namespace {

constexpr std::string_view DOWNLOAD_TARGET = "morvel::dist::download";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first 64 bytes of a companion file. Upper-case digits are kept as they
// are: they then fail the comparison with the computed (lower-case) digest.
Result<std::string> expected_hash(std::string_view text, const download::Url& hash_url) {
  // The size is checked first, so the scan of 64 bytes never reads past the end; a 63-byte
  // companion fails here.
  if (text.size() < 64 || !std::all_of(text.begin(), text.begin() + 64, is_hex_digit))
    return std::unexpected(Error::fmt("the hash file '{}' does not begin with a SHA-256 in hexadecimal digits",
                                      hash_url.redacted()));
  return std::string(text.substr(0, 64));
}

// The SHA-256 that the ".sha256" companion of `url` names.
Result<std::string> companion_hash(const config::DownloadOptions& options, std::string_view url,
                                   const utils::Cancel* cancel = nullptr) {
  // The companion's address is the file's with ".sha256" appended, so "x.toml" gives
  // "x.toml.sha256".
  TRY_ASSIGN(const auto hash_url, parse_url(fmt::format("{}.sha256", url)));
  TRY_ASSIGN(auto hash_file, options.tmp_cx->new_file());
  // Read back below and deleted: nothing to force to disk.
  TRY(download::download_file(hash_url, hash_file.path(), nullptr, nullptr, options.process,
                              download::SyncToDisk::No, COMPANION_MAX_SIZE, cancel));
  // Read whole: the download above caps the companion at COMPANION_MAX_SIZE.
  TRY_ASSIGN(const auto text, utils::read_file("hash", hash_file.path()));
  return expected_hash(text, hash_url);
}

}  // namespace


Result<std::optional<CheckedFile>> download_and_check(const config::DownloadOptions& options, std::string_view url,
                                                      const std::optional<std::filesystem::path>& update_hash_path,
                                                      download::DownloadStatus* status, std::string_view suffix,
                                                      download::MaxSize max_size) {
  TRY_ASSIGN(const std::string hash, companion_hash(options, url));
  // The update hash is taken before the file itself is fetched, so an unchanged version costs only
  // the companion.
  std::string update_hash = hash.substr(0, 20);

  // No path given means the file is always fetched.
  if (update_hash_path) {
    if (utils::is_file(*update_hash_path)) {
      auto stored = utils::read_file("update hash", *update_hash_path);
      // An unreadable stored hash only warns and falls through to a full download, so a damaged
      // update-hash file cannot stop an update; an equal one returns none.
      if (!stored) log::warn(DOWNLOAD_TARGET, "can't read update hash {}, can't skip update", update_hash_path->string());
      else if (*stored == update_hash) return std::nullopt;
    } else {
      // No stored hash yet: logged at debug level and fetched in full.
      log::event(log::Level::Debug, DOWNLOAD_TARGET, "no update hash file found", {{"file", update_hash_path->string()}});
    }
  }

  TRY_ASSIGN(const auto file_url, parse_url(url));
  TRY_ASSIGN(auto file, options.tmp_cx->new_file(suffix));
  download::Sha256 hasher;
  // The file is hashed while it is written, so it is not read a second time to be checked.
  TRY(download::download_file(file_url, file.path(), &hasher, status, options.process, download::SyncToDisk::Yes,
                              max_size));
  const std::string actual = hasher.finish_hex();
  if (actual != hash)
    return std::unexpected(Error::from(MorvelError(morvel_error::ChecksumFailed{file_url.redacted(), hash, actual})));
  log::event(log::Level::Debug, DOWNLOAD_TARGET, "checksum passed", {{"url", file_url.redacted()}});
  // The caller gets the 20-character update hash to store once it has used the file.
  return CheckedFile{std::move(file), std::move(update_hash)};
}

Result<void> download_verified_to(const config::DownloadOptions& options, std::string_view url,
                                  const std::filesystem::path& dest, download::MaxSize max_size,
                                  const utils::Cancel* cancel) {
  // The companion comes first: a missing or malformed companion fails before anything is written
  // at `dest`.
  TRY_ASSIGN(const std::string hash, companion_hash(options, url, cancel));
  TRY_ASSIGN(const auto file_url, parse_url(url));
  download::Sha256 hasher;
  TRY(download::download_file(file_url, dest, &hasher, nullptr, options.process, download::SyncToDisk::Yes, max_size,
                              cancel));
  const std::string actual = hasher.finish_hex();
  if (actual != hash) {
    std::error_code ec;
    // A failure to remove is not reported; the checksum failure is the error returned.
    std::filesystem::remove(dest, ec);
    return std::unexpected(Error::from(MorvelError(morvel_error::ChecksumFailed{file_url.redacted(), hash, actual})));
  }
  log::event(log::Level::Debug, DOWNLOAD_TARGET, "checksum passed", {{"url", file_url.redacted()}});
  return {};
}

Result<std::optional<FetchedManifest>> download_channel_manifest(
    const config::DownloadOptions& options, const std::optional<std::filesystem::path>& update_hash_path,
    const toolchain::ToolchainDesc& desc, const config::Cfg& cfg) {
  TRY_ASSIGN(const auto path, desc.manifest_path(cfg.dist_root_url, cfg.process()));
  // The manifest is fetched from the descriptor's manifest path with ".toml" appended, and its
  // companion from that path with ".toml.sha256" appended.
  const std::string url = fmt::format("{}.toml", path);
  auto checked = download_and_check(options, url, update_hash_path, nullptr, ".toml", MANIFEST_MAX_SIZE);
  if (!checked) {
    const auto* m = checked.error().find<MorvelError>();
    // The explanation is given only when ChecksumFailed is the whole error (its message equals the
    // error's, so no context wraps it), not when it lies deeper as a cause.
    if (m && m->is<morvel_error::ChecksumFailed>() && checked.error().message() == m->message()) {
      log::warn(DOWNLOAD_TARGET, "{}", m->message());
      // An address that does not start with the default server is taken to be a third-party
      // server.
      if (!cfg.dist_root_url.starts_with(config::DEFAULT_DIST_SERVER)) {
        log::info(DOWNLOAD_TARGET, "this might indicate an issue with the third-party release server '{}'",
                  download::redact_url_text(cfg.dist_root_url));
        log::info(DOWNLOAD_TARGET, "see <{}> for more details", addresses::UNOFFICIAL_SERVER_ISSUE);
      } else {
        log::info(DOWNLOAD_TARGET,
                  "this is likely due to an ongoing update of the official release server, please try again later");
        log::info(DOWNLOAD_TARGET, "see <{}> for more details", addresses::SERVER_UPDATE_ISSUE);
      }
    }
    return std::unexpected(std::move(checked).error());
  }
  // None: the stored update hash matched, and the manifest itself was not fetched.
  if (!*checked) return std::nullopt;
  // The temporary file is moved into a local, so it stays in reach while it is read and is named
  // in a parse error.
  const utils::temp::File file = std::move((*checked)->file);
  TRY_ASSIGN(const auto text, utils::read_file("manifest", file.path()));
  auto manifest = Manifest::parse(text);
  if (!manifest)
    return std::unexpected(std::move(manifest).error().context(MorvelError(morvel_error::ParsingFile{"manifest", file.path()})));
  return FetchedManifest{std::move(*manifest), std::move((*checked)->update_hash)};
}

}  // namespace morvel::dist
