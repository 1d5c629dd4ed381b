#pragma once
// Text forms of values that end up in messages: paths in display form (names
// that are not valid UTF-8 get U+FFFD for each bad sequence) and UTF-8 checks.

#include <filesystem>
#include <string>
#include <string_view>

namespace morvel::text {

bool is_valid_utf8(std::string_view s);
// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
// The display form of a path, as messages show it.
std::string display(const std::filesystem::path& p);
// The value between double quotes: '"' and '\\' escaped, control characters
// as \n, \r, \t or \u{..}, bytes that are not valid UTF-8 as \xNN.
std::string debug_quote(std::string_view s);
// `s` with control characters and invalid bytes escaped as debug_quote
// does, without the quotes (for messages that embed a value of their own).
std::string escape_controls(std::string_view s);
// Whether `s` holds a control character or is not valid UTF-8: such a text
// is never written raw to a terminal.
bool has_controls(std::string_view s);
// Equality ignoring the case of ASCII letters (choice words like "always").
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace morvel::text
