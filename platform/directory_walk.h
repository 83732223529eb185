// Directory walk: what a directory tree holds, for archiving a directory
// named on the command line.
//
// walk_directory(root) returns every regular file below root, at any depth,
// named root + "/" + its path inside the tree (no second slash when root
// already ends in one), so the names stay relative when root is. Beside the
// files it returns the tree's other entries: every directory (root itself
// first, named as given without trailing slashes; empty ones included),
// every symbolic link, FIFO and character or block device, with what lstat
// says of it and, for a link, its target as readlink gives it. Both lists
// are sorted by byte value of the whole name, the order of "LC_ALL=C sort",
// so a tree gives the same archive wherever it was copied. Nothing is
// followed or opened but directories: a link is read, never entered, and a
// FIFO or device is only looked at. A socket is passed over and listed in
// `passed_over`, and so is a directory that cannot be read (with the
// system's error; its own entry is still listed).
//
// Directories are opened relative to their parent's descriptor with
// O_NOFOLLOW, so a directory swapped for a symbolic link while the walk runs
// is refused, not followed. root itself may be a symbolic link to a
// directory: it was named, and its entry describes the directory.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelzo {

// A directory, symbolic link, FIFO or device met by the walk.
struct TreeItem {
  enum class Kind { directory, symbolic_link, fifo, character_device, block_device };
  std::string name;
  Kind kind = Kind::directory;
  uint32_t mode = 0;  // st_mode & 07777
  int64_t mtime_seconds = 0;
  uint32_t mtime_nanoseconds = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string target;  // a link's target, byte for byte
  uint64_t device = 0;  // a device's number (st_rdev); 0 for the others
};

struct DirectoryWalk {
  enum class Reason { symbolic_link, socket, special_file, unreadable };
  struct PassedOver {
    std::string name;
    Reason reason;
    int error = 0;  // errno for Reason::unreadable, else 0
  };
  std::vector<std::string> files;      // sorted by byte value
  std::vector<TreeItem> tree;          // directories, links, FIFOs and devices, sorted by byte value of name
  std::vector<PassedOver> passed_over;  // sorted by byte value of name
};

DirectoryWalk walk_directory(const std::string& root);

// What a walk records of name when st (from lstat, or from stat for a name
// given) describes a FIFO or a device: true, with item filled in; false for
// anything else.
bool special_file_item(const std::string& name, const struct stat& st, TreeItem& item);

// True when name names a directory (following a symbolic link).
bool is_directory(const std::string& name);

// "symbolic link", "socket" or "not a regular file", or the system's text
// for an unreadable directory: what the archiver prints after "name: ".
std::string passed_over_text(const DirectoryWalk::PassedOver& entry);

}  // namespace kelzo
