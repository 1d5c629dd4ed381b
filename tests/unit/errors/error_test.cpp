#include "errors/error.hpp"

#include <gtest/gtest.h>

#include "support/failure.hpp"

namespace morvel {
namespace {

struct Inner {
  std::string what;
  std::string message() const { return "inner " + what; }
};
struct WithSource {
  std::string message() const { return "could not rename"; }
  std::vector<std::string> source_messages() const { return {"Permission denied (os error 13)"}; }
};

TEST(Error, ContextOverTypedErrorRendersAllForms) {
  Error e = Error::from(Inner{"x"}).context("outer");
  EXPECT_EQ(e.to_string(), "outer");
  EXPECT_EQ(e.to_alternate_string(), "outer: inner x");
  EXPECT_EQ(e.to_debug_string(), "outer\n\nCaused by:\n    inner x");
}

struct Renaming {
  std::string message() const { return "could not rename"; }
  std::string debug() const { return "Renaming { code: 13 }"; }
  std::vector<std::string> source_messages() const { return {"Permission denied (os error 13)"}; }
};

TEST(Error, DebugTextNestsContextsAsErrorRecords) {
  struct Case {
    const char* name;
    Error error;
    std::string want;
  };
  const Case cases[] = {
      {"a plain message", Error::msg("plain \"text\""), R"("plain \"text\"")"},
      {"a typed error keeps its own text, not its sources", Error::from(Renaming{}), "Renaming { code: 13 }"},
      {"a context over a typed error", Error::from(Renaming{}).context("saving"),
       R"(Error { context: "saving", source: Renaming { code: 13 } })"},
      {"contexts nest", Error::msg("inner").context("middle").context(Renaming{}),
       R"(Error { context: Renaming { code: 13 }, source: Error { context: "middle", source: "inner" } })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.debug(), c.want);
  }
}

TEST(Error, TwoCausesAreNumberedAndContinuationLinesIndented) {
  Error e = Error::msg("root\nsecond line").context("middle").context("top");
  EXPECT_EQ(e.to_debug_string(),
            "top\n\nCaused by:\n    0: middle\n    1: root\n       second line");
  EXPECT_EQ(e.cause_count(), 2u);
}

TEST(Error, RecognisesTypedErrorsButNotTheirSources) {
  Error e = Error::from(Inner{"y"}).context("ctx");
  ASSERT_NE(e.find<Inner>(), nullptr);
  EXPECT_EQ(e.find<Inner>()->what, "y");
  EXPECT_FALSE(e.is<WithSource>());

  Error r = Error::from(WithSource{});
  EXPECT_EQ(r.to_alternate_string(), "could not rename: Permission denied (os error 13)");
  EXPECT_TRUE(r.is<WithSource>());
  EXPECT_FALSE(r.is<IoError>());

  Error typed_ctx = Error::msg("low").context(Inner{"as context"});
  EXPECT_EQ(typed_ctx.find<Inner>()->what, "as context");
}

TEST(Error, ContextLeavesTheOriginalUntouched) {
  Error base = Error::msg("base");
  Error outer = base.context("outer");
  EXPECT_EQ(base.to_alternate_string(), "base");
  EXPECT_EQ(outer.to_alternate_string(), "outer: base");
}

Result<int> parse_positive(int v) {
  if (v <= 0) return std::unexpected(Error::msg("not positive"));
  return v;
}
Result<int> doubled(int v) {
  int x = TRY(parse_positive(v));
  return x * 2;
}
Result<void> check(int v) {
  TRY_ASSIGN(int x, parse_positive(v));
  (void)x;
  TRY(with_context(parse_positive(v - 1), "while checking"));
  return {};
}

TEST(Error, TryPropagatesAndAddsContext) {
  EXPECT_EQ(doubled(3).value(), 6);
  EXPECT_EQ(test::failure(doubled(0)).message(), "not positive");
  EXPECT_TRUE(check(5).has_value());
  EXPECT_EQ(test::failure(check(1)).to_alternate_string(), "while checking: not positive");
  EXPECT_EQ(test::failure(check(0)).to_alternate_string(), "not positive");
}

TEST(IoErrorTest, MessageCarriesTheOsCode) {
  EXPECT_EQ(IoError::from_errno(ENOENT).message(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::other("unexpected end of file").message(), "unexpected end of file");
  EXPECT_EQ(IoError::from_errno(EACCES).kind(), "PermissionDenied");
}

}  // namespace
}  // namespace morvel
