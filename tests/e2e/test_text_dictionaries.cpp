// The text transform's dictionaries through the program: a copied executable
// with no dictionary beside it works with its built-in word list, and a
// stream whose dictionary no longer holds the words it codes is found
// corrupt and never left behind as if extracted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

// A dictionary file of the given words, without charsets.
std::string dictionary_of(const std::vector<std::string>& words) {
  std::string text = "80000\n" + std::string(12, '\n');
  for (const std::string& w : words) text += w + "\n";
  return text;
}

// Invented words, so that no other word list scores on them.
std::vector<std::string> invented_words(int count) {
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) {
    std::string w = "zq";
    for (int n = i; n > 0 || w.size() == 2; n /= 26) w.push_back(static_cast<char>('a' + n % 26));
    words.push_back(w + "x");
  }
  return words;
}

// A copied executable beside its own dictionary "temp_ZOLB_dictzz.dic".
struct BinaryWithDictionary {
  ScratchDir bin;
  std::string binary = (bin / "kelzo").string();
  explicit BinaryWithDictionary(const std::string& dictionary) {
    fs::copy_file(KELZO_BINARY, bin / "kelzo");
    write_file(bin / "temp_ZOLB_dictzz.dic", dictionary);
  }
};

TEST(TextDictionaries, WordsMissingFromTheDictionaryAtExtractionAreNotRestored) {
  const std::vector<std::string> words = invented_words(400);
  BinaryWithDictionary b(dictionary_of(words));
  ScratchDir src;
  // Words 1..250 make the analysis choose the dictionary; 300..399 are the
  // ones that go missing below.
  std::string text;
  for (int i = 0; i < 100; ++i) text += words[i] + " " + words[i + 300] + " " + words[i + 100] + ".\n";
  write_file(src / "story.txt", text);
  write_file(src / "after.tar", std::string(3000, 'q'));
  const std::vector<std::string> short_list(words.begin(), words.begin() + 250);
  for (int level : {0, 2}) {
    write_file(b.bin / "temp_ZOLB_dictzz.dic", dictionary_of(words));
    fs::remove(src / "a.kz");
    RunResult r = run_in(src.path(), b.binary, "-" + std::to_string(level) + " a.kz story.txt after.tar");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("(text)"), std::string::npos) << r.out;

    write_file(b.bin / "temp_ZOLB_dictzz.dic", dictionary_of(short_list));
    ScratchDir dst;
    fs::copy_file(src / "a.kz", dst / "a.kz");
    r = run_in(dst.path(), b.binary, "a.kz");
    EXPECT_EQ(r.status, 1) << "level " << level;
    EXPECT_NE(r.out.find("File is corrupted!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not restored\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("story.txt: extracted"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dst / "story.txt")) << "level " << level;
    EXPECT_EQ(read_file(dst / "after.tar"), std::string(3000, 'q')) << "level " << level;
  }
}

TEST(TextDictionaries, ACopyWithoutTheDictionaryMakesAndExtractsTheSameArchives) {
  ScratchDir bin, src;
  fs::copy_file(KELZO_BINARY, bin / "kelzo");
  const std::string alone = (bin / "kelzo").string();
  ASSERT_FALSE(fs::exists(bin / "temp_ZOLB_dict1.dic"));
  std::string text;
  for (int i = 0; i < 300; ++i) text += "It was the best of times, it was the worst of times, said the man.\n";
  write_file(src / "story.txt", text);
  write_file(src / "notes.md", "# Notes\n\nThe copy of the program uses the same words as the installed one.\n");
  const std::string files = " story.txt notes.md";
  for (int level : {0, 1}) {
    const std::string level_arg = "-" + std::to_string(level);
    fs::remove(src / "installed.kz");
    fs::remove(src / "alone.kz");
    RunResult r = run_kelzo(src.path(), level_arg + " installed.kz" + files);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("(text)"), std::string::npos) << r.out;
    r = run_in(src.path(), alone, level_arg + " alone.kz" + files);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(src / "alone.kz"), read_file(src / "installed.kz")) << "level " << level;

    ScratchDir dst;
    fs::copy_file(src / "installed.kz", dst / "installed.kz");
    r = run_in(dst.path(), alone, "installed.kz");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Can't open dictionary"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dst / "story.txt"), text) << "level " << level;
    EXPECT_EQ(read_file(dst / "notes.md"), read_file(src / "notes.md")) << "level " << level;
  }
}

}  // namespace
