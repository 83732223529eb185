// Lists a kelzo archive and extracts it into a directory, with the C++ API.
//   list_extract ARCHIVE DIRECTORY
#include <kelzo/kelzo.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Exits with 2 on a wrong argument count, 1 when opening, listing or extracting fails, and 0
// otherwise. The whole listing is printed before extraction starts, so it is there even when the
// extraction then fails.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE DIRECTORY\n", argv[0]);
    return 2;
  }
  kelzo::ReadOptions options;
  options.callbacks.on_problem = [](std::string_view line) {
    // A string_view need not end in a null byte, so its length goes in as the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  kelzo::Reader reader;
  kelzo::Status status = reader.open(argv[1], options);
  std::vector<kelzo::Entry> entries;
  // Runs only after a successful open, so status keeps the first failure and one check serves both
  // calls.
  if (status.ok()) status = reader.entries(entries);
  if (!status.ok()) {
    std::fprintf(stderr, "%s: %s (%s)\n", argv[1], status.message().c_str(), kelzo::code_name(status.code()));
    return 1;
  }
  for (const kelzo::Entry& entry : entries) {
    const char* type = entry.type == kelzo::Entry::Type::directory       ? "directory"
                       : entry.type == kelzo::Entry::Type::symbolic_link ? "link"
                       : entry.type == kelzo::Entry::Type::hard_link     ? "hard link"
                       : entry.type == kelzo::Entry::Type::fifo          ? "fifo"
                       : entry.type == kelzo::Entry::Type::file          ? "file"
                                                                         : "device";
    // A device shows its number where a file shows its size, as `kelzo -l` does.
    char size[32];
    // Either form fits in 32 bytes: two numbers of up to 10 digits with ", " and the null take 23,
    // one of up to 20 digits takes 21.
    if (entry.type == kelzo::Entry::Type::character_device || entry.type == kelzo::Entry::Type::block_device)
      std::snprintf(size, sizeof size, "%u, %u", entry.device_major, entry.device_minor);
    else
      std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(entry.size));
    std::printf("%12s  %-9s  %s\n", size, type, entry.name.c_str());
  }
  // The directory must exist, as for `kelzo -C`.
  std::error_code error;
  // Makes missing parents too. This overload does not throw, and a directory that already exists
  // is no error.
  std::filesystem::create_directories(argv[2], error);
  kelzo::ExtractOptions extract;
  extract.directory = argv[2];
  status = reader.extract(extract);
  if (!status.ok()) {
    std::fprintf(stderr, "%s: %s (%s)\n", argv[1], status.message().c_str(), kelzo::code_name(status.code()));
    return 1;
  }
  std::printf("extracted %zu entries into %s\n", entries.size(), argv[2]);
  return 0;
}
