#pragma once
// Errors of the command-line layer (installer, self update, role dispatch).

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "errors/error.hpp"
#include "errors/variant_error.hpp"

namespace morvel::cli {

namespace cli_error {
struct NoExeName {};
struct NotSelfInstalled { std::filesystem::path path; };
struct ReadDirError { std::filesystem::path path; IoError source; };
struct WindowsUninstallFailed {};
}  // namespace cli_error

struct CliError : VariantError<cli_error::NoExeName, cli_error::NotSelfInstalled, cli_error::ReadDirError, cli_error::WindowsUninstallFailed> {
  using VariantError::VariantError;

  std::string message() const;
  // The I/O error of ReadDirError is its cause, not part of its message.
  std::vector<std::string> source_messages() const;
};

}  // namespace morvel::cli
