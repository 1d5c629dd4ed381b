/*
 * Exercises ProgressBar counting, finishing and copying, then MultiProgress drawing into a
 * temporary file that poses as a terminal. FileTarget builds that terminal draw target. Each
 * drawing test moves the target into a MultiProgress and reads the file back to compare the exact
 * frames written. The steady-tick tests poll the file until spinner frames appear, then check that
 * nothing more is drawn after finish.
 */
#include "progress/bar.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "progress/multi.hpp"
#include "support/scratch.hpp"
#include "support/thread_state.hpp"

namespace morvel::progress {
namespace {

using namespace std::chrono_literals;

// A container drawing into a temporary file that claims to be a terminal.
struct FileTarget {
  // The file stays owned here after `target` is moved into a MultiProgress; since `out` is
  // declared before `multi`, the file is closed only after the container is gone.
  std::FILE* file = std::tmpfile();
  ProgressDrawTarget target;

  // The defaults force colour on and a width of 40 columns, so each frame depends only on these
  // values.
  explicit FileTarget(std::map<std::string, std::string> env = {{"MORVEL_TERM_COLOR", "always"},
                                                                {"MORVEL_TERM_WIDTH", "40"}}) {
    target.kind = ProgressDrawTarget::Kind::Terminal;
    target.terminal.emplace(Process::for_test(env), file, true);
  }
  ~FileTarget() { std::fclose(file); }
  std::string contents() const { return test::stream_contents(file); }
};

TEST(ProgressBar, CountsResetsAndFinishes) {
  ProgressBar bar;
  bar.set_style(ProgressStyle::with_template("{pos}/{len}"));
  // An unknown length renders as "?".
  EXPECT_EQ(bar.render(), "0/?");
  bar.set_length(10);
  bar.inc(3);
  bar.inc(4);
  EXPECT_EQ(bar.render(), "7/10");
  bar.reset();
  EXPECT_EQ(bar.position(), 0u);
  // reset zeroes the position but keeps the length.
  EXPECT_EQ(bar.length(), 10u);
  bar.inc(2);
  bar.finish();
  EXPECT_TRUE(bar.is_finished());
  // finish moves the position up to the length, so 2 becomes 10.
  EXPECT_EQ(bar.render(), "10/10");
  bar.inc(5);  // ignored once finished
  bar.set_position(1);
  EXPECT_EQ(bar.position(), 10u);
  // Elapsed time stops at finish, so the 20 ms sleep below must leave it unchanged.
  auto frozen = bar.elapsed();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(bar.elapsed(), frozen);
  // A reset brings a finished bar back to life (a retried step).
  bar.reset();
  EXPECT_FALSE(bar.is_finished());
}

TEST(ProgressBar, CopiesShareOneBar) {
  ProgressBar a(100);
  // A copy is a second handle on the same bar, so every change made through b shows through a.
  ProgressBar b = a;
  b.inc(40);
  b.set_prefix("zarnc");
  b.set_message("hi");
  EXPECT_EQ(a.position(), 40u);
  EXPECT_EQ(a.prefix(), "zarnc");
  EXPECT_EQ(a.message(), "hi");
}

TEST(ProgressBar, SteadyTickTurnsTheSpinnerUntilFinished) {
  FileTarget out;
  MultiProgress multi(std::move(out.target));
  ProgressBar bar = multi.add(ProgressBar());
  bar.set_style(ProgressStyle::with_template("<{spinner}>").tick_chars("ab "));
  bar.enable_steady_tick(5ms);
  auto seen = [&](std::string_view s) { return out.contents().find(s) != std::string::npos; };
  // eventually polls until both tick characters have been drawn, so the test does not rest on
  // exact tick timing.
  EXPECT_TRUE(test::eventually([&] { return seen("<a>") && seen("<b>"); }));
  bar.finish();
  std::string drawn = out.contents();
  EXPECT_NE(drawn.find("<a>"), std::string::npos);
  EXPECT_NE(drawn.find("<b>"), std::string::npos);
  // A finished spinner shows the last of its tick characters, here a space.
  EXPECT_EQ(bar.render(), "< >");
  auto size = drawn.size();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(out.contents().size(), size) << "the ticker kept drawing after finish";
}

TEST(ProgressBar, DroppingTheLastHandleStopsTheTicker) {
  ProgressBar bar;
  bar.enable_steady_tick(1ms);
  std::this_thread::sleep_for(10ms);
  // Destroying the bar while its ticker runs must neither hang nor crash.
}

TEST(MultiProgress, DrawsLinesInPlaceAndKeepsFinishedOnes) {
  FileTarget out;
  MultiProgress multi(std::move(out.target));
  ProgressBar a = multi.add(ProgressBar(4));
  ProgressBar b = multi.add(ProgressBar(4));
  a.set_style(ProgressStyle::with_template("a {pos}"));
  b.set_style(ProgressStyle::with_template("b {pos}"));
  a.inc(1);
  multi.draw();
  std::string drawn = out.contents();
  // Every frame after the first goes back up over the lines it drew.
  EXPECT_NE(drawn.find("\x1b[2A\x1b[J\r\x1b[2Ka 1\n\r\x1b[2Kb 0\n"), std::string::npos) << drawn;
  a.finish();
  { ProgressBar gone = b; }
  b = ProgressBar();  // the container's line keeps b's last text
  multi.draw();
  drawn = out.contents();
  // a reads 4 because finish moved it to its length of 4; b's line still reads "b 0" after its
  // last handle was replaced.
  EXPECT_EQ(drawn.substr(drawn.rfind("\x1b[2A")), "\x1b[2A\x1b[J\r\x1b[2Ka 4\n\r\x1b[2Kb 0\n");
}

TEST(MultiProgress, CutsLinesInProgressButDrawsFinishedOnesWhole) {
  FileTarget out({{"MORVEL_TERM_COLOR", "always"}, {"MORVEL_TERM_WIDTH", "6"}});
  MultiProgress multi(std::move(out.target));
  ProgressBar busy = multi.add(ProgressBar());
  ProgressBar done = multi.add(ProgressBar());
  for (auto* bar : {&busy, &done}) bar->set_style(ProgressStyle::with_template("{msg}"));
  busy.set_message("0123456789");
  done.set_message("abcdefghijklm");
  multi.draw();
  std::string drawn = out.contents();
  // At a width of 6, a line in progress keeps 5 visible characters and is followed by a reset
  // sequence: "0123456789" becomes "01234".
  EXPECT_EQ(drawn.substr(drawn.rfind("\x1b[2A")), "\x1b[2A\x1b[J\r\x1b[2K01234\x1b[0m\n\r\x1b[2Kabcde\x1b[0m\n");
  done.finish();
  drawn = out.contents();
  // finish draws a frame by itself, with no draw() call, and the finished line is written whole
  // with no reset after it.
  EXPECT_NE(drawn.find("\x1b[2A\x1b[J\r\x1b[2K01234\x1b[0m\n\r\x1b[2Kabcdefghijklm\n"), std::string::npos) << drawn;
  // The finished line took three rows of six columns: the next frame goes
  // back over all four rows, not over two lines.
  multi.draw();
  drawn = out.contents();
  auto last_frame = drawn.rfind("\x1b[4A");
  ASSERT_NE(last_frame, std::string::npos) << drawn;
  EXPECT_EQ(drawn.substr(last_frame), "\x1b[4A\x1b[J\r\x1b[2K01234\x1b[0m\n\r\x1b[2Kabcdefghijklm\n");
}

TEST(MultiProgress, HiddenDrawsNothingButBarsStillCount) {
  FileTarget out;
  MultiProgress multi(ProgressDrawTarget{});
  EXPECT_TRUE(multi.is_hidden());
  ProgressBar a = multi.add(ProgressBar(10));
  a.inc(3);
  a.finish();
  multi.draw();
  // Counting is unaffected by the hidden target: finish still moves a from 3 to its length of 10.
  EXPECT_EQ(a.position(), 10u);
  EXPECT_EQ(out.contents(), "");
}

}  // namespace
}  // namespace morvel::progress
