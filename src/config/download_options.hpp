#pragma once
// What one install or update needs for its downloads, taken from the
// configuration. The downloads themselves live in the download layer.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "process/process.hpp"
#include "utils/temp.hpp"

namespace morvel::config {

class Cfg;

// The names the download cache keeps for an archive, "<sha256><suffix>": the
// archive's own first, then its partial download and its two lock files.
inline constexpr std::string_view CACHE_PARTIAL = ".partial", CACHE_FETCHING = ".lock", CACHE_USE = ".use";
inline constexpr std::string_view CACHE_SUFFIXES[] = {"", CACHE_PARTIAL, CACHE_FETCHING, CACHE_USE};
// The archive's hash, when `name` is one of the names kept for an archive.
std::optional<std::string_view> cached_archive_of(std::string_view name);

struct DownloadOptions {
  // Rooted at "tmp" in the morvel home; carries the distribution server.
  std::shared_ptr<utils::temp::Context> tmp_cx;
  // The configuration's "downloads" folder (a reference: the Cfg outlives
  // the options).
  const std::filesystem::path& download_dir;
  // Where progress is drawn: nowhere for a quiet configuration.
  ProgressDrawTarget progress;
  const Process& process;

  static DownloadOptions from_cfg(const Cfg& cfg);
};

}  // namespace morvel::config
