/*
 * Turns argv into a CommandLine by the format's own rules and prints the usage text. When the
 * first argument is an extended option, all of them go to parse_extended_command_line; otherwise a
 * leading level option is removed, the next argument names the archive and the rest are file
 * names. The request stays at usage until an archive name is found.
 */
#include "cli/command_line.h"

#include <cstdio>

#include "platform/stop.h"

namespace kelzo {

void print_usage() {
  // Fixed text: the format's own usage text.
  std::printf(
      "\n"
      "To compress:\n"
      "  kelzo -level archive files... (archive will be created)\n"
      "or (Windows):\n"
      "  dir/b | kelzo archive  (file names read from input)\n"
      "\n"
      "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
      "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\n"
      "level -%c is default\n"
      "\n"
      "To extract or compare:\n"
      "  kelzo archive  (extracts to stored names)\n"
      "\n"
      "To view contents: more < archive\n"
      "\n",
      default_level_digit);
}

char parse_level_option(const std::string& arg) {
  // Unsigned, so bytes above 127 do not count as below a space; a lone "-" gives 0, then a space,
  // and is refused.
  unsigned char c = arg.size() >= 2 ? static_cast<unsigned char>(arg[1]) : 0;
  if (c < ' ') c = ' ';
  // Fixed text: the format's own message.
  if (c < '0' || c > '9') fatal_error(std::string("Bad option -") + static_cast<char>(c) + " (use -0 to -9)");
  return static_cast<char>(c);
}

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine result;
  // With argc 0 both iterators equal argv, so the list is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : argc), argv + argc);
  if (args.empty()) return result;
  if (is_extended_option(args[0])) return parse_extended_command_line(args);
  if (!args[0].empty() && args[0][0] == '-') {
    result.options.level_digit = parse_level_option(args[0]);
    result.options.level_given = true;
    args.erase(args.begin());
  }
  if (args.empty()) return result;
  result.request = Request::run;
  result.options.archive_name = args[0];
  result.options.file_names.assign(args.begin() + 1, args.end());
  return result;
}

}  // namespace kelzo
