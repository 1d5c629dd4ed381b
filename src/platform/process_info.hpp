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

// The current user's profile folder as the operating system records it;
// none when it has no entry. On POSIX it comes from the password file, read
// by us: the C library's look-up would load NSS modules for users the file
// lacks, which a static program cannot do without crashing.
std::optional<std::filesystem::path> user_profile_dir(const std::filesystem::path& passwd_file = "/etc/passwd");

// The home folder of user `uid` in password-file text (lines of
// "name:password:uid:gid:gecos:home:shell"): the first line for that user;
// none when there is no such line or its home field is empty.
std::optional<std::filesystem::path> home_dir_in_passwd(std::string_view passwd, std::uint32_t uid);

// Makes a write to a closed pipe fail with an I/O error instead of killing
// the process. Called first thing at start-up.
void ignore_broken_pipe_signal();

// Makes a write past the file-size limit (`ulimit -f`) fail with an I/O
// error (EFBIG) instead of killing the process, so a change that cannot be
// written is undone as on a full disk. Called at start-up by every role but
// the proxy, which writes files only when it installs a toolchain and calls
// it then: a tool call pays no system call for it.
void neutralise_file_size_signal();

// Ends the process with `code` after flushing standard output and standard
// error. Nothing else runs: no destructors, no waiting for other threads.
[[noreturn]] void exit_process(int code);

// Reports a broken invariant on standard error and ends the process with 101.
[[noreturn]] void internal_error(std::string_view where, std::string_view what);

inline constexpr int INTERNAL_ERROR_EXIT_CODE = 101;

}  // namespace morvel::platform
