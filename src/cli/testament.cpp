/*
 * Builds the version text and the `dump-testament` report from the build_info constants.
 * make_record copies those constants into a BuildRecord. The two cached records differ only in tag
 * and distance, and render turns a record into one line. testament_lines assembles five lines from
 * a record, and dump_testament writes them to the process's standard output.
 */
#include "cli/testament.hpp"

#include <fmt/format.h>

#include "cli/build_info.hpp"
#include "process/process.hpp"

namespace morvel::cli::common {

std::string BuildRecord::render() const {
  std::string out = tag;
  // A zero distance adds nothing, so a build on the tag itself renders as the bare tag. With tag
  // 1.2.0 and distance 3, the text starts "1.2.0+3".
  if (distance != 0) out += fmt::format("+{}", distance);
  // Only the first nine characters of the commit are kept; substr keeps a shorter commit whole.
  out += fmt::format(" ({} {})", commit.substr(0, 9), date);
  if (!modified.empty())
    out += fmt::format(" dirty {} modification{}", modified.size(), modified.size() == 1 ? "" : "s");
  return out;
}

namespace {
BuildRecord make_record(std::string_view tag, unsigned distance) {
  BuildRecord r;
  r.tag = tag;
  r.distance = distance;
  r.commit = build_info::COMMIT;
  r.date = build_info::COMMIT_DATE;
  // An empty branch stays nullopt, which testament_lines prints as "unknown".
  if (!build_info::BRANCH.empty()) r.branch = std::string(build_info::BRANCH);
  for (auto f : build_info::MODIFIED_FILES) r.modified.emplace_back(f);
  return r;
}
}  // namespace

const BuildRecord& build_record() {
  // A function-local static, built once on the first call and reused after that.
  static const BuildRecord record = make_record(build_info::TAG, build_info::DISTANCE);
  return record;
}

const BuildRecord& version_record() {
  static const BuildRecord record = make_record(build_info::PACKAGE_VERSION, 0);
  return record;
}

const std::string& version() {
  static const std::string text = version_record().render();
  return text;
}

std::vector<std::string> testament_lines() { return testament_lines(build_record(), build_info::PACKAGE_VERSION); }

std::vector<std::string> testament_lines(const BuildRecord& build, std::string_view package_version) {
  // A copy with the package version as tag and no distance, like version_record but built from the
  // given record.
  BuildRecord version = build;
  version.tag = package_version;
  version.distance = 0;
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Morvel version renders as: {}\n", version.render()));
  lines.push_back(fmt::format("Current package version: {}\n", package_version));
  lines.push_back(fmt::format("Built from branch: {}\n", build.branch.value_or("unknown")));
  lines.push_back(fmt::format("Commit info: {}\n", build.render()));
  if (build.modified.empty()) {
    lines.push_back("Working tree is clean\n");
  } else {
    lines.push_back(fmt::format("Working tree has {} modification{}\n", build.modified.size(),
                                build.modified.size() == 1 ? "" : "s"));
  }
  return lines;
}

Result<void> dump_testament(const Process& process) {
  for (const auto& line : testament_lines()) {
    // Takes a new terminal and lock for each line; the guard is released at the end of each
    // iteration. A failed write or flush returns with the earlier lines already written.
    ColorableTerminal term = process.stdout_terminal();
    auto guard = term.lock();
    TRY(guard.write(line));
    TRY(guard.flush());
  }
  return {};
}

}  // namespace morvel::cli::common
