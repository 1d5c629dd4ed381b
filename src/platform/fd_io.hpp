#pragma once
// Reading whole files through an open descriptor.

#include <string>

namespace morvel::platform {

// Appends everything `fd` yields until end of file to `out`. Returns 0, or
// the errno of a failed read (the bytes read before it stay in `out`).
// Reads straight into the string, which grows as it fills: no large buffer
// on the stack, whose pages a short run would otherwise pay to touch.
int read_to_end(int fd, std::string& out);

}  // namespace morvel::platform
