#pragma once
// The seven errors of toolchain-name parsing; each carries the offending text.

#include <string>

#include <fmt/format.h>

namespace morvel::toolchain {

struct ToolchainNameError {
  enum class Kind {
    OfficialName,
    CustomName,
    PathToolchain,
    PathToolchainRelative,
    ToolchainPath,
    ToolchainName,
    PlusPrefix,  // carries the text without its leading '+'
  };
  Kind kind;
  std::string text;

  std::string message() const;
  std::string debug() const;
  bool operator==(const ToolchainNameError&) const = default;
};

}  // namespace morvel::toolchain
