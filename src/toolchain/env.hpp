#pragma once
// The few switches that name parsing reads from the process environment
// itself (host tuple override, staged manifests), outside the Process context.

#include <optional>
#include <string>
#include <string_view>

namespace morvel::toolchain::detail {

bool is_valid_utf8(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// The variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string> non_empty_env(const char* name);

}  // namespace morvel::toolchain::detail
