// StreamEngine: everything mutable that one stream of files needs outside its
// coder: the filter-side state (the kind of the file being coded, the
// progress counter's scale and listener) and the text transform's engine
// (its dictionary scan, word table, encoder and decoder, and the analysis
// results kept between a file's filter choice and its coding).
//
// One per stream, created by the driver before the storage order is chosen
// and kept until the stream's last file is done; the stream's CoderStream
// refers to it, and the filters it makes get its parts by reference. One
// thread uses an engine (and its coder) at a time; two engines share nothing
// mutable, so streams on different threads run independently.
//
// Console and errors as values: everything the stream's filters, transforms
// and per-file steps print goes to the engine's console sink (standard
// output unless the driver gives it another, such as a BufferedSink for a
// worker thread). `run_stream_work` runs a stream's work with fatal errors
// as values (platform/stop.h) and returns how it ended, so that a worker
// never ends the process; the driver reports a failure on the main thread.
//
// The text analysis of a file depends on the analysis before it in the same
// engine (the sh dictionary choice favours the previous one), so the files
// of a stream must be analysed by its own engine, in the same order, for its
// archive to come out the same.
#pragma once

#include <new>
#include <string>
#include <utility>

#include "filter/filter.h"
#include "platform/console_sink.h"
#include "platform/stop.h"
#include "transforms/word_transform.h"

namespace kelzo {

struct StreamEngine {
  StreamEngine() = default;
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  // Where the stream's lines go, for the filters and the text transform alike.
  ConsoleSink& console() const { return *filters.console; }
  void use_console(ConsoleSink& sink) {
    filters.console = &sink;
    text.console = &sink;
  }

  FilterState filters;
  WordTransform text;
};

// How a stream's work ended: through, or with the fatal error that stopped
// it (its message, as fatal_error would print it; the run's status is then
// a failure).
struct StreamOutcome {
  bool failed = false;
  std::string message;
};

// Runs work() on this thread with fatal errors as values. Running out of
// memory in an allocation outside the tables counts as the tables' "Out of
// memory".
template <typename Work>
StreamOutcome run_stream_work(Work&& work) {
  FatalErrorsAsValues as_values;
  StreamOutcome outcome;
  try {
    std::forward<Work>(work)();
  } catch (const StreamFailure& failure) {
    outcome = {true, failure.message()};
  } catch (const std::bad_alloc&) {
    outcome = {true, "Out of memory"};
  }
  std::string deferred;
  if (FatalErrorsAsValues::take_deferred(deferred) && !outcome.failed) outcome = {true, std::move(deferred)};
  return outcome;
}

}  // namespace kelzo
