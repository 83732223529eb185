// Files of identical content among those a run stores, found so that the
// models meet a repeat while its first copy is still in their history, or
// so that a repeat is not stored at all (creation.h: a copy entry).
//
// group_identical takes the names to store in the order given, with which
// of them came from a directory walk. Only walked files are compared: a
// file's size is read first, and only files whose size another walked file
// shares are read, for a checksum (platform/checksum.h), and then byte for
// byte against the first file of that checksum. Two names of one inode are
// identical without a read. The result keeps every name in place except a
// walked file identical to an earlier walked one, which moves to just after
// the earlier members of its group, so each group ends up together where
// its first member stood. Names given one by one never move, and a list
// without walked copies comes back as it was. A file that cannot be read
// here is left alone, in its place.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelzo {

struct IdenticalOrder {
  // order[i]: the index in the given list of the name placed i-th.
  std::vector<std::size_t> order;
  // Per given name: the index of the first given name of its content, or
  // itself when it is the first (or alone).
  std::vector<std::size_t> first_of;
};

IdenticalOrder group_identical(const std::vector<std::string>& names, const std::vector<bool>& walked);

}  // namespace kelzo
