#include "archive/run_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "format/layout.h"
#include "filter/filter.h"
#include "platform/progress_line.h"

namespace kelzo {

QuietStandardOutput::QuietStandardOutput(bool quiet) {
  if (!quiet) return;
  std::fflush(stdout);
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  saved_fd_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved_fd_ >= 0) ::dup2(null_fd, 1);
  ::close(null_fd);
}

void QuietStandardOutput::end() {
  if (saved_fd_ < 0) return;
  std::fflush(stdout);
  ::dup2(saved_fd_, 1);
  ::close(saved_fd_);
  saved_fd_ = -1;
}

namespace {

// The line is drawn by the thread that started it; the segments coded on
// other threads only count their bytes, for it to draw while it waits.
struct OverallProgress {
  std::unique_ptr<ProgressLine> line;
  std::thread::id owner;
  std::atomic<int64_t> done{0};  // the bytes of every stream, summed
};
OverallProgress overall;

// What this thread's stream has counted so far.
thread_local int64_t files_done = 0;    // the sizes of the files before the current one
thread_local int64_t current_size = 0;  // the current file's size
thread_local int64_t counted = 0;       // what it has added to overall.done

void count(int64_t stream_done) {
  overall.done += stream_done - counted;
  counted = stream_done;
  if (overall.line != nullptr && std::this_thread::get_id() == overall.owner) overall.line->update(overall.done);
}

}  // namespace

void observe_transfer_progress(int64_t file_bytes_done) {
  if (overall.line == nullptr) return;
  if (file_bytes_done > current_size) file_bytes_done = current_size;
  count(files_done + file_bytes_done);
}

int64_t start_overall_progress(File& archive, int64_t header_pos, bool stdout_in_use) {
  int64_t total = 0;
  archive.seek(header_pos);
  for (const HeaderEntry& entry : read_file_list(archive)) total += entry.size;
  archive.seek(header_pos);
  start_overall_progress_total(total, stdout_in_use);
  return total;
}

void start_overall_progress_total(int64_t total, bool stdout_in_use) {
  overall.line = progress_on_standard_error(total, stdout_in_use);
  overall.owner = std::this_thread::get_id();
  overall.done = 0;
  files_done = current_size = counted = 0;
}

void overall_progress_next_file(int32_t size) {
  files_done += current_size;
  current_size = size > 0 ? size : 0;
  if (overall.line != nullptr) count(files_done);
}

void redraw_overall_progress() {
  if (overall.line != nullptr && std::this_thread::get_id() == overall.owner) overall.line->update(overall.done);
}

void finish_overall_progress() {
  if (overall.line != nullptr) overall.line->finish();
  overall.line.reset();
}

}  // namespace kelzo
