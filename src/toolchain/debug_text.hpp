#pragma once
// Helpers for the diagnostic (debug) forms of the name types: texts are shown
// quoted with escapes, optional values as `Some(..)` or `None`.

#include <optional>
#include <string>
#include <string_view>

namespace morvel::toolchain::detail {

// "text" with \" \\ \n \r \t and \u{..} escapes for other control characters.
std::string debug_quote(std::string_view text);
std::string debug_optional_text(const std::optional<std::string>& value);

}  // namespace morvel::toolchain::detail
