// Extracting one stored file: deciding where its bytes go.
//
// Called by the per-file loop with the coded stream at the file's kind byte.
// Every name is placed inside the extraction root (platform/extraction_target.h:
// walked from one directory descriptor, no symbolic link followed, nothing
// made for a refused name). The file's data is consumed by comparing,
// extracting or skipping, so the stream stays in step for the files after it:
//   - a refused name (absolute, "..", NUL, empty, ending in "/" or "."), or one
//     that leads through a symbolic link: message, data skipped;
//   - a regular file of that name exists: compared byte by byte, never
//     overwritten (with --overwrite: replaced at once by the new copy, once
//     that has been decoded whole and its checksum held); anything else in
//     the way (link, FIFO, device, directory) is reported and skipped, never
//     opened;
//   - otherwise: decoded into a temporary file beside the target, which takes
//     the stored name only when the whole file was decoded and accepted
//     (settle_output), without replacing anything; with damage (not null),
//     a file without a checksum decoded in part from past the archive's end
//     is held by it instead, to take its name or go once the run knows
//     whether the archive was cut (damage.h); a later copy of a held file's
//     name is compared with the held file, as with a file already there
//     (with --overwrite the held file gives way to it);
//   - once the stored data has run out (the coded stream's bound, see
//     coder_stream.h), this file and every later one stop decoding at once
//     and count as damaged.
// Every outcome but a clean compare or extraction is `refused` (status 1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/coder_stream.h"
#include "archive/damage.h"
#include "archive/options.h"
#include "format/trailer.h"
#include "platform/extraction_target.h"

namespace kelzo {

enum class ExtractionOutcome {
  done,        // compared, or extracted under its name
  differs,     // compared, and the file there is not the stored one
  refused,     // not extracted or not compared, for any other reason
  incomplete,  // extracted under its name, but an extended attribute could
               // not be given (said): a shortfall, and still the file
};

// What an intact trailer says of the file. With a record, the decoded bytes
// must match its checksum: a file that does not is never left under its
// name, and a compared one counts as not compared ("damaged"). An extracted
// file gets the record's permission bits (less set-id bits and the umask)
// and modification time. dictionary_note, when not empty, is added to a
// text file's damage message (a dictionary differs from the one it was
// stored with). owner, when the trailer records one, is given to an
// extracted file by a superuser's run. below_stored_link: the name leads
// below a symbolic link the archive stores, and is refused like one that
// leads through a link on disk.
struct StoredFileCheck {
  const StoredFileRecord* record = nullptr;
  std::string dictionary_note;
  const OwnerRecord* owner = nullptr;
  bool below_stored_link = false;
  // With --xattrs: the extended attributes an extracted file is given.
  std::vector<ExtendedAttribute> xattrs;
};

// Where extracted files go: below the working directory, or the one -C
// names (the archive's name stays relative to the working directory),
// opened once; existing files replaced with --overwrite, modes given exactly
// with -p or as root. Fatal when the directory cannot be opened.
std::unique_ptr<ExtractionRoot> open_extraction_root(const Options& options);

// The trailer's permission bits and time for an extracted file.
FileAttributes attributes_of(const StoredFileRecord* record, const OwnerRecord* owner = nullptr);

// Why a file decoded by filter may not be kept (its message's text after
// the name), or empty when it may: it could not be restored, its stored
// data ended early or its checksum did not hold. what: "extracted" or
// "compared".
std::string decode_failure(const Filter& filter, const char* what);

// Reports why a file placed as target is neither extracted nor compared
// (for every placement but extract and compare).
void report_unplaced(const std::string& name, const ExtractionTarget& target);

ExtractionOutcome extract_one(CoderStream& coder, ExtractionRoot& root, const std::string& name,
                              int32_t size, const StoredFileCheck& check = {},
                              DamageReport* damage = nullptr);

// -O: the file is decoded into an anonymous temporary file and its bytes go
// to output only when it was decoded whole and its checksum held (in an
// archive without checksums: when it was decoded whole), so no unchecked
// byte reaches a pipe, which cannot take it back. Any name is written, for
// nothing is made under it.
// times: how often the bytes are written (once more per selected copy of
// the file, copy_extraction.h; 0 leaves only the decoding and its checks).
ExtractionOutcome extract_to_output(CoderStream& coder, const std::string& name, int32_t size,
                                    File& output, const StoredFileCheck& check = {}, int times = 1);

// The file decoded into an anonymous temporary, rewound, when it was decoded
// whole and its checksum held; otherwise not open, with the reason reported
// under name.
File decode_to_temporary(CoderStream& coder, const std::string& name, int32_t size,
                         const StoredFileCheck& check = {});

}  // namespace kelzo
