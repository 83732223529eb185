#include "models/model_set.h"

namespace kelzo {

// Creation order: the order map, the three run maps, the mixer, then the
// match model and the level-4 models, each with its own tables.
ModelSet::ModelSet(StreamState& stream)
    : stream(stream),
      order_map(stream, 32 * stream.mem_unit(), 9),
      run_maps{RunMap(stream, static_cast<int>(stream.mem_unit() / 4)),
               RunMap(stream, static_cast<int>(stream.mem_unit() / 4)),
               RunMap(stream, static_cast<int>(stream.mem_unit() / 4))},
      mixer(weight_stride(stream.level), mixer_sets, weight_selections, initial_weight),
      match(stream) {
  if (stream.level >= 4) {
    sparse = std::make_unique<SparseContexts>(stream);
    record = std::make_unique<RecordContexts>(stream);
    word = std::make_unique<WordContexts>(stream);
    indirect = std::make_unique<IndirectContexts>(stream);
  }
}

// At an open byte start: the order hashes take in back(1), from the top down
// so that each order builds on the previous byte's value of the order below,
// and every order map and run map gets its new context.
void ModelSet::start_byte() {
  const uint32_t b1 = stream.back(1);
  for (int k = order_count - 1; k >= 1; --k) order_hash[k] = order_hash[k - 1] * 257 + b1 + 1;
  for (int k = 0; k <= 6; ++k) order_map.set_context(order_hash[k]);
  run_maps[0].set_context(order_hash[7]);
  order_map.set_context(order_hash[8]);
  run_maps[1].set_context(order_hash[10]);
  run_maps[2].set_context(order_hash[12]);
  order_map.set_context(order_hash[14]);
}

int ModelSet::predict() {
  mixer.train(stream.coding_state.last_bit);
  mixer.add_input(bias_input);
  const int32_t s = match.mix_into(mixer);
  if (s > gate_length) {
    // Gated byte: nothing else is asked or updated.
    mixer.select_context(0, 8);
    inputs_added = mixer.added_count;
    return mixer.mix();
  }

  const int k = stream.coding_state.bit_index;
  // Every selection but the first is known before the models run, and the
  // first is n above its value for n = 0: start fetching the weight sets
  // now, while the contexts are looked up.
  auto values = selection_values(0, k, stream.coding_state.partial_byte, stream.back(1), stream.back(2),
                                 stream.back(3));
  for (int i = 1, base = selection_range(0); i < weight_selections; base += selection_range(i++)) {
    mixer.prefetch_set(selection_set(values[i]) + base);
  }

  if (k == 0) start_byte();
  int n = order_map.mix_into(mixer);
  if (n > max_orders_seen) n = max_orders_seen;
  for (RunMap& r : run_maps) r.mix_into(mixer);
  if (sparse) {
    sparse->mix_into(mixer);
    record->mix_into(mixer);
    word->mix_into(mixer);
    indirect->mix_into(mixer);
  }

  values[0] += n;
  for (int i = 0; i < weight_selections; ++i) mixer.select_context(selection_set(values[i]), selection_range(i));
  inputs_added = mixer.added_count;
  return mixer.mix();
}

}  // namespace kelzo
