#pragma once
// Textual IP addresses, read as the system reads them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel::platform {

// The IPv4 address in dotted-decimal form ("10.0.0.1"), in host byte order;
// nothing for any other text.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

}  // namespace morvel::platform
