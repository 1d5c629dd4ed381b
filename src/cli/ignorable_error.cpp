#include "cli/ignorable_error.hpp"

#include <re2/re2.h>

#include "cli/common.hpp"
#include "cli/prompts.hpp"
#include "log/log.hpp"
#include "platform/process_info.hpp"

namespace morvel::cli::common {

Result<void> ignorable_error_continue(std::string_view text, installer::Prompt prompt, const Process& process) {
  Error err = Error::msg(std::string(text));
  report_error(err, process);
  if (prompt == installer::Prompt::Skip) {
    log::warn("morvel::cli::common", "continuing (because the -y flag is set and the error is ignorable)");
    return {};
  }
  auto yes = confirm(process);
  // An answer that cannot be read is no answer, and no answer is no.
  if (yes && *yes) return {};
  return std::unexpected(std::move(err));
}

const re2::RE2& version_pattern() {
  // Built on first use by whichever thread gets here first; static
  // initialisation makes the others wait for it.
  static const re2::RE2 pattern("([0-9]+.[0-9]+.[0-9]+[0-9a-zA-Z-]*)");
  if (!pattern.ok()) platform::internal_error("version_pattern", pattern.error());
  return pattern;
}

std::optional<std::string> find_version(std::string_view text) {
  std::string found;
  if (!re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), version_pattern(), &found)) return std::nullopt;
  return found;
}

}  // namespace morvel::cli::common
