#include "archive/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "archive/filter.h"
#include "coding/arithmetic_coder.h"
#include "data/builtin_dictionary.h"
#include "modelling/coding_state.h"
#include "modelling/numeric.h"
#include "platform/file.h"
#include "platform/printable.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

constexpr const char* program_name = "kelzo";
constexpr const char* dictionary_file_name = "./temp_ZOLB_dict1.dic";
constexpr int header_end = 0x1A;

void print_usage() {
  std::printf(
      "\n"
      "To compress:\n"
      "  kelzo -level archive files... (archive will be created)\n"
      "or (Windows):\n"
      "  dir/b | kelzo archive  (file names read from input)\n"
      "\n"
      "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
      "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\n"
      "level -%d is default\n"
      "\n"
      "To extract or compare:\n"
      "  kelzo archive  (extracts to stored names)\n"
      "\n"
      "To view contents: more < archive\n"
      "\n",
      4);
}

[[noreturn]] void exit_with_status(int status) {
  std::fflush(stdout);
  std::exit(status);
}

void report_name_error(const std::string& name) { report_system_error(printable_name(name)); }

// A descriptor 0, 1 or 2 closed at start-up would otherwise be handed to the
// first file opened, and the archive could receive the console output.
void reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

// The dictionary goes to a temporary name first and is renamed over the old
// file, so a symbolic link planted under the dictionary's name is replaced,
// never followed.
void write_dictionary_file() {
  std::string temp_name = std::string(dictionary_file_name) + ".XXXXXX";
  std::vector<char> buffer(temp_name.begin(), temp_name.end());
  buffer.push_back('\0');
  int fd = ::mkstemp(buffer.data());
  bool ok = fd >= 0;
  if (ok) {
    ::fchmod(fd, 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    const unsigned char* p = builtin_dictionary;
    std::size_t left = builtin_dictionary_size;
    while (ok && left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        ok = false;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(buffer.data(), dictionary_file_name) != 0) ok = false;
    if (!ok) {
      int saved = errno;
      ::unlink(buffer.data());
      errno = saved;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "warning: cannot write the dictionary file ");
    report_system_error(dictionary_file_name);
  }
}

// Reads one line of at most 511 characters. End of file, 0x1A and LF end a
// line; a CR is dropped. Returns false for a line ended by 0x1A or end of
// file, whatever it held.
template <typename Get>
bool read_line_from(Get get, std::string& line) {
  line.clear();
  for (;;) {
    int c = get();
    if (c == EOF || c == header_end) return false;
    if (c == '\n') return true;
    if (line.size() >= 511) return true;  // the character just read is lost
    if (c != '\r') line.push_back(static_cast<char>(c));
  }
}

bool read_line(File& file, std::string& line) {
  return read_line_from([&] { return file.get(); }, line);
}

// The leading decimal number of a header line, as a 32-bit signed value.
int32_t parse_size(const std::string& line) {
  errno = 0;
  long long v = std::strtoll(line.c_str(), nullptr, 10);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t add_wrapping(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

struct Driver {
  std::string archive_name;
  std::vector<std::string> file_args;  // names after the archive name
  char level_digit = '4';
  bool names_on_command_line = false;
  int64_t start_time = 0;

  File archive;
  int32_t total_size = 0;
  int exit_status = 0;

  // Writes a header line for name; false if the file cannot be opened.
  void write_header_line(const std::string& name) {
    File file = File::open_read(name);
    if (!file.is_open()) {
      report_name_error(name);
      return;
    }
    file.seek_end();
    int64_t size = file.tell();
    int64_t sum = static_cast<int64_t>(total_size) + size;
    if (size < 0 || size > INT32_MAX || sum > INT32_MAX) {
      std::fprintf(stderr, "File sizes must total less than 2 gigabytes\n");
      archive.write_string("-1\tError: over 2 GB\r\n");
      archive.close();
      exit_with_status(1);
    }
    total_size = static_cast<int32_t>(sum);
    archive.write_string(std::to_string(size) + "\t" + name + "\r\n");
  }

  std::vector<std::string> collect_names() {
    if (!names_on_command_line) {
      std::printf("Enter names of files to compress, followed by blank line\n");
      std::fflush(stdout);
      std::vector<std::string> names;
      std::string line;
      while (read_line_from([] { return std::getchar(); }, line) && !line.empty())
        names.push_back(line);
      return names;
    }
    return file_args;
  }

  void create_header() {
    archive = File::open_write(archive_name);
    if (!archive.is_open()) {
      report_name_error(archive_name);
      exit_with_status(1);
    }
    archive.write_string(std::string(program_name) + " -" + level_digit + "\r\n");
    std::multimap<int32_t, std::string> storage_order;
    for (const std::string& name : collect_names()) {
      choose_filter_kind(name);
      int32_t key = order_key(word_transform.main_dict_choice, current_filter_kind,
                              word_transform.sh_dict_choice, word_transform.text_options);
      storage_order.emplace(key, name);  // equal keys keep the order of insertion
    }
    total_size = 0;
    for (const auto& entry : storage_order) write_header_line(entry.second);
    archive.put(header_end);
    archive.close();
    archive = File::open_update(archive_name);
    if (!archive.is_open()) {
      report_name_error(archive_name);
      exit_with_status(1);
    }
  }

  // Creates the directories a stored name needs inside the working directory.
  static void make_parent_directories(const std::string& name) {
    for (std::size_t slash = name.find('/', 1); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      std::string dir = name.substr(0, slash);
      ::mkdir(dir.c_str(), 0777);
    }
  }

  void extract_one(ArithmeticCoder& coder, const std::string& name, int32_t size) {
    current_filter_kind = 0;
    current_filter_kind = coder.decompress_byte();
    std::unique_ptr<Filter> filter = create_filter(current_filter_kind, coder);
    if (is_unsafe_name(name)) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: name leads outside the working directory, not extracted\n",
                   printable_name(name).c_str());
      filter->skip_file(size);
      exit_status = 1;
      return;
    }
    File existing = File::open_read(name);
    if (existing.is_open()) {
      filter->compare_file(existing, size);
      return;
    }
    make_parent_directories(name);
    File output = File::create_exclusive(name);
    if (!output.is_open()) {
      std::fflush(stdout);
      report_name_error(name);
      filter->skip_file(size);
      return;
    }
    filter->extract_file(output, size);
    output.close();
    if (filter->unrestorable) {
      ::unlink(name.c_str());
      std::fflush(stdout);
      std::printf("not restored\n");
      std::fprintf(stderr, "%s: cannot be restored (its dictionary is missing or its data is damaged), not extracted\n",
                   printable_name(name).c_str());
      exit_status = 1;
    }
  }

  void compress_one(ArithmeticCoder& coder, const std::string& name, int32_t size,
                    int64_t data_pos) {
    File input = File::open_read(name);
    if (!input.is_open()) {
      std::fflush(stdout);
      report_name_error(name);
      exit_with_status(1);
    }
    current_filter_kind = 0;
    choose_filter_kind(name);
    {
      std::unique_ptr<Filter> filter = create_filter(current_filter_kind, coder);
      filter->compress_file(input, size);
    }
    std::printf(" -> %4ld   \n", static_cast<long>(archive.tell() - data_pos));
  }

  int run(bool creating) {
    if (creating) {
      create_header();
    } else {
      archive = File::open_read(archive_name);
      if (!archive.is_open()) {
        report_name_error(archive_name);
        exit_with_status(1);
      }
    }
    std::string line;
    if (!read_line(archive, line) || line.compare(0, 7, "kelzo -") != 0 || line.size() < 7) {
      std::fprintf(stderr, "%s: not a kelzo file\n", printable_name(archive_name).c_str());
      exit_with_status(1);
    }
    level = line.back() - '0';
    if (level < 0 || level > 9) level = 4;
    history.set_size(524288 << level);
    int64_t header_pos = archive.tell();
    if (creating) {
      archive.seek_end();
    } else {
      for (;;) {
        int c = archive.get();
        if (c == header_end) break;
        if (c == EOF) {
          std::fprintf(stderr, "Archive %s is incomplete\n", printable_name(archive_name).c_str());
          exit_with_status(1);
        }
      }
    }

    ArithmeticCoder coder(creating ? CoderMode::compress : CoderMode::decompress, archive);
    int64_t data_pos = archive.tell();
    total_size = 0;
    // Damage from a truncated archive starts in the file being decoded when
    // the first read finds the end of the archive.
    std::string first_damaged;
    bool start_damaged = coder.end_reads() > 0;

    for (;;) {
      archive.seek(header_pos);
      if (!read_line(archive, line)) break;
      int32_t size = parse_size(line);
      total_size = add_wrapping(total_size, size);
      std::size_t tab = line.find('\t');
      std::string name = tab == std::string::npos ? std::string() : line.substr(tab + 1);
      std::printf("%ld\t%s: ", static_cast<long>(size), printable_name(name).c_str());
      if (size < 0 || total_size < 0) break;
      header_pos = archive.tell();
      archive.seek(data_pos);
      if (creating) {
        compress_one(coder, name, size, data_pos);
      } else {
        bool clean_before = coder.end_reads() == 0;
        extract_one(coder, name, size);
        if (first_damaged.empty() && (start_damaged || (clean_before && coder.end_reads() > 0)))
          first_damaged = name.empty() ? std::string("\"\"") : name;
        start_damaged = false;
      }
      std::fflush(stdout);
      data_pos = archive.tell();
    }
    archive.seek(data_pos);
    coder.flush();
    if (!creating && !file_args.empty()) std::printf("No more files to extract\n");
    archive.seek_end();
    int64_t archive_size = archive.tell();
    if (creating)
      std::printf("%ld -> %ld", static_cast<long>(total_size), static_cast<long>(archive_size));
    else
      std::printf("%ld -> %ld", static_cast<long>(archive_size), static_cast<long>(total_size));
    int64_t elapsed = clock_milliseconds() - start_time;
    if (archive_size > 0 && total_size > 0 && elapsed > 0)
      std::printf(" (%1.4f bpc) in %1.2f sec (%1.3f KB/sec)",
                  static_cast<double>(archive_size) * 8 / total_size, elapsed * 0.001,
                  static_cast<double>(total_size) / static_cast<double>(elapsed));
    std::printf("\n");
    archive.close();
    std::fflush(stdout);

    if (!creating && coder.read_past_archive()) {
      if (first_damaged.empty())
        std::fprintf(stderr, "%s: archive is truncated\n", printable_name(archive_name).c_str());
      else
        std::fprintf(stderr, "%s: archive is truncated; files from %s on are damaged\n",
                     printable_name(archive_name).c_str(), printable_name(first_damaged).c_str());
      exit_status = 1;
    }
    return exit_status;
  }
};

}  // namespace

int32_t order_key(int main_dict_choice, int kind, int sh_dict_choice, uint32_t text_options) {
  uint32_t k = 524271u - 16u * static_cast<uint32_t>(main_dict_choice) -
               128u * static_cast<uint32_t>(kind) - static_cast<uint32_t>(sh_dict_choice);
  return static_cast<int32_t>((k << 11) - text_options);
}

bool is_unsafe_name(const std::string& name) {
  if (!name.empty() && name[0] == '/') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string printable_name(const std::string& name) { return printable(name); }

int run_archiver(int argc, char** argv) {
  reserve_standard_descriptors();
  Driver driver;
  driver.start_time = clock_milliseconds();
  init_modelling_tables();
  if (argc <= 1) {
    print_usage();
    return 0;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args[0].size() >= 1 && args[0][0] == '-') {
    unsigned char c = args[0].size() >= 2 ? static_cast<unsigned char>(args[0][1]) : 0;
    if (c < ' ') c = ' ';
    if (c < '0' || c > '9') {
      std::fprintf(stderr, "Bad option -%c (use -0 to -9)\n", c);
      return 1;
    }
    driver.level_digit = static_cast<char>(c);
    args.erase(args.begin());
  }
  if (args.empty()) {
    print_usage();
    return 0;
  }
  write_dictionary_file();
  driver.archive_name = args[0];
  driver.file_args.assign(args.begin() + 1, args.end());
  driver.names_on_command_line = !driver.file_args.empty();

  bool exists = File::open_read(driver.archive_name).is_open();
  return driver.run(!exists);
}

}  // namespace kelzo
