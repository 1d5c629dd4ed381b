#pragma once
// Writing a report through a locked terminal, with write failures as errors
// (a reader that closed the pipe shows up as a broken-pipe I/O error).

#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "process/terminal.hpp"

namespace morvel::cli::commands {

// A toolchain name and its marker (" (active, default)", " (active)",
// " (default)" or none) in the marker style. The style's codes are written
// even around an empty marker, so lines look alike to anything that reads
// the raw output.
std::string marked_name(std::string_view name, bool active, bool is_default);

inline Result<void> put(ColorableTerminal::Guard& out, std::string_view text) {
  if (auto r = out.write(text); !r) return std::unexpected(Error::from(r.error()));
  return {};
}

}  // namespace morvel::cli::commands
