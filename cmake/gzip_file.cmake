# cmake -P gzip_file.cmake FILE: writes FILE.gz beside FILE, with a fixed
# time stamp so that the output depends on the content alone.
set(input ${CMAKE_ARGV3})
file(ARCHIVE_CREATE OUTPUT ${input}.gz PATHS ${input} FORMAT raw COMPRESSION GZip MTIME 0)
