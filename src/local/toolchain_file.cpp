/*
 * Parses the text of a toolchain override file into a ToolchainSection, or into a typed error.
 * parse counts lines first: no lines is Empty, and a single line in legacy mode is trimmed of
 * Unicode white space and taken as a path if it starts with '/', otherwise as a channel name. All
 * other text goes through read_toml, which requires a `toolchain` table and reads each known key
 * with string_key or string_array_key, so a wrong type becomes a Parsing error that names the key.
 * A section that names nothing gives Invalid, and ToolchainFileError turns each kind into a user
 * message, a debug form and, for Parsing, the TOML reader's text as cause.
 */
#include "local/toolchain_file.hpp"

#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "errors/constructors.hpp"
#include "settings/toml_parse.hpp"

namespace morvel::local {
namespace {

// Lines end at "\n" (a "\r" before it belongs to the end); a final line end
// does not begin another line.
std::size_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  // For "stable\n" the loop counts 1 and the text ends in a line feed, so the result is 1; "a\nb"
  // counts 1 plus the unterminated last line, giving 2; a lone "\n" is one line.
  return text.back() == '\n' ? n : n + 1;
}

// Length of the Unicode White_Space character that `s` starts with, 0 if none.
std::size_t leading_space(std::string_view s) {
  // b yields 0 past the end, so a multibyte sequence cut short at the end of `s` never matches and
  // no byte beyond it is read.
  auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  unsigned c = b(0);
  // Tab, line feed, vertical tab, form feed, carriage return and space.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  // U+0085 and U+00A0, each two bytes in UTF-8.
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;  // U+2000..200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  // Any other byte, including bytes that are not valid UTF-8, ends the trimming.
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  // From the back: find the start of the last character and test it.
  while (!s.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The last character is white space only if leading_space consumes exactly its bytes: for
    // "x\xE2\x80\x80", start is 1 and leading_space returns 3, so those three bytes go.
    if (leading_space(s.substr(start)) != s.size() - start) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Only a leading '/' counts, so any other single line becomes a channel name.
bool is_absolute_path(std::string_view text) { return !text.empty() && text.front() == '/'; }

// Names the node's TOML type through toml++'s stream output, for the error messages below.
std::string type_name(const toml::node& n) {
  std::ostringstream os;
  os << n.type();
  return os.str();
}

struct ReadError {
  std::string text;
};

std::expected<std::optional<std::string>, ReadError> string_key(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  // An absent key is no error; the field stays empty.
  if (!n) return std::nullopt;
  // The is_string test lets only a TOML string through; every other node type is reported by its
  // type name.
  if (auto s = n->value<std::string>(); s && n->is_string()) return *s;
  return std::unexpected(ReadError{fmt::format("invalid type: {}, expected a string for key `toolchain.{}`",
                                               type_name(*n),
                                               key)});
}

std::expected<std::optional<std::vector<std::string>>, ReadError> string_array_key(const toml::table& t,
                                                                                   std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  const toml::array* arr = n->as_array();
  if (!arr) return std::unexpected(ReadError{fmt::format("invalid type: {}, expected a sequence for key `toolchain.{}`",
                                                         type_name(*n),
                                                         key)});
  std::vector<std::string> out;
  for (const auto& item : *arr) {
    // One non-string element fails the whole key, naming that element's type: components = ["a",
    // 1] is rejected.
    if (!item.is_string())
      return std::unexpected(ReadError{fmt::format("invalid type: {}, expected a string for key `toolchain.{}`",
                                                   type_name(item),
                                                   key)});
    out.push_back(*item.value<std::string>());
  }
  return out;
}

std::expected<ToolchainSection, ReadError> read_toml(std::string_view text) {
  auto parsed = settings::parse_toml(text);
  // Syntax errors keep the TOML reader's own text.
  if (!parsed) return std::unexpected(ReadError{std::move(parsed.error().text)});
  const toml::table& doc = *parsed;
  const toml::node* section = doc.get("toolchain");
  // A TOML file without this table is rejected, whatever else it holds.
  if (!section) return std::unexpected(ReadError{"missing field `toolchain`"});
  const toml::table* t = section->as_table();
  if (!t) return std::unexpected(ReadError{"invalid type: expected a table for key `toolchain`"});

  ToolchainSection s;
  // Only these five keys are read, so other keys in the table are never looked at.
  s.channel = TRY_TYPED(string_key(*t, "channel"));
  s.path = TRY_TYPED(string_key(*t, "path"));
  s.components = TRY_TYPED(string_array_key(*t, "components"));
  s.targets = TRY_TYPED(string_array_key(*t, "targets"));
  s.profile = TRY_TYPED(string_key(*t, "profile"));
  return s;
}

}  // namespace

std::string ToolchainFileError::message() const {
  switch (kind) {
    case Kind::Empty:
      return "empty toolchain override file detected. Please remove it, or else specify the desired toolchain "
             "properties in the file";
    case Kind::Invalid: return "missing toolchain properties in toolchain override file";
    case Kind::Parsing: return "error parsing override file";
  }
  // Reached only for a kind value outside the enumeration.
  return {};
}

std::string ToolchainFileError::debug() const {
  switch (kind) {
    case Kind::Empty: return "Empty";
    case Kind::Invalid: return "Invalid";
    // The {:?} specifier prints the reader's text quoted, with escapes.
    case Kind::Parsing: return fmt::format("Parsing({:?})", toml_error);
  }
  return {};
}

std::vector<std::string> ToolchainFileError::source_messages() const {
  if (kind == Kind::Parsing) return {toml_error};
  return {};
}

std::expected<ToolchainFile, ToolchainFileError> ToolchainFile::parse(std::string_view text, ToolchainFileMode mode) {
  using Kind = ToolchainFileError::Kind;
  std::size_t lines = count_lines(text);
  if (lines == 0) return std::unexpected(ToolchainFileError{Kind::Empty, {}});

  // A one-line file in TOML-only mode, or a legacy file of several lines, goes to the TOML reader:
  // "stable" alone in zarn-toolchain.toml fails as TOML.
  if (lines == 1 && mode == ToolchainFileMode::LegacyAllowed) {
    std::string_view name = trim_unicode_space(text);
    // A line of only white space counts as empty, like a file with no lines.
    if (name.empty()) return std::unexpected(ToolchainFileError{Kind::Empty, {}});
    ToolchainFile f;
    if (is_absolute_path(name)) f.toolchain.path = std::string(name);
    else f.toolchain.channel = std::string(name);
    return f;
  }

  auto section = read_toml(text);
  if (!section) return std::unexpected(ToolchainFileError{Kind::Parsing, std::move(section.error().text)});
  // A table holding only profile, or no known keys, is Invalid rather than Parsing.
  if (!section->names_something()) return std::unexpected(ToolchainFileError{Kind::Invalid, {}});
  return ToolchainFile{std::move(*section)};
}

}  // namespace morvel::local
