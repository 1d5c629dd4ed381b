/*
 * Tests the logging front end: plain and diagnostic line formatting, filtering by the installed
 * logger, reloading through a handle, spans, and per-thread state. Capture installs a logger with
 * the given filter and collects the lines written, without styling. Probe and its fmt formatter
 * count how often an argument is formatted, which shows that filtering happens before formatting.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

#include "log/capture.hpp"
#include "log/format.hpp"
#include "platform/thread.hpp"
#include "process/terminal.hpp"
#include "support/allocation_failure.hpp"

namespace morvel::log {
namespace {

// Counts how often it is formatted.
struct Probe {
  // Points to a counter owned by the test; bumped each time the value is formatted.
  int* count;
};

}  // namespace
}  // namespace morvel::log

template <>
struct fmt::formatter<morvel::log::Probe> : fmt::formatter<std::string_view> {
  // Counts the call, then prints the fixed word probe.
  auto format(const morvel::log::Probe& p, fmt::format_context& ctx) const {
    ++*p.count;
    return fmt::formatter<std::string_view>::format("probe", ctx);
  }
};

namespace morvel::log {
namespace {

TEST(MessageFormat, PrefixesTheStyledLevelWord) {
  struct Case {
    Level level;
    std::string_view want;
  };
  // Each level wraps its word and colon in its own styling. The message follows after one blank,
  // and the line ends with '\n'.
  const Case cases[] = {
      {Level::Error, "\x1b[1;31merror:\x1b[0m boom\n"},
      {Level::Warn, "\x1b[1;33mwarn:\x1b[0m boom\n"},
      {Level::Info, "\x1b[1minfo:\x1b[0m boom\n"},
      {Level::Debug, "\x1b[1;35mdebug:\x1b[0m boom\n"},
      {Level::Trace, "\x1b[1;34mtrace:\x1b[0m boom\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    format_message(out, c.level, "boom", {});
    EXPECT_EQ(out, c.want);
  }
  std::string out;
  // Fields follow the message as key=value, separated by blanks.
  format_message(out, Level::Info, "copied", {{"from", "a"}, {"to", "b"}});
  EXPECT_EQ(out, "\x1b[1minfo:\x1b[0m copied from=a to=b\n");
  out.clear();
  // With an empty message, the fields follow the level word directly, after a single blank.
  format_message(out, Level::Trace, "", {{"error", "gone"}});
  EXPECT_EQ(out, "\x1b[1;34mtrace:\x1b[0m error=gone\n");
}

TEST(DiagnosticFormat, ShowsTimeLevelSpansTargetAndFields) {
  OpenSpan outer{1, "run_morvel", "morvel_init", Level::Trace, {}};
  OpenSpan inner{2, "install", "morvel::dist", Level::Trace, {{"toolchain", "stable"}}};
  const OpenSpan* spans[] = {&outer, &inner};
  // Time is given in microseconds since the epoch; the line shows all six digits of the fraction.
  std::chrono::system_clock::time_point t{std::chrono::microseconds(1'700'000'000'123'456)};
  std::string out;
  // Spans are joined outer first with ':' before the target. The event's fields come before the
  // span's fields.
  format_diagnostic(out, Level::Warn, "morvel::dist", "slow", {{"retries", "2"}}, spans, t);
  EXPECT_EQ(strip_escapes(out),
            "2023-11-14T22:13:20.123456Z  WARN run_morvel:install: morvel::dist: slow retries=2 toolchain=stable\n");
  out.clear();
  // With no time, "<unknown time>" takes its place; with no spans, the span part is left out.
  format_diagnostic(out, Level::Error, "x", "m", {}, {}, std::nullopt);
  EXPECT_EQ(strip_escapes(out), "<unknown time> ERROR x: m\n");
}

TEST(Logger, FiltersBeforeFormattingAndWritesOneLinePerEvent) {
  Capture cap("morvel=info");
  int formatted = 0;
  info("morvel::utils", "kept {}", Probe{&formatted});
  debug("morvel::utils", "dropped {}", Probe{&formatted});
  warn("hyper", "other target dropped {}", Probe{&formatted});
  error("morvel_init", "kept {}", 3);
  // Only the kept info event formatted its probe; the dropped debug and warn events never reached
  // fmt.
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"info: kept probe", "error: kept 3"}));
}

TEST(Logger, ReloadedFilterAppliesToCachedTargetsOnAllThreads) {
  Capture cap("morvel=info");
  EXPECT_FALSE(enabled(Level::Debug, "morvel::cli"));  // decision now cached on this thread
  std::thread other([] { EXPECT_FALSE(enabled(Level::Debug, "morvel::cli")); });
  other.join();

  // The reload must drop cached decisions on every thread, not only this one, as the second thread
  // shows.
  ASSERT_TRUE(cap.handle().reload("morvel=debug"));
  EXPECT_TRUE(enabled(Level::Debug, "morvel::cli"));
  std::thread again([] { EXPECT_TRUE(enabled(Level::Debug, "morvel::cli")); });
  again.join();

  EXPECT_FALSE(cap.handle().reload("morvel=loud"));
  EXPECT_TRUE(enabled(Level::Debug, "morvel::cli"));  // a bad filter changes nothing
  // A handle made by default is tied to no logger.
  EXPECT_FALSE(ConsoleFilterHandle().is_connected());
}

TEST(Logger, DiagnosticLinesCarryTheSpansThatPassTheFilter) {
  Capture cap("morvel=debug", Format::Diagnostic);
  {
    // morvel=debug covers morvel_init as a plain prefix, but a trace span is above debug, so it is
    // left out of the line.
    Span hidden(Level::Trace, "morvel_init", "run_morvel");
    Span shown(Level::Debug, "morvel::dist", "install", {{"toolchain", "stable"}});
    info("morvel::dist", "inside");
  }
  info("morvel::dist", "outside");
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The event has no fields of its own, so toolchain=stable comes from the shown span.
  EXPECT_NE(lines[0].find(" INFO install: morvel::dist: inside toolchain=stable"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("run_morvel"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" INFO morvel::dist: outside"), std::string::npos) << lines[1];
}

TEST(Logger, SpanDirectiveEnablesEventsInsideTheSpan) {
  // [install]=trace has no target, so it enables trace events from any target inside a span named
  // install.
  Capture cap("morvel=info,[install]=trace");
  trace("morvel::dist", "before");
  {
    Span s(Level::Trace, "morvel::dist", "install");
    trace("morvel::dist", "during");
  }
  trace("morvel::dist", "after");
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"trace: during"}));
}

TEST(Logger, NothingIsWrittenWithoutALogger) {
  EXPECT_FALSE(enabled(Level::Error, "morvel"));
  Span s(Level::Error, "morvel", "ignored");  // must not record or crash
}

// How the logger keeps its per-thread state.
struct ThreadCounted {
  // Counts instances alive across all threads, so the test sees when per_thread creates and
  // destroys one.
  static inline std::atomic<int> alive{0};
  int uses = 0;
  ThreadCounted() { ++alive; }
  ~ThreadCounted() { --alive; }
};

TEST(PerThread, EachThreadHasItsOwnUntilItEnds) {
  // per_thread gives this thread's own instance, made on first use.
  auto use = [] { return ++platform::per_thread<ThreadCounted>().uses; };
  EXPECT_EQ(use(), 1);
  EXPECT_EQ(use(), 2);  // kept across calls
  const int before = ThreadCounted::alive;
  std::thread([&] {
    EXPECT_EQ(use(), 1);
    EXPECT_EQ(ThreadCounted::alive, before + 1);
  }).join();
  EXPECT_EQ(ThreadCounted::alive, before);  // gone with its thread
  // No memory for it is an exception its caller can catch.
  std::thread([&] {
    // While allocations fail, the first use on a fresh thread cannot make its instance and throws
    // instead.
    test::FailAllocations none({});
    EXPECT_THROW(use(), std::bad_alloc);
  }).join();
  // The failure on the other thread left this thread's instance untouched.
  EXPECT_EQ(use(), 3);
}

}  // namespace
}  // namespace morvel::log
