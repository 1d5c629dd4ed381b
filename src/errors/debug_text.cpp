#include "errors/debug_text.hpp"

#include <fmt/format.h>

namespace morvel::dbg {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when invalid.
std::size_t utf8_length(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                  : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (len <= 1 || s.size() < len) return len == 1 ? 1 : 0;
  auto b1 = static_cast<unsigned char>(s[1]);
  unsigned char lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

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
      if (v.items.empty()) return;
      sequence(out, pretty, "(", ")", v.items.size(),
               [&](std::size_t i) { return render_one(v.items[i], pretty); });
      return;
    case Value::Kind::Record:
      out += v.text;
      if (v.fields.empty()) return;
      sequence(out, pretty, pretty ? " {" : " { ", pretty ? "}" : " }", v.fields.size(), [&](std::size_t i) {
        return v.fields[i].first + ": " + render_one(v.fields[i].second, pretty);
      });
      return;
    case Value::Kind::List:
      sequence(out, pretty, "[", "]", v.items.size(),
               [&](std::size_t i) { return render_one(v.items[i], pretty); });
      return;
    case Value::Kind::Map:
      sequence(out, pretty, "{", "}", v.items.size() / 2, [&](std::size_t i) {
        return render_one(v.items[2 * i], pretty) + ": " + render_one(v.items[2 * i + 1], pretty);
      });
      return;
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    std::size_t n = utf8_length(s);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      char c = s[0];
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
          else
            out += c;
      }
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  out += '"';
  return out;
}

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
  for (auto& [k, val] : entries) {
    v.items.push_back(std::move(k));
    v.items.push_back(std::move(val));
  }
  return v;
}

}  // namespace morvel::dbg
