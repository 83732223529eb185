// The binary fields of the trailer and its sections: unsigned numbers most
// significant byte first, and a reader that takes fields front to back.
//
// FieldReader never reads past its bytes: a read that would marks the whole
// read bad (ok() false) and gives 0 or nothing, so a decoder reads every
// field it expects and checks ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelzo {

inline void put_number(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

  uint64_t number(int width) {
    if (!has(static_cast<std::size_t>(width))) return 0;
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes_[pos_++]);
    return v;
  }
  std::string_view text(std::size_t n) {
    if (!has(n)) return {};
    std::string_view s = bytes_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  // A text after its length, a number of length_width bytes.
  std::string counted_text(int length_width) {
    return std::string(text(static_cast<std::size_t>(number(length_width))));
  }
  bool ok() const { return ok_; }
  // Whether every read held and the bytes are used up exactly.
  bool done() const { return ok_ && pos_ == bytes_.size(); }
  std::size_t position() const { return pos_; }
  std::size_t left() const { return bytes_.size() - pos_; }

 private:
  bool has(std::size_t n) {
    if (ok_ && bytes_.size() - pos_ >= n) return true;
    ok_ = false;
    return false;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace kelzo
