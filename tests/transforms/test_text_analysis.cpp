// The text analysis: the option word and the dictionary choices it leaves
// for small texts, and the sample blocks it reads.
#include <gtest/gtest.h>

#include <string>

#include "data/builtin_dictionary.h"
#include "test_dictionary_fixture.h"

namespace kelzo {
namespace {

using test::dictionary_text;
using test::engine_for;
using test::ScratchDirectory;

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// Analyses text as the filter choice does; the file is left at its start
// and the engine's options as they were.
TextAnalysis analyse(WordTransform& wt, const ScratchDirectory& dir, const std::string& text) {
  dir.write("sample.txt", text);
  File f = File::open_read(dir.path("sample.txt"));
  wt.reset_text_options();
  wt.text_options = 0x5A5A;
  const TextAnalysis result = wt.analyse_text(f);
  EXPECT_EQ(f.get(), text.empty() ? -1 : static_cast<uint8_t>(text[0]));
  EXPECT_EQ(wt.text_options, 0x5A5Au);
  return result;
}

// A directory holding the built-in list as temp_ZOLB_dict1.dic.
struct WithBuiltIn {
  ScratchDirectory dir;
  std::unique_ptr<WordTransform> wt = engine_for(dir);
  WithBuiltIn() {
    dir.write("temp_ZOLB_dict1.dic",
              std::string(reinterpret_cast<const char*>(builtin_dictionary), builtin_dictionary_size));
  }
};

const std::string english = "this is not what you want to know about it, and that is all. ";

TEST(TextOptions, ResetGivesTheDefaults) {
  WordTransform wt;
  wt.text_options = 0;
  wt.partial_min = 9;
  wt.reset_text_options();
  EXPECT_EQ(wt.text_options, 0x4CDu);
  EXPECT_EQ(wt.partial_min, 5);
  // Before any analysis the choices are 0 and no sh dictionary is favoured.
  EXPECT_EQ(TextAnalysis{}, (TextAnalysis{0, 0, 0, 0, 0}));
  EXPECT_EQ(wt.prev_sh_choice, -1);
}

TEST(TextAnalysis, OptionWordsForSmallTexts) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t options;
  };
  const std::string paren_filler = repeat("(#)", 3240);
  const std::string angle_filler = repeat("<#>", 3240);
  const Case cases[] = {
      {"plain English, punctuation after letters", repeat(english, 40), 0x4CC},
      {"digits count against punctuation spacing", repeat("this is 12345 and 67890. ", 40), 0x4C4},
      {"UTF-8 pairs within U+0080..U+00FF", repeat(english + "caf\xC3\xA9 ", 40), 0x4CD},
      {"one 0xE2 byte", repeat(english + "caf\xC3\xA9 ", 40) + "\xE2", 0x4CC},
      {"a lone 0xC3 not followed by 0x80..0xBF", repeat(english, 40) + "\xC3(", 0x4CC},
      {"too few hits for the sample size", repeat("this is not what you want. ", 10) + paren_filler, 0xC0},
      {"markup lowers the threshold", repeat("this is not what you want. ", 10) + angle_filler, 0x4C4},
      // More than 4 % control bytes; the period of 15 makes gap 15 ever
      // more frequent: 15 x its count passes 65,536 between 100 and 500.
      {"controls clear text mode and spacing", repeat("you want it.\x01\x02 ", 100), 0x4C4},
      {"controls and a frequent gap give exactly 0xC0", repeat("you want it.\x01\x02 ", 500), 0xC0},
      {"empty file", "", 0xC0},
  };
  WithBuiltIn b;
  for (const Case& c : cases) {
    const TextAnalysis a = analyse(*b.wt, b.dir, c.text);
    EXPECT_EQ(a.options, c.options) << c.what;
    EXPECT_EQ(a.main_dict_choice, c.text.empty() ? -1 : 0) << c.what;
    EXPECT_EQ(a.sh_dict_choice, -1) << c.what;
    EXPECT_EQ(a.main_suffix_len, c.text.empty() ? 0 : 1) << c.what;
  }
  analyse(*b.wt, b.dir, english);
  EXPECT_EQ(b.wt->scan.total_hits, 14);
}

// Punctuation spacing (0x8) stays only when at least two thirds of the
// characters above 32 that end no word follow an ASCII letter directly: the
// candidates of the encoder's "word." form. A space, TAB or other byte in
// between makes the next character follow that byte, not the letter.
TEST(TextAnalysis, PunctuationSpacingCountsOnlyCharactersRightAfterALetter) {
  struct Case {
    const char* what;
    std::string line;
    uint32_t options;
  };
  const Case cases[] = {
      // "(" follows a space, ")" a letter: one of two.
      {"word (x)", "the (cat) and (dog) of (the) house (is) in (it) that (is) the (way)\n", 0x4C4},
      {"word, word. word", "the man, the dog. the end, and this. that is it, you see.\n", 0x4CC},
      // Digits are characters above 32 that are no letters.
      {"page 12 and 13", "it is on page 12 and 13 of the book about the house\n", 0x4C4},
      {"operators between spaces", "if this == that and not it: this = that + the - what\n", 0x4C4},
      {"operators against the words", "if this==that and not it: this=that+the-what\n", 0x4CC},
      {"a TAB before the punctuation", "the end\t; and this\t, that is it\t.\n", 0x4C4},
  };
  WithBuiltIn b;
  for (const Case& c : cases) {
    const TextAnalysis a = analyse(*b.wt, b.dir, repeat(c.line, 30));
    EXPECT_EQ(a.options, c.options) << c.what;
    EXPECT_EQ(a.main_dict_choice, 0) << c.what;
  }
}

TEST(TextAnalysis, WithoutDictionaryFilesTheBuiltInListIsDictionary1) {
  ScratchDirectory empty;
  auto wt = engine_for(empty);
  WithBuiltIn b;
  for (const std::string& text : {repeat(english, 40), std::string("x"), std::string()}) {
    EXPECT_EQ(analyse(*wt, empty, text), analyse(*b.wt, b.dir, text));
    EXPECT_EQ(wt->scan.total_hits, b.wt->scan.total_hits);
  }
  EXPECT_EQ(wt->scan.files, std::vector<std::string>{"temp_zolb_dict1.dic"});
}

TEST(TextAnalysis, WithoutHitsEveryTextGets0xC0) {
  // A dictionary file present keeps the built-in list out of the scan.
  ScratchDirectory dir;
  dir.write("temp_ZOLB_dictzz.dic", dictionary_text({"zqx", "zqy"}));
  auto wt = engine_for(dir);
  for (const std::string& text : {repeat(english, 40), std::string("x"), std::string()})
    EXPECT_EQ(analyse(*wt, dir, text), (TextAnalysis{0xC0, -1, -1, 0, 0}));
  EXPECT_EQ(wt->scan.files, std::vector<std::string>{"temp_zolb_dictzz.dic"});
}

TEST(TextAnalysis, ADictionaryWithAnEmptySuffixIsNeverUsed) {
  ScratchDirectory dir;
  dir.write("temp_ZOLB_dict.dic",
            std::string(reinterpret_cast<const char*>(builtin_dictionary), builtin_dictionary_size));
  auto wt = engine_for(dir);
  // Chosen, but its suffix is empty.
  EXPECT_EQ(analyse(*wt, dir, repeat(english, 40)), (TextAnalysis{0xC0, 0, -1, 0, 0}));
}

TEST(TextAnalysis, SamplesTheWholeFileOrFiveBlocks) {
  ScratchDirectory dir;
  auto wt = engine_for(dir);
  // 60,000 bytes: blocks of 10,240 at multiples of 12,000 hold '#', the rest
  // '%', so the histogram shows exactly which bytes were read.
  std::string text(60000, '%');
  for (int j = 0; j < 5; ++j) text.replace(j * 12000, 10240, 10240, '#');
  analyse(*wt, dir, text);
  EXPECT_EQ(wt->scan.byte_histogram['#'], 51200);
  EXPECT_EQ(wt->scan.byte_histogram['%'], 0);

  analyse(*wt, dir, std::string(51199, '#'));
  EXPECT_EQ(wt->scan.byte_histogram['#'], 51199);
  // A line end and the byte after it (and one space more) are read but not
  // counted; a CR takes the byte after it along.
  analyse(*wt, dir, "#\n##\n ##\r\n##");
  EXPECT_EQ(wt->scan.byte_histogram['#'], 4);
  EXPECT_EQ(wt->scan.byte_histogram['\n'], 2);
  EXPECT_EQ(wt->scan.byte_histogram['\r'], 1);
}

TEST(TextAnalysis, ChoosesTheDictionariesWithTheMostHits) {
  ScratchDirectory dir;
  // In search order: sh x (0), sh y (1), main a (2), main b (3).
  dir.write("temp_ZOLB_dict_shx.dic", dictionary_text({"gamma", "delta"}));
  dir.write("temp_ZOLB_dict_shy.dic", dictionary_text({"delta", "epsilon"}));
  dir.write("temp_ZOLB_dicta.dic", dictionary_text({"alpha", "beta"}));
  dir.write("temp_ZOLB_dictbb.dic", dictionary_text({"alpha", "gamma"}));
  auto wt = engine_for(dir);
  struct Case {
    const char* what;
    std::string text;
    int32_t favoured_sh;
    int32_t main;
    int32_t sh;
  };
  const Case cases[] = {
      {"more hits win", repeat("alpha gamma ", 30), -1, 3, -1},
      {"the first of equal scores wins", repeat("alpha ", 30), -1, 2, -1},
      {"sh with more hits than the main choice", repeat("delta ", 40) + repeat("alpha ", 10), -1, 2, 0},
      {"the previous sh choice is favoured", repeat("delta ", 40) + repeat("alpha ", 10), 1, 2, 1},
      {"favoured by half as much again", repeat("gamma delta ", 20) + repeat("epsilon ", 10), 1, 3, 1},
      {"but no more", repeat("gamma delta ", 20) + repeat("epsilon ", 5), 1, 3, 0},
      {"sh not above the main choice is dropped", repeat("delta ", 20) + repeat("alpha ", 20), -1, 2, -1},
      {"sh below 10 hits is dropped", repeat("delta ", 9), -1, -1, -1},
  };
  for (const Case& c : cases) {
    wt->prev_sh_choice = c.favoured_sh;
    const TextAnalysis a = analyse(*wt, dir, c.text);
    EXPECT_EQ(a.main_dict_choice, c.main) << c.what;
    EXPECT_EQ(a.sh_dict_choice, c.sh) << c.what;
    EXPECT_EQ(wt->prev_sh_choice, c.sh) << c.what;
    EXPECT_EQ(a.main_suffix_len, c.main < 0 ? 0 : c.main == 2 ? 1 : 2) << c.what;
    EXPECT_EQ(a.sh_suffix_len, c.sh < 0 ? 0 : 1) << c.what;
  }
}

}  // namespace
}  // namespace kelzo

namespace kelzo {
namespace {

// The reference archives were made with the small dictionary in golden/dict;
// their text streams record these options (0x8 cleared in all three).
TEST(TextAnalysis, ReferenceInputsGetTheOptionsTheirArchivesRecord) {
  ScratchDirectory dir;
  File dict = File::open_read(std::string(KELZO_TEST_DATA) + "/golden/dict/temp_ZOLB_dicten.dic");
  ASSERT_TRUE(dict.is_open());
  std::string text;
  for (int c; (c = dict.get()) >= 0;) text.push_back(static_cast<char>(c));
  dir.write("temp_ZOLB_dicten.dic", text);
  auto wt = engine_for(dir);
  for (const char* name : {"reference.txt", "providers.xml", "polytools.py"}) {
    File input = File::open_read(std::string(KELZO_TEST_DATA) + "/golden/inputs/" + name);
    ASSERT_TRUE(input.is_open()) << name;
    wt->reset_text_options();
    const TextAnalysis a = wt->analyse_text(input);
    EXPECT_EQ(a.options & ~0x1u, 0x4C4u) << name;
    EXPECT_EQ(a.main_dict_choice, 0) << name;
    EXPECT_EQ(a.sh_dict_choice, -1) << name;
    EXPECT_EQ(a.main_suffix_len, 2) << name;
  }
}

}  // namespace
}  // namespace kelzo
