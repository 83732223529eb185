// The overall progress line: its text, its rate limit and what it writes to
// the terminal, with an injected clock and writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/progress_line.h"

using kelzo::format_progress;
using kelzo::ProgressLine;

namespace {

constexpr int64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// Stands in for clock, window and output. The callbacks capture this, so a Terminal must stay in
// place and outlive its line; changes to now, width or rows take effect at the next call.
struct Terminal {
  int64_t now = 1000;
  int width = 200;
  int rows = 24;
  std::vector<std::string> writes;

  std::unique_ptr<ProgressLine> line(int64_t total, ProgressLine::Layout layout) {
    return std::make_unique<ProgressLine>(
        total, layout, [this] { return now; },
        [this](std::string_view s) { writes.emplace_back(s); }, [this] { return width; },
        [this] { return rows; });
  }
};

}  // namespace

TEST(ProgressLine, Text) {
  struct Case {
    int64_t done, total, elapsed_ms;
    std::string text;
  } cases[] = {
      {0, 1000, 0, "  0%  0 B of 1000 B  0:00 elapsed"},
      {512 * KiB, MiB, 2000, " 50%  512 KiB of 1.0 MiB  256 KiB/s  0:02 elapsed  0:02 left"},
      // The time left is rounded up: 1 byte to go still takes a moment.
      {999, 1000, 1000, " 99%  999 B of 1000 B  999 B/s  0:01 elapsed  0:01 left"},
      {GiB, 4 * GiB, 1200 * 1000,
       " 25%  1.0 GiB of 4.0 GiB  874 KiB/s  20:00 elapsed  1:00:00 left"},
      {27 * MiB, 27 * MiB, 61500, "100%  27.0 MiB of 27.0 MiB  450 KiB/s  1:01 elapsed"},
      // More done than announced (a file grew) shows the total, never past 100%.
      {2000, 1000, 1000, "100%  1000 B of 1000 B  1000 B/s  0:01 elapsed"},
  };
  // Percentages and elapsed time are cut, rates rounded: 1 GiB in 1200 s is 873.8, shown as 874
  // KiB/s, and the 3 GiB left need 3600 s. Speed is absent at time zero, and the time left once
  // all is done.
  for (const Case& c : cases) EXPECT_EQ(format_progress(c.done, c.total, c.elapsed_ms), c.text);
}

TEST(ProgressLine, AtMostFourDrawingsASecondAndNoneInTheFirstQuarter) {
  Terminal t;
  auto line = t.line(10 * MiB, ProgressLine::Layout::in_place);
  const int64_t start = t.now;
  for (int ms = 0; ms < 249; ++ms, ++t.now) line->update(ms * 1000);
  EXPECT_TRUE(t.writes.empty());
  for (int ms = 249; ms <= 10000; ++ms, ++t.now) line->update(ms * 1000);
  // At 250, 500, ... 10000 ms: 40 drawings in ten seconds.
  EXPECT_EQ(t.writes.size(), 40u);
  // At 250 ms 250,000 bytes are done, which is 244 KiB at 977 KiB/s. The other 10,235,760 bytes
  // need 10.2 s, rounded up to 11.
  EXPECT_EQ(t.writes.front(), "\r  2%  244 KiB of 10.0 MiB  977 KiB/s  0:00 elapsed  0:11 left\033[K");
  line->finish();
  EXPECT_EQ(t.writes.back(), "\r\033[K");
  std::size_t count = t.writes.size();
  t.now = start + 20000;
  line->update(5 * MiB);
  EXPECT_EQ(t.writes.size(), count) << "nothing is drawn after finish";
}

TEST(ProgressLine, ShortRunWritesNothingAtAll) {
  Terminal t;
  {
    auto line = t.line(100, ProgressLine::Layout::bottom_row);
    t.now += 100;
    line->update(100);
  }
  // Checked after the line is destroyed, so its destructor must write nothing either when nothing
  // was drawn.
  EXPECT_TRUE(t.writes.empty());
}

TEST(ProgressLine, CutToTheTerminalWidth) {
  Terminal t;
  t.width = 20;
  auto line = t.line(MiB, ProgressLine::Layout::in_place);
  t.now += 500;
  line->update(KiB);
  ASSERT_EQ(t.writes.size(), 1u);
  EXPECT_EQ(t.writes[0], "\r  0%  1.0 KiB of 1.\033[K");  // 19 columns of text
}

TEST(ProgressLine, BottomRowKeepsTheRowsAboveScrollingAndGivesThemBack) {
  Terminal t;
  auto line = t.line(MiB, ProgressLine::Layout::bottom_row);
  t.now += 250;
  line->update(KiB);
  ASSERT_EQ(t.writes.size(), 1u);
  // A free line below the cursor, rows 1..23 scroll, the text on row 24.
  EXPECT_EQ(t.writes[0],
            "\033D\033M\0337\033[1;23r\0338"
            "\0337\033[24;1H  0%  1.0 KiB of 1.0 MiB  4.0 KiB/s  0:00 elapsed  4:16 left\033[K\0338");
  t.rows = 40;  // the window grew
  t.now += 250;
  line->update(2 * KiB);
  ASSERT_EQ(t.writes.size(), 2u);
  // rfind() with position 0 tests for a prefix: the region now ends at row 39 and the text goes to
  // row 40.
  EXPECT_EQ(t.writes[1].rfind("\0337\033[1;39r\0338\0337\033[40;1H", 0), 0u) << t.writes[1];
  line->finish();
  // The region is reset before the cursor is restored, because the reset also moves it home.
  EXPECT_EQ(t.writes.back(), "\0337\033[40;1H\033[K\033[r\0338");
}

TEST(ProgressLine, MessagesFindACleanLine) {
  Terminal t;
  auto line = t.line(MiB, ProgressLine::Layout::in_place);
  kelzo::clear_progress_line_for_message();
  EXPECT_TRUE(t.writes.empty()) << "nothing shown, nothing to erase";
  t.now += 250;
  line->update(KiB);
  ASSERT_EQ(t.writes.size(), 1u);
  kelzo::clear_progress_line_for_message();
  ASSERT_EQ(t.writes.size(), 2u);
  EXPECT_EQ(t.writes[1], "\r\033[K");
  t.now += 250;
  line->update(2 * KiB);
  EXPECT_EQ(t.writes.size(), 3u) << "drawn again at the next update";
  line->finish();
  line.reset();
  kelzo::clear_progress_line_for_message();
  // Three writes so far plus the erasure by finish() make four; destroying the line and the last
  // clear add none.
  EXPECT_EQ(t.writes.size(), 4u) << "a finished line is left alone";
}
