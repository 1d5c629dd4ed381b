/*
 * Builds one install's download settings from a Cfg, and tells which cache file names belong to an
 * archive.
 */
#include "config/download_options.hpp"

#include "config/cfg.hpp"

namespace morvel::config {

DownloadOptions DownloadOptions::from_cfg(const Cfg& cfg) {
  return DownloadOptions{
      std::make_shared<utils::temp::Context>(cfg.morvel_dir / "tmp", cfg.dist_root_server),
      cfg.download_dir,
      cfg.quiet ? ProgressDrawTarget{} : cfg.process().progress_draw_target(),
      cfg.process(),
  };
}

std::optional<std::string_view> cached_archive_of(std::string_view name) {
  // A SHA-256 digest in lower-case hexadecimal.
  constexpr std::size_t HASH_LEN = 64;
  // The first 64 characters must all be lower-case hex, and the rest must equal one suffix
  // exactly: "<hash>.partial" gives the hash, "<hash>.tmp" gives nothing, and the empty suffix
  // matches the bare archive.
  if (name.size() < HASH_LEN || name.substr(0, HASH_LEN).find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  for (auto suffix : CACHE_SUFFIXES)
    if (name.substr(HASH_LEN) == suffix) return name.substr(0, HASH_LEN);
  return std::nullopt;
}

}  // namespace morvel::config
