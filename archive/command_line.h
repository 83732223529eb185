// The command line: what a run is asked to do, and the usage text.
//
// "kelzo [-LEVEL] archive [files...]". Only the option's second character is
// examined (a digit 0..9; "-5xyz" means level 5); without an option the level
// is 4. The level only matters when an archive is created: an existing
// archive carries its own in its magic line.
//
// New options belong here: parse_command_line fills Options, and the driver
// reads nothing else of argv.
#pragma once

#include <cstdint>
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
  bool null_names = false;    // --null: names on standard input end with NUL, not a line end
  std::vector<std::string> excludes;  // --exclude: patterns of names left out
  bool append = false;        // --append: the files go into new segments at the archive's end

  // An archive named "-" is standard output when it is created and standard
  // input when it is read.
  bool archive_on_standard_stream() const { return archive_name == "-"; }
  // -j N, --threads=N: how many segments are coded or decoded at once (0:
  // one per core this process may run on); -1 when not given.
  int threads = -1;
  // --segment-size=SIZE: the size a new archive's segments are cut to; 0
  // when not given (the default, archive/segment_plan.h).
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

  // Without file names after the archive name, a new archive takes its names
  // from standard input and an existing one is simply extracted.
  bool names_on_command_line() const { return !file_names.empty(); }
};

enum class Request {
  usage,       // no arguments, or only a level option: print the usage text
  run,         // create or extract with the options
  help,        // -h, --help: the usage text and the options
  version,     // --version
  list,        // -l: list options.archive_name
  test,        // -t: decode and check options.archive_name, writing nothing
};

struct CommandLine {
  Request request = Request::usage;
  Options options;
};

// Parses argv. A bad level option ends the run here (parse_level_option).
CommandLine parse_command_line(int argc, char** argv);

// The level digit of a level option ("-5xyz" gives '5'). Anything else ends
// the run with failure, after "Bad option -c (use -0 to -9)" on standard
// error (a character below the space shown as a space).
char parse_level_option(const std::string& arg);

// The usage text, on standard output.
void print_usage();

// The options that only this program has. They use only arguments that the
// format's command line refuses as a level option ("-" and a letter, or
// "--" and a word), and only in front of its arguments: a run whose first
// argument is one of them is parsed here (getopt_long), every other run as
// the format says, so no command of the format changes its meaning.
//
//   kelzo -h | --help | --version
//   kelzo -l|--list [--exclude=P]... ARCHIVE     kelzo -t|--test [-q] ARCHIVE
//   kelzo [-q] [-x|--extract] [-C DIR|--directory[=]DIR] [--overwrite]
//         [--exclude=P]... ARCHIVE [NAMES...]
//   kelzo -O|--to-stdout [--exclude=P]... ARCHIVE [NAMES...]
//   kelzo [-q] [--null] [--exclude=P]... [-LEVEL] ARCHIVE [FILES...]
//   kelzo --append [-q] [--null] [--exclude=P]... [-LEVEL] ARCHIVE [FILES...]
//
// Short options may be bundled ("-xC DIR", "-qt"); long ones may be
// shortened to any unique prefix. Parsing stops at the first argument that is
// none of them, so names are never reordered: a level option ("-4",
// "-5xyz"), which keeps the format's meaning, or the archive. "--" ends the
// options too, and then the next argument is the archive even when it begins
// with "-". An archive named "-" is read from standard input by -l, -t, -x,
// -C, -O and --overwrite. Mistakes end the run with failure and a message on
// standard error.
bool is_extended_option(const std::string& arg);
CommandLine parse_extended_command_line(const std::vector<std::string>& args);

// The usage text, then the options above, on standard output.
void print_help();
// "kelzo X.Y.Z", on standard output.
void print_version();

}  // namespace kelzo
