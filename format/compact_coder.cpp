/*
 * Compresses a body of numbers and text bytes with a model that mixes several predictions for each
 * bit, and reads it back through the same IntervalCoder arithmetic. CompactWriter gathers bytes,
 * each with a context, and coded() runs them all; CompactReader decodes on demand, so its caller
 * must ask for the same fields in the same order. Both sides build a CompactModel from the body
 * length and, for each bit, predict, narrow the interval and update. The two models must stay
 * equal bit for bit, so a change to the arithmetic, the tables or the call order changes the coded
 * form.
 */
#include "format/compact_coder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

namespace kelzo {

namespace {

// 4096 / (1 + e^(-d / 256)) at d = -2048, -1920, ... 2048, rounded.
constexpr int squash_points[33] = {1,    2,    4,    6,    10,   17,   27,   45,   74,   120,  194,
                                   311,  488,  747,  1102, 1546, 2048, 2550, 2994, 3349, 3608, 3785,
                                   3902, 3976, 4022, 4051, 4069, 4079, 4086, 4090, 4092, 4094, 4095};

// A probability of a 1 in 12 bits from a stretched one in -2047..2047.
int squash(int d) {
  if (d > 2047) return 4095;
  if (d < -2047) return 1;
  // Interpolates between points 128 apart: d = 64 gives w = 64 and i = 16, so (2048 * 64 + 2550 *
  // 64 + 64) >> 7 = 2299. Mask and shift both round down, so d = -1 gives w = 127 and i = 15.
  const int w = d & 127;
  const int i = (d >> 7) + 16;
  return (squash_points[i] * (128 - w) + squash_points[i + 1] * w + 64) >> 7;
}

// The inverse of squash, for probabilities 0..4095.
struct StretchTable {
  std::array<int16_t, 4096> value{};
  StretchTable() {
    int next = 0;
    for (int d = -2047; d <= 2047; ++d) {
      const int p = squash(d);
      // Each q gets the smallest d whose squash reaches it: squash(-1) is 2044 and squash(0) is
      // 2048, so 2045 to 2048 all get 0.
      for (int q = next; q <= p; ++q) value[static_cast<std::size_t>(q)] = static_cast<int16_t>(d);
      next = std::max(next, p + 1);
    }
    for (int q = next; q < 4096; ++q) value[static_cast<std::size_t>(q)] = 2047;
  }
};

int stretch(int p) {
  static const StretchTable table;
  return table.value[static_cast<std::size_t>(p)];
}

constexpr uint32_t mix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// A probability of a 1 in 16 bits that adapts fast at first, then more
// slowly: by 1 / (n + 1.5) after its n-th bit, n up to counter_limit.
struct Counter {
  uint16_t p = 32768;
  uint16_t n = 0;

  int p12() const { return std::clamp(p >> 4, 1, 4095); }
  void update(int bit) {
    const int target = bit ? 65535 : 0;
    // Twice the gap over 2n + 3 is the gap over n + 1.5 in integers. A first 1 takes p from 32768
    // to 32768 + 65534 / 3 = 54612; once n is 30 the step stays at 2/63 of the gap.
    p = static_cast<uint16_t>(p + (target - p) * 2 / (2 * n + 3));
    if (n < counter_limit) ++n;
  }
  static constexpr int counter_limit = 30;
};

constexpr int model_inputs = 6;  // orders 0 to 3, the match and a bias
constexpr int match_order = 4;    // bytes that must agree before a match predicts
constexpr int match_lengths = 16;
// Four contexts a field: 0 to 2 for the first, second and later bytes of a number, 3 for text.
constexpr int contexts = compact_fields * 4;
constexpr int bias_input = 256;
constexpr int32_t weight_limit = 1 << 20;  // 16.0, where 65536 is 1.0

}  // namespace

// Each predict needs one update with the actual bit before the next predict: update trains the
// slots, inputs and weights that predict left in the members.
class CompactModel {
 public:
  explicit CompactModel(std::size_t body_length) {
    // A body of 1000 bytes has bit width 10, so 13 bits and 8192 counters a table; 100 bytes are
    // raised to 12 bits. The size decides which contexts share a counter, so both sides must pass
    // the same length.
    const int bits = std::clamp(static_cast<int>(std::bit_width(body_length)) + 3, 12, 20);
    shift_ = 32 - bits;
    for (auto& table : orders_) table.assign(std::size_t{1} << bits, Counter{});
    for (auto& w : weights_) w = {22000, 22000, 22000, 22000, 22000, 0};
    match_table_.assign(std::size_t{1} << (bits - 2), 0);
    match_shift_ = 32 - (bits - 2);
  }

  // The probability of a 1 for the next bit of a byte of context (field and
  // place), which begins when partial is 1.
  int predict(int context) {
    if (partial_ == 1) start_byte(context);
    slots_[0] = &order0_[static_cast<std::size_t>(context_ * 256 + partial_)];
    for (int k = 0; k < 3; ++k)
      slots_[k + 1] = &orders_[static_cast<std::size_t>(k)][(hashes_[k] + partial_ * 0x9E3779B1u) >> shift_];
    for (int i = 0; i < 4; ++i) inputs_[i] = stretch(slots_[i]->p12());
    // The match: the bit the byte after the earlier occurrence of the last
    // bytes has here, as long as this byte's bits so far agree with it.
    expected_ = -1;
    if (match_length_ > 0) {
      // partial_ is a 1 followed by the bits so far. With 0x41 predicted and 01 seen, partial_ is
      // 5 and bits_done 2; 0x141 >> 6 is also 5, so the match holds and expects bit (0x41 >> 5) &
      // 1 = 0.
      const int bits_done = std::bit_width(static_cast<unsigned>(partial_)) - 1;
      const int predicted = static_cast<unsigned char>(history_bytes_[match_position_]);
      if (((predicted | 256) >> (8 - bits_done)) == partial_) expected_ = (predicted >> (7 - bits_done)) & 1;
    }
    if (expected_ < 0) {
      inputs_[4] = 0;
    } else {
      // These counters hold how often a match of this length was right, not how often the bit was
      // 1, hence the sign change when a 0 is expected.
      const int st = stretch(match_counters_[static_cast<std::size_t>(std::min(match_length_, match_lengths - 1))].p12());
      inputs_[4] = expected_ ? st : -st;
    }
    inputs_[5] = bias_input;
    const auto& w = weights_[static_cast<std::size_t>(context_)];
    int64_t dot = 0;
    // Six products of a weight up to 2^20 and an input up to 2047 can exceed 32 bits, so the sum
    // is 64-bit.
    for (int i = 0; i < model_inputs; ++i) dot += static_cast<int64_t>(w[i]) * inputs_[i];
    p_ = std::clamp(squash(static_cast<int>(std::clamp<int64_t>(dot >> 16, -2047, 2047))), 1, 4095);
    return p_;
  }

  void update(int bit) {
    const int err = (bit << 12) - p_;
    auto& w = weights_[static_cast<std::size_t>(context_)];
    // With p_ = 3000, a 1 gives err 1096, and an input of 512 raises its weight by 512 * 1096 >>
    // 10 = 548, under 0.01.
    for (int i = 0; i < model_inputs; ++i) w[i] = std::clamp(w[i] + ((inputs_[i] * err) >> 10), -weight_limit, weight_limit);
    for (int i = 0; i < 4; ++i) slots_[i]->update(bit);
    // Must come before end_byte, which may change match_length_ and so pick another counter than
    // predict read.
    if (expected_ >= 0)
      match_counters_[static_cast<std::size_t>(std::min(match_length_, match_lengths - 1))].update(bit == expected_);
    partial_ = (partial_ << 1) | bit;
    if (partial_ >= 256) {
      end_byte(static_cast<uint8_t>(partial_ & 255));
      partial_ = 1;
    }
  }

 private:
  // Follows or finds the match after each byte: the last match_order bytes
  // point into a table of where they were last followed by a byte.
  void end_byte(uint8_t c) {
    history_ = (history_ << 8) | c;
    if (match_length_ > 0 && static_cast<unsigned char>(history_bytes_[match_position_]) == c) {
      ++match_length_;
      ++match_position_;
    } else {
      match_length_ = 0;
    }
    history_bytes_.push_back(static_cast<char>(c));
    if (history_bytes_.size() < static_cast<std::size_t>(match_order)) return;
    const std::size_t slot = mix32(history_) >> match_shift_;
    // A table entry of 0 can mean none because the first position stored is 4. The lookup is
    // skipped while a match is still running.
    if (match_length_ == 0 && match_table_[slot] > 0) {
      match_position_ = match_table_[slot];
      // The bytes before agree with the last ones as far as they go.
      const std::size_t here = history_bytes_.size();
      // Different bytes can share a slot, so the match is checked backwards, up to 32 bytes, and
      // dropped below match_order.
      while (match_length_ < 32 && static_cast<std::size_t>(match_length_) < match_position_ &&
             history_bytes_[match_position_ - 1 - match_length_] == history_bytes_[here - 1 - match_length_])
        ++match_length_;
      if (match_length_ < match_order) match_length_ = 0;
    }
    // Stored after the lookup, which would otherwise find the current position, where no byte
    // follows yet.
    match_table_[slot] = static_cast<uint32_t>(history_bytes_.size());
  }

  void start_byte(int context) {
    context_ = context;
    const uint32_t c = static_cast<uint32_t>(context) + 1;
    hashes_[0] = mix32(c * 0x01000193u ^ (history_ & 0xFF));
    hashes_[1] = mix32(c * 0x02000193u ^ (history_ & 0xFFFF) ^ 0x5BD1E995u);
    hashes_[2] = mix32(c * 0x03000193u ^ (history_ & 0xFFFFFF) ^ 0x1B873593u);
  }

  std::array<Counter, contexts * 256> order0_{};
  std::array<std::vector<Counter>, 3> orders_;
  std::array<std::array<int32_t, model_inputs>, contexts> weights_{};
  std::array<Counter*, 4> slots_{};
  std::array<int, model_inputs> inputs_{};
  std::array<uint32_t, 3> hashes_{};
  uint32_t history_ = 0;
  std::string history_bytes_;
  std::vector<uint32_t> match_table_;  // where the byte after such 4 bytes is, 0 for none
  std::array<Counter, match_lengths> match_counters_{};
  std::size_t match_position_ = 0;
  int match_length_ = 0;
  int expected_ = -1;
  int match_shift_ = 22;
  int partial_ = 1;
  int context_ = 0;
  int p_ = 2048;
  int shift_ = 20;
};

void CompactWriter::number(int field, uint64_t v) {
  // Seven bits a group, highest first, with 0x80 on all but the last: 300 becomes 0x82 0x2C, and 0
  // is one zero byte. Stopping at 10 groups keeps the shift at 63 or less.
  int groups = 1;
  while (groups < 10 && (v >> (7 * groups)) != 0) ++groups;
  for (int g = groups - 1, place = 0; g >= 0; --g, ++place) {
    const uint8_t b = static_cast<uint8_t>(((v >> (7 * g)) & 0x7F) | (g > 0 ? 0x80 : 0));
    bytes_.push_back(static_cast<char>(b));
    contexts_.push_back(static_cast<uint8_t>(field * 4 + std::min(place, 2)));
  }
}

std::string CompactWriter::coded() const {
  CompactModel model(bytes_.size());
  IntervalCoder interval;
  std::string out;
  const auto put = [&out](uint8_t b) { out.push_back(static_cast<char>(b)); };
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    const int c = static_cast<unsigned char>(bytes_[i]);
    for (int k = 7; k >= 0; --k) {
      const int bit = (c >> k) & 1;
      interval.narrow(bit, interval.split(static_cast<uint32_t>(model.predict(contexts_[i]))));
      model.update(bit);
      interval.put_settled(put);
    }
  }
  interval.finish(put);
  return out;
}

CompactReader::CompactReader(std::string_view coded, std::size_t body_length)
    : model_(std::make_unique<CompactModel>(body_length)), coded_(coded), end_(body_length), length_(body_length) {
  interval_.start([this] { return next_coded(); });
}

// Defined here because the unique_ptr needs the complete CompactModel to delete it.
CompactReader::~CompactReader() = default;

uint32_t CompactReader::next_coded() {
  if (coded_position_ < coded_.size()) return static_cast<unsigned char>(coded_[coded_position_++]);
  ++past_end_;
  return 0xFF;
}

uint8_t CompactReader::take(int context) {
  int c = 0;
  for (int k = 0; k < 8; ++k) {
    const uint32_t split = interval_.split(static_cast<uint32_t>(model_->predict(context)));
    const int bit = interval_.decoded_bit(split);
    interval_.narrow(bit, split);
    model_->update(bit);
    interval_.get_settled([this] { return next_coded(); });
    c = (c << 1) | bit;
  }
  ++position_;
  return static_cast<uint8_t>(c);
}

uint64_t CompactReader::number(int field) {
  uint64_t v = 0;
  for (int place = 0; place < 10; ++place) {
    if (!has(1)) return 0;
    const uint8_t b = take(field * 4 + std::min(place, 2));
    if (place == 0 && b == 0x80) break;           // a leading zero group: another spelling
    // The tenth group shifts v left by 7, so v must be below 2^57 or its top bits would be lost.
    if (place == 9 && (v >> 57) != 0) break;      // more than 64 bits
    v = (v << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) return v;
  }
  ok_ = false;
  return 0;
}

std::string CompactReader::text(int field, std::size_t n) {
  if (!has(n)) return {};
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(take(field * 4 + 3));
  return s;
}

std::string CompactReader::counted_text(int length_field, int field, std::size_t max) {
  const uint64_t n = number(length_field);
  // Tested as 64 bits, before the cast to size_t could shorten it.
  if (n > max) ok_ = false;
  if (!ok_) return {};
  return text(field, static_cast<std::size_t>(n));
}

bool CompactReader::done() const {
  // The reader starts with 4 bytes where the writer ends with 1, so an intact stream is overrun by
  // exactly 3.
  return ok_ && position_ == length_ && end_ == length_ && coded_position_ == coded_.size() && past_end_ == 3;
}

}  // namespace kelzo
