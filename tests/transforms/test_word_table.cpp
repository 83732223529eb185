// The word table: numbering (duplicates, probe collisions, the cap), the
// charset choice and checks of a load, sh dictionaries, and the code space.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "data/builtin_dictionary.h"
#include "test_dictionary_fixture.h"

namespace kelzo {
namespace {

using test::Charsets;
using test::dictionary_text;
using test::engine_for;
using test::ScratchDirectory;

int32_t find(const WordTransform& wt, const std::string& w) {
  return wt.table.find_word(reinterpret_cast<const uint8_t*>(w.data()), static_cast<int32_t>(w.size()));
}

std::vector<uint8_t> code_of(const WordTransform& wt, int32_t w) {
  uint8_t out[4];
  int32_t n = wt.table.word_code(w, out);
  return {out, out + n};
}

// Loads one main dictionary written to dir with the default options.
struct Loaded {
  ScratchDirectory dir;
  std::unique_ptr<WordTransform> wt = engine_for(dir);
  bool ok = false;
  std::string console;
  Loaded(const std::string& main_text, const std::string& sh_text = "", bool choose = true) {
    wt->reset_text_options();
    dir.write("temp_ZOLB_dictm.dic", main_text);
    std::string sh;
    if (!sh_text.empty()) {
      dir.write("temp_ZOLB_dict_shs.dic", sh_text);
      sh = dir.path("temp_ZOLB_dict_shs.dic");
    }
    testing::internal::CaptureStdout();
    ok = wt->load_dictionaries(dir.path("temp_ZOLB_dictm.dic"), sh, choose);
    console = testing::internal::GetCapturedStdout();
  }
};

TEST(WordTable, EmptyCharsetsGiveCodeBytes128To255AndTheirCodes) {
  Loaded l(dictionary_text({"a", "an", "the"}));
  ASSERT_TRUE(l.ok);
  const WordTransform& wt = *l.wt;
  EXPECT_EQ(wt.charset_index, 0);
  EXPECT_EQ(wt.table.code_byte_count, 128);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(wt.table.code_byte[b], b >= 128 ? 1 : 0) << b;
    if (b >= 128) {
      EXPECT_EQ(wt.table.code_rank[b], b - 128);
    }
  }
  struct Case {
    int32_t word;
    std::vector<uint8_t> code;
  };
  const Case cases[] = {{1, {0x80}},         {80, {0xCF}},          {81, {0xD0, 0x80}}, {2640, {0xEF, 0xCF}},
                        {2641, {0xF0, 0xD0, 0x80}}, {43599, {0xFF, 0xEF, 0xCE}}, {43600, {0xFF, 0xEF, 0xCF}}};
  for (const Case& c : cases) EXPECT_EQ(code_of(wt, c.word), c.code) << c.word;
  EXPECT_EQ(find(wt, "the"), 3);
  EXPECT_EQ(find(wt, "then"), -1);
}

TEST(WordTable, EscapeBytesFollowTheOptions) {
  struct Case {
    uint32_t options;
    bool escape_8;
    bool escape_high;
  };
  for (const Case c : {Case{0x4CD, true, true}, Case{0x4C5, false, true}, Case{0x40, false, false}}) {
    ScratchDirectory dir;
    auto wt = engine_for(dir);
    wt->text_options = c.options;
    ASSERT_TRUE(wt->load_dictionaries("", "", true));
    for (int b : {6, 7, 12, 14, 127}) EXPECT_EQ(wt->table.escape_byte[b], 1) << b;
    for (int b : {0, 9, 10, 13, 32, int{'a'}, 126}) EXPECT_EQ(wt->table.escape_byte[b], 0) << b;
    EXPECT_EQ(wt->table.escape_byte[8], c.escape_8 ? 1 : 0) << c.options;
    EXPECT_EQ(wt->table.escape_byte[200], c.escape_high ? 1 : 0) << c.options;
    EXPECT_EQ(wt->table.word_count, 0);
  }
}

TEST(WordTable, NumbersWordsInOrderSkippingDuplicatesAndTheUnfinishedLine) {
  Loaded l(dictionary_text({"one", "two", "one", "", "three", "", "two"}) + "four");
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(find(*l.wt, "one"), 1);
  EXPECT_EQ(find(*l.wt, "two"), 2);
  EXPECT_EQ(find(*l.wt, "three"), 4);
  EXPECT_EQ(find(*l.wt, "four"), -1);
  EXPECT_EQ(l.wt->table.word_count, 5);  // one, two, the empty word, three; next free is 5
}

TEST(WordTable, CrLfLinesAndSpacesSplitWords) {
  Loaded l(dictionary_text({"alpha beta", "gamma"}, {}, "\r\n"));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(find(*l.wt, "alpha"), 1);
  EXPECT_EQ(find(*l.wt, "beta"), 2);
  EXPECT_EQ(find(*l.wt, "gamma"), 3);
}

TEST(WordTable, ThreeProbesThenDrops) {
  // 23 * 65 + 250 = 23 * 66 + 227 = ...: these two-byte words share one
  // hash, so they take s1, s2, s3 and the fourth finds no free slot.
  const std::string same_hash[] = {"A\xFA", "B\xE3", "C\xCC", "D\xB5"};
  for (const std::string& w : same_hash)
    ASSERT_EQ(WordTable::dict_hash(reinterpret_cast<const uint8_t*>(w.data()), 2),
              WordTable::dict_hash(reinterpret_cast<const uint8_t*>("A\xFA"), 2));
  // "B\xE3" again: s1 holds another word, s2 holds it, so it is a duplicate.
  Loaded l(dictionary_text({same_hash[0], same_hash[1], same_hash[1], same_hash[2], same_hash[3], "next"}));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(find(*l.wt, same_hash[0]), 1);
  EXPECT_EQ(find(*l.wt, same_hash[1]), 2);
  EXPECT_EQ(find(*l.wt, same_hash[2]), 3);
  EXPECT_EQ(find(*l.wt, same_hash[3]), -1);
  EXPECT_EQ(find(*l.wt, "next"), 4);
}

TEST(WordTable, HashesAndSlotsOfFixedWords) {
  struct Case {
    std::string word;
    uint32_t slots[3];
  };
  const Case cases[] = {
      {"abc", {53666, 53777, 57773}},
      // The 32-bit hash wraps long before the 21-bit mask.
      {std::string(40, 'z'), {833216, 834696, 887976}},
      {"A\xFA", {1745, 1819, 4483}},
  };
  for (const Case& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.word.data());
    const auto n = static_cast<int32_t>(c.word.size());
    EXPECT_EQ(WordTable::dict_hash(bytes, n), c.slots[0]) << c.word;
    uint32_t s[3];
    WordTable::slots(WordTable::dict_hash(bytes, n), n, s);
    EXPECT_EQ(std::vector<uint32_t>(s, s + 3), std::vector<uint32_t>(c.slots, c.slots + 3)) << c.word;
  }
  // The index holds each word's number in the slot its probe took: "A\xFA"
  // and "B\xE3" share a hash, so the second goes to the second slot.
  Loaded l(dictionary_text({"abc", "A\xFA", "B\xE3"}));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.wt->table.index[53666], 1u);
  EXPECT_EQ(l.wt->table.index[1745], 2u);
  EXPECT_EQ(l.wt->table.index[1819], 3u);
  EXPECT_EQ(l.wt->table.index[4483], 0u);
}

TEST(WordTable, BuiltInListTakesAll43600NumbersButTheLastIsNeverFound) {
  std::string text(reinterpret_cast<const char*>(builtin_dictionary), builtin_dictionary_size);
  Loaded l(text);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.wt->table.word_count, 43600);
  EXPECT_TRUE(l.wt->table.full);
  // Every word keeps its line's number: no probe collision drops one.
  std::vector<std::string> words;
  std::size_t at = 0;
  for (int line = 0; at < text.size(); ++line) {
    std::size_t end = text.find('\n', at);
    if (line >= 13) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(words.size(), 43600u);
  for (int32_t i = 0; i < 43599; ++i) ASSERT_EQ(find(*l.wt, words[i]), i + 1) << words[i];
  EXPECT_EQ(find(*l.wt, words[43599]), -1);
  EXPECT_EQ(l.wt->table.length[43600], words[43599].size());
}

TEST(WordTable, StopsAtTheCap) {
  std::vector<std::string> words = test::random_words(43605);
  Loaded l(dictionary_text(words));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.wt->table.word_count, 43600);
  EXPECT_EQ(find(*l.wt, words[43598]), 43599);
  EXPECT_EQ(find(*l.wt, words[43599]), -1);
  EXPECT_EQ(find(*l.wt, words[43600]), -1);
}

TEST(WordTable, ShDictionaryWordsComeFirstAndMayOutgrowTheStore) {
  // The store is sized from the main file alone; the sh words here need
  // several times that.
  std::vector<std::string> sh_words;
  for (int i = 0; i < 2000; ++i) sh_words.push_back(test::synthetic_word(i) + "sh");
  Loaded l(dictionary_text({"main", "tiny"}), dictionary_text(sh_words));
  ASSERT_TRUE(l.ok) << l.console;
  EXPECT_EQ(find(*l.wt, sh_words[0]), 1);
  EXPECT_EQ(find(*l.wt, sh_words[1999]), 2000);
  EXPECT_EQ(find(*l.wt, "main"), 2001);
  EXPECT_EQ(find(*l.wt, "tiny"), 2002);
  EXPECT_GE(l.wt->table.store_size, l.wt->table.store_used);
}

// The words of a dictionary's lines entered into w one byte at a time, as
// a load has always stored them: the reference for the loads below.
void enter_bytes(const std::string& body, WordSet& w) {
  std::size_t pos = 0;
  auto get = [&]() -> int { return pos < body.size() ? static_cast<uint8_t>(body[pos++]) : -1; };
  for (;;) {
    const int64_t start = w.store_used;
    int c;
    while ((c = get()) > 32) {
      if (w.store_used + 2 > w.store_size) {
        ASSERT_TRUE(w.grow_store());
      }
      w.store[w.store_used++] = static_cast<uint8_t>(c);
    }
    if (c < 0) return;
    if (c == '\r') get();
    if (w.store_used + 1 > w.store_size) {
      ASSERT_TRUE(w.grow_store());
    }
    w.store[w.store_used++] = 0;
    const auto n = static_cast<int32_t>(w.store_used - 1 - start);
    w.text[w.word_count] = w.store + start;
    w.length[w.word_count] = static_cast<uint8_t>(n);
    uint32_t s[3];
    WordTable::slots(WordTable::dict_hash(w.text[w.word_count], n), n, s);
    w.insert(s, n);
    if (w.word_count > max_word_count) {
      w.word_count -= 1;
      w.full = true;
      return;
    }
  }
}

TEST(WordTable, KeptLinesAndReusedIndexesGiveTheTableOfAFreshLoad) {
  // Each main file is loaded beside another sh dictionary first, so that the
  // second load takes its lines kept, into an index a set freed before held.
  // The table must be what entering every byte afresh gives, numbering,
  // index, store and all.
  const std::string header = dictionary_text({});
  const std::string builtin(reinterpret_cast<const char*>(builtin_dictionary), builtin_dictionary_size);
  std::size_t builtin_words = 0;
  for (int line = 0; line < 13; ++line) builtin_words = builtin.find('\n', builtin_words) + 1;
  auto lines = [&](const std::vector<std::string>& words) { return dictionary_text(words).substr(header.size()); };
  std::vector<std::string> many_sh = test::random_words(44000);
  std::vector<std::string> grown_sh;
  for (int i = 0; i < 3000; ++i) grown_sh.push_back(test::synthetic_word(i) + "sh");
  std::string long_word(300, 'q');
  struct Case {
    const char* what;
    std::string main_lines;  // after the header; the built-in list when empty
    std::string sh_lines;
  };
  const Case cases[] = {
      // Filled within the main lines, which fit the store as it is.
      {"the built-in list beside sh words, some of them its own", "", lines({"the", "zqxj", "of", "kelzo"})},
      {"sh words that outgrow the store, then an unfinished main line", "main\ntiny\nunfini", lines(grown_sh)},
      {"a table filled within the sh words", "main\n", lines(many_sh)},
      {"CR line ends, a byte after a CR, empty lines, spaces, a long word",
       "a\rb\r\rc\r\nd e\n\n\n" + long_word + "\nend", "x\r\ny" + long_word + "\n\nx\nz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string main_text = c.main_lines.empty() ? builtin : header + c.main_lines;
    ScratchDirectory dir;
    dir.write("temp_ZOLB_dictm.dic", main_text);
    dir.write("temp_ZOLB_dict_sho.dic", dictionary_text({"other"}));
    dir.write("temp_ZOLB_dict_shs.dic", header + c.sh_lines);
    DictionaryCache cache;
    auto wt = engine_for(dir);
    wt->dictionaries = &cache;
    for (const char* sh : {"temp_ZOLB_dict_sho.dic", "temp_ZOLB_dict_shs.dic"}) {
      wt->reset_text_options();
      wt->charset_index = 0;
      ASSERT_TRUE(wt->load_dictionaries(dir.path("temp_ZOLB_dictm.dic"), dir.path(sh), false));
    }
    EXPECT_EQ(wt->table.word_reads, 2);

    WordSet fresh;
    ASSERT_TRUE(fresh.allocate(2 * static_cast<int64_t>(main_text.size())));
    ASSERT_TRUE(std::all_of(fresh.index, fresh.index + word_index_size, [](uint32_t e) { return e == 0; }));
    fresh.word_count = 1;
    enter_bytes(c.sh_lines, fresh);
    enter_bytes(c.main_lines.empty() ? builtin.substr(builtin_words) : c.main_lines, fresh);
    const WordTable& t = wt->table;
    ASSERT_EQ(t.word_count, fresh.word_count);
    EXPECT_EQ(t.full, fresh.full);
    ASSERT_EQ(t.store_size, fresh.store_size);
    EXPECT_EQ(t.store_used, fresh.store_used);
    EXPECT_EQ(std::memcmp(t.store, fresh.store, static_cast<std::size_t>(fresh.store_size)), 0);
    EXPECT_EQ(std::memcmp(t.index, fresh.index, word_index_size * sizeof(uint32_t)), 0);
    for (int32_t w = 1; w < t.word_count || (t.full && w == t.word_count); ++w) {
      ASSERT_EQ(t.text[w] - t.store, fresh.text[w] - fresh.store) << w;
      ASSERT_EQ(t.length[w], fresh.length[w]) << w;
    }
  }
}

TEST(WordTable, OnlyAnShPathLoadsItAsTheMainDictionary) {
  ScratchDirectory dir;
  dir.write("temp_ZOLB_dict_shx.dic", dictionary_text({"x", "y"}));
  auto wt = engine_for(dir);
  wt->reset_text_options();
  ASSERT_TRUE(wt->load_dictionaries("", dir.path("temp_ZOLB_dict_shx.dic"), true));
  EXPECT_EQ(find(*wt, "y"), 2);
}

TEST(WordTable, FailuresLeaveTheTableEmptyWithTheirMessages) {
  Charsets first_bad;
  first_bad[0] = "\xC0\xC1";
  first_bad[1] = "\xE0\xE1\xE2";
  Charsets second_bad;  // charset 2 wins the score but its lines differ
  second_bad[0] = "#";
  second_bad[1] = "$";
  second_bad[4] = "%&";
  second_bad[5] = "'";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {dictionary_text({"w"}, first_bad),
       "Bad the first charset in PATH (the 2nd and the 3rd line length are different)\n"},
      {dictionary_text({"w"}, second_bad),
       "Bad the second charset in PATH (the 2th and the 3th line length are different)\n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    dir.write("temp_ZOLB_dictm.dic", c.text);
    auto wt = engine_for(dir);
    wt->reset_text_options();
    wt->scan.byte_histogram['%'] = 10;
    std::string path = dir.path("temp_ZOLB_dictm.dic");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(wt->load_dictionaries(path, "", true));
    std::string console = testing::internal::GetCapturedStdout();
    std::string expected = c.message;
    expected.replace(expected.find("PATH"), 4, "temp_ZOLB_dictm.dic");
    EXPECT_EQ(console, expected);
    EXPECT_EQ(find(*wt, "w"), -1);
  }
  ScratchDirectory dir;
  auto wt = engine_for(dir);
  wt->reset_text_options();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(wt->load_dictionaries(dir.path("temp_ZOLB_dictnone.dic"), "", true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open dictionary temp_ZOLB_dictnone.dic\n");
}

TEST(WordTable, ChoosesTheBestScoringCharsetAndMapsItsLetters) {
  Charsets charsets;
  charsets[0] = "#";  // charset 0: '#' / '$'
  charsets[1] = "$";
  charsets[2] = "%";  // charset 1: '%' / '&'
  charsets[3] = "&";
  Loaded l(dictionary_text({"a$b"}, charsets), "", true);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.wt->charset_index, 0);  // every score is 0: the lowest wins

  ScratchDirectory dir;
  dir.write("temp_ZOLB_dictm.dic", dictionary_text({"a$b"}, charsets));
  auto wt = engine_for(dir);
  wt->reset_text_options();
  wt->scan.byte_histogram['&'] = 1;
  ASSERT_TRUE(wt->load_dictionaries(dir.path("temp_ZOLB_dictm.dic"), "", true));
  EXPECT_EQ(wt->charset_index, 1);
  EXPECT_EQ(find(*wt, "a$b"), 1);  // words keep charset-0 letters
  // Without choose the caller's charset stands.
  wt->charset_index = 0;
  ASSERT_TRUE(wt->load_dictionaries(dir.path("temp_ZOLB_dictm.dic"), "", false));
  EXPECT_EQ(wt->charset_index, 0);
}

TEST(WordTable, Charset5RewritesTheWordsAndClearsTheTablesForTheEncoder) {
  Charsets charsets;
  charsets[0] = "#";
  charsets[1] = "$";
  charsets[10] = "%";
  charsets[11] = "&";
  Loaded l(dictionary_text({"a$b"}, charsets));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.wt->charset_index, 5);
  EXPECT_EQ(find(*l.wt, "a&b"), 1);
  EXPECT_EQ(find(*l.wt, "a$b"), -1);
  EXPECT_EQ(l.wt->charsets.lower_pos[0]['$'], 0);
  EXPECT_EQ(l.wt->charsets.lower_pos[5]['&'], 0);

  // The decoder, told charset 5, keeps its tables.
  ScratchDirectory dir;
  dir.write("temp_ZOLB_dictm.dic", dictionary_text({"a$b"}, charsets));
  auto wt = engine_for(dir);
  wt->reset_text_options();
  wt->charset_index = 5;
  ASSERT_TRUE(wt->load_dictionaries(dir.path("temp_ZOLB_dictm.dic"), "", false));
  EXPECT_EQ(find(*wt, "a&b"), 1);
  EXPECT_EQ(wt->charsets.lower_pos[5]['&'], 1);
}

TEST(WordTable, ALoadReadsTheWordsOnlyWhenNoSetOfTheSameBytesIsKept) {
  // Files settled an hour ago; "back" holds the words of "fore" in reverse,
  // so that an entry left in the index from one would misnumber the other.
  // "rep" has charset 5, whose words differ with the charset a load takes.
  Charsets charset5;
  charset5[0] = "#";
  charset5[1] = "$";
  charset5[10] = "%";
  charset5[11] = "&";
  ScratchDirectory dir;
  const auto settle = [&](const std::string& name, const std::string& text) {
    dir.write(name, text);
    std::filesystem::last_write_time(dir.path(name),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  };
  settle("temp_ZOLB_dictf.dic", dictionary_text({"one", "two", "three"}));
  settle("temp_ZOLB_dictb.dic", dictionary_text({"three", "two", "one"}));
  settle("temp_ZOLB_dictr.dic", dictionary_text({"a$b"}, charset5));
  DictionaryCache cache(8, 2);  // two sets kept
  auto wt = engine_for(dir);
  wt->dictionaries = &cache;
  struct Step {
    const char* main;  // nullptr: a load without option 0x80
    int32_t charset;
    int32_t reads;     // word_reads after the load
    std::vector<std::pair<std::string, int32_t>> numbers;
  };
  const Step steps[] = {
      {"temp_ZOLB_dictf.dic", 0, 1, {{"one", 1}, {"three", 3}}},
      {nullptr, 0, 1, {{"one", -1}}},
      {"temp_ZOLB_dictf.dic", 0, 1, {{"one", 1}, {"three", 3}}},  // taken back
      {"temp_ZOLB_dictb.dic", 0, 2, {{"one", 3}, {"three", 1}}},
      {"temp_ZOLB_dictf.dic", 0, 2, {{"one", 1}, {"three", 3}}},  // two sets are kept
      {"temp_ZOLB_dictb.dic", 0, 2, {{"one", 3}, {"three", 1}}},
      {"temp_ZOLB_dictr.dic", 5, 3, {{"a&b", 1}, {"a$b", -1}, {"one", -1}}},
      {"temp_ZOLB_dictr.dic", 0, 4, {{"a$b", 1}, {"a&b", -1}}},
      {"temp_ZOLB_dictr.dic", 5, 4, {{"a&b", 1}, {"a$b", -1}}},
      {"temp_ZOLB_dictb.dic", 0, 5, {{"one", 3}, {"a&b", -1}}},  // the oldest set went
  };
  for (const Step& s : steps) {
    wt->reset_text_options();
    if (s.main == nullptr) wt->text_options &= ~option_dictionary;
    wt->charset_index = s.charset;
    const std::string path = s.main != nullptr ? dir.path(s.main) : dir.path("temp_ZOLB_dictf.dic");
    ASSERT_TRUE(wt->load_dictionaries(path, "", false)) << (s.main ? s.main : "none");
    EXPECT_EQ(wt->table.word_reads, s.reads) << (s.main ? s.main : "none");
    if (s.main == nullptr) {
      EXPECT_EQ(wt->table.word_count, 0);
    }
    for (const auto& [word, number] : s.numbers) EXPECT_EQ(find(*wt, word), number) << word;
  }
  // A file just written gives its new words; the same bytes again are found
  // kept.
  dir.write("temp_ZOLB_dictf.dic", dictionary_text({"uno", "dos", "tres"}));
  for (int32_t reads : {6, 6}) {
    wt->reset_text_options();
    wt->charset_index = 0;
    ASSERT_TRUE(wt->load_dictionaries(dir.path("temp_ZOLB_dictf.dic"), "", false));
    EXPECT_EQ(wt->table.word_reads, reads);
    EXPECT_EQ(find(*wt, "dos"), 2);
    EXPECT_EQ(find(*wt, "two"), -1);
  }
}

TEST(WordTable, UpperCaseLettersAbove127AreCodeBytesOnlyUnderCapitalConversion) {
  ScratchDirectory dir;
  auto wt = engine_for(dir);
  wt->charset_index = 1;
  wt->charsets.upper_pos[1][0xC0] = 1;
  wt->charsets.lower_pos[1][0xE0] = 1;
  wt->charsets.lower_pos[0][0xE1] = 1;  // another charset's letters do not count
  for (uint32_t options : {0x4CDu, 0x4C9u}) {
    wt->text_options = options;
    wt->build_code_tables();
    const bool capitals = options & 0x4;
    EXPECT_EQ(wt->table.code_byte[0xC0], capitals ? 1 : 0);
    EXPECT_EQ(wt->table.escape_byte[0xC0], capitals ? 1 : 0);
    EXPECT_EQ(wt->table.code_byte[0xE0], 0);
    EXPECT_EQ(wt->table.escape_byte[0xE0], 0);
    EXPECT_EQ(wt->table.code_byte[0xE1], 1);
    EXPECT_EQ(wt->table.code_byte_count, capitals ? 127 : 126);
    // Ranks run over the remaining code bytes in ascending order.
    const int32_t rank = capitals ? 0xE0 - 128 : 0xE0 - 129;
    EXPECT_EQ(wt->table.code_alphabet[rank], 0xE1);
    EXPECT_EQ(wt->table.code_rank[0xE1], rank);
  }
}

TEST(WordTable, ACharsetThatTakesCodeBytesLeavesItsLastRanksWithoutOne) {
  // A lower-case letter above 127 leaves 127 code bytes: ranks 0..126 run
  // over 0x80..0xFF without 0xE9, and rank 127, the lead byte of the last
  // 2,560 three-byte codes, has none.
  Charsets charsets;
  charsets[0] = "\xC9";
  charsets[1] = "\xE9";
  Loaded l(dictionary_text({"caf\xE9", "tea"}, charsets));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.console, "");
  const WordTransform& wt = *l.wt;
  EXPECT_EQ(find(wt, "caf\xE9"), 1);
  EXPECT_EQ(find(wt, "tea"), 2);
  EXPECT_EQ(wt.table.code_byte_count, 127);
  EXPECT_EQ(wt.table.code_byte[0xE9], 0);
  EXPECT_EQ(wt.table.code_alphabet[0x68], 0xE8);
  EXPECT_EQ(wt.table.code_alphabet[0x69], 0xEA);
  EXPECT_EQ(wt.table.code_alphabet[126], 0xFF);
  EXPECT_EQ(wt.table.code_alphabet[127], 0);
  EXPECT_EQ(code_of(wt, 2), (std::vector<uint8_t>{0x81}));
  EXPECT_EQ(code_of(wt, 41040), (std::vector<uint8_t>{0xFF, 0xF0, 0xCF}));
  EXPECT_EQ(code_of(wt, 41041), (std::vector<uint8_t>{0x00, 0xD0, 0x80}));
}

// Every word of the table in view, by number, and whether each is found
// under its own number (the last of a full table never is).
std::string numbered_words(const WordTransform& wt) {
  std::string all;
  for (int32_t w = 1; w < wt.table.word_count; ++w) {
    const std::string word(reinterpret_cast<const char*>(wt.table.text[w]), wt.table.length[w]);
    all += std::to_string(find(wt, word)) + ":" + word + "\n";
  }
  return all;
}

TEST(DictionaryCache, EnginesOnTwoThreadsShareOneReadOfTheWords) {
  ScratchDirectory dir;
  dir.write("temp_ZOLB_dictm.dic", dictionary_text(test::random_words(5000)));
  dir.write("temp_ZOLB_dict_shs.dic", dictionary_text({"sh", "words", "first"}));
  const std::string main = dir.path("temp_ZOLB_dictm.dic");
  const std::string sh = dir.path("temp_ZOLB_dict_shs.dic");
  // What one engine with a cache of its own numbers.
  DictionaryCache alone;
  auto reference = engine_for(dir);
  reference->dictionaries = &alone;
  reference->reset_text_options();
  ASSERT_TRUE(reference->load_dictionaries(main, sh, false));
  const std::string expected = numbered_words(*reference);
  ASSERT_EQ(reference->table.word_count, 5004);

  DictionaryCache shared;
  std::unique_ptr<WordTransform> engines[4];
  std::string got[4];
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    engines[i] = engine_for(dir);
    engines[i]->dictionaries = &shared;
    threads.emplace_back([&, i] {
      WordTransform& wt = *engines[i];
      for (int round = 0; round < 3; ++round) {
        wt.reset_text_options();
        // The main dictionary alone between the loads of the pair.
        ASSERT_TRUE(wt.load_dictionaries(main, round == 1 ? "" : sh, false));
      }
      got[i] = numbered_words(wt);
    });
  }
  for (std::thread& t : threads) t.join();
  int32_t reads = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i], expected) << i;
    EXPECT_EQ(engines[i]->table.text, engines[0]->table.text) << i;  // one set, in view in all
    reads += engines[i]->table.word_reads;
  }
  // Two sources; two threads may read one at the same moment, but no set
  // is read again once kept.
  EXPECT_GE(reads, 2);
  EXPECT_LE(reads, 8);
  auto late = engine_for(dir);
  late->dictionaries = &shared;
  late->reset_text_options();
  ASSERT_TRUE(late->load_dictionaries(main, sh, false));
  EXPECT_EQ(late->table.word_reads, 0);
  EXPECT_EQ(numbered_words(*late), expected);
}

TEST(DictionaryCache, AFileChangedOnDiskIsNeverServedStale) {
  // A rewrite that keeps the size and puts the modification time back, then
  // rewrites just made: each load has the words on disk.
  ScratchDirectory dir;
  const std::string path = dir.path("temp_ZOLB_dictm.dic");
  const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  DictionaryCache cache;
  struct Step {
    std::vector<std::string> words;
    bool rewrite;
    bool settle;
    int32_t reads;  // of a fresh engine's load
  };
  const Step steps[] = {
      {{"alpha", "beta", "gamma"}, true, true, 1},
      {{"alpha", "beta", "gamma"}, false, false, 0},  // the same file: kept
      {{"gamma", "beta", "alpha"}, true, true, 1},    // same size and time, other words
      {{"delta", "beta", "alpha"}, true, false, 1},   // just written
      {{"delta", "beta", "alpha"}, true, false, 0},   // written again, the same bytes
  };
  for (const Step& s : steps) {
    if (s.rewrite) dir.write("temp_ZOLB_dictm.dic", dictionary_text(s.words));
    if (s.settle) std::filesystem::last_write_time(path, hour_ago);
    auto wt = engine_for(dir);
    wt->dictionaries = &cache;
    wt->reset_text_options();
    ASSERT_TRUE(wt->load_dictionaries(path, "", false));
    EXPECT_EQ(wt->table.word_reads, s.reads) << s.words[0];
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(find(*wt, s.words[i]), i + 1) << s.words[i];
  }
}

}  // namespace
}  // namespace kelzo
