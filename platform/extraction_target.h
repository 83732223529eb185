// Where extraction puts files: every stored name is resolved inside one root
// directory, opened once, and no symbolic link is ever followed on the way.
//
// ExtractionRoot opens the root (the working directory, or a directory the
// user names) once. place() then handles one stored name in three steps, and
// touches nothing until the earlier steps have passed:
//   1. The name as a string (check_stored_name): empty, holding a NUL,
//      absolute, with a ".." component, or ending in "/" or a "." component
//      is refused.
//   2. The parents (open_parents), component by component from the root's
//      descriptor: each existing one is opened with O_DIRECTORY|O_NOFOLLOW,
//      so a symbolic link there refuses the name (like ".."), and so does
//      anything else that is not a directory. Only when every existing
//      parent has passed are the missing ones made (mkdirat, 0777 less the
//      umask).
//   3. The last component (place_last), looked at without following it:
//      absent, a PendingFile is opened for it; a regular file is opened for
//      the compare (O_NOFOLLOW|O_NONBLOCK, checked again with fstat once
//      open), or, for a root that replaces existing files, gets a
//      PendingFile that replaces it when committed; anything else in the way
//      (symbolic link, FIFO, device, socket, directory) is reported and
//      never opened.
//
// A PendingFile is written under a temporary name in its target directory
// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600 while it is written). commit() gives
// it its permission bits and modification time and moves it to the stored
// name with renameat2(RENAME_NOREPLACE), or linkat + unlinkat where the file
// system cannot do that; an existing file is never replaced, so nothing
// appears under a stored name before it is complete and accepted. One that
// is to replace a regular file moves over it with renameat, which swaps the
// old file for the whole new one at once. discard(),
// and the destruction of a PendingFile neither committed nor discarded,
// removes the temporary and the directories place() made for it (when they
// are still empty). The temporary is also registered with the run's cleanup
// (platform/new_file.h), so a fatal error or a signal that ends the run
// removes it too.
//
// Tree entries (directories, symbolic and hard links, FIFOs and devices) are
// made through the same walk: reach_parent() opens the directory that holds a
// name's last component as place() does (no link followed, missing parents
// made only when asked), and the operations below act on that last component
// only through the parent's descriptor, never following it: look() with
// AT_SYMLINK_NOFOLLOW, mkdirat, mknodat (which never follows a link either),
// symlinkat (the target is stored as given and never resolved), linkat
// without AT_SYMLINK_FOLLOW between two names both reached this way, and
// attributes set on a directory opened O_NOFOLLOW, on a FIFO or device opened
// O_PATH|O_NOFOLLOW (never opened for reading or writing) or on a link with
// AT_SYMLINK_NOFOLLOW.
//
// Modes. A root made with same_permissions (a run as root, or one asked for
// -p) gives everything its recorded mode exactly: sticky, group and other
// bits whatever the umask, and the set-uid and set-gid bits when the owner
// was given too (set first, for a change of owner clears them); otherwise
// the umask applies and set-id and sticky bits are dropped, as tar does for
// a user who is not root.
//
// Linux only (renameat2, O_PATH). Single-threaded: the umask is read once,
// when the root is opened. A PendingFile and the File of a compare hold
// descriptors of their own and may outlive the root.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/extended_attributes.h"
#include "platform/file.h"

namespace kelzo {

// Why a stored name is refused as a string; none when it may be placed.
enum class NameRefusal {
  none,
  empty,
  nul_byte,
  absolute,          // begins with "/"
  parent_component,  // has a ".." component
  not_a_file_name,   // ends in "/" or in a "." component
};

NameRefusal check_stored_name(std::string_view name);

// What a file gets when it is committed; what is not given stays as the
// creation gave it (0666 less the umask, the time of writing).
struct FileAttributes {
  // Permission bits, given as the root's modes rule says (above).
  std::optional<uint32_t> mode;
  std::optional<std::timespec> modified;
  // Owner and group ids, given only when the run may give them (root).
  std::optional<uint32_t> uid;
  std::optional<uint32_t> gid;
  // Extended attributes, set after the owner (a change of owner clears a
  // file's capabilities) and before the mode and the time.
  std::vector<ExtendedAttribute> xattrs;
};

class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  bool is_open() const { return dir_fd_ >= 0; }
  // The stream the decoded bytes go to; valid until commit() or discard().
  File& output() { return output_; }
  // The temporary's name inside the target directory.
  const std::string& temporary_name() const { return temporary_name_; }

  // Closes the output, applies attributes and moves the file to its stored
  // name. False when that fails (errno says why; EEXIST when something has
  // appeared under the name meanwhile); the file is then discarded. An owner
  // that cannot be given leaves the file the run's own, and owner_error()
  // says why.
  bool commit(const FileAttributes& attributes = {});
  // Removes the temporary (and the directories made for it).
  void discard();
  // errno of a failed change of owner at commit(), else 0.
  int owner_error() const { return owner_error_; }
  // The extended attributes commit() could not set; the file is kept.
  const std::vector<AttributeFailure>& attribute_failures() const { return attribute_failures_; }

  // Whether other would take the same name in the same directory.
  bool same_target(const PendingFile& other) const;
  // Closes the output (nothing more may be written to it) and opens the
  // temporary for reading from its start, so a later copy of the same name
  // can be compared with it before it is committed; an unopened File, with
  // errno set, on failure.
  File read_back();

 private:
  friend class ExtractionRoot;
  void release();

  File output_;
  int file_fd_ = -1;  // the temporary, for its attributes after the stream is closed
  int dir_fd_ = -1;   // the target directory
  std::string temporary_name_;
  std::string leaf_;
  // Directories made by place() for this file, outermost first: each with a
  // descriptor of its parent, so they can be removed again on discard.
  struct MadeDirectory {
    int parent_fd;
    std::string name;
  };
  std::vector<MadeDirectory> made_;
  uint32_t umask_ = 022;
  bool same_permissions_ = false;
  int cleanup_slot_ = -1;  // the temporary's slot in the run's cleanup
  bool replacing_ = false;  // commit replaces the regular file under the name
  int owner_error_ = 0;
  std::vector<AttributeFailure> attribute_failures_;
};

enum class Placement {
  extract,             // target.pending is open for writing
  compare,             // target.existing is open for reading
  refused_name,        // target.refusal says why; nothing was touched
  through_symlink,     // a parent component is a symbolic link
  symlink_in_the_way,  // the name itself is a symbolic link
  not_regular,         // the name is a FIFO, device, socket or directory
  failed,              // target.error holds errno (ENOTDIR: a parent is no directory)
};

struct ExtractionTarget {
  Placement placement = Placement::failed;
  NameRefusal refusal = NameRefusal::none;
  int error = 0;
  File existing;
  PendingFile pending;
};

// The directory that holds a name's last component, reached from the root.
// When placement is Placement::extract, fd is open (and owned) and leaf is
// the last component; otherwise placement, refusal and error say why not,
// as for place().
struct ParentDirectory {
  ParentDirectory() = default;
  ParentDirectory(ParentDirectory&& other) noexcept;
  ParentDirectory& operator=(ParentDirectory&& other) noexcept;
  ParentDirectory(const ParentDirectory&) = delete;
  ParentDirectory& operator=(const ParentDirectory&) = delete;
  ~ParentDirectory();

  bool is_open() const { return fd >= 0; }

  Placement placement = Placement::failed;
  NameRefusal refusal = NameRefusal::none;
  int error = 0;
  int fd = -1;
  std::string leaf;
};

// What is under a name, looked at without following it.
struct LookedAt {
  enum class Kind {
    nothing,
    directory,
    symbolic_link,
    regular_file,
    fifo,
    character_device,
    block_device,
    other,  // a socket
  } kind = Kind::nothing;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t node_device = 0;  // a device's own number (st_rdev)
  std::string target;        // a symbolic link's target
};

// The kinds of node make_special_file makes.
enum class SpecialFile { fifo, character_device, block_device };

// The outcome of making a tree entry or setting its attributes: ok, or, as
// for place(), why not (Placement::failed with error holding errno; EEXIST:
// something is in the way).
struct TreeStep {
  bool ok = false;
  Placement placement = Placement::failed;
  NameRefusal refusal = NameRefusal::none;
  int error = 0;
  // set_attributes: the extended attributes that could not be set (the
  // step is still ok when only they failed).
  std::vector<AttributeFailure> attribute_failures;
};

class ExtractionRoot {
 public:
  // Opens directory (following links: the user chose it). is_open() tells
  // whether that worked; errno says why not. With replace_existing, a
  // regular file under a stored name is replaced, not compared; with
  // same_permissions, modes are given exactly (see "Modes" above).
  explicit ExtractionRoot(const std::string& directory, bool replace_existing = false,
                          bool same_permissions = false);
  ExtractionRoot(const ExtractionRoot&) = delete;
  ExtractionRoot& operator=(const ExtractionRoot&) = delete;
  ~ExtractionRoot();

  bool is_open() const { return fd_ >= 0; }
  bool replaces_existing() const { return replace_existing_; }
  ExtractionTarget place(const std::string& name);

  // The parent directory of name (see ParentDirectory); missing parents are
  // made (0777 less the umask) only when make_missing is set.
  ParentDirectory reach_parent(const std::string& name, bool make_missing);
  // What is under name; Kind::nothing too when a parent is missing. False
  // when a parent cannot be reached (a link, no directory, an error).
  bool look(const std::string& name, LookedAt& found);
  // A new directory (0777 less the umask), with its missing parents.
  TreeStep make_directory(const std::string& name);
  // A new symbolic link holding target, with its missing parents.
  TreeStep make_symbolic_link(const std::string& name, const std::string& target);
  // A new name for the regular file existing (never a link to it), with
  // the new name's missing parents.
  TreeStep make_hard_link(const std::string& name, const std::string& existing);
  // A new FIFO or device (device: its number, st_rdev), mode 0600 until its
  // attributes are given, with its missing parents. Making a device takes
  // the privilege to (EPERM otherwise).
  TreeStep make_special_file(const std::string& name, SpecialFile kind, uint64_t device);
  // Gives the directory, FIFO, device or symbolic link name (never followed)
  // what attributes holds, in the order owner, extended attributes, mode,
  // time; a link's mode is not changed (Linux has none to give), and its
  // extended attributes are set through its parent's descriptor, never
  // followed. The mode follows the root's rule, as a file's does.
  TreeStep set_attributes(const std::string& name, const FileAttributes& attributes);

 private:
  int fd_ = -1;
  uint32_t umask_ = 022;
  bool replace_existing_ = false;
  bool same_permissions_ = false;

  // Steps 2 and 3 of place(), after the name has passed as a string. Each
  // returns false, with target saying why, when the name cannot be placed.
  struct Walk;
  bool open_parents(Walk& walk, PendingFile& pending, ExtractionTarget& target);
  bool place_last(const std::string& name, Walk& walk, PendingFile& pending, ExtractionTarget& target);
};

}  // namespace kelzo
