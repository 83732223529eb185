#include "platform/stop.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/progress_line.h"

namespace kelzo {

namespace {

// Set once exit_program has closed standard output: nothing may touch it then.
bool standard_output_closed = false;

RunEndHandler run_end_handler = nullptr;

// Before a message: standard output written out, and the overall progress
// line out of the message's way.
void flush_standard_output() {
  if (!standard_output_closed) std::fflush(stdout);
  clear_progress_line_for_message();
}

// Standard output written out and closed; false with errno set on failure.
bool close_standard_output() {
  standard_output_closed = true;
  if (std::fflush(stdout) != 0) return false;
  if (std::ferror(stdout) != 0) {
    errno = EIO;  // an earlier write failed; its reason is gone
    return false;
  }
  return std::fclose(stdout) == 0;
}

}  // namespace

void report_error(std::string_view message) {
  flush_standard_output();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

void report_system_error(std::string_view name) {
  const int saved = errno;
  flush_standard_output();
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(),
               std::strerror(saved));
}

void fatal_error(std::string_view message) {
  report_error(message);
  exit_program(ExitStatus::failure);
}

void fatal_system_error(std::string_view name) {
  report_system_error(name);
  exit_program(ExitStatus::failure);
}

void set_run_end_handler(RunEndHandler handler) { run_end_handler = handler; }

void exit_program(ExitStatus status) {
  if (run_end_handler != nullptr) run_end_handler(status);
  // A failure while the process is already ending (a file closed by a static
  // destructor) ends it at once: exit must not run twice.
  static bool ending = false;
  if (ending) std::_Exit(static_cast<int>(ExitStatus::failure));
  ending = true;
  if (!close_standard_output()) {
    report_system_error("kelzo: write error on standard output");
    status = ExitStatus::failure;
  }
  std::exit(static_cast<int>(status));
}

}  // namespace kelzo
