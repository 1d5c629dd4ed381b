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

}  // namespace morvel::config
