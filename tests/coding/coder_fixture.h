// Codes and decodes whole streams through the coder, each with a coder (and
// so a stream state and models) of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coding/arithmetic_coder.h"
#include "platform/file.h"

namespace kelzo::testing {

inline std::vector<uint8_t> read_whole_file(File& f) {
  std::vector<uint8_t> out;
  f.rewind();
  for (int c = f.get(); c >= 0; c = f.get()) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// Codes `bytes` at `lvl` as one run (each byte through compress_byte, then
// flush) and returns the coded stream. expected: the size the stream is told
// to expect.
inline std::vector<uint8_t> encode_stream(int lvl, const std::vector<uint8_t>& bytes,
                                          uint64_t expected = UINT64_MAX) {
  File out = File::open_temporary("coded");
  {
    ArithmeticCoder coder(CoderMode::compress, out, lvl, expected);
    for (uint8_t b : bytes) coder.compress_byte(b);
    coder.flush();
  }
  return read_whole_file(out);
}

struct DecodeResult {
  std::vector<uint8_t> bytes;
  int64_t end_reads = 0;
};

// Decodes `count` bytes of `coded` at `lvl` as one run.
inline DecodeResult decode_stream(int lvl, const std::vector<uint8_t>& coded, std::size_t count,
                                  uint64_t expected = UINT64_MAX) {
  File in = File::open_temporary("coded");
  in.write(coded.data(), coded.size());
  in.rewind();
  DecodeResult r;
  ArithmeticCoder coder(CoderMode::decompress, in, lvl, expected);
  r.bytes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) r.bytes.push_back(static_cast<uint8_t>(coder.decompress_byte()));
  r.end_reads = coder.end_reads();
  return r;
}

}  // namespace kelzo::testing
