/*
 * Turns the name arrays of several enumerations into enumerated value parsers. Default words are
 * kept as function-local statics, built on the first call and shared by every later one.
 */
#include "cli/enum_values.hpp"

#include <utility>
#include <vector>

namespace morvel::cli {

// Indexes the name array by the enumerator's value, so Morvel gives "morvel" and Brollo gives
// "brollo".
std::string_view to_string(CompletionCommand c) { return COMPLETION_COMMAND_NAMES[static_cast<std::size_t>(c)]; }

namespace {
// A table of the words in `names`, in order, paired with the enumeration
// values of the same position.
template <class E, std::size_t N>
engine::ValueParser words(const std::array<std::string_view, N>& names) {
  std::vector<std::pair<std::string, E>> table;
  // Position i maps to E(i), so the enumerators must be declared in array order starting from
  // zero. With PROFILE_NAMES, the word at index 0 parses to the Profile whose value is 0.
  for (std::size_t i = 0; i < N; ++i) table.emplace_back(std::string(names[i]), static_cast<E>(i));
  return engine::ValueParser::enumerated<E>(std::move(table));
}
}  // namespace

engine::ValueParser profile_value_parser() { return words<toolchain::Profile>(toolchain::PROFILE_NAMES); }

engine::ValueParser self_update_mode_value_parser() {
  return words<settings::SelfUpdateMode>(settings::SELF_UPDATE_MODE_TEXTS);
}

engine::ValueParser auto_install_mode_value_parser() {
  return words<settings::AutoInstallMode>(settings::AUTO_INSTALL_MODE_TEXTS);
}

engine::ValueParser completion_command_value_parser() {
  return words<CompletionCommand>(COMPLETION_COMMAND_NAMES);
}

const std::string& set_profile_default() {
  // Initialised once, in a thread-safe way, on the first call; the returned reference stays valid
  // for the rest of the program.
  static const std::string word(toolchain::to_string(toolchain::Profile::Default));
  return word;
}

// The installer's --profile takes the same default as `set profile`.
const std::string& installer_profile_default() { return set_profile_default(); }

const std::string& set_auto_self_update_default() {
  static const std::string word(settings::to_string(settings::SelfUpdateMode::Enable));
  return word;
}

const std::string& set_auto_install_default() {
  static const std::string word(settings::to_string(settings::AutoInstallMode::Enable));
  return word;
}

}  // namespace morvel::cli
