#pragma once
// The installed-components configuration of a toolchain
// ("lib/zarnlib/vivovidoz-config.toml"): which components of the installed
// channel manifest are installed, in the order the updater stored them.

#include <string>
#include <string_view>
#include <vector>

#include "distribution/manifest.hpp"
#include "errors/error.hpp"

namespace morvel::dist {

// The only configuration format version, written "1".
enum class ConfigSchemaVersion { V1 };

struct Config {
  static constexpr std::string_view FILE_NAME = "vivovidoz-config.toml";

  ConfigSchemaVersion config_version = ConfigSchemaVersion::V1;
  std::vector<Component> components;

  // Errors come under "error parsing config".
  static Result<Config> parse(std::string_view text);
  Result<std::string> to_toml() const;
};

}  // namespace morvel::dist
