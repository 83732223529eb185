// Loaded dictionaries, shared by every text engine of the process.
//
// A dictionary's bytes (DictionaryBytes) and the numbered words of one load
// (WordSet) are built by one engine, never changed afterwards, and handed
// out as shared_ptr<const ...>: any number of engines, on any threads, read
// the same ones at once. The cache that keeps them (DictionaryCache) takes
// its mutex around every lookup and insert; the entries are all it holds.
//
// A file's bytes are taken from the cache by its version (device, inode,
// size and times) only once the file has stood unmodified for two seconds
// (a rewrite within one tick of the file system's clock could leave the
// version as it was); otherwise the file is read again. A word set is found
// by the bytes of its dictionaries (size and checksum, then the bytes
// themselves) and by whether charset 5 replaced their letters: a load takes
// the words it would read from those bytes, whoever read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/file.h"

namespace kelzo {

// The whole content of a dictionary: the built-in list in place, or a
// file's bytes as read.
struct DictionaryBytes {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  uint64_t checksum = 0;  // of the bytes
  bool builtin = false;
  std::vector<uint8_t> owned;  // a file's bytes; data points here

  bool same_bytes(const DictionaryBytes& other) const;
};

// The built-in word list as dictionary bytes (made once).
std::shared_ptr<const DictionaryBytes> builtin_dictionary_bytes();

// The words of one load, numbered from 1, with the three-probe hash index
// (word_index_size slots) that finds them: as WordTable shows them.
struct WordSet {
  WordSet() = default;
  ~WordSet();
  WordSet(const WordSet&) = delete;
  WordSet& operator=(const WordSet&) = delete;

  // The word tables for a store of store_bytes; false when any cannot be
  // had (the index's absence is fatal, as a load without it cannot go on).
  bool allocate(int64_t store_bytes);
  // Enters the word of n bytes just stored at text[word_count].
  void insert(int32_t n);
  bool grow_store();
  bool words_equal(uint32_t entry, const uint8_t* bytes, int32_t n) const;

  uint8_t** text = nullptr;    // word number -> its bytes in store, NUL-terminated
  uint8_t* length = nullptr;   // word number -> its length
  uint8_t* store = nullptr;
  int64_t store_size = 0;
  int64_t store_used = 0;
  uint32_t* index = nullptr;   // slot -> word number, 0 empty
  int32_t word_count = 0;      // next free word number
  bool full = false;           // stopped at max_word_count
};

// What a word set was read from.
struct WordSetKey {
  std::shared_ptr<const DictionaryBytes> main;
  std::shared_ptr<const DictionaryBytes> sh;  // null: none
  bool replaced = false;                      // charset 5 replaced the letters

  bool same_as(const WordSetKey& other) const;
};

class DictionaryCache {
 public:
  // Keeps at most file_capacity files' bytes and set_capacity word sets,
  // the least recently used going first.
  explicit DictionaryCache(std::size_t file_capacity = 8, std::size_t set_capacity = 4);
  DictionaryCache(const DictionaryCache&) = delete;
  DictionaryCache& operator=(const DictionaryCache&) = delete;

  // The bytes of an open file, read from its current position (its start)
  // to its end unless a settled file of the same version was read before.
  std::shared_ptr<const DictionaryBytes> bytes_of(File& file);
  // The word set read from key's dictionaries, or null.
  std::shared_ptr<const WordSet> find(const WordSetKey& key);
  void insert(const WordSetKey& key, std::shared_ptr<const WordSet> set);

 private:
  struct FileEntry {
    FileVersion version;
    std::shared_ptr<const DictionaryBytes> bytes;
  };
  struct SetEntry {
    WordSetKey key;
    std::shared_ptr<const WordSet> set;
  };
  std::size_t file_capacity_;
  std::size_t set_capacity_;
  std::mutex mutex_;
  std::vector<FileEntry> files_;  // most recently used first
  std::vector<SetEntry> sets_;    // most recently used first
};

// The cache every engine uses unless given another.
DictionaryCache& shared_dictionary_cache();

}  // namespace kelzo
