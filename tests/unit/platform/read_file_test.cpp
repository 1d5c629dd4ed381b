#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/fs.hpp"
#include "support/scratch.hpp"

namespace morvel::platform::fs {
namespace {

// A file read with the size its descriptor reported at opening is read whole
// even when it changes between the opening and the reading.
TEST(ReadRegularFile, ReadsWhatTheFileHoldsWhenReadNotTheSizeSeenAtOpening) {
  const std::string big(100'000, 'x');
  struct Case {
    std::string_view name;
    std::string before;
    std::function<void(const std::filesystem::path&)> change;
    std::string want;
  };
  auto append = [](std::string text) {
    return [text](const std::filesystem::path& p) {
      int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(fd);
    };
  };
  const Case cases[] = {
      {"unchanged", "0123456789", nullptr, "0123456789"},
      {"empty", "", nullptr, ""},
      {"large", big, nullptr, big},
      {"grown by a few bytes", "0123456789", append("ab"), "0123456789ab"},
      {"grown by one byte", "0123456789", append("a"), "0123456789a"},
      {"grown from empty", "", append("late"), "late"},
      {"grown past a page", "0123456789", append(big), "0123456789" + big},
      {"shrunk", "0123456789",
       [](const std::filesystem::path& p) { ASSERT_EQ(::truncate(p.c_str(), 4), 0); }, "0123"},
  };
  test::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "file";
    test::write_file(path, c.before);
    std::uint64_t size = 12345;
    auto file = open_regular_file(path, &size);
    ASSERT_TRUE(file);
    EXPECT_EQ(size, c.before.size());
    if (c.change) c.change(path);
    std::string out = "kept:";
    ASSERT_TRUE(read_to_end(*file, out, size));
    EXPECT_EQ(out, "kept:" + c.want);
  }

  // A file that claims a terabyte (sparse) when opened is not taken at its
  // word: nothing that size is reserved before reading.
  const auto path = dir / "sparse";
  test::write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), std::int64_t{1} << 40), 0);
  std::uint64_t size = 0;
  auto file = open_regular_file(path, &size);
  ASSERT_TRUE(file);
  EXPECT_EQ(size, std::uint64_t{1} << 40);
  ASSERT_EQ(::truncate(path.c_str(), 3), 0);
  std::string out;
  ASSERT_TRUE(read_to_end(*file, out, size));
  EXPECT_EQ(out, std::string(3, '\0'));
}

}  // namespace
}  // namespace morvel::platform::fs
