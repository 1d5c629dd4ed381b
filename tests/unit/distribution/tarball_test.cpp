/*
 * Tests that unpack compressed tar packages into a temporary directory, and the component install
 * task built on that unpacking. Each archive is built in memory with TarWriter and compressed with
 * gzip, xz or zstd. It is wrapped in a StringSource and handed to TarballPackage::unpack, together
 * with an executor chosen from one Writer row. The tests compare snapshots of the unpacked trees
 * across compressions and writers, and they check the mode rule. They also check that hostile,
 * damaged or clashing archives fail with "failed to extract package" and leave the scratch temp
 * area empty. The second half runs a DownloadedComponent through unpack_downloaded_component and
 * install_downloaded_component into a Transaction over the scratch prefix, checking the progress
 * bar, cancellation, and that a failure leaves the prefix unchanged.
 */
#include "distribution/component/tarball.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "diskio/budget.hpp"
#include "distribution/component/install_task.hpp"
#include "dist_support.hpp"
#include "support/tar_writer.hpp"
#include "support/thread_limit.hpp"

namespace morvel::dist::component {
namespace {

using namespace morvel::dist::test;
using morvel::test::TarWriter;
using ::testing::HasSubstr;

// An in-memory ByteSource that hands out its string in pieces as large as the caller's buffer,
// then returns 0 once every byte has been read.
class StringSource final : public archive::ByteSource {
 public:
  explicit StringSource(std::string data) : m_data(std::move(data)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    // m_pos never passes m_data.size(), so the subtraction cannot wrap. For example, with 10 bytes
    // left and a 4096-byte buffer, n is 10, and the next call gets 0.
    std::size_t n = std::min(buf.size(), m_data.size() - m_pos);
    std::copy_n(m_data.data() + m_pos, n, buf.data());
    m_pos += n;
    return n;
  }

 private:
  std::string m_data;
  std::size_t m_pos = 0;
};

// One setup of the writing side: the thread count, whether that count is explicit, and a memory
// budget in bytes. All of these go to diskio::choose_executor.
struct Writer {
  std::string_view name;
  std::size_t threads;
  bool explicit_count;
  std::uint64_t budget;
};
// One thread with a 1 GiB budget (1 << 30), four threads with 1 GiB, and four threads with 32 MiB
// (32 << 20 = 33554432 bytes). Most tests loop over all rows; some pick WRITERS[0] or WRITERS[1]
// directly.
const Writer WRITERS[] = {
    {"one thread", 1, true, 1ull << 30},
    {"four threads", 4, true, 1ull << 30},
    {"four threads, 32 MiB", 4, true, 32ull << 20},
};

std::string compress(archive::Compression kind, std::string_view tar) {
  // The switch names only the three enumerators, so any other value falls through to the empty
  // string below.
  switch (kind) {
    case archive::Compression::GZip: return morvel::test::gzip(tar);
    case archive::Compression::XZ: return morvel::test::xz(tar);
    case archive::Compression::ZStd: return morvel::test::zstd(tar);
  }
  return {};
}

// Each call gets a fresh directory from the scratch temp context and passes ownership of it, and
// of the source, to the unpacker. If the directory cannot be made, TRY_ASSIGN returns that error
// before anything is read.
Result<DirectoryPackage> unpack(Scratch& s, std::string compressed, archive::Compression kind, const Writer& w) {
  TRY_ASSIGN(utils::temp::Dir dir, s.temp->new_directory());
  return TarballPackage::unpack(std::make_unique<StringSource>(std::move(compressed)), kind, std::move(dir),
                                diskio::choose_executor(w.budget, {w.threads, w.explicit_count}));
}

// Gives deterministic filler: byte i is seed + (i * 7) % 13, so the bytes cycle through 13 values.
// For example, seed 'a' at i = 2 gives 'a' + 14 % 13 = 'b'. Different seeds keep files of equal
// size apart.
std::string pattern(std::size_t n, char seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(seed + (i * 7) % 13);
  return out;
}

// Writes the top directory pkg/ with its installer version file and component list. Callers chain
// the component's own entries onto the returned writer.
TarWriter& package_head(TarWriter& t, std::string_view components = "zarnc\n") {
  return t.dir("pkg/").file("pkg/zarn-installer-version", "3\n").file("pkg/components", std::string(components));
}

// A package with a deep small-file tree, exact chunk boundaries and a file
// of three chunks (16 MiB, 16 MiB, 5 bytes).
std::string component_tar() {
  TarWriter t;
  package_head(t).dir("pkg/zarnc/").file("pkg/zarnc/manifest.in", "file:bin/zarnc\ndir:lib\n");
  t.dir("pkg/zarnc/bin/", 0700).file("pkg/zarnc/bin/zarnc", "#!/bin/sh\n", 0700);
  t.dir("pkg/zarnc/lib/");
  // Spreads 40 files over five folders d0 to d4. For i < 5, i % 5 names each folder once, so every
  // folder entry comes before its first file. File i holds i * 301 bytes, so f0 is empty. Odd i
  // get mode 0600 and even i get 0755.
  for (int i = 0; i < 40; ++i) {
    std::string d = fmt::format("pkg/zarnc/lib/d{}/", i % 5);
    if (i < 5) t.dir(d);
    t.file(d + fmt::format("f{}", i), pattern(static_cast<std::size_t>(i) * 301, 'a'), i % 2 ? 0600 : 0755);
  }
  t.file("pkg/zarnc/lib/empty", "");
  // Exactly one chunk, mode 0400, so the writer meets a chunk boundary at the very end of the
  // file.
  t.file("pkg/zarnc/lib/exact", pattern(UNPACK_CHUNK_SIZE, 'e'), 0400);
  // Two full chunks plus 5 bytes, with mode 0500.
  t.file("pkg/zarnc/lib/big", pattern(2 * UNPACK_CHUNK_SIZE + 5, 'b'), 0500);
  return t.finish();
}

TEST(TarballPackage, EveryCompressionAndWriterGivesTheSameTree) {
  // One tar, five compressed forms, three writers. The first unpacked tree becomes the reference,
  // and every later tree must equal it.
  const std::string tar = component_tar();
  std::optional<std::map<std::string, std::string>> first;
  const std::pair<archive::Compression, std::string> archives[] = {
      {archive::Compression::GZip, compress(archive::Compression::GZip, tar)},
      {archive::Compression::XZ, compress(archive::Compression::XZ, tar)},
      // Blocks are decoded on several threads; their output must join up.
      {archive::Compression::XZ, morvel::test::xz_blocks(tar, 1 << 20)},
      // One block with a 64 MiB dictionary: more than the threads' cap, so
      // it must be decoded on this thread without a memory limit.
      {archive::Compression::XZ, morvel::test::xz(tar, 9)},
      {archive::Compression::ZStd, compress(archive::Compression::ZStd, tar)},
  };
  for (std::size_t a = 0; a < std::size(archives); ++a) {
    // Two entries share the XZ kind, so the index a is what tells them apart in the trace.
    const auto& [kind, compressed] = archives[a];
    for (const Writer& w : WRITERS) {
      SCOPED_TRACE(fmt::format("archive {} {}", a, w.name));
      Scratch s;
      auto pkg = unpack(s, compressed, kind, w);
      ASSERT_TRUE(pkg) << pkg.error().to_alternate_string();
      EXPECT_TRUE(pkg->contains("zarnc", std::nullopt));
      auto tree = snapshot(pkg->path());
      // The detailed checks run only on the first tree; later runs are held to it through the
      // snapshot comparison.
      if (!first) {
        first = tree;
        // The owner's bits stay; group and others get read and execute only.
        EXPECT_EQ(fs::status(pkg->path() / "zarnc/bin/zarnc").permissions(), fs::perms(0755));
        // f1 has an odd index, so it was archived as 0600 and comes out as 0644; exact goes from
        // 0400 to 0444; the script from 0700 to 0755.
        EXPECT_EQ(fs::status(pkg->path() / "zarnc/lib/d1/f1").permissions(), fs::perms(0644));
        EXPECT_EQ(fs::status(pkg->path() / "zarnc/lib/exact").permissions(), fs::perms(0444));
        EXPECT_EQ(read_file(pkg->path() / "zarnc/lib/big"), pattern(2 * UNPACK_CHUNK_SIZE + 5, 'b'));
        // Snapshot keys are relative to the package path, so a key "pkg" would mean the top
        // directory was kept rather than stripped.
        EXPECT_EQ(tree.count("pkg"), 0u) << "the top directory is dropped";
      } else {
        EXPECT_TRUE(tree == *first) << "trees differ";
      }
    }
  }
}

TEST(TarballPackage, ModeRule) {
  // Pairs are (archived mode, expected mode). Owner read gives read to everyone, and owner execute
  // gives execute to everyone. Owner write stays owner-only: 0777 becomes 0755, and 0200 stays
  // 0200. The high bits go: 04755 becomes 0755.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0755, 0755}, {0700, 0755}, {0777, 0755}, {0644, 0644},
                                                           {0600, 0644}, {0400, 0444}, {0500, 0555}, {0200, 0200},
                                                           {04755, 0755}};
  for (auto [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(unpack_mode(in), want);
  }
}

TEST(TarballPackage, HostileArchivesFailAndLeaveNothingBehind) {
  struct Case {
    std::string_view name;
    TarWriter::Entry entry;
    std::string want;
  };
  using E = TarWriter::Entry;
  // Each entry is added after a valid head and an empty zarnc directory, so the failure comes from
  // that entry alone.
  const Case cases[] = {
      {"dot-dot", E{"pkg/../evil", '0', "x"}, "tar path 'pkg/../evil' is not supported"},
      {"backslash dot-dot", E{"pkg\\..\\..\\evil", '0', "x"}, "is not supported"},
      {"absolute", E{"/etc/x", '0', "x"}, "tar path '/etc/x' is not supported"},
      {"drive letter", E{"C:x", '0', "x"}, "tar path 'C:x' is not supported"},
      {"NUL in a pax name", E{std::string("pkg/a\0b", 7), '0', "x", 0644, true}, "is not supported"},
      {"path longer than any file system takes", E{"pkg/" + [] { std::string p; for (int i = 0; i < 3000; ++i) p += "a/"; return p; }() + "f", '0', "x", 0644, true},
       "tar path 'pkg/a/a/a/"},
      {"escape in a name", E{"pkg/\x1b[2Jx", '0', "x"}, "tar path 'pkg/\\x1b[2Jx' is not supported"},
      {"symbolic link", E{"pkg/link", '2'}, "tar entry kind 'Symlink' is not supported"},
      {"hard link", E{"pkg/link", '1'}, "tar entry kind 'Link' is not supported"},
      {"character device", E{"pkg/tty", '3'}, "tar entry kind 'Char' is not supported"},
      {"block device", E{"pkg/sda", '4'}, "tar entry kind 'Block' is not supported"},
      {"fifo", E{"pkg/fifo", '6'}, "tar entry kind 'Fifo' is not supported"},
      {"global header", E{"pkg/g", 'g'}, "tar entry kind 'XGlobalHeader' is not supported"},
      {"unknown kind", E{"pkg/q", 'Q'}, "tar entry kind '__Nonexhaustive(81)' is not supported"},
      {"bad size field", E{"pkg/f", '0', "", 0644, false, false, "zz"}, "invalid size field"},
      {"size beyond the data", E{"pkg/f", '0', "", 0644, false, false, std::string("\x80\0\0\0\0\0\0\x01\0\0\0\0", 12)},
       "unexpected end of file"},
      {"file over a directory", E{"pkg/zarnc", '0', "x"}, "could not write file"},
  };
  for (const Case& c : cases) {
    for (const Writer& w : WRITERS) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, w.name));
      TarWriter t;
      package_head(t).dir("pkg/zarnc/").file("pkg/zarnc/manifest.in", "");
      t.add(c.entry);
      Scratch s;
      // Every case goes through zstd; the compression is fixed so only the tar entry varies.
      auto pkg = unpack(s, morvel::test::zstd(t.finish()), archive::Compression::ZStd, w);
      ASSERT_FALSE(pkg);
      EXPECT_EQ(pkg.error().message(), "failed to extract package");
      EXPECT_THAT(pkg.error().to_alternate_string(), HasSubstr(c.want));
      // An empty temp area shows the partly filled unpack directory was removed on failure.
      EXPECT_TRUE(s.temp_is_empty());
    }
  }
}

TEST(TarballPackage, BrokenStreamsOfEveryCompressionFail) {
  TarWriter t;
  // A single 300000-byte file makes the stream long enough that cutting or flipping lands inside
  // compressed data.
  package_head(t).file("pkg/data", pattern(300000, 'x'));
  const std::string tar = t.finish();
  struct Case {
    std::string_view name;
    archive::Compression kind;
    std::function<std::string(std::string)> damage;
    std::string want;
  };
  // Keeps the first half of the stream.
  auto cut = [](std::string s) { return s.substr(0, s.size() / 2); };
  auto flip = [](std::string s) {
    // XORs 16 bytes with 0x55, starting a third of the way in. Where these land decides which
    // error appears, so the corrupt cases expect "", which HasSubstr matches in any text; those
    // cases only check that the unpack fails.
    for (std::size_t i = s.size() / 3; i < s.size() / 3 + 16; ++i) s[i] = static_cast<char>(s[i] ^ 0x55);
    return s;
  };
  const Case cases[] = {
      {"gz truncated", archive::Compression::GZip, cut, "unexpected end of file"},
      {"gz corrupt", archive::Compression::GZip, flip, ""},
      {"gz bad header", archive::Compression::GZip, [](std::string s) { s[3] = 32; return s; }, "invalid gzip header"},
      {"gz wrong method", archive::Compression::GZip, [](std::string s) { s[2] = 7; return s; }, "invalid gzip header"},
      {"gz empty", archive::Compression::GZip, [](std::string) { return std::string(); }, "invalid gzip header"},
      {"gz checksum", archive::Compression::GZip,
       [](std::string s) { s[s.size() - 8] = static_cast<char>(s[s.size() - 8] ^ 1); return s; },
       "corrupt gzip stream does not have a matching checksum"},
      {"xz truncated", archive::Compression::XZ, cut, "unexpected end of file"},
      {"xz corrupt", archive::Compression::XZ, flip, ""},
      {"xz not xz", archive::Compression::XZ, [](std::string) { return std::string(100, 'a'); }, "not an xz stream"},
      {"xz in blocks, truncated", archive::Compression::XZ,
       [&](std::string) { return cut(morvel::test::xz_blocks(tar, 1 << 16)); }, "unexpected end of file"},
      {"xz in blocks, corrupt", archive::Compression::XZ,
       [&](std::string) { return flip(morvel::test::xz_blocks(tar, 1 << 16)); }, ""},
      {"zst truncated", archive::Compression::ZStd, cut, "unexpected end of file"},
      {"zst corrupt", archive::Compression::ZStd, flip, ""},
      {"zst empty", archive::Compression::ZStd, [](std::string) { return std::string(); }, "unexpected end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    // Uses four threads with a 1 GiB budget.
    auto pkg = unpack(s, c.damage(compress(c.kind, tar)), c.kind, WRITERS[1]);
    ASSERT_FALSE(pkg);
    EXPECT_EQ(pkg.error().message(), "failed to extract package");
    EXPECT_THAT(pkg.error().to_alternate_string(), HasSubstr(c.want));
    EXPECT_TRUE(s.temp_is_empty());
  }
}

TEST(TarballPackage, PathsBelowTheTopDirectory) {
  TarWriter t;
  // README has only one path component, so dropping the top component leaves nothing and the entry
  // is skipped.
  package_head(t).file("README", "top level, skipped");
  // Yields pkg/bin/tool, because only the first component is removed.
  t.file("./pkg/bin/tool", "tool");  // the leading "." is the dropped component
  t.add({"pkg/" + std::string(150, 'n') + "/long", '0', "gnu", 0644, false, true});
  t.add({"pkg/pax/" + std::string(200, 'p'), '0', "pax", 0644, true});
  // The inner "." components vanish too, giving dot/file.
  t.file("pkg/./dot/./file", "dots");
  Scratch s;
  log::Capture logs("warn");
  auto pkg = unpack(s, morvel::test::gzip(t.finish()), archive::Compression::GZip, WRITERS[0]);
  ASSERT_TRUE(pkg) << pkg.error().to_alternate_string();
  EXPECT_FALSE(fs::exists(pkg->path() / "README"));
  EXPECT_EQ(read_file(pkg->path() / "pkg/bin/tool"), "tool");
  EXPECT_EQ(read_file(pkg->path() / (std::string(150, 'n') + "/long")), "gnu");
  EXPECT_EQ(read_file(pkg->path() / "pax" / std::string(200, 'p')), "pax");
  EXPECT_EQ(read_file(pkg->path() / "dot/file"), "dots");
  // Folders such as pkg/bin are never listed, so the unpacker creates them itself and logs a
  // warning.
  EXPECT_TRUE(logs.contains("unexpected: missing parent"));
}

// Mended: a large file whose folders the archive never lists gets them
// created first, on every writer (the one-thread writer creates the file the
// moment its item is made).
TEST(TarballPackage, LargeFileWithMissingParentsIsWrittenOnEveryWriter) {
  TarWriter t;
  // The file is one chunk plus one byte, and neither a nor a/b appears in the archive.
  package_head(t).file("pkg/a/b/big", pattern(UNPACK_CHUNK_SIZE + 1, 'q'), 0644);
  const std::string tar = morvel::test::zstd(t.finish());
  for (const Writer& w : WRITERS) {
    SCOPED_TRACE(w.name);
    Scratch s;
    log::Capture logs("warn");
    auto pkg = unpack(s, tar, archive::Compression::ZStd, w);
    ASSERT_TRUE(pkg) << pkg.error().to_alternate_string();
    EXPECT_EQ(read_file(pkg->path() / "a/b/big"), pattern(UNPACK_CHUNK_SIZE + 1, 'q'));
    // A parent the unpacker creates gets mode 0755.
    EXPECT_EQ(fs::status(pkg->path() / "a").permissions(), fs::perms(0755));
    // Each missing parent is logged once, by its full path on disk, with the archive path of the
    // entry that needed it.
    EXPECT_TRUE(logs.contains("unexpected: missing parent '" + (pkg->path() / "a/b").string() + "' for 'pkg/a/b/big'"));
    EXPECT_TRUE(logs.contains("unexpected: missing parent '" + (pkg->path() / "a").string() + "' for 'pkg/a/b/big'"));
  }
}

// Under a process limit the threaded writer goes on with the threads it can
// start, and with none at all the unpacking thread writes, large files too.
TEST(TarballPackage, UnpacksWithTheThreadsThereAre) {
  TarWriter t;
  package_head(t).dir("pkg/zarnc/").file("pkg/zarnc/manifest.in", "dir:lib\n").dir("pkg/zarnc/lib/");
  for (int i = 0; i < 20; ++i) t.file(fmt::format("pkg/zarnc/lib/f{}", i), pattern(static_cast<std::size_t>(i) * 301, 'a'));
  t.file("pkg/zarnc/lib/big", pattern(UNPACK_CHUNK_SIZE + 1, 'b'));
  const std::string tar = morvel::test::gzip(t.finish());
  const Writer threaded = WRITERS[1];
  Scratch reference;
  // The reference tree is unpacked with four threads and no limit.
  auto want = unpack(reference, tar, archive::Compression::GZip, threaded);
  ASSERT_TRUE(want) << want.error().to_alternate_string();
  // While limit lives, only `starts` thread starts may succeed. The case with 0 starts leaves the
  // unpacking thread to write every file.
  for (std::size_t starts : {0, 1, 2}) {
    SCOPED_TRACE(fmt::format("{} thread starts", starts));
    Scratch s;
    morvel::test::ThreadLimit limit(starts);
    auto pkg = unpack(s, tar, archive::Compression::GZip, threaded);
    ASSERT_TRUE(pkg) << pkg.error().to_alternate_string();
    EXPECT_TRUE(snapshot(pkg->path()) == snapshot(want->path())) << "trees differ";
  }
}

// Mended: a directory listed again keeps its state and the items waiting
// for it, including one first made as a missing parent.
TEST(TarballPackage, DuplicateDirectoryEntriesLoseNoFiles) {
  TarWriter t;
  // pkg/d is listed three times, with files between the listings.
  package_head(t).dir("pkg/d/").file("pkg/d/f", "f").dir("pkg/d/").file("pkg/d/g", "g");
  // pkg/m/x comes before pkg/m/ is listed, so m is first made as a missing parent and only later
  // meets its own entry.
  t.file("pkg/m/x", "x").dir("pkg/m/").file("pkg/m/y", "y").dir("pkg/d/");
  // Thirty folders are each listed before and after their file, giving the threaded writers room
  // to interleave.
  for (int i = 0; i < 30; ++i) t.dir(fmt::format("pkg/many/{}/", i)).file(fmt::format("pkg/many/{}/f", i), "z").dir(fmt::format("pkg/many/{}/", i));
  const std::string tar = morvel::test::xz(t.finish());
  for (const Writer& w : WRITERS) {
    SCOPED_TRACE(w.name);
    Scratch s;
    auto pkg = unpack(s, tar, archive::Compression::XZ, w);
    ASSERT_TRUE(pkg) << pkg.error().to_alternate_string();
    for (std::string_view f : {"d/f", "d/g", "m/x", "m/y", "many/0/f", "many/29/f"}) EXPECT_TRUE(fs::exists(pkg->path() / f)) << f;
  }
}

// Mended: a worker's failure names the path it could not write, and entries
// that clash with one already placed fail the same way on every writer and
// every run, whichever worker finishes first.
TEST(TarballPackage, ClashingEntriesFailTheSameWayEveryTime) {
  struct Case {
    const char* name;
    void (*add)(TarWriter&);
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"a file under a file", [](TarWriter& t) { t.file("pkg/plain", "file").file("pkg/plain/child", "x"); }, "plain/child'",
       "Not a directory"},
      {"a folder over a file", [](TarWriter& t) { t.file("pkg/plain", "file").dir("pkg/plain/").file("pkg/plain/c", "x"); },
       "plain'", "Not a directory"},
      {"a file over a folder", [](TarWriter& t) { t.dir("pkg/d/").file("pkg/d/c", "x").file("pkg/d", "file"); }, "d'",
       "Is a directory"},
      {"a file listed twice", [](TarWriter& t) { t.file("pkg/f", "first").file("pkg/f", "second"); }, "f'", "File exists"},
  };
  for (const Case& c : cases) {
    TarWriter t;
    c.add(package_head(t));
    const std::string tar = morvel::test::gzip(t.finish());
    for (const Writer& w : WRITERS) {
      // Each archive is unpacked ten times per writer, so the outcome cannot depend on which
      // worker happens to finish first.
      for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(fmt::format("{}, {}, run {}", c.name, w.name, run));
        Scratch s;
        auto pkg = unpack(s, tar, archive::Compression::GZip, w);
        ASSERT_FALSE(pkg);
        // The path must follow a "/", so the error names the full path on disk. The second check
        // looks for the system error text.
        EXPECT_THAT(pkg.error().to_alternate_string(), HasSubstr("/" + std::string(c.path)));
        EXPECT_THAT(pkg.error().to_alternate_string(), HasSubstr(c.error));
      }
    }
  }
}

// ---- the installation task ----

std::string zarnc_archive(std::string_view components = "zarnc\n", std::string_view dir = "zarnc") {
  // The components file lists `components` and the directory is pkg/`dir`. Passing "brollo" for
  // both gives a well-formed package that lacks zarnc.
  TarWriter t;
  package_head(t, components).dir(fmt::format("pkg/{}/", dir));
  t.file(fmt::format("pkg/{}/manifest.in", dir), "file:bin/zarnc\n").file(fmt::format("pkg/{}/bin/zarnc", dir), "#!zarnc\n", 0755);
  return morvel::test::xz(t.finish());
}

Result<DownloadedComponent> downloaded(Scratch& s, const fs::path& archive_path, progress::ProgressBar bar,
                                       std::optional<std::string> target = std::nullopt, std::size_t threads = 2) {
  TRY_ASSIGN(utils::temp::Dir dir, s.temp->new_directory());
  // The executor has a 1 GiB budget and an explicit thread count.
  return DownloadedComponent{"zarnc",  target, "zarnc", archive_path, archive::Compression::XZ, std::move(dir),
                             diskio::choose_executor(1ull << 30, {threads, true}), bar, 13};
}

// Returns the Transaction uncommitted, so the caller chooses whether to commit. Dropping it rolls
// the change back.
Result<Transaction> run_task(Scratch& s, const fs::path& archive_path, progress::ProgressBar bar,
                             std::optional<std::string> target = std::nullopt, std::size_t threads = 2) {
  TRY_ASSIGN(DownloadedComponent c, downloaded(s, archive_path, std::move(bar), std::move(target), threads));
  TRY_ASSIGN(Components installation, Components::open(s.prefix));
  return install_downloaded_component(std::move(c), Transaction(s.prefix, s.temp), installation);
}

TEST(InstallDownloadedComponent, InstallsAndLeavesTheLineInstalled) {
  Scratch s;
  write_file(s / "zarnc.tar.xz", zarnc_archive());
  progress::ProgressBar bar;
  auto tx = run_task(s, s / "zarnc.tar.xz", bar);
  ASSERT_TRUE(tx) << tx.error().to_alternate_string();
  ASSERT_TRUE(std::move(*tx).commit());
  EXPECT_EQ(read_file(s.prefix.path / "bin/zarnc"), "#!zarnc\n");
  EXPECT_THAT(read_file(s.prefix.path / "lib/zarnlib/components"), HasSubstr("zarnc"));
  EXPECT_TRUE(bar.is_finished());
  EXPECT_EQ(bar.message(), "installed");
  // The bar's position equals the archive's size on disk, so it advances by compressed bytes read.
  EXPECT_EQ(bar.position(), fs::file_size(s / "zarnc.tar.xz")) << "the bar counts the archive's bytes";
  EXPECT_TRUE(s.temp_is_empty());
}

// The unpacking step may run beside others: it touches nothing of the
// toolchain, leaves the line on a full "unpacking" bar, and stops when told.
TEST(InstallDownloadedComponent, UnpackingAloneLeavesThePrefixAndStopsWhenCancelled) {
  Scratch s;
  write_file(s / "zarnc.tar.xz", zarnc_archive());
  utils::Cancel cancel;
  progress::ProgressBar bar;
  {
    auto unpacked = unpack_downloaded_component(downloaded(s, s / "zarnc.tar.xz", bar).value(), &cancel);
    ASSERT_TRUE(unpacked) << unpacked.error().to_alternate_string();
    EXPECT_TRUE(fs::is_empty(s.prefix.path));
    // Unpacking alone leaves the bar unfinished at full position; only the full install marks it
    // finished.
    EXPECT_FALSE(bar.is_finished());
    EXPECT_EQ(bar.position(), fs::file_size(s / "zarnc.tar.xz"));
    EXPECT_FALSE(s.temp_is_empty());
  }
  EXPECT_TRUE(s.temp_is_empty()) << "dropping an unpacked component deletes its files";

  // Cancellation is requested before the call, so the unpack stops and still leaves nothing in
  // temp.
  cancel.request();
  auto stopped = unpack_downloaded_component(downloaded(s, s / "zarnc.tar.xz", bar).value(), &cancel);
  ASSERT_FALSE(stopped);
  EXPECT_THAT(stopped.error().to_alternate_string(), HasSubstr("cancelled"));
  EXPECT_TRUE(utils::is_cancelled(stopped.error()));
  EXPECT_TRUE(s.temp_is_empty());
}

TEST(InstallDownloadedComponent, TargetComponentFoundUnderItsShortName) {
  Scratch s;
  write_file(s / "a.tar.xz", zarnc_archive("zarnc\n"));
  // With a target, the component is recorded as zarnc-<target> even though the package directory
  // is named zarnc.
  auto tx = run_task(s, s / "a.tar.xz", progress::ProgressBar(), "x86_64-unknown-linux-gnu");
  ASSERT_TRUE(tx) << tx.error().to_alternate_string();
  ASSERT_TRUE(std::move(*tx).commit());
  EXPECT_THAT(read_file(s.prefix.path / "lib/zarnlib/components"), HasSubstr("zarnc-x86_64-unknown-linux-gnu"));
}

TEST(InstallDownloadedComponent, FailuresLeaveThePrefixAsItWas) {
  Scratch s;
  write_file(s / "good.tar.xz", zarnc_archive());
  {
    auto tx = run_task(s, s / "good.tar.xz", progress::ProgressBar());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(std::move(*tx).commit());
  }
  const auto before = snapshot(s.prefix.path);
  std::string good = read_file(s / "good.tar.xz");
  // Dropping the last 20 bytes cuts the xz stream mid-unpack.
  write_file(s / "cut.tar.xz", good.substr(0, good.size() - 20));
  write_file(s / "other.tar.xz", zarnc_archive("brollo\n", "brollo"));
  // mkfifo returns 0 on success; the FIFO serves as an archive path that is not a regular file.
  ASSERT_EQ(mkfifo((s / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string_view name;
    fs::path archive;
    std::string want;
  };
  const Case cases[] = {
      {"truncated mid-unpack", s / "cut.tar.xz", "failed to extract package"},
      {"package without the component", s / "other.tar.xz", "component manifest for 'zarnc' is corrupt"},
      {"missing archive", s / "absent.tar.xz", "could not read downloaded file"},
      {"archive is a directory", s.prefix.path, "could not read downloaded file"},
      {"archive is a FIFO", s / "fifo", "could not read downloaded file"},
      {"already installed", s / "good.tar.xz", "detected conflict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = run_task(s, c.archive, progress::ProgressBar());
    ASSERT_FALSE(tx);
    EXPECT_THAT(tx.error().to_alternate_string(), HasSubstr(c.want));
    // Every failing case must leave the prefix exactly as it was after the first install.
    EXPECT_EQ(snapshot(s.prefix.path), before);
    EXPECT_TRUE(s.temp_is_empty());
  }
}

}  // namespace
}  // namespace morvel::dist::component
