#pragma once
// The distribution server: where channel manifests and archives come from.

#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "process/process.hpp"

namespace morvel::config {

// Scheme and host of the official distribution service, without a path.
inline constexpr std::string_view DEFAULT_DIST_SERVER = "https://static.zarn-lang.org";

// MORVEL_DIST_SERVER unchanged, else MORVEL_DIST_ROOT with one trailing
// "/dist" removed, else the default server. Empty values count as unset; a
// value that is not valid Unicode is the environment-variable error.
Result<std::string> dist_root_server_from_env(const Process& process);

// `url` with every occurrence of the default server replaced by `server`.
std::string default_dist_server(std::string_view url, std::string_view server);

}  // namespace morvel::config
