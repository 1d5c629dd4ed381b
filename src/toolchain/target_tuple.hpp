#pragma once
// Target tuples: the platform a toolchain runs on or builds for, such as
// x86_64-pc-windows-msvc (architecture, operating system, environment).

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "process/process.hpp"

namespace morvel::toolchain {

// A complete tuple, held whole as text; split only through PartialTargetTuple.
struct TargetTuple {
  std::string text;

  TargetTuple() = default;
  explicit TargetTuple(std::string t) : text(std::move(t)) {}

  // The host tuple of the running machine: MORVEL_OVERRIDE_HOST_TUPLE, then
  // MORVEL_OVERRIDE_HOST_TRIPLE (used unchanged when set, Unicode and not
  // empty), else the detected one; nothing for an unrecognised machine.
  static std::optional<TargetTuple> from_host(const Process& process);
  // The tuple of one of those variables, when one is set.
  static std::optional<TargetTuple> host_override(const Process& process);
  // The same, else the platform's fallback tuple.
  static TargetTuple host_or_fallback(const Process& process);

  const std::string& to_string() const { return text; }
  std::string debug() const;
  auto operator<=>(const TargetTuple&) const = default;
};

// A tuple as a user may type it: each part may be left out.
struct PartialTargetTuple {
  std::optional<std::string> arch;
  std::optional<std::string> os;
  std::optional<std::string> env;

  // Nothing when the text is not a tuple; the empty text is a tuple with no parts.
  static std::optional<PartialTargetTuple> parse(std::string_view text);

  std::string debug() const;
  bool operator==(const PartialTargetTuple&) const = default;
};

// The known words, in the order the pattern tries them.
std::span<const std::string_view> architectures();
std::span<const std::string_view> operating_systems();
std::span<const std::string_view> environments();

}  // namespace morvel::toolchain

template <>
struct fmt::formatter<morvel::toolchain::TargetTuple> : fmt::formatter<std::string_view> {
  auto format(const morvel::toolchain::TargetTuple& t, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.text, ctx);
  }
};
