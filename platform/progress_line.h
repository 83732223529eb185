// Progress line: one overall line on a terminal for a long run, showing the
// input bytes done of the total, the percentage, the elapsed time, the speed
// and the time left:
//
//    45%  12.3 MiB of 27.0 MiB  290 KiB/s  0:42 elapsed  1:05 left
//
// It is drawn at most four times a second (the first time a quarter of a
// second after the start, so a short run never draws it), cut to the
// terminal's width, and erased by finish() (or the destructor). A terminal
// that reports no size is taken as 80 columns and 24 rows.
//
// Two layouts. When standard output goes to the same terminal, the lines
// written there keep scrolling above while the progress line stays on the
// terminal's last row: the rows above it become the scrolling region, and
// finish() gives the whole screen back. Otherwise the line is redrawn in
// place on its own ("\r", the text, erase to the end of the line).
//
// The clock and the writer are injected so the formatting and the rate limit
// can be tested; progress_on_standard_error() builds the real one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelzo {

// The text of the line for done of total bytes after elapsed_ms.
std::string format_progress(int64_t done, int64_t total, int64_t elapsed_ms);

class ProgressLine {
 public:
  enum class Layout {
    in_place,    // the terminal line is the progress line's own
    bottom_row,  // the terminal's last row, below standard output's lines
  };
  static constexpr int64_t min_interval_ms = 250;

  // clock: milliseconds from any fixed point. width: the terminal's columns
  // (asked each time the line is drawn), rows: its rows (for bottom_row).
  ProgressLine(int64_t total, Layout layout, std::function<int64_t()> clock,
               std::function<void(std::string_view)> write, std::function<int()> width,
               std::function<int()> rows);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  // Sets the input bytes done so far; redraws when the last drawing is at
  // least min_interval_ms old.
  void update(int64_t done);
  // Erases the line (if it was ever drawn) and, in the bottom_row layout,
  // gives the terminal's last row back. Further updates draw nothing.
  void finish();

 private:
  void draw();

  int64_t total_;
  Layout layout_;
  std::function<int64_t()> clock_;
  std::function<void(std::string_view)> write_;
  std::function<int()> width_;
  std::function<int()> rows_;
  int64_t start_ms_;
  int64_t last_draw_ms_;
  int64_t done_ = 0;
  int region_rows_ = 0;  // bottom_row: the rows of the scrolling region set, 0 before
  bool drawn_ = false;
  bool finished_ = false;

  friend void clear_progress_line_for_message();
};

// Makes room for a message on standard error: an in-place line that is shown
// is erased first (and drawn again at its next update), so the message
// starts on a clean line. The bottom-row layout needs nothing.
void clear_progress_line_for_message();

// Gives the terminal's last row back if a bottom-row line holds it: for
// signal handlers (it only writes a prepared sequence) and exit paths. The
// line installs handlers of its own for the signals that end a run
// (ending_signals.h) that do this and then pass the signal on; a handler
// installed after them calls this itself.
void give_terminal_back_now();

// The progress line on standard error for a run over total input bytes, or
// nullptr when standard error is not a terminal (or one that cannot move
// its cursor while standard output shares it). stdout_in_use: standard output
// carries the per-file lines (not a quiet run).
std::unique_ptr<ProgressLine> progress_on_standard_error(int64_t total, bool stdout_in_use);

}  // namespace kelzo
