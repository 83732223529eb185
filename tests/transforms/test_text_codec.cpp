// The text encoder and decoder, alone and through the TextFilter's transfer
// operations at level 0, where the coded stream is the kind byte followed by
// the transformed stream unchanged. The built-in word list serves as the
// dictionary ("the" is word 3, "word" 2,219, "something" 116).
#include "transforms/text_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "byte_files.h"
#include "archive/coder_stream.h"
#include "archive/engine.h"
#include "archive/filter_choice.h"
#include "test_dictionary_fixture.h"
#include "data/builtin_dictionary.h"

#include "transforms/word_transform.h"

namespace kelzo {
namespace {

namespace fs = std::filesystem;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string string_of(const Bytes& b) { return std::string(b.begin(), b.end()); }


void write_file(const fs::path& path, const Bytes& bytes) {
  File f = File::open_write(path.string());
  ASSERT_TRUE(f.is_open()) << path;
  if (!bytes.empty()) f.write(bytes.data(), bytes.size());
  f.close();
}

uint32_t be32(const Bytes& b, std::size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A text filter decoding, call by call, a file stated to have n bytes.
struct SizedTextFilter : TextFilter {
  SizedTextFilter(CoderStream& coder, int32_t n)
      : TextFilter(coder, coder.engine.filters, coder.engine.text) {
    stated_size = n;
  }
};

// A dictionary directory of its own, made the engine's dict_dir and scanned.
class TextCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kelzo-text-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_file(dir / "temp_ZOLB_dict1.dic",
               Bytes(builtin_dictionary, builtin_dictionary + builtin_dictionary_size));
    use_dictionaries(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  void use_dictionaries(const fs::path& where) {
    engine.text.dict_dir = where.string() + "/";
    engine.text.scan.sample.clear();
    engine.text.find_dictionaries();
  }

  // The options and the dictionary choice an analysis would give for the
  // main dictionary named by file_name (no sh dictionary).
  void choose(uint32_t options, const std::string& file_name = "temp_zolb_dict1.dic") {
    WordTransform& t = engine.text;
    t.partial_min = 5;
    chosen = TextAnalysis{options, -1, -1, 0, 0};
    for (std::size_t i = 0; i < t.scan.files.size(); ++i)
      if (t.scan.files[i] == file_name) chosen.main_dict_choice = static_cast<int32_t>(i);
    ASSERT_GE(chosen.main_dict_choice, 0) << file_name;
    chosen.main_suffix_len = static_cast<int32_t>(file_name.size()) - 14 - 4;
    std::fill(std::begin(t.scan.byte_histogram), std::end(t.scan.byte_histogram), 0);
  }
  TextAnalysis chosen;

  Bytes encode(const Bytes& text) {
    File input = file_holding(text);
    File out = File::open_temporary("text test stream");
    engine.text.encode_text(input, out, static_cast<int32_t>(text.size()), chosen);
    const int64_t length = out.tell();
    Bytes stream = contents(out);
    stream.resize(static_cast<std::size_t>(length));
    return stream;
  }

  // The body of a stream that names dictionary suffix "1" and no sh one.
  Bytes body_of(const Bytes& stream) {
    return Bytes(stream.begin() + 10, stream.end() - 4);
  }

  struct Decoded {
    Bytes text;              // decode() results up to the first -1
    int64_t taken = 0;       // archive bytes consumed
    bool unrestorable = false;
    std::string console;
  };

  // Decodes as extraction does, pulling the stream from the coder; stated is
  // the file size the transfer operation would be given.
  Decoded decode(const Bytes& archive_bytes, int32_t stated = 1 << 20) {
    File archive = file_holding(archive_bytes);
    CoderStream coder(CoderMode::decompress, archive, 0, engine);
    SizedTextFilter filter(coder, stated);
    Decoded d;
    testing::internal::CaptureStdout();
    for (int32_t i = 0; i < stated + 16; ++i) {
      int c = filter.decode();
      if (c < 0) break;
      d.text.push_back(static_cast<uint8_t>(c));
    }
    d.console = testing::internal::GetCapturedStdout();
    d.taken = archive.tell();
    d.unrestorable = filter.unrestorable;
    return d;
  }

  // A stream with option bytes b1, b2, naming dictionary "1", around body.
  Bytes stream_around(const Bytes& body, int b1 = 0x5B, int b2 = 0x20) {
    Bytes s = {0, 0, 0, 0, static_cast<uint8_t>(b1), static_cast<uint8_t>(b2)};
    if (b1 & 0x40) s.insert(s.end(), {0, 0, 1, '1'});
    s.insert(s.end(), body.begin(), body.end());
    s.insert(s.end(), {0, 0, 0, 0});
    const auto n = static_cast<uint32_t>(s.size());
    s[0] = static_cast<uint8_t>(n >> 24);
    s[1] = static_cast<uint8_t>(n >> 16);
    s[2] = static_cast<uint8_t>(n >> 8);
    s[3] = static_cast<uint8_t>(n);
    return s;
  }

  struct Stored {
    Bytes archive;        // kind byte and data, as at level 0
    std::string console;
  };

  // Analyses and stores the text as the driver does when creating.
  Stored store(const Bytes& text, const std::string& name = "sample.txt") {
    const fs::path path = dir / name;
    write_file(path, text);
    const FilterChoice choice = choose_filter_kind(path.string(), engine);
    File archive = File::open_temporary("text test archive");
    CoderStream coder(CoderMode::compress, archive, 0, engine);
    File input = File::open_read(path.string());
    auto filter = create_filter(choice, coder);
    testing::internal::CaptureStdout();
    filter->compress_file(input, static_cast<int32_t>(text.size()));
    std::string console = testing::internal::GetCapturedStdout();
    return {contents(archive), console};
  }

  // Extracts one stored file as the driver does.
  Decoded extract(const Bytes& archive_bytes, int32_t n) {
    File archive = file_holding(archive_bytes);
    CoderStream coder(CoderMode::decompress, archive, 0, engine);
    engine.filters.kind = filter_kind_of_byte(coder.decompress_byte());
    auto filter = create_filter(engine.filters.kind, coder);
    File out = File::open_temporary("text test output");
    Decoded d;
    testing::internal::CaptureStdout();
    filter->extract_file(out, n);
    d.console = testing::internal::GetCapturedStdout();
    d.text = contents(out);
    d.taken = archive.tell();
    d.unrestorable = filter->unrestorable;
    return d;
  }

  fs::path dir;
  StreamEngine engine;  // each test a fresh one
};

// ---- Encoder --------------------------------------------------------------

struct EncodeCase {
  const char* text;   // preceded by a space and followed by " zz"
  Bytes body;         // after the space's byte 0x20
  uint32_t options;
};

TEST_F(TextCodec, EncoderBodiesOfWordsCasesEscapesAndSpacing) {
  const EncodeCase cases[] = {
      {"the", {0x82}, 0x4CC},
      {"The", {0x7F, 0x82}, 0x4CC},
      {"THE", {0x0E, 0x82}, 0x4CC},
      {"the.\n", {0x82, 0x20, 0x08, 0x2E, 0x0A}, 0x4CC},
      {"(the", {0x28, 0x0C, 0x20, 0x82}, 0x4CC},
      {"THEword", {0x0E, 0x82, 0x0C, 0xEA, 0xBA}, 0x4CC},
      {"\xE9", {0x06, 0xE9}, 0x4CC},
      // A capital run then lower case, and alternating case.
      {"ABc", {0x0E, 'a', 'b', 0x0C, 'c'}, 0x4CC},
      {"AbC", {0x7F, 'a', 'b', 0x7F, 'c'}, 0x4CC},
      // Without capital conversion the letters stay as they are.
      {"The", {'T', 'h', 'e'}, 0x4C8},
      // The longest dictionary prefix wins over a dictionary suffix.
      {"somethingnothing", {0xD0, 0xA3, 'n', 'o', 't', 'h', 'i', 'n', 'g'}, 0x4CC},
      {"xxthroughout", {'x', 'x', 0xF1, 0xDE, 0xCF}, 0x4CC},
      // Without partial matches the word is spelt out.
      {"xxthroughout", {'x', 'x', 't', 'h', 'r', 'o', 'u', 'g', 'h', 'o', 'u', 't'}, 0x0CC},
      // Control bytes and 127 are escaped; 8 only under punctuation spacing.
      {"\x07\x7F\x08", {0x06, 0x07, 0x06, 0x7F, 0x06, 0x08}, 0x4CC},
      {"\x08", {0x08}, 0x4C4},
  };
  for (const EncodeCase& c : cases) {
    choose(c.options);
    const Bytes stream = encode(bytes_of(std::string(" ") + c.text + " zz"));
    const Bytes body = body_of(stream);
    ASSERT_GE(body.size(), c.body.size() + 1) << c.text;
    EXPECT_EQ(Bytes(body.begin() + 1, body.begin() + 1 + static_cast<long>(c.body.size())), c.body)
        << c.text << " options " << std::hex << c.options;
  }
}

TEST_F(TextCodec, EncoderFramesTheStream) {
  // "xxthroughout" checks word 6,400's three-byte code above; here the
  // header, the length and the trailer.
  struct Case {
    uint32_t options;
    uint8_t b1, b2;
  };
  for (const Case& c : {Case{0x4CC, 0x5B, 0x20}, Case{0x4CD, 0x5B, 0x30}, Case{0x4C4, 0x4B, 0x20},
                        Case{0xC0, 0x4B, 0x00}}) {
    choose(c.options);
    const Bytes stream = encode(bytes_of("Hello, world."));
    ASSERT_GE(stream.size(), 14u);
    EXPECT_EQ(be32(stream, 0), stream.size());
    EXPECT_EQ(stream[4], c.b1);
    EXPECT_EQ(stream[5], c.b2);
    EXPECT_EQ(Bytes(stream.begin() + 6, stream.begin() + 10), (Bytes{0, 0, 1, '1'}));
    EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), (Bytes{0, 0, 0, 0}));
  }
  choose(0x4CC);
  EXPECT_EQ(encode({}).size(), 14u);  // empty body
}

TEST_F(TextCodec, EncoderEdgesOfPunctuationAndLongWords) {
  choose(0x4CC);
  // A full stop that ends the input gets no inserted space.
  Bytes body = body_of(encode(bytes_of("the.")));
  EXPECT_EQ(body, (Bytes{0x82, '.'}));
  // A word of 1,023 or more letters is coded in parts of 1,023.
  const std::string long_word = std::string(1023, 'q') + "the";
  body = body_of(encode(bytes_of(long_word)));
  EXPECT_EQ(body.size(), 1024u);
  EXPECT_EQ(body.back(), 0x82);
}

TEST_F(TextCodec, EncoderRestartsWithoutPairsOnOtherHighBytes) {
  // Valid pairs first, then a three-byte sequence: the final stream has
  // option 0x1 clear and escapes every byte above 127.
  std::string text;
  for (int i = 0; i < 300; ++i) text += "caf\xC3\xA9 ";
  text += "\xE2\x82\xAC end";
  choose(0x4CD);
  const Bytes stream = encode(bytes_of(text));
  EXPECT_EQ(be32(stream, 0), stream.size());
  EXPECT_EQ(stream[5], 0x20);
  EXPECT_EQ(engine.text.text_options & option_utf8_pairs, 0u);
  const Bytes body = body_of(stream);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 7), (Bytes{'c', 'a', 'f', 6, 0xC3, 6, 0xA9}));
  EXPECT_EQ(string_of(decode(stream).text), text);
}

TEST_F(TextCodec, EncoderWritesNoBodyOnceCorrupted) {
  choose(0x4CC);
  engine.text.corrupted = true;
  EXPECT_EQ(encode(bytes_of("the end")).size(), 14u);
}

// ---- Decoder --------------------------------------------------------------

struct DecodeCase {
  Bytes body;
  int b2;             // option byte 2
  std::string text;
};

TEST_F(TextCodec, DecoderUndoesMarkersEscapesAndHeldSpaces) {
  const DecodeCase cases[] = {
      {{0x82, 0x20, 0x08, 0x2E}, 0x20, "the."},
      {{0x28, 0x0C, 0x20, 0x82}, 0x20, "(the"},
      {{0x28, 0x0C, 0x82}, 0x20, "(the"},
      {{0x0E, 0x82, 0x0C, 0xEA, 0xBA}, 0x20, "THEword"},
      {{0x7F, 0x82, 0x20, 0x0E, 0xEA, 0xBA, '!'}, 0x20, "The WORD!"},
      {{0x0E, 'a', 'b', 0x0C, 'c'}, 0x20, "ABc"},
      {{0x06, 0xE9}, 0x20, "\xE9"},
      {{0x06, 0xE9}, 0x30, "\xC3\xA9"},
      {{0x20, 0x20, 0x08, 'x'}, 0x20, " x"},
      {{'a', 0x20, 0x20, 0x20}, 0x20, "a   "},
      {{'a', 0x20}, 0x20, "a "},
      {{0x82, 0x07, 'x'}, 0x20, "thex"},  // a bare 7 is passed over
      {{}, 0x20, ""},
  };
  for (const DecodeCase& c : cases) {
    const Bytes stream = stream_around(c.body, 0x5B, c.b2);
    const Decoded d = decode(stream);
    EXPECT_EQ(string_of(d.text), c.text) << "body of " << c.body.size() << " bytes";
    EXPECT_EQ(d.taken, static_cast<int64_t>(stream.size()));
    EXPECT_FALSE(d.unrestorable);
  }
}

TEST_F(TextCodec, DecoderAcceptsTheLastWordAndRejectsNumbersBeyond) {
  // 0xFF 0xEF 0xCF is word 43,600, which the encoder never writes.
  const std::string lines(reinterpret_cast<const char*>(builtin_dictionary), builtin_dictionary_size);
  const std::size_t last_start = lines.rfind('\n', lines.size() - 2) + 1;
  const std::string last_word = lines.substr(last_start, lines.size() - 1 - last_start);
  Decoded d = decode(stream_around({0xFF, 0xEF, 0xCF}));
  EXPECT_EQ(string_of(d.text), last_word);
  EXPECT_FALSE(engine.text.corrupted);

  // A four-byte code (lead rank 127, then 111, 111, 0) names a number
  // beyond the table.
  d = decode(stream_around({'o', 'k', 0xFF, 0xEF, 0xEF, 0x80, 'x'}));
  EXPECT_EQ(string_of(d.text), "ok");
  EXPECT_EQ(d.console, "File is corrupted!\n");
  EXPECT_TRUE(engine.text.corrupted);
  EXPECT_TRUE(d.unrestorable);
  // From then on a decode ends after its first step, and says so.
  d = decode(stream_around({'a', 'b'}));
  EXPECT_EQ(string_of(d.text), "a");
  EXPECT_TRUE(d.unrestorable);
}

TEST_F(TextCodec, DecoderSurvivesStreamsOurEncoderNeverWrites) {
  struct Case {
    Bytes stream;
    std::string text;
    bool corrupt;
  };
  const Case cases[] = {
      // No dictionary coding, no text mode: bytes above 127 are plain.
      {stream_around({'a', 0x82, 'b', 0x07, 'c'}, 0x03, 0x00), "a\x82" "bc", false},
      // Options 0x2 and 0x10 set are ignored.
      {stream_around({0x82}, 0x5B | 0x80 | 0x04, 0x20), "the", false},
      // A body that ends inside a code: the decoder knows the word is lost.
      {stream_around({'x', 0xF0, 0xD0}), "x", true},
      // One that ends on an escape loses only the escaped byte.
      {stream_around({'x', 0x06}), "x", false},
  };
  for (const Case& c : cases) {
    engine.text.corrupted = false;
    const Decoded d = decode(c.stream);
    EXPECT_EQ(string_of(d.text), c.text);
    EXPECT_EQ(d.unrestorable, c.corrupt) << c.text;
    EXPECT_EQ(d.console, c.corrupt ? "File is corrupted!\n" : "") << c.text;
  }
}

TEST_F(TextCodec, LongDictionaryWordsStayInsideTheBuffers) {
  // A word of 255 letters and a line of 300 bytes (whose length byte wraps).
  const std::string w255(255, 'z');
  std::string dict = "80000\n\n\n\n\n\n\n\n\n\n\n\n\n";
  dict += "the\n" + w255 + "\n" + std::string(300, 'y') + "\nend\n";
  write_file(dir / "temp_ZOLB_dictlong.dic", bytes_of(dict));
  use_dictionaries(dir);
  choose(0x4CC, "temp_zolb_dictlong.dic");
  for (const std::string& text : {w255 + " " + w255, "Z" + w255.substr(1) + ". " + std::string(300, 'y'),
                                  std::string(" ") + std::string(255, 'Z') + " end"}) {
    EXPECT_EQ(string_of(decode(encode(bytes_of(text))).text), text);
  }
  // A code for the 300-byte line decodes to the 44 bytes its length says.
  Bytes body = {0x82};
  Bytes s = {0, 0, 0, 0, 0x5B, 0x20, 0, 0, 4, 'l', 'o', 'n', 'g'};
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), {0, 0, 0, 0});
  s[3] = static_cast<uint8_t>(s.size());
  EXPECT_EQ(string_of(decode(s).text), std::string(300 & 255, 'y'));
}

// ---- Through the filter ---------------------------------------------------

TEST_F(TextCodec, RealTextsRoundTripAsText) {
  const std::string prose =
      "It was the best of times, it was the worst of times; it was the age of wisdom.\n"
      "The QUICK brown fox (who was NOT amused) jumped over McDonald's fence -- twice!\n"
      "\"Quoted,\" she said. Then: a list... and an ellipsis?  Double  spaces.\n";
  const std::string html =
      "<!DOCTYPE html>\n<html><head><title>The Page</title></head>\n<body><p class=\"main\">"
      "Some <b>bold</b> text and a <a href=\"http://example.com/index.html\">link</a>.</p>\n"
      "</body></html>\n";
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<serviceproviders format=\"2.0\">\n"
      "  <country code=\"de\">\n    <provider><name>Example Mobile</name>\n"
      "      <gsm><apn value=\"internet\"><dns>10.0.0.1</dns></apn></gsm>\n"
      "    </provider>\n  </country>\n</serviceproviders>\n";
  const std::string json =
      "{\"name\": \"kelzo\", \"version\": [0, 1], \"tags\": [\"archive\", \"text\"],\n"
      " \"nested\": {\"empty\": {}, \"null\": null, \"true\": true, \"pi\": 3.14159}}\n";
  const std::string csv =
      "id,name,city,amount\r\n1,Alice,Berlin,10.50\r\n2,Bob,Paris,7\r\n3,\"Smith, J\",Rome,-3\r\n";
  const std::string python =
      "def first_word(text: str) -> str:\n    \"\"\"Return the first word.\"\"\"\n"
      "    for i, ch in enumerate(text):\n        if not ch.isalpha():\n"
      "            return text[:i]\n    return text\n\n\nclass Thing(object):\n"
      "    __slots__ = ('a', 'b')\n";
  const std::string latin =
      "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e, \xC3\x9C" "ber gr\xC3\xB6\xC3\x9F" "e "
      "Stra\xC3\x9F" "e, se\xC3\xB1or, \xC3\x85ngstr\xC3\xB6m. \xC3\x89T\xC3\x89. \xC2\xA9 2024\n";
  const std::string crlf = "First line\r\nSecond Line.\r\n\r\nTHIRD LINE, the end\r\n";
  const std::string control = std::string("bell\x07 tab\t esc\x1B form\x0C so\x0E del\x7F bs\x08!") + "\n";
  for (const std::string& base : {prose, html, xml, json, csv, python, latin, crlf, control}) {
    std::string text;
    while (text.size() < 3000) text += base;
    const Stored s = store(bytes_of(text));
    EXPECT_NE(s.console.find("(text)"), std::string::npos) << s.console;
    EXPECT_EQ(s.console.find("skipping"), std::string::npos) << s.console;
    ASSERT_FALSE(s.archive.empty());
    EXPECT_EQ(s.archive[0], 4);
    const Decoded d = extract(s.archive, static_cast<int32_t>(text.size()));
    EXPECT_EQ(string_of(d.text), text);
    EXPECT_EQ(d.taken, static_cast<int64_t>(s.archive.size()));
    EXPECT_EQ(d.console, "extracted  \n");
  }
}

TEST_F(TextCodec, AnyBytesRoundTripThroughTheFilterChoice) {
  // Whatever the filter makes of a file, verification keeps only what
  // restores it: random bytes, and text with stray high bytes.
  std::mt19937 rng(7);
  Bytes noise(5000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += "word \xC3\xA9t\xC3\xA9 \xFF\x80 THE end.\n";
  for (const Bytes& data : {noise, bytes_of(mixed), Bytes{}, bytes_of(" "), bytes_of("A.")}) {
    const Stored s = store(data);
    const Decoded d = extract(s.archive, static_cast<int32_t>(data.size()));
    EXPECT_EQ(d.text, data) << s.console;
    EXPECT_EQ(d.taken, static_cast<int64_t>(s.archive.size()));
  }
}

// A dictionary whose charset holds one Latin-1 letter, alone in the
// dictionary directory: 0xE9 is a letter, so 127 code bytes are left.
std::string latin1_dictionary(const std::vector<std::string>& words) {
  std::string text = "80000\n\xC9\n\xE9\n\n\n\n\n\n\n\n\n\n\n";
  for (const std::string& w : words) text += w + "\n";
  return text;
}

TEST_F(TextCodec, ACharsetLeavingFewerCodeBytesStillCodesItsWords) {
  fs::remove(dir / "temp_ZOLB_dict1.dic");
  write_file(dir / "temp_ZOLB_dictfr.dic", bytes_of(latin1_dictionary({"the", "caf\xE9", "and", "tea"})));
  use_dictionaries(dir);
  const std::string unit = "The caf\xE9 and the tea. ";
  std::string text;
  for (int i = 0; i < 10; ++i) text += unit;
  const Stored s = store(bytes_of(text));
  EXPECT_EQ(s.console.find("skipping"), std::string::npos) << s.console;
  // Kind 4; length 155, options 0x4CC, charset 0, no sh dictionary, main
  // suffix "fr"; each unit: capital marker, the words 1, 2, 3, 1, 4 (codes
  // 0x80..0x83), the full stop spaced off; the zero trailer.
  Bytes expected = {4, 0, 0, 0, 155, 0x5B, 0x20, 0, 0, 2, 'f', 'r'};
  const Bytes unit_body = {0x7F, 0x80, ' ', 0x81, ' ', 0x82, ' ', 0x80, ' ', 0x83, ' ', 0x08, '.', ' '};
  for (int i = 0; i < 10; ++i) expected.insert(expected.end(), unit_body.begin(), unit_body.end());
  expected.insert(expected.end(), {0, 0, 0, 0});
  EXPECT_EQ(s.archive, expected);
  const Decoded d = extract(s.archive, static_cast<int32_t>(text.size()));
  EXPECT_EQ(string_of(d.text), text);
  EXPECT_EQ(d.console, "extracted  \n");
}

TEST_F(TextCodec, AWordWhoseCodeNeedsAMissingRankIsStoredPlain) {
  // Word 41,041 leads with rank 127, which the Latin-1 letter took away:
  // its code starts with a byte 0 that decodes as itself.
  const std::vector<std::string> words = test::random_words(41041);
  fs::remove(dir / "temp_ZOLB_dict1.dic");
  write_file(dir / "temp_ZOLB_dictfr.dic", bytes_of(latin1_dictionary(words)));
  use_dictionaries(dir);
  std::string text;
  for (int i = 0; i < 20; ++i) text += words[i] + " " + words[i + 1] + " ";
  text += words[41040] + "\n";
  const Stored s = store(bytes_of(text));
  EXPECT_NE(s.console.find("filter 4 failed at 440: "), std::string::npos) << s.console;
  ASSERT_EQ(s.archive.size(), text.size() + 1);
  EXPECT_EQ(s.archive[0], 0);
}

TEST_F(TextCodec, ACorruptWordCodeIsNeverReportedExtracted) {
  // Word 2,641 and beyond name no word of a three-word dictionary.
  fs::remove(dir / "temp_ZOLB_dict1.dic");
  write_file(dir / "temp_ZOLB_dictab.dic", bytes_of(test::dictionary_text({"the", "cat", "sat"})));
  use_dictionaries(dir);
  Bytes stream = {0, 0, 0, 0, 0x5B, 0x20, 0, 0, 2, 'a', 'b', 0x81, ' ', 0xF0, 0xD0, 0x80, ' ', 0x82, 0, 0, 0, 0};
  stream[3] = static_cast<uint8_t>(stream.size());
  Bytes archive = {4};
  archive.insert(archive.end(), stream.begin(), stream.end());
  const Decoded d = extract(archive, 11);
  EXPECT_EQ(d.console, "File is corrupted!\n");
  EXPECT_TRUE(d.unrestorable);
  EXPECT_EQ(d.taken, static_cast<int64_t>(archive.size()));
}

TEST_F(TextCodec, FailedVerificationStoresTheFilePlain) {
  // A decode that found a bad code earlier in the run leaves every later
  // text encode without a body.
  engine.text.corrupted = true;
  const std::string text = "the plain text of the file, with words in it.\n";
  const Stored s = store(bytes_of(text));
  EXPECT_NE(s.console.find("filter 4 failed at 0: 116 -> -1, skipping\n"), std::string::npos)
      << s.console;
  ASSERT_EQ(s.archive.size(), text.size() + 1);
  EXPECT_EQ(s.archive[0], 0);
  EXPECT_EQ(string_of(Bytes(s.archive.begin() + 1, s.archive.end())), text);
}

TEST_F(TextCodec, Dictionary1WithoutItsFileIsTheBuiltInList) {
  std::string text;
  while (text.size() < 2000) text += "This is the text that uses the dictionary words. ";
  const Stored with_file = store(bytes_of(text));
  ASSERT_EQ(with_file.archive[0], 4) << with_file.console;

  // Decoding needs no file: the stream names dictionary 1.
  fs::remove(dir / "temp_ZOLB_dict1.dic");
  Decoded d = extract(with_file.archive, static_cast<int32_t>(text.size()));
  EXPECT_EQ(string_of(d.text), text);
  EXPECT_EQ(d.console, "extracted  \n");

  // Nor does coding: a scan that finds no file takes the list as dictionary 1.
  use_dictionaries(dir);
  ASSERT_EQ(engine.text.scan.files, std::vector<std::string>{"temp_zolb_dict1.dic"});
  EXPECT_EQ(store(bytes_of(text)).archive, with_file.archive);

  // A file of that name present wins over the list.
  write_file(dir / "temp_ZOLB_dict1.dic", bytes_of(test::dictionary_text({"this", "is", "the", "text", "that"})));
  use_dictionaries(dir);
  const Stored with_other_list = store(bytes_of(text));
  EXPECT_NE(with_other_list.archive, with_file.archive);
  d = extract(with_other_list.archive, static_cast<int32_t>(text.size()));
  EXPECT_EQ(string_of(d.text), text);
}

TEST_F(TextCodec, MissingDictionaryKeepsTheStreamInStep) {
  // Under a name of its own: a missing dictionary 1 is the built-in list.
  fs::rename(dir / "temp_ZOLB_dict1.dic", dir / "temp_ZOLB_dicten.dic");
  use_dictionaries(dir);
  std::string text;
  while (text.size() < 2000) text += "This is the text that uses the dictionary words. ";
  Stored s = store(bytes_of(text), "sample.txt");
  ASSERT_EQ(s.archive[0], 4) << s.console;
  const std::size_t stream_end = s.archive.size();
  s.archive.insert(s.archive.end(), {0, 'n', 'e', 'x', 't'});  // a kind-0 file follows

  fs::remove(dir / "temp_ZOLB_dicten.dic");
  File archive = file_holding(s.archive);
  CoderStream coder(CoderMode::decompress, archive, 0, engine);
  engine.filters.kind = filter_kind_of_byte(coder.decompress_byte());
  {
    auto filter = create_filter(engine.filters.kind, coder);
    File out = File::open_temporary("text test output");
    testing::internal::CaptureStdout();
    filter->extract_file(out, static_cast<int32_t>(text.size()));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "Can't open dictionary temp_ZOLB_dicten.dic\n");
    EXPECT_TRUE(filter->unrestorable);
    EXPECT_EQ(archive.tell(), static_cast<int64_t>(stream_end));
  }
  EXPECT_EQ(coder.decompress_byte(), 0);
  EXPECT_EQ(coder.decompress_byte(), 'n');
}

TEST_F(TextCodec, DictionaryMessagesNameTheFileMaskedForTheTerminal) {
  // The suffix is the archive's: escape sequences, bells and C1 controls,
  // raw and in UTF-8 form, reach the terminal only as '?'. A name that
  // would leave the dictionary directory is refused as it stands.
  struct Case {
    std::string suffix;
    std::string message;
  };
  const Case cases[] = {
      {"\x1B]0;owned\x07", "Can't open dictionary temp_ZOLB_dict?]0;owned?.dic\n"},
      {"x\x9B" "2J\xC2\x9B" "2K\x7F", "Can't open dictionary temp_ZOLB_dictx?2J?2K?.dic\n"},
      {"/../../../etc/passwd\x1B", "Can't open dictionary temp_ZOLB_dict/../../../etc/passwd?.dic\n"},
      {std::string("a\0b", 3), "Can't open dictionary temp_ZOLB_dicta?b.dic\n"},
  };
  for (const Case& c : cases) {
    Bytes s = {0, 0, 0, 0, 0x5B, 0x20, 0, 0, static_cast<uint8_t>(c.suffix.size())};
    s.insert(s.end(), c.suffix.begin(), c.suffix.end());
    s.insert(s.end(), {'t', 0, 0, 0, 0});
    s[3] = static_cast<uint8_t>(s.size());
    const Decoded d = decode(s);
    EXPECT_EQ(d.console, c.message);
    EXPECT_TRUE(d.unrestorable);
    EXPECT_TRUE(d.text.empty());
  }
}

TEST_F(TextCodec, DamagedArchivesEndTheStreamEarly) {
  choose(0x4CC);
  std::string text;
  while (text.size() < 5000) text += "the words of the text, ";
  Bytes stream = encode(bytes_of(text));
  // Cut short: the stream is read up to the archive's end and no further;
  // its first part still decodes (the tail, read as the trailer, is lost).
  Bytes cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
  Decoded d = decode(cut, static_cast<int32_t>(text.size()));
  EXPECT_EQ(d.taken, static_cast<int64_t>(cut.size()));
  EXPECT_LT(d.text.size(), text.size());
  ASSERT_GE(d.text.size(), 1000u);
  EXPECT_EQ(string_of(d.text).substr(0, 1000), text.substr(0, 1000));
  // A length no stream of this file can have pulls nothing beyond itself.
  for (uint32_t bad : {0xFFFFFFF0u, 0x80000000u, 3u, 0u, static_cast<uint32_t>(4 * text.size() + 2000)}) {
    Bytes damaged = stream;
    damaged[0] = static_cast<uint8_t>(bad >> 24);
    damaged[1] = static_cast<uint8_t>(bad >> 16);
    damaged[2] = static_cast<uint8_t>(bad >> 8);
    damaged[3] = static_cast<uint8_t>(bad);
    engine.text.corrupted = false;
    d = decode(damaged, static_cast<int32_t>(text.size()));
    EXPECT_EQ(d.taken, 4) << bad;
  }
}

}  // namespace
}  // namespace kelzo
