// Big-endian 32-bit fields, as the transformed streams store their lengths:
// most significant byte first.
//
// shift_in_be32 adds one byte read to the value so far: a -1 from the end
// of a stream is added as it is, wrapping at 32 bits, which is what the x86
// decoder's header fields do with a cut stream; a reader that must notice
// the end checks the byte itself (read_be32).
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace kelzo {

inline void put_be32(File& out, uint32_t v) {
  out.put(static_cast<int>(v >> 24));
  out.put(static_cast<int>((v >> 16) & 255));
  out.put(static_cast<int>((v >> 8) & 255));
  out.put(static_cast<int>(v & 255));
}

inline uint32_t shift_in_be32(uint32_t v, int c) { return (v << 8) + static_cast<uint32_t>(c); }

// Four bytes from the file into value; false when the file ends first.
inline bool read_be32(File& file, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = file.get();
    if (c < 0) return false;
    value = shift_in_be32(value, c);
  }
  return true;
}

}  // namespace kelzo
