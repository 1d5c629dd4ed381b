#pragma once
// Toolchain files: a project pins its toolchain with "zarn-toolchain" or
// "zarn-toolchain.toml" in its directory.
//
// Two forms. The legacy form is a file of one line holding a bare toolchain
// name (or an absolute toolchain path); it is accepted only in a file named
// "zarn-toolchain". Everything else is TOML with one table:
//
//   [toolchain]
//   channel = "nightly-2024-01-01"      # or: path = "/abs/dir"
//   components = ["zezid-src"]
//   targets = ["wasm32-unknown-unknown"]
//   profile = "minimal"
//
// Every key is optional and unknown keys are ignored, but a file must name at
// least one of channel, path, components or targets.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::local {

inline constexpr std::string_view TOOLCHAIN_FILE_LEGACY = "zarn-toolchain";
inline constexpr std::string_view TOOLCHAIN_FILE_TOML = "zarn-toolchain.toml";
// A toolchain file holds a few lines. One larger than this is no toolchain
// file: like any file that cannot be read it counts as absent, instead of a
// planted (or sparse) giant being read into memory on every tool call.
inline constexpr std::uint64_t TOOLCHAIN_FILE_LIMIT = std::uint64_t{1} << 20;

// How a file's text is read: "zarn-toolchain" may hold the one-line form,
// "zarn-toolchain.toml" is always TOML.
enum class ToolchainFileMode { LegacyAllowed, TomlOnly };

struct ToolchainSection {
  std::optional<std::string> channel;
  std::optional<std::string> path;  // as written, never joined with the file's folder
  std::optional<std::vector<std::string>> components;
  std::optional<std::vector<std::string>> targets;
  std::optional<std::string> profile;

  // Whether the section asks for anything; a profile alone does not.
  bool names_something() const { return channel || path || components || targets; }
};

struct ToolchainFileError {
  enum class Kind { Empty, Invalid, Parsing };
  Kind kind;
  std::string toml_error;  // the TOML reader's message, for Parsing

  std::string message() const;
  std::string debug() const;
  // For Parsing, the reader's message stands below ours as its cause.
  std::vector<std::string> source_messages() const;
};

struct ToolchainFile {
  ToolchainSection toolchain;

  static std::expected<ToolchainFile, ToolchainFileError> parse(std::string_view text, ToolchainFileMode mode);
};

}  // namespace morvel::local
