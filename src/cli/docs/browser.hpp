#pragma once
// Showing an address in the user's web browser, and the `file:` address of
// a documentation file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::docs {

// "file://" and the absolute `file` with each segment percent-encoded as a
// URL path segment, then "#" and the percent-encoded fragment when one is
// given. A relative path or a name that is not UTF-8 cannot be written as
// such an address: the error names `shown`, the path as the caller has it.
Result<std::string> file_url(const std::filesystem::path& file, const std::optional<std::string>& fragment,
                             std::string_view shown);

// Starts the browser on `url` without waiting for it: the program `BROWSER`
// names when that variable is set, else the desktop's opener (xdg-open).
// It gets the address as its only argument and the null device as its
// standard streams. Fails with "couldn't open browser", naming the program
// tried and pointing to `path_command`, the command that prints the path of
// the same page.
Result<void> open_browser(const Process& process, const std::string& url, std::string_view path_command);

}  // namespace morvel::cli::docs
