/*
 * Tests the parsing of log filter directives and how a Filter picks a level for a target and a
 * span stack. A directive has an optional target, an optional span in brackets with optional
 * fields in braces, and an optional "=level". A Filter built from a comma-separated list answers
 * static_level by the most specific matching target, ceiling by the highest level it allows, and
 * enabled by comparing an event's level, with span directives counted inside matching spans.
 * parse_lenient drops bad pieces, each with a message, instead of failing.
 */
#include "log/filter.hpp"

#include <gtest/gtest.h>

namespace morvel::log {
namespace {

TEST(ParseDirective, AcceptsLevelsTargetsAndSpans) {
  struct Case {
    std::string_view text;
    std::optional<std::string> target;
    std::optional<std::string> span;
    LevelFilter level;
    std::size_t fields;
  };
  // Level words ignore case, and a digit selects a level by number, 3 being info. A target with no
  // "=level" enables everything up to trace. Braced fields count even with no span name, and
  // blanks around the target and level are trimmed.
  const Case cases[] = {
      {"info", std::nullopt, std::nullopt, LevelFilter::Info, 0},
      {"DEBUG", std::nullopt, std::nullopt, LevelFilter::Debug, 0},
      {"off", std::nullopt, std::nullopt, LevelFilter::Off, 0},
      {"3", std::nullopt, std::nullopt, LevelFilter::Info, 0},
      {"morvel=INFO", "morvel", std::nullopt, LevelFilter::Info, 0},
      {"morvel::dist=trace", "morvel::dist", std::nullopt, LevelFilter::Trace, 0},
      {"morvel", "morvel", std::nullopt, LevelFilter::Trace, 0},
      {"morvel[install]=debug", "morvel", "install", LevelFilter::Debug, 0},
      {"[install{toolchain=stable}]=warn", std::nullopt, "install", LevelFilter::Warn, 1},
      {"[{prefix}]", std::nullopt, std::nullopt, LevelFilter::Trace, 1},
      {" morvel = debug ", "morvel", std::nullopt, LevelFilter::Debug, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto d = parse_directive(c.text);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->target, c.target);
    EXPECT_EQ(d->span, c.span);
    EXPECT_EQ(d->level, c.level);
    EXPECT_EQ(d->fields.size(), c.fields);
  }
}

TEST(ParseDirective, RejectsWhatIsNotADirective) {
  const std::string bad_level =
      "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", \"trace\", "
      "or a number 0-5";
  struct Case {
    std::string_view text, error;
  };
  // A missing or unknown level gives the level error. An empty target, characters outside a name,
  // an unclosed bracket or empty brackets give the generic error.
  const Case cases[] = {
      {"morvel=loud", bad_level},
      {"morvel=", bad_level},
      {"=info", "invalid filter directive"},
      {"not a directive!", "invalid filter directive"},
      {"morvel[unclosed=info", "invalid filter directive"},
      {"morvel[]=info", "invalid filter directive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto d = parse_directive(c.text);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), c.error);
  }
}

TEST(Filter, MostSpecificTargetDecides) {
  auto f = Filter::parse("warn,morvel=info,morvel::dist=trace,morvel::dist::download=off");
  ASSERT_TRUE(f);
  struct Case {
    std::string_view target;
    LevelFilter want;
  };
  // hyper matches no target, so the bare warn applies. morvel::dist::manifest matches both morvel
  // and morvel::dist and takes the longer one.
  const Case cases[] = {
      {"hyper", LevelFilter::Warn},
      {"morvel_init", LevelFilter::Info},  // a directive's target is a plain prefix
      {"morvel::cli", LevelFilter::Info},
      {"morvel::dist::manifest", LevelFilter::Trace},
      {"morvel::dist::download", LevelFilter::Off},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target));
    EXPECT_EQ(f->static_level(c.target), c.want);
  }
  // The ceiling is the highest level any directive allows, here trace.
  EXPECT_EQ(f->ceiling(), LevelFilter::Trace);
  EXPECT_TRUE(f->enabled(Level::Info, "morvel::cli"));
  // debug is above morvel's info, so the event is filtered out.
  EXPECT_FALSE(f->enabled(Level::Debug, "morvel::cli"));
}

TEST(Filter, LaterDirectiveForTheSameTargetWins) {
  auto f = Filter::parse("morvel=debug,morvel=warn");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->static_level("morvel"), LevelFilter::Warn);
}

TEST(Filter, SpanDirectivesApplyInsideMatchingSpans) {
  auto f = Filter::parse("morvel=info,morvel[install{toolchain=stable}]=trace");
  ASSERT_TRUE(f);
  std::vector<std::pair<std::string, std::string>> stable = {{"toolchain", "stable"}};
  std::vector<std::pair<std::string, std::string>> beta = {{"toolchain", "beta"}};
  SpanView in_stable[] = {{"install", "morvel::dist", Level::Trace, stable}};
  SpanView in_beta[] = {{"install", "morvel::dist", Level::Trace, beta}};
  // Only a span named install whose toolchain field is stable lifts the level to trace. Without it
  // morvel stays at info, and "other" matches no directive at all, so nothing passes for it.
  EXPECT_TRUE(f->enabled(Level::Trace, "morvel::dist", in_stable));
  EXPECT_FALSE(f->enabled(Level::Trace, "morvel::dist", in_beta));
  EXPECT_FALSE(f->enabled(Level::Trace, "morvel::dist"));
  EXPECT_FALSE(f->enabled(Level::Trace, "other", in_stable));
}

TEST(Filter, LenientParsingDropsAndReportsBadPieces) {
  struct Case {
    std::string_view text;
    std::vector<std::string> ignored;
    LevelFilter morvel_level, other_level;
  };
  // Each bad piece is reported as "ignoring `piece`: reason" and dropped; empty pieces are skipped
  // silently. When one good directive remains, targets it does not match are off. When none
  // remain, every target is at info.
  const Case cases[] = {
      {"debug", {}, LevelFilter::Debug, LevelFilter::Debug},
      {"morvel=debug,bogus!", {"ignoring `bogus!`: invalid filter directive"}, LevelFilter::Debug, LevelFilter::Off},
      // Nothing usable: every target at info.
      {"bogus!", {"ignoring `bogus!`: invalid filter directive"}, LevelFilter::Info, LevelFilter::Info},
      {",,", {}, LevelFilter::Info, LevelFilter::Info},
      {"a=loud,b=noisy",
       {"ignoring `a=loud`: error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
        "\"debug\", \"trace\", or a number 0-5",
        "ignoring `b=noisy`: error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
        "\"debug\", \"trace\", or a number 0-5"},
       LevelFilter::Info, LevelFilter::Info},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto l = Filter::parse_lenient(c.text);
    EXPECT_EQ(l.ignored, c.ignored);
    EXPECT_EQ(l.filter.static_level("morvel"), c.morvel_level);
    EXPECT_EQ(l.filter.static_level("other"), c.other_level);
  }
}

}  // namespace
}  // namespace morvel::log
