#include "platform/stop.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_sink.h"
#include "platform/progress_line.h"

namespace kelzo {

namespace {

// Set once exit_program has closed standard output: nothing may touch it then.
bool standard_output_closed = false;

RunEndHandler run_end_handler = nullptr;

// Fatal errors as values on this thread: how many scopes are open, and the
// first error kept where nothing could be thrown. Read only on the paths of
// a fatal error, never per byte.
thread_local int value_scopes = 0;
thread_local bool deferred_kept = false;
thread_local std::string deferred_message;

std::string system_error_text(std::string_view name, int saved) {
  return std::string(name) + ": " + std::strerror(saved);
}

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

namespace {
thread_local ConsoleSink* message_sink = nullptr;
}  // namespace

MessagesTo::MessagesTo(ConsoleSink& sink) : previous_(message_sink) { message_sink = &sink; }
MessagesTo::~MessagesTo() { message_sink = previous_; }

ConsoleSink& thread_console() { return message_sink != nullptr ? *message_sink : standard_output_sink(); }

void report_error(std::string_view message) {
  if (message_sink != nullptr) {
    message_sink->error(message);
    return;
  }
  flush_standard_output();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

void report_system_error(std::string_view name) {
  const int saved = errno;
  if (message_sink != nullptr) {
    message_sink->error(std::string(name) + ": " + std::strerror(saved));
    return;
  }
  flush_standard_output();
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(),
               std::strerror(saved));
}

void fatal_error(std::string_view message) {
  if (value_scopes > 0) throw StreamFailure(std::string(message));
  report_error(message);
  exit_program(ExitStatus::failure);
}

void fatal_system_error(std::string_view name) {
  if (value_scopes > 0) throw StreamFailure(system_error_text(name, errno));
  report_system_error(name);
  exit_program(ExitStatus::failure);
}

FatalErrorsAsValues::FatalErrorsAsValues() {
  if (value_scopes++ == 0) {
    deferred_kept = false;
    deferred_message.clear();
  }
}

FatalErrorsAsValues::~FatalErrorsAsValues() { --value_scopes; }

bool FatalErrorsAsValues::take_deferred(std::string& message) {
  if (!deferred_kept) return false;
  message = std::move(deferred_message);
  deferred_kept = false;
  deferred_message.clear();
  return true;
}

bool fatal_errors_as_values() { return value_scopes > 0; }

void defer_fatal_error(std::string_view message) {
  if (value_scopes == 0) fatal_error(message);
  if (deferred_kept) return;
  deferred_kept = true;
  deferred_message = std::string(message);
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
