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

WordSet::~WordSet() {
  std::free(text);
  std::free(length);
  std::free(store);
  std::free(index);
}

bool WordSet::allocate(int64_t store_bytes) {
  index = static_cast<uint32_t*>(std::calloc(word_index_size, sizeof(uint32_t)));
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

void WordSet::insert(int32_t n) {
  const uint8_t* bytes = text[word_count];
  uint32_t s[3];
  WordTable::slots(WordTable::dict_hash(bytes, n), n, s);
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

DictionaryCache::DictionaryCache(std::size_t file_capacity, std::size_t set_capacity)
    : file_capacity_(file_capacity), set_capacity_(set_capacity) {}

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

DictionaryCache& shared_dictionary_cache() {
  static DictionaryCache cache;
  return cache;
}

}  // namespace kelzo
