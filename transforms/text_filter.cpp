#include "transforms/text_filter.h"

#include "transforms/big_endian.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

// More than the encoder can write for n input bytes: its worst body is a
// capitalised one-letter word with a three-byte code followed by a
// punctuation mark with its inserted space, 7 bytes for 2, and the header
// takes at most 3 + 2 x 255 bytes beyond the 10 of the frame. A stored
// length beyond this only comes from a damaged archive.
int64_t longest_stream(int32_t n) {
  return 4 * static_cast<int64_t>(n < 0 ? 0 : n) + 1024;
}

}  // namespace

TextFilter::TextFilter(CodedStream& stream, FilterState& state, WordTransform& engine,
                       const TextAnalysis& analysis)
    : Filter(stream, state), engine(engine), analysis(analysis) {
  reset();
  engine.current_filter = this;
}

TextFilter::~TextFilter() {
  reset();
  if (engine.current_filter == this) engine.current_filter = nullptr;
}

void TextFilter::reset() {
  first_decode = true;
  engine.decoder.stage = DecodeStage::not_started;
  decode_file.close_unchecked();  // a temporary: nothing of it is kept, and the destructor may not throw
}

void TextFilter::encode(File& input, int32_t n) {
  engine.encode_text(input, temp_file, n, analysis);
  // Extraction refuses a stored length beyond longest_stream(); a stream that
  // long must therefore fail verification here and be stored untransformed.
  stream_too_long = temp_file.tell() > longest_stream(n);
}

void TextFilter::pull_stream() {
  decode_file.close();
  // Fixed text: the format's own name in the error.
  decode_file = open_filter_temporary("VRQ tmpfile");
  // Reads that find the end of the archive mean it was cut short: what the
  // coded stream gives from then on is not the stream, so pulling stops there.

  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = pull_byte();
    if (source_ran_out()) return finish_pull();
    decode_file.put(c);
    length = shift_in_be32(length, c & 255);
  }
  // A verified stream holds at least its frame and fewer than 2^31 bytes.
  if (length < static_cast<uint32_t>(WordTransform::stream_frame_bytes) || length > 0x7FFFFFFFu ||
      static_cast<int64_t>(length) > longest_stream(stated_size))
    return finish_pull();
  const uint32_t rest = length - 4;
  for (uint32_t i = 0; i < rest; ++i) {
    const int c = pull_byte();
    if (source_ran_out()) break;
    decode_file.put(c);
    show_progress(static_cast<int32_t>(i));
  }
  finish_pull();
}

void TextFilter::finish_pull() {
  decode_file.rewind();
  temp_file = std::move(decode_file);
}

int TextFilter::decode() {
  if (stream_too_long) return -1;
  if (first_decode) {
    if (!temp_file.is_open()) pull_stream();
    first_decode = false;
  }
  return engine.decode_text_byte(temp_file);
}

}  // namespace kelzo
