#include "utils/temp.hpp"

#include <gtest/gtest.h>

#include "support/scratch.hpp"
#include "utils/utils.hpp"

namespace morvel::utils::temp {
namespace {

using test::ScratchDir;
namespace fs = std::filesystem;

// 16 characters of [a-z0-9_], then `tail`.
bool is_temp_name(const fs::path& p, std::string_view tail) {
  const std::string name = p.filename().string();
  if (name.size() != 16 + tail.size() || !std::string_view(name).ends_with(tail)) return false;
  return name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") >= 16;
}

TEST(Temp, CreatesRootAndNamedItems) {
  ScratchDir dir;
  Context ctx(dir / "home" / "tmp", "https://dist.example");
  auto file = ctx.new_file(".toml");
  ASSERT_TRUE(file) << file.error().to_alternate_string();
  EXPECT_EQ(file->path().parent_path(), dir / "home" / "tmp");
  EXPECT_TRUE(is_temp_name(file->path(), "_file.toml")) << file->path();
  EXPECT_EQ(fs::file_size(file->path()), 0u);

  auto plain = ctx.new_file();
  ASSERT_TRUE(plain);
  EXPECT_TRUE(is_temp_name(plain->path(), "_file")) << plain->path();

  auto d = ctx.new_directory();
  ASSERT_TRUE(d);
  EXPECT_TRUE(is_temp_name(d->path(), "_dir")) << d->path();
  EXPECT_TRUE(fs::is_directory(d->path()));

  // The root is made again after someone removed it.
  fs::remove_all(dir / "home");
  EXPECT_TRUE(ctx.new_directory());
}

TEST(Temp, ATakenNameIsNeverReusedOrTouched) {
  ScratchDir dir;
  Context ctx(dir.path(), "");
  test::write_file(dir / "aaaaaaaaaaaaaaaa_file.x", "someone else's");
  fs::create_directory(dir / "aaaaaaaaaaaaaaaa_dir");
  test::write_file(dir / "aaaaaaaaaaaaaaaa_dir" / "inside", "kept");

  const char* names[] = {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "aaaaaaaaaaaaaaaa", "cccccccccccccccc"};
  std::size_t next = 0;
  utils::testing::ScopedNameSource source([&] { return std::string(names[next++]); });
  {
    auto f = ctx.new_file(".x");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path(), dir / "bbbbbbbbbbbbbbbb_file.x");
    auto d = ctx.new_directory();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->path(), dir / "cccccccccccccccc_dir");
  }
  EXPECT_EQ(test::read_file(dir / "aaaaaaaaaaaaaaaa_file.x"), "someone else's");
  EXPECT_EQ(test::read_file(dir / "aaaaaaaaaaaaaaaa_dir" / "inside"), "kept");
}

// A file system that answers "exists" to every name must not keep us
// drawing for ever: the draws stop, and the clash is the error.
TEST(Temp, DrawsStopWhenEveryNameClashes) {
  ScratchDir dir;
  Context ctx(dir.path(), "");
  test::write_file(dir / "aaaaaaaaaaaaaaaa_file", "taken");
  fs::create_directory(dir / "aaaaaaaaaaaaaaaa_dir");
  constexpr int ENOUGH = 10000;  // far above any sensible cap
  int draws = 0;
  utils::testing::ScopedNameSource source([&] { return std::string(++draws > ENOUGH ? "zzzzzzzzzzzzzzzz" : "aaaaaaaaaaaaaaaa"); });

  auto f = ctx.new_file();
  ASSERT_FALSE(f) << "drew " << draws << " names";
  ASSERT_NE(f.error().find<IoError>(), nullptr);
  EXPECT_EQ(f.error().find<IoError>()->code, EEXIST);
  ASSERT_NE(f.error().find<CreatingError>(), nullptr);
  EXPECT_EQ(f.error().find<CreatingError>()->kind, CreatingError::Kind::File);

  draws = 0;
  auto d = ctx.new_directory();
  ASSERT_FALSE(d) << "drew " << draws << " names";
  ASSERT_NE(d.error().find<IoError>(), nullptr);
  EXPECT_EQ(d.error().find<IoError>()->code, EEXIST);
  EXPECT_EQ(test::read_file(dir / "aaaaaaaaaaaaaaaa_file"), "taken");
}

TEST(Temp, DropDeletesOnlyWhatIsStillOurs) {
  ScratchDir dir;
  Context ctx(dir / "tmp", "");
  test::write_file(dir / "outside" / "keep", "precious");
  test::write_file(dir / "outside" / "target", "linked");
  fs::path dir_path, file_path, moved_path, became_dir_path, became_link_path;
  {
    auto d = ctx.new_directory().value();
    dir_path = d.path();
    test::write_file(d.path() / "a" / "b", "x");
    fs::create_directory_symlink(dir / "outside", d.path() / "link");

    auto f = ctx.new_file().value();
    file_path = f.path();

    auto moved = ctx.new_file().value();
    moved_path = moved.path();
    fs::rename(moved.path(), dir / "moved_into_place");

    auto became_dir = ctx.new_file().value();
    became_dir_path = became_dir.path();
    fs::remove(became_dir.path());
    fs::create_directory(became_dir.path());

    // A link planted where the file was is someone else's entry.
    auto became_link = ctx.new_file().value();
    became_link_path = became_link.path();
    fs::remove(became_link.path());
    fs::create_symlink(dir / "outside" / "target", became_link.path());

    File moved_from = std::move(f);  // the moved-from owner deletes nothing
    EXPECT_TRUE(fs::exists(file_path));
  }
  EXPECT_FALSE(fs::exists(dir_path));
  EXPECT_FALSE(fs::exists(file_path));
  EXPECT_TRUE(fs::exists(dir / "moved_into_place"));
  EXPECT_TRUE(fs::is_directory(became_dir_path));
  EXPECT_TRUE(fs::is_symlink(became_link_path));
  EXPECT_EQ(test::read_file(dir / "outside" / "target"), "linked");
  EXPECT_EQ(test::read_file(dir / "outside" / "keep"), "precious");
}

TEST(Temp, RootThatIsAFileFailsEveryCreation) {
  ScratchDir dir;
  test::write_file(dir / "tmp", "not a dir");
  Context ctx(dir / "tmp", "");
  const std::string want = "could not create temp root " + (dir / "tmp").string() + ": Not a directory (os error 20)";
  auto f = ctx.new_file();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().to_alternate_string(), want);
  ASSERT_NE(f.error().find<CreatingError>(), nullptr);
  EXPECT_EQ(f.error().find<CreatingError>()->kind, CreatingError::Kind::Root);
  auto d = ctx.new_directory();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().to_alternate_string(), want);
}

}  // namespace
}  // namespace morvel::utils::temp
