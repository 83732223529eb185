/* Archives one file, extracts it into a temporary directory and compares
 * the bytes, with the C API. Exits 0 only if they are equal.
 *   round_trip FILE */
#include <kelzo/kelzo.h>

#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* 1 if the two files hold the same bytes. */
static int same_bytes(const char* a, const char* b) {
  FILE* fa = fopen(a, "rb");
  FILE* fb = fopen(b, "rb");
  /* Both opens are tried first, so the closing below tests each handle. A file that did not open
     makes the result 0. */
  int same = fa && fb;
  while (same) {
    /* Kept as int so that EOF differs from the byte 0xFF. When one file is shorter, its EOF meets
       a byte of the other and same becomes 0; two EOFs together leave it 1. */
    int ca = getc(fa), cb = getc(fb);
    if (ca != cb) same = 0;
    if (ca == EOF || cb == EOF) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  char dir[] = "/tmp/kelzo-round-trip-XXXXXX";
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 1;
  }
  /* The file is stored under its base name, from inside its own directory. */
  char* given_dir = strdup(argv[1]);
  /* dirname and basename may change the string they are given, so each has its own copy, freed
     only after the last use of name. */
  char* given_base = strdup(argv[1]);
  const char* name = basename(given_base);
  char archive[sizeof dir + 16], out[sizeof dir + 16], original[4096], copy[4096];
  snprintf(archive, sizeof archive, "%s/a.kz", dir);
  snprintf(out, sizeof out, "%s/out", dir);
  if (mkdir(out, 0700) != 0) {
    perror(out);
    return 1;
  }
  snprintf(copy, sizeof copy, "%s/%s", out, name);
  /* The bytes held back from getcwd are for the slash, the name and the null appended below. The
     archive and output paths are absolute, so changing directory leaves them valid. */
  if (chdir(dirname(given_dir)) != 0 || !getcwd(original, sizeof original - strlen(name) - 2)) {
    perror(argv[1]);
    return 1;
  }
  strcat(strcat(original, "/"), name);

  int equal = 0;
  kelzo_writer* writer = kelzo_writer_new();
  int code = kelzo_writer_create(writer, archive, 4, 1, 0);
  /* Each step runs only while code is KELZO_OK, so the code reported is that of the first failure. */
  if (code == KELZO_OK) code = kelzo_writer_add(writer, name);
  if (code == KELZO_OK) code = kelzo_writer_finish(writer);
  if (code != KELZO_OK) {
    fprintf(stderr, "archiving %s: %s (%s)\n", name, kelzo_writer_message(writer), kelzo_code_name(code));
  } else {
    kelzo_reader* reader = kelzo_reader_new();
    code = kelzo_reader_open(reader, archive, 1);
    if (code == KELZO_OK) code = kelzo_reader_extract(reader, out, 0);
    if (code != KELZO_OK) {
      fprintf(stderr, "extracting %s: %s (%s)\n", archive, kelzo_reader_message(reader), kelzo_code_name(code));
    } else {
      equal = same_bytes(original, copy);
      printf("%s: %s (kelzo %s)\n", name, equal ? "identical after the round trip" : "differs", kelzo_version());
    }
    kelzo_reader_free(reader);
  }
  kelzo_writer_free(writer);

  /* rmdir removes only empty directories, so the files go before the directories that hold them.
     After a failure some may not exist; those calls just fail. */
  unlink(copy);
  rmdir(out);
  unlink(archive);
  rmdir(dir);
  free(given_dir);
  free(given_base);
  return equal ? 0 : 1;
}
