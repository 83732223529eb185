// Damage reporting: whether an archive was cut short is found while its
// files decode, and said once, at the end of the run.
//
// The archive is cut once its decoding reads further past the end of the
// coded data than an intact stream ever does (coder_stream.h), or, after the
// last file, less far than an intact one always does (the coder's
// ended_as_intact), or once a file decoded in part from past the end cannot
// be decoded whole (its data ends early, or it cannot be restored).
//
// An intact stream is read up to 3 bytes past its end, and those reads need
// not wait for its last file: when what follows a file codes into fewer than
// 3 bytes (an empty file, a tiny one), that file is already decoded in part
// from beyond the end. A stream cut short reads the same way until the cut
// shows, which may be files later. So an extracted file that came out whole,
// with no checksum to prove it, after the decoding had read past the end, is
// held under its temporary name (hold) until the verdict: once the archive
// is found cut, every held file is removed and named ("damaged (its stored
// data ends early), not extracted"); when the file list ends with the
// archive whole, every held file takes its name. A file list cut short by a
// damaged header line leaves the end unknown: the held files are removed.
// An empty file is never held (nothing of it comes from the stream), and at
// most held_file_limit files are held at once: one more is damaged at once.
//
// Call order while extracting: construct after the coder (whose first reads
// may already find the end), before_file and after_file around each file,
// hold or file_failed from the file's extraction, finish after the last
// file, then message once the files are done; the run says it after the
// statistics line. Nothing is said for an intact archive, and for one with
// checksums nothing is held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/coder_stream.h"
#include "archive/run_status.h"
#include "platform/extraction_target.h"

namespace kelzo {

inline constexpr std::size_t held_file_limit = 32;

class DamageReport {
 public:
  // length_confirmed: an intact trailer has recorded the coded length and
  // the archive holds at least that much, so a stream that runs past it is
  // damaged, not cut.
  DamageReport(const CoderStream& coder, bool length_confirmed)
      : coder_(coder), length_confirmed_(length_confirmed), start_damaged_(coder.end_reads() > 0) {}

  void before_file() { clean_before_ = coder_.end_reads() == 0; }
  // Once the archive is found cut, removes every held file, naming each and
  // noting it in status. Returns the bytes removed, with those of a file
  // hold discarded at once.
  int64_t after_file(const std::string& name, RunStatus& status);

  // For a file of size bytes that came out whole, unchecked (no checksum to
  // prove it): false when it may take its name at once. Otherwise it is held
  // (true), or, when the archive is already found cut or the limit reached,
  // it is discarded and named as damaged (true, with *damaged set).
  bool hold(PendingFile& pending, const std::string& name, int32_t size,
            const FileAttributes& attributes, bool* damaged);
  // A later copy of a held file's name (later: the copy's pending file)
  // meets the held file as a reader of the archive meets the file the
  // earlier copy made: read_held opens it for the compare, an unopened File
  // when none is held there; in a run that replaces files, give_way
  // discards it, so the later copy takes the name.
  File read_held(const PendingFile& later);
  void give_way(const PendingFile& later);
  // A file without a checksum could not be decoded whole: when it was
  // decoded in part from past the end, the archive is taken as cut.
  void file_failed();

  // The file list is done (list_complete: it ended at the header's end):
  // every held file takes its name, or, when the archive is found cut or
  // the list is not complete, is removed and named. Returns the bytes removed.
  int64_t finish(bool list_complete, RunStatus& status);

  // When the archive is found cut: "<archive>: archive is truncated", or
  // with the length confirmed "<archive>: archive is damaged (its coded data
  // does not decode to its recorded length)", with "; files from <name> on
  // are damaged" when a file was being decoded as the end was met. Empty for
  // an intact archive.
  std::string message(const std::string& archive_name) const;

 private:
  struct Held {
    PendingFile pending;
    std::string name;
    int32_t size;
    FileAttributes attributes;
  };
  bool found_cut() const { return cut_ || coder_.read_past_end(); }
  std::vector<Held>::iterator held_at(const PendingFile& later);
  int64_t discard_held(RunStatus& status);

  const CoderStream& coder_;
  const bool length_confirmed_;
  // Damage starts in the file being decoded when a read first finds the end
  // of the archive, or in the first file when the coder's start-up did.
  bool start_damaged_;
  bool clean_before_ = true;
  bool cut_ = false;
  int64_t removed_at_once_ = 0;
  std::string first_damaged_;
  std::vector<Held> held_;
};

}  // namespace kelzo
