// Temporary: MorvelError's messages are being written elsewhere; this covers
// the variants this module raises until that lands. Delete after merging it.
#include "errors/morvel_error.hpp"

namespace morvel {

// Picks a message by the alternative held in kind, with compile-time type tests inside std::visit;
// the file and directory variants put the variant's name and its path, as path.string(), into the
// text.
std::string MorvelError::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // decay_t strips the const and the reference from v, so that is_same_v compares the bare
        // variant types.
        if constexpr (std::is_same_v<T, me::InvalidToolchainName>) return fmt::format("invalid toolchain name: '{}'", v.name);
        else if constexpr (std::is_same_v<T, me::ReadingFile>) return fmt::format("could not read {} file: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::ParsingFile>) return fmt::format("could not parse {} file: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::WritingFile>) return fmt::format("could not write {} file: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::CreatingDirectory>) return fmt::format("could not create {} directory: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::ReadingDirectory>) return fmt::format("could not read {} directory: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::RemovingDirectory>) return fmt::format("could not remove '{}' directory: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::RemovingFile>) return fmt::format("could not remove '{}' file: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::ToolchainIncompatible>)
          return fmt::format("toolchain '{}' may not be able to run on this system\nnote: to build software for that platform, try `morvel target add {}` instead\nnote: add the `--force-non-host` flag to install the toolchain anyway", v.toolchain, v.target_tuple);
        else return "stand-in";
      },
      kind);
}
// debug yields the same text as message.
std::string MorvelError::debug() const { return message(); }
// No chained source messages are reported: the vector is always empty.
std::vector<std::string> MorvelError::source_messages() const { return {}; }

}  // namespace morvel
