// WordTransform: the engine of the word-replacing text transform.
//
// One process-wide instance, `word_transform`, built at start-up and alive
// for the whole run; it owns the dictionary discovery results, the option
// word, the word table with its hash index, the charset and code tables, and
// the encoder's and decoder's running state.
//
// Call order. Compressing a text file: reset_text_options, analyse_text
// (which runs find_dictionaries once, while dict_sample is empty), then the
// encoder (encode_text -> load_dictionaries -> encode_body), then the
// verification decode (decode_text_byte -> start_decoding ->
// load_dictionaries -> decode_step ...). Extracting: only the decoder side.
// Every load clears and refills the word table, the charset tables and the
// code tables, so the tables always belong to the file being coded.
//
// Part of the archive format: the option bits and their two stream bytes,
// the word numbers (the rank of a word among those that entered the table,
// which depends on dict_hash, the three-probe insertion and duplicate rule),
// the code alphabet and the code of a word number, and the dictionary file
// suffixes written into the stream. The order keys of the driver use
// main_dict_choice, sh_dict_choice and text_options, so the analysis decides
// the storage order too.
//
// Preconditions trusted without checks: a word number handed to word_code
// is 1 .. 43,600; lookups get n <= 1,023 bytes; every byte value indexes a
// 256-entry table directly.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace kelzo {

class Filter;

// Bits of text_options.
inline constexpr uint32_t option_utf8_pairs = 0x1;      // 0xC2/0xC3 + 0x80..0xBF read as one character
inline constexpr uint32_t option_unused_2 = 0x2;        // has a place in the stream; never set
inline constexpr uint32_t option_capitals = 0x4;        // capital conversion markers
inline constexpr uint32_t option_punctuation = 0x8;     // punctuation spacing
inline constexpr uint32_t option_unused_10 = 0x10;      // has a place in the stream; never set
inline constexpr uint32_t option_text_mode = 0x40;
inline constexpr uint32_t option_dictionary = 0x80;     // words replaced by codes
inline constexpr uint32_t option_partial = 0x400;       // prefix and suffix matches
inline constexpr uint32_t default_text_options = 0x4CD;

inline constexpr int32_t charset_count = 6;
inline constexpr int32_t max_dict_files = 255;
inline constexpr int32_t sample_words_per_file = 250;
inline constexpr int32_t sample_ordinals_per_file = 1500;
inline constexpr int32_t word_index_size = 1 << 21;
inline constexpr uint32_t word_index_mask = word_index_size - 1;
inline constexpr int32_t max_word_count = 43600;
inline constexpr int32_t word_buffer_size = 1024;

// Code space: 80 one-byte codes, 32 x 80 two-byte codes, 16 x 32 x 80
// three-byte codes; a code needs ranks 0..127 of the code alphabet.
inline constexpr int32_t code_end_ranks = 80;
inline constexpr int32_t code_two_byte_base = 80;
inline constexpr int32_t code_three_byte_base = 2640;
inline constexpr int32_t code_four_byte_base = 43600;

inline constexpr const char* dict_prefix = "temp_ZOLB_dict";
inline constexpr const char* sh_dict_prefix = "temp_ZOLB_dict_sh";
inline constexpr const char* dict_extension = ".dic";
inline constexpr const char* dict_pattern = "temp_ZOLB_dict*.dic";

class WordTransform {
 public:
  WordTransform();
  ~WordTransform();
  WordTransform(const WordTransform&) = delete;
  WordTransform& operator=(const WordTransform&) = delete;

  // ---- Dictionary files and the discovery scan ---------------------------

  // Where dictionary files are looked for: the executable's directory with
  // its trailing separator, then "./". Tests point it at a directory of their
  // own; it must end with a separator.
  std::string dict_dir;

  // Per charset: byte -> position in its line (0 if absent), position ->
  // byte (positions from 1), and 1 + the number of bytes in the line.
  int32_t charset_upper_pos[charset_count][256];
  int32_t charset_lower_pos[charset_count][256];
  int32_t charset_upper_char[charset_count][256];
  int32_t charset_lower_char[charset_count][256];
  int32_t charset_upper_len[charset_count];
  int32_t charset_lower_len[charset_count];

  // The files the last discovery scan found and opened, in the order of the
  // directory search: lower-cased names (the stream records suffixes of
  // these) and the names as found (what is opened).
  std::vector<std::string> dict_files;
  std::vector<std::string> dict_file_names;
  int32_t dict_hits[max_dict_files];
  int32_t total_hits = 0;
  // The first 250 words of each file and their charset variants; the
  // ordinal / 1,500 is the file's index in dict_files.
  std::multimap<std::string, int32_t> dict_sample;
  uint8_t charset_letter[256];   // 1: byte stands in a lower-case line of a scanned file
  int32_t byte_histogram[256];   // character counts of the last analysed sample

  // Lists the dictionary files in dict_dir and collects their word samples.
  void find_dictionaries();
  // Reads one charset line (bytes above 32) from file into the tables,
  // advancing counter (the caller sets it to 1); returns the line's score
  // against byte_histogram. marks may be null.
  int32_t read_charset_line(File& file, int32_t& counter, int32_t* position_table,
                            int32_t* character_table, uint8_t* marks);

  // True when dict_files[index] is an sh dictionary.
  bool is_sh_dictionary(int32_t index) const;
  // dict_dir followed by the name of dict_files[index] as found on disk.
  std::string dict_path(int32_t index) const;
  // dict_dir followed by the file in dict_dir whose name equals name without
  // regard to ASCII case (the exact name first); dict_dir + name when none
  // does. The decoder opens the dictionaries a stream names through this.
  std::string find_dict_path(const std::string& name) const;
  // A..Z to a..z; another byte b with p = charset_upper_pos[0][b] > 0 to
  // charset_lower_char[0][p].
  uint8_t lower_letter(uint8_t b) const;

  // ---- Text analysis and options -----------------------------------------

  uint32_t text_options = 0;
  int32_t partial_min = 5;
  int32_t main_dict_choice = 0;   // index in dict_files, -1 for none
  int32_t sh_dict_choice = 0;
  int32_t main_suffix_len = 0;
  int32_t sh_suffix_len = 0;
  int32_t prev_sh_choice = -1;

  void reset_text_options();
  // Samples the open file, chooses the options and dictionaries, leaves the
  // file at its start; returns text_options (always > 0).
  int32_t analyse_text(File& file);

  // ---- Word table and code space ------------------------------------------

  int32_t word_count = 0;         // next free word number
  // The last load stopped at max_words: word_count is then itself the
  // number of a loaded word (one the encoder never writes).
  bool word_table_full = false;
  static constexpr int32_t max_words = max_word_count;
  // word number -> its bytes (NUL-terminated, in word_store) and length
  // byte; max_word_count + 1 entries while a dictionary load holds them.
  uint8_t** word_text = nullptr;
  uint8_t* word_length = nullptr;
  // The loaded words. Sized at twice the main file; an sh dictionary that
  // does not fit beside the main one grows it (word_text is moved along).
  uint8_t* word_store = nullptr;
  int64_t word_store_size = 0;
  int64_t word_store_used = 0;
  uint32_t* word_index = nullptr;  // dict_hash slot -> word number, 0 empty
  int32_t charset_index = 0;
  int32_t code_byte[256];
  int32_t escape_byte[256];
  int32_t code_alphabet[256];      // rank -> code byte, ascending
  int32_t code_rank[256];          // code byte -> rank
  int32_t code_byte_count = 0;

  // Loads the word table from main_path and sh_path (full paths, "" for
  // none). choose: pick charset_index from byte_histogram (the encoder);
  // otherwise the caller has set it (the decoder; a value outside 0..5, which
  // no stream of ours holds, fails the load). False when a file cannot be
  // opened, a charset is malformed or the word tables cannot be had; the
  // word table is then empty.
  bool load_dictionaries(const std::string& main_path, const std::string& sh_path, bool choose);
  // Reads the word lines that follow the charset lines into the table.
  void read_word_lines(File& file);
  // Builds code_byte, escape_byte, code_alphabet and code_rank from the
  // charset in force and allocates word_text and word_length (under option
  // 0x80). False when the word tables cannot be had. The code bytes take
  // ranks 0, 1, 2, ... as far as they go; a charset with letters above 127
  // leaves fewer than the 128 ranks the code space uses, and a rank without
  // a code byte keeps code_alphabet at 0. A word whose code needs such a
  // rank codes a byte that does not decode back, so verification stores
  // that file untransformed; every other word codes and decodes as usual.
  bool build_code_tables();
  void free_word_tables();

  static uint32_t dict_hash(const uint8_t* bytes, int32_t n) {
    uint32_t h = 0;
    for (int32_t i = 0; i < n; ++i) h = h * 23 + bytes[i];
    return h & word_index_mask;
  }
  // Word number of the n bytes, or -1 (absent, or numbered max_words or more).
  int32_t find_word(const uint8_t* bytes, int32_t n) const;
  // Writes the code of word number w (1-based) to out; returns its length
  // (1 to 3 for the numbers a table holds, 4 beyond).
  int32_t word_code(int32_t w, uint8_t* out) const;

  // ---- Text encoder and decoder (owned by the codec) ----------------------
  //
  // Body control bytes. The encoder writes every other byte below 32 and
  // every code byte only behind `body_escape`; 7 is never written bare.
  static constexpr int32_t body_escape = 6;     // the next byte stands for itself
  static constexpr int32_t body_unspace = 8;    // drops the space just held
  static constexpr int32_t body_end_caps = 12;  // ends capitals; a space right after it is dropped
  static constexpr int32_t body_all_caps = 14;  // the word that follows is in capitals
  static constexpr int32_t body_capital = 127;  // the word that follows is capitalised
  // Bytes of every stream outside its dictionary names and body: the length
  // L, the two option bytes and the four-byte zero trailer.
  static constexpr int32_t stream_frame_bytes = 10;

  // Encoder state. word_buffer holds the pending word, letters already
  // replaced by their charset-0 equivalents; it is coded when it reaches
  // word_buffer_size - 1 letters. case_state: 0 lower case, 1 capitalised,
  // 2 capitals. prev_char is the previous character as replaced.
  bool restart_pending = false;
  int32_t format_value = 3;
  uint8_t word_buffer[word_buffer_size];
  int32_t word_buffer_len = 0;
  int32_t case_state = 0;
  int32_t prev_char = 0;
  int32_t char_count = 0;

  // Writes the transformed stream of the n bytes of input (at its start) to
  // out, with the options and dictionaries the analysis of the same file
  // left; may clear option 0x1 and encode a second time.
  void encode_text(File& input, File& out, int32_t n);
  void encode_body(File& input, File& out, int32_t n);
  // Codes one word of the given case_state: marker, then its code, a partial
  // match or its letters. Lower-cases the word in place under option 0x4.
  void encode_word(File& out, uint8_t* word, int32_t length, int32_t state);
  // Letters as they stand in the text's charset.
  void write_literal(File& out, const uint8_t* bytes, int32_t count);

  // Decoder state. body_byte is the body byte in hand (taken, not yet
  // handled); data_read counts the body bytes taken, up to data_len.
  // output_buffer[output_read .. output_fill) are the bytes not yet returned.
  int32_t decoder_state = 0;       // 0 not started, 1 running, 2 ended
  int32_t body_byte = -1;          // the current body byte, -1 once exhausted
  int32_t data_len = 0;
  int32_t data_read = 0;
  bool held_space = false;
  bool cap_next = false;
  bool all_caps = false;
  uint8_t decoded_word[word_buffer_size];
  int32_t decoded_word_len = 0;
  // A word's length is one byte, so one decode step emits at most 255
  // letters of two bytes each and a held space.
  uint8_t output_buffer[2 * 255 + 2];
  int32_t output_fill = 0;
  int32_t output_read = 0;
  bool corrupted = false;
  // The filter whose pull_byte feeds the decoder; set by its constructor.
  class TextFilter* current_filter = nullptr;

  // The next byte of the text that stream (at its start on the first call)
  // encodes, or -1 when nothing is left. A stream whose header is cut short
  // or names a charset beyond 5, or whose dictionaries cannot be loaded,
  // yields only -1 and marks the current filter unrestorable. So does a
  // corrupt word code (corrupted set, by this stream or an earlier one):
  // the decode ends there and the filter is marked unrestorable.
  int decode_text_byte(File& stream);
  bool start_decoding(File& stream);
  void decode_step();
  void decode_word();
  void emit_char(int32_t ch);

 private:
  int32_t next_body_byte();
  bool word_number_loaded(int32_t number) const;
  void clear_charset_tables();
  void read_dictionary_charsets(File& file, int32_t* scores);
  bool check_charsets(const std::string& path);
  void insert_word(int32_t length);
  bool words_equal(uint32_t entry, const uint8_t* bytes, int32_t n) const;
  bool grow_word_store();
};

extern WordTransform word_transform;

}  // namespace kelzo
