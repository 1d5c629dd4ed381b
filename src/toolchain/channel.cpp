/*
 * Parses version texts of the form major[.minor[.patch]][-pre] into PartialVersion, orders them by
 * Semantic Versioning precedence and renders versions and channels as plain and debug text.
 * PartialVersion::parse splits the text at its first dash, reads each dot-separated number with
 * parse_number and checks the pre-release part with check_pre. Every failure passes through
 * version_error, which wraps the message as a partial version error. operator<=> falls back on
 * compare_pre only when the numbers tie and both sides have pre-release texts.
 */
#include "toolchain/channel.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "errors/constructors.hpp"
#include "errors/debug_text.hpp"
#include "errors/text.hpp"

namespace morvel::toolchain {
namespace {

bool is_numeric(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), text::is_ascii_digit); }

Error version_error(std::string text) {
  return errors::partial_version_error(Error::from(VersionParseError{std::move(text)}));
}

// One number of the version part; `what` names it in messages.
Result<std::uint64_t> parse_number(std::string_view digits, std::string_view what) {
  // split_dots yields an empty part for a trailing or doubled dot, so "1." fails here with "empty
  // minor version number".
  if (digits.empty()) return std::unexpected(version_error(fmt::format("empty {}", what)));
  for (char c : digits)
    if (!text::is_ascii_digit(c))
      return std::unexpected(version_error(fmt::format("unexpected character '{}' while parsing {}", c, what)));
  // A single "0" is allowed, but "07" is refused.
  if (digits.size() > 1 && digits[0] == '0')
    return std::unexpected(version_error(fmt::format("invalid leading zero in {}", what)));
  std::uint64_t value = 0;
  // After the digit check, from_chars can fail only by going out of range, as
  // "18446744073709551616" does.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size())
    return std::unexpected(version_error(fmt::format("value of {} exceeds u64::MAX", what)));
  return value;
}

// Semantic Versioning 2.0.0 pre-release identifiers.
Result<void> check_pre(std::string_view pre) {
  constexpr std::string_view what = "pre-release identifier";
  std::size_t start = 0;
  while (true) {
    std::size_t dot = pre.find('.', start);
    std::string_view ident = pre.substr(start, dot == std::string_view::npos ? pre.npos : dot - start);
    // Catches a bare trailing dash ("1-") as well as "beta..5" and a trailing dot.
    if (ident.empty()) return std::unexpected(version_error(fmt::format("empty identifier segment in {}", what)));
    for (char c : ident) {
      bool ok = text::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return std::unexpected(version_error(fmt::format("unexpected character '{}' while parsing {}", c, what)));
    }
    // Leading zeros are refused only in all-digit identifiers, so "0a" passes but "05" does not.
    if (is_numeric(ident) && ident.size() > 1 && ident[0] == '0')
      return std::unexpected(version_error(fmt::format("invalid leading zero in {}", what)));
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // Always returns at least one part, and "" gives one empty part.
    out.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Precedence of two non-empty pre-release texts.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  auto xs = split_dots(a), ys = split_dots(b);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    bool xn = is_numeric(xs[i]), yn = is_numeric(ys[i]);
    if (xn && yn) {
      // No leading zeros, so the longer number is the larger one.
      if (auto c = xs[i].size() <=> ys[i].size(); c != 0) return c;
      if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // An all-digit identifier comes before an alphanumeric one.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // When one list is a prefix of the other, the shorter comes first, so alpha < alpha.1.
  return xs.size() <=> ys.size();
}

}  // namespace

Result<PartialVersion> PartialVersion::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(version_error("empty string, expected a semver version"));
  if (!text::is_ascii_digit(text[0]))
    return std::unexpected(
        version_error(fmt::format("expected ASCII digit at the beginning of `{}`, found `{}`", text, text[0])));
  // Only the first dash splits, so any later dashes stay inside the pre-release text.
  std::size_t dash = text.find('-');
  std::string_view numbers = text.substr(0, dash);
  std::string_view pre = dash == std::string_view::npos ? std::string_view{} : text.substr(dash + 1);

  auto parts = split_dots(numbers);
  // Refusing more than three parts keeps the loop's index within names.
  if (parts.size() > 3)
    return std::unexpected(version_error("unexpected character '.' after patch version number"));
  constexpr std::string_view names[] = {"major version number", "minor version number", "patch version number"};
  PartialVersion v;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = TRY_TYPED(parse_number(parts[i], names[i]));
    if (i == 0) v.major = n;
    else if (i == 1) v.minor = n;
    else v.patch = n;
  }
  // A dash with nothing after it still reaches check_pre and fails there.
  if (dash != std::string_view::npos) {
    TRY_TYPED(check_pre(pre));
    v.pre = std::string(pre);
  }
  return v;
}

std::strong_ordering PartialVersion::operator<=>(const PartialVersion& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  // An empty optional compares below any value, so 1.70 < 1.70.0 < 1.70.1.
  if (auto c = minor <=> o.minor; c != 0) return c;  // absent before present
  if (auto c = patch <=> o.patch; c != 0) return c;
  if (pre == o.pre) return std::strong_ordering::equal;
  // A release comes after all of its pre-releases.
  if (pre.empty()) return std::strong_ordering::greater;
  if (o.pre.empty()) return std::strong_ordering::less;
  return compare_pre(pre, o.pre);
}

std::string PartialVersion::to_string() const {
  std::string s = std::to_string(major);
  // Absent numbers are left out, so the text keeps the form it was typed in.
  if (minor) s += fmt::format(".{}", *minor);
  if (patch) s += fmt::format(".{}", *patch);
  if (!pre.empty()) s += fmt::format("-{}", pre);
  return s;
}

std::string PartialVersion::debug() const {
  auto num = [](const std::optional<std::uint64_t>& n) {
    return n ? fmt::format("Some({})", *n) : std::string("None");
  };
  return fmt::format("PartialVersion {{ major: {}, minor: {}, patch: {}, pre: {} }}", major, num(minor), num(patch),
                     ::morvel::text::debug_quote(pre));
}

std::string Channel::to_string() const {
  switch (kind()) {
    case Kind::Stable: return "stable";
    case Kind::Beta: return "beta";
    case Kind::Nightly: return "nightly";
    // A Version kind means the variant holds a PartialVersion, so version() is not null here.
    case Kind::Version: return version()->to_string();
  }
  return {};
}

std::string Channel::debug() const {
  switch (kind()) {
    case Kind::Stable: return "Stable";
    case Kind::Beta: return "Beta";
    case Kind::Nightly: return "Nightly";
    case Kind::Version: return fmt::format("Version({})", version()->debug());
  }
  return {};
}

}  // namespace morvel::toolchain
