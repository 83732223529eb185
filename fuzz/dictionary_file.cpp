// Fuzz target: dictionary files made of arbitrary bytes, through everything
// that reads them: the discovery scan and the text analysis that choose a
// dictionary for a text, the encoder that loads it, and the verification
// decode that loads it again; then the same file as the sh dictionary
// beside the built-in list.
//
// Input: the first byte b gives a text length of 4 b bytes (at most what
// follows); that many bytes are the text, the rest is the dictionary file.
// The oracle is the transform's own verification: it must either give the
// text back or fall back to storing it plain, never fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "archive/engine.h"
#include "archive/filter_choice.h"
#include "dictionaries.h"
#include "fuzz_support.h"
#include "platform/file.h"
#include "transforms/word_transform.h"

namespace {

std::string own_dir;   // holds only the dictionary under test
std::string text_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  own_dir = kelzo::fuzz::scratch_directory() + "/own/";
  std::filesystem::create_directories(own_dir);
  text_path = kelzo::fuzz::scratch_directory() + "/text.txt";
  kelzo::fuzz::dictionary_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t text_size = 4u * data[0];
  if (text_size > size - 1) text_size = size - 1;
  const uint8_t* text = data + 1;
  const uint8_t* dict = text + text_size;
  const std::size_t dict_size = size - 1 - text_size;

  // A fresh engine for every input, as every run has.
  auto engine = std::make_unique<kelzo::StreamEngine>();
  kelzo::WordTransform& t = engine->text;
  const std::string dict_path = own_dir + "temp_ZOLB_dictf.dic";
  kelzo::fuzz::write_bytes(dict_path, dict, dict_size);
  kelzo::fuzz::write_bytes(text_path, text, text_size);

  // Chosen by the analysis and used by the encoder and the verification.
  t.dict_dir = own_dir;
  const kelzo::FilterChoice choice = kelzo::choose_filter_kind(text_path, *engine);
  {
    kelzo::File input = kelzo::File::open_read(text_path);
    kelzo::fuzz::MemoryStream sink(nullptr, 0);
    std::unique_ptr<kelzo::Filter> filter = kelzo::create_filter(choice.kind, sink, *engine,
                                                                      choice.text.value_or(kelzo::TextAnalysis{}));
    filter->compress_file(input, static_cast<int32_t>(text_size));
  }

  // As the sh dictionary beside the built-in list, the way a decoder loads a
  // stream that names both.
  t.dict_dir = kelzo::fuzz::dictionary_directory();
  t.text_options = kelzo::default_text_options;
  t.charset_index = data[0] % 7;
  t.table.free_words();
  t.load_dictionaries(t.dict_dir + "temp_ZOLB_dict1.dic", dict_path, false);
  t.table.free_words();

  std::fflush(stdout);
  return 0;
}
