// A buffered sink gives back what it was given in the order it came, the
// lines for standard error and the flushes in their places among the text.
#include "platform/console_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelzo {
namespace {

// Writes every call down as one tagged entry.
class RecordingSink final : public ConsoleSink {
 public:
  void write(std::string_view text) override { calls.push_back("out:" + std::string(text)); }
  void flush() override { calls.emplace_back("flush"); }
  void error(std::string_view line) override { calls.push_back("err:" + std::string(line)); }
  std::vector<std::string> calls;
};

TEST(BufferedSink, PlaysBackInOrderAndForgets) {
  BufferedSink sink;
  sink.print("%10d \b", 16384);
  sink.flush();
  sink.write("extracted  \n");
  sink.print("%s", "");  // nothing to keep
  sink.error("a.txt: file changed as we read it");
  sink.print("%ld\t%s: ", 7L, std::string(300, 'n').c_str());  // longer than the format buffer
  sink.write("identical  \n");
  EXPECT_EQ(sink.standard_output(),
            "     16384 \bextracted  \n7\t" + std::string(300, 'n') + ": identical  \n");

  RecordingSink to;
  sink.play_back(to);
  const std::vector<std::string> expected = {
      "out:     16384 \b", "flush", "out:extracted  \n", "err:a.txt: file changed as we read it",
      "out:7\t" + std::string(300, 'n') + ": identical  \n"};
  EXPECT_EQ(to.calls, expected);
  EXPECT_EQ(sink.standard_output(), "");
  to.calls.clear();
  sink.play_back(to);
  EXPECT_TRUE(to.calls.empty());
}

}  // namespace
}  // namespace kelzo
