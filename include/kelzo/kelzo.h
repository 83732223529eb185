/* kelzo as a library, in C: opaque handles and integer codes, for C
 * programs and for other languages to bind to. The C++ header kelzo.hpp
 * says what each call does; a handle is used by one thread at a time, and
 * two handles share nothing.
 *
 * Every call that can fail returns a code: KELZO_OK (0), below 100 when the
 * call went on to its end but did not do all it was asked, 100 and above
 * when it stopped. kelzo_*_message gives the first problem's text. */
#ifndef KELZO_H
#define KELZO_H

#include <stdint.h>

#ifndef KELZO_API
#define KELZO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KELZO_OK = 0,
  KELZO_NOT_ALL_STORED = 1,
  KELZO_NOT_ALL_EXTRACTED = 2,
  KELZO_DAMAGED = 3,
  KELZO_NAME_NOT_FOUND = 4,
  KELZO_STOPPED = 100,
  KELZO_CANCELLED = 101,
  KELZO_INVALID_ARGUMENT = 102
};

typedef struct kelzo_writer kelzo_writer;
typedef struct kelzo_reader kelzo_reader;

KELZO_API const char* kelzo_version(void);
KELZO_API const char* kelzo_code_name(int code);

/* Writing: new, then create (or append), add each file, finish, free.
 * threads: 0 one per core; segment_size: 0 one segment. */
KELZO_API kelzo_writer* kelzo_writer_new(void);
KELZO_API void kelzo_writer_free(kelzo_writer* writer); /* accepts NULL */
KELZO_API int kelzo_writer_create(kelzo_writer* writer, const char* path, int level, unsigned threads,
                                  uint64_t segment_size);
KELZO_API int kelzo_writer_append(kelzo_writer* writer, const char* path, int level, unsigned threads,
                                  uint64_t segment_size);
/* Reproducible archives, as CreateOptions::reproducible: set before create
 * or append, it holds for every later one of this writer. on: 0 or 1;
 * source_date: seconds since 1970 (0 to 253402300799) that later times are
 * stored as, or -1 to keep the times. */
KELZO_API int kelzo_writer_set_reproducible(kelzo_writer* writer, int on, int64_t source_date);
/* Extended attributes, as CreateOptions::xattrs: set before create or
 * append, it holds for every later one of this writer. on: 0 or 1;
 * include, exclude: include_count and exclude_count non-empty patterns
 * (NULL with a count of 0: none), copied; patterns need on. */
KELZO_API int kelzo_writer_set_xattrs(kelzo_writer* writer, int on, const char* const* include, int include_count,
                                      const char* const* exclude, int exclude_count);
KELZO_API int kelzo_writer_add(kelzo_writer* writer, const char* path);
KELZO_API int kelzo_writer_finish(kelzo_writer* writer);
KELZO_API const char* kelzo_writer_message(const kelzo_writer* writer);

/* Reading: new, open, then test, extract or extract_to_fd, free. */
KELZO_API kelzo_reader* kelzo_reader_new(void);
KELZO_API void kelzo_reader_free(kelzo_reader* reader); /* accepts NULL */
KELZO_API int kelzo_reader_open(kelzo_reader* reader, const char* path, unsigned threads);
KELZO_API int kelzo_reader_test(kelzo_reader* reader);
/* directory: where files go (NULL: the working directory). */
KELZO_API int kelzo_reader_extract(kelzo_reader* reader, const char* directory, int overwrite);
/* Extended attributes given back, as ExtractOptions::xattrs, with the
 * patterns as for kelzo_writer_set_xattrs; and modes given exactly, as
 * ExtractOptions::same_permissions (on: 0 or 1). Each holds for every
 * later kelzo_reader_extract of this reader, whatever archive it opens. */
KELZO_API int kelzo_reader_set_xattrs(kelzo_reader* reader, int on, const char* const* include, int include_count,
                                      const char* const* exclude, int exclude_count);
KELZO_API int kelzo_reader_set_same_permissions(kelzo_reader* reader, int on);
/* names: count names selecting the files to write (count 0: every file). */
KELZO_API int kelzo_reader_extract_to_fd(kelzo_reader* reader, int fd, const char* const* names, int count);
KELZO_API const char* kelzo_reader_message(const kelzo_reader* reader);

#ifdef __cplusplus
}
#endif

#endif /* KELZO_H */
