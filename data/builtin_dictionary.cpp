#include "data/builtin_dictionary.h"

// The list's bytes go into .rodata as they are; the end label gives the size.
__asm__(".section .rodata\n"
        ".global kelzo_words_begin\n"
        ".global kelzo_words_end\n"
        ".balign 16\n"
        "kelzo_words_begin:\n"
        ".incbin \"" KELZO_WORDS_FILE "\"\n"
        "kelzo_words_end:\n"
        ".previous\n");

extern "C" const unsigned char kelzo_words_begin[];
extern "C" const unsigned char kelzo_words_end[];

namespace kelzo {
const unsigned char* const builtin_dictionary = kelzo_words_begin;
const std::size_t builtin_dictionary_size =
    static_cast<std::size_t>(kelzo_words_end - kelzo_words_begin);
}  // namespace kelzo
