#include "transforms/x86_filter.h"

#include "modelling/tracked_array.h"
#include "transforms/big_endian.h"

namespace kelzo {

namespace {

// FF E0 00 10 "JFIF": the APP0 segment header that opens a JPEG image.
constexpr uint64_t jfif_header = 0xFFE000104A464946ull;

bool is_call_or_jump(uint8_t opcode) { return opcode == 0xE8 || opcode == 0xE9; }

// A displacement whose top byte is 00 or FF lies in -2^24 .. 2^24 - 1.
bool is_near(uint8_t top_byte) { return top_byte == 0x00 || top_byte == 0xFF; }

enum class Direction { encode, decode };

// Relative to absolute (encode) or back (decode), with next = p + 5 the
// position of the following instruction. The sum wraps at 32 bits and is
// then sign-extended from bit 24, so the result is near again and the two
// directions undo each other on 25-bit values.
uint32_t convert(uint32_t displacement, uint32_t next, Direction direction) {
  uint32_t r = direction == Direction::encode ? displacement + next : displacement - next;
  return static_cast<uint32_t>(static_cast<int32_t>(r << 7) >> 7);
}

}  // namespace

void X86Filter::encode(File& input, int32_t n) {
  put_be32(temp_file, static_cast<uint32_t>(n));

  // The conversion stops short of the first embedded JPEG image.
  int32_t limit = 0;
  if (n > 0) {
    limit = n;
    uint64_t last8 = 0;
    for (int32_t i = 0; i < n; ++i) {
      int c = input.get();
      if (c < 0) break;
      last8 = (last8 << 8) | static_cast<uint64_t>(c);
      if (last8 == jfif_header) {
        limit = i - 8;  // the header's FF is at i - 7
        break;
      }
    }
  }
  put_be32(temp_file, static_cast<uint32_t>(limit));

  // Each block is converted from its end towards its start. An opcode in the
  // last four bytes of a block has no displacement inside it and is left
  // alone, which keeps every displacement within one block. Overlapping
  // candidates (an opcode inside an earlier displacement) are thus converted
  // later-first, and the decoder, working forwards, undoes them in reverse.
  TrackedArray<uint8_t> block(block_size);
  uint8_t* b = block.data;
  input.rewind();
  // Every block is read whole, even past n: a file that has grown since its
  // size was taken then gives a stream longer than n + 8, which verification
  // rejects by its length.
  for (int64_t off = 0; off < n; off += block_size) {
    auto a = static_cast<int32_t>(input.read(b, block_size));
    for (int32_t i = a - 1; i >= 4; --i) {
      if (!is_call_or_jump(b[i - 4]) || !is_near(b[i])) continue;
      int64_t next = off + i + 1;  // p + 5 for the opcode at p = off + i - 4
      if (next >= limit) continue;
      uint8_t* d = b + i - 3;
      uint32_t v = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
      v = convert(v, static_cast<uint32_t>(next), Direction::encode);
      d[0] = static_cast<uint8_t>(v);
      d[1] = static_cast<uint8_t>(v >> 8);
      d[2] = static_cast<uint8_t>(v >> 16);
      d[3] = static_cast<uint8_t>(v >> 24);
    }
    temp_file.write(b, static_cast<std::size_t>(a));
  }
}

int X86Filter::decode() {
  // The header fields, one byte at a time; a -1 from a cut stream goes in
  // as it is.
  auto shift_in = [&](int32_t field) {
    ++read_count;
    return static_cast<int32_t>(shift_in_be32(static_cast<uint32_t>(field), pull_byte()));
  };
  while (read_count < -4) plain_length = shift_in(plain_length);
  while (read_count < 0) convert_limit = shift_in(convert_limit);
  // Keep five bytes ahead (the opcode and its displacement) until the data
  // runs out; then the window drains without conversion.
  while (read_count < plain_length && window_fill < 5) {
    window[4] = window[3];
    window[3] = window[2];
    window[2] = window[1];
    window[1] = window[0];
    window[0] = static_cast<uint8_t>(pull_byte());
    ++window_fill;
    ++read_count;
  }
  if (window_fill == 5 && is_call_or_jump(window[4]) && is_near(window[0]) &&
      ((read_count - 5) >> 16) == ((read_count - 1) >> 16) && read_count < convert_limit) {
    uint32_t v = window[3] | window[2] << 8 | window[1] << 16 |
                 static_cast<uint32_t>(window[0]) << 24;
    v = convert(v, static_cast<uint32_t>(read_count), Direction::decode);
    window[3] = static_cast<uint8_t>(v);
    window[2] = static_cast<uint8_t>(v >> 8);
    window[1] = static_cast<uint8_t>(v >> 16);
    window[0] = static_cast<uint8_t>(v >> 24);
  }
  // Only a damaged stream, whose length field is shorter than the file the
  // caller expects, asks beyond its data: the missing bytes read as end of
  // file, as they would from a cut archive.
  if (window_fill == 0) return -1;
  return window[--window_fill];
}

}  // namespace kelzo
