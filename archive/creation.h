// Creating an archive's header: the names to store, their storage order, and
// the header lines with each file's size.
//
// Call order: prepare_new_archive once, before any data is coded. It
// creates the archive under a temporary name beside its own (platform/
// new_file.h) as one stream that reads and writes, and lists the files to
// store in storage order, each measured here, once; the coded data holds
// exactly that many bytes of it. The driver then cuts them into segments
// (segment_plan.h), writes each segment's header with write_segment_header,
// reads it back like any archive's, codes the files after it, and moves the
// archive to its name only when it is complete.
//
// What is not stored, each with a message on standard error (see
// stored_name.h for names):
//   - a file that cannot be opened, a directory, or anything not a regular
//     file, FIFO or device (never opened in a way that could wait):
//     Shortfall::input_not_stored;
//   - a socket: a notice only, as tar gives;
//   - a name the header cannot hold or with a ".." component:
//     Shortfall::name_not_stored;
//   - the archive being written ("ARCHIVE: file is the archive; not dumped",
//     as tar says, naming the archive as given even when a walked directory
//     met it under its temporary name) and the dictionary file this run
//     wrote: a notice only, for neither is one of the files the run was
//     asked to keep.
// A leading "/" and leading "../" parts are taken off the stored names, with
// one warning per run; the files are still read under the names given.
//
// Trees. A directory argument also gives tree entries (format/tree_records.h):
// every directory (the one named too, unless its stored name is no name, as
// for "." or "/"), every symbolic link (never followed), FIFO and device
// inside, and every further name of a file stored from a walk with more
// than one link, which is stored once and recorded as a hard link to its
// first stored name. A FIFO or device named one by one is a tree entry too,
// looked at and never opened. When
// the run stores any tree entry, the owner of every header line and every
// entry is recorded too; otherwise nothing is, and the archive is what it was
// before trees were stored. Names given one by one are read as they always
// were: a symbolic link named is followed, and two names of one file are
// stored twice.
//
// Reproducible runs (Options::reproducible, archive/reproducible.h): the
// names are put in byte order of their stored names before the storage
// sort, and every owner is recorded as 0/0 without names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/options.h"
#include "archive/engine.h"
#include "archive/run_status.h"
#include "format/tree_records.h"
#include "platform/extended_attributes.h"
#include "platform/file.h"
#include "platform/new_file.h"

namespace kelzo {

// The names to store: the file names of the command line, or, without any,
// those read from standard input (archive/name_input.h; the prompt for them
// on standard output unless the run is quiet or reads NUL-separated names).
// Standard input that holds a NUL byte where lines are read is fatal.
std::vector<std::string> collect_names(const Options& options);

// A file to store: the name it is read under, its stored name and size, and
// its owner (kept when the run records owners) and, with --xattrs, its
// extended attributes (archive/xattrs.h).
struct PlannedFile {
  std::string source;
  std::string stored;
  int64_t size = 0;
  OwnerRecord owner;
  std::vector<ExtendedAttribute> xattrs;
};

struct NewArchive {
  NewFile target;  // the temporary; committed when the archive is complete
  File archive;    // the temporary, open for reading and writing, empty
  // The archive "-": made in an anonymous temporary (target unused) and
  // copied to standard output when complete (archive/archive_io.h).
  bool to_standard_output = false;
  // The files to store, in storage order.
  std::vector<PlannedFile> files;
  // The tree entries, in byte order of their names, with their owners; and
  // whether the trailer records the owners of every file and entry. Empty
  // and false for a run that stores no tree entry.
  std::vector<TreeEntry> tree;
  std::vector<OwnerRecord> tree_owners;
  bool owners_recorded = false;
  // With --xattrs, per tree entry: its extended attributes (none for a
  // hard link, which is its file's other name).
  std::vector<std::vector<ExtendedAttribute>> tree_xattrs;
};

// Creates the new archive's temporary and lists the files to store for
// options. dictionary is the file this run wrote as its dictionary, when it
// did. The names given and those found in directories are left out when an
// --exclude pattern matches them (archive/selection.h). Fatal (status 1,
// nothing left under the archive's name): the archive cannot be created or
// reopened, or no file is left to store. The storage order comes from the
// filter choice of each file, made with the engine given. With --append
// (appended_to: the existing archive, which is then never stored), the new
// segments are made in an anonymous temporary beside it (target unused).
NewArchive prepare_new_archive(const Options& options, std::optional<FileIdentity> dictionary,
                                 RunStatus& status, StreamEngine& engine,
                                 std::optional<FileIdentity> appended_to = std::nullopt);

// The complete archive (new_archive's, taken out as archive) to its name, or
// to standard output; closes archive. Fatal when that fails.
void deliver_archive(NewArchive& new_archive, File& archive, const std::string& archive_name);

// One header line of a segment: its stored name (a piece's name for a
// piece) and size.
struct HeaderLine {
  std::string name;
  int64_t size = 0;
};

// Writes the magic line, the header lines and 0x1A at the start of archive
// (a segment's stream, positions from its start) and rewinds it.
void write_segment_header(File& archive, char level_digit, const std::vector<HeaderLine>& lines);

}  // namespace kelzo
