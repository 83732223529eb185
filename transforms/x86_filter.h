// X86Filter: the filter of kind 2, tried for every file that begins with "MZ".
//
// 32-bit x86 code calls and jumps (opcodes E8 and E9) with a 4-byte
// little-endian displacement relative to the next instruction, so calls to
// one routine from many places carry many different displacements. The
// encoder replaces each qualifying displacement by the target's offset from
// the start of the file, turning repeated targets into repeated strings; the
// decoder restores them on the fly, one byte per call. The transform is
// exactly reversible for any input.
//
// Transformed stream (part of the archive format, which doc/format.md
// writes down as a whole), n + 8 bytes for a file of
// n bytes:
//   0  4  plain_length, the file's length n, most significant byte first
//   4  4  convert_limit, most significant byte first
//   8  n  the file, with every qualifying displacement converted
// convert_limit is n, or, when the file holds a JPEG APP0 "JFIF" segment
// header (FF E0 00 10 4A 46 49 46), its position minus one: embedded images
// are left alone.
//
// An opcode at position p qualifies when the displacement's top byte (p+4) is
// 00 or FF, p and p+4 lie in the same 65,536-byte block, and p + 5 <
// convert_limit. Conversion adds (encoder) or subtracts (decoder) p + 5 and
// keeps 25 bits, sign-extended from bit 24, so a converted displacement
// qualifies again and the two directions are exact inverses.
//
// Lifetime and call order: one object per file. Compressing, encode() runs
// once with the input at its start and temp_file open and empty, then
// decode() runs over what it wrote. Extracting, decode() alone runs, n times,
// pulling exactly n + 8 bytes. The encoder holds one 64 KiB block, freed
// before it returns, and reads whole blocks, so a file grown since its size
// was taken gives a longer stream that verification rejects. The decoder
// holds five bytes; asked for more bytes than the stream's length field
// promises (a damaged archive), it returns -1.
#pragma once

#include <cstdint>

#include "filter/filter.h"

namespace kelzo {

class X86Filter : public Filter {
 public:
  X86Filter(CodedStream& stream, FilterState& state) : Filter(stream, state) {}

  void encode(File& input, int32_t n) override;
  int decode() override;

  // Bytes converted one block at a time; a block offset is a multiple of it.
  static constexpr int32_t block_size = 65536;

 private:
  // Decoder state. read_count counts the stream bytes taken from -8, so it is
  // 0 once both header fields are in and then equals the data bytes taken.
  // With window_fill == 5, window[4] holds position read_count - 5 and
  // window[0] position read_count - 1.
  int32_t read_count = -8;
  int32_t plain_length = 0;
  int32_t window_fill = 0;  // 0..5
  int32_t convert_limit = 0;
  uint8_t window[5] = {};   // newest at index 0
};

}  // namespace kelzo
