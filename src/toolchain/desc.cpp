#include "toolchain/desc.hpp"

#include <array>

#include <re2/re2.h>

#include "errors/constructors.hpp"
#include "errors/morvel_error.hpp"
#include "errors/debug_text.hpp"
#include "errors/text.hpp"
#include "toolchain/env.hpp"

namespace morvel::toolchain {
namespace {

const RE2& desc_pattern() {
  static const RE2* const re = [] {
    constexpr std::array<std::string_view, 4> channels = {
        "nightly", "beta", "stable",
        R"([0-9]{1}\.(?:0|[1-9][0-9]{0,2})(?:\.(?:0|[1-9][0-9]?))?(?:-beta(?:\.[0-9]{1,2})?)?)"};
    // Byte-wise (Latin-1) matching compiles in a fraction of the time; on
    // valid UTF-8, which is all it is given, it picks the same groups.
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(fmt::format("^({})(?:-([0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}}))?(?:-(.+))?$", fmt::join(channels, "|")),
                   options);
  }();
  return *re;
}

std::optional<std::string> non_empty_group(const re2::StringPiece& g) {
  if (g.data() == nullptr || g.empty()) return std::nullopt;
  return std::string(g.data(), g.size());
}

Error invalid_name(std::string_view text) {
  return Error::from(MorvelError{me::InvalidToolchainName{std::string(text)}});
}

Result<Channel> read_channel(std::string_view text) {
  // The first releases were published as 1.0 to 1.8; their names mean the
  // .0 release. Later two-number versions track the series.
  constexpr std::array<std::string_view, 9> short_releases = {"1.0", "1.1", "1.2", "1.3", "1.4",
                                                              "1.5", "1.6", "1.7", "1.8"};
  std::string channel(text);
  for (auto r : short_releases)
    if (text == r) channel += ".0";
  if (channel == "stable") return Channel::stable();
  if (channel == "beta") return Channel::beta();
  if (channel == "nightly") return Channel::nightly();
  auto v = PartialVersion::parse(channel);
  if (!v) return std::unexpected(v.error());
  return Channel::version(std::move(*v));
}

}  // namespace

Result<ToolchainDescParts> ToolchainDescParts::parse(std::string_view text) {
  // A bare channel word is what every run checks and most settings hold; it
  // needs no pattern, and the pattern costs a compile on first use.
  if (text == "stable" || text == "beta" || text == "nightly")
    return ToolchainDescParts{TRY(read_channel(text)), std::nullopt, std::nullopt};
  re2::StringPiece groups[4];
  if (!::morvel::text::is_valid_utf8(text) || !desc_pattern().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::ANCHOR_BOTH, groups, 4))
    return std::unexpected(invalid_name(text));
  auto channel = read_channel(std::string_view(groups[1].data(), groups[1].size()));
  if (!channel) return std::unexpected(channel.error());
  return ToolchainDescParts{std::move(*channel), non_empty_group(groups[2]), non_empty_group(groups[3])};
}

Result<PartialToolchainDesc> PartialToolchainDesc::parse(std::string_view text) {
  auto parts = ToolchainDescParts::parse(text);
  if (!parts) return std::unexpected(parts.error());
  auto target = PartialTargetTuple::parse(parts->target.value_or(""));
  if (!target) return std::unexpected(invalid_name(text));
  return PartialToolchainDesc{std::move(parts->channel), std::move(parts->date), std::move(*target)};
}

Result<ToolchainDesc> PartialToolchainDesc::resolve(const TargetTuple& host) const {
  auto h = PartialTargetTuple::parse(host.text);
  if (!h) return std::unexpected(errors::host_not_partial_tuple_error(host.text));
  if (!h->arch) return std::unexpected(errors::host_without_arch_error(host.text));
  if (!h->os) return std::unexpected(errors::host_without_os_error(host.text));

  const std::string& arch = target.arch ? *target.arch : *h->arch;
  const std::string& os = target.os ? *target.os : *h->os;
  // With an operating system given, the host's environment is never borrowed:
  // stable-i686-pc-windows stays without one.
  std::optional<std::string> env = target.os ? target.env : (target.env ? target.env : h->env);
  std::string tuple = env ? fmt::format("{}-{}-{}", arch, os, *env) : fmt::format("{}-{}", arch, os);
  return ToolchainDesc{channel, date, TargetTuple(std::move(tuple))};
}

std::string PartialToolchainDesc::to_string() const {
  std::string s = channel.to_string();
  for (const auto* part : {&date, &target.arch, &target.os, &target.env})
    if (*part) s += fmt::format("-{}", **part);
  return s;
}

std::string PartialToolchainDesc::debug() const {
  return fmt::format("PartialToolchainDesc {{ channel: {}, date: {}, target: {} }}", channel.debug(),
                     ::morvel::dbg::option_str(date).render(), target.debug());
}

std::string ToolchainDesc::to_string() const {
  return date ? fmt::format("{}-{}-{}", channel, *date, target) : fmt::format("{}-{}", channel, target);
}

std::string ToolchainDesc::debug() const {
  return fmt::format("ToolchainDesc {{ channel: {}, date: {}, target: {} }}", channel.debug(),
                     ::morvel::dbg::option_str(date).render(), target.debug());
}

std::string ToolchainDesc::channel_with_date() const {
  return date ? fmt::format("{}-{}", channel, *date) : channel.to_string();
}

Result<std::string> ToolchainDesc::manifest_path(std::string_view root) const {
  const bool staging = detail::non_empty_env("MORVEL_STAGED_MANIFEST").has_value();
  if (date) {
    if (staging)
      return std::unexpected(Error::fmt(
          "no staged manifest exists for the dated toolchain '{}': unset MORVEL_STAGED_MANIFEST to install it",
          channel_with_date()));
    return fmt::format("{}/{}/channel-zarn-{}", root, *date, channel);
  }
  if (staging) return fmt::format("{}/staging/channel-zarn-{}", root, channel);
  return fmt::format("{}/channel-zarn-{}", root, channel);
}

}  // namespace morvel::toolchain
