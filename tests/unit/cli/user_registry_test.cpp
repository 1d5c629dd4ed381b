// The installation's entries in the user's settings store: the bin folder
// goes into `PATH` once and comes out exactly, as a whole entry; the uninstall entry carries
// its three values and goes away whole.
#include <gtest/gtest.h>

#include "cli/commands/update_summary.hpp"
#include "cli/installer/user_registry.hpp"
#include "process/process.hpp"
#include "support/planted.hpp"
#include "support/scratch.hpp"

namespace morvel::cli::installer {
namespace {

namespace fs = std::filesystem;
using platform::registry::Store;
using platform::registry::Value;

TEST(UserPath, AddedOnceRemovedExactly) {
  const std::string B = "/h/.brollo/bin";
  struct Case {
    std::string name, old_path;
    std::optional<std::string> added, removed;
  } cases[] = {
      {"empty", "", B, std::nullopt},
      {"other folders", "/a:/b", B + ":/a:/b", std::nullopt},
      {"already first", B + ":/a", std::nullopt, "/a"},
      {"in the middle", "/x:" + B + ":/y", std::nullopt, "/x:/y"},
      {"last", "/x:" + B, std::nullopt, "/x"},
      {"alone", B, std::nullopt, ""},
      {"alone with separator", B + ":", std::nullopt, ""},
      {"twice: the first goes", B + ":/x:" + B, std::nullopt, "/x:" + B},
      {"other letter case", "/H/.BROLLO/BIN", B + ":/H/.BROLLO/BIN", std::nullopt},
      // Entries are compared whole: a longer entry that holds the text is
      // another folder, and every other entry stays as it was.
      {"inside a longer entry", "/x" + B + "/more", B + ":/x" + B + "/more", std::nullopt},
      {"a longer entry first", B + "-old:/usr/local/bin:" + B, std::nullopt, B + "-old:/usr/local/bin"},
      {"only a longer entry", B + "-old", B + ":" + B + "-old", std::nullopt},
      {"with a trailing separator", "/x:" + B + "/", B + ":/x:" + B + "/", std::nullopt},
      {"empty entries kept", ":/x::" + B + "::/y:", std::nullopt, ":/x:::/y:"},
      {"last, with an empty entry before", "/x::" + B, std::nullopt, "/x:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path_with_bin_added(c.old_path, B), c.added);
    EXPECT_EQ(path_with_bin_removed(c.old_path, B), c.removed);
  }
}

struct Fixture {
  test::ScratchDir scratch;
  fs::path home = scratch / "home";
  Process process = Process::for_test({{"HOME", home.string()}, {"BROLLO_HOME", (home / ".brollo").string()}});
  Store store{home / ".user-registry.toml"};
  std::string bin = (home / ".brollo" / "bin").string();
  Fixture() { fs::create_directories(home / ".brollo" / "bin"); }
};

TEST(UserPath, InstallTwiceThenUninstallRestoresThePath) {
  Fixture f;
  ASSERT_TRUE(f.store.set(ENVIRONMENT_KEY, PATH_VALUE, Value::string("/usr/bin")));
  ASSERT_TRUE(add_bin_to_path(f.process));
  ASSERT_TRUE(add_bin_to_path(f.process));
  EXPECT_EQ(f.store.get(ENVIRONMENT_KEY, PATH_VALUE), Value::expand_string(f.bin + ":/usr/bin"));
  ASSERT_TRUE(remove_path_and_uninstall_entry(f.process));
  EXPECT_EQ(f.store.get_text(ENVIRONMENT_KEY, PATH_VALUE), "/usr/bin");

  // A PATH of the folder alone goes away with it.
  ASSERT_TRUE(f.store.remove_value(ENVIRONMENT_KEY, PATH_VALUE));
  ASSERT_TRUE(add_bin_to_path(f.process));
  EXPECT_EQ(f.store.get_text(ENVIRONMENT_KEY, PATH_VALUE), f.bin);
  ASSERT_TRUE(remove_path_and_uninstall_entry(f.process));
  EXPECT_EQ(f.store.get(ENVIRONMENT_KEY, PATH_VALUE).error(), std::errc::no_such_file_or_directory);
}

TEST(UserPath, APathThatIsNotTextIsLeftAlone) {
  Fixture f;
  ASSERT_TRUE(f.store.set(ENVIRONMENT_KEY, PATH_VALUE, Value::dword(3)));
  EXPECT_TRUE(add_bin_to_path(f.process));
  ASSERT_TRUE(write_uninstall_entry(f.process));
  EXPECT_TRUE(remove_path_and_uninstall_entry(f.process));
  EXPECT_EQ(f.store.get(ENVIRONMENT_KEY, PATH_VALUE), Value::dword(3));
  // The uninstall entry still went.
  EXPECT_FALSE(f.store.read_all()->contains(UNINSTALL_KEY));
}

TEST(UninstallEntry, WrittenWithItsValuesAndRemovedWhole) {
  Fixture f;
  ASSERT_TRUE(write_uninstall_entry(f.process));
  EXPECT_EQ(f.store.get_text(UNINSTALL_KEY, "UninstallString"), "\"" + f.bin + "/morvel\" self uninstall");
  EXPECT_EQ(f.store.get_text(UNINSTALL_KEY, "DisplayName"), "Morvel: the Zarn toolchain installer");
  EXPECT_EQ(f.store.get_text(UNINSTALL_KEY, "DisplayVersion"), std::string(commands::program_version()));

  // An entry whose command names an existing folder is left as it is.
  ASSERT_TRUE(f.store.set(UNINSTALL_KEY, "UninstallString", Value::string(f.bin + "/other")));
  ASSERT_TRUE(f.store.set(UNINSTALL_KEY, "DisplayVersion", Value::string("0.1")));
  ASSERT_TRUE(write_uninstall_entry(f.process));
  EXPECT_EQ(f.store.get_text(UNINSTALL_KEY, "UninstallString"), f.bin + "/other");
  EXPECT_EQ(f.store.get_text(UNINSTALL_KEY, "DisplayVersion"), "0.1");

  ASSERT_TRUE(remove_path_and_uninstall_entry(f.process));
  EXPECT_FALSE(f.store.read_all()->contains(UNINSTALL_KEY));
  // Removing again, with nothing left, succeeds.
  EXPECT_TRUE(remove_path_and_uninstall_entry(f.process));
}

TEST(UserPath, StoreThatDoesNotReadBackIsAnErrorAndKept) {
  Fixture f;
  test::write_file(f.store.file(), "PATH = 1\n");
  auto r = add_bin_to_path(f.process);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_alternate_string(),
            "failure during windows uninstall: could not read the user settings store '" + f.store.file().string() +
                "': Bad message (os error 74)");
  EXPECT_EQ(test::read_file(f.store.file()), "PATH = 1\n");
}

// A store that is not a file is an error naming it, for the PATH step (not
// the warning of a PATH value that is not text) and for the uninstall entry.
TEST(UserPath, AStoreThatIsNotAFileIsAnErrorNamingIt) {
  for (const auto& c : test::not_regular_files()) {
    SCOPED_TRACE(c.name);
    Fixture f;
    fs::create_directory(f.scratch / "other");
    if (!c.plant(f.store.file(), f.scratch / "other")) continue;
    const std::string store = "the user settings store '" + f.store.file().string() + "': " + c.why;
    auto path = add_bin_to_path(f.process);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().to_alternate_string(), "Failed opening Environment key: could not open " + store);
    auto entry = write_uninstall_entry(f.process);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().to_alternate_string(), "Failed creating uninstall key: could not write " + store);
  }
}

}  // namespace
}  // namespace morvel::cli::installer
