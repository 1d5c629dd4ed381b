// The nesting bound in front of the TOML reader: deep keys, headers and
// brackets are refused with a position, and ordinary documents (dots in
// strings, comments, numbers and dates) pass untouched.
#include <gtest/gtest.h>

#include "settings/toml_parse.hpp"

namespace morvel::settings {
namespace {

// dotted(n) joins n segments "a" with dots, so dotted(3) is "a.a.a" and its k-th segment starts at
// column 2k−1; a count of zero still gives "a", since the loop starts from one.
std::string dotted(std::size_t segments) {
  std::string key = "a";
  for (std::size_t i = 1; i < segments; ++i) key += ".a";
  return key;
}

// Concatenates piece n times; a count of zero gives an empty string.
std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The header case keeps max − 1 segments in the header, so with the key b below it the path
// reaches exactly max, one short of the depth the refusing test uses.
TEST(TomlParse, AcceptsDocumentsWithinTheBound) {
  const std::size_t max = TOML_MAX_NESTING;
  struct Case {
    const char* name;
    std::string text;
  };
  // The last case shows that depth is counted along one path and not summed: two keys of 100
  // segments each pass, the second one under table t.
  const Case cases[] = {
      {"key at the bound", dotted(max) + " = 1\n"},
      {"header at the bound", "[" + dotted(max - 1) + "]\nb = 1\n"},
      {"many floats on one line", "x = [" + repeated("1.5, ", 2000) + "2.5]\n"},
      {"dots in strings and comments",
       "s = \"" + repeated(".", 5000) + "\"\nt = '''\n" + repeated(".", 5000) + "\n'''\n# " + repeated(".", 5000) +
           "\nu = \"\"\"a\\\"\"\"\"\n"},
      {"quoted key parts", "\"a.b\".'c.d'.e = 1\n"},
      {"dates and times", "d = 1979-05-27T07:32:00.999999Z\ne = 07:32:00.5\n"},
      {"sibling keys do not add up", dotted(100) + " = 1\n[t]\n" + dotted(100) + "x = 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted document must pass the nesting check with no error and also parse, so the bound
    // refuses nothing that the reader would accept here.
    EXPECT_EQ(toml_nesting_error(c.text), std::nullopt);
    auto parsed = parse_toml(c.text);
    // The ternary reads error() only after a failed parse, and prints the reader's message as the
    // failure note.
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text);
  }
}

TEST(TomlParse, RefusesDeeperNestingWithItsPosition) {
  const std::size_t max = TOML_MAX_NESTING;
  // limit is the message prefix that every refusal starts with; the position is appended after it.
  const std::string limit = "keys, tables and arrays nested more than " + std::to_string(max) + " levels deep";
  struct Case {
    const char* name;
    std::string text;
    std::string where;
  };
  // Positions point at the dot that opens the first segment past the bound: in dotted(max+1) that
  // dot is at column 2(max+1−1) = 2·max, the "[" moves it to 2·max+1, and after a header of max −
  // 1 segments the key "b.c" overflows at its dot, column 2.
  const Case cases[] = {
      {"a key one past the bound", "ok = 1\n" + dotted(max + 1) + " = 1\n", " at line 2, column " + std::to_string(2 * max)},
      {"a header", "[" + dotted(max + 1) + "]\n", " at line 1, column " + std::to_string(2 * max + 1)},
      {"a key under a deep header", "[" + dotted(max - 1) + "]\nb.c = 1\n", " at line 2, column 2"},
      {"keys inside nested inline tables", "x = " + repeated("{ a.a = ", 200) + "1" + repeated(" }", 200) + "\n", ""},
      {"arrays under a deep key", dotted(max - 1) + " = [[1]]\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The nesting check must find the error by itself, and parse_toml must then fail with the very
    // same text, so the bound is applied before the reader sees the document.
    auto err = toml_nesting_error(c.text);
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->text.starts_with(limit + " at line ")) << err->text;
    // An empty where leaves the position unchecked; only the prefix and " at line " are tested.
    if (!c.where.empty()) {
      EXPECT_EQ(err->text, limit + c.where);
    }
    auto parsed = parse_toml(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text, err->text);
  }
}

TEST(TomlParse, AHugeDottedKeyIsAnErrorNotACrash) {
  // The size that ran the reader's recursion off the stack.
  auto parsed = parse_toml(dotted(130'000) + " = 1\n");
  // Only the fragment "nested more than" is checked here, not the position.
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().text.find("nested more than"), std::string::npos);
}

TEST(TomlParse, OtherErrorsAreTheReadersOwn) {
  auto parsed = parse_toml("a = \"unterminated\n");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().text.find("at line 1"), std::string::npos) << parsed.error().text;
}

// A key the reader's message quotes is shown once, as written (blanks
// between its segments left out), whatever its quotes hold.
TEST(TomlParse, AKeyInAnErrorIsShownOnceAsWritten) {
  // H and K are the reader's prefixes for header and key/value errors; each case defines something
  // twice so that the reader fails and quotes the key.
  const std::string H = "Error while parsing table header: ", K = "Error while parsing key-value pair: ";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a quoted segment", "[abc.\"de\"]\n[abc.\"de\"]\n", H + "cannot redefine existing table 'abc.\"de\"'"},
      {"blanks around the segments", "[ abc . \"de\" ]\n[ abc . \"de\" ]\n", H + "cannot redefine existing table 'abc.\"de\"'"},
      {"a literal segment", "[abc.'de']\n[abc.'de']\n", H + "cannot redefine existing table 'abc.'de''"},
      {"one character", "[\"d\"]\n[\"d\"]\n", H + "cannot redefine existing table '\"d\"'"},
      {"empty", "[\"\"]\n[\"\"]\n", H + "cannot redefine existing table '\"\"'"},
      {"an escaped quote", "[\"a\\\"b\"]\n[\"a\\\"b\"]\n", H + "cannot redefine existing table '\"a\\\"b\"'"},
      {"a text that repeats itself", "[\"dede\"]\n[\"dede\"]\n", H + "cannot redefine existing table '\"dede\"'"},
      {"characters of several bytes", "[\"é€x\"]\n[\"é€x\"]\n", H + "cannot redefine existing table '\"é€x\"'"},
      {"bare segments", "[a.b]\n[a.b]\n", H + "cannot redefine existing table 'a.b'"},
      {"a key given twice", "abc.\"de\" = 1\nabc.\"de\" = 2\n", K + "cannot redefine existing integer 'abc.\"de\"'"},
      {"a closed inline table", "x = {a = 1}\n[x.\"y\"]\n", H + "cannot insert 'x.\"y\"' into existing inline table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_toml(c.text);
    ASSERT_FALSE(parsed.has_value());
    const std::string& text = parsed.error().text;
    // Only the text before " at line " is compared, so the position that the reader appends is
    // ignored; when that marker is absent, find returns npos and substr keeps the whole message.
    EXPECT_EQ(text.substr(0, text.find(" at line ")), c.want) << text;
  }
}

}  // namespace
}  // namespace morvel::settings
