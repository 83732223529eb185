#include "models/word_model.h"

namespace kelzo {

WordContexts::WordContexts(StreamState& stream)
    : stream(stream), word_map(stream, 32 * stream.mem_unit(), context_count) {}

WordContexts::Contexts WordContexts::take_byte() {
  const uint32_t raw = stream.coding_state.last4 & 0xFF;

  // Capitals fold to lower case; bytes 128..255 count as letters unchanged.
  uint32_t c = raw;
  if (c >= 'A' && c <= 'Z') c += 32;
  const bool letter = (c >= 'a' && c <= 'z') || c >= 128;

  if (letter) {
    // 8416 = 32 x 263: five bits per letter, so a word's hash keeps its last
    // seven letters; 15952 = 16 x 997 keeps four bits per letter.
    word_hash[0] = word_hash[0] * 8416 + c;
    letter_hash = letter_hash * 15952 + c;
  } else if (word_hash[0] != 0) {
    // A word has just ended: shift the word history once.
    word_hash[4] = word_hash[3] * 19;
    word_hash[3] = word_hash[2] * 17;
    word_hash[2] = word_hash[1] * 13;
    word_hash[1] = word_hash[0] * 11;
    word_hash[0] = 0;
  }

  const uint32_t p = stream.coding_state.byte_count;
  if (raw == 10) {
    prev_line_start = line_start;
    line_start = static_cast<int32_t>(p - 1);
  }
  // The true distance is 1..2^32-1, so the unsigned difference is exact.
  column = p - static_cast<uint32_t>(line_start);
  if (column > 255) column = 255;
  above = stream.history.at(static_cast<uint32_t>(prev_line_start) + column);

  const uint32_t b1 = raw;
  const uint32_t b2 = stream.back(2), b3 = stream.back(3), b4 = stream.back(4);
  const uint32_t b5 = stream.back(5), b6 = stream.back(6);
  const uint32_t* w = word_hash;
  const uint32_t h = w[0] * 271 + b1;  // the last byte as coded, not folded

  return Contexts{
      h,
      w[0],
      w[1] + h,
      w[1] * 31 + w[0],
      w[2] * 29 + w[1] + h,
      letter_hash & 0xFFFFFF,
      letter_hash & 0xFFFFF,
      w[2] + h,
      w[3] + h,
      w[4] + h,
      (b2 << 8) | b4,
      (b4 << 8) | b3,
      (b5 << 16) | (b3 << 8) | b1,
      (b6 << 16) | (b4 << 8) | b2,
      w[1] + w[3] + h,
      w[2] + w[3] + h,
      (column << 16) | (b1 << 8) | above,
      (b1 << 8) | above,
      (column << 8) | b1,
      column,
  };
}

void WordContexts::set_contexts() {
  for (uint32_t v : take_byte()) word_map.set_context(v);
}

}  // namespace kelzo
