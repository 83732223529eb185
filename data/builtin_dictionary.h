// The built-in word list, embedded in the executable.
//
// The bytes are exactly those of data/words.dic (the dictionary-file format:
// a count line, twelve charset lines, then one lower-case word per line).
// The driver writes them to "./temp_ZOLB_dict1.dic" at the start of every run
// that creates, extracts or compares,
// and the text transform reads them as that dictionary when no dictionary
// file lies beside the executable.
// Frozen: archives code words by their number in this list, so its bytes
// never change (data/README.md; a test pins its size and checksum).
#pragma once
#include <cstddef>

namespace kelzo {
extern const unsigned char* const builtin_dictionary;
extern const std::size_t builtin_dictionary_size;
}  // namespace kelzo
