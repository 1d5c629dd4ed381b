#pragma once
// Web addresses that complete user-facing messages. Kept in one place so a
// move of the documentation is one edit.

#include <string_view>

namespace morvel::addresses {

// Which targets have prebuilt artefacts and at what tier.
inline constexpr std::string_view PLATFORM_SUPPORT =
    "https://docs.zarn-lang.org/zarnc/platform-support.html";
// The compiler developers' guide to adding a new target.
inline constexpr std::string_view NEW_TARGET_GUIDE =
    "https://docs.zarn-lang.org/zarnc-dev-guide/adding-a-new-target.html";
// Where users report a problem with morvel itself.
inline constexpr std::string_view NEW_ISSUE = "https://issues.zarn-lang.org/morvel/new";
// Which nightly dates carried which components.
inline constexpr std::string_view COMPONENTS_HISTORY = "https://zarn-lang.org/morvel-components-history";
// The list of components that were removed from the distribution.
inline constexpr std::string_view PREVIOUS_COMPONENTS =
    "https://docs.zarn-lang.org/morvel/devel/concepts/components.html#previous-components";

// Issue-tracker entries the checksum-failure hints of a channel manifest
// point to: third-party release servers, and updates of the official one.
inline constexpr std::string_view UNOFFICIAL_SERVER_ISSUE = "https://issues.zarn-lang.org/morvel/3390";
inline constexpr std::string_view SERVER_UPDATE_ISSUE = "https://issues.zarn-lang.org/morvel/2895";
// The wiki page on toolchains whose host is not this machine's.
inline constexpr std::string_view NON_HOST_TOOLCHAINS = "https://wiki.zarn-lang.org/morvel/Non-host-toolchains";
// The environment variables that tune installation and downloads.
inline constexpr std::string_view ENVIRONMENT_VARIABLES =
    "https://docs.zarn-lang.org/morvel/devel/environment-variables.html";

}  // namespace morvel::addresses
