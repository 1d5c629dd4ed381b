#pragma once
// Official toolchain descriptions: a channel, an optional date and a target,
// as in nightly-2024-01-01-x86_64-unknown-linux-gnu.
//
// The grammar is one regular expression matched against the whole text:
//   ^(nightly|beta|stable|<version>)(?:-(YYYY-MM-DD))?(?:-(.+))?$
// Alternatives are tried in order and each optional part present before
// absent (leftmost-first, as RE2 does it), so nightly-2024-01-01 has a date
// and no target. A version has a one-digit major number, a minor of at most
// three digits, an optional patch of at most two and an optional -beta[.N].

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "errors/error.hpp"
#include "process/process.hpp"
#include "toolchain/channel.hpp"
#include "toolchain/target_tuple.hpp"

namespace morvel::toolchain {

// The parts of a description before its target is read.
struct ToolchainDescParts {
  Channel channel;
  std::optional<std::string> date;
  std::optional<std::string> target;

  // Not matching the grammar is MorvelError InvalidToolchainName; a refused
  // version is the "error parsing `PartialVersion`" chain.
  static Result<ToolchainDescParts> parse(std::string_view text);
};

// A complete official toolchain.
struct ToolchainDesc {
  Channel channel;
  std::optional<std::string> date;
  TargetTuple target;

  // "channel[-date]-target".
  std::string to_string() const;
  std::string debug() const;
  // "channel[-date]"; the target is never part of it.
  std::string channel_with_date() const;
  // The address of the channel manifest under `root`, without an extension:
  // root/DATE/channel-zarn-CHANNEL, root/staging/channel-zarn-CHANNEL when
  // MORVEL_STAGED_MANIFEST is set, else root/channel-zarn-CHANNEL. The staging
  // area holds undated manifests only, so a dated description while staging
  // is on is an error.
  Result<std::string> manifest_path(std::string_view root, const Process& process) const;

  bool operator==(const ToolchainDesc&) const = default;
  std::strong_ordering operator<=>(const ToolchainDesc&) const = default;
};

// An official toolchain as the user typed it; parts of the target may be
// missing until it is completed with a host tuple.
struct PartialToolchainDesc {
  Channel channel;
  std::optional<std::string> date;
  PartialTargetTuple target;

  // Does not validate the name first (no trailing '/' removal, no '+' test).
  static Result<PartialToolchainDesc> parse(std::string_view text);
  // As `parse`, for callers that only ask whether `text` is one: no error
  // value is made when it is not.
  static std::optional<PartialToolchainDesc> parse_if_official(std::string_view text);

  // Fills the missing parts of the target from `host`. The environment is
  // borrowed only when the description names no operating system.
  Result<ToolchainDesc> resolve(const TargetTuple& host) const;

  // The channel, then "-" and each present part: date, arch, os, env.
  std::string to_string() const;
  std::string debug() const;
  bool operator==(const PartialToolchainDesc&) const = default;
};

}  // namespace morvel::toolchain

template <>
struct fmt::formatter<morvel::toolchain::ToolchainDesc> : fmt::formatter<std::string> {
  auto format(const morvel::toolchain::ToolchainDesc& d, format_context& ctx) const {
    return fmt::formatter<std::string>::format(d.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<morvel::toolchain::PartialToolchainDesc> : fmt::formatter<std::string> {
  auto format(const morvel::toolchain::PartialToolchainDesc& d, format_context& ctx) const {
    return fmt::formatter<std::string>::format(d.to_string(), ctx);
  }
};
