// The error code of a failed system call, for the POSIX implementations.
#pragma once

#include <cerrno>
#include <system_error>

namespace morvel::platform {

inline std::error_code os_error(int e) { return std::error_code(e, std::generic_category()); }
// The calling thread's errno as an error code.
inline std::error_code last_os_error() { return os_error(errno); }

}  // namespace morvel::platform
