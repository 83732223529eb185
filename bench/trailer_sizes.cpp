// Prints the size of an archive's last trailer as written, what version 2
// would make of the same records, and the bytes of its distinct file
// checksums (8 each, which no version shrinks): "VERSION BYTES V2_BYTES
// CHECKSUM_BYTES". Built and run by bench/trees.sh against the build's
// format and platform libraries.
#include <cstdio>
#include <set>
#include <string>

#include "format/trailer.h"
#include "format/tree_records.h"
#include "platform/file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trailer_sizes ARCHIVE\n");
    return 2;
  }
  using namespace kelzo;
  File archive = File::open_read(argv[1]);
  archive.seek_end();
  const int64_t length = archive.tell();
  const FoundTrailer found = find_trailer(archive, length);
  if (found.state != TrailerState::intact) {
    std::fprintf(stderr, "trailer_sizes: %s: no intact trailer at its end\n", argv[1]);
    return 1;
  }
  const Trailer& t = found.trailer;
  // Version 2: the fixed fields, 24 bytes per file, the dictionaries, and the
  // sections framed with a tag and a length.
  std::size_t plain = static_cast<std::size_t>(trailer_fixed_size) + trailer_file_record_size * t.files.size();
  for (const DictionaryRecord& d : t.dictionaries) plain += 9 + d.name.size();
  std::size_t sections = 0;
  auto section = [&](std::size_t body) { sections += 8 + body; };
  if (!t.owners.empty()) section(encode_owner_section(t.owners).size());
  if (!t.tree.empty()) section(encode_tree_section(t.tree).size());
  if (!t.pieces.empty()) {
    std::size_t body = 4;
    for (const PieceRecord& p : t.pieces) body += 23 + p.name.size();
    section(body);
  }
  if (sections > 0) plain += 2 + sections;
  std::set<uint64_t> distinct;
  for (const StoredFileRecord& f : t.files) distinct.insert(f.checksum);
  std::printf("%d %lld %zu %zu\n", found.version, static_cast<long long>(length - found.offset), plain,
              8 * distinct.size());
  return 0;
}
