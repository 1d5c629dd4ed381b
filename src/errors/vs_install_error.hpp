#pragma once
// VsInstallError: the Visual Studio installer ended with a failing exit code.

#include <cstdint>
#include <string>

namespace morvel {

struct VsInstallError {
  std::int32_t code;

  // "{text for the code} (exit code {code})"
  std::string message() const;
  std::string debug() const;
};

}  // namespace morvel
