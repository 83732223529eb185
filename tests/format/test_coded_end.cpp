// An archive with a trailer is decoded only as far as the coded stream the
// trailer records: a file that claims more finds the end of its data there,
// never the trailer's bytes.
#include <gtest/gtest.h>

#include <string>

#include "format/trailer.h"
#include "e2e/run_util.h"
#include "platform/checksum.h"

namespace kelzo {
namespace {

using namespace kelzo_test;

// A level-0 archive whose header claims 2,000,000,000 bytes for "big" while
// the coded stream holds its kind byte and "abc", with an intact trailer.
std::string claiming_archive() {
  const std::string header = std::string("kelzo -0\r\n2000000000\tbig\r\n") + '\x1A';
  const std::string coded = std::string(1, '\0') + "abc";
  Trailer t;
  t.padding = 0;
  t.header_length = header.size();
  t.header_checksum = checksum_of(header.data(), header.size());
  t.coded_length = coded.size();
  t.files.push_back(StoredFileRecord{checksum_of("abc", 3), 0644, 0, 0});
  return header + coded + encode_trailer(t);
}

TEST(CodedEnd, DataEndsWhereTheTrailerSaysTheCodedStreamDoes) {
  ScratchDir dir;
  write_file(dir / "x.kz", claiming_archive());
  RunResult r = run_kelzo(dir.path(), "x.kz", nullptr, "ulimit -t 20; ulimit -f 8192;");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find("trailer"), std::string::npos) << r.err;  // taken as intact
  EXPECT_NE(r.out.find("2000000000\tbig: damaged    \n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "big"));

  // Compared with a file that holds exactly what was stored, the data ends
  // with the file: no trailer byte is compared as a byte of it.
  write_file(dir / "big", "abc");
  r = run_kelzo(dir.path(), "x.kz", nullptr, "ulimit -t 20;");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("2000000000\tbig: damaged    \n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("differ"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kelzo
