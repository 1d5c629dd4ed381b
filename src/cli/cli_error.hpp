#pragma once
// Errors of the command-line layer (installer, self update, role dispatch).

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "errors/error.hpp"

namespace morvel::cli {

namespace ce {
struct NoExeName {};
struct NotSelfInstalled { std::filesystem::path p; };
struct ReadDirError { std::filesystem::path p; IoError source; };
struct WindowsUninstallMadness {};
}  // namespace ce

struct CliError {
  using Kind = std::variant<ce::NoExeName, ce::NotSelfInstalled, ce::ReadDirError, ce::WindowsUninstallMadness>;
  Kind kind;

  template <class V>
    requires std::is_constructible_v<Kind, V>
  CliError(V v) : kind(std::move(v)) {}

  template <class V>
  const V* as() const { return std::get_if<V>(&kind); }

  std::string message() const;
  // The I/O error of ReadDirError is its cause, not part of its message.
  std::vector<std::string> source_messages() const;
};

}  // namespace morvel::cli
