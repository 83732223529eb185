// The command line: what a run is asked to do, and the usage text.
//
// "kelzo [-LEVEL] archive [files...]". Only the option's second character is
// examined (a digit 0..9; "-5xyz" means level 5); without an option the level
// is 4. The level only matters when an archive is created: an existing
// archive carries its own in its magic line.
//
// New options belong here: parse_command_line fills Options (archive/options.h),
// and the driver reads nothing else of argv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/options.h"

namespace kelzo {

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
//         [-p|--same-permissions] [--exclude=P]... ARCHIVE [NAMES...]
//   kelzo -O|--to-stdout [--exclude=P]... ARCHIVE [NAMES...]
//   kelzo [-q] [--null] [--exclude=P]... [-LEVEL] ARCHIVE [FILES...]
//   kelzo --append [-q] [--null] [--exclude=P]... [-LEVEL] ARCHIVE [FILES...]
//   (creating or appending, also [--reproducible])
//
// --xattrs, with any --xattrs-include=P and --xattrs-exclude=P (which need
// it), goes with any of them: extended attributes stored when creating and
// restored when extracting.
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

// The source date of a --reproducible run from SOURCE_DATE_EPOCH's value
// (null when it is not set: the times are kept): seconds since 1970 in
// decimal digits alone, at most the end of the year 9999. Anything else,
// the empty value included, ends the run with failure, as other tools
// refuse it.
std::optional<int64_t> parse_source_date(const char* value);

// The usage text, then the options above, on standard output.
void print_help();
// "kelzo X.Y.Z", on standard output.
void print_version();

}  // namespace kelzo
