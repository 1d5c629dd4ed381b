/*
 * Checks Process through Process::for_test, which builds one from a given environment map and
 * argument list. Setters then fix the processor count, which streams are terminals and what
 * standard input holds, so no test reads the real process. The cases cover the program name taken
 * from argument 0 or MORVEL_FORCE_ARG0 and environment variable errors. They also cover the
 * parsing of MORVEL_IO_THREADS, MORVEL_UNPACK_RAM and MORVEL_CONCURRENT_DOWNLOADS, where progress
 * is drawn, and line reads from standard input.
 */
#include "process/process.hpp"

#include <gtest/gtest.h>

#include "support/failure.hpp"

#include <limits>

namespace morvel {
namespace {

using Env = std::map<std::string, std::string>;

TEST(ProcessName, TakesTheStemOfTheLastComponent) {
  struct Case {
    std::string_view arg0;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"morvel", "morvel"},
      {"/usr/local/bin/zezid", "zezid"},
      {"C:\\Users\\me\\.brollo\\bin\\brollo.exe", "brollo"},
      {"bin/./zezid/.", "zezid"},
      {"bin/zezid/", "zezid"},
      {"morvel-init(2).exe", "morvel-init(2)"},
      {"a.b.exe", "a.b"},
      {".profile", ".profile"},
      {"dir/..", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arg0));
    EXPECT_EQ(program_name_from(c.arg0), c.want);
  }
}

TEST(ProcessName, ForcedNameWinsUnlessEmpty) {
  // MORVEL_FORCE_ARG0 replaces argument 0 only when it is non-empty and valid UTF-8; otherwise
  // argument 0 is used. With no arguments there is no name.
  EXPECT_EQ(Process::for_test({{"MORVEL_FORCE_ARG0", "/opt/bin/brollo.exe"}}, {"morvel"}).name(), "brollo");
  EXPECT_EQ(Process::for_test({{"MORVEL_FORCE_ARG0", ""}}, {"/bin/zezid"}).name(), "zezid");
  EXPECT_EQ(Process::for_test({{"MORVEL_FORCE_ARG0", "\xff"}}, {"/bin/zezid"}).name(), "zezid");
  EXPECT_EQ(Process::for_test({}, {}).name(), std::nullopt);
  // An argument 0 that is not valid UTF-8 is read with replacement characters.
  EXPECT_EQ(Process::for_test({}, {"/bin/z\xffz"}).name(), "z\xEF\xBF\xBDz");
}

TEST(ProcessVar, ReportsMissingEmptyAndNonUnicodeValues) {
  // var tells unset from empty, and reports a non-UTF-8 value with its bytes escaped.
  // non_empty_var counts an empty value as not present, and var_os returns raw bytes but no value
  // for an empty one.
  auto p = Process::for_test({{"SET", "v"}, {"EMPTY", ""}, {"BAD", "a\xffz"}});
  EXPECT_EQ(p.var("SET"), "v");
  EXPECT_EQ(p.var("EMPTY"), "");
  EXPECT_EQ(test::failure(p.var("UNSET")).message(), "environment variable not found");
  EXPECT_EQ(test::failure(p.var("BAD")).message(), "environment variable was not valid unicode: \"a\\xFFz\"");
  EXPECT_EQ(test::failure(p.non_empty_var("EMPTY")).kind, VarError::Kind::NotPresent);
  EXPECT_EQ(test::failure(p.non_empty_var("BAD")).kind, VarError::Kind::NotUnicode);
  EXPECT_EQ(p.var_os("EMPTY"), std::nullopt);
  EXPECT_EQ(p.var_os("BAD"), "a\xffz");
}

TEST(ProcessHomeDir, UsesHomeWhenSet) {
  EXPECT_EQ(Process::for_test({{"HOME", "/home/x"}}).home_dir(), std::filesystem::path("/home/x"));
  // An empty HOME counts as no home.
  EXPECT_EQ(Process::for_test({{"HOME", ""}}).home_dir(), std::nullopt);
}

TEST(IoThreadCount, DefaultsToProcessorsClampedToOneToEight) {
  struct Case {
    std::size_t processors;
    std::size_t want;
  };
  for (const auto& c : {Case{16, 8}, Case{1, 1}, Case{0, 1}, Case{4, 4}}) {
    SCOPED_TRACE(c.processors);
    // An empty or non-UTF-8 MORVEL_IO_THREADS is taken as unset, so the default applies: the
    // processor count clamped to 1..8, where 16 gives 8 and 0 gives 1.
    for (const Env& env : {Env{}, Env{{"MORVEL_IO_THREADS", ""}}, Env{{"MORVEL_IO_THREADS", "\xff"}}}) {
      auto p = Process::for_test(env);
      p.set_processor_count(c.processors);
      auto r = p.io_thread_count();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->kind, IoThreadCount::Kind::Default);
      EXPECT_EQ(r->count, c.want);
    }
  }
}

TEST(IoThreadCount, ExplicitValuesAndTheirErrors) {
  struct Case {
    std::string value;
    std::optional<std::size_t> want;
    std::vector<std::string> chain;
  };
  const std::string ctx = "invalid value in MORVEL_IO_THREADS -- must be a natural number greater than zero";
  // A leading + is accepted. A space, a minus sign or letters are invalid digits, and twenty nines
  // exceed 2^64; each of these errors carries the context line first. Zero has a single message of
  // its own.
  const Case cases[] = {
      {"+4", 4, {}},
      {"64", 64, {}},
      {"0", std::nullopt, {"MORVEL_IO_THREADS must be a natural number greater than zero"}},
      {"4 ", std::nullopt, {ctx, "invalid digit found in string"}},
      {"-1", std::nullopt, {ctx, "invalid digit found in string"}},
      {"+", std::nullopt, {ctx, "invalid digit found in string"}},
      {"many", std::nullopt, {ctx, "invalid digit found in string"}},
      {std::string(20, '9'), std::nullopt, {ctx, "number too large to fit in target type"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = Process::for_test({{"MORVEL_IO_THREADS", c.value}}).io_thread_count();
    if (c.want) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->kind, IoThreadCount::Kind::Explicit);
      EXPECT_EQ(r->count, *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(), c.chain);
    }
  }
}

TEST(UnpackRam, GivesABudgetOnlyForAValidCount) {
  // Unlike MORVEL_IO_THREADS, zero is a valid budget here. A unit suffix, an empty value or no
  // variable give no budget rather than an error; only a non-UTF-8 value fails.
  EXPECT_EQ(Process::for_test({{"MORVEL_UNPACK_RAM", "0"}}).unpack_ram().value(), 0u);
  EXPECT_EQ(Process::for_test({{"MORVEL_UNPACK_RAM", "+1024"}}).unpack_ram().value(), 1024u);
  EXPECT_EQ(Process::for_test({{"MORVEL_UNPACK_RAM", "512M"}}).unpack_ram().value(), std::nullopt);
  EXPECT_EQ(Process::for_test({{"MORVEL_UNPACK_RAM", ""}}).unpack_ram().value(), std::nullopt);
  EXPECT_EQ(Process::for_test({}).unpack_ram().value(), std::nullopt);
  auto bad = Process::for_test({{"MORVEL_UNPACK_RAM", "\xfe"}}).unpack_ram();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, VarError::Kind::NotUnicode);
}

TEST(ConcurrentDownloads, NoneUnlessAPositiveCount) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::size_t> want;
  };
  // Every value but a positive count gives no limit, including zero, words, empty and non-UTF-8
  // values, and none of them is an error.
  const Case cases[] = {{"+3", 3}, {"1", 1}, {"0", std::nullopt}, {"", std::nullopt},
                        {"two", std::nullopt}, {"\xff", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    Env env;
    if (c.value) env["MORVEL_CONCURRENT_DOWNLOADS"] = *c.value;
    EXPECT_EQ(Process::for_test(env).concurrent_downloads(), c.want);
  }
}

TEST(ProgressDrawTarget, FollowsTheVariableThenTheTerminal) {
  struct Case {
    std::optional<std::string> when;
    bool stdout_tty;
    ProgressDrawTarget::Kind want;
  };
  using K = ProgressDrawTarget::Kind;
  // The variable is matched without regard to case. "always" and "never" decide outright; any
  // other word, an empty value or no variable leave it to whether standard output is a terminal.
  const Case cases[] = {
      {"ALWAYS", false, K::Terminal}, {"Never", true, K::Hidden}, {"sometimes", true, K::Terminal},
      {"sometimes", false, K::Hidden}, {std::nullopt, true, K::Terminal}, {std::nullopt, false, K::Hidden},
      {"", false, K::Hidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when.value_or("<unset>") + (c.stdout_tty ? " tty" : " file"));
    Env env;
    if (c.when) env["MORVEL_TERM_PROGRESS_WHEN"] = *c.when;
    auto p = Process::for_test(env);
    // Standard error being a terminal must not matter.
    p.set_tty({.stderr_is_a_tty = !c.stdout_tty, .stdout_is_a_tty = c.stdout_tty});
    auto target = p.progress_draw_target();
    EXPECT_EQ(target.kind, c.want);
    EXPECT_EQ(target.terminal.has_value(), c.want == K::Terminal);
  }
}

TEST(ProcessStdin, ReadsOneLineAtATime) {
  auto p = Process::for_test({});
  p.set_stdin("yes\r\nno\nlast");
  auto copy = p;  // copies share the one input, as the real stream is shared
  // Lines keep their endings, \r\n included. A last line without a newline comes back as it is,
  // end of input gives an empty string, and a line that is not UTF-8 fails.
  EXPECT_EQ(p.read_stdin_line().value(), "yes\r\n");
  EXPECT_EQ(copy.read_stdin_line().value(), "no\n");
  EXPECT_EQ(p.read_stdin_line().value(), "last");
  EXPECT_EQ(p.read_stdin_line().value(), "");
  p.set_stdin("caf\xe9\n");
  EXPECT_EQ(test::failure(p.read_stdin_line()).message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(Process::for_test({}).read_stdin_line().value(), "");
}

TEST(Process, DebugFormNamesBothFlags) {
  auto p = Process::for_test({});
  p.set_tty({.stderr_is_a_tty = true, .stdout_is_a_tty = false});
  EXPECT_EQ(p.debug(), "OsProcess(OsProcess { stderr_is_a_tty: true, stdout_is_a_tty: false })");
}

}  // namespace
}  // namespace morvel
