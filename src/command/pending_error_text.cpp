// Temporary: the messages of the error variants this branch raises, until the
// full error catalogue is merged in. Remove on merge.
#include <type_traits>

#include "errors/morvel_error.hpp"

namespace morvel {

// std::visit dispatches on the active alternative of kind at compile time; any alternative not
// listed falls through to the plain "error" text.
std::string MorvelError::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, me::RunningCommand>) return fmt::format("command failed: '{}'", v.name);
        else if constexpr (std::is_same_v<T, me::ParsingFile>) return fmt::format("could not parse {} file: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::ReadingFile>) return fmt::format("could not read {} file: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::RemovingFile>) return fmt::format("could not remove '{}' file: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::RemovingDirectory>) return fmt::format("could not remove '{}' directory: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::InvalidToolchainName>) return fmt::format("invalid toolchain name: '{}'", v.name);
        else if constexpr (std::is_same_v<T, me::PathToolchainNotInstalled>) return fmt::format("path '{}' not found", v.path.string());
        else if constexpr (std::is_same_v<T, me::ToolchainNotInstallable>) return fmt::format("toolchain '{}' is not installable", v.toolchain);
        else if constexpr (std::is_same_v<T, me::ToolchainNotSelected>)
          return fmt::format("morvel could not choose a version of {} to run, because one wasn't specified explicitly, and no default is configured.\nhelp: run 'morvel default stable' to download the latest stable release of Zarn and set it as your default toolchain.", v.program);
        else if constexpr (std::is_same_v<T, me::ToolchainNotInstalled>) {
          std::string hint;
          // Custom toolchains get no hint. For the active toolchain the suggested command has no
          // name, and otherwise the name is appended: an inactive "beta" suggests "morvel
          // toolchain install beta".
          if (!v.is_custom) hint = fmt::format("\nhelp: run `morvel toolchain install{}` to install it", v.is_active ? "" : " " + v.name);
          return fmt::format("toolchain '{}' is not installed{}", v.name, hint);
        } else if constexpr (std::is_same_v<T, me::IOError>) return "I/O Error";
        else return "error";
      },
      kind);
}
// The debug text is the same as the user message.
std::string MorvelError::debug() const { return message(); }
std::vector<std::string> MorvelError::source_messages() const {
  // Only the IOError alternative has a source, namely the message of the wrapped error; every
  // other kind yields an empty list.
  if (auto io = as<me::IOError>()) return {io->error.message()};
  return {};
}

}  // namespace morvel
