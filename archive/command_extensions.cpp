// The options in front of the format's command line (see command_line.h).
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "archive/command_line.h"
#include "platform/printable.h"
#include "platform/stop.h"

#ifndef KELZO_VERSION
// A build that sets this itself must give a string, for print_version passes it to %s.
#define KELZO_VERSION "unknown"
#endif

namespace kelzo {

namespace {

// message quotes the arguments it names; they are shown masked like names.
[[noreturn]] void command_line_error(const std::string& message) {
  fatal_error("kelzo: " + printable(message) + " (kelzo --help lists the options)");
}

// Compares the whole argument, so a level option such as "-5xyz" does not match and is left to the
// format's own parsing.
bool is_short_option(const std::string& arg) {
  return arg == "-h" || arg == "-l" || arg == "-t" || arg == "-x" || arg == "-q" || arg == "-C" ||
         arg == "-j";
}

// A count of threads: decimal, 0 to 1024.
int parse_threads(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  long value = -1;
  try {
    // stol stops at the first character that is no digit and reports how many it took: "8x" gives
    // used 1 against a size of 2 and is refused below. Text without a number, or one too large for
    // long, throws and leaves used at 0, which is refused too.
    value = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < 0 || value > 1024)
    command_line_error(option + " needs a number of threads from 0 to 1024, not '" + text + "'");
  // The limit of 1024 checked above makes the narrowing to int lossless.
  return static_cast<int>(value);
}

// A size: decimal bytes, or with K, M or G after it (times 1024, 1024^2,
// 1024^3); at least 1 byte, at most 1 TiB.
int64_t parse_size(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  long long value = -1;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  int shift = 0;
  // Looks for a suffix only when exactly one character follows the number. An unknown one gives
  // shift -1 and leaves used short of the text's size, so the check below refuses it before the
  // shift is used.
  if (used > 0 && used + 1 == text.size()) {
    const char suffix = text[used];
    shift = suffix == 'K' || suffix == 'k' ? 10 : suffix == 'M' || suffix == 'm' ? 20 : suffix == 'G' || suffix == 'g' ? 30 : -1;
    if (shift >= 0) ++used;
  }
  // The bound is compared before shifting, so the result cannot overflow. For "2M", shift is 20,
  // the bound is 2^20 and the result 2097152; "1024G" just meets its bound of 2^10 and gives 2^40.
  if (used == 0 || used != text.size() || value < 1 || value > (1LL << (40 - shift)))
    command_line_error(option + " needs a size such as 2M (K, M or G), not '" + text + "'");
  return static_cast<int64_t>(value) << shift;
}

// "--" and a word: "--" alone and "--5" stay the format's bad level options.
bool is_long_option(const std::string& arg) {
  // The size test comes first, so that arg[2] exists when it is read.
  return arg.size() > 2 && arg[0] == '-' && arg[1] == '-' &&
         ((arg[2] >= 'a' && arg[2] <= 'z') || (arg[2] >= 'A' && arg[2] <= 'Z'));
}

}  // namespace

bool is_extended_option(const std::string& arg) { return is_short_option(arg) || is_long_option(arg); }

// Takes the leading options in a loop, then reads what remains as an optional level, the archive
// and the names. Options may come in either order, so rules between them are mostly checked after
// the loop. Help and version return at once, leaving later arguments unexamined, though a mistake
// before them has already ended the run.
CommandLine parse_extended_command_line(const std::vector<std::string>& args) {
  CommandLine result;
  Options& options = result.options;
  Request mode = Request::run;
  std::string mode_option;
  // Repeating a mode is allowed, changing it is not. -x passes Request::run, so "-l -x" is refused
  // here, while "-x -l" gets through and is caught by the check after the loop.
  auto set_mode = [&](Request request, const std::string& arg) {
    if (mode != Request::run && mode != request)
      command_line_error(mode_option + " and " + arg + " cannot be combined");
    mode = request;
    mode_option = arg;
  };
  std::size_t i = 0;
  for (; i < args.size() && is_extended_option(args[i]); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      result.request = Request::help;
      return result;
    }
    if (arg == "--version") {
      result.request = Request::version;
      return result;
    }
    if (arg == "-l" || arg == "--list") {
      set_mode(Request::list, arg);
    } else if (arg == "-t" || arg == "--test") {
      set_mode(Request::test, arg);
    } else if (arg == "-x" || arg == "--extract") {
      set_mode(Request::run, arg);
      options.select_names = true;
      options.extract_only = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-j" || arg.rfind("--threads=", 0) == 0) {
      // The value is the next argument, so its presence is checked before args[++i] reads it. That
      // step also makes the loop pass over the value, while arg still refers to the option itself.
      if (arg == "-j" && i + 1 >= args.size()) command_line_error(arg + " needs a number of threads");
      options.threads = parse_threads(arg == "-j" ? arg : "--threads", arg == "-j" ? args[++i] : arg.substr(10));
    } else if (arg.rfind("--segment-size=", 0) == 0) {
      // The number passed to substr is the length of the prefix including its equals sign, here
      // 15; it must change along with the option's name.
      options.segment_size = parse_size("--segment-size", arg.substr(15));
    } else if (arg.rfind("--segment-limit=", 0) == 0) {
      // For tests: the size limit of a segment, far below the format's.
      options.segment_limit = parse_size("--segment-limit", arg.substr(16));
    } else if (arg == "-C" || arg == "--directory" || arg.rfind("--directory=", 0) == 0) {
      if (arg.rfind("--directory=", 0) == 0) {
        options.directory = arg.substr(12);
      } else {
        if (i + 1 >= args.size()) command_line_error(arg + " needs a directory");
        options.directory = args[++i];
      }
      // An empty directory means "not given" in Options, so accepting one would silently extract
      // into the working directory.
      if (options.directory.empty()) command_line_error(arg + " needs a directory");
      options.extract_only = true;
    } else {
      // A word after "--" enters the loop whether it is known or not, so a misspelled option is
      // reported here and not taken for the archive's name.
      fatal_error("Bad option " + printable(arg) + " (kelzo --help lists the options)");
    }
  }
  // -x has set mode_option without a mode of its own; -l and -t refuse it.
  if ((mode == Request::list || mode == Request::test) &&
      (options.select_names || !options.directory.empty()))
    command_line_error(mode_option + " neither extracts nor takes -x or -C");

  // A copy, so that the level option can be erased and the archive is then at index 0 with or
  // without one.
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // An empty first argument has no character to look at, so that is tested before the dash.
  if (!rest.empty() && !rest[0].empty() && rest[0][0] == '-') {
    if (mode != Request::run || options.extract_only)
      command_line_error("a level option applies only when an archive is created");
    options.level_digit = parse_level_option(rest[0]);
    // Kept apart from the digit, because an explicit -4 gives the same digit as the default.
    options.level_given = true;
    rest.erase(rest.begin());
  }
  // Reached also by a level option alone, since it has been removed from rest by now.
  if (rest.empty()) command_line_error("no archive named");
  options.archive_name = rest[0];
  options.file_names.assign(rest.begin() + 1, rest.end());
  if (mode != Request::run && !options.file_names.empty())
    command_line_error(mode_option + " takes one archive name");
  // Without -x the names would have no meaning for -C: nothing is created in such a run, and
  // selecting was not asked for.
  if (!options.select_names && options.extract_only && !options.file_names.empty())
    command_line_error("names after the archive select files with -x");
  // Set after the checks have passed; until here the request is still the default, usage.
  result.request = mode;
  return result;
}

void print_help() {
  // The format's usage comes first, so the options below read as additions to it.
  print_usage();
  std::printf(
      "Options, in front of the level and the archive, each one on its own:\n"
      "  -h, --help              show this text\n"
      "  --version               show the version\n"
      "  -l, --list ARCHIVE      list the stored files, with sizes, times and\n"
      "                          permissions; decodes nothing\n"
      "  -t, --test ARCHIVE      decode every file and check its checksum; writes nothing\n"
      "  -x, --extract ARCHIVE [NAMES...]\n"
      "                          extract or compare only the named stored files (a\n"
      "                          name also selects the files below it); all without names\n"
      "  -C, --directory DIR     extract or compare inside DIR (the archive name stays\n"
      "                          relative to the working directory)\n"
      "  -q, --quiet             no per-file lines, prompt or progress on standard\n"
      "                          output: only errors and the statistics line\n"
      "  -j N, --threads=N       creating, cut the files into N segments of about equal\n"
      "                          size, each coded on its own (0: one per core)\n"
      "  --segment-size=SIZE     creating, no segment smaller than SIZE (K, M or G;\n"
      "                          default 2M), so small inputs stay one segment\n"
      "\n"
      "A directory named for archiving is stored with all regular files below it, in\n"
      "byte order of their names; symbolic links and special files in it are reported\n"
      "and left out. On Linux, names can come from find:\n"
      "  find dir -type f | kelzo -4 archive\n"
      "\n"
      "Exit status: 0 when every file was stored, extracted or found identical and\n"
      "every check held; 1 otherwise. See kelzo(1).\n");
}

void print_version() { std::printf("kelzo %s\n", KELZO_VERSION); }

}  // namespace kelzo
