// What a run is asked to do: the archive, the files, the level and every
// option, as the command line gives them (cli/command_line.h parses them)
// and the jobs read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelzo {

inline constexpr char default_level_digit = '4';
// The least a segment holds when an archive is cut into several (see
// README, "Segments", for how it was chosen).
inline constexpr int64_t default_segment_size = int64_t{2} << 20;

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
  bool null_names = false;    // --null: names on standard input end with NUL, not a line end
  std::vector<std::string> excludes;  // --exclude: patterns of names left out
  bool append = false;        // --append: the files go into new segments at the archive's end

  // An archive named "-" is standard output when it is created and standard
  // input when it is read.
  bool archive_on_standard_stream() const { return archive_name == "-"; }
  // -j N, --threads=N: the segments a new archive is cut into (0: one per
  // core); -1 when not given (one segment below the size limit).
  int threads = -1;
  // --segment-size=SIZE: no segment smaller, unless the input is.
  int64_t segment_size = default_segment_size;
  // A segment's sizes stay below it: the format's 2^31, lowered only by
  // tests (--segment-limit=SIZE, not shown in the help).
  int64_t segment_limit = int64_t{1} << 31;
  // --memory=SIZE: what the coding threads may take together (0: the memory
  // the system says is available).
  uint64_t memory_limit = 0;

  // Without file names after the archive name, a new archive takes its names
  // from standard input and an existing one is simply extracted.
  bool names_on_command_line() const { return !file_names.empty(); }
};

}  // namespace kelzo
