/*
 * Swaps descriptor 1 for /dev/null and back, and sums the progress of several streams. A stream
 * turns its position into a difference and adds it to one atomic count from whichever thread it
 * runs on; drawing and the observer call stay on the thread that called start. Since start zeroes
 * the count, it has to come before the adding.
 */
#include "archive/run_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "format/layout.h"
#include "filter/filter.h"
#include "platform/progress_line.h"
#include "platform/stop.h"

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
  // Flushed before the restore, so that text buffered during the silence still goes to /dev/null.
  std::fflush(stdout);
  ::dup2(saved_fd_, 1);
  ::close(saved_fd_);
  saved_fd_ = -1;
}

void RunProgress::start(int64_t total, bool stdout_in_use) {
  if (line_wanted_) line_ = progress_on_standard_error(total, stdout_in_use);
  owner_ = std::this_thread::get_id();
  total_ = total;
  done_ = 0;
}

int64_t RunProgress::start(File& archive, int64_t header_pos, bool stdout_in_use) {
  int64_t total = 0;
  archive.seek(header_pos);
  for (const HeaderEntry& entry : read_file_list(archive)) total += entry.size;
  archive.seek(header_pos);
  start(total, stdout_in_use);
  return total;
}

void RunProgress::add(int64_t bytes) {
  done_ += bytes;
  if (std::this_thread::get_id() == owner_) redraw();
}

void RunProgress::redraw() {
  if (std::this_thread::get_id() != owner_) return;
  const int64_t done = done_;
  if (line_ != nullptr) line_->update(done);
  if (observer_ && !observer_(done, total_)) fatal_error("cancelled");
}

void RunProgress::finish() {
  if (line_ != nullptr) line_->finish();
  line_.reset();
}

void StreamProgress::count(int64_t stream_done) {
  run_->add(stream_done - counted_);
  counted_ = stream_done;
}

// With files of 100 and 50 bytes, the second call counts up to 100, making up whatever the first
// file left unreported; transfer_progress(20) then counts up to 120.
void StreamProgress::next_file(int32_t size) {
  files_done_ += current_size_;
  current_size_ = size > 0 ? size : 0;
  if (run_ != nullptr && run_->active()) count(files_done_);
}

void StreamProgress::transfer_progress(int64_t file_bytes_done) {
  if (run_ == nullptr || !run_->active()) return;
  if (file_bytes_done > current_size_) file_bytes_done = current_size_;
  count(files_done_ + file_bytes_done);
}

}  // namespace kelzo
