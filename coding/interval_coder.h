// IntervalCoder: the interval arithmetic of kelzo's binary arithmetic coders,
// with no model and no file: the archive's coded stream (ArithmeticCoder) and
// the compact trailer's body (format/compact_coder.h) both code through it.
//
// A carry-less coder on a 32-bit interval [low, high]. A bit is coded with
// the share q of the interval a 1 takes, in 4096ths (1..4095; the caller
// chooses how a probability becomes q): a 1 takes the lower part
// [low, split], a 0 the rest. After each bit, a byte goes out (or, decoding,
// comes in) while the leading bytes of low and high agree. The encoder ends
// with one final byte (the top byte of low); the decoder starts from 4 bytes
// and, given 0xFF for each read past the end, reads exactly 3 bytes past the
// coded bytes of an intact stream.
//
// Header only, and nothing but the standard library: the per-bit path
// inlines into each coder, and any folder may use it. Bytes go out through
// put(uint8_t) and come in through get() (returning 0..255) of the caller.
#pragma once

#include <cstdint>

namespace kelzo {

class IntervalCoder {
 public:
  // The last value of [low, high]'s lower part, which a 1 takes, for a
  // share q of 1..4095 (4096ths).
  static constexpr uint32_t split(uint32_t low, uint32_t high, uint32_t q) {
    const uint32_t r = high - low;
    // (r >> 12) * q < 2^32 and (r & 0xFFF) * q < 2^24: neither product overflows.
    return low + (r >> 12) * q + (((r & 0xFFF) * q) >> 12);
  }
  uint32_t split(uint32_t q) const { return split(low_, high_, q); }

  // Decoding: the bit the value read so far gives for this split.
  int decoded_bit(uint32_t split) const { return value_ <= split ? 1 : 0; }

  // Keeps the part of the interval that bit takes.
  void narrow(int bit, uint32_t split) {
    if (bit) {
      high_ = split;
    } else {
      low_ = split + 1;
    }
  }

  // After narrow: while the leading bytes of low and high agree, puts the
  // byte out (encoding) or drops it and takes the next coded byte into the
  // value (decoding). One loop for both, so that a coder whose direction is
  // known only at run time tests it per byte, not per bit.
  template <class Put, class Get>
  void settle(bool encoding, Put&& put, Get&& get) {
    while (((low_ ^ high_) & 0xFF000000u) == 0) {
      if (encoding) put(static_cast<uint8_t>(high_ >> 24));
      low_ <<= 8;
      high_ = (high_ << 8) | 255;
      if (!encoding) value_ = (value_ << 8) | static_cast<uint32_t>(get());
    }
  }
  template <class Put>
  void put_settled(Put&& put) {
    settle(true, put, [] { return 0; });
  }
  template <class Get>
  void get_settled(Get&& get) {
    settle(false, [](uint8_t) {}, get);
  }

  // Decoding: the first 4 bytes, before the first bit.
  template <class Get>
  void start(Get&& get) {
    for (int i = 0; i < 4; ++i) value_ = (value_ << 8) | static_cast<uint32_t>(get());
  }
  // Encoding: the final byte, after the last bit.
  template <class Put>
  void finish(Put&& put) const {
    put(static_cast<uint8_t>(low_ >> 24));
  }

  uint32_t low() const { return low_; }
  uint32_t high() const { return high_; }
  // Puts the coder at a chosen interval (tests of the byte-emitting loop).
  void set_interval(uint32_t low, uint32_t high) {
    low_ = low;
    high_ = high;
  }

 private:
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFFFFFF;
  uint32_t value_ = 0;
};

}  // namespace kelzo
