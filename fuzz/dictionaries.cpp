/*
 * Lays out two folders under the scratch directory, one with both word lists and one with the
 * small list alone. Each is filled by the initializer of a function-local static, so its files are
 * written once per process and later calls return the same string.
 */
#include "dictionaries.h"

#include <cstdlib>
#include <filesystem>

#include "data/builtin_dictionary.h"
#include "fuzz_support.h"

namespace kelzo::fuzz {

const std::string& dictionary_directory() {
  static const std::string dir = [] {
    // Callers append a file name directly, so the final slash must stay.
    const std::string d = scratch_directory() + "/dictionaries/";
    std::filesystem::create_directories(d);
    write_bytes(d + "temp_ZOLB_dict1.dic", builtin_dictionary, builtin_dictionary_size);
    std::filesystem::copy_file(KELZO_SMALL_DICTIONARY, d + "temp_ZOLB_dicten.dic",
                               std::filesystem::copy_options::overwrite_existing);
    return d;
  }();
  return dir;
}

const std::string& small_dictionary_directory() {
  static const std::string dir = [] {
    const std::string d = scratch_directory() + "/small-dictionary/";
    std::filesystem::create_directories(d);
    std::filesystem::copy_file(KELZO_SMALL_DICTIONARY, d + "temp_ZOLB_dicten.dic",
                               std::filesystem::copy_options::overwrite_existing);
    return d;
  }();
  return dir;
}

}  // namespace kelzo::fuzz
