// Buffered byte-stream files, anonymous temporary files and the few other
// services of the operating system that the archiver needs.
//
// A File owns one stdio stream and closes it when destroyed. Byte reads and
// writes are inline and lock-free (one File is used by one thread at a
// time), so the per-byte loops cost a buffer access. Every write and every close is checked:
// a failure (full disk, I/O error) is fatal (platform/stop.h) and names the
// file, masked for the terminal (platform/printable.h: an extracted file's
// name comes from the archive), so no run can report success after losing
// data. Reads return -1 at
// end of file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct stat;

namespace kelzo {

// What a file was when it was looked at. Two equal versions are taken to
// hold the same bytes: a write changes the size or the change time, which no
// program can set back.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_s = 0;
  int64_t modified_ns = 0;
  int64_t changed_s = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Each returns an unopened File on failure, with errno describing why.
  static File open_read(const std::string& name);
  static File open_write(const std::string& name);   // create or truncate
  static File open_update(const std::string& name);  // read and write, no truncation
  // Creates a new file, failing if the name exists in any form (a dangling
  // symbolic link included); never follows a link to its target.
  static File create_exclusive(const std::string& name);
  // An anonymous temporary file, read and write, removed when closed.
  static File open_temporary(const std::string& label);
  // An anonymous temporary file in the directory of name (a file there or to
  // be made there), so that it takes room where that file will: it has no
  // name, so nothing is left of it however the run ends. Where the file
  // system cannot make one, an anonymous temporary like open_temporary's.
  static File open_temporary_beside(const std::string& name);
  // Reads the n bytes at bytes, which must outlive the File, as a file.
  static File open_memory(const void* bytes, std::size_t n, const std::string& label);
  // Takes over descriptor fd as a stream opened with the fdopen mode; on
  // failure fd is closed and errno says why.
  static File adopt_descriptor(int fd, const std::string& name, const char* mode);

  bool is_open() const { return stream_ != nullptr; }
  // The file's version as it stands now; false for a file in memory or when
  // it cannot be looked at.
  bool version(FileVersion& out) const;
  const std::string& name() const { return name_; }

  int get() { return getc_unlocked(stream_); }
  void put(int c) {
    if (putc_unlocked(c, stream_) == EOF) write_failed();
  }
  // Reads up to n bytes; returns how many were read.
  std::size_t read(void* buffer, std::size_t n) { return fread_unlocked(buffer, 1, n, stream_); }
  void write(const void* buffer, std::size_t n);
  void write_string(const std::string& s) { write(s.data(), s.size()); }

  void seek(int64_t position);
  void seek_end();
  int64_t tell();
  void rewind() { seek(0); }
  // Closes the stream; a failure to write out what is buffered is fatal.
  void close();
  // Closes the stream whether or not what is buffered can be written out,
  // for output that is being thrown away.
  void close_unchecked();

  // From now on the file seems to end at position end: reads there find the
  // end of the file and seeks from the end count from it, so what lies
  // beyond (a trailer) is never taken for data. For a stream opened for
  // reading; the stream's buffering is kept, so reads cost what they did.
  // False, with errno set and the stream unchanged, on failure.
  bool end_reads_at(int64_t end);

  // A new stream on the same file that sees only its bytes from offset on:
  // length of them, or all to the file's end when length is negative.
  // Positions count from offset (0 is its first byte, rewind() goes back
  // there), and the end of the range reads as the end of the file. For a
  // piece of an input, a segment of an archive, or a segment being written
  // into its place (writable: writes go to offset + position, growing the
  // file). The original stays open and must not be written while the range
  // is; on failure an unopened File with errno set.
  File range(int64_t offset, int64_t length, bool writable = false);

  struct RangeIo;  // a range stream's view of its descriptor (file.cpp)

 private:
  File(std::FILE* stream, std::string name, RangeIo* range = nullptr)
      : stream_(stream), name_(std::move(name)), range_(range) {}
  [[noreturn]] void write_failed();
  // Closes the open stream; false, with errno set, when what was buffered
  // could not be written out.
  bool close_stream();
  // close() for the destructor and the move: a failure is fatal as ever,
  // but where fatal errors are values (platform/stop.h) it is kept, not
  // thrown.
  void close_without_throwing() noexcept;
  // A stream over fd (which it then owns) seeing [base + position, base + end).
  static File open_range_stream(int fd, const std::string& name, int64_t base, int64_t position,
                                int64_t end, bool writable);

  std::FILE* stream_ = nullptr;
  std::string name_;
  RangeIo* range_ = nullptr;  // a range stream's state, owned by the stream
};

// Opens name for reading without ever waiting on it (a FIFO without a writer,
// a terminal: O_NONBLOCK, O_NOCTTY) and fills st through the descriptor, so
// that what is looked at is what would be read. Returns the descriptor for
// the caller to close or adopt, or -1 with errno set.
int open_to_look_at(const std::string& name, struct stat& st);

// Milliseconds from an arbitrary fixed point; only differences are meaningful.
int64_t clock_milliseconds();

// The directory of the running executable with a trailing '/', or "./" when
// it cannot be found. Symbolic links are resolved.
std::string executable_directory();

// Names (not paths) of the regular files in directory dir whose names match
// the shell wildcard pattern, compared without regard to ASCII case, sorted
// by byte value so that runs are reproducible.
std::vector<std::string> find_files(const std::string& dir, const std::string& pattern);

}  // namespace kelzo
