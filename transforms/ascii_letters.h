// The ASCII letters a..z and A..Z, which every charset of the text
// transform has besides its own, and case folding over them alone. Every
// other byte, above 127 included, is left as it is.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelzo {

inline bool is_ascii_lower(int32_t c) { return c >= 'a' && c <= 'z'; }
inline bool is_ascii_upper(int32_t c) { return c >= 'A' && c <= 'Z'; }
inline bool is_ascii_letter(int32_t c) { return is_ascii_lower(c) || is_ascii_upper(c); }

// A..Z to a..z, a..z to A..Z.
inline uint8_t ascii_lower(uint8_t b) { return is_ascii_upper(b) ? static_cast<uint8_t>(b + 32) : b; }
inline uint8_t ascii_upper(uint8_t b) { return is_ascii_lower(b) ? static_cast<uint8_t>(b - 32) : b; }

// Equal length and equal bytes once A..Z are folded to a..z on both sides.
inline bool equal_folding_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<uint8_t>(a[i])) != ascii_lower(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

}  // namespace kelzo
