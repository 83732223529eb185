// ArithmeticCoder: the single object through which every byte of the
// archive's coded stream passes, in both directions.
//
// One instance per coded stream, constructed after the archive header with
// the level its magic line states; it owns the predictor (and through it the
// stream's state and, at the first coded bit, every model) and uses the
// archive file without owning it. Nothing it changes is shared with another
// coder, so coders on different threads run independently. At level 0 the
// byte interface copies bytes to and from the archive unchanged and no model
// runs; at levels 1..9 each byte is coded as eight bits, most significant
// first, through code_bit and the predictor.
//
// Call order: construction (decompress mode at levels 1..9 reads the first 4
// bytes), then compress_byte only in compress mode or decompress_byte only in
// decompress mode, then flush once after the last file. The coder keeps no
// position: every read or write goes to the stream's current position, which
// the driver restores before each file.
//
// The coded stream is part of the archive format: a carry-less coder on a
// 32-bit interval that emits a byte whenever the leading bytes of `low` and
// `high` agree, a 1 taking the lower part [low, split], and one final byte
// (the arithmetic is IntervalCoder's, coding/interval_coder.h).
// A read past the end of the archive enters the window as 0xFF; an intact
// archive is read exactly 3 bytes past its end at levels 1..9. The archive
// format as a whole: doc/format.md.
#pragma once

#include <cstdint>

#include "coding/bit_predictor.h"
#include "coding/interval_coder.h"
#include "platform/file.h"

namespace kelzo {

enum class CoderMode { compress = 0, decompress = 1 };

class ArithmeticCoder {
 public:
  // A fresh stream at `level` (0..9). In decompress mode at levels 1..9
  // reads the first 4 bytes of the stream. expected_bytes: about how many
  // bytes the stream will code, when known (it steers only the models'
  // memory, see StreamState).
  ArithmeticCoder(CoderMode mode, File& archive, int level, uint64_t expected_bytes = UINT64_MAX);
  ArithmeticCoder(const ArithmeticCoder&) = delete;
  ArithmeticCoder& operator=(const ArithmeticCoder&) = delete;

  // Codes the low 8 bits of c; -1 (end of file) is therefore coded as 0xFF.
  void compress_byte(int c) {
    if (level_ == 0) {
      archive_.put(c & 255);
      return;
    }
    for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
  }

  // 0..255; at level 0 also -1 at the end of the archive.
  int decompress_byte() {
    if (level_ == 0) {
      int c = archive_.get();
      if (c < 0) ++end_reads_;
      return c;
    }
    int c = 0;
    for (int i = 0; i < 8; ++i) c = (c << 1) | code_bit(0);
    return c;
  }

  // Writes the final byte in compress mode at levels 1..9; nothing otherwise.
  void flush();

  // Codes bit (compress) or returns the decoded bit (decompress, the argument
  // is ignored) and updates the predictor with it.
  int code_bit(int bit) {
    const uint32_t split = interval_.split(share(predictor_.probability()));
    if (mode_ == CoderMode::decompress) bit = interval_.decoded_bit(split);
    interval_.narrow(bit, split);
    predictor_.update(bit);
    interval_.settle(
        mode_ == CoderMode::compress, [this](uint8_t b) { archive_.put(b); }, [this] { return read_byte(); });
    return bit;
  }

  // The share of the interval, in 4096ths, that a 1 takes for the 12-bit
  // probability p of a 1: a 1 always keeps at least 1/4096, so p = 2047 and
  // 2048 both give 2048.
  static constexpr uint32_t share(int p) {
    const uint32_t q = static_cast<uint32_t>(p);
    return q < 2048 ? q + 1 : q;
  }
  // The last value of the interval's lower part [low, split], which a 1
  // takes, for the 12-bit probability p of a 1.
  static constexpr uint32_t split_point(uint32_t low, uint32_t high, int p) {
    return IntervalCoder::split(low, high, share(p));
  }

  // Number of reads that found the end of the archive while decoding.
  int64_t end_reads() const { return end_reads_; }
  // Whether decoding has read past the end by more than an intact archive
  // ever does: none at level 0, the 3 bytes the decoder reads ahead otherwise.
  bool read_past_archive() const { return end_reads_ > (level_ == 0 ? 0 : 3); }
  // After the last file: whether decoding has read past the end exactly as
  // an intact archive is read: at levels 1..9 the 3 bytes the decoder reads
  // ahead; not at all at level 0, nor when it stopped before the end (what
  // follows is then no coded data, and its reader must account for it).
  bool ended_as_intact() const { return end_reads_ == 0 || (level_ != 0 && end_reads_ == 3); }

  int level() const { return level_; }

  uint32_t low() const { return interval_.low(); }
  uint32_t high() const { return interval_.high(); }
  // Puts the coder at a chosen interval (tests of the byte-emitting loop).
  void set_interval(uint32_t low, uint32_t high) { interval_.set_interval(low, high); }
  const BitPredictor& predictor() const { return predictor_; }

 private:
  // The next archive byte; the end of the archive reads as 0xFF.
  uint32_t read_byte() {
    const int c = archive_.get();
    if (c < 0) ++end_reads_;
    return static_cast<uint32_t>(c) & 0xFF;
  }

  const int level_;
  BitPredictor predictor_;
  CoderMode mode_;
  File& archive_;
  IntervalCoder interval_;
  int64_t end_reads_ = 0;
};

}  // namespace kelzo
