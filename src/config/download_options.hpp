#pragma once
// What one install or update needs for its downloads, taken from the
// configuration. The downloads themselves live in the download layer.

#include <filesystem>
#include <memory>

#include "process/process.hpp"
#include "utils/temp.hpp"

namespace morvel::config {

class Cfg;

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
