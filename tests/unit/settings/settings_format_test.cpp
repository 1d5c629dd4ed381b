/*
 * Tests parsing and writing of the settings text format. Every accepted file written back must
 * give the same bytes. Values and keys are written in the plainest quoting form. A deprecated key
 * name is read and written under its current name, and unknown keys are dropped. Malformed input
 * is refused with a message naming the key and its line and column.
 */
#include <gtest/gtest.h>

#include "settings/settings.hpp"

namespace morvel::settings {
namespace {

TEST(SettingsFormat, WriterOutputReadsBackToTheSameBytes) {
  struct Case { std::string_view name, text; };
  // Each text is already in the writer's layout: fields in a fixed order, a blank line, then the
  // [overrides] table, plus one case for each quoting form the writer picks.
  const Case cases[] = {
      {"defaults", "version = \"12\"\n\n[overrides]\n"},
      {"every field",
       "version = \"12\"\n"
       "default_host_tuple = \"x86_64-pc-windows-gnu\"\n"
       "default_toolchain = \"stable-x86_64-pc-windows-msvc\"\n"
       "profile = \"minimal\"\n"
       "pgp_keys = \"keys.asc\"\n"
       "auto_self_update = \"check-only\"\n"
       "auto_install = \"disable\"\n"
       "\n[overrides]\n"
       "\"/home/a b/proj\" = \"nightly-x86_64-unknown-linux-gnu\"\n"
       "'C:\\work\\proj' = \"stable\"\n"
       "plain-key_1 = \"my-build\"\n"},
      {"version 2", "version = \"2\"\n\n[overrides]\n"},
      {"quoting forms",
       "version = \"12\"\n"
       "default_toolchain = 'say \"hi\"'\n"
       "pgp_keys = \"it's a\\\\b\\n\\tc\\u0001\"\n"
       "\n[overrides]\n"
       "\"\" = 'C:\\tc'\n"
       "\"it's\\\\\" = \"x\"\n"
       "\"tab\\there\" = \"\ty\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Settings::parse(c.text);
    ASSERT_TRUE(s) << s.error().message();
    // The comparison is byte for byte, so any change to ordering, quoting or the blank line before
    // [overrides] fails here.
    EXPECT_EQ(s->stringify(), c.text);
  }
}

TEST(SettingsFormat, ValuesAndKeysTakeThePlainestForm) {
  Settings s;
  s.default_toolchain = "stable";
  s.default_host_tuple = "a\\b";         // backslash: literal string
  s.pgp_keys = "line\nbreak 'q' \\";    // line feed: escaped
  s.overrides["C:\\work\\proj"] = "x";   // backslash: single-quoted key
  s.overrides["/srv/proj"] = "y";        // other characters: double quotes
  s.overrides["tc"] = "z";
  // Fields come out in a fixed order whatever order they were set in, and override keys are sorted
  // by byte: '/' comes before 'C', which comes before 't'.
  EXPECT_EQ(s.stringify(),
            "version = \"12\"\n"
            "default_host_tuple = 'a\\b'\n"
            "default_toolchain = \"stable\"\n"
            "pgp_keys = \"line\\nbreak 'q' \\\\\"\n"
            "\n[overrides]\n"
            "\"/srv/proj\" = \"y\"\n"
            "'C:\\work\\proj' = \"x\"\n"
            "tc = \"z\"\n");
  // Parsing the written text must give back an equal Settings, so the chosen quoting loses
  // nothing.
  auto back = Settings::parse(s.stringify());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(SettingsFormat, ReadsAliasesAndDropsUnknownKeys) {
  auto s = Settings::parse(
      "version = \"12\"\ndefault_host_triple = \"i686-pc-windows-msvc\"\nfuture = [1, 2]\n"
      "[other]\nx = 1\n");
  ASSERT_TRUE(s) << s.error().message();
  // The old key default_host_triple fills default_host_tuple, and stringify writes it under the
  // new name.
  EXPECT_EQ(s->default_host_tuple, "i686-pc-windows-msvc");
  EXPECT_TRUE(s->overrides.empty());
  // The unknown key and the [other] table are dropped and leave no trace in the output.
  EXPECT_EQ(s->stringify(), "version = \"12\"\ndefault_host_tuple = \"i686-pc-windows-msvc\"\n\n[overrides]\n");
}

TEST(SettingsFormat, RefusesWhatItCannotRead) {
  struct Case { std::string_view name, text, want; };
  const Case cases[] = {
      {"empty", "", "missing field `version`"},
      {"integer version", "version = 12\n", "invalid type: integer `12`, expected a string for key `version` at line 1, column 11"},
      {"unknown version", "version = \"3\"\n", "unknown variant `3`, expected `2` or `12` for key `version` at line 1, column 11"},
      {"both host keys", "version = \"12\"\ndefault_host_tuple = \"a\"\ndefault_host_triple = \"b\"\n",
       "duplicate field `default_host_tuple`"},
      {"short profile", "version = \"12\"\nprofile = \"m\"\n",
       "unknown variant `m`, expected one of `minimal`, `default`, `complete` for key `profile` at line 2, column 11"},
      {"capital profile", "version = \"12\"\nprofile = \"Minimal\"\n",
       "unknown variant `Minimal`, expected one of `minimal`, `default`, `complete` for key `profile` at line 2, column 11"},
      {"auto install", "version = \"12\"\nauto_install = \"yes\"\n",
       "unknown variant `yes`, expected `enable` or `disable` for key `auto_install` at line 2, column 16"},
      {"self update", "version = \"12\"\nauto_self_update = \"Enable\"\n",
       "unknown variant `Enable`, expected one of `enable`, `disable`, `check-only` for key `auto_self_update` at line 2, column 20"},
      {"toolchain type", "version = \"12\"\ndefault_toolchain = true\n",
       "invalid type: boolean `true`, expected a string for key `default_toolchain` at line 2, column 21"},
      {"overrides type", "version = \"12\"\noverrides = \"x\"\n",
       "invalid type: string \"x\", expected a map for key `overrides` at line 2, column 13"},
      {"override value", "version = \"12\"\n[overrides]\n\"/p\" = 1\n",
       "invalid type: integer `1`, expected a string for key `overrides./p` at line 3, column 8"},
  };
  // Locations are 1-based and point at the start of the value: "default_toolchain = " is 20
  // characters, so the value is at column 21.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Settings::parse(c.text);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.want);
  }
  // A repeated key is refused with a location, but only the location is checked here, not the rest
  // of the message.
  auto syntax = Settings::parse("version = \"12\"\nversion = \"12\"\n");
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().message().find(" at line 2, column ") != std::string::npos) << syntax.error().message();
}

}  // namespace
}  // namespace morvel::settings
