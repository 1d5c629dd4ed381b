/*
 * Renders each CliError variant three ways: as the user-facing message, as a debug record in the
 * `dbg` form, and as the list of causes shown under the message.
 */
#include "errors/cli_error.hpp"

#include "errors/debug_text.hpp"
#include "errors/text.hpp"

namespace morvel {

std::string CliError::message() const {
  if (is<ce::NoExeName>()) return "couldn't determine self executable name";
  if (auto* e = as<ce::NotSelfInstalled>()) return fmt::format("morvel is not installed at '{}'", text::display(e->p));
  if (auto* e = as<ce::ReadDirError>()) return fmt::format("failure reading directory {}", text::display(e->p));
  // With the three alternatives above checked, what remains here is WindowsUninstallMadness.
  return "failure during windows uninstall";
}

std::string CliError::debug() const {
  if (is<ce::NoExeName>()) return "NoExeName";
  if (auto* e = as<ce::NotSelfInstalled>()) return dbg::record("NotSelfInstalled", {{"p", dbg::path(e->p)}}).render();
  if (auto* e = as<ce::ReadDirError>())
    return dbg::record("ReadDirError", {{"p", dbg::path(e->p)}, {"source", dbg::raw(e->source.debug())}}).render();
  return "WindowsUninstallMadness";
}

std::vector<std::string> CliError::source_messages() const {
  // ReadDirError is the only variant carrying a cause; all others give an empty list.
  if (auto* e = as<ce::ReadDirError>()) return {e->source.message()};
  return {};
}

}  // namespace morvel
