/*
 * Builds `Value` trees and renders them into debug text in either a compact form or a pretty,
 * multi-line form. `render_into` dispatches on the kind, `sequence` writes the brackets and
 * separators for every kind that has parts, and `append_nested` indents each nested part's later
 * lines, so every level of depth adds four blanks. The free builder functions only fill the kind,
 * the text and the parts.
 */
#include "errors/debug_text.hpp"
#include "errors/text.hpp"

#include <fmt/format.h>

namespace morvel::dbg {
namespace {

void render_into(const Value& v, bool pretty, std::string& out);

// Appends `s` with every line after the first indented by four blanks.
void append_nested(std::string& out, const std::string& s) {
  for (char c : s) {
    out += c;
    if (c == '\n') out += "    ";
  }
}

std::string render_one(const Value& v, bool pretty) {
  std::string s;
  render_into(v, pretty, s);
  return s;
}

// Writes a bracketed sequence of `count` parts made by `each`. Compact: the
// parts joined by ", " between `open` and `close`; pretty: one part per line.
template <class Each>
void sequence(std::string& out, bool pretty, std::string_view open, std::string_view close,
              std::size_t count, Each&& each) {
  out += open;
  // An empty sequence stays on one line even in pretty form ("[]" rather than a bracket on its own
  // line). Pretty parts each end in ",\n", including the last.
  if (count > 0 && pretty) {
    out += '\n';
    for (std::size_t i = 0; i < count; ++i) {
      out += "    ";
      append_nested(out, each(i));
      out += ",\n";
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ", ";
      out += each(i);
    }
  }
  out += close;
}

void render_into(const Value& v, bool pretty, std::string& out) {
  switch (v.kind) {
    case Value::Kind::Raw:
      out += v.text;
      return;
    case Value::Kind::Tuple:
      out += v.text;
      // A tuple with no items renders as its name alone, so `tuple("X", {})` looks the same as
      // `unit("X")`.
      if (v.items.empty()) return;
      sequence(out, pretty, "(", ")", v.items.size(),
               [&](std::size_t i) { return render_one(v.items[i], pretty); });
      return;
    case Value::Kind::Record:
      out += v.text;
      if (v.fields.empty()) return;
      // Compact: "Name { a: 1, b: 2 }"; pretty: "Name {\n    a: 1,\n    b: 2,\n}". The blanks
      // around the braces apply only in compact form.
      sequence(out, pretty, pretty ? " {" : " { ", pretty ? "}" : " }", v.fields.size(), [&](std::size_t i) {
        return v.fields[i].first + ": " + render_one(v.fields[i].second, pretty);
      });
      return;
    case Value::Kind::List:
      sequence(out, pretty, "[", "]", v.items.size(),
               [&](std::size_t i) { return render_one(v.items[i], pretty); });
      return;
    case Value::Kind::Map:
      // Map keys and values alternate in `items`, so entry i is items 2i and 2i+1; an odd trailing
      // item would be skipped.
      sequence(out, pretty, "{", "}", v.items.size() / 2, [&](std::size_t i) {
        return render_one(v.items[2 * i], pretty) + ": " + render_one(v.items[2 * i + 1], pretty);
      });
      return;
  }
}

}  // namespace

std::string quote(std::string_view s) { return text::debug_quote(s); }

std::string quote(const std::filesystem::path& p) { return quote(std::string_view(p.native())); }

std::string Value::render() const { return render_one(*this, false); }
std::string Value::render_alternate() const { return render_one(*this, true); }

Value raw(std::string text) {
  Value v;
  v.text = std::move(text);
  return v;
}
Value str(std::string_view s) { return raw(quote(s)); }
Value path(const std::filesystem::path& p) { return raw(quote(p)); }
Value boolean(bool b) { return raw(b ? "true" : "false"); }

Value tuple(std::string name, std::vector<Value> items) {
  Value v;
  v.kind = Value::Kind::Tuple;
  v.text = std::move(name);
  v.items = std::move(items);
  return v;
}

Value record(std::string name, std::vector<std::pair<std::string, Value>> fields) {
  Value v;
  v.kind = Value::Kind::Record;
  v.text = std::move(name);
  v.fields = std::move(fields);
  return v;
}

Value list(std::vector<Value> items) {
  Value v;
  v.kind = Value::Kind::List;
  v.items = std::move(items);
  return v;
}

Value map(std::vector<std::pair<Value, Value>> entries) {
  Value v;
  v.kind = Value::Kind::Map;
  // Entries are flattened key then value, which is the layout that the Map case in `render_into`
  // reads back.
  for (auto& [k, val] : entries) {
    v.items.push_back(std::move(k));
    v.items.push_back(std::move(val));
  }
  return v;
}

}  // namespace morvel::dbg
