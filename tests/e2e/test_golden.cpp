// The golden archives in tests/golden/ hold the archive format fixed: every
// fixed-point step of the models is part of it, so kelzo must reproduce each
// archive byte for byte, as the start of the archive it writes (its trailer
// follows), with the same console output and nothing on standard error, and
// extract it back to its inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "run_util.h"

using namespace kelzo_test;

namespace {

const fs::path golden_dir = fs::path(KELZO_TEST_DATA) / "golden";

struct GoldenCase {
  std::string name;   // archive name without ".kz"
  int level;
  std::vector<std::string> files;  // in command-line order
  bool text;          // needs the small dictionary beside the executable
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> bin_files = {"stb_image.h", "zlib1.dll", "rear.dbf", "empty.tar",
                                            "gate.tar"};
const std::vector<std::string> txt_files = {"reference.txt", "providers.xml", "polytools.py"};

const GoldenCase golden_cases[] = {
    {"bin-L0", 0, bin_files, false}, {"bin-L1", 1, bin_files, false},
    {"bin-L2", 2, bin_files, false}, {"bin-L3", 3, bin_files, false},
    {"bin-L4", 4, bin_files, false}, {"bin-L6", 6, bin_files, false},
    {"bin-L9", 9, bin_files, false}, {"txt-L0", 0, txt_files, true},
    {"txt-L1", 1, txt_files, true},  {"txt-L4", 4, txt_files, true},
};

// The statistics line is compared up to "bpc)"; a run too quick for the
// millisecond clock prints no bpc figure, so then only "a -> b" is compared.
void expect_same_output(const std::string& ours, const std::string& reference) {
  std::string cut = cut_statistics(ours);
  if (cut.find("bpc)") == std::string::npos) {
    std::size_t paren = reference.rfind(" (");
    EXPECT_EQ(cut, reference.substr(0, paren) + "\n");
  } else {
    EXPECT_EQ(cut, reference);
  }
}

// Where the executable runs from: the build's own (with the built-in list
// beside it) or a copy alone with the small dictionary of the text cases.
fs::path prepare_binary(const GoldenCase& c, const ScratchDir& scratch) {
  if (!c.text) return KELZO_BINARY;
  fs::path bin_dir = scratch / "bin";
  fs::create_directories(bin_dir);
  fs::copy_file(KELZO_BINARY, bin_dir / "kelzo");
  fs::copy_file(golden_dir / "dict" / "temp_ZOLB_dicten.dic", bin_dir / "temp_ZOLB_dicten.dic");
  return bin_dir / "kelzo";
}

// Extracting archive.kz in dir gives the case's inputs back and prints what
// extracting the reference archive prints. On standard error there is
// nothing, or for a reference archive, which holds no trailer, the notice
// that its files cannot be checked.
void expect_extracts(const GoldenCase& c, const fs::path& binary, const fs::path& dir,
                     bool with_trailer) {
  RunResult r = run_in(dir, binary.string(), "archive.kz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, with_trailer ? "" : unchecked_notice("archive.kz"));
  for (const std::string& f : c.files)
    EXPECT_TRUE(read_file(dir / f) == read_file(golden_dir / "inputs" / f)) << f;
  expect_same_output(r.out, read_file(golden_dir / "archives" / (c.name + ".extract.stdout")));
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, CreatesTheReferenceArchive) {
  const GoldenCase& c = GetParam();
  ScratchDir scratch;
  fs::path binary = prepare_binary(c, scratch);
  fs::path work = scratch / "work";
  fs::create_directories(work);
  std::string args = "-" + std::to_string(c.level) + " archive.kz";
  for (const std::string& f : c.files) {
    fs::copy_file(golden_dir / "inputs" / f, work / f);
    fs::permissions(work / f, fs::perms::owner_write, fs::perm_options::add);
    args += " " + f;
  }
  RunResult r = run_in(work, binary.string(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string reference = read_file(golden_dir / "archives" / (c.name + ".kz"));
  const std::string ours = read_file(work / "archive.kz");
  // kelzo's archive is the reference archive, then (levels 1 to 9) the three
  // 0xFF bytes a decoder reads past the coder's final byte, then its trailer.
  const std::string prefix = reference + (c.level == 0 ? "" : "\xFF\xFF\xFF");
  const std::string own = ours.substr(0, prefix.size());
  if (own != prefix) {
    std::size_t i = 0;
    while (i < own.size() && i < prefix.size() && own[i] == prefix[i]) ++i;
    ADD_FAILURE() << c.name << ": archives first differ at byte " << i << " of " << prefix.size();
  }
  const std::string trailer = ours.substr(std::min(prefix.size(), ours.size()));
  EXPECT_GE(trailer.size(), 56 + 24 * c.files.size());
  EXPECT_EQ(trailer.substr(0, 4), "KZTR");
  EXPECT_TRUE(trailer.ends_with("KZTRAILR"));
  expect_same_output(r.out, read_file(golden_dir / "archives" / (c.name + ".create.stdout")));

  // Extracting it prints what extracting the reference archive prints: the
  // statistics count the archive without its trailer.
  fs::path again = scratch / "again";
  fs::create_directories(again);
  fs::copy_file(work / "archive.kz", again / "archive.kz");
  expect_extracts(c, binary, again, true);
}

TEST_P(Golden, ExtractsTheReferenceArchive) {
  const GoldenCase& c = GetParam();
  ScratchDir scratch;
  fs::path binary = prepare_binary(c, scratch);
  fs::path work = scratch / "work";
  fs::create_directories(work);
  fs::copy_file(golden_dir / "archives" / (c.name + ".kz"), work / "archive.kz");
  expect_extracts(c, binary, work, false);
}

INSTANTIATE_TEST_SUITE_P(Reference, Golden, ::testing::ValuesIn(golden_cases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
