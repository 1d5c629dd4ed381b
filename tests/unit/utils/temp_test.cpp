#include "utils/temp.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "support/scratch.hpp"
#include "utils/utils.hpp"

namespace morvel::utils::temp {
namespace {

using test::ScratchDir;
namespace fs = std::filesystem;

constexpr std::string_view NAME_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789_";

// The owner's token: 16 characters of [a-z0-9_], then '-', then 16 more and
// `tail`. Empty when `p` is not such a name.
std::string token_of(const fs::path& p, std::string_view tail) {
  const std::string name = p.filename().string();
  if (name.size() != 33 + tail.size() || !std::string_view(name).ends_with(tail) || name[16] != '-') return {};
  if (name.substr(0, 16).find_first_not_of(NAME_CHARS) != std::string::npos) return {};
  if (name.substr(17, 16).find_first_not_of(NAME_CHARS) != std::string::npos) return {};
  return name.substr(0, 16);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every item of a context carries one owner's token; the owner file is there
// while the context or any item lives, and goes with the last of them.
TEST(Temp, CreatesRootAndNamedItemsOfOneOwner) {
  ScratchDir dir;
  // The root is made in its home, which must be there.
  const fs::path root = dir / "home" / "tmp";
  EXPECT_FALSE(Context(root, "").new_file());
  EXPECT_FALSE(fs::exists(dir / "home"));
  fs::create_directory(dir / "home");
  std::optional<Context> ctx(std::in_place, root, "https://dist.example");
  auto file = ctx->new_file(".toml");
  ASSERT_TRUE(file) << file.error().to_alternate_string();
  EXPECT_EQ(file->path().parent_path(), root);
  const std::string token = token_of(file->path(), "_file.toml");
  ASSERT_FALSE(token.empty()) << file->path();
  EXPECT_EQ(fs::file_size(file->path()), 0u);

  auto plain = ctx->new_file();
  ASSERT_TRUE(plain);
  EXPECT_EQ(token_of(plain->path(), "_file"), token) << plain->path();

  auto d = ctx->new_directory();
  ASSERT_TRUE(d);
  EXPECT_EQ(token_of(d->path(), "_dir"), token) << d->path();
  EXPECT_TRUE(fs::is_directory(d->path()));
  EXPECT_TRUE(fs::is_regular_file(root / (token + ".owner")));

  ctx.reset();
  plain = File(fs::path());
  d = Dir(fs::path());
  EXPECT_TRUE(fs::exists(root / (token + ".owner")));  // the last item still lives
  file = File(fs::path());
  EXPECT_EQ(names_in(root), std::vector<std::string>());

  // The root is made again after someone removed it, with a new owner file.
  Context again(root, "");
  ASSERT_TRUE(again.new_file());
  fs::remove_all(root);
  auto remade = again.new_directory();
  ASSERT_TRUE(remade);
  const std::string new_token = token_of(remade->path(), "_dir");
  EXPECT_TRUE(fs::is_regular_file(root / (new_token + ".owner")));
}

// The token of `ctx`'s owner, learnt from a throwaway item.
std::string token_of(const Context& ctx) {
  auto probe = ctx.new_file();
  EXPECT_TRUE(probe);
  return probe ? probe->path().filename().string().substr(0, 16) : std::string();
}

TEST(Temp, ATakenNameIsNeverReusedOrTouched) {
  ScratchDir dir;
  Context ctx(dir.path(), "");
  const std::string token = token_of(ctx);
  test::write_file(dir / (token + "-aaaaaaaaaaaaaaaa_file.x"), "someone else's");
  fs::create_directory(dir / (token + "-aaaaaaaaaaaaaaaa_dir"));
  test::write_file(dir / (token + "-aaaaaaaaaaaaaaaa_dir") / "inside", "kept");

  const char* names[] = {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "aaaaaaaaaaaaaaaa", "cccccccccccccccc"};
  std::size_t next = 0;
  utils::testing::ScopedNameSource source([&] { return std::string(names[next++]); });
  {
    auto f = ctx.new_file(".x");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path(), dir / (token + "-bbbbbbbbbbbbbbbb_file.x"));
    auto d = ctx.new_directory();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->path(), dir / (token + "-cccccccccccccccc_dir"));
  }
  EXPECT_EQ(test::read_file(dir / (token + "-aaaaaaaaaaaaaaaa_file.x")), "someone else's");
  EXPECT_EQ(test::read_file(dir / (token + "-aaaaaaaaaaaaaaaa_dir") / "inside"), "kept");
}

// A file system that answers "exists" to every name must not keep us
// drawing for ever: the draws stop, and the clash is the error.
TEST(Temp, DrawsStopWhenEveryNameClashes) {
  ScratchDir dir;
  Context ctx(dir.path(), "");
  const std::string token = token_of(ctx);
  test::write_file(dir / (token + "-aaaaaaaaaaaaaaaa_file"), "taken");
  fs::create_directory(dir / (token + "-aaaaaaaaaaaaaaaa_dir"));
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
  EXPECT_EQ(test::read_file(dir / (token + "-aaaaaaaaaaaaaaaa_file")), "taken");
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

// A clean-up removes what ended processes left (an owner file no one holds,
// items whose owner file is gone, names without an owner) and keeps what a
// running process may use: this process's items, those of an owner file
// someone holds, and the names the caller keeps.
TEST(Temp, RemoveEndedKeepsWhatRunningProcessesUse) {
  ScratchDir dir;
  const fs::path root = dir / "tmp";
  Context ctx(root, "");
  auto mine = ctx.new_directory().value();
  test::write_file(mine.path() / "unpacked", "in use");
  const std::string own_owner = mine.path().filename().string().substr(0, 16) + ".owner";

  // Another running process: it holds its owner file.
  test::write_file(root / "livelivelivelive.owner", "");
  auto held = platform::LockedFile::create_and_lock(root / "livelivelivelive.owner", platform::LockMode::Exclusive,
                                                    platform::LockWait::Yes);
  ASSERT_TRUE(held.has_value());
  test::write_file(root / "livelivelivelive-aaaaaaaaaaaaaaaa_dir" / "backup", "a rollback needs it");
  // Ended processes: an owner file no one holds, and items with none.
  test::write_file(root / "endedendedended1.owner", "");
  test::write_file(root / "endedendedended1-aaaaaaaaaaaaaaaa_file", "");
  test::write_file(root / "endedendedended1-bbbbbbbbbbbbbbbb_dir" / "x", "");
  test::write_file(root / "endedendedended1-cccccccccccccccc_file", "named by a journal");
  test::write_file(root / "nofilenofilenofi-aaaaaaaaaaaaaaaa_dir" / "x", "");
  test::write_file(root / "abcdefghijklmnop_dir" / "x", "");
  // A link inside an ended item is removed as a link.
  test::write_file(dir / "outside" / "keep", "precious");
  fs::create_directory_symlink(dir / "outside", root / "endedendedended1-bbbbbbbbbbbbbbbb_dir" / "link");

  const std::vector<std::string> all = names_in(root);
  int asked = 0;
  // Nothing can be told about the kept names: everything stays.
  ASSERT_TRUE(ctx.remove_ended([&] { ++asked; return std::optional<std::set<std::string>>(); }));
  EXPECT_EQ(names_in(root), all);

  ASSERT_TRUE(ctx.remove_ended([&] {
    ++asked;
    return std::optional<std::set<std::string>>({"endedendedended1-cccccccccccccccc_file"});
  }));
  std::vector<std::string> want = {"endedendedended1-cccccccccccccccc_file", "livelivelivelive-aaaaaaaaaaaaaaaa_dir",
                                   "livelivelivelive.owner", mine.path().filename().string(), own_owner};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(root), want);
  EXPECT_EQ(test::read_file(root / "livelivelivelive-aaaaaaaaaaaaaaaa_dir" / "backup"), "a rollback needs it");
  EXPECT_EQ(test::read_file(mine.path() / "unpacked"), "in use");
  EXPECT_EQ(test::read_file(dir / "outside" / "keep"), "precious");
  EXPECT_EQ(asked, 2);

  // Once the other process ends, its items go too; nothing ended is left to
  // ask about after that.
  held = std::unexpected(std::error_code());
  ASSERT_TRUE(ctx.remove_ended([&] { ++asked; return std::optional<std::set<std::string>>(std::set<std::string>{}); }));
  want = {mine.path().filename().string(), own_owner};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(root), want);
  ASSERT_TRUE(ctx.remove_ended([&] { ++asked; return std::optional<std::set<std::string>>(std::set<std::string>{}); }));
  EXPECT_EQ(asked, 3);
}

TEST(Temp, RemoveEndedLeavesARootThatIsALink) {
  ScratchDir dir;
  test::write_file(dir / "mine" / "abcdefghijklmnop_file", "the user's");
  fs::create_directory_symlink(dir / "mine", dir / "tmp");
  Context ctx(dir / "tmp", "");
  auto r = ctx.remove_ended([] { return std::optional<std::set<std::string>>(std::set<std::string>{}); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().code == ELOOP || r.error().code == ENOTDIR) << r.error().message();
  EXPECT_EQ(test::read_file(dir / "mine" / "abcdefghijklmnop_file"), "the user's");
  // No root yet: nothing to do.
  Context missing(dir / "missing", "");
  EXPECT_TRUE(missing.remove_ended([] { return std::optional<std::set<std::string>>(std::set<std::string>{}); }));
}

}  // namespace
}  // namespace morvel::utils::temp
