// The compact coder of trailer version 3: a body of small numbers and names,
// written as bytes that each belong to a field (a column of the body), and
// coded bit by bit with a small model kept for the one body.
//
// Numbers are unsigned and go in groups of 7 bits, most significant group
// first, each group but the last with its top bit set (1..10 bytes; a first
// byte 0x80 is refused, so each number has one spelling). Signed numbers are
// folded first: 0, -1, 1, -2 ... become 0, 1, 2, 3 ...
//
// The model predicts each bit from orders 0 to 3 of the body's bytes, each
// context joined with the byte's field and, within a number, the place of
// the byte in it, and from a match: what followed the last place where the
// last four bytes were met. A mixer chosen by field and place combines them. Its
// counters and mixer start alike for every body, and its tables are sized
// from the body's stated length, so the coded bytes depend on the body alone.
// The arithmetic is that of the coded stream (IntervalCoder: 32-bit interval,
// a byte out whenever the leading bytes of low and high agree, a 1 taking
// the lower part, one final byte, 0xFF read past the end), the model's
// probability (1..4095) giving the share a 1 takes as it is, so a reader
// reads exactly 3 bytes past the coded bytes of an intact body.
//
// A reader states the body's length before decoding (compact_body_fits caps
// it) and never reads past it or past the part a caller narrows it to: a
// read past fails the whole read (ok() false, 0 or nothing returned), as
// FieldReader does for the plain fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coding/interval_coder.h"

namespace kelzo {

// The longest body a trailer states (32 MiB), and no more than 256 bytes of
// body per coded byte with 4 KiB to spare: a small trailer cannot make a
// reader decode much, and what a writer cannot keep within these it writes
// in version 2.
inline constexpr std::size_t compact_body_max = std::size_t{32} << 20;
constexpr bool compact_body_fits(std::size_t body_length, std::size_t coded_length) {
  return body_length <= compact_body_max && body_length <= 256 * coded_length + 4096;
}

// Fields are 0..15.
inline constexpr int compact_fields = 16;

class CompactWriter {
 public:
  void byte(int field, uint8_t b) {
    bytes_.push_back(static_cast<char>(b));
    contexts_.push_back(static_cast<uint8_t>(field * 4 + 3));
  }
  void number(int field, uint64_t v);
  // One byte at the given place of a number (0, 1, 2 for the third on), for
  // tests that spell a number otherwise than number does.
  void number_byte(int field, int place, uint8_t b) {
    bytes_.push_back(static_cast<char>(b));
    contexts_.push_back(static_cast<uint8_t>(field * 4 + (place < 2 ? place : 2)));
  }
  void signed_number(int field, int64_t v) { number(field, fold(v)); }
  void text(int field, std::string_view s) {
    for (char c : s) byte(field, static_cast<uint8_t>(c));
  }
  // The length as a number of length_field, then the bytes.
  void counted_text(int length_field, int field, std::string_view s) {
    number(length_field, s.size());
    text(field, s);
  }
  void append(const CompactWriter& other) {
    bytes_ += other.bytes_;
    contexts_.insert(contexts_.end(), other.contexts_.begin(), other.contexts_.end());
  }
  std::size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }
  // Everything written, coded.
  std::string coded() const;

  static uint64_t fold(int64_t v) {
    return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  }

 private:
  std::string bytes_;
  std::vector<uint8_t> contexts_;  // field * 4 + place
};

class CompactModel;

class CompactReader {
 public:
  // Decodes a body of body_length bytes from coded; the caller has checked
  // compact_body_fits.
  CompactReader(std::string_view coded, std::size_t body_length);
  ~CompactReader();
  CompactReader(const CompactReader&) = delete;
  CompactReader& operator=(const CompactReader&) = delete;

  uint8_t byte(int field) { return has(1) ? take(field * 4 + 3) : 0; }
  uint64_t number(int field);
  int64_t signed_number(int field) {
    const uint64_t v = number(field);
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
  }
  std::string text(int field, std::size_t n);
  // A length (a number of length_field, at most max), then the bytes.
  std::string counted_text(int length_field, int field, std::size_t max);

  bool ok() const { return ok_; }
  // Marks the read bad: a value read does not hold.
  void fail() { ok_ = false; }
  // Body bytes left before the end (the narrowed end while one is set).
  std::size_t left() const { return end_ - position_; }
  std::size_t position() const { return position_; }
  // Narrows the end to n bytes from here (no further than the end that
  // holds) and returns the end to give back to widen.
  std::size_t narrow(std::size_t n) {
    const std::size_t old = end_;
    if (n < left()) end_ = position_ + n;
    else if (n > left()) ok_ = false;
    return old;
  }
  void widen(std::size_t end) { end_ = end; }
  // Whether every read held, the whole body was read and the coded bytes
  // were read exactly, as an intact body is.
  bool done() const;

 private:
  bool has(std::size_t n) {
    if (ok_ && left() >= n) return true;
    ok_ = false;
    return false;
  }
  uint8_t take(int context);
  uint32_t next_coded();

  std::unique_ptr<CompactModel> model_;
  std::string_view coded_;
  std::size_t coded_position_ = 0;
  std::size_t past_end_ = 0;
  std::size_t position_ = 0;
  std::size_t end_ = 0;
  std::size_t length_ = 0;
  IntervalCoder interval_;
  bool ok_ = true;
};

}  // namespace kelzo
