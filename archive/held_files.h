// Files held back near the end of an archive without checksums.
//
// An intact coded stream is read up to 3 bytes past its end (coder_stream.h),
// and those reads need not wait for its last file: when what follows a file
// codes into fewer than 3 bytes (an empty file, a tiny one), that file is
// already decoded partly from beyond the end. A stream cut short reads the
// same way until it runs out for good, which may be files later. So, while
// extracting, a file that came out whole, with no checksum to prove it,
// after the decoder had read past the end of the archive, is held under its
// temporary name instead of taking its stored name:
//   - once the stream has read further past the end than an intact one
//     ever does, the archive is cut and every held file is damaged: removed,
//     and named on standard error ("damaged (its stored data ends early),
//     not extracted");
//   - when the file list has been decoded with the stream within that
//     bound, every held file takes its name; a file list cut short by a
//     damaged header line leaves their end unknown, and they are removed too.
// An empty file is never held: nothing of it comes from the stream. At most
// held_file_limit files are held at once; one more is damaged at once.
//
// Call order: hold (from the extraction of one file), after_file after every
// file, release once after the last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/coder_stream.h"
#include "archive/run_status.h"
#include "platform/extraction_target.h"

namespace kelzo {

inline constexpr std::size_t held_file_limit = 32;

class HeldFiles {
 public:
  // Whether a file of size bytes that came out whole, with a checksum to
  // prove it or not, must be held.
  static bool must_hold(const CoderStream& coder, int32_t size, bool checked) {
    return !checked && size > 0 && coder.end_reads() > 0;
  }

  // Takes the file over; false, leaving pending as it was, when
  // held_file_limit files are held already.
  bool hold(PendingFile& pending, const std::string& name, int32_t size,
            const FileAttributes& attributes);

  // Once the coder has read past the end by more than an intact stream does,
  // removes every held file, naming each, and notes it in status. Returns
  // the bytes removed.
  int64_t after_file(const CoderStream& coder, RunStatus& status);

  // The file list is done: every held file takes its name when list_complete,
  // and is removed, named as damaged, otherwise. Returns the bytes removed.
  int64_t release(bool list_complete, RunStatus& status);

 private:
  struct Held {
    PendingFile pending;
    std::string name;
    int32_t size;
    FileAttributes attributes;
  };
  int64_t discard_all(RunStatus& status);
  std::vector<Held> held_;
};

}  // namespace kelzo
