#include "platform/host.hpp"

#include <sys/utsname.h>

namespace morvel::platform {

std::optional<std::string_view> architecture_word(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "x86_64";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "i686";
  if (machine == "aarch64" || machine == "arm64") return "aarch64";
  return std::nullopt;
}

std::optional<std::string> host_tuple_of(std::string_view machine) {
  auto arch = architecture_word(machine);
  if (!arch) return std::nullopt;
  return std::string(*arch) + "-unknown-linux-gnu";
}

namespace {

std::optional<std::string> ask_native_host_tuple() {
  struct utsname u {};
  if (::uname(&u) != 0) return std::nullopt;
  return host_tuple_of(u.machine);
}

}  // namespace

std::optional<std::string> native_host_tuple() {
  // The machine does not change while we run, and a proxied tool call asks
  // for it several times (settings, toolchain names, the child's lookup).
  static const std::optional<std::string> tuple = ask_native_host_tuple();
  return tuple;
}

}  // namespace morvel::platform
