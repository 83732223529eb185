// What a run shows on the console besides the format's own lines: the
// silence of a quiet run and the overall progress line.
//
// Call order in a run: QuietStandardOutput first (the prompt for names comes
// before it, and a quiet run leaves the prompt out itself);
// start_overall_progress once the header is in the archive;
// overall_progress_next_file at each header line of the per-file loop;
// finish_overall_progress and QuietStandardOutput::end before the
// statistics line, which a quiet run shows too.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace kelzo {

// While it lives (or until end()), what the program writes on standard
// output goes nowhere when quiet is set. The per-file lines, counters and
// messages come from many units; silencing the descriptor keeps them all
// quiet without a test at each of them. Messages on standard error are
// untouched.
class QuietStandardOutput {
 public:
  explicit QuietStandardOutput(bool quiet);
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;
  ~QuietStandardOutput() { end(); }
  void end();

 private:
  int saved_fd_ = -1;
};

// Shows the overall progress line on standard error when that is a terminal:
// its total is the sum of the sizes in the header from header_pos on (the
// archive is left at header_pos), which it returns. stdout_in_use: the
// per-file lines are shown.
int64_t start_overall_progress(File& archive, int64_t header_pos, bool stdout_in_use);
// The same for a total already known (the sizes of several segments).
void start_overall_progress_total(int64_t total, bool stdout_in_use);
// Hears how many bytes of the file being transferred are done (a stream's
// FilterState::progress_observer); nothing while no line is shown.
void observe_transfer_progress(int64_t file_bytes_done);
// The loop has come to the next file, of size bytes.
void overall_progress_next_file(int32_t size);
// The two above count each thread's stream and may be told on any thread;
// only the thread that started the line draws it, there and here (while it
// waits for segments coded on other threads).
void redraw_overall_progress();
// Erases the line.
void finish_overall_progress();

}  // namespace kelzo
