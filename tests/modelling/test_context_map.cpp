// Hashed context map (slot hashing, bucket replacement, run records, the
// expansion of a byte seen once) and the run map.
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "modelling/context_map.h"
#include "modelling/mixer.h"
#include "modelling_fixture.h"

namespace kelzo {
namespace {

using testing::ModellingTest;

// What one bit of a context map looked like to the mixer.
struct BitView {
  int known;
  std::vector<int16_t> inputs;
  int state;  // the history byte chosen for this bit, -1 for none
};

class ContextMapTest : public ModellingTest {
 protected:
  // Codes one byte through the map, setting `contexts` at its start as an
  // owner would, and returns what each of its eight bits added.
  std::array<BitView, 8> code_byte(HashedContextMap& map, uint8_t byte, std::initializer_list<uint32_t> contexts) {
    for (uint32_t h : contexts) map.set_context(h);
    std::array<BitView, 8> bits;
    for (int k = 0; k < 8; ++k) {
      mixer.train(last_bit());
      BitView& v = bits[k];
      v.known = map.mix_into(mixer);
      v.inputs.assign(mixer.inputs.data, mixer.inputs.data + mixer.added_count);
      v.state = map.slot_ptr[0] ? *map.slot_ptr[0] : -1;
      advance((byte >> (7 - k)) & 1);
    }
    return bits;
  }

  NeuralMixer mixer{128, 1, 1, 0};
};

TEST_F(ContextMapTest, NoContextAddsNothing) {
  HashedContextMap map(stream, 1 << 16, 4);
  EXPECT_EQ(map.mix_into(mixer), 0);
  EXPECT_EQ(mixer.added_count, 0);
}

TEST_F(ContextMapTest, ConstructionPointsEverySlotAtTheFirstSlot) {
  HashedContextMap map(stream, 1 << 12, 3);
  EXPECT_EQ(map.buckets.size, 64);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(map.buckets.data) % 64, 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(map.slot_ptr[i], map.buckets[0].slots[0]);
    EXPECT_EQ(map.slot_base[i], map.buckets[0].slots[0]);
    EXPECT_EQ(map.run_ptr[i], map.buckets[0].slots[0] + 3);
  }
  EXPECT_EQ(map.active_contexts, 0);
}

TEST_F(ContextMapTest, SlotIndexIsMixedIntoTheHash) {
  HashedContextMap map(stream, 1 << 12, 3);
  map.set_context(0);
  map.set_context(0);
  map.set_context(0x12345678);
  EXPECT_EQ(map.context_hashes[0], 0u);
  EXPECT_EQ(map.context_hashes[1], 3440836609u);
  uint32_t v = 0x12345678u * 987654323u + 2;
  v = (v << 16) | (v >> 16);
  EXPECT_EQ(map.context_hashes[2], v * 123456791u + 2);
  EXPECT_EQ(map.active_contexts, 3);
}

TEST_F(ContextMapTest, SixInputsPerContextAndContextsEndWithTheByte) {
  HashedContextMap map(stream, 1 << 16, 3);
  const auto bits = code_byte(map, 0x5A, {11, 22, 33});
  for (const BitView& v : bits) EXPECT_EQ(v.inputs.size(), 18u);
  EXPECT_EQ(map.active_contexts, 0);
  EXPECT_EQ(map.mix_into(mixer), 0);  // the next byte's contexts are not set yet
}

// The map stores its inputs in whole rows; a mixer with room for exactly its
// inputs (4 contexts, 24 inputs, no padding) must still hold them (the
// sanitizer build checks the stores).
TEST_F(ContextMapTest, InputsFitAMixerOfExactlyTheirCount) {
  HashedContextMap map(stream, 1 << 12, 4);
  NeuralMixer exact{24, 1, 1, 0};
  for (uint32_t h : {1u, 2u, 3u, 4u}) map.set_context(h);
  for (int k = 0; k < 8; ++k) {
    exact.train(last_bit());
    map.mix_into(exact);
    EXPECT_EQ(exact.added_count, 24);
    advance(k & 1);
  }
}

// The run record of one context over a sequence of following bytes: count
// 2c for c repeats, odd once another byte has broken the run; the run input
// at the byte start is signed by the recorded byte's top bit.
TEST_F(ContextMapTest, RunRecordCountsAndInputs) {
  HashedContextMap map(stream, 1 << 16, 1);
  constexpr uint8_t a = 0x41, b = 0xC3;  // top bits 0 and 1
  struct Step {
    uint8_t byte;      // coded after this byte start
    int count;         // run count seen at this byte start
    uint8_t run_byte;  // and the byte it records
    int input;         // run input at bit 0
  };
  const Step steps[] = {
      {a, 0, 0, 0},
      {a, 2, a, -(25 << 3)},   // log16(3) = 25
      {a, 4, a, -(37 << 3)},   // log16(5) = 37
      {b, 6, a, -(44 << 3)},   // log16(7) = 44
      {b, 1, b, 16 << 2},      // broken run: half weight
      {b, 3, b, 32 << 2},      // log16(4) << 2 = 128
  };
  for (const Step& s : steps) {
    const auto bits = code_byte(map, s.byte, {777});
    EXPECT_EQ(bits[0].inputs[0], s.input) << "byte start with count " << s.count;
    // One context only, so the record updated at this start is the one chosen.
    EXPECT_EQ(map.run_ptr[0][0], s.count);
    EXPECT_EQ(map.run_ptr[0][1], s.run_byte);
  }
  // The record chosen at the last start is updated only at the next one.
  const uint8_t* run = map.run_ptr[0];
  code_byte(map, b, {777});
  EXPECT_EQ(run[0], 5);
  EXPECT_EQ(run[1], b);
}

TEST_F(ContextMapTest, RunInputFollowsTheRecordedBitsUntilTheyDiffer) {
  HashedContextMap map(stream, 1 << 16, 1);
  constexpr uint8_t r = 0xB4;  // 1011 0100
  for (int i = 0; i < 2; ++i) code_byte(map, r, {5});  // count 4 at the next start
  const auto same = code_byte(map, r, {5});
  const int magnitude = 37 << 3;  // log16(5) << 3
  for (int k = 0; k < 8; ++k) {
    const int bit = (r >> (7 - k)) & 1;
    EXPECT_EQ(same[k].inputs[0], bit ? magnitude : -magnitude) << "k " << k;
  }
  // 0xB0 = 1011 0000 first differs at bit 5 (k = 5), so from k = 6 the input is 0.
  const auto differ = code_byte(map, 0xB0, {5});
  const int magnitude6 = 44 << 3;  // count 6
  for (int k = 0; k < 8; ++k) {
    const int bit = (r >> (7 - k)) & 1;
    const int want = k <= 5 ? (bit ? magnitude6 : -magnitude6) : 0;
    EXPECT_EQ(differ[k].inputs[0], want) << "k " << k;
  }
}

// First occurrence: histories for the first two bits only. Second (with the
// record of one following byte): that byte is expanded into single-bit
// histories, so all eight bits are known.
TEST_F(ContextMapTest, SecondOccurrenceExpandsTheRecordedByte) {
  HashedContextMap map(stream, 1 << 16, 1);
  constexpr uint8_t a = 0x9C;  // 1001 1100
  const auto first = code_byte(map, a, {1001});
  for (int k = 0; k < 8; ++k) EXPECT_EQ(first[k].known, 0) << "k " << k;
  for (int k = 0; k < 2; ++k) EXPECT_EQ(first[k].state, 0) << "k " << k;
  for (int k = 2; k < 8; ++k) EXPECT_EQ(first[k].state, -1) << "k " << k;

  code_byte(map, 0x00, {2002});  // records a after context 1001
  const auto second = code_byte(map, a, {1001});
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(second[k].known, 1) << "k " << k;
    EXPECT_EQ(second[k].state, 1 + ((a >> (7 - k)) & 1)) << "k " << k;  // state 1 after a 0, 2 after a 1
  }
}

// The five history inputs of every context are those of `add_state_inputs`
// on that context's state map, bit after bit, whatever state each bit picks
// (the map computes them itself to order its loads, so hold it to the rule).
TEST_F(ContextMapTest, HistoryInputsAreThoseOfTheStateMap) {
  HashedContextMap map(stream, 1 << 12, 3);
  StateProbMap shadow[3];
  NeuralMixer expected{32, 1, 1, 0};
  const uint8_t text[] = "abracadabra, abracadabra; cadabra abra";
  for (int pos = 0; pos + 1 < static_cast<int>(sizeof text); ++pos) {
    const uint32_t order1 = text[pos > 0 ? pos - 1 : 0];
    for (uint32_t h : {0u, order1, order1 * 31 + text[pos > 1 ? pos - 2 : 0]}) map.set_context(h);
    for (int k = 0; k < 8; ++k) {
      mixer.train(last_bit());
      expected.train(last_bit());
      const int known = map.mix_into(mixer);
      int expected_known = 0;
      for (int i = 0; i < 3; ++i) {
        expected.add_input(mixer.inputs.data[6 * i]);  // the run input, checked elsewhere
        expected_known +=
            add_state_inputs(expected, map.slot_ptr[i] ? *map.slot_ptr[i] : 0, shadow[i], last_bit());
      }
      ASSERT_EQ(known, expected_known) << "byte " << pos << " bit " << k;
      for (int j = 0; j < 18; ++j) {
        ASSERT_EQ(mixer.inputs.data[j], expected.inputs.data[j]) << "byte " << pos << " bit " << k << " input " << j;
      }
      advance((text[pos] >> (7 - k)) & 1);
    }
  }
}

// Contexts seen for the first time have no history from bit 2 on, and the
// map reports none of them known.
TEST_F(ContextMapTest, NewContextsHaveNoHistoryFromBitTwo) {
  HashedContextMap map(stream, 1 << 16, 2);
  const auto bits = code_byte(map, 0xFF, {1, 2});
  for (int k = 2; k < 8; ++k) {
    EXPECT_EQ(bits[k].state, -1) << "k " << k;
    EXPECT_EQ(bits[k].known, 0) << "k " << k;
  }
  EXPECT_EQ(map.slot_ptr[1], nullptr);
}

// ---- the map against a plain reading of its rules ---------------------------

// The per-bit step written plainly, one context after another with every
// step in the order the rules give it (update, lookup, run input, state-map
// inputs), on a map of its own. The map under test splits the step into two
// passes and moves reads ahead of stores where that cannot change a value;
// this twin holds it to the same inputs, tables and generator draws.
class PlainContextMap {
 public:
  PlainContextMap(StreamState& stream, uint32_t size_bytes, int n)
      : stream(stream), map(stream, size_bytes, n) {}

  void set_context(uint32_t h) { map.set_context(h); }

  int mix_into(NeuralMixer& mixer) {
    const int k = stream.coding_state.bit_index;
    const int y = stream.coding_state.last_bit;
    const uint32_t pb = stream.coding_state.partial_byte;
    int known = 0;
    for (int i = 0; i < map.active_contexts; ++i) {
      if (uint8_t* prev = map.slot_ptr[i])
        *prev = static_cast<uint8_t>(advance_state(*prev, y, stream.random));
      uint8_t* const run = map.run_ptr[i];
      uint8_t* p = nullptr;
      const uint32_t h = map.context_hashes[i];
      if (k == 0) {
        p = map.buckets[(h + pb) & map.bucket_mask].find(static_cast<uint16_t>(h >> 16));
        map.slot_base[i] = p;
        if (p[3] == 2) expand(h, p);
        const uint8_t b1 = stream.back(1);
        if (run[0] != 0 && run[1] == b1) {
          if (run[0] < 254) run[0] = static_cast<uint8_t>(run[0] + 2);
        } else {
          run[0] = run[0] == 0 ? 2 : 1;
        }
        run[1] = b1;
        map.run_ptr[i] = p + 3;
      } else if (k == 1) {
        p = map.slot_base[i] + 1 + (pb & 1);
      } else if (map.run_ptr[i][0] != 0) {  // from bit 2, only contexts with a record
        if (k == 2 || k == 5) {
          p = map.buckets[(h + pb) & map.bucket_mask].find(static_cast<uint16_t>(h >> 16));
          map.slot_base[i] = p;
        } else {
          p = map.slot_base[i] + (k == 3 || k == 6 ? 1 + (pb & 1) : 3 + (pb & 3));
        }
      }
      map.slot_ptr[i] = p;
      const int state = p ? *p : 0;
      const uint8_t* const r = map.run_ptr[i];
      const int count = r[0];
      const int magnitude = count == 0 ? 0 : count % 2 == 0 ? 8 * log16(count + 1) : 4 * log16(count + 1);
      const bool agree = ((r[1] + 256u) >> (8 - k)) == pb;
      const int bit = (r[1] >> (7 - k)) & 1;
      mixer.add_input(agree ? (bit ? magnitude : -magnitude) : 0);
      known += add_state_inputs(mixer, state, map.state_maps[i], y);
    }
    if (k == 7) map.active_contexts = 0;
    return known;
  }

  StreamState& stream;
  HashedContextMap map;  // its tables and per-context pointers; its own step is not used

 private:
  // A byte recorded once becomes single-bit histories at bit 2 and bit 5.
  void expand(uint32_t h, uint8_t* slot) {
    const uint16_t check = static_cast<uint16_t>(h >> 16);
    const int d = slot[4] + 256;
    const auto bit = [d](int j) { return (d >> j) & 1; };
    uint8_t* s2 = map.buckets[(h + (d >> 6)) & map.bucket_mask].find(check);
    s2[0] = static_cast<uint8_t>(1 + bit(5));
    s2[1 + bit(5)] = static_cast<uint8_t>(1 + bit(4));
    s2[3 + ((d >> 4) & 3)] = static_cast<uint8_t>(1 + bit(3));
    uint8_t* s5 = map.buckets[(h + (d >> 3)) & map.bucket_mask].find(check);
    s5[0] = static_cast<uint8_t>(1 + bit(2));
    s5[1 + bit(2)] = static_cast<uint8_t>(1 + bit(1));
    s5[3 + ((d >> 1) & 3)] = static_cast<uint8_t>(1 + bit(0));
    slot[6] = 0;
  }
};

struct TwinCase {
  const char* name;
  uint32_t table_bytes;  // small tables force replacements and shared buckets
  int contexts;
  int alphabet;          // bytes drawn from 0..alphabet-1; 1 saturates every history
  bool equal_hashes;     // every context gets the same hash (colliding contexts)
  int skip_every;        // a context slot left unset every so many bytes (0: never)
};

// Random streams through both: empty contexts (new ones, and slots left
// unset), contexts seen once (the expansion), saturated histories (long runs
// of one byte, where the damping draws), colliding contexts (equal hashes,
// a table of 64 buckets), and mixtures.
TEST_F(ContextMapTest, TwoPassStepEqualsThePlainStep) {
  const TwinCase cases[] = {
      {"mixed", 1 << 16, 9, 256, false, 0},
      {"small alphabet in a tiny table", 1 << 12, 9, 4, false, 0},
      {"saturated", 1 << 12, 6, 1, false, 0},
      {"colliding", 1 << 12, 5, 8, true, 0},
      {"slots left unset", 1 << 12, 7, 16, false, 3},
  };
  for (const TwinCase& c : cases) {
    StreamState stream{0, 1 << 16};  // each case a fresh stream, shared by both maps
    HashedContextMap map(stream, c.table_bytes, c.contexts);
    PlainContextMap plain(stream, c.table_bytes, c.contexts);
    NeuralMixer twin_mixer{64, 1, 1, 0};
    std::mt19937 rng(static_cast<uint32_t>(c.table_bytes + c.contexts + c.alphabet));
    for (int pos = 0; pos < 3000; ++pos) {
      const uint8_t byte = static_cast<uint8_t>(rng() % c.alphabet);
      // Contexts of the last bytes, so that they repeat as the stream does.
      const uint32_t b1 = stream.back(1), b2 = stream.back(2);
      const int set = c.skip_every != 0 && pos % c.skip_every == 0 ? c.contexts - 1 : c.contexts;
      for (int i = 0; i < set; ++i) {
        const uint32_t h = c.equal_hashes ? b1 : (i == 0 ? 0 : i == 1 ? b1 : b1 * 773 + b2 * (i + 1));
        map.set_context(h);
        plain.set_context(h);
      }
      for (int k = 0; k < 8; ++k) {
        mixer.train(stream.coding_state.last_bit);
        twin_mixer.train(stream.coding_state.last_bit);
        const Random32 before = stream.random;
        const int known = map.mix_into(mixer);
        const Random32 after = stream.random;
        stream.random = before;
        const int plain_known = plain.mix_into(twin_mixer);
        ASSERT_EQ(stream.random.step, after.step) << c.name << " byte " << pos << " bit " << k;
        ASSERT_EQ(known, plain_known) << c.name << " byte " << pos << " bit " << k;
        ASSERT_EQ(mixer.added_count, twin_mixer.added_count);
        for (int j = 0; j < mixer.added_count; ++j) {
          ASSERT_EQ(mixer.inputs[j], twin_mixer.inputs[j]) << c.name << " byte " << pos << " bit " << k << " input " << j;
        }
        stream.coding_state.last_bit = (byte >> (7 - k)) & 1;
        stream.take_coded_bit();
      }
    }
    for (int32_t b = 0; b < map.buckets.size; ++b) {
      ASSERT_EQ(std::memcmp(&map.buckets[b], &plain.map.buckets[b], sizeof(HistoryBucket)), 0)
          << c.name << " bucket " << b;
    }
  }
}

// ---- packed buckets ---------------------------------------------------------

struct PackCase {
  const char* name;
  uint32_t table_bytes;
  int contexts;
  int32_t packed;  // buckets packed before they move into the table
  int alphabet;
  bool unpacked_by_the_end;
};

// A map that starts with its buckets packed gives, bit for bit, what the
// same map on its table gives: before, across and after the move into the
// table (at the first bit, mid-stream and in a table small enough that
// contexts share buckets), and without a move, which here is made at the end
// so that the tables can be compared.
TEST_F(ContextMapTest, PackedBucketsGiveWhatTheTableGives) {
  const PackCase cases[] = {
      {"moved at the first bit", 1 << 16, 9, 1, 256, true},
      {"moved mid-stream", 1 << 16, 9, 400, 256, true},
      {"moved, sharing buckets", 1 << 12, 6, 40, 8, true},
      {"never moved", 1 << 16, 5, 1 << 14, 4, false},
  };
  for (const PackCase& c : cases) {
    // Both maps work on one fresh stream; each bit is mixed by the packed
    // one first, then by the plain one from the same generator state.
    StreamState s{0, 1 << 16};
    HashedContextMap packed(s, c.table_bytes, c.contexts, c.packed);
    HashedContextMap table(s, c.table_bytes, c.contexts, 0);
    ASSERT_NE(packed.packed, nullptr) << c.name;
    ASSERT_EQ(table.packed, nullptr) << c.name;
    NeuralMixer mixer{64, 1, 1, 0};
    NeuralMixer twin_mixer{64, 1, 1, 0};
    std::mt19937 rng(static_cast<uint32_t>(c.packed));
    for (int pos = 0; pos < 2000; ++pos) {
      const uint8_t byte = static_cast<uint8_t>(rng() % c.alphabet);
      const uint32_t b1 = s.back(1), b2 = s.back(2);
      for (int i = 0; i < c.contexts; ++i) {
        const uint32_t h = i == 0 ? 0 : b1 * 773 + b2 * (i + 1) + (i > 4 ? s.back(3) << 8 : 0);
        packed.set_context(h);
        table.set_context(h);
      }
      for (int k = 0; k < 8; ++k) {
        mixer.train(s.coding_state.last_bit);
        twin_mixer.train(s.coding_state.last_bit);
        const Random32 before = s.random;
        const int known = packed.mix_into(mixer);
        const Random32 after = s.random;
        s.random = before;
        ASSERT_EQ(known, table.mix_into(twin_mixer)) << c.name << " byte " << pos << " bit " << k;
        ASSERT_EQ(s.random.step, after.step) << c.name << " byte " << pos << " bit " << k;
        ASSERT_EQ(mixer.added_count, twin_mixer.added_count);
        for (int j = 0; j < mixer.added_count; ++j) {
          ASSERT_EQ(mixer.inputs[j], twin_mixer.inputs[j]) << c.name << " byte " << pos << " bit " << k << " input " << j;
        }
        s.coding_state.last_bit = (byte >> (7 - k)) & 1;
        s.take_coded_bit();
      }
    }
    EXPECT_EQ(packed.packed == nullptr, c.unpacked_by_the_end) << c.name;
    if (packed.packed) packed.unpack();
    for (int32_t b = 0; b < table.buckets.size; ++b) {
      ASSERT_EQ(std::memcmp(&packed.buckets[b], &table.buckets[b], sizeof(HistoryBucket)), 0) << c.name << " bucket " << b;
    }
    const auto offset = [](const HashedContextMap& m, const uint8_t* p) {
      return p ? p - reinterpret_cast<const uint8_t*>(m.buckets.data) : -1;
    };
    for (int i = 0; i < c.contexts; ++i) {
      EXPECT_EQ(offset(packed, packed.slot_ptr[i]), offset(table, table.slot_ptr[i])) << c.name << " context " << i;
      EXPECT_EQ(offset(packed, packed.slot_base[i]), offset(table, table.slot_base[i])) << c.name << " context " << i;
      EXPECT_EQ(offset(packed, packed.run_ptr[i]), offset(table, table.run_ptr[i])) << c.name << " context " << i;
    }
  }
}

// Only a large table packs its buckets, and only when the input's buckets,
// about one per context and byte, should fit the packing.
TEST_F(ContextMapTest, OnlyALargeTableOnASmallInputPacks) {
  constexpr uint32_t large = HashedContextMap::packing_table_buckets * 64;
  constexpr uint64_t fits = HashedContextMap::default_packed_buckets / 2;  // two contexts
  struct Case {
    uint32_t table_bytes;
    uint64_t input_bytes;
    bool packs;
  };
  const Case cases[] = {{large, 1000, true}, {large, fits, true}, {large, fits + 1, false}, {large / 2, 1000, false}};
  for (const Case& k : cases) {
    StreamState s{0, 1 << 16, k.input_bytes};
    HashedContextMap map(s, k.table_bytes, 2);
    EXPECT_EQ(map.packed != nullptr, k.packs) << k.table_bytes << " bytes, input " << k.input_bytes;
  }
  // A stream that does not know its input size keeps its buckets in the table.
  HashedContextMap map(stream, large, 2);
  EXPECT_EQ(map.packed, nullptr);
}

// ---- bucket replacement -----------------------------------------------------

struct ReplaceCase {
  std::array<uint8_t, 7> first_states;
  int victim;
};

TEST(HistoryBucketTest, ReplacesTheLeastDevelopedSlotOutsideTheTwoRecent) {
  const ReplaceCase cases[] = {
      {{9, 9, 9, 9, 9, 9, 9}, 0},
      {{5, 4, 0, 3, 6, 1, 7}, 3},   // 2 and 5 are recent, whatever their states
      {{8, 8, 1, 8, 2, 1, 2}, 4},   // tie between 4 and 6: the lower index
      {{9, 9, 0, 9, 9, 0, 1}, 6},
  };
  for (const ReplaceCase& c : cases) {
    HistoryBucket bucket{};
    for (int i = 0; i < 7; ++i) {
      bucket.checks[i] = static_cast<uint16_t>(100 + i);
      for (int j = 0; j < 7; ++j) bucket.slots[i][j] = 33;
      bucket.slots[i][0] = c.first_states[i];
    }
    bucket.recent = (5 << 4) | 2;
    uint8_t* slot = bucket.find(999);
    EXPECT_EQ(slot, bucket.slots[c.victim]);
    EXPECT_EQ(bucket.checks[c.victim], 999);
    EXPECT_EQ(bucket.recent, 0xF0 | c.victim);
    for (int j = 0; j < 7; ++j) EXPECT_EQ(slot[j], 0);
    for (int i = 0; i < 7; ++i) {
      if (i != c.victim) {
        EXPECT_EQ(bucket.checks[i], 100 + i);
      }
    }
  }
}

TEST(HistoryBucketTest, HitsUpdateRecency) {
  HistoryBucket bucket{};
  for (int i = 0; i < 7; ++i) bucket.checks[i] = static_cast<uint16_t>(100 + i);
  bucket.recent = (5 << 4) | 2;
  EXPECT_EQ(bucket.find(102), bucket.slots[2]);  // most recent: recency unchanged
  EXPECT_EQ(bucket.recent, 0x52);
  EXPECT_EQ(bucket.find(104), bucket.slots[4]);
  EXPECT_EQ(bucket.recent, 0x24);
  EXPECT_EQ(bucket.find(105), bucket.slots[5]);
  EXPECT_EQ(bucket.recent, 0x45);
}

TEST(HistoryBucketTest, NewBucketIsFilledFromSlotOne) {
  // Zero-filled: recency names slot 0 twice, so slot 0 is protected.
  HistoryBucket bucket{};
  EXPECT_EQ(bucket.find(7), bucket.slots[1]);
  EXPECT_EQ(bucket.recent, 0xF1);
  EXPECT_EQ(bucket.find(8), bucket.slots[0]);  // only slot 1 is recent now
  EXPECT_EQ(bucket.recent, 0xF0);
}

#ifdef KELZO_CONTEXT_MAP_SSE2
// The vector bucket search against the plain one on random buckets: checks
// drawn from a few values so that slots collide, empty buckets, and a query
// equal to the eighth lane (the recency byte and the first slot's first
// byte), which must never match.
TEST(HistoryBucketTest, VectorSearchEqualsPlainSearch) {
  std::mt19937 rng(77);
  for (int round = 0; round < 20000; ++round) {
    HistoryBucket bucket{};
    const int kind = round % 4;
    if (kind != 0) {  // kind 0: a new, all-zero bucket
      for (int i = 0; i < 7; ++i) bucket.checks[i] = static_cast<uint16_t>(kind == 1 ? rng() : rng() % 3);
      bucket.recent = static_cast<uint8_t>(rng());
      bucket.slots[0][0] = static_cast<uint8_t>(rng());
    }
    const uint16_t eighth = static_cast<uint16_t>(bucket.recent | (bucket.slots[0][0] << 8));
    const uint16_t queries[] = {0, 1, 2, bucket.checks[rng() % 7], eighth, static_cast<uint16_t>(rng())};
    for (const uint16_t q : queries) {
      ASSERT_EQ(bucket.matches_sse2(q), bucket.matches_scalar(q)) << "round " << round << " check " << q;
    }
  }
}

// The vector row copy against the plain one, at every alignment of the
// destination: eight values written, nothing beside them.
TEST(ContextMapRowTest, VectorCopyEqualsPlainCopy) {
  std::mt19937 rng(78);
  alignas(16) int16_t row[8];
  for (int round = 0; round < 64; ++round) {
    for (int16_t& v : row) v = static_cast<int16_t>(rng());
    for (int at = 0; at < 8; ++at) {
      int16_t a[24], b[24];
      for (int j = 0; j < 24; ++j) a[j] = b[j] = static_cast<int16_t>(1000 + j);
      copy_input_row_sse2(a + at, row);
      copy_input_row_scalar(b + at, row);
      for (int j = 0; j < 24; ++j) ASSERT_EQ(a[j], b[j]) << "at " << at << " value " << j;
    }
  }
}
#endif

// ---- run map ----------------------------------------------------------------

struct Entry {
  uint16_t check;
  uint8_t count, value;
};

void fill_group(RunMap& m, const std::array<Entry, 8>& entries) {
  for (int i = 0; i < 8; ++i) m.run_table[i] = {entries[i].check, entries[i].count, entries[i].value};
}

void expect_group(const RunMap& m, const std::array<Entry, 8>& entries) {
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(m.run_table[i].check, entries[i].check) << "entry " << i;
    EXPECT_EQ(m.run_table[i].count, entries[i].count) << "entry " << i;
    EXPECT_EQ(m.run_table[i].value, entries[i].value) << "entry " << i;
  }
}

// h = c << 16 lands in group 0 of a 64-entry map with check c.
constexpr uint32_t group0(uint16_t check) { return static_cast<uint32_t>(check) << 16; }

TEST_F(ModellingTest, RunMapFullGroupDropsTheWeakerOfTheLastTwo) {
  struct Case {
    uint8_t count6, count7;
    int victim;
  };
  const Case cases[] = {{3, 3, 7}, {3, 2, 7}, {2, 3, 6}};
  for (const Case& c : cases) {
    RunMap m(stream, 64);
    std::array<Entry, 8> before;
    for (int i = 0; i < 8; ++i) before[i] = {static_cast<uint16_t>(1 + i), 9, static_cast<uint8_t>(i)};
    before[6].count = c.count6;
    before[7].count = c.count7;
    fill_group(m, before);
    EXPECT_EQ(m.find(group0(20)), &m.run_table[0]);
    std::array<Entry, 8> after;
    after[0] = {20, 0, 0};
    for (int i = 1; i <= c.victim; ++i) after[i] = before[i - 1];
    for (int i = c.victim + 1; i < 8; ++i) after[i] = before[i];
    expect_group(m, after);
  }
}

TEST_F(ModellingTest, RunMapHitMovesToTheFront) {
  RunMap m(stream, 64);
  std::array<Entry, 8> before;
  for (int i = 0; i < 8; ++i) before[i] = {static_cast<uint16_t>(1 + i), static_cast<uint8_t>(10 + i), static_cast<uint8_t>(i)};
  fill_group(m, before);
  m.find(group0(4));  // entry 3
  expect_group(m, std::array<Entry, 8>{before[3], before[0], before[1], before[2], before[4], before[5], before[6], before[7]});
  m.find(group0(4));  // already in front: nothing moves
  expect_group(m, std::array<Entry, 8>{before[3], before[0], before[1], before[2], before[4], before[5], before[6], before[7]});
}

TEST_F(ModellingTest, RunMapClaimsFreeEntries) {
  RunMap m(stream, 64);  // construction selected check 0 in group 0, still free
  m.run_table[0].count = 1;
  m.find(group0(7));
  expect_group(m, std::array<Entry, 8>{{{7, 0, 0}, {0, 1, 0}, {}, {}, {}, {}, {}, {}}});
  // The check mixes the hash's halves.
  RunMap n(stream, 64);
  EXPECT_EQ(n.find(0x00030001u)->check, 2);
  EXPECT_EQ(n.find(0x00030001u), &n.run_table[8]);  // (h << 3) & 63 = 8
}

TEST_F(ModellingTest, RunMapCountsRepeatsUpTo255) {
  RunMap m(stream, 64);
  stream.history.at(0) = 0x5A;
  stream.coding_state.byte_count = 1;
  m.set_context(group0(3));  // newcomer at the front with count 0
  EXPECT_EQ(m.current->count, 0);
  EXPECT_EQ(m.run_table[1].count, 1);  // construction's entry got the byte
  NeuralMixer mixer(8, 1, 1, 0);
  EXPECT_EQ(m.mix_into(mixer), 0);
  EXPECT_EQ(mixer.added_count, 1);
  for (int i = 0; i < 300; ++i) m.set_context(group0(3));
  EXPECT_EQ(m.current->count, 255);
  EXPECT_EQ(m.current->value, 0x5A);
  stream.history.at(1) = 0x11;
  stream.coding_state.byte_count = 2;
  m.set_context(group0(3));
  EXPECT_EQ(m.current->count, 1);
  EXPECT_EQ(m.current->value, 0x11);
}

TEST_F(ModellingTest, RunMapPredict) {
  struct Case {
    uint8_t count, value;
    int bit_index;
    uint32_t partial_byte;
    int input;
  };
  const Case cases[] = {
      {255, 0x80, 0, 1, 128 * 8},      // log16(256) = 128
      {255, 0x00, 0, 1, -128 * 8},
      {0, 0x00, 0, 1, 0},              // empty: log16(1) = 0
      {3, 0xA5, 3, 0b1101, -32 * 8},   // 0xA5 = 1010 0101: prefix 101 agrees, next bit 0
      {3, 0xA5, 3, 0b1111, 0},         // prefix disagrees
      {1, 0xA5, 7, 0b11010010, 16 * 8},  // last bit of 0xA5 is 1
  };
  for (const Case& c : cases) {
    RunMap m(stream, 64);
    *m.current = {0, c.count, c.value};
    stream.coding_state.bit_index = c.bit_index;
    stream.coding_state.partial_byte = c.partial_byte;
    EXPECT_EQ(m.predict(), c.input) << int(c.count) << " " << int(c.value) << " k " << c.bit_index;
  }
}

}  // namespace
}  // namespace kelzo
