#include "modelling/context_map.h"

#include <cstring>

namespace kelzo {

int16_t run_magnitudes[256];

void fill_run_magnitudes() {
  for (int c = 0; c < 256; ++c) run_magnitudes[c] = static_cast<int16_t>(log16(c + 1) << (3 - (c & 1)));
}

PackedBuckets::PackedBuckets(int32_t n, PagePolicy pages) : capacity(n) {
  store.allocate(n, pages);
  owners.allocate(n);
  // At most half full, so that a probe rarely goes far.
  int bits = 1;
  while ((int64_t{1} << bits) < 2 * int64_t{n}) ++bits;
  positions.allocate(int32_t{1} << bits);
  index_mask = (uint32_t{1} << bits) - 1;
  index_shift = 32 - bits;
}

HashedContextMap::HashedContextMap(StreamState& stream, uint32_t size_bytes, int n, int32_t packed_buckets)
    : stream(stream), max_contexts(n) {
  init_modelling_tables();
  const uint32_t bucket_count = size_bytes / sizeof(HistoryBucket);
  assert(bucket_count >= 64 && (bucket_count & (bucket_count - 1)) == 0);
  // Each context's lookups of one byte lie within 64 buckets, one page.
  const auto pages_per_byte = static_cast<uint32_t>(n > 0 ? n : 1);
  buckets.allocate(static_cast<int32_t>(bucket_count), stream.pages(pages_per_byte));
  bucket_mask = bucket_count - 1;
  if (packed_buckets < 0) {
    // A context claims about one bucket per byte: pack when the input's
    // buckets should fit.
    const bool fits = stream.expected_coded_bytes <= static_cast<uint64_t>(default_packed_buckets) / pages_per_byte;
    packed_buckets = bucket_count >= packing_table_buckets && fits ? default_packed_buckets : 0;
  }
  if (packed_buckets > 0) packed = std::make_unique<PackedBuckets>(packed_buckets, stream.pages());
  slot_ptr.allocate(n);
  slot_base.allocate(n);
  context_hashes.allocate(n);
  run_ptr.allocate(n);
  chosen_states.allocate(n);
  run_inputs.allocate(n);
  state_maps.allocate(n);
  uint8_t* first = bucket(0).slots[0];
  for (int i = 0; i < n; ++i) {
    slot_ptr.data[i] = first;
    slot_base.data[i] = first;
    run_ptr.data[i] = first + 3;
    state_maps.data[i] = StateProbMap();
  }
}

// A byte start found context slot i's slot recording one byte that followed
// it once: that byte's bits become single-bit histories (state 1 + bit) in
// the bit-2 and bit-5 slots, so that the second occurrence models all eight
// bits.
void HashedContextMap::expand_first_byte(int i, uint8_t* slot) {
  const uint32_t h = context_hashes.data[i];
  const uint16_t check = static_cast<uint16_t>(h >> 16);
  const uint32_t d = slot[4] + 256u;  // d >> 6 and d >> 3 are pb at bit 2 and bit 5
  uint8_t* s2 = bucket(h + (d >> 6)).find(check);
  s2[0] = static_cast<uint8_t>(1 + ((d >> 5) & 1));
  s2[1 + ((d >> 5) & 1)] = static_cast<uint8_t>(1 + ((d >> 4) & 1));
  s2[3 + ((d >> 4) & 3)] = static_cast<uint8_t>(1 + ((d >> 3) & 1));
  uint8_t* s5 = bucket(h + (d >> 3)).find(check);
  s5[0] = static_cast<uint8_t>(1 + ((d >> 2) & 1));
  s5[1 + ((d >> 2) & 1)] = static_cast<uint8_t>(1 + ((d >> 1) & 1));
  s5[3 + ((d >> 1) & 3)] = static_cast<uint8_t>(1 + (d & 1));
  slot[6] = 0;
}

// At a byte start, for context slot i whose byte-start slot was just found:
// expand a byte recorded once, record b1 as the byte that followed the
// previous byte start's context (the expansion's lookups come first, as
// they may reuse that record's slot), and keep the new record.
inline void HashedContextMap::start_byte(int i, uint8_t* slot, uint32_t b1) {
  if (slot[3] == 2) expand_first_byte(i, slot);
  uint8_t* run = run_ptr.data[i];  // count, then byte
  const uint32_t c = run[0];
  const bool again = c != 0 && run[1] == b1;
  run[0] = static_cast<uint8_t>(again ? (c < 254 ? c + 2 : c) : (c == 0 ? 2 : 1));
  run[1] = static_cast<uint8_t>(b1);
  run_ptr.data[i] = slot + 3;
}

// One bit for every context set this byte, with the bit position fixed at
// compile time so that the loop carries no per-position branches.
//
// Two passes. The first walks the contexts in order and does everything that
// touches the bucket table: a lookup may replace a slot another context
// points into, and history updates draw from the run's generator, so these
// steps keep their order. It leaves each context's state and writes its run
// input. The second pass turns the states into the five state-map inputs;
// every context has a state map of its own, so these steps are independent
// of each other and of the first pass, and overlap freely. Each input still
// lands at its own index: six per context, the run input first.
template <int K, bool Packed>
int HashedContextMap::mix_bit(NeuralMixer& mixer) {
  const int y = stream.coding_state.last_bit;
  const uint32_t pb = stream.coding_state.partial_byte;
  Random32& random = stream.random;
  const int n = active_contexts;
  assert(mixer.added_count + 6 * n <= mixer.input_count);
  // Locals, not members: the history stores below are byte stores, which
  // the compiler must assume may change any member.
  HistoryBucket* const table = buckets.data;
  PackedBuckets* const pack = packed.get();
  const uint32_t mask = bucket_mask;
  uint8_t** const ptrs = slot_ptr.data;
  uint8_t** const bases = slot_base.data;
  uint8_t** const runs = run_ptr.data;
  const uint32_t* const hashes = context_hashes.data;
  uint8_t* const states = chosen_states.data;
  StateProbMap* const maps = state_maps.data;
  int16_t* const run_in = run_inputs.data;
  int16_t* const out = mixer.inputs.data + mixer.added_count;
  const uint8_t* const next = next_states(y);
  const uint32_t b1 = K == 0 ? stream.back(1) : 0;
  const auto record_of = [](const uint8_t* r, uint32_t& count, uint32_t& recorded) {
    uint16_t both;
    std::memcpy(&both, r, 2);
    count = both & 255u;
    recorded = both >> 8;
  };
  for (int i = 0; i < n; ++i) {
    // Between lookups, what this context reads at this bit (its run record
    // and the candidate history, another byte of the slot being updated) is
    // never the byte its update writes, so it is read first and the loads
    // need not wait behind that store. At a byte start the update comes
    // first: the lookup may pick the updated slot as its victim.
    uint32_t count = 0, recorded = 0;
    uint8_t* candidate = nullptr;
    uint8_t early_state = 0;
    if (K != 0 && K != 2 && K != 5) {
      record_of(runs[i], count, recorded);
      // The slot found at the last lookup always exists, so its byte can be
      // read before knowing whether it counts.
      candidate = bases[i] + ((K == 1 || K == 3 || K == 6) ? 1 + (pb & 1) : 3 + (pb & 3));
      early_state = *candidate;
    }

    // The bit just coded goes into the history chosen at the previous call.
    // Without one, the step goes into a spare byte holding the empty history,
    // whose successors draw nothing: a select instead of a branch that would
    // follow each context's coming and going.
    {
      uint8_t spare = 0;
      uint8_t* const prev = ptrs[i];
      uint8_t* const q = prev ? prev : &spare;
      *q = static_cast<uint8_t>(damp_step(next[4 * *q], random));
    }

    // The run record's place changes only at a byte start; its bytes may
    // change with any lookup, so at the lookup bits they are read after this
    // context's lookup. Both come in one load, except at a byte start, where
    // they were just written one by one and a load of both would wait for
    // those stores to land.
    const uint8_t* run = runs[i];
    uint8_t* p;
    uint8_t state;
    if (K == 0 || K == 2 || K == 5) {
      if (K >= 2 && run[0] == 0) {
        // No run record yet: only the byte's first two bits have histories,
        // and there is no run input.
        p = nullptr;
        state = 0;
        count = 0;
        recorded = 0;
      } else {
        const uint32_t h = hashes[i];
        HistoryBucket& b = Packed ? *pack->at((h + pb) & mask) : table[(h + pb) & mask];
        p = b.find(static_cast<uint16_t>(h >> 16));
        bases[i] = p;
        if (K == 0) {
          start_byte(i, p, b1);
          run = p + 3;
          count = run[0];
          recorded = run[1];
        } else {
          record_of(run, count, recorded);
        }
        // Read now: a later context's lookup may reuse this slot.
        state = *p;
      }
    } else {
      const bool live = K < 2 || count != 0;
      if (K == 1 || K == 4) {
        // The next lookup reads bucket h + pb for one of the two next pb values.
        const uint32_t h = hashes[i] + 2 * pb;
        if (!Packed && (K == 4 || count != 0)) {
          prefetch(&table[h & mask]);
          prefetch(&table[(h + 1) & mask]);
        }
      }
      const uintptr_t keep = live ? ~uintptr_t{0} : 0;
      p = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(candidate) & keep);
      state = static_cast<uint8_t>(early_state & keep);
    }
    ptrs[i] = p;
    states[i] = state;
    prefetch(&maps[i].entries[state]);

    // Run input, while the bits so far agree with the recorded byte; a
    // broken run counts for half.
    const int magnitude = run_magnitudes[count];
    const uint32_t r = recorded + 256u;
    const int b = (r >> (7 - K)) & 1;
    const int agree = -static_cast<int>((r >> (8 - K)) == pb);
    const int run_input = (b ? magnitude : -magnitude) & agree;
    run_in[i] = static_cast<int16_t>(run_input);
  }

  // The state-map inputs. The entry for the new state is read before the
  // previous entry's update is stored: the read then never waits on that
  // store, which the processor would otherwise learn to do for every context
  // because the two entries are often the same.
  const int32_t target = y << 16;
  int known = 0;
  for (int i = 0; i < n; ++i) {
    StateProbMap& map = maps[i];
    const uint32_t state = states[i];
    const uint32_t sel = map.selected;
    const int32_t e = map.entries[sel];
    const int32_t updated = StateProbMap::adapted(e, target);
    const int32_t current = map.entries[state];
    map.entries[sel] = static_cast<uint16_t>(updated);
    map.selected = state;
    const int p = (state == sel ? updated : current) >> 4;
    // The five inputs as one row; its three spare values land on the next
    // context's first inputs, which that context then writes, or past the
    // map's inputs, where the mixer keeps room. The run input goes in after.
    copy_input_row(out + 6 * i + 1, state_input_rows.rows[history_kinds[state]][p]);
    out[6 * i] = run_in[i];
    known += state != 0;
  }
  mixer.added_count += 6 * n;
  if (K == 7) active_contexts = 0;
  return known;
}

template <bool Packed>
inline int HashedContextMap::mix_bits(NeuralMixer& mixer) {
  switch (stream.coding_state.bit_index) {
    case 0: return mix_bit<0, Packed>(mixer);
    case 1: return mix_bit<1, Packed>(mixer);
    case 2: return mix_bit<2, Packed>(mixer);
    case 3: return mix_bit<3, Packed>(mixer);
    case 4: return mix_bit<4, Packed>(mixer);
    case 5: return mix_bit<5, Packed>(mixer);
    case 6: return mix_bit<6, Packed>(mixer);
    default: return mix_bit<7, Packed>(mixer);
  }
}

int HashedContextMap::mix_into(NeuralMixer& mixer) {
  if (packed) [[unlikely]] {
    // A bit claims at most three buckets per context: its lookup and, at a
    // byte start, the expansion's two.
    if (packed->used + 3 * active_contexts <= packed->capacity) return mix_bits<true>(mixer);
    unpack();
  }
  return mix_bits<false>(mixer);
}

void HashedContextMap::unpack() {
  const PackedBuckets& pack = *packed;
  for (int32_t k = 0; k < pack.used; ++k) buckets.data[pack.owners.data[k]] = pack.store.data[k];
  // Every pointer into the buckets points into the packed ones, or is null.
  const auto start = reinterpret_cast<std::uintptr_t>(pack.store.data);
  const auto moved = [&](uint8_t* p) {
    if (p == nullptr) return p;
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(p) - start;
    assert(offset < static_cast<std::uintptr_t>(pack.used) * sizeof(HistoryBucket));
    return reinterpret_cast<uint8_t*>(&buckets.data[pack.owners.data[offset / sizeof(HistoryBucket)]]) +
           offset % sizeof(HistoryBucket);
  };
  for (int i = 0; i < max_contexts; ++i) {
    slot_ptr.data[i] = moved(slot_ptr.data[i]);
    slot_base.data[i] = moved(slot_base.data[i]);
    run_ptr.data[i] = moved(run_ptr.data[i]);
  }
  packed.reset();
}

RunMap::RunMap(StreamState& stream, int n) : stream(stream), mask(static_cast<uint32_t>(n) - 1) {
  assert(n >= 8 && (n & (n - 1)) == 0);
  run_table.allocate(n, stream.pages());
  current = find(0);
}

RunEntry* RunMap::find(uint32_t h) {
  RunEntry* group = run_table.data + ((h << 3) & mask);
  const uint16_t check = static_cast<uint16_t>((h >> 16) ^ (h & 65535));
  int i = 0;
  for (; i < 8; ++i) {
    if (group[i].count == 0) group[i].check = check;  // claim a free entry
    if (group[i].check == check) break;
  }
  if (i == 0) return group;
  RunEntry front;
  if (i < 8) {
    front = group[i];
  } else {
    front = RunEntry{check, 0, 0};
    i = group[7].count <= group[6].count ? 7 : 6;
  }
  for (int j = i; j > 0; --j) group[j] = group[j - 1];
  group[0] = front;
  return group;
}

void RunMap::set_context(uint32_t h) {
  const uint8_t b1 = stream.back(1);
  if (current->count != 0 && current->value == b1) {
    if (current->count < 255) ++current->count;
  } else {
    current->count = 1;
    current->value = b1;
  }
  current = find(h);
}

}  // namespace kelzo
