#include "platform/child_process.hpp"
#include "platform/process_info.hpp"

#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/mock_tool.hpp"

namespace morvel::platform {
namespace {

using namespace std::chrono_literals;

ChildSpec mock(std::vector<std::string> args, std::vector<std::string> env) {
  ChildSpec launch;
  launch.program = test::mock_tool_exe();
  launch.arg0 = "zezid";
  launch.args = std::move(args);
  launch.env = std::move(env);
  return launch;
}

ChildSpec shell(std::string script) {
  ChildSpec launch;
  launch.program = "/bin/sh";
  launch.arg0 = "sh";
  launch.args = {"-c", std::move(script)};
  return launch;
}

TEST(RunCapturing, ReadsAChattyChildWhileItRuns) {
  // Far more than a pipe holds on both streams: a reader that waits for the
  // end before reading would wait until the timeout.
  auto start = std::chrono::steady_clock::now();
  auto r = run_capturing(
      mock({"--version"}, {"MOCK_TOOL_VERSION=zezid 1.2.3", "MOCK_STDOUT_BYTES=2000000", "MOCK_STDERR_BYTES=2000000"}),
      10s);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->status);
  EXPECT_TRUE(r->status->success());
  EXPECT_EQ(r->out.substr(0, r->out.find('\n')), "zezid 1.2.3");
  EXPECT_EQ(r->out.size(), std::string("zezid 1.2.3\n").size() + 2000000);
  EXPECT_EQ(r->err.size(), 2000000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The child prints at once, then sleeps for ten minutes: it is killed at the
// timeout, what it printed is kept, and the call returns long before the
// sleep would end. The timeout leaves a loaded machine ample time to start
// the child.
TEST(RunCapturing, KillsAChildThatOutlivesTheTimeout) {
  auto start = std::chrono::steady_clock::now();
  auto r = run_capturing(mock({"--version"}, {"MOCK_SLEEP_MS=600000"}), 5s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->status);
  EXPECT_EQ(r->out, "mock 1.0.0\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300s);
}

TEST(RunCapturing, DoesNotWaitForADescendantHoldingThePipes) {
  auto start = std::chrono::steady_clock::now();
  // The descendant names itself on standard error, so that the test can end
  // it: nothing a test starts may outlive it.
  auto r = run_capturing(shell("echo first; sleep 20 & echo $! >&2; exit 3"), 10s);
  ASSERT_TRUE(r) << r.error().message();
  const pid_t descendant = static_cast<pid_t>(std::stol(r->err));
  ASSERT_GT(descendant, 0);
  ::kill(descendant, SIGKILL);
  ASSERT_TRUE(r->status);
  EXPECT_EQ(r->status->code, 3);
  EXPECT_EQ(r->out, "first\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Spawn, ReportsExitCodesSignalsAndStartFailures) {
  {
    ChildSpec quiet = mock({}, {"MOCK_EXIT_CODE=101"});
    quiet.stdout_mode = StdioMode::Null;
    auto child = spawn(quiet);
    ASSERT_TRUE(child);
    auto st = child->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 101);
    EXPECT_FALSE(st->signal);
  }
  {
    auto child = spawn(shell("kill -TERM $$"));
    ASSERT_TRUE(child);
    auto st = child->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->signal, SIGTERM);
    EXPECT_EQ(st->code, 128 + SIGTERM);
  }
  {
    ChildSpec missing = mock({}, {});
    missing.program = "/nonexistent/tool";
    auto child = spawn(missing);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().value(), ENOENT);
  }
}

// The test process inherited the default actions; children get them back.
TEST(Spawn, ChildrenGetTheInheritedActionsOfSignalsTheParentIgnores) {
  // The test binary runs other tests after this one, and their children
  // must not inherit the ignored signals: the actions come back at the end.
  struct Saved {
    struct sigaction actions[4] {};
    Saved() {
      for (int i = 0; int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}) ::sigaction(sig, nullptr, &actions[i++]);
    }
    ~Saved() {
      for (int i = 0; int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}) ::sigaction(sig, &actions[i++], nullptr);
    }
  } saved;
  ignore_broken_pipe_signal();  // as the program does at start-up
  neutralise_file_size_signal();
  ignore_interrupts();
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(sig);
    auto child = spawn(shell("kill -" + std::to_string(sig) + " $$; exit 0"));
    ASSERT_TRUE(child);
    auto st = child->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->signal, sig);
  }
  // The parent itself still ignores them.
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(Spawn, AChildDiesWithTheThreadThatStartedIt) {
  std::optional<Child> child;
  std::thread([&] {
    // exec: the child itself sleeps, so no grandchild is left holding the
    // test runner's output once the child is killed.
    auto c = spawn(shell("exec sleep 30"));
    ASSERT_TRUE(c);
    child.emplace(std::move(*c));
  }).join();
  ASSERT_TRUE(child);
  auto start = std::chrono::steady_clock::now();
  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ExecReplace, ReturnsTheErrorWhenTheProgramCannotStart) {
  ChildSpec launch = mock({}, {});
  launch.program = "/nonexistent/tool";
  EXPECT_EQ(exec_replace(launch).value(), ENOENT);
}

}  // namespace
}  // namespace morvel::platform
