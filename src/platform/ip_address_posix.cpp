#include "platform/ip_address.hpp"

#include <arpa/inet.h>

#include <string>

namespace morvel::platform {

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  const std::string s(text);
  in_addr a{};
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

}  // namespace morvel::platform
