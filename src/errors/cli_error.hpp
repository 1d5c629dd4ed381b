#pragma once
// CliError: failures of the installer and self-update layer, and the missing
// program name at start-up.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "errors/error.hpp"

namespace morvel {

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
  template <class V>
  bool is() const { return std::holds_alternative<V>(kind); }

  std::string message() const;
  std::string debug() const;
  // ReadDirError's I/O error is its cause, not part of its message.
  std::vector<std::string> source_messages() const;
};

}  // namespace morvel
