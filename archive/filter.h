// Filter: the reversible transform a file passes through on its way into the
// coded stream, and the per-file transfer operations built on it.
//
// One Filter serves one file and is destroyed after it; at most one exists
// at a time. Compressing, encode() writes the transformed stream to
// temp_file, decode() is run over it to verify that it gives back the input,
// and only then is anything coded. Extracting, decode() takes transformed
// bytes from pull_byte(), which reads temp_file when one is set and the
// coder otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"

namespace kelzo {

class ArithmeticCoder;

// 0 none, 2 x86, 3 binary+text, 4 text: the byte before each file's data.
extern int current_filter_kind;

class Filter {
 public:
  explicit Filter(ArithmeticCoder& coder) : coder(coder) {}
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  virtual ~Filter() = default;

  // Reads n bytes of input from its current position and writes the
  // transformed stream to temp_file.
  virtual void encode(File& input, int32_t n) = 0;
  // Returns the next untransformed byte (0..255), pulling transformed bytes
  // with pull_byte() as needed.
  virtual int decode() = 0;

  // The next transformed byte: from temp_file when set (-1 at its end),
  // otherwise from the coder.
  int pull_byte();

  void compress_file(File& input, int32_t n);
  void extract_file(File& output, int32_t n);
  void compare_file(File& existing, int32_t n);
  void skip_file(int32_t n);

  // Set by a filter whose decoder cannot restore the file (a dictionary it
  // needs is missing); the driver then removes what was written.
  bool unrestorable = false;

 protected:
  ArithmeticCoder& coder;
  File temp_file;             // the transformed stream, or not open
  int32_t pulled_count = 0;   // bytes pull_byte() has supplied
  // n of the transfer operation in progress; a filter that takes a stored
  // length from the coded stream checks it against this.
  int32_t stated_size = 0;
};

// Prints the progress counter every 16,384 bytes.
void show_progress(int32_t i);

// Sets current_filter_kind for the named file: 2 for a file beginning with
// "MZ", 0 for an excluded extension or a file that cannot be opened, and the
// text analysis' choice otherwise (which it leaves in the text engine).
void choose_filter_kind(const std::string& name);

// A new filter of the class for kind (2 x86, 3 and 4 text, else identity).
std::unique_ptr<Filter> create_filter(int kind, ArithmeticCoder& coder);

}  // namespace kelzo
