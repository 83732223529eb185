// How the program reports errors and how a run ends: the one place for both.
//
// Every message on standard error goes through report_error or
// report_system_error, which flush standard output first so that a console
// showing both streams reads in order. Every end of a run goes through
// exit_program, which checks standard output before the process ends: a
// failed write or close of it is reported and makes the status a failure, so
// no run reports success after losing its output.
//
// A run stops at once, with ExitStatus::failure, when:
//   - the level option is not a digit;
//   - the archive cannot be created, reopened or opened;
//   - the archive is not a kelzo archive, or its header has no end (0x1A);
//   - the file sizes total 2 GB or more;
//   - a file named in the header cannot be opened when it is to be coded;
//   - no temporary file can be made, or memory runs out;
//   - a write or close fails on any file the run writes (the archive, an
//     extracted file, a temporary file) or on standard output.
// The archive side adds its own (an archive that exists when a level or
// names are given, an archive name that is no regular file, a header that
// fails its checksum). The shortfalls that let a run go on to its
// statistics line and then end with failure are archive/run_status.h's.
//
// A worker thread must never end the process (std::exit would run static
// destructors under the other threads). While a FatalErrorsAsValues lives on
// a thread, fatal_error and fatal_system_error there print nothing and throw
// a StreamFailure holding the message instead; the worker catches it at its
// top and hands it to the driver, which reports it (fatal_error) on the main
// thread. Without one (the main thread's single stream) they report and end
// the run as described above, unchanged.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace kelzo {

enum class ExitStatus : int {
  success = 0,
  failure = 1,
};

// Prints message and a newline on standard error.
void report_error(std::string_view message);
// Prints "name: <the system's text for errno>" and a newline on standard error.
void report_system_error(std::string_view name);

// The report, then the end of the run with ExitStatus::failure.
[[noreturn]] void fatal_error(std::string_view message);
[[noreturn]] void fatal_system_error(std::string_view name);

// Ends the process with status, after flushing and closing standard output.
// If that fails, "kelzo: write error on standard output: <reason>" goes to
// standard error and the status is ExitStatus::failure.
[[noreturn]] void exit_program(ExitStatus status);

// What a fatal error on a thread that takes them as values throws: the
// message fatal_error would have printed, not yet printed.
class StreamFailure : public std::exception {
 public:
  explicit StreamFailure(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// While one lives on this thread, fatal errors there throw StreamFailure.
// A fatal error met where nothing may be thrown (a file closed by its
// destructor) is kept instead: `take_deferred` gives the first such one.
class FatalErrorsAsValues {
 public:
  FatalErrorsAsValues();
  ~FatalErrorsAsValues();
  FatalErrorsAsValues(const FatalErrorsAsValues&) = delete;
  FatalErrorsAsValues& operator=(const FatalErrorsAsValues&) = delete;

  // The first fatal error kept since this scope began, if any (then cleared).
  static bool take_deferred(std::string& message);
};

// Whether fatal errors on this thread are taken as values.
bool fatal_errors_as_values();
// For a fatal error where nothing may be thrown: kept for take_deferred when
// fatal errors are values on this thread, otherwise fatal_error(message).
void defer_fatal_error(std::string_view message);

class ConsoleSink;

// While one lives on this thread, report_error and report_system_error give
// their lines to sink instead of standard error, and thread_console() is
// sink: a worker's messages keep their place among its per-file lines, for
// the driver to play back in storage order.
class MessagesTo {
 public:
  explicit MessagesTo(ConsoleSink& sink);
  ~MessagesTo();
  MessagesTo(const MessagesTo&) = delete;
  MessagesTo& operator=(const MessagesTo&) = delete;

 private:
  ConsoleSink* previous_;
};

// Where this thread's console lines go: standard output, or the sink of a
// MessagesTo that lives on it.
ConsoleSink& thread_console();

// For runs inside a longer-lived process (the fuzz targets): with a handler
// set, exit_program calls it with the status first, and touches nothing
// else. The handler must not return; it throws to the caller of the run.
using RunEndHandler = void (*)(ExitStatus status);
void set_run_end_handler(RunEndHandler handler);

}  // namespace kelzo
