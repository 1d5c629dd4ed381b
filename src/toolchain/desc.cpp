#include "toolchain/desc.hpp"

#include <array>
#include <vector>

#include "errors/constructors.hpp"
#include "errors/morvel_error.hpp"
#include "errors/debug_text.hpp"
#include "errors/text.hpp"

namespace morvel::toolchain {
namespace {


// Where a version can end when it starts at text[0], most preferred first.
// A one-digit major, a minor of "0" or up to three digits without a leading
// zero, an optional patch of "0" or up to two digits, an optional "-beta"
// with an optional ".N" of one or two digits. Counted repeats are longest
// first and optional parts present first, as a backtracking engine tries them.
std::vector<std::size_t> version_ends(std::string_view s) {
  std::vector<std::size_t> ends;
  auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
  if (!text::is_ascii_digit(at(0)) || at(1) != '.' || !text::is_ascii_digit(at(2))) return ends;
  std::vector<std::size_t> minor_ends;
  if (at(2) == '0') {
    minor_ends.push_back(3);
  } else {
    std::size_t n = 3;
    while (n < 5 && text::is_ascii_digit(at(n))) ++n;
    for (std::size_t e = n; e >= 3; --e) minor_ends.push_back(e);
  }
  for (std::size_t m : minor_ends) {
    std::vector<std::size_t> patch_ends;
    if (at(m) == '.' && at(m + 1) == '0') {
      patch_ends.push_back(m + 2);
    } else if (at(m) == '.' && text::is_ascii_digit(at(m + 1))) {
      if (text::is_ascii_digit(at(m + 2))) patch_ends.push_back(m + 3);
      patch_ends.push_back(m + 2);
    }
    patch_ends.push_back(m);
    for (std::size_t p : patch_ends) {
      if (s.substr(p, 5) == "-beta") {
        const std::size_t q = p + 5;
        if (at(q) == '.' && text::is_ascii_digit(at(q + 1))) {
          if (text::is_ascii_digit(at(q + 2))) ends.push_back(q + 3);
          ends.push_back(q + 2);
        }
        ends.push_back(q);
      }
      ends.push_back(p);
    }
  }
  return ends;
}

bool is_date_at(std::string_view s, std::size_t i) {
  if (s.size() < i + 10) return false;
  for (std::size_t k = 0; k < 10; ++k) {
    const char c = s[i + k];
    if (k == 4 || k == 7 ? c != '-' : !text::is_ascii_digit(c)) return false;
  }
  return true;
}

struct DescMatch {
  std::string_view channel;
  std::optional<std::string> date;
  std::optional<std::string> target;
};

// ^(nightly|beta|stable|VERSION)(?:-(YYYY-MM-DD))?(?:-(.+))?$ matched as a
// leftmost-first engine matches it on bytes: the first way through, trying
// alternatives in order and optional parts present before absent, that ends
// at the end of the text. "." is any byte but a newline.
std::optional<DescMatch> match_desc(std::string_view s) {
  std::vector<std::size_t> channel_ends;
  for (std::string_view word : {"nightly", "beta", "stable"})
    if (s.starts_with(word)) channel_ends.push_back(word.size());
  for (std::size_t e : version_ends(s)) channel_ends.push_back(e);

  for (std::size_t c : channel_ends) {
    std::optional<std::size_t> date_ends[2];
    if (c < s.size() && s[c] == '-' && is_date_at(s, c + 1)) date_ends[0] = c + 11;
    date_ends[1] = c;
    for (const auto& d : date_ends) {
      if (!d) continue;
      DescMatch m{s.substr(0, c), std::nullopt, std::nullopt};
      if (*d != c) m.date = std::string(s.substr(c + 1, 10));
      const std::string_view rest = s.substr(*d);
      if (rest.size() > 1 && rest[0] == '-' && rest.find('\n') == std::string_view::npos) {
        m.target = std::string(rest.substr(1));
        return m;
      }
      if (rest.empty()) return m;
    }
  }
  return std::nullopt;
}

Error invalid_name(std::string_view text) {
  return Error::from(MorvelError{morvel_error::InvalidToolchainName{std::string(text)}});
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
  auto v = TRY_TYPED(PartialVersion::parse(channel));
  return Channel::version(std::move(v));
}

}  // namespace

namespace {

// The parts of a text of the description's shape, or of its channel's
// failure; nothing, and no error value made, for a text of any other shape.
std::optional<Result<ToolchainDescParts>> shaped_parts(std::string_view text) {
  if (!::morvel::text::is_valid_utf8(text)) return std::nullopt;
  auto m = match_desc(text);
  if (!m) return std::nullopt;
  auto channel = read_channel(m->channel);
  if (!channel) return Result<ToolchainDescParts>(std::unexpected(std::move(channel).error()));
  return ToolchainDescParts{std::move(*channel), std::move(m->date), std::move(m->target)};
}

std::optional<PartialToolchainDesc> with_target(ToolchainDescParts parts) {
  auto target = PartialTargetTuple::parse(parts.target.value_or(""));
  if (!target) return std::nullopt;
  return PartialToolchainDesc{std::move(parts.channel), std::move(parts.date), std::move(*target)};
}

}  // namespace

Result<ToolchainDescParts> ToolchainDescParts::parse(std::string_view text) {
  auto parts = shaped_parts(text);
  if (!parts) return std::unexpected(invalid_name(text));
  return std::move(*parts);
}

std::optional<PartialToolchainDesc> PartialToolchainDesc::parse_if_official(std::string_view text) {
  auto parts = shaped_parts(text);
  if (!parts || !*parts) return std::nullopt;
  return with_target(std::move(**parts));
}

Result<PartialToolchainDesc> PartialToolchainDesc::parse(std::string_view text) {
  auto parts = TRY_TYPED(ToolchainDescParts::parse(text));
  if (auto desc = with_target(std::move(parts))) return std::move(*desc);
  return std::unexpected(invalid_name(text));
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

Result<std::string> ToolchainDesc::manifest_path(std::string_view root, const Process& process) const {
  const bool staging = process.non_empty_var("MORVEL_STAGED_MANIFEST").has_value();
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
