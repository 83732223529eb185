// The stored bytes and their checksum when a file's length no longer matches
// the size its header line states: what is coded is exactly that many bytes
// (0xFF for each missing one), the checksum is of those bytes, and the
// change is flagged for the "file changed as we read it" report.
#include <gtest/gtest.h>

#include <string>

#include "e2e/run_util.h"
#include "filter/filter.h"
#include "platform/checksum.h"

namespace kelzo {
namespace {

class Collected final : public CodedStream {
 public:
  void put_byte(int c) override { bytes.push_back(static_cast<char>(c & 0xFF)); }
  int get_byte() override { return -1; }
  bool read_past_end() const override { return false; }
  std::string bytes;
};

TEST(ChangedInput, CodedBytesChecksumAndFlag) {
  kelzo_test::ScratchDir dir;
  kelzo_test::write_file(dir / "f", "abc");
  struct Case {
    int32_t stated;
    std::string coded;  // after the kind byte
    bool changed;
  } cases[] = {
      {3, "abc", false},
      {5, "abc\xFF\xFF", true},  // shorter than measured
      {2, "ab", true},           // longer than measured
      {0, "", true},
  };
  for (const Case& c : cases) {
    File input = File::open_read((dir / "f").string());
    Collected out;
    FilterState state;  // kind none
    IdentityFilter filter(out, state);
    filter.compress_file(input, c.stated);
    EXPECT_EQ(out.bytes, std::string(1, '\0') + c.coded) << c.stated;
    EXPECT_EQ(filter.input_changed, c.changed) << c.stated;
    EXPECT_EQ(filter.data_checksum.value(), checksum_of(c.coded.data(), c.coded.size())) << c.stated;
  }
}

}  // namespace
}  // namespace kelzo
