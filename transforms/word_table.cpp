// The word table: dictionary words numbered from 1 behind a three-probe hash
// index, the charset choice of a load, and the code alphabet that gives
// every word number its code.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/stop.h"
#include "transforms/dictionary_lines.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Line 1 holds a decimal number that is read and not used: white space
// (line ends included) is skipped, then a sign and digits. Returns the byte
// that ended the number, which the line skip then starts from.
int skip_count_line_number(File& file) {
  int c;
  do c = file.get();
  while (is_space(c));
  if (c == '+' || c == '-') c = file.get();
  while (c >= '0' && c <= '9') c = file.get();
  return c;
}

}  // namespace

void WordTable::free_set(Words& words) {
  std::free(words.text);
  std::free(words.length);
  std::free(words.store);
  words = Words{};
}

void WordTable::free_words() {
  // The numbering of the last load stays, as when the words were freed in place.
  const int32_t count = word_count;
  const bool was_full = full;
  Words words = take_words();
  free_set(words);
  word_count = count;
  full = was_full;
  view_known = false;
  for (KeptWords& k : kept) free_set(k.words);
  kept.clear();
  // The entries stay, of words that are no longer listed.
  index_unlisted = true;
}

WordTable::Words WordTable::take_words() {
  Words words{text, length, store, store_size, store_used, word_count, full, std::move(view_entries)};
  text = nullptr;
  length = nullptr;
  store = nullptr;
  store_size = store_used = 0;
  word_count = 0;
  full = false;
  view_entries.clear();
  return words;
}

void WordTable::put_words(Words& words) {
  text = words.text;
  length = words.length;
  store = words.store;
  store_size = words.store_size;
  store_used = words.store_used;
  word_count = words.word_count;
  full = words.full;
  view_entries = std::move(words.entries);
  words = Words{};
}

void WordTable::clear_entries(const std::vector<IndexEntry>& entries) {
  for (const IndexEntry& e : entries) index[e.slot] = 0;
}

void WordTable::clear_index() {
  if (index_unlisted) {
    std::memset(index, 0, word_index_size * sizeof(uint32_t));
    index_unlisted = false;
    for (KeptWords& k : kept) k.in_index = false;
    return;
  }
  for (KeptWords& k : kept) {
    if (!k.in_index) continue;
    clear_entries(k.words.entries);
    k.in_index = false;
  }
}

void WordTable::set_aside() {
  Words words = take_words();
  if (!view_known) {
    // Words of no known source (a load cut short) can never be taken back.
    clear_entries(words.entries);
    free_set(words);
    return;
  }
  view_known = false;
  kept.insert(kept.begin(), KeptWords{std::move(words), view_source, true});
  while (kept.size() > 2) {
    KeptWords& oldest = kept.back();
    if (oldest.in_index) clear_entries(oldest.words.entries);
    free_set(oldest.words);
    kept.pop_back();
  }
}

bool WordTable::take_back(const WordSource& source) {
  std::size_t i = 0;
  while (i < kept.size() && !(kept[i].source == source)) ++i;
  if (i == kept.size()) return false;
  if (!kept[i].in_index) {
    clear_index();
    for (const IndexEntry& e : kept[i].words.entries) index[e.slot] = e.number;
  }
  put_words(kept[i].words);
  kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
  view_source = source;
  view_known = true;
  return true;
}

void WordTable::start_over() {
  Words words = take_words();
  free_set(words);
  view_known = false;
  while (kept.size() > 1) {
    KeptWords& oldest = kept.back();
    if (oldest.in_index) clear_entries(oldest.words.entries);
    free_set(oldest.words);
    kept.pop_back();
  }
  clear_index();
}

void WordTable::clear() {
  free_words();
  word_count = 0;
}

bool WordTable::words_equal(uint32_t entry, const uint8_t* bytes, int32_t n) const {
  return length[entry] == n && std::memcmp(text[entry], bytes, static_cast<std::size_t>(n)) == 0;
}

void WordTable::insert(int32_t n) {
  const uint8_t* bytes = text[word_count];
  uint32_t s[3];
  slots(dict_hash(bytes, n), n, s);
  for (int probe = 0; probe < 3; ++probe) {
    uint32_t& entry = index[s[probe]];
    if (entry == 0) {
      entry = static_cast<uint32_t>(word_count);
      view_entries.push_back({s[probe], entry});
      word_count += 1;
      return;
    }
    // A duplicate takes no number; a third taken slot drops the word
    // whatever it holds.
    if (probe == 2 || words_equal(entry, bytes, n)) return;
  }
}

int32_t WordTable::find_word(const uint8_t* bytes, int32_t n) const {
  if (index == nullptr || text == nullptr) return -1;
  uint32_t s[3];
  slots(dict_hash(bytes, n), n, s);
  for (uint32_t slot : s) {
    uint32_t entry = index[slot];
    if (entry == 0) return -1;
    if (words_equal(entry, bytes, n))
      return static_cast<int32_t>(entry) < max_word_count ? static_cast<int32_t>(entry) : -1;
  }
  return -1;
}

bool WordTable::holds(int32_t number) const {
  if (text == nullptr) return false;
  if (number >= 1 && number < word_count) return true;
  // A load stopped at max_word_count leaves word_count on the last word taken.
  return full && number == word_count;
}

int32_t WordTable::word_code(int32_t w, uint8_t* out) const {
  const int32_t* a = code_alphabet;
  const int32_t i = w - 1;
  if (i < code_two_byte_base) {
    out[0] = static_cast<uint8_t>(a[i]);
    return 1;
  }
  if (i < code_three_byte_base) {
    const int32_t j = i - code_two_byte_base;
    out[0] = static_cast<uint8_t>(a[end_ranks + j / end_ranks]);
    out[1] = static_cast<uint8_t>(a[j % end_ranks]);
    return 2;
  }
  if (i < code_four_byte_base) {
    const int32_t j = i - code_three_byte_base;
    out[0] = static_cast<uint8_t>(a[three_byte_lead_rank + j / middle_rank_span]);
    out[1] = static_cast<uint8_t>(a[end_ranks + (j % middle_rank_span) / end_ranks]);
    out[2] = static_cast<uint8_t>(a[j % end_ranks]);
    return 3;
  }
  const int32_t j = i - code_four_byte_base;
  out[0] = static_cast<uint8_t>(a[four_byte_lead_rank + j / lead_rank_span]);
  out[1] = static_cast<uint8_t>(a[three_byte_lead_rank + (j % lead_rank_span) / middle_rank_span]);
  out[2] = static_cast<uint8_t>(a[end_ranks + (j % middle_rank_span) / end_ranks]);
  out[3] = static_cast<uint8_t>(a[j % end_ranks]);
  return 4;
}

bool WordTable::grow_store() {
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

void WordTransform::build_code_tables() {
  std::memset(table.escape_byte, 0, sizeof table.escape_byte);
  std::memset(table.code_byte, 0, sizeof table.code_byte);
  std::memset(table.code_alphabet, 0, sizeof table.code_alphabet);
  std::memset(table.code_rank, 0, sizeof table.code_rank);
  for (int b = 128; b < 256; ++b) table.code_byte[b] = 1;

  const bool dictionary = (text_options & option_dictionary) != 0;
  const int32_t k = charset_index;
  for (int b = 0; b < 256; ++b) {
    if (dictionary && table.code_byte[b] && charsets.lower_pos[k][b] != 0) table.code_byte[b] = 0;
    if (dictionary && table.code_byte[b] && charsets.upper_pos[k][b] != 0 && !(text_options & option_capitals))
      table.code_byte[b] = 0;
    table.escape_byte[b] = (dictionary && table.code_byte[b]) || b == body_escape || b == body_reserved ||
                           b == body_end_caps || b == body_all_caps || b == body_capital ||
                           (b == body_unspace && (text_options & option_punctuation));
  }

  table.code_byte_count = 0;
  if (!dictionary) return;
  for (int b = 0; b < 256; ++b) {
    if (!table.code_byte[b]) continue;
    table.code_alphabet[table.code_byte_count] = b;
    table.code_rank[b] = table.code_byte_count++;
  }
}

bool WordTransform::read_word_lines(File& file) {
  const bool replace = charset_index == replacement_charset;
  for (;;) {
    int64_t start = table.store_used;
    int c;
    while ((c = file.get()) > 32) {
      // Room for this byte and the terminating NUL; when the store cannot
      // grow, the words read so far stay and the rest are refused.
      if (table.store_used + 2 > table.store_size && !table.grow_store()) return false;
      if (replace) c = charsets.lower_to_charset(replacement_charset, c);
      table.store[table.store_used++] = static_cast<uint8_t>(c);
    }
    if (c < 0) return true;  // an unfinished last line is not taken
    if (c == '\r') file.get();
    if (table.store_used + 1 > table.store_size && !table.grow_store()) return false;
    table.store[table.store_used++] = 0;
    int64_t length = table.store_used - 1 - start;
    table.text[table.word_count] = table.store + start;
    table.length[table.word_count] = static_cast<uint8_t>(length);
    table.insert(static_cast<int32_t>(length));
    if (table.word_count > max_word_count) {
      table.word_count -= 1;
      table.full = true;
      return true;
    }
  }
}

void WordTransform::read_dictionary_charsets(File& file, int32_t* scores) {
  CharsetTables& t = charsets;
  for (int32_t c = 0; c < charset_count; ++c) {
    t.upper_len[c] = 1;
    int32_t score = read_charset_line(file, t.upper_len[c], t.upper_pos[c], t.upper_char[c], nullptr);
    t.lower_len[c] = 1;
    score += read_charset_line(file, t.lower_len[c], t.lower_pos[c], t.lower_char[c], nullptr);
    if (scores != nullptr) scores[c] = score;
  }
}

bool WordTransform::check_charsets(const std::string& path) {
  const CharsetTables& t = charsets;
  if (t.upper_len[0] != t.lower_len[0]) {
    // Fixed text: the format's own message.
    console->print("Bad the first charset in %s (the 2nd and the 3rd line length are different)\n",
                dictionary_label(path).c_str());
    return false;
  }
  const int32_t k = charset_index;
  if (t.upper_len[k] != t.lower_len[k] || t.lower_len[k] != t.lower_len[0]) {
    // Fixed text: the format's own message.
    console->print("Bad the second charset in %s (the %dth and the %dth line length are different)\n",
                dictionary_label(path).c_str(), 2 * k - 2, 2 * k - 1);
    return false;
  }
  return true;
}

namespace {

// How long a file must have stood unmodified before its words are kept for
// another load: a rewrite within one tick of the file system's clock could
// leave its size and times as they were.
constexpr int64_t settle_seconds = 2;

// A dictionary as a load's source; false when its version cannot be had or
// the file changed too recently to be told apart from a rewrite.
bool describe(File& file, bool builtin, WordSource::Dictionary& out) {
  out.present = true;
  out.builtin = builtin;
  if (builtin) return true;
  if (!file.version(out.version)) return false;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return out.version.modified_s + settle_seconds < now;
}

}  // namespace

bool WordTransform::load_dictionaries(const std::string& main_path, const std::string& sh_path, bool choose) {
  table.set_aside();
  if (table.index == nullptr) {
    table.index = static_cast<uint32_t*>(std::calloc(word_index_size, sizeof(uint32_t)));
    // Fixed text: the format's own message.
    if (table.index == nullptr) fatal_error("Out of memory");
  }
  charsets.clear();
  if (charset_index < 0 || charset_index >= charset_count) return false;

  std::string main = main_path;
  std::string sh = sh_path;
  if (main.empty()) {
    main = sh;
    sh.clear();
  }
  if (main.empty() || !(text_options & option_dictionary)) {
    build_code_tables();
    return true;
  }

  WordSource source;
  bool builtin = false;
  File main_file = open_dictionary(main, &builtin);
  if (!main_file.is_open()) {
    // Fixed text: the format's own message.
    console->print("Can't open dictionary %s\n", dictionary_label(main).c_str());
    return false;
  }
  bool known = describe(main_file, builtin, source.main);
  int64_t size = source.main.version.size;
  if (!known || builtin) {
    main_file.seek_end();
    size = main_file.tell();
    main_file.rewind();
  }
  skip_line_from(main_file, skip_count_line_number(main_file));

  int32_t scores[charset_count];
  read_dictionary_charsets(main_file, scores);
  if (choose) {
    // The best of charsets 0..4, the lowest on a tie; charset 5 when none
    // scores and it has letters.
    charset_index = 0;
    for (int32_t c = 1; c < replacement_charset; ++c)
      if (scores[c] > scores[charset_index]) charset_index = c;
    if (scores[charset_index] == 0 && charsets.lower_len[replacement_charset] > 1)
      charset_index = replacement_charset;
  }
  if (!check_charsets(main)) return false;

  // An sh dictionary's words come first; its charset lines, read last, are
  // the ones in force.
  File sh_file;
  if (!sh.empty()) {
    sh_file = open_dictionary(sh, &builtin);
    if (!sh_file.is_open()) {
      // Fixed text: the format's own message.
      console->print("Can't open dictionary %s\n", dictionary_label(sh).c_str());
      return false;
    }
    known = describe(sh_file, builtin, source.sh) && known;
    skip_dictionary_line(sh_file);
    read_dictionary_charsets(sh_file, nullptr);
    if (!check_charsets(sh)) return false;
  }
  build_code_tables();
  source.replaced = charset_index == replacement_charset;

  if (!known || !table.take_back(source)) {
    table.start_over();
    table.store_size = 2 * size;
    table.store = static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(table.store_size > 0 ? table.store_size : 1), 1));
    if (table.store == nullptr) {
      table.store_size = 0;
      return true;
    }
    table.text = static_cast<uint8_t**>(std::calloc(max_word_count + 1, sizeof(uint8_t*)));
    table.length = static_cast<uint8_t*>(std::calloc(max_word_count + 1, 1));
    if (table.text == nullptr || table.length == nullptr) {
      table.clear();
      return false;
    }
    table.word_count = 1;
    table.word_reads += 1;
    bool whole = sh.empty() || read_word_lines(sh_file);
    whole = read_word_lines(main_file) && whole;
    if (known && whole) table.mark_source(source);
  }
  // The encoder then treats only a..z and A..Z as letters; the decoder keeps
  // the tables to map the words back.
  if (choose && charset_index == replacement_charset) charsets.clear();
  return true;
}

}  // namespace kelzo
