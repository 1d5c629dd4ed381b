#pragma once
// Text helpers for what the OS hands us as bytes (environment values,
// arguments): whether they are valid UTF-8, a lossy conversion, and the
// quoted, escaped form used when an invalid value is shown in a message.

#include <string>
#include <string_view>

namespace morvel::text {

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string to_utf8_lossy(std::string_view s);
// The value between double quotes: '"' and '\\' escaped, control characters
// as \n, \r, \t or \u{..}, bytes that are not valid UTF-8 as \xNN.
std::string debug_quote(std::string_view s);
// Equality ignoring the case of ASCII letters (choice words like "always").
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace morvel::text
