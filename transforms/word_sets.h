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
// the words it would read from those bytes, whoever read them. A load that
// finds no set for its pair of dictionaries still takes the main file's
// word lines as read before from the same bytes, and only enters them.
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

// The word lines of a dictionary as a load reads them, from where its
// charset lines end: each line's bytes followed by a NUL, as a word store
// holds them, with the line's length and hash; then the bytes of an
// unfinished last line, which a load stores but does not enter.
struct WordLines {
  struct Line {
    int64_t length = 0;
    uint32_t hash = 0;  // WordTable::dict_hash of the line
  };
  std::vector<uint8_t> image;  // the lines, each NUL-terminated, then the unfinished one
  std::vector<Line> lines;
  int64_t tail = 0;            // bytes of the unfinished line, the last of image
};

// The words of one load, numbered from 1, with the three-probe hash index
// (word_index_size slots) that finds them: as WordTable shows them. A set
// that goes clears its index and leaves it to the next set made (two are
// kept), which thus finds it zero-filled as a fresh one, its pages mapped.
struct WordSet {
  WordSet() = default;
  ~WordSet();
  WordSet(const WordSet&) = delete;
  WordSet& operator=(const WordSet&) = delete;

  // The word tables for a store of store_bytes; false when any cannot be
  // had (the index's absence is fatal, as a load without it cannot go on).
  bool allocate(int64_t store_bytes);
  // Stores the lines after the words held and enters each (the unfinished
  // one only stored), up to max_word_count words (then full); false when
  // the store cannot grow, with the bytes that fitted stored and the rest
  // of the lines refused.
  bool append(const WordLines& lines);
  // Enters the word of n bytes just stored at text[word_count], whose three
  // slots are s.
  void insert(const uint32_t s[3], int32_t n);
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
  // Keeps at most file_capacity files' bytes, set_capacity word sets and
  // lines_capacity dictionaries' word lines, the least recently used going
  // first.
  explicit DictionaryCache(std::size_t file_capacity = 8, std::size_t set_capacity = 4,
                           std::size_t lines_capacity = 2);
  DictionaryCache(const DictionaryCache&) = delete;
  DictionaryCache& operator=(const DictionaryCache&) = delete;

  // The bytes of an open file, read from its current position (its start)
  // to its end unless a settled file of the same version was read before.
  std::shared_ptr<const DictionaryBytes> bytes_of(File& file);
  // The word set read from key's dictionaries, or null.
  std::shared_ptr<const WordSet> find(const WordSetKey& key);
  void insert(const WordSetKey& key, std::shared_ptr<const WordSet> set);
  // The word lines read from bytes at offset start with no letter replaced
  // (a load of those bytes beside any sh dictionary, outside charset 5,
  // reads these), or null.
  std::shared_ptr<const WordLines> find_lines(const DictionaryBytes& bytes, int64_t start);
  void insert_lines(std::shared_ptr<const DictionaryBytes> bytes, int64_t start,
                    std::shared_ptr<const WordLines> lines);

 private:
  struct FileEntry {
    FileVersion version;
    std::shared_ptr<const DictionaryBytes> bytes;
  };
  struct SetEntry {
    WordSetKey key;
    std::shared_ptr<const WordSet> set;
  };
  struct LinesEntry {
    std::shared_ptr<const DictionaryBytes> bytes;
    int64_t start = 0;
    std::shared_ptr<const WordLines> lines;
  };
  std::size_t file_capacity_;
  std::size_t set_capacity_;
  std::size_t lines_capacity_;
  std::mutex mutex_;
  std::vector<FileEntry> files_;   // most recently used first
  std::vector<SetEntry> sets_;     // most recently used first
  std::vector<LinesEntry> lines_;  // most recently used first
};

// The cache every engine uses unless given another.
DictionaryCache& shared_dictionary_cache();

}  // namespace kelzo
