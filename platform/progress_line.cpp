#include "platform/progress_line.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/ending_signals.h"
#include "platform/file.h"

namespace kelzo {

namespace {

std::string format_bytes(int64_t n) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " B";
  double v = static_cast<double>(n) / 1024;
  int unit = 0;
  while (v >= 1024 && unit < 3) {
    v /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, v < 100 ? "%.1f %s" : "%.0f %s", v, units[unit]);
  return text;
}

// m:ss, or h:mm:ss from an hour on.
std::string format_duration(int64_t seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return text;
}

// Escape sequences (VT100): save and restore the cursor, erase to the end of
// the line, move down and back up one line (scrolling at the bottom), set the
// scrolling region, move the cursor to a row.
constexpr const char* save_cursor = "\0337";
constexpr const char* restore_cursor = "\0338";
constexpr const char* erase_to_end = "\033[K";
constexpr const char* down_and_back = "\033D\033M";
std::string set_region(int rows) { return "\033[1;" + std::to_string(rows) + "r"; }
std::string go_to_row(int row) { return "\033[" + std::to_string(row) + ";1H"; }
constexpr const char* reset_region = "\033[r";

// What a signal or exit must write to give the terminal back while a
// bottom-row line is shown (built before the handlers can run).
char terminal_restore[64];
std::size_t terminal_restore_length = 0;
volatile sig_atomic_t terminal_held = 0;
struct sigaction previous_actions[std::size(ending_signals)];

void give_terminal_back() {
  if (terminal_held) {
    terminal_held = 0;
    ssize_t ignored = ::write(2, terminal_restore, terminal_restore_length);
    (void)ignored;
  }
}

// Gives the terminal back, then lets the disposition in force before the
// line was shown (the default, or another cleanup) handle the signal.
void on_signal(int sig) {
  give_terminal_back();
  for (std::size_t i = 0; i < std::size(ending_signals); ++i)
    if (ending_signals[i] == sig) ::sigaction(sig, &previous_actions[i], nullptr);
  ::raise(sig);
}

void hold_terminal(const std::string& restore) {
  std::size_t n = std::min(restore.size(), sizeof terminal_restore);
  std::memcpy(terminal_restore, restore.data(), n);
  terminal_restore_length = n;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(give_terminal_back);
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
    // A signal the run was started with ignored stays ignored, and one held
    // already (the line is drawn anew for a resized terminal) keeps the
    // disposition it replaced.
    struct sigaction current {};
    if (::sigaction(ending_signals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN ||
        current.sa_handler == on_signal)
      continue;
    previous_actions[i] = current;
    ::sigaction(ending_signals[i], &action, nullptr);
  }
  terminal_held = 1;
}

// Puts back the dispositions hold_terminal replaced, unless another handler
// has been installed over them since (which then stays).
void release_terminal() {
  terminal_held = 0;
  for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
    struct sigaction current {};
    if (::sigaction(ending_signals[i], nullptr, &current) == 0 && current.sa_handler == on_signal)
      ::sigaction(ending_signals[i], &previous_actions[i], nullptr);
  }
}

// The line on the terminal now, for clear_progress_line_for_message.
ProgressLine* shown_line = nullptr;

}  // namespace

void give_terminal_back_now() { give_terminal_back(); }

std::string format_progress(int64_t done, int64_t total, int64_t elapsed_ms) {
  if (done > total) done = total;
  int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  char head[8];
  std::snprintf(head, sizeof head, "%3d%%", percent);
  std::string line = std::string(head) + "  " + format_bytes(done) + " of " + format_bytes(total);
  if (elapsed_ms > 0) {
    int64_t speed = done * 1000 / elapsed_ms;
    line += "  " + format_bytes(speed) + "/s";
  }
  line += "  " + format_duration(elapsed_ms / 1000) + " elapsed";
  if (done > 0 && done < total) {
    // The rest at the average speed so far, rounded up to a whole second.
    int64_t left_ms = static_cast<int64_t>(static_cast<double>(total - done) * elapsed_ms / done);
    line += "  " + format_duration((left_ms + 999) / 1000) + " left";
  }
  return line;
}

ProgressLine::ProgressLine(int64_t total, Layout layout, std::function<int64_t()> clock,
                           std::function<void(std::string_view)> write, std::function<int()> width,
                           std::function<int()> rows)
    : total_(total),
      layout_(layout),
      clock_(std::move(clock)),
      write_(std::move(write)),
      width_(std::move(width)),
      rows_(std::move(rows)),
      start_ms_(clock_()),
      last_draw_ms_(start_ms_) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(int64_t done) {
  done_ = done;
  if (finished_) return;
  int64_t now = clock_();
  if (now - last_draw_ms_ < min_interval_ms) return;
  last_draw_ms_ = now;
  draw();
}

void ProgressLine::draw() {
  std::string text = format_progress(done_, total_, last_draw_ms_ - start_ms_);
  // One column is kept free: a character in the last column would make some
  // terminals wrap to the next line.
  int width = width_();
  if (width > 1 && static_cast<int>(text.size()) > width - 1) text.resize(width - 1);
  std::string out;
  if (layout_ == Layout::in_place) {
    out = "\r" + text + erase_to_end;
  } else {
    int rows = rows_();
    if (rows < 2) return;
    if (rows != region_rows_) {
      // Leave a free line below the cursor (scrolling if it is on the last
      // row), then let the rows above the last one scroll on their own.
      if (region_rows_ == 0) out += down_and_back;
      out += std::string(save_cursor) + set_region(rows - 1) + restore_cursor;
      region_rows_ = rows;
      hold_terminal(std::string(save_cursor) + go_to_row(rows) + erase_to_end + reset_region +
                    restore_cursor);
    }
    out += std::string(save_cursor) + go_to_row(rows) + text + erase_to_end + restore_cursor;
  }
  write_(out);
  drawn_ = true;
  shown_line = this;
}

void clear_progress_line_for_message() {
  ProgressLine* line = shown_line;
  if (line == nullptr || !line->drawn_ || line->layout_ != ProgressLine::Layout::in_place) return;
  line->write_(std::string("\r") + erase_to_end);
  line->drawn_ = false;
}

void ProgressLine::finish() {
  if (finished_) return;
  finished_ = true;
  if (shown_line == this) shown_line = nullptr;
  if (!drawn_) return;
  if (layout_ == Layout::in_place) {
    write_(std::string("\r") + erase_to_end);
  } else if (region_rows_ > 0) {
    write_(std::string(save_cursor) + go_to_row(region_rows_) + erase_to_end + reset_region +
           restore_cursor);
    release_terminal();
  }
}

namespace {

bool same_file(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The terminal's size; a window that reports none (0 x 0, as a
// pseudo-terminal nobody sized does, or an ioctl that fails) is taken as
// the 80 x 24 of a plain terminal, so the line is still drawn.
winsize terminal_size() {
  winsize ws{};
  if (::ioctl(2, TIOCGWINSZ, &ws) != 0) ws = winsize{};
  if (ws.ws_col == 0) ws.ws_col = 80;
  if (ws.ws_row == 0) ws.ws_row = 24;
  return ws;
}

}  // namespace

std::unique_ptr<ProgressLine> progress_on_standard_error(int64_t total, bool stdout_in_use) {
  if (!::isatty(2)) return nullptr;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return nullptr;
  bool shared = stdout_in_use && ::isatty(1) && same_file(1, 2);
  auto write = [](std::string_view text) {
    // What standard output holds goes out first, so the cursor is saved
    // after it.
    std::fflush(stdout);
    while (!text.empty()) {
      ssize_t n = ::write(2, text.data(), text.size());
      if (n <= 0) break;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  };
  return std::make_unique<ProgressLine>(
      total, shared ? ProgressLine::Layout::bottom_row : ProgressLine::Layout::in_place,
      clock_milliseconds, write, [] { return static_cast<int>(terminal_size().ws_col); },
      [] { return static_cast<int>(terminal_size().ws_row); });
}

}  // namespace kelzo
