#pragma once
// The running process: identifiers, the user's profile folder, signal set-up
// and the ways it ends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::platform {

std::uint64_t process_id();
// The arguments the process was started with, argument 0 first, as bytes.
std::vector<std::string> own_arguments();
// The operating system's identifier of the calling thread.
std::uint64_t thread_id();

// The current user's profile folder as the operating system records it
// (the password database on POSIX); none when it has no entry.
std::optional<std::filesystem::path> user_profile_dir();

// Makes a write to a closed pipe fail with an I/O error instead of killing
// the process. Called first thing at start-up.
void ignore_broken_pipe_signal();

// Ends the process with `code` after flushing standard output and standard
// error. Nothing else runs: no destructors, no waiting for other threads.
[[noreturn]] void exit_process(int code);

// Reports a broken invariant on standard error and ends the process with 101.
[[noreturn]] void internal_error(std::string_view where, std::string_view what);

inline constexpr int INTERNAL_ERROR_EXIT_CODE = 101;

}  // namespace morvel::platform
