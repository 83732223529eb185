// Filter: the reversible transform a file passes through on its way into the
// coded stream, and the per-file transfer operations built on it.
//
// One Filter serves one file and is destroyed after it; at most one exists
// at a time in a stream. What lasts from file to file in a stream (the kind
// of the file being coded, the progress counter's scale, who listens to the
// progress) is the stream's FilterState, which every filter of the stream
// shares by reference; nothing here is process-wide, so streams on different
// threads do not meet. Compressing, encode() writes the transformed stream to
// temp_file, decode() is run over it to verify that it gives back the input,
// and only then is anything coded. Extracting, decode() takes transformed
// bytes from pull_byte(), which reads temp_file when one is set and the
// coded stream otherwise.
//
// This unit knows nothing of the coder: a filter reads and writes the coded
// stream through the small CodedStream interface, which the archive side
// implements on its arithmetic coder. It depends on platform/ only.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/checksum.h"
#include "platform/console_sink.h"
#include "platform/file.h"

namespace kelzo {

// The byte that precedes each file's data in the coded stream; the values
// and their decoding rule are part of the archive format (doc/format.md).
enum class FilterKind : int {
  none = 0,
  x86 = 2,
  // No encoder path produces it (the text analysis always chooses text), but
  // an archive may hold it and it must decode, with the text filter.
  binary_text = 3,
  text = 4,
};

constexpr int filter_kind_byte(FilterKind kind) { return static_cast<int>(kind); }

// Whether the file's data is a text stream (kinds 3 and 4 alike).
constexpr bool is_text_kind(FilterKind kind) {
  return kind == FilterKind::text || kind == FilterKind::binary_text;
}

// The kind a stored kind byte selects: 2, 3 and 4 their own kinds, every
// other value (1 and 5..255 included) none.
constexpr FilterKind filter_kind_of_byte(int byte) {
  switch (byte) {
    case filter_kind_byte(FilterKind::x86):
      return FilterKind::x86;
    case filter_kind_byte(FilterKind::binary_text):
      return FilterKind::binary_text;
    case filter_kind_byte(FilterKind::text):
      return FilterKind::text;
    default:
      return FilterKind::none;
  }
}

// Each kind's label in the line of a file stored transformed ("-> N (x86) ").
struct FilterKindLabel {
  FilterKind kind;
  const char* label;
};
inline constexpr FilterKindLabel filter_kind_labels[] = {
    {FilterKind::none, "none"},  // never printed: such a file is stored as it is
    {FilterKind::x86, "x86"},
    {FilterKind::binary_text, "binary+text"},
    {FilterKind::text, "text"},
};
static_assert(filter_kind_labels[0].kind == FilterKind::none);

// The label of kind; a value of no kind (a FilterKind made from another
// number) has the label of the kind its byte decodes to, none's.
constexpr const char* filter_kind_label(FilterKind kind) {
  for (const FilterKindLabel& row : filter_kind_labels)
    if (row.kind == kind) return row.label;
  return filter_kind_labels[0].label;
}

// What hears of a transfer's progress (the run's overall progress, one
// stream's part of it).
class TransferObserver {
 public:
  virtual void transfer_progress(int64_t file_bytes_done) = 0;

 protected:
  ~TransferObserver() = default;
};

// The filter-side state of one stream, owned with the stream (the archive
// layer's engine) and used by one thread at a time.
struct FilterState {
  // The kind of the file being coded: set by the filter choice, by the
  // driver before extracting, and back to none by compress_file when it
  // falls back.
  FilterKind kind = FilterKind::none;
  // While a transformed stream is coded, the counter runs over the stream:
  // file bytes = counter * file_length / stream_length.
  int64_t counter_file_length = 1;
  int64_t counter_stream_length = 1;
  // Told, at each progress counter, how many bytes of the file being
  // transferred are done: the counter itself, or, while a transformed stream
  // is coded, its position scaled to the file's size. The run's overall
  // progress line listens here; null when nothing listens.
  TransferObserver* progress_observer = nullptr;
  // Where the filters' lines go: the per-file words, the counters, the
  // fallback messages.
  ConsoleSink* console = &standard_output_sink();
};

// The coded stream one run writes or reads, byte by byte.
class CodedStream {
 public:
  // Codes the low 8 bits of c (creating); -1 (end of input) goes in as 0xFF.
  virtual void put_byte(int c) = 0;
  // The next decoded byte (extracting).
  virtual int get_byte() = 0;
  // Whether reading has run past the end of what holds the stream, by more
  // than an intact stream ever does: what comes from then on is not data.
  virtual bool read_past_end() const = 0;

 protected:
  ~CodedStream() = default;
};

class Filter {
 public:
  Filter(CodedStream& stream, FilterState& state) : stream(stream), state(state) {}
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  virtual ~Filter() = default;

  // Reads n bytes of input from its current position and writes the
  // transformed stream to temp_file.
  virtual void encode(File& input, int32_t n) = 0;
  // Returns the next untransformed byte (0..255), pulling transformed bytes
  // with pull_byte() as needed.
  virtual int decode() = 0;

  // The next transformed byte: from temp_file when set (-1 at its end),
  // otherwise from the coded stream.
  int pull_byte();

  // The four transfer operations; n is the size from the archive's header.
  // Each prints its messages and the progress counter on the stream's console
  // sink.
  // Extracting, comparing and skipping stop at once when the stored data
  // ends before n bytes (decode() gives -1, or the coded stream has run past
  // the end of the archive): what would follow is not the file. They then
  // set data_ended, and extract_file and compare_file end the line with
  // "damaged" instead of their usual word.
  void compress_file(File& input, int32_t n);
  void extract_file(File& output, int32_t n);
  // offset_base: where existing starts in the whole file, for the offset a
  // difference is reported at (a piece of a file compares its own range).
  void compare_file(File& existing, int32_t n, int64_t offset_base = 0);
  void skip_file(int32_t n);

  // The checksum of the file's bytes as they went into the coded stream
  // (compress_file) or came out of it (the other three).
  Checksum data_checksum;
  // compress_file: the input ended before n bytes or went on after them; what
  // was coded is still n bytes (0xFF for each missing one).
  bool input_changed = false;

  // compare_file: the existing file differs from the stored one or is longer.
  bool compare_failed = false;
  // Extracting, when the archive records the file's checksum: set before the
  // transfer, it is checked once all n bytes are decoded. A mismatch sets
  // checksum_failed, and extract_file and compare_file end the line with
  // "damaged" (a difference already printed stays the line's end).
  std::optional<uint64_t> expected_checksum;
  bool checksum_failed = false;

  // Set by a filter whose decoder cannot restore the file (a dictionary it
  // needs is missing, or it has found its stream corrupt); extraction then
  // keeps nothing of what was written.
  bool unrestorable = false;
  // Set when the stored data ended before the file did (see above).
  bool data_ended = false;

 protected:
  // Whether the coded stream has run past the end of the archive.
  bool source_ran_out() const { return stream.read_past_end(); }

  // The progress counter: at every progress_interval-th byte (i > 0), i
  // right aligned in 10 columns and a space, then 11 backspaces, so the
  // closing message of the transfer ("extracted  ", 11 characters)
  // overwrites it; the stream's observer hears of it.
  void show_progress(int32_t i);

  CodedStream& stream;
  FilterState& state;
  File temp_file;             // the transformed stream, or not open
  int32_t pulled_count = 0;   // bytes pull_byte() has supplied
  // n of the transfer operation in progress; a filter that takes a stored
  // length from the coded stream checks it against this.
  int32_t stated_size = 0;

 private:
  void check_stored_checksum();
  // The next decoded byte into c; false, with data_ended set, when the
  // stored data has ended.
  bool take_byte(int& c);
};

// The filter of kind none (and of every unknown kind byte): the bytes as they are.
class IdentityFilter final : public Filter {
 public:
  using Filter::Filter;
  void encode(File& input, int32_t n) override;
  int decode() override { return pull_byte(); }
};

// Bytes between two progress counters (Filter::show_progress).
inline constexpr int32_t progress_interval = 16384;

// A new anonymous temporary file for a filter's stream. When none can be
// made, the system error for label is reported and the run ends with failure.
File open_filter_temporary(const char* label);

}  // namespace kelzo
