#pragma once
// The local documentation server of `morvel doc --serve`: a toolchain's
// documentation folder over HTTP on 127.0.0.1, for browsers that cannot open
// `file://` addresses.
//
// A page the user has open elsewhere can make the browser send requests to
// any address, through any name it makes resolve to 127.0.0.1, so the server
// answers only requests addressed to its own port on 127.0.0.1 or
// `localhost` (the names no page controls) or naming no host at all (a
// browser always names one), never serves a file outside the documentation
// folder (no "..", no roots, and no link that leads out of it), and never
// decodes the path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/docs/document.hpp"
#include "errors/error.hpp"
#include "platform/http_server.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::docs {

// The content type of a served file, from its extension (compared exactly).
std::string_view content_type_for(const std::filesystem::path& path);

// The folder being served and the address it is served on.
struct ServedRoot {
  std::filesystem::path root;       // the documentation root, ending with a separator
  std::filesystem::path canonical;  // the same with every link resolved
  std::uint16_t port = 0;           // the port in the Host headers answered
};

// The response to one request: the file the target names, or 404.
platform::HttpResponse serve_file(const platform::HttpRequest& request, const ServedRoot& served);

// Serves `root` on a free loopback port, opens the browser on the address of
// `doc` (relative to the root, or absolute inside it) and serves until the
// process is interrupted by SIGINT or SIGTERM; returns the exit status a
// shell reports for that signal (128 + its number) once every connection
// has ended. A browser that cannot start ends it before anything is served,
// with the help `open_browser` gives, naming `path_command`.
Result<int> serve_docs(const Process& process, const std::filesystem::path& root, const Document& doc,
                       std::string_view path_command);

}  // namespace morvel::cli::docs
