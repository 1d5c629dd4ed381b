#pragma once
// Errors of the command-line layer (installer, self update, role dispatch).

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "errors/error.hpp"
#include "errors/variant_error.hpp"

namespace morvel::cli {

namespace ce {
struct NoExeName {};
struct NotSelfInstalled { std::filesystem::path p; };
struct ReadDirError { std::filesystem::path p; IoError source; };
struct WindowsUninstallMadness {};
}  // namespace ce

struct CliError : VariantError<ce::NoExeName, ce::NotSelfInstalled, ce::ReadDirError, ce::WindowsUninstallMadness> {
  using VariantError::VariantError;

  std::string message() const;
  // The I/O error of ReadDirError is its cause, not part of its message.
  std::vector<std::string> source_messages() const;
};

}  // namespace morvel::cli
