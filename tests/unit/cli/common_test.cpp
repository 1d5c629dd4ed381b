/*
 * Tests the command line's shared error and logging helpers. They cover how an error chain is
 * rendered, either as one line joined by ': ' or as a debug form listing its causes, and which
 * flags and variables choose that form. They also cover which backtrace variable decides, that
 * reporting logs exactly one error line, and how quiet, verbose and MORVEL_LOG set the console
 * filter. Every case builds its Process from a fake environment and arguments through
 * Process::for_test.
 */
#include "cli/common.hpp"

#include <gtest/gtest.h>

#include "cli/cli_error.hpp"
#include "log/capture.hpp"
#include "log/log.hpp"
#include "process/process.hpp"

namespace morvel::cli {
namespace {

using Env = std::map<std::string, std::string>;

// Two layers of context over a root, so the one-line form reads "top: middle: root" and the debug
// form numbers middle as cause 0 and root as cause 1.
Error two_causes() { return Error::msg("root").context("middle").context("top"); }

TEST(ReportError, ChoosesOneLineOrDebugForm) {
  const std::string one_line = "top: middle: root";
  const std::string debug = "top\n\nCaused by:\n    0: middle\n    1: root";
  struct Case {
    std::string_view name;
    Env env;
    std::vector<std::string> args;
    std::string want;
  };
  // Only a separate -v or --verbose word selects the debug form, so '-vq' keeps one line.
  // MORVEL_NO_BACKTRACE=1 overrides both -v and ZARN_BACKTRACE, while the value 'true' is ignored.
  const Case cases[] = {
      {"plain run", {}, {"morvel", "show"}, one_line},
      {"-v anywhere", {}, {"morvel", "toolchain", "install", "x", "-v"}, debug},
      {"--verbose", {}, {"morvel", "--verbose", "show"}, debug},
      {"combined short flags do not count", {}, {"morvel", "-vq"}, one_line},
      {"ZARN_BACKTRACE=1", {{"ZARN_BACKTRACE", "1"}}, {"morvel"}, debug},
      {"ZARN_BACKTRACE=full is not 1", {{"ZARN_BACKTRACE", "full"}}, {"morvel"}, one_line},
      {"MORVEL_NO_BACKTRACE=1 wins", {{"MORVEL_NO_BACKTRACE", "1"}, {"ZARN_BACKTRACE", "1"}}, {"morvel", "-v"},
       one_line},
      {"MORVEL_NO_BACKTRACE=true is ignored", {{"MORVEL_NO_BACKTRACE", "true"}}, {"morvel", "-v"}, debug},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::render_error_report(two_causes(), Process::for_test(c.env, c.args)), c.want);
  }
}

TEST(BacktracesRequested, FirstVariableSetDecides) {
  struct Case {
    std::string_view name;
    Env env;
    bool want;
  };
  // ZARN_LIB_BACKTRACE is read before ZARN_BACKTRACE and decides alone when set, even as '0'. For
  // ZARN_BACKTRACE, '1', 'full' and even an empty value ask for backtraces, but '0' does not.
  const Case cases[] = {
      {"neither", {}, false},
      {"ZARN_BACKTRACE=1", {{"ZARN_BACKTRACE", "1"}}, true},
      {"ZARN_BACKTRACE=full", {{"ZARN_BACKTRACE", "full"}}, true},
      {"ZARN_BACKTRACE=0", {{"ZARN_BACKTRACE", "0"}}, false},
      {"empty counts as set", {{"ZARN_BACKTRACE", ""}}, true},
      {"library variable first", {{"ZARN_LIB_BACKTRACE", "0"}, {"ZARN_BACKTRACE", "1"}}, false},
      {"library variable alone", {{"ZARN_LIB_BACKTRACE", "1"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::backtraces_requested(Process::for_test(c.env)), c.want);
  }
}

TEST(ReportError, LogsOneErrorEvent) {
  log::Capture cap("morvel=info");
  auto p = Process::for_test({}, {"morvel"});
  common::report_error(Error::from(cli::CliError{cli::cli_error::NoExeName{}}), p);
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"error: couldn't determine self executable name"}));
}

TEST(UpdateConsoleFilter, VerboseAndQuietUnlessMorvelLogDecides) {
  struct Case {
    std::string_view name;
    Env env;
    bool quiet, verbose;
    bool debug_shown, info_shown;
  };
  // A non-empty MORVEL_LOG overrides the verbose flag, so debug stays hidden. Quiet beats verbose
  // and hides info too. Warnings show in every case.
  const Case cases[] = {
      {"neither", {}, false, false, false, true},
      {"verbose", {}, false, true, true, true},
      {"quiet", {}, true, false, false, false},
      {"quiet wins", {}, true, true, false, false},
      {"MORVEL_LOG set", {{"MORVEL_LOG", "info"}}, false, true, false, true},
      {"MORVEL_LOG empty counts as unset", {{"MORVEL_LOG", ""}}, false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture cap("morvel=info");
    common::update_console_filter(Process::for_test(c.env), cap.handle(), c.quiet, c.verbose);
    EXPECT_EQ(log::enabled(log::Level::Debug, "morvel::cli"), c.debug_shown);
    EXPECT_EQ(log::enabled(log::Level::Info, "morvel::cli"), c.info_shown);
    EXPECT_TRUE(log::enabled(log::Level::Warn, "morvel::cli"));
  }
}

}  // namespace
}  // namespace morvel::cli
