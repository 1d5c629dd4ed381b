#include "log/timing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/process_info.hpp"
#include "support/scratch.hpp"

namespace morvel::log::timing {
namespace {

TEST(TimingTrace, EventLinesFollowTheTraceEventLayout) {
  Event e{"write", Phase::Complete, 1700000000000001, 42,
          {{"path", std::string("a\"b\\c\n")}, {"bytes", std::uint64_t{4096}}, {"delta", std::int64_t{-3}},
           {"last", true}}};
  EXPECT_EQ(format_event(e, 7, 8),
            "{\"name\":\"write\",\"ph\":\"X\",\"ts\":1700000000000001,\"pid\":7,\"tid\":8,\"dur\":42,"
            "\"args\":{\"path\":\"a\\\"b\\\\c\\n\",\"bytes\":4096,\"delta\":-3,\"last\":true}},\n");
  EXPECT_EQ(format_event(Event{"creat", Phase::Begin, 5, 0, {}}, 1, 2),
            "{\"name\":\"creat\",\"ph\":\"B\",\"ts\":5,\"pid\":1,\"tid\":2,\"dur\":0,\"args\":{}},\n");
  EXPECT_EQ(format_event(Event{"creat", Phase::End, 6, 0, {}}, 1, 2),
            "{\"name\":\"creat\",\"ph\":\"E\",\"ts\":6,\"pid\":1,\"tid\":2,\"dur\":0,\"args\":{}},\n");
}

// The trace writer is process-wide, so one test walks its whole life.
TEST(TimingTrace, RecordsScopesOnlyWhileTheFileIsOpen) {
  test::ScratchDir scratch;
  // Begun while the trace is off, ended while it is on: records nothing.
  auto before = std::make_unique<Scope>("before_open");
  { Scope ignored("ignored"); }

  auto dir = scratch / "new" / "traces";
  auto opened = open(dir);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(*opened);
  EXPECT_TRUE(is_on());
  before.reset();
  auto path = dir / (std::to_string(platform::process_id()) + ".trace");
  EXPECT_EQ(current_path(), path);
  { Scope s("create_dir", {{"path", std::string("/x")}}); }
  record(Event{"close", Phase::Complete, now_us(), 1, {}});
  ASSERT_TRUE(close());
  EXPECT_TRUE(is_on());  // stays set; with no file, events are dropped
  record(Event{"late", Phase::Complete, now_us(), 1, {}});

  std::string text = test::read_file(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.find("ignored"), std::string::npos);
  EXPECT_EQ(text.find("before_open"), std::string::npos);
  EXPECT_EQ(text.find("late"), std::string::npos);
  std::vector<std::string> lines;
  for (std::size_t pos = 1; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << "every object ends its line";
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("{\"name\":\"create_dir\",\"ph\":\"X\",\"ts\":")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(",\"args\":{\"path\":\"/x\"}},")) << lines[0];
  EXPECT_NE(lines[0].find(fmt::format("\"pid\":{},\"tid\":{},", platform::process_id(), platform::thread_id())),
            std::string::npos);
  EXPECT_TRUE(lines[1].starts_with("{\"name\":\"close\"")) << lines[1];

  // The file is only ever created: once there, it is refused and keeps what
  // it has, and the trace stays as it was.
  auto again = open(dir);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ((*again)->code, EEXIST);
  EXPECT_EQ(current_path(), std::nullopt);
  EXPECT_EQ(test::read_file(path), text);

  // Many more events than the write buffer holds all arrive, whole.
  auto other = scratch / "other";
  ASSERT_TRUE(open(other));
  constexpr int MANY = 2000;
  for (int i = 0; i < MANY; ++i) record(Event{"write", Phase::Complete, now_us(), 1, {{"i", std::int64_t{i}}}});
  ASSERT_TRUE(close());
  const std::string many = test::read_file(other / path.filename());
  EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), MANY);
  EXPECT_TRUE(many.ends_with(fmt::format("\"args\":{{\"i\":{}}}}},\n", MANY - 1))) << many.substr(many.size() - 100);

  // A folder that cannot be made is the error.
  test::write_file(scratch / "file", "x");
  auto bad = open(scratch / "file" / "sub");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ENOTDIR);
}

}  // namespace
}  // namespace morvel::log::timing
