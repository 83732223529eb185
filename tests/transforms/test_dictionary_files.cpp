// The discovery scan: which files it finds, how names become dict_files
// entries, and which words (and charset variants) enter dict_sample with
// which ordinals.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "test_dictionary_fixture.h"

namespace kelzo {
namespace {

using test::dictionary_text;
using test::engine_for;
using test::ScratchDirectory;

// The sample iterates in word order, so the expected lists are sorted by word and then by
// insertion, not by ordinal.
std::vector<std::pair<std::string, int32_t>> sample_of(const WordTransform& wt) {
  return {wt.scan.sample.begin(), wt.scan.sample.end()};
}

TEST(DictionaryScan, FindsMatchingFilesCaseInsensitivelyAndNamesThemInLowerCase) {
  ScratchDirectory dir;
  dir.write("temp_ZOLB_dictEn.dic", dictionary_text({"one"}));
  dir.write("TEMP_ZOLB_DICT_SHab.dic", dictionary_text({"two"}));
  dir.write("temp_ZOLB_dict.dic", dictionary_text({"three"}));
  dir.write("other.dic", dictionary_text({"four"}));
  dir.write("temp_ZOLB_dictx.txt", dictionary_text({"five"}));
  auto wt = engine_for(dir);
  wt->find_dictionaries();

  // The search returns names sorted by byte value: capitals first.
  ASSERT_EQ(wt->scan.files, (std::vector<std::string>{"temp_zolb_dict_shab.dic", "temp_zolb_dict.dic",
                                                       "temp_zolb_dicten.dic"}));
  // file_names keeps the spelling on disk, which dict_path() needs to open the file on a
  // case-sensitive system; files holds the lower-case form. Both use the same index, set by the
  // sort of the original names: "dict.dic" comes before "dictEn.dic" because '.' is below 'E'.
  EXPECT_EQ(wt->scan.file_names[0], "TEMP_ZOLB_DICT_SHab.dic");
  EXPECT_EQ(wt->dict_path(2), dir.dir() + "temp_ZOLB_dictEn.dic");
  EXPECT_TRUE(wt->is_sh_dictionary(0));
  EXPECT_FALSE(wt->is_sh_dictionary(1));
  EXPECT_FALSE(wt->is_sh_dictionary(2));
  // Each file's ordinals start at 1,500 times its place in dict_files.
  EXPECT_EQ(sample_of(*wt), (std::vector<std::pair<std::string, int32_t>>{
                                {"one", 3000}, {"three", 1500}, {"two", 0}}));
}

TEST(DictionaryScan, TakesTheFirst250WordsAndStartsTheNextFileAtTheNextMultipleOf1500) {
  ScratchDirectory dir;
  std::vector<std::string> words;
  for (int i = 0; i < 300; ++i) words.push_back(test::synthetic_word(i));
  dir.write("temp_ZOLB_dicta.dic", dictionary_text(words));
  dir.write("temp_ZOLB_dictb.dic", dictionary_text({"next"}));
  auto wt = engine_for(dir);
  wt->find_dictionaries();

  // 250 of the 300 words of the first file plus the one word of the second. "next" gets 1500, not
  // 250, as ordinals do not run on from file to file.
  EXPECT_EQ(wt->scan.sample.size(), 251u);
  EXPECT_EQ(wt->scan.sample.count(test::synthetic_word(249)), 1u);
  EXPECT_EQ(wt->scan.sample.count(test::synthetic_word(250)), 0u);
  EXPECT_EQ(wt->scan.sample.find(test::synthetic_word(249))->second, 249);
  EXPECT_EQ(wt->scan.sample.find("next")->second, 1500);
}

TEST(DictionaryScan, ReadsWordLinesAsTheScanDefinesThem) {
  ScratchDirectory dir;
  // CR LF line ends; a space belongs to the word in the scan; duplicates
  // stay; an unfinished last line is dropped.
  std::string text = dictionary_text({"alpha", "two words", "alpha"}, {}, "\r\n") + "tail";
  dir.write("temp_ZOLB_dictq.dic", text);
  auto wt = engine_for(dir);
  wt->find_dictionaries();
  // A duplicate uses up an ordinal of its own: "alpha" takes 0 and again 2, with "two words"
  // between them.
  EXPECT_EQ(sample_of(*wt), (std::vector<std::pair<std::string, int32_t>>{
                                {"alpha", 0}, {"alpha", 2}, {"two words", 1}}));
}

TEST(DictionaryScan, AddsACharsetVariantOfEachWordWithCharset0Letters) {
  ScratchDirectory dir;
  test::Charsets charsets;
  charsets[0] = "\xC9";  // charset 0: upper 0xC9, lower 0xE9
  charsets[1] = "\xE9";
  charsets[2] = "\xC8";  // charset 1: 0xE8 stands for 0xE9
  charsets[3] = "\xE8";
  charsets[7] = "\xF0";  // charset 3: a lower-case line only
  dir.write("temp_ZOLB_dictfr.dic", dictionary_text({"caf\xE9", "plain", "\xE9t\xE9"}, charsets));
  auto wt = engine_for(dir);
  wt->find_dictionaries();

  // Each word is followed directly by its variants, which use up ordinals too: the first word
  // takes 0, its charset 1 form 1 and its charset 3 form 2. "plain" has no letter to replace, so
  // it takes only 3, and the last word gets 4 to 6.
  EXPECT_EQ(sample_of(*wt), (std::vector<std::pair<std::string, int32_t>>{
                                {"caf\xE8", 1}, {"caf\xE9", 0}, {"caf\xF0", 2}, {"plain", 3},
                                {"\xE8t\xE8", 5}, {"\xE9t\xE9", 4}, {"\xF0t\xF0", 6}}));
  for (int b : {0xE9, 0xE8, 0xF0}) EXPECT_EQ(wt->scan.charset_letter[b], 1) << b;
  EXPECT_EQ(wt->scan.charset_letter[0xC9], 0);
  // One more than the single letter on the line, because positions count from 1.
  EXPECT_EQ(wt->charsets.lower_len[1], 2);
}

TEST(DictionaryScan, KeepsTheFirst255FilesInSortedOrder) {
  ScratchDirectory dir;
  for (int i = 0; i < 257; ++i) {
    char suffix[8];
    // Zero padding makes byte order equal numeric order, so of files 000 to 256 the last one kept
    // is 254.
    std::snprintf(suffix, sizeof suffix, "%03d", i);
    dir.write(std::string("temp_ZOLB_dict") + suffix + ".dic", dictionary_text({"w"}));
  }
  auto wt = engine_for(dir);
  wt->find_dictionaries();
  ASSERT_EQ(wt->scan.files.size(), 255u);
  EXPECT_EQ(wt->scan.files.back(), "temp_zolb_dict254.dic");
  // The same word in every file gives one entry per file, so the count also shows that each kept
  // file was read.
  EXPECT_EQ(wt->scan.sample.count("w"), 255u);
}

TEST(DictionaryScan, FindsTheFileAStreamNamesWithoutRegardToCase) {
  ScratchDirectory dir;
  dir.write("Temp_Zolb_DictEN.dic", dictionary_text({"w"}));
  auto wt = engine_for(dir);
  EXPECT_EQ(wt->find_dict_path("temp_ZOLB_dicten.dic"), dir.dir() + "Temp_Zolb_DictEN.dic");
  // With no match, the result is the name as asked for, in the dictionary directory, rather than
  // an empty path.
  EXPECT_EQ(wt->find_dict_path("temp_ZOLB_dictde.dic"), dir.dir() + "temp_ZOLB_dictde.dic");
}

TEST(CharsetLine, RecordsPositionsAndScoresEarlierBytesHigher) {
  ScratchDirectory dir;
  dir.write("line", "xyz w\r\nq");
  File f = File::open_read(dir.path("line"));
  auto wt = engine_for(dir);
  wt->scan.byte_histogram['x'] = 3;
  wt->scan.byte_histogram['z'] = 5;
  int32_t counter = 1;
  int32_t pos[256] = {};
  int32_t chars[256] = {};
  uint8_t marks[256] = {};
  // A byte at position p adds its histogram count times 101 - p: 'x' gives 100 * 3, 'y' was never
  // counted and gives 0, 'z' gives 98 * 5, together 790.
  EXPECT_EQ(wt->read_charset_line(f, counter, pos, chars, marks), 100 * 3 + 98 * 5);
  // The counter ends one past the last position filled. pos maps a byte to its position and chars
  // a position to its byte.
  EXPECT_EQ(counter, 4);
  EXPECT_EQ(pos['y'], 2);
  EXPECT_EQ(chars[3], 'z');
  EXPECT_EQ(marks['x'], 1);
  // The space ended the line; the next line is "w".
  counter = 1;
  // The marks table may be null. 'w' scores 0 because its histogram count is 0.
  EXPECT_EQ(wt->read_charset_line(f, counter, pos, chars, nullptr), 0);
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(f.get(), 'q');  // the CR took its LF along
}

}  // namespace
}  // namespace kelzo
