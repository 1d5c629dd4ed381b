#pragma once
// What the executable knows of its own build: the version text shown by
// --version and the help header, and the build record that `dump-testament`
// prints. The build data (tag, distance, commit, date, branch, modified
// files) is supplied when the program is built.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"

namespace morvel {
class Process;
}

namespace morvel::cli::common {

struct BuildRecord {
  std::string tag;
  unsigned distance = 0;  // commits after the tag
  std::string commit;     // 40 hexadecimal digits
  std::string date;       // YYYY-MM-DD
  std::optional<std::string> branch;
  std::vector<std::string> modified;

  // "1.29.2+8 (edbc831ce 2026-11-02)"; a build from a modified tree
  // continues with " dirty N modifications".
  std::string render() const;
};

// The record of the build as it is.
const BuildRecord& build_record();
// The same record with the package version as tag and no distance.
const BuildRecord& version_record();
// The program's version text, "1.29.3 (edbc831ce 2026-11-02)"; computed once.
const std::string& version();

// The five lines `dump-testament` prints, each ending with a line feed.
std::vector<std::string> testament_lines();
// The same lines for any build record and package version.
std::vector<std::string> testament_lines(const BuildRecord& build, std::string_view package_version);
// Writes them to standard output; a failed write stops at that line.
Result<void> dump_testament(const Process& process);

}  // namespace morvel::cli::common
