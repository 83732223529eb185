// Checksum: the 64-bit XXH64 (seed 0) of a sequence of bytes, taken as the
// bytes pass by.
//
// The archive's trailer records one per stored file, one of the header and
// one of each dictionary a text stream uses; every one of them is this
// function, from the xxHash library, so any reader can recompute them with it.
// add() costs a buffer store per byte: the bytes are hashed 4 KiB at a time,
// so the per-byte transfer loops can feed it without a call each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct XXH64_state_s;

namespace kelzo {

class Checksum {
 public:
  Checksum();
  ~Checksum();
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  // One byte: the low 8 bits of c, so -1 (end of file) counts as 0xFF, as it
  // does when it is coded.
  void add(int c) {
    buffer_[fill_++] = static_cast<unsigned char>(c);
    if (fill_ == sizeof buffer_) drain();
  }
  void add(const void* bytes, std::size_t n);
  // Starts again, as if just constructed.
  void reset();
  // The checksum of every byte added so far; adding may go on afterwards.
  uint64_t value();

 private:
  void drain();

  XXH64_state_s* state_;
  std::size_t fill_ = 0;
  unsigned char buffer_[4096];
};

// The XXH64 of n bytes.
uint64_t checksum_of(const void* bytes, std::size_t n);

// The XXH64 of the named file's whole content; false when it cannot be
// opened or read (errno then says why).
bool checksum_of_file(const std::string& path, uint64_t& value);

}  // namespace kelzo
