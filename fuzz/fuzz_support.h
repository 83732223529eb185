// What the fuzz targets share: a run of the archiver inside the process, a
// coded stream read from memory, and a scratch directory.
//
// Every target is one function, LLVMFuzzerTestOneInput, built twice: with
// clang and libFuzzer as a fuzzer, and with the normal compiler beside
// replay_main.cpp as a program that runs a folder of inputs (the CTest
// tests run the committed seed corpus so). Nothing the archiver changes
// while coding outlives its engine (its coder, models, history, filter
// state and text engine belong to one stream), so each input simply makes
// a new one, as a new run does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/filter.h"

namespace kelzo::fuzz {

// Runs the archiver on argv as main() would, in this process, with its
// dictionaries looked for in dictionary_dir: a fatal error or any other end
// of the run returns here with its status instead of ending the process
// (platform/stop.h).
int run_in_process(int argc, char** argv, const std::string& dictionary_dir);

// The number of file descriptors this process holds open (a run must close
// every one it opened).
int open_descriptor_count();
// Prints each open descriptor and what it refers to on standard error.
void print_open_descriptors();

// The bytes of an input as the coded stream of a level-0 archive: each read
// takes the next byte, and reads past the end give -1 and count.
class MemoryStream final : public CodedStream {
 public:
  MemoryStream(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void put_byte(int) override {}
  int get_byte() override {
    if (pos_ < size_) return data_[pos_++];
    ++end_reads_;
    return -1;
  }
  bool read_past_end() const override { return end_reads_ > 0; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int64_t end_reads_ = 0;
};

// A directory of this process's own under the system's temporary directory,
// made at the first call and removed when the process ends.
const std::string& scratch_directory();
// Removes everything inside dir (not dir itself), following no link.
void empty_directory(const std::string& dir);
// Writes bytes to path (created or truncated).
void write_bytes(const std::string& path, const uint8_t* data, std::size_t size);
// The contents of a file, or nothing when it cannot be read.
std::vector<uint8_t> read_bytes(const std::string& path);

}  // namespace kelzo::fuzz
