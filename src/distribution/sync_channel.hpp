#pragma once
// One attempt to bring a toolchain folder to what the server publishes for
// one toolchain description: fetch the channel manifest, turn the profile
// and the requested components and targets into a change set, and apply it.
// A server without such a manifest gets the legacy format: a channel is a
// list of combined tarballs, one per target.

#include <optional>
#include <string>
#include <vector>

#include "config/cfg.hpp"
#include "config/download_options.hpp"
#include "distribution/install_io.hpp"
#include "distribution/install_options.hpp"
#include "distribution/manifest.hpp"
#include "distribution/component/prefix.hpp"
#include "errors/error.hpp"
#include "toolchain/desc.hpp"

namespace morvel::dist {

struct SyncRequest {
  std::optional<ManifestWithHash> prefetched;
  std::optional<fs::path> update_hash;
  const toolchain::ToolchainDesc* toolchain = nullptr;
  std::optional<Profile> profile;  // absent for an existing toolchain
  const InstallPrefix* prefix = nullptr;
  bool force = false;
  std::vector<std::string> components;
  std::vector<std::string> targets;
  // The installed compiler's version, asked for just before the toolchain
  // is changed, while the old compiler is still there to answer.
  const CompilerVersion* installed_version = nullptr;
};

// The new update hash when the toolchain changed, none when it did not.
// `fetched_date` receives the date of the channel manifest used.
Result<std::optional<std::string>> sync_channel(SyncRequest request, const config::DownloadOptions& options,
                                                std::string& fetched_date, const config::Cfg& cfg);

}  // namespace morvel::dist
