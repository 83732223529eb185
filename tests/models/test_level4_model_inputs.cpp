#include <memory>
#include <type_traits>
#include <utility>
#include <vector>
#include <string_view>

#include "byte_stream_fixture.h"
#include "modelling/mixer.h"
#include "models/indirect_model.h"
#include "models/record_model.h"
#include "models/sparse_model.h"
#include "models/word_model.h"

namespace kelzo {
namespace {

template <typename Model>
class Level4ModelInputs : public testing::ByteStreamTest {};

using Models = ::testing::Types<SparseContexts, RecordContexts, WordContexts, IndirectContexts>;
TYPED_TEST_SUITE(Level4ModelInputs, Models);

template <typename Model>
constexpr int expected_inputs = 0;
template <>
constexpr int expected_inputs<SparseContexts> = 66 + 48;
template <>
constexpr int expected_inputs<RecordContexts> = 36;
template <>
constexpr int expected_inputs<WordContexts> = 120;
template <>
constexpr int expected_inputs<IndirectContexts> = 30;

TYPED_TEST(Level4ModelInputs, SixPerContextFromTheFirstByteStart) {
  static_assert(TypeParam::inputs_per_bit == expected_inputs<TypeParam>);
  auto model = std::make_unique<TypeParam>(*this->stream);
  NeuralMixer mixer(512, 1, 1, 128);
  const std::string_view text = "Some text,\nwith two lines.";
  for (size_t i = 0; i < text.size(); ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      this->push_bit((text[i] >> bit) & 1);
      mixer.train(this->stream->coding_state.last_bit);
      model->mix_into(mixer);
      // The first byte after start-up comes before any byte start: the maps
      // hold no contexts yet.
      const int expected = i == 0 && bit > 0 ? 0 : expected_inputs<TypeParam>;
      ASSERT_EQ(mixer.added_count, expected) << "byte " << i << ", bit " << 7 - bit;
      mixer.mix();
    }
  }
}

TYPED_TEST(Level4ModelInputs, ResumesAfterSkippedBytes) {
  // The model set skips the models on gated bytes; at the next open byte
  // start they set their contexts again and add all their inputs.
  auto model = std::make_unique<TypeParam>(*this->stream);
  NeuralMixer mixer(512, 1, 1, 128);
  const std::string_view text = "abcdefgh";
  for (size_t i = 0; i < text.size(); ++i) {
    const bool open = i < 2 || i >= 5;
    for (int bit = 7; bit >= 0; --bit) {
      this->push_bit((text[i] >> bit) & 1);
      mixer.train(this->stream->coding_state.last_bit);
      if (open) model->mix_into(mixer);
      if (open && (i > 0 || bit == 0)) {
        ASSERT_EQ(mixer.added_count, expected_inputs<TypeParam>) << "byte " << i;
      }
      mixer.mix();
    }
  }
}

}  // namespace
}  // namespace kelzo

namespace kelzo {
namespace {

// What each model should hand its maps at a byte start, taken from a twin
// instance through the map-free byte-start step; one list per map, in the
// order the maps add their inputs.
std::vector<std::pair<const HashedContextMap*, std::vector<uint32_t>>> expected_contexts(
    SparseContexts& model, SparseContexts& twin) {
  const SparseContexts::SparseValues sparse = twin.sparse_contexts(twin.stream);
  std::vector<uint32_t> singles;
  for (uint32_t i = 1; i <= 8; ++i) singles.push_back(twin.stream.back(i));
  return {{&model.sparse_map, {sparse.begin(), sparse.end()}}, {&model.single_byte_map, singles}};
}
template <typename Model>
std::vector<std::pair<const HashedContextMap*, std::vector<uint32_t>>> expected_contexts(
    Model& model, Model& twin) {
  const auto values = twin.take_byte();
  const HashedContextMap* map = nullptr;
  if constexpr (std::is_same_v<Model, RecordContexts>) map = &model.record_map;
  if constexpr (std::is_same_v<Model, WordContexts>) map = &model.word_map;
  if constexpr (std::is_same_v<Model, IndirectContexts>) map = &model.indirect_map;
  return {{map, {values.begin(), values.end()}}};
}

TYPED_TEST(Level4ModelInputs, MixIntoSetsTheByteStartContextsInOrder) {
  // A model driven bit by bit must give its maps exactly the contexts of the
  // byte-start step, in order; a reference map turns them into slot hashes.
  auto model = std::make_unique<TypeParam>(*this->stream);
  auto twin = std::make_unique<TypeParam>(*this->stream);
  NeuralMixer mixer(512, 1, 1, 128);
  HashedContextMap reference(*this->stream, 4096, 20);
  const std::string_view text = "Line one,\n\tline TWO: 1234 \xE9t\xE9!\n";
  for (size_t i = 0; i < text.size(); ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      this->push_bit((text[i] >> bit) & 1);
      mixer.train(this->stream->coding_state.last_bit);
      model->mix_into(mixer);
      if (this->stream->coding_state.bit_index == 0) {
        for (const auto& [map, values] : expected_contexts(*model, *twin)) {
          reference.active_contexts = 0;
          for (uint32_t v : values) reference.set_context(v);
          ASSERT_EQ(map->active_contexts, static_cast<int32_t>(values.size()));
          for (size_t j = 0; j < values.size(); ++j)
            ASSERT_EQ(map->context_hashes.data[j], reference.context_hashes.data[j])
                << "byte " << i << ", context " << j;
        }
      }
      mixer.mix();
    }
  }
}

class Level4ModelMemory : public testing::ByteStreamTest {};

TEST_F(Level4ModelMemory, MapSizesFollowTheMemoryUnit) {
  // Bytes of each map at a level: word 32 units, sparse 8 and 1, indirect 4,
  // record a fixed 64 KiB.
  for (int l : {4, 5}) {
    StreamState stream(l, history_size);
    const int64_t unit = int64_t{65536} << l;
    const auto bytes = [](const HashedContextMap& m) { return int64_t{m.buckets.size} * 64; };
    const auto word = std::make_unique<WordContexts>(stream);
    const auto sparse = std::make_unique<SparseContexts>(stream);
    const auto indirect = std::make_unique<IndirectContexts>(stream);
    const auto record = std::make_unique<RecordContexts>(stream);
    EXPECT_EQ(bytes(word->word_map), 32 * unit) << "level " << l;
    EXPECT_EQ(bytes(sparse->sparse_map), 8 * unit) << "level " << l;
    EXPECT_EQ(bytes(sparse->single_byte_map), unit) << "level " << l;
    EXPECT_EQ(bytes(indirect->indirect_map), 4 * unit) << "level " << l;
    EXPECT_EQ(bytes(record->record_map), 65536) << "level " << l;
    EXPECT_EQ(word->word_map.max_contexts, 20);
    EXPECT_EQ(sparse->sparse_map.max_contexts, 11);
    EXPECT_EQ(sparse->single_byte_map.max_contexts, 8);
    EXPECT_EQ(indirect->indirect_map.max_contexts, 5);
    EXPECT_EQ(record->record_map.max_contexts, 6);
  }
}

}  // namespace
}  // namespace kelzo
