#include "archive/creation.h"

#include <cstdint>
#include <cstdio>
#include <map>

#include "archive/directory_arguments.h"
#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "archive/layout.h"
#include "platform/stop.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

// Files in the order they are stored. Equal keys keep the order in which the
// names came.
std::multimap<int32_t, std::string> storage_order(const std::vector<std::string>& names) {
  std::multimap<int32_t, std::string> order;
  for (const std::string& name : names) {
    choose_filter_kind(name);
    int32_t key = order_key(word_transform.main_dict_choice, filter_kind_byte(current_filter_kind),
                            word_transform.sh_dict_choice, word_transform.text_options);
    order.emplace(key, name);
  }
  return order;
}

// Writes the header line for name and adds its size to total_size; a file
// that cannot be opened is reported and gets no line.
void write_header_line(File& archive, const std::string& name, int32_t& total_size) {
  File file = File::open_read(name);
  if (!file.is_open()) {
    report_name_error(name);
    return;
  }
  file.seek_end();
  int64_t size = file.tell();
  int64_t sum = static_cast<int64_t>(total_size) + size;
  if (size < 0 || size > INT32_MAX || sum > INT32_MAX) {
    report_error("File sizes must total less than 2 gigabytes");
    archive.write_string("-1\tError: over 2 GB\r\n");
    archive.close();
    exit_program(ExitStatus::failure);
  }
  total_size = static_cast<int32_t>(sum);
  archive.write_string(header_line(size, name));
}

}  // namespace

std::vector<std::string> collect_names(const Options& options) {
  if (options.names_on_command_line()) return options.file_names;
  std::printf("Enter names of files to compress, followed by blank line\n");
  std::fflush(stdout);
  std::vector<std::string> names;
  std::string line;
  while (read_line_from([] { return std::getchar(); }, line) && !line.empty()) names.push_back(line);
  return names;
}

File create_archive_header(const Options& options) {
  File archive = File::open_write(options.archive_name);
  if (!archive.is_open()) fatal_name_error(options.archive_name);
  archive.write_string(magic_line(options.level_digit));
  int32_t total_size = 0;
  for (const auto& entry : storage_order(expand_directories(collect_names(options))))
    write_header_line(archive, entry.second, total_size);
  archive.put(header_end);
  archive.close();
  archive = File::open_update(options.archive_name);
  if (!archive.is_open()) fatal_name_error(options.archive_name);
  return archive;
}

}  // namespace kelzo
