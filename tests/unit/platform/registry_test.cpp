// The settings store file: what it writes reads back exactly (hostile texts
// included), a file of another shape is refused and never overwritten, and
// the key and value operations keep their Windows meanings.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/registry.hpp"
#include "support/planted.hpp"
#include "support/scratch.hpp"

namespace morvel::platform::registry {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

TEST(RegistryStore, FormatReadsBackEveryText) {
  Keys keys;
  keys["Environment"]["PATH"] = Value::expand_string("/a b/bin:/c\"d\\e");
  keys["Environment"]["Odd"] = Value::string(std::string("nul\0and\nline\ttab\x1b[31m\x7f", 22));
  keys["Environment"]["Unicode"] = Value::string("K\xC3\xB8ln \xF0\x9F\x98\x80");
  keys["Environment"]["Count"] = Value::dword(4294967295u);
  keys["Environment"]["List"] = Value::multi_string({"a", "", "c, d]"});
  keys["Software\\Vendor\\Product"];  // a key without values
  keys["Software\\Vendor\\Product"]["Empty"] = Value::string("");
  auto back = parse_store(format_store(keys));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, keys);
  EXPECT_EQ(parse_store(""), Keys{});
}

TEST(RegistryStore, RefusesOtherShapes) {
  const char* good_head = "[[key]]\npath = \"K\"\n\n[[key.value]]\n";
  struct Case {
    std::string name, text;
  } cases[] = {
      {"value before any key", "[[key.value]]\nname = \"a\"\ntype = \"string\"\ndata = \"x\"\n"},
      {"key without path", "[[key]]\n[[key.value]]\n"},
      {"unknown type", std::string(good_head) + "name = \"a\"\ntype = \"text\"\ndata = \"x\"\n"},
      {"data of the wrong type", std::string(good_head) + "name = \"a\"\ntype = \"dword\"\ndata = \"x\"\n"},
      {"missing data", std::string(good_head) + "name = \"a\"\ntype = \"string\"\n"},
      {"field twice", std::string(good_head) + "name = \"a\"\nname = \"b\"\ntype = \"string\"\ndata = \"x\"\n"},
      {"dword too large", std::string(good_head) + "name = \"a\"\ntype = \"dword\"\ndata = 4294967296\n"},
      {"unterminated string", std::string(good_head) + "name = \"a\ntype = \"string\"\ndata = \"x\"\n"},
      {"bad escape", std::string(good_head) + "name = \"a\\q\"\ntype = \"string\"\ndata = \"x\"\n"},
      {"surrogate escape", std::string(good_head) + "name = \"\\uD800\"\ntype = \"string\"\ndata = \"x\"\n"},
      {"same value twice",
       std::string(good_head) + "name = \"a\"\ntype = \"string\"\ndata = \"x\"\n[[key.value]]\nname = \"a\"\n"
                                "type = \"string\"\ndata = \"y\"\n"},
      {"same key twice", "[[key]]\npath = \"K\"\n[[key]]\npath = \"K\"\n"},
      {"other table", "[settings]\n"},
      {"not UTF-8", "# \xff\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_store(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::bad_message);
  }
}

TEST(RegistryStore, OperationsKeepTheirMeanings) {
  ScratchDir dir;
  Store store(dir / "store.toml");
  // Nothing there yet: every read misses, removing a tree misses.
  EXPECT_EQ(store.get("Environment", "PATH").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(store.remove_tree("Software").error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(store.file()));

  ASSERT_TRUE(store.set("Environment", "PATH", Value::expand_string("/x")));
  ASSERT_TRUE(store.set("Environment", "N", Value::dword(7)));
  EXPECT_EQ(store.get_text("Environment", "PATH"), "/x");
  EXPECT_EQ(store.get_text("Environment", "N").error(), std::errc::invalid_argument);

  // Only owner-readable, also after a rewrite of a file that was not.
  struct stat st {};
  ASSERT_EQ(::stat(store.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::permissions(store.file(), fs::perms(0644));
  ASSERT_TRUE(store.set("Environment", "PATH", Value::expand_string("/y")));
  ASSERT_EQ(::stat(store.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(store.create_key("A\\B"));
  ASSERT_TRUE(store.set("A\\B\\C", "v", Value::string("1")));
  ASSERT_TRUE(store.set("A\\BC", "v", Value::string("kept")));
  ASSERT_TRUE(store.remove_tree("A\\B"));
  auto all = store.read_all();
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->contains("A\\B"));
  EXPECT_FALSE(all->contains("A\\B\\C"));
  EXPECT_EQ(store.get_text("A\\BC", "v"), "kept");

  ASSERT_TRUE(store.remove_value("Environment", "PATH"));
  EXPECT_EQ(store.remove_value("Environment", "PATH").error(), std::errc::no_such_file_or_directory);
  // No temporary file is left beside the store: only its lock file.
  std::set<std::string> entries;
  for (const auto& e : fs::directory_iterator(dir.path())) entries.insert(e.path().filename().string());
  EXPECT_EQ(entries, (std::set<std::string>{"store.toml", "store.toml.lock"}));
}

TEST(RegistryStore, BadFilesAreReportedAndKept) {
  ScratchDir dir;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::error_code want;
  } cases[] = {
      {"hand-edited", [](const fs::path& p) { test::write_file(p, "PATH = \"/x\"\n"); },
       std::make_error_code(std::errc::bad_message)},
      {"huge", [](const fs::path& p) { test::write_file(p, std::string(MAX_STORE_BYTES + 1, '#')); },
       std::make_error_code(std::errc::file_too_large)},
      // Never invalid_argument, which is a value of another type.
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, morvel::platform::fs::not_a_regular_file()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = dir / c.name;
    c.make(p);
    auto before = fs::is_regular_file(p) ? test::read_file(p) : "";
    Store store(p);
    auto r = store.set("Environment", "PATH", Value::string("/y"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    if (fs::is_regular_file(p)) {
      EXPECT_EQ(test::read_file(p), before);
    }
  }
  Store store(dir / "fresh");
  EXPECT_EQ(store.set("K", "v", Value::string("\xff")).error(), std::errc::illegal_byte_sequence);
  EXPECT_FALSE(fs::exists(store.file()));
}

// The store is kept where a link at its place points, and only a regular
// file is ever replaced: anything else there is an error (not a value of
// the wrong type) for readers and writers, and is left as it was.
TEST(RegistryStore, ALinkIsWrittenThroughAndOnlyAFileIsReplaced) {
  for (const auto& c : test::not_regular_files()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::create_directory(dir / "other");
    Store store(dir / "store.toml");
    if (!c.plant(store.file(), dir / "other")) continue;
    const auto here = test::entries_of(dir.path());
    const auto there = test::entries_of(dir / "other");
    auto read = store.get_text("Environment", "PATH");
    ASSERT_FALSE(read);
    EXPECT_TRUE(c.why.starts_with(read.error().message())) << read.error().message();
    auto set = store.set("Environment", "PATH", Value::string("/y"));
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), read.error());
    EXPECT_EQ(test::entries_of(dir.path()), here);
    EXPECT_EQ(test::entries_of(dir / "other"), there);
  }

  ScratchDir dir;
  fs::create_symlink("dotfiles/store.toml", dir / "store.toml");
  fs::create_directory(dir / "dotfiles");
  Store store(dir / "store.toml");
  // A link to nothing reads as no store; the first change makes the file.
  ASSERT_TRUE(store.set("Environment", "PATH", Value::string("/y")));
  ASSERT_TRUE(store.set("Environment", "PATH", Value::string("/z")));
  ASSERT_TRUE(fs::is_symlink(dir / "store.toml"));
  EXPECT_EQ(fs::read_symlink(dir / "store.toml"), "dotfiles/store.toml");
  EXPECT_EQ(store.get_text("Environment", "PATH").value(), "/z");
  EXPECT_EQ(test::entries_of(dir / "dotfiles").size(), 1u);
}

// Every change holds the lock file beside the store. A file of the user's
// under that name keeps its content; anything but a regular file there is
// refused at once, never waited on, and the store stays as it was.
TEST(RegistryStore, TheLockBesideTheStoreHarmsNothingAtItsName) {
  {
    ScratchDir dir;
    Store store(dir / "store.toml");
    test::write_file(store.lock_path(), "the user's notes");
    ASSERT_TRUE(store.set("Environment", "PATH", Value::string("/y")));
    EXPECT_EQ(test::read_file(store.lock_path()), "the user's notes");
    EXPECT_EQ(store.get_text("Environment", "PATH").value(), "/y");
  }
  for (const auto& c : test::not_regular_files()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::create_directory(dir / "other");
    Store store(dir / "store.toml");
    ASSERT_TRUE(store.set("Environment", "PATH", Value::string("/y")));
    fs::remove(store.lock_path());
    if (!c.plant(store.lock_path(), dir / "other")) continue;
    const auto here = test::entries_of(dir.path());
    const auto there = test::entries_of(dir / "other");
    auto set = store.set("Environment", "PATH", Value::string("/z"));
    ASSERT_FALSE(set);
    EXPECT_TRUE(c.why.starts_with(set.error().message())) << set.error().message();
    EXPECT_EQ(store.get_text("Environment", "PATH").value(), "/y");
    EXPECT_EQ(test::entries_of(dir.path()), here);
    EXPECT_EQ(test::entries_of(dir / "other"), there);
  }
}

// A caller holds the lock across its read and its change; the change inside
// shares its thread's hold instead of waiting for itself.
TEST(RegistryStore, AChangeInsideAHeldLockDoesNotWaitForIt) {
  ScratchDir dir;
  Store store(dir / "store.toml");
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  // Detached: a thread that waits for ever fails the test instead of hanging it.
  std::thread([store, done]() mutable {
    auto held = store.lock_changes();
    done->set_value(held && store.set("Environment", "PATH", Value::string("/y")).has_value());
  }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "waited for its own lock";
  EXPECT_TRUE(result.get());
  EXPECT_EQ(store.get_text("Environment", "PATH").value(), "/y");
}

// A change holds its temporary file until it is renamed, so one nobody holds
// was left by a change that was killed: the next change removes it. One that
// a change under way holds, and a file of the user's of another shape of
// name, stay.
TEST(RegistryStore, AChangeRemovesWhatAKilledChangeLeft) {
  ScratchDir dir;
  Store store(dir / STORE_FILE_NAME);
  ASSERT_TRUE(store.set("Environment", "PATH", Value::string("/x")));
  const std::string head = "." + std::string(STORE_FILE_NAME) + ".";
  const std::set<std::string> left = {head + "4242-0.tmp", head + "7-13.tmp"};
  for (const auto& name : left) test::write_file(dir / name, "[[key]]\n");
  test::write_file(dir / (head + "4243-0.tmp"), "");
  const std::set<std::string> kept = {head + "4244-0.tmp", head + "notes.tmp", head + "-0.tmp", head + "1-.tmp",
                                      head + "1-0.tmp.bak"};
  for (const auto& name : kept) test::write_file(dir / name, "the user's");
  auto under_way = open_held(dir / (head + "4244-0.tmp"));
  ASSERT_TRUE(under_way);

  ASSERT_TRUE(store.set("Environment", "PATH", Value::string("/y")));
  EXPECT_EQ(store.get_text("Environment", "PATH").value(), "/y");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with(head)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, kept);
  for (const auto& name : kept) EXPECT_EQ(test::read_file(dir / name), "the user's");
}

// Eight processes change one store at once, forty values each: every change
// holds the lock from its read to its write, so every value is kept.
TEST(RegistryStore, ChangesOfEightProcessesAtOnceAreAllKept) {
  constexpr int PROCESSES = 8, VALUES = 40;
  ScratchDir dir;
  const Store store(dir / "store.toml");
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      // All begin together: once the test closes its end of the pipe.
      char c;
      (void)::read(go[0], &c, 1);
      Store mine(store.file());
      for (int v = 0; v < VALUES; ++v)
        if (!mine.set("Values", std::to_string(p) + "-" + std::to_string(v), Value::dword(v))) ::_exit(1);
      ::_exit(0);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a change failed: " << status;
  }
  ASSERT_EQ(children.size(), std::size_t{PROCESSES});
  std::set<std::string> expected, kept;
  for (int p = 0; p < PROCESSES; ++p)
    for (int v = 0; v < VALUES; ++v) expected.insert(std::to_string(p) + "-" + std::to_string(v));
  auto keys = store.read_all();
  ASSERT_TRUE(keys) << keys.error().message();
  for (const auto& [name, value] : (*keys)["Values"]) kept.insert(name);
  EXPECT_EQ(kept.size(), expected.size());
  EXPECT_TRUE(kept == expected);
}

}  // namespace
}  // namespace morvel::platform::registry
