#pragma once
// The derived debug text of records and enumerations, as logs and error
// reports show them:
//   unit variant        Name
//   unnamed fields      Name("a", 1)
//   named fields        Name { path: "/x", code: 2 }
//   optional values     Some("x") / None
//   lists and maps      ["a", "b"] / {"k": "v"}
// Texts and paths are quoted with escapes. The alternate (pretty) form puts
// every field or element on its own line, indented by four blanks and
// followed by ",", and closes the bracket on a line of its own.
//
// Build a value tree, then render it:
//   dbg::record("ReadingFile", {{"name", dbg::str(name)}, {"path", dbg::path(p)}}).render()

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvel::dbg {

// `"text"` with `\"`, `\\`, `\n`, `\r`, `\t`, `\0` and `\u{..}` for other
// control characters; bytes that are not valid UTF-8 appear as `\xNN`.
std::string quote(std::string_view s);
std::string quote(const std::filesystem::path& p);

class Value {
 public:
  enum class Kind { Raw, Tuple, Record, List, Map };

  std::string render() const;
  std::string render_alternate() const;

  // Internal shape; use the free functions below to build values.
  Kind kind = Kind::Raw;
  std::string text;  // raw text, or the name of a tuple or record
  std::vector<std::pair<std::string, Value>> fields;  // record fields
  std::vector<Value> items;                            // tuple/list items; map keys and values in turn
};

// Text that is already in debug form (numbers, booleans, a nested type's own
// debug text, a unit variant's name).
Value raw(std::string text);
inline Value unit(std::string name) { return raw(std::move(name)); }
Value str(std::string_view s);
Value path(const std::filesystem::path& p);
Value boolean(bool b);
Value tuple(std::string name, std::vector<Value> items);
Value record(std::string name, std::vector<std::pair<std::string, Value>> fields);
Value list(std::vector<Value> items);
Value map(std::vector<std::pair<Value, Value>> entries);

template <class T, class F>
Value option(const std::optional<T>& v, F&& to_value) {
  if (!v) return raw("None");
  return tuple("Some", {to_value(*v)});
}
inline Value option_str(const std::optional<std::string>& v) {
  return option(v, [](const std::string& s) { return str(s); });
}
template <class Range, class F>
Value list_of(const Range& r, F&& to_value) {
  std::vector<Value> items;
  for (const auto& e : r) items.push_back(to_value(e));
  return list(std::move(items));
}

}  // namespace morvel::dbg
