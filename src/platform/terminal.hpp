#pragma once
// Console facts: whether a standard stream is a terminal, and how wide the
// terminal window is.

#include <cstdint>
#include <optional>

namespace morvel::platform {

enum class StdStream { Stdout, Stderr };

// The platform's own terminal test for a standard stream.
bool is_terminal(StdStream stream);

// The column count of the terminal window attached to `stream`; none when the
// stream has no terminal or the terminal reports no width.
std::optional<std::uint16_t> terminal_width(StdStream stream);

}  // namespace morvel::platform
