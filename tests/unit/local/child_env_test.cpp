/*
 * Tests set_env, which fills a command's environment for a toolchain child from a test process's
 * variables, along with recursion_count_unsigned and same_path. Each case builds a Process from a
 * plain map, so no real environment is read. child_var runs the whole set_env pass and returns
 * just one variable; nullopt means the command does not override it, and the child inherits the
 * parent's value.
 */
#include "local/child_env.hpp"

#include <gtest/gtest.h>

#include "process/process.hpp"

namespace morvel::local {
namespace {

using Env = std::map<std::string, std::string>;

// Toolchain directory, toolchain name and morvel home. OtherVariables shows the first feeding the
// bin and lib entries, the second MORVEL_TOOLCHAIN and the third MORVEL_HOME.
const ToolchainEnv kTc{"/h/.morvel/toolchains/nightly", "nightly-x86_64-unknown-linux-gnu", "/h/.morvel"};

std::optional<std::string> child_var(const Env& env, const char* name) {
  auto process = Process::for_test(env);
  command::Command cmd("zezid");
  set_env(process, kTc, cmd);
  return cmd.get_env(name);
}

TEST(ChildEnv, PathOrder) {
  const std::string tc_bin = "/h/.morvel/toolchains/nightly/bin";
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> want;
  };
  // brollo's bin goes in front and the toolchain bin at the end, unless the add-bin switch is
  // exactly "1" (both in front) or "0" (toolchain bin dropped). An entry already on PATH, even
  // written "/b/bin/", is not added again. An empty or missing PATH leaves no empty entry behind.
  const Case cases[] = {
      {"default: brollo bin first, toolchain bin last", {{"BROLLO_HOME", "/b"}, {"PATH", "/usr/bin:/bin"}},
       "/b/bin:/usr/bin:/bin:" + tc_bin},
      {"add-bin 1: both in front", {{"BROLLO_HOME", "/b"}, {"PATH", "/usr/bin"}, {"MORVEL_WINDOWS_PATH_ADD_BIN", "1"}},
       "/b/bin:" + tc_bin + ":/usr/bin"},
      {"add-bin 0: toolchain bin left out", {{"BROLLO_HOME", "/b"}, {"PATH", "/usr/bin"}, {"MORVEL_WINDOWS_PATH_ADD_BIN", "0"}},
       "/b/bin:/usr/bin"},
      {"other add-bin values count as unset", {{"BROLLO_HOME", "/b"}, {"PATH", "/usr/bin"}, {"MORVEL_WINDOWS_PATH_ADD_BIN", " 1"}},
       "/b/bin:/usr/bin:" + tc_bin},
      {"entries already present keep their place", {{"BROLLO_HOME", "/b"}, {"PATH", "/usr/bin:/b/bin/:" + tc_bin + ":/bin"}},
       "/usr/bin:/b/bin/:" + tc_bin + ":/bin"},
      {"no PATH", {{"BROLLO_HOME", "/b"}}, "/b/bin:" + tc_bin},
      {"empty PATH with add-bin 1", {{"BROLLO_HOME", "/b"}, {"PATH", ""}, {"MORVEL_WINDOWS_PATH_ADD_BIN", "1"}},
       "/b/bin:" + tc_bin},
      {"no brollo home: nothing in front", {{"PATH", "/usr/bin"}}, "/usr/bin:" + tc_bin},
      {"relative BROLLO_HOME is taken from the current directory", {{"BROLLO_HOME", "rel"}, {"PATH", "/x"}},
       (std::filesystem::current_path() / "rel" / "bin").string() + ":/x:" + tc_bin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(child_var(c.env, "PATH"), c.want);
  }
}

TEST(ChildEnv, OtherVariables) {
  auto process = Process::for_test({{"HOME", "/home/u"}, {"LD_LIBRARY_PATH", "/usr/lib"}});
  command::Command cmd("zezid");
  set_env(process, kTc, cmd);
  EXPECT_EQ(cmd.get_env("LD_LIBRARY_PATH"), "/h/.morvel/toolchains/nightly/lib:/usr/lib");
  // With no BROLLO_HOME set, it is derived from HOME, here "/home/u" plus "/.brollo".
  EXPECT_EQ(cmd.get_env("BROLLO_HOME"), "/home/u/.brollo");
  EXPECT_EQ(cmd.get_env("ZARN_RECURSION_COUNT"), "1");
  EXPECT_EQ(cmd.get_env("MORVEL_TOOLCHAIN"), "nightly-x86_64-unknown-linux-gnu");
  EXPECT_EQ(cmd.get_env("MORVEL_HOME"), "/h/.morvel");

  // Computed from the process, not the command: a second pass is the same.
  auto first = cmd.get_envs();
  set_env(process, kTc, cmd);
  EXPECT_EQ(cmd.get_envs(), first);
}

TEST(ChildEnv, RecursionCountGoesUpByOne) {
  struct Case {
    const char* value;
    const char* want;
  };
  // A leading '+' or '-' is accepted but a leading blank is not, and unparsable text becomes "1".
  // The largest 32-bit value steps to the smallest, while one past it is unparsable and also
  // yields "1".
  const Case cases[] = {{"+4", "5"}, {"-3", "-2"}, {"abc", "1"}, {"", "1"}, {" 1", "1"},
                        {"2147483647", "-2147483648"}, {"2147483648", "1"}, {"19", "20"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(child_var({{"ZARN_RECURSION_COUNT", c.value}}, "ZARN_RECURSION_COUNT"), c.want);
  }
  EXPECT_EQ(child_var({}, "ZARN_RECURSION_COUNT"), "1");
}

TEST(ChildEnv, UnsignedRecursionCountForToolLookup) {
  struct Case {
    const char* value;
    std::uint32_t want;
  };
  // Same text rules, but unsigned: "+20" and "20" give 20, while a minus sign, a leading blank, a
  // lone '+' or 4294967296 (one past the 32-bit maximum) all give 0.
  const Case cases[] = {{"+20", 20}, {"20", 20}, {"-1", 0}, {" 20", 0}, {"", 0}, {"+", 0}, {"4294967296", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(recursion_count_unsigned(Process::for_test({{"ZARN_RECURSION_COUNT", c.value}})), c.want);
  }
}

TEST(ChildEnv, AListThatCannotBeWrittenIsLeftAsInherited) {
  auto process = Process::for_test({{"BROLLO_HOME", "/b"}, {"PATH", "/usr/bin"}});
  command::Command cmd("zezid");
  // The toolchain path holds ':', the list separator, so no PATH or LD_LIBRARY_PATH entry could
  // name it. Both lists stay unset on the command, while single-value variables are still written.
  set_env(process, ToolchainEnv{"/tc/with:colon", "x", "/h"}, cmd);
  EXPECT_EQ(cmd.get_env("PATH"), std::nullopt);
  EXPECT_EQ(cmd.get_env("LD_LIBRARY_PATH"), std::nullopt);
  EXPECT_EQ(cmd.get_env("MORVEL_TOOLCHAIN"), "x");
}

TEST(ChildEnv, SamePathComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  // Paths match after dropping a trailing slash, repeated slashes and "." parts. A different last
  // component, a relative path or a change of letter case does not match.
  const Case cases[] = {{"/a/b", "/a/b/", true},  {"/a//b", "/a/b", true}, {"/a/./b", "/a/b", true},
                        {"/a/b", "/a/bc", false}, {"/a/b", "a/b", false},  {"/a/b", "/a/B", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(same_path(c.a, c.b), c.want);
  }
}

}  // namespace
}  // namespace morvel::local
