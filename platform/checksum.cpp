/*
 * Feeds bytes to one xxHash state through a small buffer: single bytes collect there, and drain()
 * hashes them before a block is added or a digest is taken, which keeps the bytes in the order
 * they were given.
 */
#include "platform/checksum.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <new>

namespace kelzo {

Checksum::Checksum() : state_(XXH64_createState()) {
  if (state_ == nullptr) throw std::bad_alloc();
  XXH64_reset(state_, 0);
}

Checksum::~Checksum() { XXH64_freeState(state_); }

void Checksum::drain() {
  XXH64_update(state_, buffer_, fill_);
  fill_ = 0;
}

void Checksum::add(const void* bytes, std::size_t n) {
  drain();
  XXH64_update(state_, bytes, n);
}

void Checksum::reset() {
  // Bytes still in the buffer belong to the old sequence, so they are dropped unhashed.
  fill_ = 0;
  XXH64_reset(state_, 0);
}

uint64_t Checksum::value() {
  drain();
  return XXH64_digest(state_);
}

uint64_t checksum_of(const void* bytes, std::size_t n) { return XXH64(bytes, n, 0); }

bool checksum_of_file(const std::string& path, uint64_t& value) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Checksum sum;
  unsigned char block[65536];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, which the caller reads for the cause.
      int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    sum.add(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  value = sum.value();
  return true;
}

}  // namespace kelzo
