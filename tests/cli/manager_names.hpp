#pragma once
// Names the manager's end-to-end tests share: the scratch host's official
// toolchains, and a substring test for reports.

#include <string>

#include "support/toolchain_home.hpp"

namespace morvel::test {

inline const std::string HOST(ToolchainHome::HOST);
inline const std::string STABLE = "stable-" + HOST;
inline const std::string NIGHTLY = "nightly-" + HOST;

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace morvel::test
