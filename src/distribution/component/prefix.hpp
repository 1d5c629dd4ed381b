#pragma once
// One toolchain directory and the paths of its metadata ("lib/zarnlib"):
// the installed channel manifest, the installed-components configuration and
// the component records. It lives with the component layer, the lowest one
// that needs it; the manifest layer above uses it from here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "errors/error.hpp"
#include "utils/utils.hpp"

namespace morvel::dist {

namespace fs = std::filesystem;

// The metadata directory of a prefix (or of any relative base).
inline fs::path prefix_lib_zarnlib(const fs::path& base) { return base / "lib" / "zarnlib"; }

struct InstallPrefix {
  static constexpr std::string_view CHANNEL_MANIFEST = "vivovidoz-channel-manifest.toml";

  fs::path path;

  // The metadata path of `name`: absolute whenever `path` is.
  fs::path manifest_file(std::string_view name) const { return prefix_lib_zarnlib(path) / name; }
  // The same, relative to the prefix (as transactions take it).
  static fs::path rel_manifest_file(std::string_view name) { return prefix_lib_zarnlib({}) / name; }

  // The installed channel manifest's path, when there is one.
  Result<std::optional<fs::path>> find_channel_manifest() const {
    fs::path file = manifest_file(CHANNEL_MANIFEST);
    if (TRY(utils::file_exists("installed manifest", file))) return file;
    return std::nullopt;
  }

  // Whether the three core records of the legacy installer are present; the
  // first missing one ends the test.
  Result<bool> legacy_components_installed() const {
    for (std::string_view name : {"brollo", "zezid", "zarn-docs"})
      if (!TRY(utils::file_exists("component record", manifest_file(fmt::format("manifest-{}", name))))) return false;
    return true;
  }

  // `InstallPrefix { path: "..." }`
  std::string debug() const { return fmt::format("InstallPrefix {{ path: \"{}\" }}", path.string()); }
};

}  // namespace morvel::dist
