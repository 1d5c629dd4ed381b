/*
 * Removes what ended processes left in the temporary area, sparing the backups that a toolchain's
 * journals still name. The names to spare are built in a callback given to `remove_ended`; when
 * the journals cannot be read, it returns nullopt and every item is kept.
 */
#include "distribution/component/temp_cleanup.hpp"

#include "distribution/component/journal.hpp"
#include "errors/text.hpp"
#include "log/log.hpp"

namespace morvel::dist::component {

namespace {
constexpr std::string_view TEMP_CLEANUP_TARGET = "morvel::dist::temp";
}

std::expected<void, IoError> remove_ended_temp_items(const utils::temp::Context& temp, const fs::path& toolchains_dir) {
  return temp.remove_ended([&]() -> std::optional<std::set<std::string>> {
    auto backups = backups_named_by_journals(toolchains_dir);
    if (!backups) {
      log::debug(TEMP_CLEANUP_TARGET, "keeping every temporary file: {}", backups.error().to_alternate_string());
      return std::nullopt;
    }
    // Items lie directly under the root and their names are unique.
    std::set<std::string> names;
    // Only the final name is kept, compared against the items directly under the temp root.
    for (const auto& b : *backups) names.insert(b.filename().string());
    return names;
  });
}

void clear_ended_temp_items(const utils::temp::Context& temp, const fs::path& prefix) {
  fs::path folder = prefix;
  // A trailing separator leaves an empty filename. "/opt/tc/" first becomes "/opt/tc", so the
  // journals' folder is "/opt" and not "/opt/tc".
  if (!folder.has_filename()) folder = folder.parent_path();
  if (auto r = remove_ended_temp_items(temp, folder.parent_path()); !r)
    log::debug(TEMP_CLEANUP_TARGET, "could not clear what ended processes left in {}: {}",
               text::display(temp.root_directory()), r.error().message());
}

}  // namespace morvel::dist::component
