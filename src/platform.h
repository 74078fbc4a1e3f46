// What the core asks of the system it runs on: files, the two output
// streams and the start of the run. Each platform has its own side of it
// in its folder (posix/, windows/, dos/), as it has its own key wait
// (key_wait.h).
#ifndef LINECOUNT_PLATFORM_H
#define LINECOUNT_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

// Opens a file for reading its bytes as they are: the text rules are the
// core's. Returns a handle, or -1 when the file cannot be opened or is a
// directory.
int file_open(const char *name);

// Reads up to n bytes. Returns how many, 0 at the end of the file, or -1
// on a failure; an interrupted read is retried, never a failure.
long file_read(int fd, unsigned char *buf, size_t n);

void file_close(int fd);

// file_open(), and the size of the file when it is a regular one, else -1
// (also where sizes are not known).
int file_open_sized(const char *name, int64_t *size);

// Whether a name looks like a regular file this process may read: looked
// at and checked for reading, with nothing opened. Not on DOS.
bool file_looks_openable(const char *name);

// file_open_sized(), without waiting: a FIFO opens at once, writer or
// not. Returns file_no_handles when the process has no handle to spare.
// Not on DOS.
constexpr int file_no_handles = -2;
int file_open_ahead(const char *name, int64_t *size);

// Makes a handle from file_open_ahead() read as one from file_open():
// reads wait for data, and a FIFO is read once a writer has come. Not on
// DOS.
void file_make_blocking(int fd);

// Reads up to n bytes at offset, leaving the file position alone, so that
// threads may read one handle at once; otherwise as file_read(). Not on
// DOS, which has one thread.
long file_read_at(int fd, unsigned char *buf, size_t n, int64_t offset);

// The CPUs the process may run on, 1 when that is not known. Not on DOS.
int cpu_count();

// Whether the CPU runs NEON code, as the system says: asked on 32-bit ARM
// alone, where the CPU may lack it. False where the system does not say.
// Not on Windows or DOS.
bool cpu_has_neon();

// Makes room in the process's table of handles, before threads share it,
// for n handles beside standard input, output and error. Not on DOS.
void file_make_room(int n);

// Writes a NUL-terminated string to standard output, buffered; each LF
// goes out as the platform's line end.
void out_write(const char *s);

// Writes out what is buffered. Returns false when any of the output
// could not be written.
bool out_flush();

// Writes a, b and c to standard error as one message, at once.
void err_write(const char *a, const char *b = "", const char *c = "");

// What the platform sets up before the run: called first in main(). A
// platform whose start-up does not prepare the arguments as DOS did
// replaces argc and argv with its own.
void platform_start(int *argc, char ***argv);

#endif
