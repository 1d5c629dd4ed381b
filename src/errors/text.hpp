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
// Whether `s` holds a control character (U+0000..U+001F, U+007F..U+009F):
// names and paths with one are refused before they reach the system, which
// would cut them at a NUL.
bool has_control(std::string_view s);
// Which control characters `escape_controls` leaves as they are.
enum class KeepLineBreaks { No, Yes };
// `s` as it may reach a terminal: control characters in the forms of
// `debug_quote` (\n, \u{1b}, ...), bytes that are not valid UTF-8 as \xNN,
// all else unchanged. With `KeepLineBreaks::Yes`, "\n" and "\t" stay (for
// whole messages, which may span lines).
std::string escape_controls(std::string_view s, KeepLineBreaks keep = KeepLineBreaks::No);
// '0' to '9' only, whatever the locale.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Equality ignoring the case of ASCII letters (choice words like "always").
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
// An address as logs and messages may show it: anything between "//" and
// the last "@" of the authority (user and password) replaced by "***";
// unchanged when there is none. Works on any text, parsable or not.
std::string redact_userinfo(std::string_view address);

}  // namespace morvel::text
