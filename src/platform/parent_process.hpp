#pragma once
// A child that waits for its parent to end, as the program started by a self
// update does before it replaces the executable.
//
// The parent hands the child a process descriptor of itself, inherited
// across the start, and names its number in an environment variable. A
// process descriptor stays bound to the one process it was opened for:
// waiting on it ends when that process ends, even when the parent had ended
// before the child started to wait, and a process id the system has since
// given to another process can never make the child wait for that one.
// Nothing here sleeps or polls on a timer.

#include <expected>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "platform/child_process.hpp"

namespace morvel::platform {

// Starts `launch` as a child that outlives this process (it is not killed
// when the parent ends, and not waited for) and holds a process descriptor of
// this process; `fd_var` is added to its environment as "NAME=<descriptor>".
// `keep` are descriptors of this process that the child inherits under the
// same numbers (their close-on-exec flags cleared in the child only).
// Returns the child's process id.
std::expected<int, std::error_code> spawn_with_parent_descriptor(ChildSpec launch, std::string_view fd_var,
                                                                 std::initializer_list<int> keep = {});

// Waits until the process of the inherited descriptor `fd_text` (the decimal
// number from the variable) has ended; returns at once when it already has.
// The descriptor is closed afterwards. A text that is not a number, or a
// number that is not an open process descriptor, is
// `std::errc::bad_file_descriptor`.
std::expected<void, std::error_code> wait_for_process_descriptor(std::string_view fd_text);

}  // namespace morvel::platform
