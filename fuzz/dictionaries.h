// The dictionary folder of the text targets: the built-in word list as
// temp_ZOLB_dict1.dic and the small 199-word dictionary of the reference
// cases as temp_ZOLB_dicten.dic, so a stream can name either.
#pragma once

#include <string>

namespace kelzo::fuzz {

// Made at the first call, under the scratch directory; ends with '/'.
const std::string& dictionary_directory();
// A folder with only the small dictionary, where "1" names the built-in
// list that the program carries (no file of that name lies there).
const std::string& small_dictionary_directory();

}  // namespace kelzo::fuzz
