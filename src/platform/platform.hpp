#pragma once
// Facts about the platform the executable runs on. Everything that would need
// an OS-specific header lives behind src/platform/.

#include <string_view>

namespace morvel::platform {

#ifdef _WIN32
inline constexpr std::string_view EXE_SUFFIX = ".exe";
inline constexpr char PATH_LIST_SEPARATOR = ';';
#else
inline constexpr std::string_view EXE_SUFFIX = "";
inline constexpr char PATH_LIST_SEPARATOR = ':';
#endif

}  // namespace morvel::platform
