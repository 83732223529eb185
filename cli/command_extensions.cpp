// The options in front of the format's command line (see command_line.h).
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "archive/reproducible.h"
#include "cli/command_line.h"
#include "platform/memory_budget.h"
#include "platform/printable.h"
#include "platform/stop.h"

#ifndef KELZO_VERSION
#define KELZO_VERSION "unknown"
#endif

namespace kelzo {

namespace {

// message quotes the arguments it names; they are shown masked like names.
[[noreturn]] void command_line_error(const std::string& message) {
  // Does not return, so code after a failed check may rely on the check having held; parse_shard,
  // for one, stores its two numbers without testing them again.
  fatal_error("kelzo: " + printable(message) + " (kelzo --help lists the options)");
}

// "-" and a letter: a short option, or a bundle of them.
bool is_short_option(const std::string& arg) {
  return arg.size() >= 2 && arg[0] == '-' &&
         ((arg[1] >= 'a' && arg[1] <= 'z') || (arg[1] >= 'A' && arg[1] <= 'Z'));
}

// A count of threads: decimal, 0 to 1024.
int parse_threads(const std::string& option, const std::string& text) {
  // used doubles as the success flag: stol sets it to the number of characters it consumed, and
  // the handler puts it back to 0 when there was no number or it did not fit. For "8x" it is 1
  // against a length of 2, so the text is refused; "1025" is consumed whole and fails on the
  // range.
  std::size_t used = 0;
  long value = -1;
  try {
    value = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < 0 || value > 1024)
    command_line_error(option + " needs a number of threads from 0 to 1024, not '" + text + "'");
  return static_cast<int>(value);
}

// A share of the segments: K/N, both decimal, 1 <= K <= N <= 65536.
void parse_shard(const std::string& option, const std::string& text, Options& options) {
  // Zero stands for every malformed part, since a valid K or N is at least 1: a missing slash, an
  // empty part and a stray sign all end in the one check below. "2/3" gives k = 2 and n = 3, while
  // "3/2" is refused because k > n.
  const std::size_t slash = text.find('/');
  auto number = [](const std::string& digits) {
    // Five digits are enough for 65536, and the limit keeps stol from overflowing, so no handler
    // is needed here.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return 0L;
    return std::stol(digits);
  };
  const long k = slash == std::string::npos ? 0 : number(text.substr(0, slash));
  const long n = slash == std::string::npos ? 0 : number(text.substr(slash + 1));
  if (k < 1 || n < 1 || k > n || n > 65536)
    command_line_error(option + " needs a share K/N of the segments, 1 <= K <= N, such as 2/3, not '" + text + "'");
  // Because n is at least 1 here, the later checks can take shards > 0 as the sign that a share
  // was given.
  options.shard = static_cast<int>(k);
  options.shards = static_cast<int>(n);
}

// A size argument (platform/memory_budget.h: bytes, or with K, M or G).
int64_t size_argument(const std::string& option, const std::string& text) {
  const std::optional<uint64_t> size = parse_size(text);
  // The ceiling is 2^40 bytes (1 TiB), so the cast to a signed type below keeps the value.
  if (!size || *size > (uint64_t{1} << 40))
    command_line_error(option + " needs a size such as 2M (K, M or G), not '" + text + "'");
  return static_cast<int64_t>(*size);
}

// "--" and a word: "--" alone and "--5" stay the format's bad level options.
bool is_long_option(const std::string& arg) {
  return arg.size() > 2 && arg[0] == '-' && arg[1] == '-' &&
         ((arg[2] >= 'a' && arg[2] <= 'z') || (arg[2] >= 'A' && arg[2] <= 'Z'));
}

// The values getopt_long gives the options without a letter of their own.
enum : int {
  // Numbering starts above every character value, so these cannot collide with the letters that
  // share the switch on getopt_long's result.
  opt_version = 256,
  opt_null,
  opt_overwrite,
  opt_exclude,
  opt_segment_size,
  opt_segment_limit,
  opt_memory,
  opt_append,
  opt_shard,
  opt_reproducible,
  opt_xattrs,
  opt_xattrs_include,
  opt_xattrs_exclude,
};

// "+": parsing stops at the first argument that is not an option, whatever
// POSIXLY_CORRECT says; ":": a missing argument is told apart from an
// unknown option.
const char short_options[] = "+:hltxqC:Oj:p";
// The null flag in each row makes getopt_long return the last column, so --extract and -x reach
// the same case. The row of zeros ends the table, both for getopt_long and for
// long_options_beginning.
const struct option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, opt_version},
    {"list", no_argument, nullptr, 'l'},
    {"test", no_argument, nullptr, 't'},
    {"extract", no_argument, nullptr, 'x'},
    {"quiet", no_argument, nullptr, 'q'},
    {"directory", required_argument, nullptr, 'C'},
    {"to-stdout", no_argument, nullptr, 'O'},
    {"null", no_argument, nullptr, opt_null},
    {"overwrite", no_argument, nullptr, opt_overwrite},
    {"same-permissions", no_argument, nullptr, 'p'},
    {"exclude", required_argument, nullptr, opt_exclude},
    {"threads", required_argument, nullptr, 'j'},
    {"segment-size", required_argument, nullptr, opt_segment_size},
    // For tests: the size limit of a segment, far below the format's; not
    // in the help.
    {"segment-limit", required_argument, nullptr, opt_segment_limit},
    {"memory", required_argument, nullptr, opt_memory},
    {"append", no_argument, nullptr, opt_append},
    {"shard", required_argument, nullptr, opt_shard},
    {"reproducible", no_argument, nullptr, opt_reproducible},
    {"xattrs", no_argument, nullptr, opt_xattrs},
    {"xattrs-include", required_argument, nullptr, opt_xattrs_include},
    {"xattrs-exclude", required_argument, nullptr, opt_xattrs_exclude},
    {nullptr, 0, nullptr, 0},
};

// The long options that begin with word, for a shortened name getopt could
// not resolve.
std::vector<std::string> long_options_beginning(const std::string& word) {
  // rfind from position 0 can match only at the start, which makes this a prefix test: "se" finds
  // --segment-size and --segment-limit, "qu" finds --quiet alone.
  std::vector<std::string> found;
  for (const struct option* o = long_options; o->name != nullptr; ++o)
    if (std::string(o->name).rfind(word, 0) == 0) found.push_back(std::string("--") + o->name);
  return found;
}

// An option getopt_long refused: arg is the argument it was in, letter the
// option character (0 for an unknown long option), first whether letter
// opened arg.
[[noreturn]] void refused_option(const std::string& arg, int letter, bool first, bool missing) {
  const bool long_form = arg.rfind("--", 0) == 0;
  // A long name is cut before its "=" so that the prefix lookups below see the name alone. A short
  // one is rebuilt from its letter, because arg may be a whole bundle.
  std::string name = long_form ? arg.substr(0, arg.find('=')) : std::string("-") + static_cast<char>(letter);
  if (missing) {
    // A shortened long option is named in full.
    if (long_form) {
      const std::vector<std::string> candidates = long_options_beginning(name.substr(2));
      if (candidates.size() == 1) name = candidates[0];
    }
    // The directory wording is the default because -C is the only option with an argument that the
    // tests below do not name. A new option that takes an argument needs its own wording here.
    const char* needs = " needs a directory";
    if (letter == opt_exclude || letter == opt_xattrs_include || letter == opt_xattrs_exclude)
      needs = " needs a pattern";
    if (letter == 'j') needs = " needs a number of threads";
    if (letter == opt_segment_size || letter == opt_segment_limit || letter == opt_memory) needs = " needs a size";
    if (letter == opt_shard) needs = " needs a share K/N of the segments";
    command_line_error(name + needs);
  }
  if (long_form) {
    const std::vector<std::string> candidates = long_options_beginning(name.substr(2));
    if (candidates.size() > 1) {
      std::string list;
      for (const std::string& c : candidates) list += (list.empty() ? "" : ", ") + c;
      command_line_error(name + " is ambiguous (" + list + ")");
    }
    // getopt_long had resolved a name with a single candidate, so with a "=" present it was the
    // value it refused, as in --quiet=yes.
    if (candidates.size() == 1 && arg.find('=') != std::string::npos)
      command_line_error(candidates[0] + " takes no argument");
    fatal_error("Bad option " + printable(arg) + " (kelzo --help lists the options)");
  }
  // A digit gets here from inside a bundle such as -q4. An argument that starts with the digit,
  // such as -4, ends the option loop before getopt_long sees it.
  if (letter >= '0' && letter <= '9')
    command_line_error("the level option -" + std::string(1, static_cast<char>(letter)) +
                       " is an argument of its own, after the other options");
  // As the format says of an argument that begins with that letter.
  if (first) parse_level_option(name);
  fatal_error("Bad option " + printable(name) + " (kelzo --help lists the options)");
}

}  // namespace

// A null value gives no date, but a value that is present and not a plain number in range, an
// empty one included, stops the run. The caller therefore never takes a bad date for an absent
// one.
std::optional<int64_t> parse_source_date(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string text(value);
  // As a compiler takes it: decimal digits alone.
  bool plain = !text.empty();
  int64_t seconds = 0;
  for (char c : text) {
    // The limit is tested before each further digit, so a long string of digits ends the loop once
    // the value has passed latest_source_date, instead of growing on towards overflow. The last
    // digit is added after this test, which is why the limit is checked again below the loop.
    if (c < '0' || c > '9' || seconds > latest_source_date) {
      plain = false;
      break;
    }
    seconds = seconds * 10 + (c - '0');
  }
  if (!plain || seconds > latest_source_date)
    fatal_error("kelzo: SOURCE_DATE_EPOCH='" + printable(text) +
                "' is not a count of seconds since 1970 (decimal digits, at most " +
                std::to_string(latest_source_date) + "); nothing written");
  return seconds;
}

// Decides where the options in front of the format's arguments stop: -q and --quiet are taken,
// while -4 and a lone - are left for the level and the archive name.
bool is_extended_option(const std::string& arg) { return is_short_option(arg) || is_long_option(arg); }

// The loop takes the leading options one at a time, the checks after it refuse those that do not
// go together, and what remains is split into level, archive and file names. Because these checks
// wait for the end of the loop, their result does not depend on the order in which the options
// were given.
CommandLine parse_extended_command_line(const std::vector<std::string>& args) {
  CommandLine result;
  Options& options = result.options;
  Request mode = Request::run;
  std::string mode_option;
  auto set_mode = [&](Request request, const std::string& option) {
    // Request::run doubles as "no mode chosen yet", so -x followed by -l passes here and is caught
    // after the loop through select_names, while -l followed by -x is refused at once. Repeating
    // the same mode is allowed.
    if (mode != Request::run && mode != request)
      command_line_error(mode_option + " and " + option + " cannot be combined");
    mode = request;
    mode_option = option;
  };

  // getopt_long works on a writable argv of its own.
  std::vector<std::string> words(args);
  std::string program = "kelzo";
  std::vector<char*> argv{program.data()};
  // argv holds pointers into words, so words must neither grow nor shrink while getopt_long and
  // optarg are in use.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  int next = 1;           // the argument the next option comes from
  bool in_group = false;  // that argument is a bundle partly read
  bool dashes = false;    // "--" ended the options
  optind = 0;             // getopt starts afresh (a run may not be the first in the process)
  opterr = 0;             // its messages are ours
  for (;;) {
    if (!in_group) {
      if (next >= argc) break;
      const std::string word = argv[next];
      if (word == "--") {
        dashes = true;
        // Stepping over "--" by hand leaves next at the argument after it, and dashes then keeps
        // that argument from being read as a level option.
        ++next;
        break;
      }
      // A level option or the archive: the format's arguments begin.
      if (!is_extended_option(word)) break;
    }
    // Both are noted before the call, because getopt_long moves on and the messages need the
    // argument this option came from.
    const int current = next;
    const bool first = !in_group;
    int long_index = -1;
    const int c = getopt_long(argc, argv.data(), short_options, long_options, &long_index);
    if (c == -1) break;
    // getopt_long leaves optind on an argument until its last letter is read, so an unchanged
    // optind means that letters remain. For "-qx a.kz", after q optind is still 1 and in_group is
    // true; after x it is 2, in_group is false and next becomes 2.
    in_group = optind == current;
    next = in_group ? current : optind;
    const std::string word = argv[current];
    // The name the option was given under, for messages.
    const std::string given = long_index >= 0 ? std::string("--") + long_options[long_index].name
                                              : std::string("-") + static_cast<char>(c);
    switch (c) {
      // Help and version return at once, so they need no archive name and nothing after them is
      // examined; a bad option before them has already ended the run.
      case 'h':
        result.request = Request::help;
        return result;
      case opt_version:
        result.request = Request::version;
        return result;
      case 'l':
        set_mode(Request::list, given);
        break;
      case 't':
        set_mode(Request::test, given);
        break;
      case 'x':
        // Extraction has no request of its own: it stays Request::run, as creation does, and
        // extract_only is what tells the two apart.
        set_mode(Request::run, given);
        options.select_names = true;
        options.extract_only = true;
        break;
      case 'O':
        set_mode(Request::run, given);
        options.select_names = true;
        options.extract_only = true;
        options.to_stdout = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'C':
        options.directory = optarg;
        if (options.directory.empty()) command_line_error(given + " needs a directory");
        options.extract_only = true;
        break;
      case opt_overwrite:
        options.overwrite = true;
        options.extract_only = true;
        break;
      case 'p':
        options.same_permissions = true;
        options.extract_only = true;
        break;
      case opt_null:
        options.null_names = true;
        break;
      case opt_exclude:
        if (*optarg == '\0') command_line_error(given + " needs a pattern");
        options.excludes.emplace_back(optarg);
        break;
      case 'j':
        options.threads = parse_threads(given, optarg);
        break;
      case opt_segment_size:
        options.segment_size = size_argument(given, optarg);
        break;
      case opt_segment_limit:
        options.segment_limit = size_argument(given, optarg);
        break;
      case opt_memory:
        options.memory_limit = static_cast<uint64_t>(size_argument(given, optarg));
        break;
      case opt_append:
        options.append = true;
        break;
      case opt_shard:
        parse_shard(given, optarg, options);
        break;
      case opt_reproducible:
        options.reproducible = true;
        break;
      case opt_xattrs:
        options.xattrs = true;
        break;
      case opt_xattrs_include:
      case opt_xattrs_exclude:
        if (*optarg == '\0') command_line_error(given + " needs a pattern");
        (c == opt_xattrs_include ? options.xattrs_include : options.xattrs_exclude).emplace_back(optarg);
        break;
      case ':':
        refused_option(word, optopt, first, true);
      default:
        refused_option(word, optopt, first, false);
    }
  }
  // -x and -O set mode_option without a mode of their own; -l and -t refuse them.
  if ((mode == Request::list || mode == Request::test) &&
      (options.select_names || !options.directory.empty()))
    command_line_error(mode_option + " neither extracts nor takes -x or -C");
  // The check above looks only at select_names and directory, neither of which --overwrite sets,
  // so it needs a test of its own.
  if ((mode == Request::list || mode == Request::test) && options.overwrite)
    command_line_error(mode_option + " and --overwrite cannot be combined");
  // -O is named outright because mode_option holds whichever of -x and -O came last.
  if ((mode == Request::list || mode == Request::test || options.to_stdout) && options.same_permissions)
    command_line_error((options.to_stdout ? std::string("-O") : mode_option) +
                       " makes no file, so -p has no modes to give");
  if (mode == Request::test && !options.excludes.empty())
    command_line_error(mode_option + " tests every file and takes no --exclude");
  if (options.to_stdout && !options.directory.empty())
    command_line_error("-O writes to standard output and takes no -C");
  // Creating or appending is Request::run without extract_only, so the opposite of that pair is
  // what refuses --append here and --shard, --reproducible and --null below.
  if (options.append && (mode != Request::run || options.extract_only))
    command_line_error("--append adds files to an archive and neither lists, tests nor extracts");
  if (options.shards > 0 && (mode != Request::run || options.extract_only))
    command_line_error("--shard applies when an archive is created");
  if (options.shards > 0 && options.append)
    command_line_error("--shard and --append cannot be combined");
  if (options.reproducible && (mode != Request::run || options.extract_only))
    command_line_error("--reproducible applies when an archive is created or appended to");
  // Patterns alone do not turn attributes on, so giving them without --xattrs is an error rather
  // than being quietly ignored. When both kinds were given, the message names --xattrs-include.
  if (!options.xattrs && (!options.xattrs_include.empty() || !options.xattrs_exclude.empty()))
    command_line_error(std::string(options.xattrs_include.empty() ? "--xattrs-exclude" : "--xattrs-include") +
                       " chooses among the extended attributes that --xattrs keeps; give --xattrs too");
  if (options.null_names && (mode != Request::run || options.extract_only))
    command_line_error("--null applies to names read when an archive is created");

  // next counts from the program name in argv[0], but words starts at the first argument, hence
  // the minus one. For "kelzo -q -4 a.kz f" the loop stops with next at 2, and rest becomes -4,
  // a.kz and f.
  std::vector<std::string> rest(words.begin() + (next - 1), words.end());
  const bool reading = mode != Request::run || options.extract_only;
  // "-" names standard input where an archive is read; when one is created
  // it is the format's level option, which names no level.
  if (!dashes && !rest.empty() && !rest[0].empty() && rest[0][0] == '-' &&
      !((reading || options.append) && rest[0] == "-")) {
    // Reached by an argument such as -4 after -x or -l; a lone "-" was let through above to be the
    // archive name.
    if (reading) command_line_error("a level option applies only when an archive is created");
    options.level_digit = parse_level_option(rest[0]);
    options.level_given = true;
    rest.erase(rest.begin());
  }
  // Tested after the level has been taken out, so "kelzo -4" alone ends here and rest[0] exists
  // below.
  if (rest.empty()) command_line_error("no archive named");
  options.archive_name = rest[0];
  // The level test above lets "-" through for --append as well, so that it meets this message
  // instead of being read as a level.
  if (options.append && options.archive_on_standard_stream())
    command_line_error("--append needs an archive file, not -");
  options.file_names.assign(rest.begin() + 1, rest.end());
  // tar's habit: "--" before names that -x selects, which are never options anyway.
  if (options.select_names && !options.file_names.empty() && options.file_names[0] == "--")
    options.file_names.erase(options.file_names.begin());
  if (mode != Request::run && !options.file_names.empty())
    command_line_error(mode_option + " takes one archive name");
  // -C, --overwrite and -p set extract_only but not select_names, so names given with them alone
  // are refused here.
  if (!options.select_names && options.extract_only && !options.file_names.empty())
    command_line_error("names after the archive select files with -x");
  result.request = mode;
  return result;
}

void print_help() {
  print_usage();
  // The text is itself the printf format and has no arguments, so a percent sign must be doubled:
  // "0.1 %%" prints as 0.1 %. Defaults and limits quoted in it are plain words, so changing one in
  // the code means changing it here too.
  std::printf(
      "Options, in front of the level and the archive (short ones may be bundled,\n"
      "as in -xC DIR; -- ends them):\n"
      "  -h, --help              show this text\n"
      "  --version               show the version\n"
      "  -l, --list ARCHIVE      list the stored files, with sizes, times and\n"
      "                          permissions; decodes nothing\n"
      "  -t, --test ARCHIVE      decode every file and check its checksum; writes nothing\n"
      "  -x, --extract ARCHIVE [NAMES...]\n"
      "                          extract or compare only the named stored files (a\n"
      "                          name also selects the files below it, and may hold\n"
      "                          the wildcards * ? [...]); all without names\n"
      "  -C, --directory DIR     extract or compare inside DIR (the archive name stays\n"
      "                          relative to the working directory)\n"
      "  -O, --to-stdout ARCHIVE [NAMES...]\n"
      "                          write the selected files' bytes to standard output,\n"
      "                          each once its checksum has held; the per-file lines\n"
      "                          go to standard error\n"
      "  --overwrite             replace existing files when extracting, each once its\n"
      "                          new copy has passed its checksum, instead of comparing\n"
      "  -p, --same-permissions  extracting, give files and entries their stored modes\n"
      "                          exactly, whatever the umask (set-id bits only with\n"
      "                          their owner, as root); a run as root always does\n"
      "  --exclude=PATTERN       leave out names that PATTERN matches (whole, or after\n"
      "                          any /), when creating, extracting or listing; repeatable\n"
      "  --null                  names on standard input end with NUL, not a line end\n"
      "  --append ARCHIVE FILES...\n"
      "                          code FILES as new segments at the end of ARCHIVE (at\n"
      "                          its last segment's level unless one is given); a name\n"
      "                          stored again replaces its earlier copy\n"
      "  -q, --quiet             no per-file lines, prompt or progress on standard\n"
      "                          output: only errors and the statistics line\n"
      "  -j N, --threads=N       code or decode up to N segments at once (0: one per\n"
      "                          core this process may use); creating, a -j other than\n"
      "                          1 cuts the files into segments of --segment-size\n"
      "  --segment-size=SIZE     creating, cut the files into segments of about SIZE\n"
      "                          (K, M or G; default 4M, 8M at level 4 and twice as\n"
      "                          much each level above: the models' history); the cut\n"
      "                          depends on the files and SIZE, never on -j or the machine\n"
      "  --shard=K/N             creating, code only the K-th of N shares of those\n"
      "                          segments: the N archives laid end to end (cat) are the\n"
      "                          archive one run makes; see doc/distributed.md\n"
      "  --reproducible          creating or appending, make the archive's bytes depend\n"
      "                          only on the files: names in byte order, owners 0/0\n"
      "                          without names, and times later than SOURCE_DATE_EPOCH\n"
      "                          stored as it (times are kept when it is not set)\n"
      "  --memory=SIZE           run fewer threads when their level's memory would pass\n"
      "                          SIZE (default: the memory available, within the control\n"
      "                          group's memory.max); never a lower level\n"
      "  --xattrs                store extended attributes (ACLs and file capabilities\n"
      "                          among them) when creating, restore them when extracting\n"
      "  --xattrs-include=PATTERN, --xattrs-exclude=PATTERN\n"
      "                          with --xattrs, keep only the attributes whose names an\n"
      "                          include matches (all without one) and no exclude\n"
      "                          matches, as in 'user.*'; repeatable\n"
      "\n"
      "An archive named - is standard output when it is created (its files named on\n"
      "the command line) and standard input for -l, -t, -x, -C, -O and --overwrite:\n"
      "  kelzo -4 - dir > dir.kz      kelzo -4 - dir | kelzo -t -      kelzo -O dir.kz | wc -c\n"
      "A directory named for archiving is stored with all regular files below it, in\n"
      "byte order of their names, and with its directories, symbolic links, hard links,\n"
      "FIFOs and devices, permissions, times and owners; sockets are passed over.\n"
      "On Linux, names can come from find:\n"
      "  find dir -type f -print0 | kelzo --null -4 archive\n"
      "\n"
      "To go fast, cut the files into segments and code them on every core:\n"
      "  kelzo -j 0 -4 dir.kz dir\n"
      "Each segment starts its models afresh: on 30 MB of real files, the default\n"
      "segments cost at most 0.1 %% at levels 1 and 4, of 2M 2 to 3 %%. Only kelzo reads\n"
      "such an archive whole (a reader of the format reads its first segment).\n"
      "Without -j, --segment-size or --shard, an archive below 2 GB is one segment.\n"
      "\n"
      "Exit status: 0 when every file was stored, extracted or found identical and\n"
      "every check held; 1 otherwise. See kelzo(1).\n");
}

void print_version() { std::printf("kelzo %s\n", KELZO_VERSION); }

}  // namespace kelzo
