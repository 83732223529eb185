#include "archive/job_choice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/archive_io.h"
#include "archive/file_policy.h"
#include "platform/printable.h"
#include "platform/stop.h"

namespace kelzo {

Job choose_job(const Options& options) {
  const std::string& name = options.archive_name;
  if (options.archive_on_standard_stream()) {
    // Standard input where an archive is read, standard output where one is made.
    check_standard_stream_archive(options.extract_only, options.names_on_command_line());
    return options.extract_only ? Job::extract : Job::create;
  }
  struct stat st{};
  if (::lstat(name.c_str(), &st) != 0) {
    // -x and -C only extract: a missing archive is an error.
    if (errno == ENOENT && !options.extract_only && !options.append) return Job::create;
    fatal_name_error(name);
  }
  // Opened without waiting (a FIFO with no writer, a terminal) and looked at
  // through the descriptor, so what is checked is what would be read.
  const int fd = open_to_look_at(name, st);
  if (fd < 0 && errno != ENOENT) fatal_name_error(name);
  const bool regular = fd >= 0 && S_ISREG(st.st_mode);
  if (fd >= 0) ::close(fd);
  if (!regular && fd >= 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    fatal_name_error(name);
  }
  if (!regular) fatal_error(printable(name) + ": not a regular file, refused as an archive");
  // Appending codes new segments, as a new archive is created.
  if (options.append) return Job::create;
  // With -x the names select stored files; otherwise they are files to store.
  if (options.level_given || (options.names_on_command_line() && !options.select_names))
    fatal_error(printable(name) +
                ": archive exists and is not overwritten (give only its name to extract or compare)");
  return Job::extract;
}

}  // namespace kelzo
