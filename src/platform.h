// What the core asks of the system it runs on: files, their handles and
// looks, batched reads, memory, the encoding of lists, the CPUs, the
// workers' signals, the two output streams and the start of the run.
// Each platform has its own side of it in its folder (posix/, windows/,
// dos/), as it has its own key wait (key_wait.h). No call of it tells
// the user of a failure: it tells its caller, which does.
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
// not. A regular file reads as one from file_open_sized() does; any other
// reads without waiting until file_make_blocking(). *inode is the file's
// inode number, 0 where the system has none: where it lies on the disk,
// as far as the system tells, so that reads of several files can go in
// the disk's order. Returns file_no_handles when the process has no
// handle to spare. Not on DOS.
constexpr int file_no_handles = -2;
int file_open_ahead(const char *name, int64_t *size, uint64_t *inode);

// The most handles the process may hold, as its limit now stands. Not on
// DOS.
int file_handles_limit();

// Folders, for the walks of trees. Not on DOS.
//
// Opens a folder to read its entries and to open files in it: at path,
// or, where in is an open folder, at the path within it. A system whose
// opens take whole paths (Windows) is given the folder's whole path as
// well, and keeps it with the handle. Returns a handle, -1 where it is
// no folder or does not open, or file_no_handles.
constexpr int folder_none = -1;
int folder_open(int in, const char *path, const char *whole);

// A folder's next entries, packed into buf of n bytes (at least
// folder_least_read): each is its kind, one of entry_kind, then its name,
// NUL-terminated; "." and ".." are left out, and so are the entries that
// are neither files nor folders. Returns the bytes filled, 0 once every
// entry has been given, or -1 where reading the folder failed.
enum entry_kind : unsigned char {
	entry_file,   // a regular file
	entry_folder, // a folder, not a link to one
	entry_other   // a link, FIFO, socket or device: never walked
};
constexpr size_t folder_least_read = 4 << 10;
long folder_read(int folder, unsigned char *buf, size_t n);

void folder_close(int folder);

// What separates a folder's name from the names in it in a path: '/', or
// '\\' on Windows, whose tools write it so.
char folder_separator();

// Opens the file leaf of an open folder as file_open_ahead() opens a
// name, without waiting and never following a link; a file found to be
// something other than a regular file, as one that became a FIFO after
// its folder was read, is closed again and fails, -1. Its handle then
// reads as file_open()'s does.
int file_open_in(int folder, const char *leaf, int64_t *size, uint64_t *inode);

// Makes a handle from file_open_ahead() read as one from file_open():
// reads wait for data, and a FIFO is read once a writer has come. Not on
// DOS.
void file_make_blocking(int fd);

// Reads up to n bytes at offset, leaving the file position alone, so that
// threads may read one handle at once; otherwise as file_read(). Not on
// DOS, which has one thread.
long file_read_at(int fd, unsigned char *buf, size_t n, int64_t offset);

// Batched reads, for the worker threads: the first block of each of
// several open regular files, read at once, each into a buffer of its
// own, the reads ending in any order. Each is first tried without
// waiting, which starts the read-ahead of a file that is not in memory,
// and the ones that would have waited are then made in turn; once reads
// have waited, where the system has them together (io_uring on Linux),
// they go to it as one submission, so that the disk takes neighbouring
// files in one request and has many in flight. Not on DOS; Windows has
// none.
struct block_read {
	int fd;
	uint64_t inode; // as file_open_ahead() gives it
	unsigned char *buf;
	size_t n; // bytes asked, from the file's start
	long got; // once it has ended: the bytes read, or -1 on a failure
};

// Readers, each the one thread that uses its number, and the most reads
// of one batch: enough that a batch's neighbouring files reach the disk
// as one request and many are in flight; more made the run slower, with
// the files in memory too.
constexpr int batch_most_readers = 16;
constexpr int batch_most_reads = 64;

// Whether the platform has batched reads; ring: whether they may go to
// io_uring. Called before the threads start.
bool reads_setup(bool ring);

// Starts the reads r[0, n), n at most batch_most_reads, for reader. Returns
// false, with none started, where there are no batched reads.
bool reads_start(int reader, block_read r[], int n);

// Waits for one of the reads started to end. Returns its index in r, or
// -1 when every one has ended.
int reads_next(int reader, block_read r[]);

// Of the reads of reader's last batch, once every one has ended: how
// many could not end at once, their data not in memory.
int reads_waited(int reader);

// Memory for the buffers that files are read into, n bytes aligned to a
// cache line, or nullptr when the process may have no more (a limit
// on its address space). Released with memory_release(). DOS has one
// block of text_block_size bytes to give, once.
unsigned char *memory_get(size_t n);
void memory_release(unsigned char *p, size_t n);

// A worker's stack of n bytes in *p, with a page below it that faults,
// or nullptr where the system's threads take stacks of their own. Returns
// false when there is no memory for it. Released with stack_release()
// once its thread has ended and been joined, so that what a worker held
// goes back whole. Not on DOS.
bool stack_get(size_t n, unsigned char **p);
void stack_release(unsigned char *p, size_t n);

// A name of a list that is not UTF-8 made UTF-8 in out, of room bytes,
// from the encoding the platform's own tools write text in: on Windows
// the console's code page, as cmd.exe's dir writes a redirected list.
// Returns its length, or -1 where names are bytes, kept as they are. Not
// on DOS.
long list_name_to_utf8(const char *in, size_t n, char *out, size_t room);

// Keeps every signal from the calling thread, a worker, so that the main
// thread takes them all: the key wait's handlers must wake it, and the
// workers are still there. Not on DOS.
void thread_block_signals();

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
void err_write(const char *a, const char *b = "", const char *c = "",
	       const char *d = "");

// What kept the start of the run from making the arguments, on Windows
// and DOS, which make them from the command line themselves.
enum start_failure : unsigned char {
	start_done,
	// more names, or more of their text, than a run takes
	start_too_many_names,
	// DOS: a response file opened, then failed to read
	start_unread_file,
};

// What the platform sets up before the run: called first in main(). A
// platform whose start-up does not prepare the arguments as DOS did
// replaces argc and argv with its own. Returns start_done, or what
// failed, with *unread the name of the response file that failed, as
// its word gives it (@ and all), and no file of the run opened.
start_failure platform_start(int *argc, char ***argv, const char **unread);

// DOS's start-up writes these before any C++ runs, from its assembly,
// each with its CR LF; messages.cc has them with every other message.
#define MESSAGE_NO_DOS_MEMORY "Not enough memory"
#define MESSAGE_NO_386 "This program needs a 386 or later"

#endif
