// Reproducible archives (--reproducible): what a new archive records of the
// files it stores, made independent of the machine that stores them, so
// that two copies of one tree (two checkouts of the same sources, on two
// machines) give byte-identical archives.
//
// Against an ordinary run, three things change:
//   - the names to store, those given and those a walk found alike, are put
//     in byte order of their stored names before the storage sort (which
//     keeps that order among equal keys), so that the order of the names on
//     the command line does not count either (creation.cpp);
//   - every modification time later than the source date (SOURCE_DATE_EPOCH,
//     which only the program's command line reads) is recorded as the
//     source date, with 0 nanoseconds; earlier ones, and every time when
//     there is no source date, are recorded as they are;
//   - every owner is recorded as user 0 and group 0, without names.
// Everything else an archive holds is already the tree's alone: its sizes
// and bytes, the modes, the hard links (which names are one file, never an
// inode or device number), the byte order of a walk (never the order in
// which the directory lists its entries), the cut into segments (never the
// count of threads or the memory) and the dictionaries a text stream uses
// (a file name without its path, and a checksum of the bytes). Those
// dictionaries are the program's, found beside it: two machines whose kelzo
// has the same dictionary files (the built-in list, when none lies there)
// make the same archives.
#pragma once

#include <cstdint>
#include <optional>

#include "format/trailer.h"
#include "format/tree_records.h"

namespace kelzo {

// The latest source date taken (the end of the year 9999), as compilers
// bound SOURCE_DATE_EPOCH.
inline constexpr int64_t latest_source_date = 253402300799;

// The owner every entry of a reproducible archive is recorded with.
OwnerRecord reproducible_owner();

// A modification time as a reproducible archive records it: one later than
// source_date becomes source_date with 0 nanoseconds; any other, or any
// without a source date, stays.
void clamp_to_source_date(int64_t& seconds, uint32_t& nanoseconds, std::optional<int64_t> source_date);

// A segment's trailer as a reproducible archive records it, just before it
// is written: the times of every file and tree entry clamped, every owner
// reproducible_owner().
void make_reproducible(Trailer& trailer, std::optional<int64_t> source_date);

}  // namespace kelzo
