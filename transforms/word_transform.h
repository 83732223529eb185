// WordTransform: the engine of the word-replacing text transform.
//
// One instance per stream of files, owned by the archive layer's engine for
// that stream and used by one thread at a time; nothing mutable of it is
// shared with another instance (the loaded words are, read only: see
// word_sets.h). Its state comes in five parts: the dictionary scan
// (`scan`: the files found and the word samples the analysis scores), the
// charset tables (`charsets`), the word table with its hash index and code
// tables (`table`), and the running state of the encoder (`encoder`) and
// the decoder (`decoder`). The option word in force and the stream's
// charset stand beside them, shared by all; the dictionary choice of a file
// is the TextAnalysis its analysis returns, which the encoder is handed.
//
// Call order. Compressing a text file: reset_text_options, analyse_text
// (which runs find_dictionaries once, while the sample is empty), then the
// encoder with the analysis' value (encode_text -> load_dictionaries ->
// encode_body), then the verification decode (decode_text_byte ->
// start_decoding -> load_dictionaries -> decode_step ...). Extracting: only the decoder side.
// Every load clears and refills the charset tables and the code tables, so
// the tables always belong to the file being coded. The words of a load are
// read and indexed only when no complete load of the same bytes, in any
// engine of the process, kept them: the same bytes give the same numbers,
// so a run of files with one dictionary reads it once.
//
// Part of the archive format: the option bits and their two stream bytes,
// the word numbers (the rank of a word among those that entered the table,
// which depends on dict_hash, the three-probe insertion and duplicate rule),
// the code alphabet and the code of a word number, and the dictionary file
// suffixes written into the stream. The analysis returns its choice as a
// TextAnalysis, which the archive side uses for the order key and hands to
// the encoder, so the analysis decides the storage order too. The archive
// format as a whole: doc/format.md.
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
#include <string_view>
#include <vector>

#include "platform/console_sink.h"
#include "platform/file.h"
#include "transforms/word_sets.h"

namespace kelzo {

class TextFilter;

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
inline constexpr int32_t default_partial_min = 5;       // a partial match is longer than this

inline constexpr int32_t charset_count = 6;
// Charset 5 replaces charset 0's lower-case letters in the words themselves.
inline constexpr int32_t replacement_charset = 5;
inline constexpr int32_t max_dict_files = 255;
inline constexpr int32_t sample_words_per_file = 250;
inline constexpr int32_t sample_ordinals_per_file = 1500;
inline constexpr int32_t word_index_size = 1 << 21;
inline constexpr uint32_t word_index_mask = word_index_size - 1;
inline constexpr int32_t max_word_count = 43600;
inline constexpr int32_t word_buffer_size = 1024;

// Code space. A code's last byte has a rank below 80; ranks 80..111 lead a
// two-byte code or stand second in a three-byte one; 112..127 lead a
// three-byte code; from 128 a four-byte one (never written). So there are
// 80 one-byte codes, 32 x 80 two-byte codes and 16 x 32 x 80 three-byte
// codes, and word number w has code index w - 1.
inline constexpr int32_t end_ranks = 80;
inline constexpr int32_t three_byte_lead_rank = 112;
inline constexpr int32_t four_byte_lead_rank = 128;
inline constexpr int32_t middle_rank_span = (three_byte_lead_rank - end_ranks) * end_ranks;  // 2,560
inline constexpr int32_t lead_rank_span = (four_byte_lead_rank - three_byte_lead_rank) * middle_rank_span;  // 40,960
inline constexpr int32_t code_two_byte_base = end_ranks;                                     // 80
inline constexpr int32_t code_three_byte_base = code_two_byte_base + middle_rank_span;      // 2,640
inline constexpr int32_t code_four_byte_base = code_three_byte_base + lead_rank_span;       // 43,600

// Body control bytes. The encoder writes every code byte and each of these
// (8 only under punctuation spacing) behind body_escape when it meets them
// in the text; 7 is never written bare.
inline constexpr int32_t body_escape = 6;     // the next byte stands for itself
inline constexpr int32_t body_reserved = 7;   // never written bare; a decoder passes it over
inline constexpr int32_t body_unspace = 8;    // drops the space just held
inline constexpr int32_t body_end_caps = 12;  // ends capitals; a space right after it is dropped
inline constexpr int32_t body_all_caps = 14;  // the word that follows is in capitals
inline constexpr int32_t body_capital = 127;  // the word that follows is capitalised

inline constexpr const char* dict_prefix = "temp_ZOLB_dict";
inline constexpr const char* sh_dict_prefix = "temp_ZOLB_dict_sh";
inline constexpr const char* dict_extension = ".dic";
inline constexpr const char* dict_pattern = "temp_ZOLB_dict*.dic";
// Dictionary 1. The built-in word list stands in for it: the discovery scan
// takes the list as this file when dict_dir holds no dictionary file it can
// open, and open_dictionary gives the list for a path to it that names no
// file, so that a stream naming dictionary 1 always decodes.
inline constexpr const char* builtin_dict_name = "temp_ZOLB_dict1.dic";

// Opens a dictionary file for reading; for a missing dictionary 1, the
// built-in list (builtin, when given, says which was opened). Not open when
// neither can be had.
File open_dictionary(const std::string& path, bool* builtin = nullptr);
// How messages name the dictionary at path: its file name, masked for the
// terminal (a stream's suffix is the archive's to choose).
std::string dictionary_label(std::string_view path);

// The case of the word the encoder is collecting.
enum class CaseState : int32_t {
  lower = 0,        // no marker
  capitalised = 1,  // marker body_capital: the first letter is upper case
  capitals = 2,     // marker body_all_caps: every letter is upper case
};

enum class DecodeStage : int32_t { not_started = 0, running = 1, ended = 2 };

// The six charsets of a dictionary's header, each a pair of lines: the
// upper-case letters and the lower-case letters at the same positions.
// Positions count from 1; 0 means absent.
struct CharsetTables {
  int32_t upper_pos[charset_count][256];   // byte -> position in the upper-case line
  int32_t lower_pos[charset_count][256];   // byte -> position in the lower-case line
  int32_t upper_char[charset_count][256];  // position -> byte of the upper-case line
  int32_t lower_char[charset_count][256];  // position -> byte of the lower-case line
  int32_t upper_len[charset_count];        // 1 + the number of bytes in the line
  int32_t lower_len[charset_count];

  // Clears the four byte and position tables of all six charsets.
  void clear();
  void clear_lower();

  // A..Z to a..z; another byte b with p = upper_pos[0][b] > 0 to
  // lower_char[0][p].
  uint8_t lower_letter(uint8_t b) const;
  // a..z to A..Z; another byte b with p = lower_pos[0][b] > 0 to
  // upper_char[0][p].
  uint8_t upper_letter(uint8_t b) const;
  // A charset-0 letter written in charset k (lower case first, then upper
  // case); any other byte as it is.
  int32_t to_charset(int32_t k, int32_t b) const;
  // A lower-case (upper-case) letter of charset k as the charset-0 letter at
  // its position; any other byte as it is.
  int32_t lower_from_charset(int32_t k, int32_t b) const;
  int32_t upper_from_charset(int32_t k, int32_t b) const;
  // A charset-0 lower-case letter as charset k's lower-case letter at its
  // position; any other byte as it is.
  int32_t lower_to_charset(int32_t k, int32_t b) const;
};

// The dictionary files the last discovery scan found and the samples of
// their words that the text analysis scores.
struct DictionaryScan {
  // Lower-cased names (the stream records suffixes of these) and the names
  // as found on disk (what is opened), in the order of the directory search.
  std::vector<std::string> files;
  std::vector<std::string> file_names;
  int32_t hits[max_dict_files];  // per file, the analysis sample's hits in its words
  int32_t total_hits = 0;
  // The first 250 words of each file and their charset variants; the
  // ordinal / 1,500 is the file's index in files.
  std::multimap<std::string, int32_t> sample;
  uint8_t charset_letter[256];   // 1: byte stands in a lower-case line of a scanned file
  int32_t byte_histogram[256];   // character counts of the last analysed sample
};

// The loaded words in view, numbered from 1 behind a three-probe hash
// index, and the code tables of the charset in force.
//
// The words are a WordSet (word_sets.h) that no engine changes: a load
// takes the set that its dictionaries' bytes gave before, in this engine or
// another (the cache), and reads and indexes the words only when no set
// was kept for those bytes. The pointers and counts below show the set in
// view; with no set they are null and 0.
struct WordTable {
  int32_t word_count = 0;  // next free word number
  // The last load stopped at max_word_count: word_count is then itself the
  // number of a loaded word (one the encoder never writes).
  bool full = false;
  // word number -> its bytes (NUL-terminated, in store) and length byte;
  // max_word_count + 1 entries while a dictionary load holds them.
  const uint8_t* const* text = nullptr;
  const uint8_t* length = nullptr;
  // The loaded words. Sized at twice the main file; an sh dictionary that
  // does not fit beside the main one grows it.
  const uint8_t* store = nullptr;
  int64_t store_size = 0;
  int64_t store_used = 0;
  const uint32_t* index = nullptr;  // dict_hash slot -> word number, 0 empty
  int32_t code_byte[256];
  int32_t escape_byte[256];
  int32_t code_alphabet[256];  // rank -> code byte, ascending
  int32_t code_rank[256];      // code byte -> rank
  int32_t code_byte_count = 0;
  // Loads that read their words from the bytes (the others found them kept).
  int32_t word_reads = 0;

  static uint32_t dict_hash(const uint8_t* bytes, int32_t n) {
    uint32_t h = 0;
    for (int32_t i = 0; i < n; ++i) h = h * 23 + bytes[i];
    return h & word_index_mask;
  }
  // The three slots of a word of n bytes whose hash is h, in probe order.
  static void slots(uint32_t h, int32_t n, uint32_t out[3]) {
    out[0] = h;
    out[1] = (h + 37u * static_cast<uint32_t>(n)) & word_index_mask;
    out[2] = (h + 1369u * static_cast<uint32_t>(n)) & word_index_mask;
  }
  // Word number of the n bytes, or -1 (absent, or numbered max_word_count
  // or more).
  int32_t find_word(const uint8_t* bytes, int32_t n) const;
  // Writes the code of word number w (1-based) to out; returns its length
  // (1 to 3 for the numbers a table holds, 4 beyond).
  int32_t word_code(int32_t w, uint8_t* out) const;
  // Whether number names a loaded word.
  bool holds(int32_t number) const;
  bool words_equal(uint32_t entry, const uint8_t* bytes, int32_t n) const;

  // Puts set in view (null: none, word_count 0).
  void show(std::shared_ptr<const WordSet> set);
  // Lets go of the words in view; their numbering stays (word_count, full),
  // with no word behind it.
  void free_words();
  // Lets go of the words and leaves no word numbered.
  void clear() { show(nullptr); }

 private:
  std::shared_ptr<const WordSet> words_;
};

// The encoder's running state. word holds the pending word, letters already
// replaced by their charset-0 equivalents; it is coded when it reaches
// word_buffer_size - 1 letters. prev_char is the previous character as
// replaced; char_count counts the reads after the first character.
struct EncoderState {
  bool restart_pending = false;
  uint8_t word[word_buffer_size];
  int32_t word_len = 0;
  CaseState case_state = CaseState::lower;
  int32_t prev_char = 0;
  int32_t char_count = 0;
};

// The decoder's running state. body_byte is the body byte in hand (taken,
// not yet handled); data_read counts the body bytes taken, up to data_len.
// output[output_read .. output_fill) are the bytes not yet returned.
struct DecoderState {
  DecodeStage stage = DecodeStage::not_started;
  int32_t body_byte = -1;  // -1 once the body is exhausted
  int32_t data_len = 0;
  int32_t data_read = 0;
  bool held_space = false;
  bool cap_next = false;
  bool all_caps = false;
  uint8_t word[word_buffer_size];
  int32_t word_len = 0;
  // A word's length is one byte, so one decode step emits at most 255
  // letters of two bytes each and a held space.
  uint8_t output[2 * 255 + 2];
  int32_t output_fill = 0;
  int32_t output_read = 0;
};

// What the text analysis chose for one file: the option word and the
// dictionaries (indexes in scan.files, -1 for none) with the lengths of the
// suffixes their names give the stream. Before any analysis all are 0.
struct TextAnalysis {
  uint32_t options = 0;
  int32_t main_dict_choice = 0;
  int32_t sh_dict_choice = 0;
  int32_t main_suffix_len = 0;
  int32_t sh_suffix_len = 0;
  bool operator==(const TextAnalysis&) const = default;
};

class WordTransform {
 public:
  WordTransform();
  ~WordTransform();
  WordTransform(const WordTransform&) = delete;
  WordTransform& operator=(const WordTransform&) = delete;

  // Where dictionary files are looked for: the executable's directory with
  // its trailing separator, then "./". Tests point it at a directory of their
  // own; it must end with a separator.
  std::string dict_dir;

  DictionaryScan scan;
  CharsetTables charsets;
  WordTable table;
  EncoderState encoder;
  DecoderState decoder;

  // ---- Options and dictionary choice, shared by all parts ------------------

  uint32_t text_options = 0;
  int32_t partial_min = default_partial_min;
  int32_t format_value = 3;       // the low two bits of option byte 1
  int32_t charset_index = 0;      // the charset the text uses, 0..5
  // The sh dictionary of the last analysis, which the next one favours.
  int32_t prev_sh_choice = -1;
  // Set on an invalid word code; never cleared: from then on every text
  // decode ends after its first step and every text encode writes no body.
  bool corrupted = false;
  // The filter whose pull_byte feeds the decoder; set by its constructor.
  TextFilter* current_filter = nullptr;
  // Where the messages about dictionaries and corrupt streams go.
  ConsoleSink* console = &standard_output_sink();
  // Where loads find the dictionaries and words read before (by any engine).
  DictionaryCache* dictionaries = &shared_dictionary_cache();

  // ---- Dictionary files and the discovery scan ---------------------------

  // Lists the dictionary files in dict_dir and collects their word samples.
  void find_dictionaries();
  // Reads one charset line (bytes above 32) from file into the tables,
  // advancing counter (the caller sets it to 1); returns the line's score
  // against scan.byte_histogram. marks may be null.
  int32_t read_charset_line(File& file, int32_t& counter, int32_t* position_table,
                            int32_t* character_table, uint8_t* marks);
  // True when scan.files[index] is an sh dictionary.
  bool is_sh_dictionary(int32_t index) const;
  // dict_dir followed by the name of scan.files[index] as found on disk.
  std::string dict_path(int32_t index) const;
  // dict_dir followed by the file in dict_dir whose name equals name without
  // regard to ASCII case (the exact name first); dict_dir + name when none
  // does. The decoder opens the dictionaries a stream names through this.
  std::string find_dict_path(const std::string& name) const;

  // ---- Text analysis and options -----------------------------------------

  void reset_text_options();
  // Samples the open file and chooses the options (from the defaults) and
  // the dictionaries; leaves the file at its start and the engine's options
  // as they were. The options returned are never 0. Notes its sh dictionary
  // in prev_sh_choice.
  TextAnalysis analyse_text(File& file);

  // ---- Word table and code space ------------------------------------------

  // Loads the word table from main_path and sh_path (full paths, "" for
  // none). choose: pick charset_index from scan.byte_histogram (the
  // encoder); otherwise the caller has set it (the decoder; a value outside
  // 0..5, which no stream of ours holds, fails the load). False when a file
  // cannot be opened, a charset is malformed or the word tables cannot be
  // had; the word table is then empty.
  bool load_dictionaries(const std::string& main_path, const std::string& sh_path, bool choose);
  // Reads the word lines that follow the charset lines, under charset 5
  // with its letters in place of charset 0's.
  WordLines read_word_lines(File& file);
  // Builds the code tables from the charset in force (under option 0x80).
  // The code bytes take ranks 0, 1, 2, ... as far as they go; a charset with
  // letters above 127 leaves fewer than the 128 ranks the code space uses,
  // and a rank without a code byte keeps code_alphabet at 0. A word whose
  // code needs such a rank codes a byte that does not decode back, so
  // verification stores that file untransformed; every other word codes and
  // decodes as usual.
  void build_code_tables();

  // ---- Text encoder and decoder -------------------------------------------

  // Bytes of every stream outside its dictionary names and body: the length
  // L, the two option bytes and the four-byte zero trailer.
  static constexpr int32_t stream_frame_bytes = 10;

  // Writes the transformed stream of the n bytes of input (at its start) to
  // out, with the options and dictionaries of the analysis of the same file;
  // the options come into force as text_options, which may lose option 0x1
  // and encode a second time.
  void encode_text(File& input, File& out, int32_t n, const TextAnalysis& analysis);
  void encode_body(File& input, File& out, int32_t n);
  // Codes one word of the given case: marker, then its code, a partial
  // match or its letters. Lower-cases the word in place under option 0x4.
  void encode_word(File& out, uint8_t* word, int32_t length, CaseState state);
  // Letters as they stand in the text's charset.
  void write_literal(File& out, const uint8_t* bytes, int32_t count);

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
  struct SampleCounts;
  void sample_text(File& file, SampleCounts& counts, uint32_t& options);
  void choose_dictionaries(int32_t total, int32_t markup_factor, TextAnalysis& result);
  void choose_options(const SampleCounts& counts, TextAnalysis& result);
  void encode_lower(File& out, int32_t c);
  void encode_upper(File& out, int32_t c);
  void encode_plain(File& out, int32_t c, int32_t next, int32_t n);
  void code_pending_word(File& out);
  void append_letter(File& out, int32_t c);
  void start_word(int32_t c, CaseState state);
  int32_t next_body_byte();
  // The path of the dictionary a stream names; false, with the load's
  // message, for a name that would leave dict_dir.
  bool dictionary_in_dir(const std::string& name, std::string& path) const;
  // Adds one opened dictionary file, found as name, to the scan; count is
  // the running word count that numbers the ordinals.
  void scan_dictionary(File& file, const std::string& name, int32_t& count);
  void read_dictionary_charsets(File& file, int32_t* scores);
  bool check_charsets(const std::string& path);
};

}  // namespace kelzo
