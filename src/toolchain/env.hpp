#pragma once
// The few switches that name handling reads from the process environment
// itself (host tuple override, staged manifests), outside the Process context.

#include <optional>
#include <string>

namespace morvel::toolchain::detail {

// The variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string> non_empty_env(const char* name);

}  // namespace morvel::toolchain::detail
