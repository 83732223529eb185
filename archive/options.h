// What a run is asked to do: the archive, the files, the level and every
// option, as the command line gives them (cli/command_line.h parses them)
// and the jobs read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelzo {

inline constexpr char default_level_digit = '4';

struct Options {
  char level_digit = default_level_digit;  // '0'..'9'
  bool level_given = false;                // a level option was on the command line
  std::string archive_name;
  std::vector<std::string> file_names;     // the arguments after the archive name

  // Set by the options in front of the format's arguments (see
  // parse_extended_command_line).
  bool quiet = false;         // -q: standard output shows only the statistics line
  bool extract_only = false;  // -x, -C, -O, --overwrite: the archive must exist, is never created
  bool select_names = false;  // -x or -O: file_names select the stored files to write
  std::string directory;      // -C: extract or compare inside it, not the working directory
  bool to_stdout = false;     // -O: the selected files' bytes go to standard output
  bool overwrite = false;     // --overwrite: an existing file is replaced, not compared
  // -p, --same-permissions: extracted modes are exactly the recorded ones (a
  // run as root has them anyway).
  bool same_permissions = false;
  bool null_names = false;    // --null: names on standard input end with NUL, not a line end
  std::vector<std::string> excludes;  // --exclude: patterns of names left out
  bool append = false;        // --append: the files go into new segments at the archive's end
  // --xattrs: extended attributes are stored when creating and restored
  // when extracting; --xattrs-include and --xattrs-exclude: glob patterns
  // on their names (archive/xattrs.h), which keep only what an include
  // matches (every name without one) and no name an exclude matches.
  bool xattrs = false;
  std::vector<std::string> xattrs_include;
  std::vector<std::string> xattrs_exclude;

  // An archive named "-" is standard output when it is created and standard
  // input when it is read.
  bool archive_on_standard_stream() const { return archive_name == "-"; }
  // -j N, --threads=N: how many segments are coded or decoded at once (0:
  // one per core this process may run on); -1 when not given.
  int threads = -1;
  // --segment-size=SIZE: the size a new archive's segments are cut to; 0
  // when not given (the default, format/segment_plan.h).
  int64_t segment_size = 0;
  // A segment's sizes stay below it: the format's 2^31, lowered only by
  // tests (--segment-limit=SIZE, not shown in the help).
  int64_t segment_limit = int64_t{1} << 31;
  // --memory=SIZE: what the coding threads may take together (0: the memory
  // the system says is available).
  uint64_t memory_limit = 0;

  // Whether a new archive is cut into segments of about segment_size: a -j
  // other than 1, a --segment-size or a --shard asks for it. The cut never depends on
  // the count of threads, so -j 2 and -j 0 on any machine give the same
  // bytes; without it, an archive below the size limit is one segment.
  bool cut_asked() const { return (threads >= 0 && threads != 1) || segment_size > 0 || shards > 0; }
  // --shard=K/N: of the segments the files are cut into, code only the K-th
  // of N contiguous shares; the N archives laid end to end in order 1..N are
  // the archive one run makes. 0 and 0 when not given.
  int shard = 0;
  int shards = 0;

  // --reproducible: a new archive's bytes (and an append's) depend only on
  // the tree given, its names, contents, modes and link structure, never on
  // the machine (archive/reproducible.h). source_date: with it, the time
  // that later modification times are recorded as (SOURCE_DATE_EPOCH, which
  // the program reads); none keeps the times as they are.
  bool reproducible = false;
  std::optional<int64_t> source_date;

  // Without file names after the archive name, a new archive takes its names
  // from standard input and an existing one is simply extracted.
  bool names_on_command_line() const { return !file_names.empty(); }
};

}  // namespace kelzo
