#include <gtest/gtest.h>

#include "download/progress_line.hpp"
#include "download/status.hpp"

namespace morvel::download {
namespace {

DownloadStatus::Clock::time_point g_now{};
DownloadStatus::Clock::time_point fake_now() { return g_now; }

TEST(DownloadStatus, StylesFollowTheDownload) {
  EXPECT_EQ(progress_style(13, "x"), "{prefix:>13.bold} x");
  DownloadStatus s(13);
  s.set_clock_for_test(&fake_now);
  const auto downloading = progress_style(13, DOWNLOADING_TEMPLATE);
  const auto retrying = progress_style(13, RETRYING_TEMPLATE);
  EXPECT_EQ(s.style(), downloading);

  s.received_data(10);
  s.received_length(1000);  // a length resets the position
  EXPECT_EQ(s.position(), 0u);
  EXPECT_EQ(s.length(), 1000u);

  s.retrying();
  EXPECT_EQ(s.style(), retrying);
  struct Step {
    std::chrono::milliseconds at;
    std::string want;
  };
  // Data within a second of the retry keeps its text; exactly one second is
  // not enough; the first block after that restores the downloading text.
  const Step steps[] = {{std::chrono::milliseconds(500), retrying},
                        {std::chrono::milliseconds(1000), retrying},
                        {std::chrono::milliseconds(1001), downloading}};
  const auto start = g_now;
  for (const auto& st : steps) {
    g_now = start + st.at;
    s.received_data(1);
    EXPECT_EQ(s.style(), st.want) << st.at.count();
  }
  EXPECT_EQ(s.position(), 3u);

  s.finished();
  EXPECT_EQ(s.style(), progress_style(13, PENDING_TEMPLATE));
  EXPECT_FALSE(s.is_finished());
  s.failed();
  EXPECT_EQ(s.style(), "{prefix:>13.bold} download failed after {elapsed}");
  EXPECT_TRUE(s.is_finished());
}

// The line the terminal shows follows the status: byte counts, the retry
// text, and a finished line after a failure.
TEST(DownloadStatus, DrawsOnAProgressBar) {
  progress::ProgressBar bar;
  bar.set_prefix("zezid");
  DownloadStatus s = status_on_bar(8, bar);
  s.received_length(2048);
  s.received_data(1024);
  EXPECT_EQ(bar.position(), 1024u);
  EXPECT_EQ(bar.length(), 2048u);
  EXPECT_NE(bar.render().find("downloading ["), std::string::npos) << bar.render();
  EXPECT_NE(bar.render().find("zezid"), std::string::npos);
  s.received_length(4096);  // a second length (a redirect) starts the bar again
  EXPECT_EQ(bar.position(), 0u);
  s.retrying();
  EXPECT_NE(bar.render().find("retrying download..."), std::string::npos) << bar.render();
  s.finished();
  EXPECT_NE(bar.render().find("pending installation"), std::string::npos) << bar.render();
  EXPECT_FALSE(bar.is_finished());
  s.failed();
  EXPECT_NE(bar.render().find("download failed after"), std::string::npos) << bar.render();
  EXPECT_TRUE(bar.is_finished());
}

}  // namespace
}  // namespace morvel::download
