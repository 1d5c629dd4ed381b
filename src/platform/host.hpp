#pragma once
// The machine the program runs on, as a target tuple.
//
// The architecture word comes from the operating system ("x86_64", "i686" or
// "aarch64"); the rest of the tuple is the one this build of the program is
// native to: "-unknown-linux-gnu" on Linux, "-pc-windows-msvc" on Windows.

#include <optional>
#include <string>
#include <string_view>

namespace morvel::platform {

// The host tuple of the running machine, or nothing when its processor is
// not one the program knows.
std::optional<std::string> native_host_tuple();

// The tuple assumed when the processor is not recognised: the 32-bit x86
// form of the native tuple.
#ifdef _WIN32
inline constexpr std::string_view FALLBACK_HOST_TUPLE = "i686-pc-windows-msvc";
#else
inline constexpr std::string_view FALLBACK_HOST_TUPLE = "i686-unknown-linux-gnu";
#endif

// Maps a machine name reported by the operating system (uname's machine
// field) to an architecture word; nothing for an unknown machine.
std::optional<std::string_view> architecture_word(std::string_view machine);
// The native tuple of a machine of that name; nothing for an unknown one.
std::optional<std::string> host_tuple_of(std::string_view machine);

}  // namespace morvel::platform
