// Fuzz target: the whole extraction of one archive, as the library's
// Reader::extract runs it (and "kelzo a.kz" too) in an empty directory:
// header parsing, store mode and the coder at levels 0 to 4, every filter
// kind, the trailer, the placement of the files.
//
// The input is the archive, taken as archive_input.h says; a call that
// stops returns its status to the target. Afterwards nothing may exist
// beside the working directory, nothing in it but the archive and files
// under the stored names (of every segment, a file in pieces under its
// whole name, and the links of the trailer that extraction takes the tree
// from, which a run makes after the files), and a call that was ok must have
// left every stored file at its stored size.
#include <cstdint>
#include <string>
#include <vector>

#include "format/segments.h"
#include "format/trailer.h"
#include "platform/file.h"
#include "archive_runs.h"

namespace {

// The names of the links the run makes, as extraction takes them: in an
// archive of several segments, those of the last intact trailer that records
// a tree; in an archive of one, those of the trailer found at its end when
// that trailer is intact, even where the segment's lengths do not add up
// (bytes inserted into its header or its coded stream).
void add_stored_links(const std::string& archive_path, std::vector<std::string>& allowed) {
  kelzo::File archive = kelzo::File::open_read(archive_path);
  if (!archive.is_open()) return;
  archive.seek_end();
  const int64_t length = archive.tell();
  const std::vector<kelzo::TreeEntry>* tree = nullptr;
  const std::vector<kelzo::SegmentExtent> extents = kelzo::find_segments(archive, length);
  for (const kelzo::SegmentExtent& extent : extents)
    if (extent.intact && !extent.trailer.tree.empty()) tree = &extent.trailer.tree;
  kelzo::FoundTrailer at_end;
  if (extents.size() == 1) {
    at_end = kelzo::find_trailer(archive, length);
    tree = at_end.state == kelzo::TrailerState::intact ? &at_end.trailer.tree : nullptr;
  }
  if (tree == nullptr) return;
  for (const kelzo::TreeEntry& e : *tree)
    if (e.type != kelzo::TreeEntryType::directory) allowed.push_back(kelzo::fuzz::disk_path(e.name));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelzo::fuzz::prepare_archive_runs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> archive(data, data + size);
  if (!kelzo::fuzz::prepare_archive(archive)) return 0;
  const int status = kelzo::fuzz::read_with_library(archive, false);
  std::vector<std::string> allowed;
  const std::string archive_path = kelzo::fuzz::working_archive();
  for (const kelzo::fuzz::StoredEntry& e : kelzo::fuzz::stored_entries(archive_path, false))
    allowed.push_back(e.path);
  add_stored_links(archive_path, allowed);
  const std::vector<kelzo::fuzz::StoredEntry> listed = kelzo::fuzz::stored_entries(archive_path, true);
  kelzo::fuzz::check_working_directory(allowed, status == 0 ? &listed : nullptr);
  return 0;
}
