// Until the error catalogue lands, the messages these tests need.
// Weak, so the real definitions win as soon as they are linked.
#include <fmt/format.h>

#include "errors/morvel_error.hpp"

namespace morvel {

// The override is link-time only. Each type of error still carries its own message text, and tests
// compare against these texts as they are written here.
__attribute__((weak)) std::string MorvelError::message() const {
  // std::visit dispatches on the alternative held in `kind`. Each if constexpr branch is
  // instantiated only for its own type, so a branch may read members such as v.component or v.src
  // that other alternatives lack.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // Alternatives not named in this chain fall through to the final else and give "(error)".
        // ComponentMissingFile and ComponentMissingDir share one text. For example, a ReadingFile
        // with name "config" and path "/t/c.toml" gives "could not read config file: '/t/c.toml'".
        if constexpr (std::is_same_v<T, me::MissingPackageForComponent>)
          return fmt::format("server sent a broken manifest: missing package for component {}", v.component);
        else if constexpr (std::is_same_v<T, me::ReadingFile>)
          return fmt::format("could not read {} file: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::ParsingFile>)
          return fmt::format("could not parse {} file: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::WritingFile>)
          return fmt::format("could not write {} file: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::ComponentConflict>)
          return fmt::format("failed to install component: '{}', detected conflict: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::ComponentMissingFile> || std::is_same_v<T, me::ComponentMissingDir>)
          return fmt::format("failure removing component '{}', directory does not exist: '{}'", v.name,
                             v.path.string());
        else if constexpr (std::is_same_v<T, me::CorruptComponent>)
          return fmt::format("component manifest for '{}' is corrupt", v.component);
        else if constexpr (std::is_same_v<T, me::CreatingDirectory>)
          return fmt::format("could not create {} directory: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::RemovingFile>)
          return fmt::format("could not remove '{}' file: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::RemovingDirectory>)
          return fmt::format("could not remove '{}' directory: '{}'", v.name, v.path.string());
        else if constexpr (std::is_same_v<T, me::RenamingFile>)
          return fmt::format("could not rename '{}' file from '{}' to '{}'", v.name, v.src.string(), v.dest.string());
        else
          return "(error)";
      },
      kind);
}

// The debug text is identical to message(), so a test comparing either sees the same string.
__attribute__((weak)) std::string MorvelError::debug() const { return message(); }

// Every error here reports an empty list of source messages, so nothing is chained below the
// message.
__attribute__((weak)) std::vector<std::string> MorvelError::source_messages() const { return {}; }

}  // namespace morvel
