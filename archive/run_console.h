// What a run shows on the console besides the format's own lines: the
// silence of a quiet run and the overall progress line.
//
// Call order in a run: QuietStandardOutput first (the prompt for names comes
// before it, and a quiet run leaves the prompt out itself); RunProgress::start
// once the header is in the archive; StreamProgress::next_file at each header
// line of the per-file loop; RunProgress::finish and QuietStandardOutput::end
// before the statistics line, which a quiet run shows too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "filter/filter.h"
#include "platform/file.h"
#include "platform/progress_line.h"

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

// The overall progress of one run: the input bytes of every stream it
// codes, summed, shown as one line on standard error when that is a
// terminal and told to the run's observer (the library's on_progress). Only
// the thread that started it draws the line or tells the observer, there
// and in redraw (while it waits for segments coded on other threads); the
// streams count on any thread (StreamProgress). Nothing of it is shared
// between runs.
class RunProgress {
 public:
  // Told (done, total) now and then on the thread that started the run's
  // progress; returning false cancels the run: it then ends as a fatal
  // error "cancelled" (a value where fatal errors are values).
  using Observer = std::function<bool(int64_t done, int64_t total)>;

  RunProgress(bool line_wanted, Observer observer)
      : line_wanted_(line_wanted), observer_(std::move(observer)) {}
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // Starts counting toward total. stdout_in_use: the per-file lines are shown.
  void start(int64_t total, bool stdout_in_use);
  // The sizes the header lists from header_pos on (the archive is left at
  // header_pos), started as the total, and returned.
  int64_t start(File& archive, int64_t header_pos, bool stdout_in_use);
  void redraw();
  // Erases the line.
  void finish();
  // Whether anything listens.
  bool active() const { return line_ != nullptr || static_cast<bool>(observer_); }

 private:
  friend class StreamProgress;
  void add(int64_t bytes);

  const bool line_wanted_;
  const Observer observer_;
  std::unique_ptr<ProgressLine> line_;
  std::thread::id owner_;
  int64_t total_ = 0;
  std::atomic<int64_t> done_{0};
};

// One stream's part of a run's progress, used by the thread that codes the
// stream: the per-file loop tells it of each file, the filters of the bytes
// within one (it is their TransferObserver).
class StreamProgress final : public TransferObserver {
 public:
  explicit StreamProgress(RunProgress* run) : run_(run) {}
  // The loop has come to the next file, of size bytes.
  void next_file(int32_t size);
  void transfer_progress(int64_t file_bytes_done) override;

 private:
  void count(int64_t stream_done);

  RunProgress* const run_;
  int64_t files_done_ = 0;    // the sizes of the files before the current one
  int64_t current_size_ = 0;  // the current file's size
  int64_t counted_ = 0;       // what it has added to the run's count
};

}  // namespace kelzo
