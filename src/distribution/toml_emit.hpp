#pragma once
// A small TOML emitter for the files whose key order and layout we fix
// ourselves (the installed channel manifest, the installed-components
// configuration). Writing the same value always gives the same bytes, so a
// stored manifest can be compared and diffed as text.
//
// Layout: plain keys of a table first, as `key = value` lines; sub-tables and
// arrays of tables follow, each under its header and separated by one blank
// line. Keys are bare when they only use A-Z a-z 0-9 _ -, quoted otherwise.
// Strings are basic strings with the escapes TOML defines.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::dist::emit {

std::string key(std::string_view k);
std::string string(std::string_view s);
std::string boolean(bool b);
// ["a", "b"]
std::string string_array(const std::vector<std::string>& items);
// A dotted header path: `pkg.zarn.target."*"`.
std::string path(std::initializer_list<std::string_view> keys);

class Writer {
 public:
  // `key = value` (value already rendered).
  void entry(std::string_view k, const std::string& value);
  // Starts `[path]` or `[[path]]`, with a blank line before it unless at the start.
  void table(const std::string& header);
  void array_table(const std::string& header);

  const std::string& text() const { return m_out; }
  std::string take() { return std::move(m_out); }

 private:
  void separate();
  std::string m_out;
};

}  // namespace morvel::dist::emit
