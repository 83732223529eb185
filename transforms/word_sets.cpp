// Dictionary bytes and word sets, and the process-wide cache of both.
#include "transforms/word_sets.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "data/builtin_dictionary.h"
#include "platform/checksum.h"
#include "platform/stop.h"
#include "transforms/word_transform.h"

namespace kelzo {

bool DictionaryBytes::same_bytes(const DictionaryBytes& other) const {
  if (this == &other) return true;
  if (builtin != other.builtin || size != other.size || checksum != other.checksum) return false;
  return data == other.data || size == 0 || std::memcmp(data, other.data, size) == 0;
}

std::shared_ptr<const DictionaryBytes> builtin_dictionary_bytes() {
  static const std::shared_ptr<const DictionaryBytes> bytes = [] {
    auto b = std::make_shared<DictionaryBytes>();
    b->data = builtin_dictionary;
    b->size = builtin_dictionary_size;
    b->checksum = checksum_of(builtin_dictionary, builtin_dictionary_size);
    b->builtin = true;
    return std::shared_ptr<const DictionaryBytes>(std::move(b));
  }();
  return bytes;
}

namespace {

// Indexes of sets gone, cleared, for the next sets: a fresh one costs a page
// fault on nearly every page the words land on, twice (read, then written).
class SpareIndexes {
 public:
  uint32_t* take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return nullptr;
    return spare_[--count_];
  }
  // Takes an index that is all zero; frees it when enough are kept.
  void give(uint32_t* index) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_ < capacity) {
        spare_[count_++] = index;
        return;
      }
    }
    std::free(index);
  }

 private:
  static constexpr int capacity = 2;
  std::mutex mutex_;
  uint32_t* spare_[capacity] = {};
  int count_ = 0;
};

SpareIndexes& spare_indexes() {
  static SpareIndexes* spares = new SpareIndexes;  // outlives every set, also those freed at exit
  return *spares;
}

// Words numbered up to which a set's index is cleared word by word rather
// than whole.
constexpr int32_t clear_by_words_limit = 4096;

}  // namespace

WordSet::~WordSet() {
  if (index != nullptr) {
    // Each word entered holds one of its three slots, and only those are set.
    if (word_count <= clear_by_words_limit && text != nullptr) {
      for (int32_t w = 1; w < word_count || (full && w == word_count); ++w) {
        const auto n = static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(text[w])));
        uint32_t s[3];
        WordTable::slots(WordTable::dict_hash(text[w], n), n, s);
        for (uint32_t slot : s)
          if (index[slot] == static_cast<uint32_t>(w)) index[slot] = 0;
      }
    } else {
      std::memset(index, 0, word_index_size * sizeof(uint32_t));
    }
    spare_indexes().give(index);
  }
  std::free(text);
  std::free(length);
  std::free(store);
}

bool WordSet::allocate(int64_t store_bytes) {
  index = spare_indexes().take();
  if (index == nullptr) index = static_cast<uint32_t*>(std::calloc(word_index_size, sizeof(uint32_t)));
  // Fixed text: the format's own message.
  if (index == nullptr) fatal_error("Out of memory");
  store_size = store_bytes;
  store = static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(store_size > 0 ? store_size : 1), 1));
  if (store == nullptr) {
    store_size = 0;
    return false;
  }
  text = static_cast<uint8_t**>(std::calloc(max_word_count + 1, sizeof(uint8_t*)));
  length = static_cast<uint8_t*>(std::calloc(max_word_count + 1, 1));
  return text != nullptr && length != nullptr;
}

bool WordSet::words_equal(uint32_t entry, const uint8_t* bytes, int32_t n) const {
  return length[entry] == n && std::memcmp(text[entry], bytes, static_cast<std::size_t>(n)) == 0;
}

void WordSet::insert(const uint32_t s[3], int32_t n) {
  const uint8_t* bytes = text[word_count];
  for (int probe = 0; probe < 3; ++probe) {
    uint32_t& entry = index[s[probe]];
    if (entry == 0) {
      entry = static_cast<uint32_t>(word_count);
      word_count += 1;
      return;
    }
    // A duplicate takes no number; a third taken slot drops the word
    // whatever it holds.
    if (probe == 2 || words_equal(entry, bytes, n)) return;
  }
}

namespace {

// Makes room for n bytes at the end of the store, each of which needs one
// more byte free behind it (a word byte leaves room for its NUL): the store
// grows while the last of them does not fit. When it cannot grow, stores
// the bytes that fit and gives false.
bool store_bytes(WordSet& words, const uint8_t* bytes, int64_t n) {
  while (n > 0 && words.store_used + n + 1 > words.store_size) {
    if (words.grow_store()) continue;
    const int64_t fit = words.store_size - words.store_used - 1;
    if (fit > 0) {
      std::memcpy(words.store + words.store_used, bytes, static_cast<std::size_t>(fit));
      words.store_used += fit;
    }
    return false;
  }
  if (n > 0) std::memcpy(words.store + words.store_used, bytes, static_cast<std::size_t>(n));
  words.store_used += n;
  return true;
}

}  // namespace

bool WordSet::append(const WordLines& lines) {
  // The index is far larger than the caches and each word lands anywhere in
  // it: the slot of a word some lines ahead is fetched while this one is
  // entered, so that the misses overlap.
  constexpr std::size_t ahead = 16;
  const std::size_t count = lines.lines.size();
  const auto image_size = static_cast<int64_t>(lines.image.size());
  // Entering the line at its place in the store; true once the table is full.
  auto enter = [&](std::size_t i, uint8_t* at) {
    // A word's first slot is its hash.
    if (i + ahead < count) __builtin_prefetch(index + lines.lines[i + ahead].hash, 1);
    const WordLines::Line& line = lines.lines[i];
    const auto n = static_cast<int32_t>(line.length);
    uint32_t s[3];
    WordTable::slots(line.hash, n, s);
    text[word_count] = at;
    length[word_count] = static_cast<uint8_t>(line.length);
    insert(s, n);
    if (word_count <= max_word_count) return false;
    word_count -= 1;
    full = true;
    return true;
  };
  if (store_used + image_size + 1 <= store_size) {
    // Every byte fits without the store growing: all of them in one copy,
    // and those after the line that filled the table cleared again.
    uint8_t* const base = store + store_used;
    if (image_size > 0) std::memcpy(base, lines.image.data(), static_cast<std::size_t>(image_size));
    uint8_t* next = base;
    for (std::size_t i = 0; i < count; ++i) {
      uint8_t* const at = next;
      next += lines.lines[i].length + 1;
      if (enter(i, at)) {
        std::memset(next, 0, static_cast<std::size_t>(base + image_size - next));
        store_used += next - base;
        return true;
      }
    }
    store_used += image_size;
    return true;
  }
  const uint8_t* next = lines.image.data();
  for (std::size_t i = 0; i < count; ++i) {
    const int64_t start = store_used;
    const int64_t n = lines.lines[i].length;
    // The line and its NUL: the NUL needs no byte behind it.
    if (!store_bytes(*this, next, n)) return false;
    if (store_used + 1 > store_size && !grow_store()) return false;
    store[store_used++] = 0;
    next += n + 1;
    if (enter(i, store + start)) return true;
  }
  return store_bytes(*this, next, lines.tail);
}

bool WordSet::grow_store() {
  int64_t size = store_size * 2 + 1024;
  auto* grown = static_cast<uint8_t*>(std::realloc(store, static_cast<std::size_t>(size)));
  if (grown == nullptr) return false;
  std::memset(grown + store_size, 0, static_cast<std::size_t>(size - store_size));
  for (int32_t w = 1; w <= word_count && w <= max_word_count; ++w)
    if (text[w] != nullptr) text[w] = grown + (text[w] - store);
  store = grown;
  store_size = size;
  return true;
}

bool WordSetKey::same_as(const WordSetKey& other) const {
  if (replaced != other.replaced || (sh == nullptr) != (other.sh == nullptr)) return false;
  return main->same_bytes(*other.main) && (sh == nullptr || sh->same_bytes(*other.sh));
}

namespace {

// How long a file must have stood unmodified before its version alone
// stands for its bytes.
constexpr int64_t settle_seconds = 2;

bool settled(const FileVersion& version) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return version.modified_s + settle_seconds < now && version.changed_s + settle_seconds < now;
}

template <typename Entry>
void move_to_front(std::vector<Entry>& entries, std::size_t i) {
  std::rotate(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i),
              entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

}  // namespace

DictionaryCache::DictionaryCache(std::size_t file_capacity, std::size_t set_capacity,
                                 std::size_t lines_capacity)
    : file_capacity_(file_capacity), set_capacity_(set_capacity), lines_capacity_(lines_capacity) {}

std::shared_ptr<const DictionaryBytes> DictionaryCache::bytes_of(File& file) {
  FileVersion version;
  const bool known = file.version(version) && settled(version);
  if (known) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (!(files_[i].version == version)) continue;
      move_to_front(files_, i);
      return files_.front().bytes;
    }
  }
  auto bytes = std::make_shared<DictionaryBytes>();
  uint8_t buffer[1 << 16];
  for (std::size_t n; (n = file.read(buffer, sizeof buffer)) > 0;)
    bytes->owned.insert(bytes->owned.end(), buffer, buffer + n);
  bytes->data = bytes->owned.data();
  bytes->size = bytes->owned.size();
  bytes->checksum = checksum_of(bytes->data, bytes->size);
  std::shared_ptr<const DictionaryBytes> result = std::move(bytes);
  // The version is looked at again: a file that changed while it was read
  // is not kept under either.
  FileVersion after;
  if (known && file.version(after) && after == version) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.insert(files_.begin(), FileEntry{version, result});
    if (files_.size() > file_capacity_) files_.pop_back();
  }
  return result;
}

std::shared_ptr<const WordSet> DictionaryCache::find(const WordSetKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < sets_.size(); ++i) {
    if (!sets_[i].key.same_as(key)) continue;
    move_to_front(sets_, i);
    return sets_.front().set;
  }
  return nullptr;
}

void DictionaryCache::insert(const WordSetKey& key, std::shared_ptr<const WordSet> set) {
  SetEntry evicted;  // freed after the lock is let go
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SetEntry& e : sets_)
    if (e.key.same_as(key)) return;  // another engine read the same words meanwhile
  sets_.insert(sets_.begin(), SetEntry{key, std::move(set)});
  if (sets_.size() > set_capacity_) {
    evicted = std::move(sets_.back());
    sets_.pop_back();
  }
}

std::shared_ptr<const WordLines> DictionaryCache::find_lines(const DictionaryBytes& bytes, int64_t start) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].start != start || !lines_[i].bytes->same_bytes(bytes)) continue;
    move_to_front(lines_, i);
    return lines_.front().lines;
  }
  return nullptr;
}

void DictionaryCache::insert_lines(std::shared_ptr<const DictionaryBytes> bytes, int64_t start,
                                   std::shared_ptr<const WordLines> lines) {
  LinesEntry evicted;  // freed after the lock is let go
  std::lock_guard<std::mutex> lock(mutex_);
  for (const LinesEntry& e : lines_)
    if (e.start == start && e.bytes->same_bytes(*bytes)) return;
  lines_.insert(lines_.begin(), LinesEntry{std::move(bytes), start, std::move(lines)});
  if (lines_.size() > lines_capacity_) {
    evicted = std::move(lines_.back());
    lines_.pop_back();
  }
}

DictionaryCache& shared_dictionary_cache() {
  static DictionaryCache cache;
  return cache;
}

}  // namespace kelzo
