// The interval arithmetic on its own, at the shares neither coder's model
// reaches often: the extremes 1 and 4095 (the compact trailer's coder passes
// its probabilities as they are), bits against the odds, and the decoder's
// reads past the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coding/interval_coder.h"

namespace kelzo::testing {
namespace {

// Checks that a decoder gives back the bits an encoder was fed, under several ways of choosing
// each bit's share. For each case the random bits and their shares are fixed first, then coded
// into a string, then decoded from it with the same shares. Each coder splits, narrows and moves
// settled bytes once per bit, in step.
struct Shares {
  const char* name;
  uint32_t (*share)(std::mt19937& rng, int bit);
};

TEST(IntervalCoder, RoundTripsAnyShareAndReadsThreeBytesPastTheEnd) {
  const Shares cases[] = {
      {"smallest share", [](std::mt19937&, int) { return 1u; }},
      {"largest share", [](std::mt19937&, int) { return 4095u; }},
      {"extremes against the bit", [](std::mt19937&, int bit) { return bit ? 1u : 4095u; }},
      {"extremes for the bit", [](std::mt19937&, int bit) { return bit ? 4095u : 1u; }},
      {"any share", [](std::mt19937& rng, int) { return 1 + static_cast<uint32_t>(rng() % 4095); }},
  };
  for (const Shares& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    std::vector<int> bits(20000);
    std::vector<uint32_t> shares(bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) {
      bits[i] = static_cast<int>(rng() & 1);
      // The share may depend on the bit itself, which the decoder cannot know beforehand, so it is
      // stored for replay.
      shares[i] = c.share(rng, bits[i]);
    }

    IntervalCoder encoder;
    std::string coded;
    const auto put = [&coded](uint8_t b) { coded.push_back(static_cast<char>(b)); };
    for (std::size_t i = 0; i < bits.size(); ++i) {
      encoder.narrow(bits[i], encoder.split(shares[i]));
      encoder.put_settled(put);
    }
    encoder.finish(put);

    IntervalCoder decoder;
    std::size_t next = 0;
    int past_end = 0;
    const auto get = [&]() -> int {
      // Where char is signed, a coded byte 0xFF would come back as -1 without this cast.
      if (next < coded.size()) return static_cast<unsigned char>(coded[next++]);
      ++past_end;
      return 0xFF;
    };
    decoder.start(get);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < bits.size(); ++i) {
      const uint32_t split = decoder.split(shares[i]);
      const int bit = decoder.decoded_bit(split);
      wrong += bit != bits[i];
      // Narrows by the decoder's own bit, not the expected one, so one error can spoil those after
      // it.
      decoder.narrow(bit, split);
      decoder.get_settled(get);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(next, coded.size());
    // An exact count: two or four reads past the end fail too.
    EXPECT_EQ(past_end, 3);
  }
}

}  // namespace
}  // namespace kelzo::testing
