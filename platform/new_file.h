// NewFile: a file the run writes that appears under its name only when it is
// complete, and never replaces anything that is there.
//
// create() makes a temporary beside the name (same directory, so the final
// move is a rename within one file system), mode 0666 less the umask. The
// temporary is registered for removal on every way the run can end before
// commit(): a fatal error or any other exit, and every signal that ends the
// run (ending_signals.h: the handler unlinks every registered temporary,
// then lets the signal take its default course, so the exit status still
// tells the signal; a signal that was ignored, or that a program around the
// run handles already, is left as it was). Only SIGKILL and a crash leave a
// temporary behind; even
// then nothing is left under the final name, and a later run that walks the
// directory knows the temporary by its name (is_temporary_name).
//
// commit() moves the temporary to the name with renameat2(RENAME_NOREPLACE),
// or link + unlink where the file system cannot do that; replace() moves it
// with a plain rename, which atomically replaces what the name held (a
// symbolic link there is replaced, never followed).
//
// The registry may be used from several threads at once (segments extracted
// on threads of their own each register their files' temporaries). At most a
// few NewFiles live at once (the archive and the dictionary file), and the
// extracted files' temporaries (registered through register_temporary_at);
// the registry has room for new_file_slots.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace kelzo {

// Registers, once, what removes the registered temporaries (and cuts back
// an append) when the process exits or an ending signal arrives. The program
// asks for it at its start; a library run never does, and leaves signals
// and exit handlers to the program around it.
void remove_temporaries_at_the_end();

// The process's umask, read without changing it (any thread may ask).
mode_t current_umask();

// The archive, the dictionary file, the extracted file being written and the
// extracted files held back near the end of an archive (archive/held_files.h).
inline constexpr int new_file_slots = 256;

// What every temporary of kelzo's has in its name: a NewFile's is
// "NAME.kelzo-" and 6 letters or digits, an extracted file's ".kelzo-" and 8.
inline constexpr std::string_view temporary_tag = ".kelzo-";
// Whether file_name (no directory part) has the form of one of them, as a
// run ended by SIGKILL or a crash leaves it.
bool is_temporary_name(std::string_view file_name);

// Holds back the signals that remove temporaries while it lives: create a
// temporary and register it inside one such scope, so no signal can find it
// made and not yet registered.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked();
  ~CleanupSignalsBlocked();
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Registers the temporary name inside the directory open as dir_fd for
// removal on every early end of the run, as NewFile's own are; dir_fd must
// stay open until the slot is released. Returns the slot, or -1 with errno
// set.
int register_temporary_at(int dir_fd, const std::string& name);
// The temporary is gone or has its final name: it is no longer removed.
void release_temporary(int slot);

// Registers the file open as fd (which must stay open until the slot is
// released) to be cut back to length bytes on every early end of the run,
// where a temporary would be removed: for a file that grows in place, so
// that a failure or a signal leaves it as it was. The cut is an ftruncate on
// the kept descriptor, safe inside a signal handler, made before any
// temporary is removed. Returns the slot, or -1 with errno set.
int register_cut_back(int fd, int64_t length);
// The file is complete: it is no longer cut back.
void release_cut_back(int slot);

// Moves the file from (inside the directory open as from_dir, or AT_FDCWD)
// to to (inside to_dir) without ever replacing what is there:
// renameat2(RENAME_NOREPLACE), or link + unlink where the file system cannot
// rename that way. False with errno set (EEXIST: the name is taken).
bool move_without_replacing(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Which file a name leads to: equal identities are the same file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class NewFile {
 public:
  NewFile() = default;
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Removes the temporary unless it was committed.
  ~NewFile();

  // The temporary for name; is_open() false with errno set on failure.
  static NewFile create(const std::string& name);

  bool is_open() const { return slot_ >= 0; }
  // The temporary as a stream for reading and writing, named after the final
  // name in its messages. Once only; an unopened File (errno set) on failure.
  File stream();
  // The temporary's descriptor, for writing it directly; -1 once stream()
  // has taken it. commit() and replace() close it.
  int descriptor() const { return fd_; }
  const std::string& name() const { return name_; }
  const std::string& temporary_name() const { return temporary_name_; }
  // The temporary's device and inode, which the committed file keeps.
  FileIdentity identity() const { return identity_; }

  // Moves the temporary to name without replacing anything; false with errno
  // set (EEXIST: the name has appeared meanwhile), the temporary then removed.
  bool commit();
  // Moves the temporary to name, replacing what is there; false with errno
  // set, the temporary then removed.
  bool replace();
  // Removes the temporary.
  void discard();

 private:
  void release_slot();
  bool close_descriptor();
  // commit() (replacing false) or replace().
  bool move_to_name(bool replacing);

  int slot_ = -1;
  int fd_ = -1;  // the temporary's descriptor until stream() takes it
  std::string name_;
  std::string temporary_name_;
  FileIdentity identity_;
};

}  // namespace kelzo
