#pragma once
// Which toolchain is active for the current directory, and why. Sources, in
// order: a "+toolchain" argument, MORVEL_TOOLCHAIN, then a walk from the
// current directory up to the root where, in each directory, an overrides
// entry of the settings beats a "zarn-toolchain" file, which beats a
// "zarn-toolchain.toml" file; last the default toolchain of the settings.

#include <filesystem>
#include <optional>
#include <utility>

#include "config/cfg.hpp"
#include "errors/error.hpp"
#include "errors/morvel_error.hpp"
#include "local/active_source.hpp"
#include "local/toolchain_file.hpp"
#include "settings/settings.hpp"
#include "toolchain/names.hpp"

namespace morvel::local {

using FoundOverride = std::pair<OverrideConfig, ActiveSource>;
using ActiveToolchain = std::pair<toolchain::LocalToolchainName, ActiveSource>;

// Every source before the default toolchain; nothing when none applies.
Result<std::optional<FoundOverride>> find_override(config::Cfg& cfg);
// The walk from `dir` up to the root, under a view of the loaded settings.
Result<std::optional<FoundOverride>> find_override_from_dir_walk(config::Cfg& cfg, const std::filesystem::path& dir,
                                                                const settings::Settings& settings);
// The toolchain file of one directory of the walk; nothing when it holds no
// readable one (the walk goes on to the parent).
Result<std::optional<FoundOverride>> toolchain_file_override(config::Cfg& cfg, const std::filesystem::path& dir,
                                                            const settings::Settings& settings);
// The override a parsed toolchain file stands for.
Result<OverrideConfig> override_from_toolchain_file(config::Cfg& cfg, const ToolchainFile& file);

// The active toolchain and why; nothing when no toolchain is configured at all.
Result<std::optional<ActiveToolchain>> active_toolchain(config::Cfg& cfg);
// The settings' default toolchain (or the fallback settings'), completed
// with the default host.
Result<std::optional<toolchain::ToolchainName>> default_toolchain(config::Cfg& cfg);

}  // namespace morvel::local
