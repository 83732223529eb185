#include "archive/run_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "archive/layout.h"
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

struct OverallProgress {
  std::unique_ptr<ProgressLine> line;
  int64_t files_done = 0;    // the sizes of the files before the current one
  int64_t current_size = 0;  // the current file's size
};
OverallProgress overall;

}  // namespace

void observe_transfer_progress(int64_t file_bytes_done) {
  if (overall.line == nullptr) return;
  if (file_bytes_done > overall.current_size) file_bytes_done = overall.current_size;
  overall.line->update(overall.files_done + file_bytes_done);
}

int64_t start_overall_progress(File& archive, int64_t header_pos, bool stdout_in_use) {
  int64_t total = 0;
  archive.seek(header_pos);
  for (const HeaderEntry& entry : read_file_list(archive)) total += entry.size;
  archive.seek(header_pos);
  overall = OverallProgress{};
  overall.line = progress_on_standard_error(total, stdout_in_use);
  return total;
}

void overall_progress_next_file(int32_t size) {
  overall.files_done += overall.current_size;
  overall.current_size = size > 0 ? size : 0;
  if (overall.line != nullptr) overall.line->update(overall.files_done);
}

void finish_overall_progress() {
  if (overall.line != nullptr) overall.line->finish();
  overall.line.reset();
}

}  // namespace kelzo
