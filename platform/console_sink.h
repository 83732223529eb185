// ConsoleSink: where the lines of one stream of files go (the per-file
// words, the progress counters, the transforms' messages), so that code below
// the driver never writes the console itself.
//
// The driver owns the sinks. `standard_output_sink()` writes straight to
// standard output, byte for byte what printf would, and flushes where the
// caller flushes; it serves a stream coded on the main thread, whose output is
// therefore exactly as it always was. A `BufferedSink` keeps everything in
// order for a stream coded on a worker thread, for the driver to play back
// onto the console in storage order once the worker is done.
//
// Two kinds of text: `print` is standard output; `error` is one line for
// standard error (platform/stop.h's report_error: standard output written out
// first, the line and a newline). A sink is used by one thread at a time;
// the standard output sink keeps no state of its own.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace kelzo {

class ConsoleSink {
 public:
  ConsoleSink() = default;
  ConsoleSink(const ConsoleSink&) = delete;
  ConsoleSink& operator=(const ConsoleSink&) = delete;

  // Text for standard output, printf-formatted.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Text for standard output as it is.
  virtual void write(std::string_view text) = 0;
  // Where standard output is to be written out now (a progress counter).
  virtual void flush() = 0;
  // One line for standard error, without its newline.
  virtual void error(std::string_view line) = 0;

 protected:
  ~ConsoleSink() = default;
};

// The console itself: writes to standard output and reports on standard error.
ConsoleSink& standard_output_sink();
// Takes everything and keeps nothing (for output a run does not show).
ConsoleSink& discarding_sink();

// Keeps what it is given, in order.
class BufferedSink final : public ConsoleSink {
 public:
  void write(std::string_view text) override;
  void flush() override;
  void error(std::string_view line) override;

  // Gives everything kept to `to` in the order it came (each flush too), and
  // forgets it.
  void play_back(ConsoleSink& to);
  // Everything kept for standard output, in order (for tests).
  std::string standard_output() const;

 private:
  enum class Kind { text, flush, error };
  struct Piece {
    Kind kind;
    std::string text;
  };
  std::vector<Piece> pieces_;
};

}  // namespace kelzo
