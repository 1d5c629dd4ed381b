/*
 * Parses filter directives and decides, for each event, which directive applies. parse_directive
 * splits one piece into a target, an optional bracketed span part and a level; Filter::parse and
 * parse_lenient split text on commas and differ in whether a bad piece fails the whole filter. The
 * constructor sorts directives into a static list and a dynamic list, each ordered most specific
 * first, and records the most verbose level as the ceiling. static_level and dynamic_enabled then
 * take the first directive whose target is a prefix of the event target, so list order decides
 * which of several matching directives counts.
 */
#include "log/filter.hpp"

#include <algorithm>

#include "errors/error.hpp"
#include "errors/text.hpp"

namespace morvel::log {
namespace {

constexpr std::string_view INVALID_DIRECTIVE = "invalid filter directive";
constexpr std::string_view INVALID_LEVEL =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", \"trace\", "
    "or a number 0-5";

// Only spaces and tabs are stripped.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An empty name, or any other character such as '=', '[', '{' or a space, makes a target, span or
// field name invalid.
bool valid_target(std::string_view t) {
  return !t.empty() && std::ranges::all_of(t, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.' || c == '/';
  });
}

bool target_matches(const std::optional<std::string>& directive_target, std::string_view target) {
  // A directive without a target matches every event; with one, this is a plain byte prefix test.
  return !directive_target || target.starts_with(*directive_target);
}

// How specific a directive is: a longer target beats a shorter one, a
// target beats none, and a span or fields beat their absence.
std::size_t specificity(const Directive& d) {
  // Target "morvel" scores (6 + 1) * 4 = 28; a directive with no target and a span scores 2; one
  // with target "a", a span and one field scores 8 + 2 + 1 = 11.
  return (d.target ? d.target->size() + 1 : 0) * 4 + (d.span ? 2 : 0) + d.fields.size();
}

// The span part between '[' and ']': an optional name, then "{field=value}".
std::expected<void, std::string> parse_span_part(std::string_view inner, Directive& d) {
  std::size_t brace = inner.find('{');
  std::string_view name = inner.substr(0, brace);
  if (!name.empty()) {
    if (!valid_target(name)) return std::unexpected(std::string(INVALID_DIRECTIVE));
    d.span = std::string(name);
  }
  if (brace == std::string_view::npos) {
    // "[]", with neither a name nor fields, is rejected.
    if (name.empty()) return std::unexpected(std::string(INVALID_DIRECTIVE));
    return {};
  }
  // The fields must close with '}'; the slice drops both braces, so "install{a=1}" leaves "a=1".
  if (inner.back() != '}') return std::unexpected(std::string(INVALID_DIRECTIVE));
  std::string_view fields = inner.substr(brace + 1, inner.size() - brace - 2);
  // Fields are separated by ';' or blanks (commas separate directives).
  std::size_t pos = 0;
  // Using <= visits the trailing piece too, and empty pieces from repeated separators, as in
  // "a;;b", are skipped.
  while (pos <= fields.size()) {
    std::size_t end = fields.find_first_of("; ", pos);
    if (end == std::string_view::npos) end = fields.size();
    std::string_view f = fields.substr(pos, end - pos);
    if (!f.empty()) {
      std::size_t eq = f.find('=');
      FieldMatch m;
      m.name = std::string(f.substr(0, eq));
      if (!valid_target(m.name)) return std::unexpected("invalid field filter: " + std::string(f));
      if (eq != std::string_view::npos) {
        std::string_view v = f.substr(eq + 1);
        // The value is everything after the first '='; one pair of surrounding double quotes is
        // removed, so toolchain="stable" matches stable.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        m.value = std::string(v);
      }
      d.fields.push_back(std::move(m));
    }
    pos = end + 1;
  }
  return {};
}

}  // namespace

std::expected<LevelFilter, std::string> parse_level_filter(std::string_view text) {
  static constexpr std::pair<std::string_view, LevelFilter> names[] = {
      {"off", LevelFilter::Off},     {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info},   {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
  };
  for (const auto& [name, level] : names)
    if (text::eq_ignore_ascii_case(text, name)) return level;
  // Digits shift down by one: "3" gives 3 - 1 = 2, which is Info, and "0" gives -1, which is Off.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return static_cast<LevelFilter>(text[0] - '0' - 1);
  return std::unexpected(std::string(INVALID_LEVEL));
}

std::expected<Directive, std::string> parse_directive(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::unexpected(std::string(INVALID_DIRECTIVE));
  Directive d;
  // A lone level applies to every target.
  if (auto level = parse_level_filter(text)) {
    d.level = *level;
    return d;
  }
  // The level follows the last '=' outside the span part.
  std::string_view selector = text;
  std::size_t close = text.rfind(']');
  std::size_t eq = text.rfind('=');
  // Only a '=' after the last ']' separates the level, so "morvel[x{a=1}]" has no level and keeps
  // the default Trace, while "morvel[x{a=1}]=debug" splits at the final '='.
  if (eq != std::string_view::npos && (close == std::string_view::npos || eq > close)) {
    d.level = TRY_TYPED(parse_level_filter(trim(text.substr(eq + 1))));
    selector = trim(text.substr(0, eq));
  }
  std::size_t open = selector.find('[');
  std::string_view target = selector.substr(0, open);
  if (open != std::string_view::npos) {
    // Once a '[' appears, the selector must end with ']'.
    if (selector.back() != ']') return std::unexpected(std::string(INVALID_DIRECTIVE));
    std::string_view inner = selector.substr(open + 1, selector.size() - open - 2);
    TRY_TYPED(parse_span_part(inner, d));
  }
  // A selector made only of a span part, such as "[install]=debug", keeps no target and so matches
  // every target; a selector with neither, such as "=info", is rejected.
  if (!target.empty()) {
    if (!valid_target(target)) return std::unexpected(std::string(INVALID_DIRECTIVE));
    d.target = std::string(target);
  } else if (open == std::string_view::npos) {
    return std::unexpected(std::string(INVALID_DIRECTIVE));
  }
  return d;
}

Filter::Filter(std::vector<Directive> directives) : m_all(std::move(directives)) {
  for (const auto& d : m_all) {
    (d.is_dynamic() ? m_dynamic : m_static).push_back(d);
    // Starting from Off, the ceiling rises to the most verbose level; an empty filter stays at
    // Off.
    if (static_cast<int>(d.level) > static_cast<int>(m_ceiling)) m_ceiling = d.level;
  }
  // Most specific first; among equals the later directive wins.
  auto by_specificity = [](const Directive& a, const Directive& b) { return specificity(a) > specificity(b); };
  for (auto* list : {&m_static, &m_dynamic}) {
    if (list->size() < 2) continue;  // the usual case: nothing to order
    // Reversing before the stable sort puts later directives first among equal scores, so in
    // "info,debug" the debug directive comes first.
    std::ranges::reverse(*list);
    std::ranges::stable_sort(*list, by_specificity);
  }
}

std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  std::vector<Directive> ds;
  std::size_t pos = 0;
  // Empty or blank pieces are skipped, so "" and "a,,b" parse, while the first bad piece fails the
  // whole text.
  while (pos <= text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(pos, end - pos);
    if (!trim(piece).empty()) {
      auto d = TRY_TYPED(parse_directive(piece));
      ds.push_back(std::move(d));
    }
    pos = end + 1;
  }
  return Filter(std::move(ds));
}

Filter::Lenient Filter::parse_lenient(std::string_view text, LevelFilter fallback) {
  Lenient out;
  std::vector<Directive> ds;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(pos, end - pos);
    // Only truly empty pieces are skipped here; a blank piece such as " " reaches parse_directive,
    // fails and is reported.
    if (!piece.empty()) {
      auto d = parse_directive(piece);
      if (d) ds.push_back(std::move(*d));
      else out.ignored.push_back(fmt::format("ignoring `{}`: {}", piece, d.error()));
    }
    pos = end + 1;
  }
  // Also taken for empty text, which thus lets every target pass at the fallback level.
  if (ds.empty()) {
    Directive all;
    all.level = fallback;
    ds.push_back(std::move(all));
  }
  out.filter = Filter(std::move(ds));
  return out;
}

LevelFilter Filter::static_level(std::string_view target) const {
  for (const auto& d : m_static)
    if (target_matches(d.target, target)) return d.level;
  // With no matching static directive the target gets Off, so its events pass only through a
  // dynamic directive.
  return LevelFilter::Off;
}

bool Filter::dynamic_enabled(Level level, std::string_view target, std::span<const SpanView> spans) const {
  for (const auto& d : m_dynamic) {
    if (!target_matches(d.target, target)) continue;
    // One open span is enough: its name must equal the directive's span name, if given, and every
    // field match needs a field of that name with an equal value, or any value when none is given.
    bool inside = std::ranges::any_of(spans, [&](const SpanView& s) {
      if (d.span && s.name != *d.span) return false;
      return std::ranges::all_of(d.fields, [&](const FieldMatch& m) {
        return std::ranges::any_of(s.fields, [&](const auto& f) {
          return f.first == m.name && (!m.value || f.second == *m.value);
        });
      });
    });
    // The first directive whose target and spans match decides, even when it rejects the level;
    // later directives are not consulted.
    if (inside) return passes(level, d.level);
  }
  return false;
}

}  // namespace morvel::log
