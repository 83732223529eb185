#include "archive/store_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "archive/file_policy.h"
#include "archive/filter_choice.h"
#include "platform/checksum.h"
#include "platform/printable.h"
#include "platform/stop.h"
#include "transforms/word_transform.h"

namespace kelzo {

namespace {

// Opens name for reading without waiting and only as a regular file.
File open_regular(const std::string& name, struct stat& st) {
  const int fd = open_to_look_at(name, st);
  if (fd < 0) fatal_name_error(name);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fatal_error(printable(name) + ": no longer a regular file");
  }
  File file = File::adopt_descriptor(fd, name, "rb");
  if (!file.is_open()) fatal_name_error(name);
  return file;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool dictionary_checksum(const std::string& path, uint64_t& value) {
  // What the text engine reads for the path: the file, or for dictionary 1
  // without its file, the built-in list.
  File file = open_dictionary(path);
  if (!file.is_open()) return false;
  Checksum sum;
  char block[65536];
  for (std::size_t n; (n = file.read(block, sizeof block)) > 0;) sum.add(block, n);
  value = sum.value();
  return true;
}

namespace {

// The name a text stream gives a dictionary: the prefix of its kind, the
// suffix it recorded, and the extension, as the decoder rebuilds it.
void record_dictionary(const WordTransform& engine, Trailer& trailer, const char* prefix, int32_t choice,
                       int32_t suffix_len) {
  if (suffix_len < 1 || choice < 0 || choice >= static_cast<int32_t>(engine.scan.files.size())) return;
  const std::string& found = engine.scan.files[static_cast<std::size_t>(choice)];
  const std::size_t prefix_len = std::char_traits<char>::length(prefix);
  const std::string name = std::string(prefix) +
                           found.substr(prefix_len, static_cast<std::size_t>(suffix_len)) +
                           dict_extension;
  if (trailer.find_dictionary(name) != nullptr) return;
  uint64_t sum = 0;
  if (name.size() <= 255 && dictionary_checksum(engine.dict_path(choice), sum))
    trailer.add_dictionary(name, sum);
}

void record_dictionaries(const WordTransform& engine, const TextAnalysis& text, Trailer& trailer) {
  if (!(text.options & option_dictionary)) return;
  record_dictionary(engine, trailer, dict_prefix, text.main_dict_choice, text.main_suffix_len);
  record_dictionary(engine, trailer, sh_dict_prefix, text.sh_dict_choice, text.sh_suffix_len);
}

}  // namespace

void store_file(File& archive, CoderStream& coder, const SourceFile& piece, int32_t size,
                Trailer& trailer, RunStatus& status) {
  const std::string& source = piece.name;
  const int64_t data_pos = archive.tell();
  struct stat before{};
  File input = open_regular(source, before);
  if (piece.is_piece()) {
    input = input.range(piece.offset, size);
    if (!input.is_open()) fatal_name_error(source);
  }
  // Analysed again, just before it is coded: the analysis follows the
  // engine's previous one, as when the order was decided.
  const FilterChoice choice = piece.is_piece()
                                   ? choose_filter_kind(source, coder.engine, piece.offset, size)
                                   : choose_filter_kind(source, coder.engine);
  std::unique_ptr<Filter> filter = create_filter(choice, coder);
  filter->compress_file(input, size);
  if (is_text_kind(coder.engine.filters.kind) && choice.text)
    record_dictionaries(coder.engine.text, *choice.text, trailer);
  // Fixed text: the format's own end of a file's line.
  coder.engine.console().print(" -> %4ld   \n", static_cast<long>(archive.tell() - data_pos));

  struct stat after{};
  const int64_t whole = piece.is_piece() ? piece.whole_size : size;
  const bool changed = filter->input_changed || before.st_size != whole ||
                       ::stat(source.c_str(), &after) != 0 || after.st_size != whole ||
                       !same_time(after.st_mtim, before.st_mtim) || after.st_ino != before.st_ino;
  if (changed) {
    coder.engine.console().error(printable(source) + ": file changed as we read it");
    status.note(Shortfall::input_changed);
  }
  trailer.files.push_back({filter->data_checksum.value(), static_cast<uint32_t>(before.st_mode & 07777),
                           static_cast<int64_t>(before.st_mtim.tv_sec),
                           static_cast<uint32_t>(before.st_mtim.tv_nsec)});
}

}  // namespace kelzo
