// Two streams coded at the same time on two threads, each with its own
// engine and coder, give exactly the coded streams and console text they give
// alone, and decode back to their files; a fatal error on a worker comes back
// as a value instead of ending the process. A stream here is what the driver
// codes: per file the filter choice (x86 and text transforms included), the
// kind byte and the data, then the coder's final byte.
//
// The ThreadSanitizer run (tools/test.sh tsan) selects these tests by their
// suite name, ConcurrentStreams.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/coder_stream.h"
#include "archive/engine.h"
#include "archive/filter_choice.h"
#include "e2e/run_util.h"
#include "platform/console_sink.h"
#include "platform/file.h"
#include "platform/stop.h"

namespace kelzo {
namespace {

namespace fs = std::filesystem;

std::string contents(File& f) {
  std::string out;
  f.rewind();
  for (int c = f.get(); c >= 0; c = f.get()) out.push_back(static_cast<char>(c));
  return out;
}

// The first `size` bytes of a reference input, as a file of the scratch
// directory named `name` (the name decides the filter choice).
struct Input {
  const char* source;
  const char* name;
  std::size_t size;
};

std::vector<std::string> write_inputs(const kelzo_test::ScratchDir& dir,
                                      const std::vector<Input>& inputs) {
  std::vector<std::string> paths;
  for (const Input& in : inputs) {
    const std::string bytes =
        kelzo_test::read_file(std::string(KELZO_TEST_DATA) + "/golden/inputs/" + in.source);
    const fs::path path = dir / in.name;
    kelzo_test::write_file(path, bytes.substr(0, in.size));
    paths.push_back(path.string());
  }
  return paths;
}

struct Coded {
  std::string stream;
  std::vector<FilterKind> kinds;  // each file's, as stored
  std::string console;            // what the stream printed
};

// Codes the files as one stream at `level`, as creating an archive does;
// with `buffered`, its console text goes to a sink of its own, otherwise to
// standard output (captured).
Coded code_stream(int level, const std::vector<std::string>& paths, bool buffered) {
  Coded result;
  auto engine = std::make_unique<StreamEngine>();
  BufferedSink sink;
  if (buffered) {
    engine->use_console(sink);
  } else {
    testing::internal::CaptureStdout();
  }
  File coded = File::open_temporary("concurrent stream");
  {
    CoderStream coder(CoderMode::compress, coded, level, *engine);
    for (const std::string& path : paths) {
      File input = File::open_read(path);
      const auto size = static_cast<int32_t>(fs::file_size(path));
      create_filter(choose_filter_kind(path, *engine), coder)->compress_file(input, size);
      result.kinds.push_back(engine->filters.kind);
    }
    coder.flush();
  }
  result.stream = contents(coded);
  result.console = buffered ? sink.standard_output() : testing::internal::GetCapturedStdout();
  return result;
}

// Decodes a stream of files of the given sizes, as extracting does; returns
// their bytes, one string per file.
std::vector<std::string> decode_stream(int level, const std::string& stream,
                                       const std::vector<std::string>& paths) {
  auto engine = std::make_unique<StreamEngine>();
  BufferedSink sink;
  engine->use_console(sink);
  File coded = File::open_temporary("concurrent stream");
  coded.write(stream.data(), stream.size());
  coded.rewind();
  CoderStream coder(CoderMode::decompress, coded, level, *engine);
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    engine->filters.kind = filter_kind_of_byte(coder.decompress_byte());
    File out = File::open_temporary("concurrent output");
    create_filter(engine->filters.kind, coder)->extract_file(out, static_cast<int32_t>(fs::file_size(path)));
    files.push_back(contents(out));
  }
  return files;
}

struct Case {
  const char* name;
  int level;
  std::vector<Input> first, second;
  std::vector<FilterKind> first_kinds, second_kinds;
};

TEST(ConcurrentStreams, EachStreamCodesAsItDoesAlone) {
  const Case cases[] = {
      {"level 4: text beside x86", 4,
       {{"reference.txt", "a.txt", 16000}, {"rear.dbf", "b.dbf", 8000}},
       {{"zlib1.dll", "c.dll", 20000}, {"providers.xml", "d.xml", 8000}},
       {FilterKind::text, FilterKind::none},
       {FilterKind::x86, FilterKind::text}},
      {"level 1: two text streams", 1,
       {{"providers.xml", "e.xml", 30000}},
       {{"polytools.py", "f.txt", 30000}, {"stb_image.h", "g.h", 20000}},
       {FilterKind::text},
       {FilterKind::text, FilterKind::none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelzo_test::ScratchDir dir;
    const std::vector<std::string> first = write_inputs(dir, c.first);
    const std::vector<std::string> second = write_inputs(dir, c.second);

    const Coded first_alone = code_stream(c.level, first, false);
    const Coded second_alone = code_stream(c.level, second, false);
    EXPECT_EQ(first_alone.kinds, c.first_kinds);
    EXPECT_EQ(second_alone.kinds, c.second_kinds);

    Coded first_together, second_together;
    {
      std::thread a([&] { first_together = code_stream(c.level, first, true); });
      std::thread b([&] { second_together = code_stream(c.level, second, true); });
      a.join();
      b.join();
    }
    EXPECT_TRUE(first_together.stream == first_alone.stream);
    EXPECT_TRUE(second_together.stream == second_alone.stream);
    EXPECT_EQ(first_together.console, first_alone.console);
    EXPECT_EQ(second_together.console, second_alone.console);
    EXPECT_NE(first_alone.console.find("(text)"), std::string::npos) << first_alone.console;

    std::vector<std::string> first_files, second_files;
    {
      std::thread a([&] { first_files = decode_stream(c.level, first_alone.stream, first); });
      std::thread b([&] { second_files = decode_stream(c.level, second_alone.stream, second); });
      a.join();
      b.join();
    }
    ASSERT_EQ(first_files.size(), first.size());
    ASSERT_EQ(second_files.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i)
      EXPECT_TRUE(first_files[i] == kelzo_test::read_file(first[i])) << first[i];
    for (std::size_t i = 0; i < second.size(); ++i)
      EXPECT_TRUE(second_files[i] == kelzo_test::read_file(second[i])) << second[i];
  }
}

// A stream whose archive cannot be written: the failure reaches the top of
// the worker as the message a fatal error prints, the process goes on, and a
// stream beside it is not disturbed. Writing fails either while coding (the
// buffer fills) or only when the archive is closed, where nothing may be
// thrown and the error is kept for the end of the work.
TEST(ConcurrentStreams, AFatalErrorOnAWorkerComesBackAsAValue) {
  struct FailingCase {
    const char* name;
    int bytes;  // coded at level 0, so each is one archive byte
  };
  const FailingCase cases[] = {{"while coding", 1 << 20}, {"at the close", 10}};
  for (const FailingCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamOutcome failing, beside;
    std::thread a([&] {
      failing = run_stream_work([&] {
        StreamEngine engine;
        File archive = File::open_write("/dev/full");
        ASSERT_TRUE(archive.is_open());
        CoderStream coder(CoderMode::compress, archive, 0, engine);
        for (int i = 0; i < c.bytes; ++i) coder.compress_byte(i);
        coder.flush();
      });
    });
    std::thread b([&] {
      beside = run_stream_work([&] {
        StreamEngine engine;
        File archive = File::open_temporary("beside");
        CoderStream coder(CoderMode::compress, archive, 1, engine);
        for (int i = 0; i < 1000; ++i) coder.compress_byte(i);
        coder.flush();
      });
    });
    a.join();
    b.join();
    EXPECT_TRUE(failing.failed);
    EXPECT_EQ(failing.message, "/dev/full: No space left on device");
    EXPECT_FALSE(beside.failed) << beside.message;
  }
  EXPECT_FALSE(fatal_errors_as_values());
}

}  // namespace
}  // namespace kelzo
