// What the command line asks for, for the command lines that are accepted:
// the format's own, and those with the options in front of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

using namespace kelzo;

namespace {

// Puts a program name in front, as main would receive it. The pointers lead into args, which lives
// only as long as this call, so what the tests read from the result must not point into it.
CommandLine parse(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("kelzo")};
  for (std::string& a : args) argv.push_back(a.data());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

// A level ends the options: the word after it is the archive even if it looks like an option, so
// "-q -4 -x f" names the archive -x. A "--" before the archive also ends them, which makes -4 the
// archive in "-q -- -4 f". After an archive that follows options, "--" is dropped, but in "a.kz --
// b", with no options in front, it is kept as a file name.
TEST(CommandLineParse, AcceptedCommandLines) {
  using Names = std::vector<std::string>;
  struct Case {
    Names args;
    Request request;
    // The digit as a character, '4' when the command line gives no level.
    char level;
    std::string archive;
    Names names;
    // The letters stand in the order the checks below append them, not in that of the command
    // line: "-xpC" gives "xCp". -O and --to-stdout set x as well.
    std::string flags;  // q x O C(directory) w(overwrite) n(null) p(same permissions), as set
  } cases[] = {
      {{"-5xyz", "a.kz", "-q"}, Request::run, '5', "a.kz", {"-q"}, ""},
      {{"-4", "-q", "a"}, Request::run, '4', "-q", {"a"}, ""},
      {{"-4", "-", "f"}, Request::run, '4', "-", {"f"}, ""},
      {{"a.kz", "--", "b"}, Request::run, '4', "a.kz", {"--", "b"}, ""},
      {{"-q", "-4", "-x", "f"}, Request::run, '4', "-x", {"f"}, "q"},
      {{"-qt", "a.kz"}, Request::test, '4', "a.kz", {}, "q"},
      {{"-xC", "out", "a.kz", "t/*"}, Request::run, '4', "a.kz", {"t/*"}, "xC"},
      {{"-xCout", "a.kz"}, Request::run, '4', "a.kz", {}, "xC"},
      // Parsing stops at the archive: what follows is never an option.
      {{"-x", "a.kz", "-q", "--exclude=x"}, Request::run, '4', "a.kz", {"-q", "--exclude=x"}, "x"},
      {{"-x", "a.kz", "--", "-odd"}, Request::run, '4', "a.kz", {"-odd"}, "x"},
      {{"-x", "--", "-a.kz"}, Request::run, '4', "-a.kz", {}, "x"},
      {{"-q", "--", "-4", "f"}, Request::run, '4', "-4", {"f"}, "q"},
      {{"-t", "-"}, Request::test, '4', "-", {}, ""},
      {{"-l", "-"}, Request::list, '4', "-", {}, ""},
      {{"-O", "-", "n"}, Request::run, '4', "-", {"n"}, "xO"},
      {{"--to-stdout", "a.kz"}, Request::run, '4', "a.kz", {}, "xO"},
      {{"--over", "--dir=d", "a.kz"}, Request::run, '4', "a.kz", {}, "Cw"},
      {{"-xpC", "d", "a.kz", "n"}, Request::run, '4', "a.kz", {"n"}, "xCp"},
      {{"--same-permissions", "a.kz"}, Request::run, '4', "a.kz", {}, "p"},
      {{"--null", "--quiet", "-0", "a.kz"}, Request::run, '0', "a.kz", {}, "qn"},
      {{"--exclude", "*.o", "--exclude=b", "-1", "a.kz", "src"}, Request::run, '1', "a.kz", {"src"}, ""},
      {{"-h", "--bogus"}, Request::help, '4', "", {}, ""},
      {{"-3"}, Request::usage, '3', "", {}, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // Names the failing row by its arguments, since the rows have no names of their own.
    SCOPED_TRACE(shown);
    const CommandLine command = parse(c.args);
    const Options& o = command.options;
    EXPECT_EQ(command.request, c.request);
    EXPECT_EQ(o.level_digit, c.level);
    EXPECT_EQ(o.archive_name, c.archive);
    EXPECT_EQ(o.file_names, c.names);
    std::string flags;
    if (o.quiet) flags += 'q';
    if (o.select_names) flags += 'x';
    if (o.to_stdout) flags += 'O';
    if (!o.directory.empty()) flags += 'C';
    if (o.overwrite) flags += 'w';
    if (o.null_names) flags += 'n';
    if (o.same_permissions) flags += 'p';
    EXPECT_EQ(flags, c.flags);
  }
  // The table has no column for excludes, so they are checked here: both spellings, with the value
  // as the next word or after "=", add to one list in the order given.
  const CommandLine excluding = parse({"--exclude", "*.o", "--exclude=b", "-1", "a.kz"});
  EXPECT_EQ(excluding.options.excludes, (std::vector<std::string>{"*.o", "b"}));
}
