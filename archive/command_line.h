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

#include <string>
#include <vector>

namespace kelzo {

inline constexpr char default_level_digit = '4';

struct Options {
  char level_digit = default_level_digit;  // '0'..'9'
  std::string archive_name;
  std::vector<std::string> file_names;     // the arguments after the archive name

  // Without file names after the archive name, a new archive takes its names
  // from standard input and an existing one is simply extracted.
  bool names_on_command_line() const { return !file_names.empty(); }
};

enum class Request {
  usage,       // no arguments, or only a level option: print the usage text
  run,         // create or extract with the options
};

struct CommandLine {
  Request request = Request::usage;
  Options options;
};

// Parses argv. A bad level option ends the run here with failure, after
// "Bad option -c (use -0 to -9)" on standard error (a character below the
// space shown as a space).
CommandLine parse_command_line(int argc, char** argv);

// The usage text, on standard output.
void print_usage();

}  // namespace kelzo
