/*
 * Turns printf-style calls into plain text for a sink's write(), and defines three sinks: one
 * passes text to the console, one drops it, and one records text, flushes and errors as pieces
 * that play_back() later repeats on another sink.
 */
#include "platform/console_sink.h"

#include <cstdio>

#include "platform/stop.h"

namespace kelzo {

void ConsoleSink::print(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  // vsnprintf uses up args, so a possible second pass needs its own copy, taken before the first.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n leaves out the terminating null: 255 characters still fit in small, while 256 take the
  // second pass with a string of 257.
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(again);
    write(std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<std::size_t>(n));
  write(text);
}

namespace {

class StandardOutputSink final : public ConsoleSink {
 public:
  void write(std::string_view text) override {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  }
  void flush() override { std::fflush(stdout); }
  void error(std::string_view line) override { report_error(line); }
};

class DiscardingSink final : public ConsoleSink {
 public:
  void write(std::string_view) override {}
  void flush() override {}
  void error(std::string_view) override {}
};

}  // namespace

ConsoleSink& standard_output_sink() {
  static StandardOutputSink sink;
  return sink;
}

ConsoleSink& discarding_sink() {
  static DiscardingSink sink;
  return sink;
}

void BufferedSink::write(std::string_view text) {
  if (text.empty()) return;
  // Neighbouring texts merge, but a flush or error between them keeps its place: writing "a", "b",
  // a flush and "c" leaves the pieces "ab", flush, "c".
  if (!pieces_.empty() && pieces_.back().kind == Kind::text) {
    pieces_.back().text += text;
  } else {
    pieces_.push_back({Kind::text, std::string(text)});
  }
}

void BufferedSink::flush() { pieces_.push_back({Kind::flush, {}}); }

void BufferedSink::error(std::string_view line) { pieces_.push_back({Kind::error, std::string(line)}); }

void BufferedSink::play_back(ConsoleSink& to) {
  for (const Piece& p : pieces_) {
    switch (p.kind) {
      case Kind::text: to.write(p.text); break;
      case Kind::flush: to.flush(); break;
      case Kind::error: to.error(p.text); break;
    }
  }
  pieces_.clear();
}

std::string BufferedSink::standard_output() const {
  std::string out;
  for (const Piece& p : pieces_)
    if (p.kind == Kind::text) out += p.text;
  return out;
}

}  // namespace kelzo
