/*
 * Answers the terminal questions through descriptors 1 and 2: isatty for the terminal test, the
 * TIOCGWINSZ ioctl for the width.
 */
#include "platform/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace morvel::platform {

static int fd_of(StdStream stream) { return stream == StdStream::Stdout ? STDOUT_FILENO : STDERR_FILENO; }

bool is_terminal(StdStream stream) { return ::isatty(fd_of(stream)) == 1; }

std::optional<std::uint16_t> terminal_width(StdStream stream) {
  winsize ws{};
  // A failed ioctl and a zero column count both mean no width.
  if (::ioctl(fd_of(stream), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return static_cast<std::uint16_t>(ws.ws_col);
}

}  // namespace morvel::platform
