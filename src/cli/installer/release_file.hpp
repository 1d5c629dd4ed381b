#pragma once
// The release file "release-stable.toml" on the update root: which version of
// morvel is the newest. Two top-level keys matter, "schema-version" (only "1"
// is known) and "version" (the text, used unchanged in comparisons and in the
// setup program's address, so only the characters of a version are taken:
// letters, digits, '.', '-' and '+', at most 64); any other key is ignored, so a later server may
// add keys without breaking older managers.

#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace morvel::cli::installer {

// The "version" text of a release file, or "unable to parse morvel release
// file" over what is wrong with it (TOML syntax, a missing key, a value of
// another type, another schema, a version that is not one).
Result<std::string> parse_release_file(std::string_view text);

}  // namespace morvel::cli::installer
