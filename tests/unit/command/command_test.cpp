/*
 * Tests `Command`'s child environment, its program lookup, `status`, and how `run_command_for_dir`
 * fails. Lookup searches the PATH set on the command first, then the test process's PATH, and
 * skips files without execute permission. The tests use scratch folders holding tiny shell
 * scripts.
 */
#include "command/command.hpp"

#include "command/run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "errors/morvel_error.hpp"
#include "process/process.hpp"
#include "support/scratch.hpp"

namespace morvel::command {
namespace {

namespace fs = std::filesystem;

// `owner_all` gives the owner read, write and execute permission, which is enough for lookup to
// treat the file as runnable.
void write_script(const fs::path& p) {
  test::write_file(p, "#!/bin/sh\nexit 0\n");
  fs::permissions(p, fs::perms::owner_all);
}

TEST(Command, ChildEnvironmentAppliesSetsAndRemovals) {
  Command cmd("tool");
  cmd.env("A", "new").env_remove("B").env("C", "added");
  // The parent entries are NAME=value strings. Sets replace or add entries and removals drop them.
  // The order of the result is not fixed, so it is sorted before comparing.
  auto env = cmd.child_environment({"A=old", "B=gone", "D=kept"});
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, (std::vector<std::string>{"A=new", "C=added", "D=kept"}));
  EXPECT_EQ(cmd.get_env("A"), "new");
  EXPECT_EQ(cmd.get_env("B"), std::nullopt);
}

TEST(Command, ABareNameIsLookedForInTheChildsPathFirst) {
  test::ScratchDir s;
  write_script(s / "child" / "tool");
  write_script(s / "parent" / "tool");
  write_script(s / "parent" / "only-parent");
  // This empty file has no execute bit, so lookup skips it and goes on to the parent folder's
  // script of the same name.
  test::write_file(s / "child" / "not-executable", "");
  write_script(s / "parent" / "not-executable");
  auto process = Process::for_test({{"PATH", (s / "parent").string()}});

  struct Case {
    const char* name;
    fs::path program;
    std::optional<std::string> child_path;  // PATH set on the command
    std::optional<fs::path> want;           // nullopt: not found
  };
  // A program given with a folder part is returned unchanged, without checking that it exists:
  // s/anything is never created.
  const Case cases[] = {
      {"child PATH wins", "tool", (s / "child").string(), s / "child" / "tool"},
      {"parent PATH when the command sets none", "tool", std::nullopt, s / "parent" / "tool"},
      {"parent PATH after the child's", "only-parent", (s / "child").string(), s / "parent" / "only-parent"},
      {"a file that is not executable is skipped", "not-executable", (s / "child").string(),
       s / "parent" / "not-executable"},
      {"a path is used as given", s / "anything", std::nullopt, s / "anything"},
      {"missing everywhere", "absent-tool", (s / "child").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command cmd(c.program);
    if (c.child_path) cmd.env("PATH", *c.child_path);
    auto r = cmd.resolve_program(process);
    if (c.want) {
      ASSERT_TRUE(r) << r.error().to_alternate_string();
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      // A failed lookup is reported as the OS not-found error.
      EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
    }
  }
}

TEST(Command, StatusWaitsAndGivesTheExitCode) {
  auto process = Process::for_test({{"PATH", "/usr/bin:/bin"}});
  // `sh` is found through the test process's PATH. `status` waits for the child and returns its
  // exit code.
  auto st = status(Command("sh").arg("-c").arg("exit 7"), process);
  ASSERT_TRUE(st) << st.error().to_alternate_string();
  EXPECT_EQ(st->code, 7);
}

// Both PATHs point at a folder that does not exist, so the tool cannot be found. The error is a
// `MorvelError` whose last cause is the OS not-found message.
TEST(RunCommandForDir, AToolThatCannotStartIsACommandFailure) {
  auto process = Process::for_test({{"PATH", "/nonexistent"}});
  Command cmd("zezid");
  cmd.env("PATH", "/nonexistent");
  auto r = run_command_for_dir(cmd, "zezid", {"a"}, process);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<MorvelError>());
  EXPECT_EQ(r.error().chain().back(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace morvel::command
