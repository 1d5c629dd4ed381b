/*
 * Renders TOML keys and values as text and builds a document by appending lines to the string held
 * in Writer. The free functions return pieces that are already rendered: quoted strings, keys that
 * are bare or quoted, string arrays and dotted header paths. Callers pass these to Writer::entry,
 * table and array_table. Writer only concatenates, so the caller must write a table's plain
 * entries before its sub-table headers.
 */
#include "distribution/toml_emit.hpp"

#include <fmt/format.h>

namespace morvel::dist::emit {

namespace {
// An empty key counts as not bare, so key() writes it quoted.
bool is_bare(std::string_view k) {
  if (k.empty()) return false;
  for (unsigned char c : k) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

std::string string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string key(std::string_view k) { return is_bare(k) ? std::string(k) : string(k); }

std::string boolean(bool b) { return b ? "true" : "false"; }

std::string string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += string(items[i]);
  }
  return out + "]";
}

std::string path(std::initializer_list<std::string_view> keys) {
  std::string out;
  for (auto k : keys) {
    if (!out.empty()) out += '.';
    out += key(k);
  }
  return out;
}

void Writer::entry(std::string_view k, const std::string& value) {
  m_out += key(k);
  m_out += " = ";
  m_out += value;
  m_out += '\n';
}

void Writer::separate() {
  // There is no blank line before the first header of an empty document.
  if (!m_out.empty()) m_out += '\n';
}

void Writer::table(const std::string& header) {
  separate();
  m_out += "[" + header + "]\n";
}

void Writer::array_table(const std::string& header) {
  separate();
  m_out += "[[" + header + "]]\n";
}

}  // namespace morvel::dist::emit
