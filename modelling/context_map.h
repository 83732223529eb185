// Hashed context map and run map: turn per-byte context hashes into per-bit
// mixer inputs from bit histories and run records.
//
// A `HashedContextMap` owns a table of 64-byte buckets (one cache line each,
// 64-byte aligned), per-context-slot pointers into it and one `StateProbMap`
// per slot. A bucket holds seven slots of seven bytes; a slot found at a
// byte start serves the byte's first two bits and keeps the run record (the
// byte that last followed the context and how often in a row); slots found
// at bit 2 and bit 5 serve the next three bits each. A `RunMap` owns groups
// of eight 4-byte run entries kept in most-recently-used order. Both live
// for the whole run and are never cleared between files.
//
// Call order per byte: `set_context` for every context at the byte start
// (`bit_index` 0), in a fixed order, at most N for a hashed map; then one
// `mix_into` per coded bit. A hashed map forgets its contexts after the call
// at `bit_index` 7. Both read `last_bit`, `bit_index`, `partial_byte` and
// `back(1)` from the stream's state, which they keep a reference to.
//
// Look-ahead: `set_context` starts fetching the bucket of the byte-start
// lookup, and at bits 1 and 4 both buckets the next lookup may touch (one per
// value of the coming bit) are fetched, so a lookup rarely waits on memory.
// Each bit asks for a context's state-map entry as soon as its state is
// known, and the bucket table asks the system for large pages. All of this
// only touches caches and page sizes; it never changes a prediction.
//
// A bit is coded in two passes over the contexts: first, in context order,
// the history updates, lookups and run inputs (they share the bucket table
// and the generator); then the state-map inputs, which are independent per
// context. Every input lands at its fixed index either way.
//
// Few buckets in use: a map whose table is large and whose input is small
// (about one bucket per context and byte of the stream's
// `expected_coded_bytes` fits the packing) starts with its buckets packed
// one after another in the order they are first touched, found through an
// index by their place in the table. One context's lookups in one byte land within 64 buckets of its
// hash, which in the table is a page of its own, so a small input would
// otherwise cost a page per context and byte. Before a bit could claim more
// buckets than the packing holds, every packed bucket moves to its place in
// the table, and the pointers into it along; from then on the map works on
// the table alone. Only memory differs: a bucket holds the same bytes either
// way.
//
// Trusted, not checked: no more than N contexts per byte; a table size of 64
// times a power of two, at least 64 buckets (so that a context's bit-2 and
// bit-5 slots never lie in its byte-start bucket, which the step relies on
// when it reads a run record ahead of a history update); a run map of a
// power of two, at least 8, entries.
//
// Part of the archive format: the slot-hash mixing, the bucket and slot
// layout, the replacement rule, the expansion of a first-seen byte, the run
// count encoding and both maps' input formulas.
// The archive format as a whole: doc/format.md.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>

// The bucket search and the row copy use SSE2 (the x86-64 baseline) where the
// processor has it and the build does not ask for plain code only.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <emmintrin.h>
#define KELZO_CONTEXT_MAP_SSE2 1
#endif

#include "modelling/coding_state.h"
#include "modelling/mixer.h"
#include "modelling/numeric.h"
#include "modelling/state_map.h"
#include "modelling/tracked_array.h"

namespace kelzo {

inline void prefetch(const void* p) { __builtin_prefetch(p); }

// Copies one row of eight 16-bit inputs (a context's five history inputs and
// three spare values) to `to`, which need not be aligned; `from` is 16-byte
// aligned.
inline void copy_input_row_scalar(int16_t* to, const int16_t* from) {
  for (int j = 0; j < 8; ++j) to[j] = from[j];
}
#ifdef KELZO_CONTEXT_MAP_SSE2
inline void copy_input_row_sse2(int16_t* to, const int16_t* from) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_load_si128(reinterpret_cast<const __m128i*>(from)));
}
#endif
inline void copy_input_row(int16_t* to, const int16_t* from) {
#if defined(KELZO_CONTEXT_MAP_SSE2) && !defined(KELZO_SCALAR_KERNELS)
  copy_input_row_sse2(to, from);
#else
  copy_input_row_scalar(to, from);
#endif
}

// One cache line: seven 16-bit checks, the recency byte, seven 7-byte slots.
//
// Byte-start slot: byte 0 history of bit 1; bytes 1..2 history of bit 2 by
// bit 1; byte 3 run count; byte 4 run byte; bytes 5..6 no history.
// Bit-2 or bit-5 slot: byte 0 first bit of the group; 1..2 second bit by the
// first; 3..6 third bit by the first two.
//
// Run count c: 0 no byte recorded; even c, the run byte followed c/2 times in
// a row and no other byte ever did; odd c, another byte came earlier and the
// run byte has followed (c + 1)/2 times in a row since.
struct HistoryBucket {
  uint16_t checks[7];  // high half of the owning context hash, per slot
  uint8_t recent;      // low nibble: slot used last; high nibble: the one before (15 none)
  uint8_t slots[7][7];

  // The slot owned by `check`, claiming one if no slot has it. The two most
  // recently used slots are never replaced; among the others the one whose
  // first history state is smallest goes, the lowest index on ties.
  // Bit i set (twice, for bytes 2i and 2i + 1) where slot i has `check`.
  uint32_t matches_scalar(uint16_t check) const {
    uint32_t bits = 0;
    for (int i = 0; i < 7; ++i) bits |= (checks[i] == check ? 3u : 0u) << (2 * i);
    return bits;
  }
#ifdef KELZO_CONTEXT_MAP_SSE2
  uint32_t matches_sse2(uint16_t check) const {
    // All seven checks compared at once; the eighth lane (the recency byte
    // and a slot byte) is masked off.
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(checks));
    const __m128i equal = _mm_cmpeq_epi16(lanes, _mm_set1_epi16(static_cast<int16_t>(check)));
    return static_cast<uint32_t>(_mm_movemask_epi8(equal)) & 0x3FFFu;
  }
#endif
  uint32_t matches(uint16_t check) const {
#if defined(KELZO_CONTEXT_MAP_SSE2) && !defined(KELZO_SCALAR_KERNELS)
    return matches_sse2(check);
#else
    return matches_scalar(check);
#endif
  }

  uint8_t* find(uint16_t check) {
    const int last = recent & 15;
    assert(last < 7);  // a replacement or a hit always writes a real slot here
    const uint32_t hits = matches(check);
    if (hits != 0) {
      if ((hits >> (2 * last)) & 1) return slots[last];
      const int i = __builtin_ctz(hits) >> 1;  // the lowest index, as a scan would find
      recent = static_cast<uint8_t>((recent << 4) | i);
      return slots[i];
    }
    const int before = recent >> 4;
    int victim = -1;
    int victim_state = 256;
    for (int i = 0; i < 7; ++i) {
      if (i != last && i != before && slots[i][0] < victim_state) {
        victim = i;
        victim_state = slots[i][0];
      }
    }
    checks[victim] = check;
    recent = static_cast<uint8_t>(0xF0 | victim);
    for (int j = 0; j < 7; ++j) slots[victim][j] = 0;
    return slots[victim];
  }
};
static_assert(sizeof(HistoryBucket) == 64, "a bucket is one cache line");

// Buckets of a table packed in the order they were first touched; see the
// header. Holds at most `capacity` buckets; claiming one more is the
// caller's to prevent. pages: how its store chooses its page size.
struct PackedBuckets {
  PackedBuckets(int32_t capacity, PagePolicy pages);

  // The bucket at `index` of the table, claimed zero-filled if new.
  HistoryBucket* at(uint32_t index) {
    uint32_t s = (index * 2654435761u) >> index_shift;
    for (;;) {
      const uint32_t pos = positions.data[s];
      if (pos == 0) return claim(s, index);
      if (owners.data[pos - 1] == index) return &store.data[pos - 1];
      s = (s + 1) & index_mask;
    }
  }

  HistoryBucket* claim(uint32_t s, uint32_t index) {
    assert(used < capacity);
    positions.data[s] = static_cast<uint32_t>(++used);
    owners.data[used - 1] = index;
    return &store.data[used - 1];
  }

  int32_t capacity;
  int32_t used = 0;
  TrackedArray<HistoryBucket, 64> store;  // claimed buckets, in claim order
  TrackedArray<uint32_t> owners;          // per stored bucket, its index in the table
  TrackedArray<uint32_t> positions;       // open addressing by index: stored position + 1, 0 empty
  uint32_t index_mask;
  int index_shift;
};

class HashedContextMap {
 public:
  // Tables of this many buckets or more pack them on a small input; the
  // packing holds this many, 4 MiB.
  static constexpr uint32_t packing_table_buckets = uint32_t{1} << 16;
  static constexpr int32_t default_packed_buckets = int32_t{1} << 16;

  // size_bytes: 64 times a power of two; n: context slots. packed: how many
  // buckets to pack before moving them into the table; 0 uses the table from
  // the start, -1 decides from the table's size and the stream's expected
  // input.
  HashedContextMap(StreamState& stream, uint32_t size_bytes, int n, int32_t packed = -1);
  HashedContextMap(const HashedContextMap&) = delete;
  HashedContextMap& operator=(const HashedContextMap&) = delete;

  // At a byte start: the next context slot takes h. Mixing the slot index in
  // makes equal raw hashes in different slots independent.
  void set_context(uint32_t h) {
    assert(active_contexts < max_contexts);
    const uint32_t i = static_cast<uint32_t>(active_contexts++);
    uint32_t v = h * 987654323u + i;
    v = (v << 16) | (v >> 16);
    v = v * 123456791u + i;
    context_hashes.data[i] = v;
    // The byte-start lookup will read bucket (v + 1): start fetching its line.
    prefetch(&buckets.data[(v + 1) & bucket_mask]);
  }

  // Updates the histories chosen at the previous call with `last_bit`, then
  // adds six inputs per context set this byte (run input, then the five of
  // `add_state_inputs`). Returns how many contexts have a non-empty history
  // for this bit.
  int mix_into(NeuralMixer& mixer);

  StreamState& stream;
  int32_t max_contexts;
  TrackedArray<HistoryBucket, 64> buckets;
  uint32_t bucket_mask;  // buckets.size - 1
  TrackedArray<uint8_t*> slot_ptr;        // history byte for the current bit, or null
  TrackedArray<uint8_t*> slot_base;       // byte 0 of the slot found at the last lookup
  TrackedArray<uint32_t> context_hashes;
  TrackedArray<uint8_t*> run_ptr;         // run record (count, byte) of the last byte-start slot
  TrackedArray<uint8_t> chosen_states;   // per context, the state read at this bit
  TrackedArray<int16_t> run_inputs;      // per context, the run input of this bit
  TrackedArray<StateProbMap> state_maps;
  int32_t active_contexts = 0;
  std::unique_ptr<PackedBuckets> packed;  // while buckets are packed; see the header

  // Moves every packed bucket to its place in the table and the pointers
  // into them along; the map then works on the table alone.
  void unpack();

 private:
  HistoryBucket& bucket(uint32_t h) {
    if (packed) [[unlikely]] return *packed->at(h & bucket_mask);
    return buckets.data[h & bucket_mask];
  }
  template <int K, bool Packed>
  int mix_bit(NeuralMixer& mixer);
  template <bool Packed>
  int mix_bits(NeuralMixer& mixer);
  void start_byte(int i, uint8_t* slot, uint32_t b1);
  __attribute__((noinline)) void expand_first_byte(int i, uint8_t* slot);
};

// The run input's size for each run count c: 8 * log16(c + 1), half that
// for a broken run (odd c). Built once by `init_modelling_tables`
// (`fill_run_magnitudes`), read-only afterwards.
extern int16_t run_magnitudes[256];
void fill_run_magnitudes();

struct RunEntry {
  uint16_t check;
  uint8_t count;  // 0: free; else how often in a row `value` followed, at most 255
  uint8_t value;  // the byte that followed the context
};
static_assert(sizeof(RunEntry) == 4);

class RunMap {
 public:
  // n entries, a power of two, at least 8.
  RunMap(StreamState& stream, int n);
  RunMap(const RunMap&) = delete;
  RunMap& operator=(const RunMap&) = delete;

  // At a byte start: records `back(1)` in the current entry, then
  // selects the entry of h.
  void set_context(uint32_t h);

  // The run input: +-8 * log16(count + 1) while the bits so far agree with
  // the recorded byte, else 0.
  int predict() const {
    const int k = stream.coding_state.bit_index;
    const uint32_t pb = stream.coding_state.partial_byte;
    const uint32_t r = current->value;
    if (((r + 256) >> (8 - k)) != pb) return 0;
    const int b = (r >> (7 - k)) & 1;
    return (2 * b - 1) * log16(current->count + 1) * 8;
  }

  // Adds one input; 1 if the current entry has a count.
  int mix_into(NeuralMixer& mixer) {
    mixer.add_input(predict());
    return current->count != 0;
  }

  // The front entry of h's group, after moving or claiming it there.
  RunEntry* find(uint32_t h);

  StreamState& stream;
  TrackedArray<RunEntry, 64> run_table;
  uint32_t mask;
  RunEntry* current;
};

}  // namespace kelzo
