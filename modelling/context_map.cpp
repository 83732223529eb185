#include "modelling/context_map.h"

namespace kelzo {

HashedContextMap::HashedContextMap(uint32_t size_bytes, int n) : max_contexts(n) {
  const uint32_t bucket_count = size_bytes / sizeof(HistoryBucket);
  assert(bucket_count > 0 && (bucket_count & (bucket_count - 1)) == 0);
  buckets.allocate(static_cast<int32_t>(bucket_count));
  bucket_mask = bucket_count - 1;
  slot_ptr.allocate(n);
  slot_base.allocate(n);
  context_hashes.allocate(n);
  run_ptr.allocate(n);
  state_maps.allocate(n);
  uint8_t* first = buckets.data[0].slots[0];
  for (int i = 0; i < n; ++i) {
    slot_ptr.data[i] = first;
    slot_base.data[i] = first;
    run_ptr.data[i] = first + 3;
    state_maps.data[i] = StateProbMap();
  }
}

// At a byte start, for context slot i whose byte-start slot was just found:
// expand a byte recorded once into the bit-2 and bit-5 slots, record the byte
// that followed the previous byte start's context, and keep the new record.
void HashedContextMap::start_byte(int i, uint8_t* slot, uint32_t b1) {
  const uint32_t h = context_hashes.data[i];
  const uint16_t check = static_cast<uint16_t>(h >> 16);
  if (slot[3] == 2) {
    // Seen once, followed by one byte: the byte's bits become single-bit
    // histories (state 1 + bit) so the second occurrence models all eight bits.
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
  uint8_t* run = run_ptr.data[i];  // count, then byte
  if (run[0] == 0) {
    run[0] = 2;
    run[1] = static_cast<uint8_t>(b1);
  } else if (run[1] != b1) {
    run[0] = 1;
    run[1] = static_cast<uint8_t>(b1);
  } else if (run[0] < 254) {
    run[0] += 2;
  }
  run_ptr.data[i] = slot + 3;
}

int HashedContextMap::mix_into(NeuralMixer& mixer) {
  const int y = coding_state.last_bit;
  const int k = coding_state.bit_index;
  const uint32_t pb = coding_state.partial_byte;
  int known = 0;
  for (int i = 0; i < active_contexts; ++i) {
    // The bit just coded goes into the history chosen at the previous call.
    if (uint8_t* p = slot_ptr.data[i]) *p = static_cast<uint8_t>(advance_state(*p, y));

    if (k >= 2 && run_ptr.data[i][0] == 0) {
      // No run record yet: only the byte's first two bits have histories.
      slot_ptr.data[i] = nullptr;
    } else if (k == 1 || k == 3 || k == 6) {
      slot_ptr.data[i] = slot_base.data[i] + 1 + (pb & 1);
      if (k == 1 && run_ptr.data[i][0] != 0) {
        // Bit 2 will look up bucket h + pb for one of the two next pb values.
        const uint32_t h = context_hashes.data[i] + 2 * pb;
        prefetch(&bucket(h));
        prefetch(&bucket(h + 1));
      }
    } else if (k == 4 || k == 7) {
      slot_ptr.data[i] = slot_base.data[i] + 3 + (pb & 3);
      if (k == 4) {
        const uint32_t h = context_hashes.data[i] + 2 * pb;
        prefetch(&bucket(h));
        prefetch(&bucket(h + 1));
      }
    } else {  // k is 0, 2 or 5
      const uint32_t h = context_hashes.data[i];
      uint8_t* slot = bucket(h + pb).find(static_cast<uint16_t>(h >> 16));
      slot_base.data[i] = slot;
      slot_ptr.data[i] = slot;
      if (k == 0) start_byte(i, slot, history.back(1));
    }

    // Run input, while the bits so far agree with the recorded byte.
    const uint8_t* run = run_ptr.data[i];
    const uint32_t c = run[0];
    const uint32_t r = run[1];
    if (((r + 256) >> (8 - k)) == pb) {
      const int b = (r >> (7 - k)) & 1;
      const int shift = (c & 1) ? 2 : 3;  // a broken run counts for half
      mixer.add_input((2 * b - 1) * (log16(static_cast<int>(c) + 1) << shift));
    } else {
      mixer.add_input(0);
    }

    const uint8_t* p = slot_ptr.data[i];
    known += add_state_inputs(mixer, p ? *p : 0, state_maps.data[i]);
  }
  if (k == 7) active_contexts = 0;
  return known;
}

RunMap::RunMap(int n) : mask(static_cast<uint32_t>(n) - 1) {
  assert(n >= 8 && (n & (n - 1)) == 0);
  run_table.allocate(n);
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
  const uint8_t b1 = history.back(1);
  if (current->count != 0 && current->value == b1) {
    if (current->count < 255) ++current->count;
  } else {
    current->count = 1;
    current->value = b1;
  }
  current = find(h);
}

}  // namespace kelzo
