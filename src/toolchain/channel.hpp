#pragma once
// Release channels and the version numbers of numbered releases.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "errors/error.hpp"

namespace morvel::toolchain {

// A version as typed: 1, 1.70, 1.70.0, 1.70.0-beta.5. Ordered by Semantic
// Versioning precedence, an absent number before a present one.
struct PartialVersion {
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  std::string pre;  // dot-separated pre-release identifiers; empty when none

  // Reads "major[.minor[.patch]][-pre]"; failures carry the context
  // "error parsing `PartialVersion`".
  static Result<PartialVersion> parse(std::string_view text);

  std::string to_string() const;
  std::string debug() const;
  bool operator==(const PartialVersion&) const = default;
  std::strong_ordering operator<=>(const PartialVersion& other) const;
};

// The error of the version reader, below "error parsing `PartialVersion`".
struct VersionParseError {
  std::string text;
  std::string message() const { return text; }
};

// Stable < Beta < Nightly < a numbered version.
class Channel {
 public:
  enum class Kind { Stable, Beta, Nightly, Version };

  Channel() : m_value(Stable{}) {}

  static Channel stable() { return Channel(Kind::Stable); }
  static Channel beta() { return Channel(Kind::Beta); }
  static Channel nightly() { return Channel(Kind::Nightly); }
  static Channel version(PartialVersion v) { return Channel(std::move(v)); }

  Kind kind() const { return static_cast<Kind>(m_value.index()); }
  // The version of a numbered channel, else null.
  const PartialVersion* version() const { return std::get_if<PartialVersion>(&m_value); }

  std::string to_string() const;
  std::string debug() const;
  bool operator==(const Channel&) const = default;
  std::strong_ordering operator<=>(const Channel&) const = default;

 private:
  struct Stable { auto operator<=>(const Stable&) const = default; };
  struct Beta { auto operator<=>(const Beta&) const = default; };
  struct Nightly { auto operator<=>(const Nightly&) const = default; };
  explicit Channel(Kind k) {
    switch (k) {
      case Kind::Stable: m_value = Stable{}; break;
      case Kind::Beta: m_value = Beta{}; break;
      case Kind::Nightly: m_value = Nightly{}; break;
      case Kind::Version: m_value = PartialVersion{}; break;
    }
  }
  explicit Channel(PartialVersion v) : m_value(std::move(v)) {}

  std::variant<Stable, Beta, Nightly, PartialVersion> m_value;
};

}  // namespace morvel::toolchain

template <>
struct fmt::formatter<morvel::toolchain::PartialVersion> : fmt::formatter<std::string> {
  auto format(const morvel::toolchain::PartialVersion& v, format_context& ctx) const {
    return fmt::formatter<std::string>::format(v.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<morvel::toolchain::Channel> : fmt::formatter<std::string> {
  auto format(const morvel::toolchain::Channel& c, format_context& ctx) const {
    return fmt::formatter<std::string>::format(c.to_string(), ctx);
  }
};
