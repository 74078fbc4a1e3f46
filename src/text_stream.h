// Text-mode input stream: a file read by DOS text rules, a block at a time.
#ifndef LINECOUNT_TEXT_STREAM_H
#define LINECOUNT_TEXT_STREAM_H

#include <stddef.h>
#include <stdint.h>

// Bytes asked of each read, and the size of each stream's buffer.
// With the AVX2 count, on files in the page cache, 64 KiB is 5 to 10 per
// cent slower than 128 KiB (twice the read(2) calls, each some 1 us, and
// twice the chunks left to the chunk read where blocks meet), and 256 KiB
// to 1 MiB are only 2 to 4 per cent faster; but each 64 KiB past 128 KiB
// adds some 5 per cent to the peak memory, which at 128 KiB is within a
// few per cent of wc -l's.
#ifndef LINECOUNT_BLOCK_SIZE
#define LINECOUNT_BLOCK_SIZE (128 * 1024UL)
#endif
constexpr size_t text_block_size = LINECOUNT_BLOCK_SIZE;

// How a stream reads its file.
enum text_source : unsigned char {
	// read(2) on from the handle's position, as one thread reads a file
	text_whole,
	// pread(2) at offsets, from a range's start to just past its end, so
	// that the ranges of one file are read at once through one handle
	text_range,
	// a batched read brought the first block; the rest is read at
	// offsets, as a range is
	text_first_read
};

// How far a stream has got. Once it is over (text_ended, text_ctrl_z or
// text_failed), nothing more is read: a pipe whose writer stays open
// would block or yield text past the end.
enum text_progress : unsigned char {
	text_reading, // the current block may be followed by others
	text_last,    // the current block is the file's last
	text_ended,   // the text ended at the file's end, or the range's
	text_ctrl_z,  // the text ended at a Ctrl-Z
	text_failed   // a read failed
};

struct text_stream {
	int fd;
	text_source source;
	text_progress progress;
	// A range's text begins just after the first LF at or after its
	// start: while set, that LF is still to be found.
	bool seeking;
	// The file ended before the range did: the ranges after it hold
	// nothing of it.
	bool cut_short;
	// The current block, of which buf[pos, end) is unread: pos <= end.
	unsigned char *buf;
	// Where each read puts its block: buf but for the first block that a
	// batched read put elsewhere. Holds text_block_size bytes.
	unsigned char *more;
	size_t pos;
	size_t end;
	size_t block;   // bytes asked of each read, at most text_block_size
	int64_t offset; // in the file, of the byte after the last one read
	int64_t size;   // a regular file's size, or -1: unknown
	// A range's text ends just after the first LF at or after this
	// offset; -1: at the file's end.
	int64_t until;
};

// Gets the buffer that the streams of text_open() and text_use() share,
// once per run. Returns false when there is no memory for it.
bool text_setup();

// Opens a file for reading; fails on a directory, or when text_setup()
// does. Only one such stream may be open at a time: they share one
// buffer.
bool text_open(text_stream *s, const char *name);

// text_open() over a file opened already, once text_setup() has passed:
// its handle and its size, as file_open_sized() gives them.
void text_use(text_stream *s, int fd, int64_t size);

// A stream over the whole of an open file, read with buf, a buffer of
// text_block_size bytes of the caller's; size as text_open() finds it.
void text_attach(text_stream *s, int fd, unsigned char *buf, int64_t size);

// A stream over one range of an open file. The chunk read starts afresh
// after every LF, so the ranges cut at LFs count together what the whole
// file counts: the range's text begins after the first LF at or after
// from (at from for the first range) and ends after the first LF at or
// after until (at the end of the file when until is -1).
void text_attach_range(text_stream *s, int fd, unsigned char *buf, int64_t from,
		       bool first, int64_t until, int64_t size);

// A stream over the whole of an open file whose first got bytes, of n
// asked from its start, a batched read put in first (got -1: that read
// failed); the rest is read at offsets, as a range is, into buf.
void text_attach_read(text_stream *s, int fd, unsigned char *first, long got,
		      size_t n, unsigned char *buf, int64_t size);

// Reads block bytes at a time from now on, 1 to text_block_size: tests
// lower it to put CR, LF and Ctrl-Z where blocks meet.
void text_set_block(text_stream *s, size_t block);

// Reads the next chunk of at most count - 1 bytes, as fgets(3) does on a
// DOS text stream: each CR is dropped once per stored byte, the text ends
// at the first Ctrl-Z. Returns dst, or nullptr when no byte was stored.
char *text_gets(char *dst, int count, text_stream *s);

// The unread bytes of the current block, which a bulk count may take in
// place: how many, and *p where they are. The block is not cut at a
// Ctrl-Z: whoever takes it ends the text there.
size_t text_unread(const text_stream *s, const unsigned char **p);

// The caller took n of the unread bytes.
void text_take(text_stream *s, size_t n);

// Whether the text is over: at its end, at a Ctrl-Z, or after a failed
// read. Then whether a read failed, and whether it ended at a Ctrl-Z or
// short of a range's end.
bool text_over(const text_stream *s);
bool text_error(const text_stream *s);
bool text_ended_at_ctrl_z(const text_stream *s);
bool text_cut_short(const text_stream *s);

// Whether a chunk read has met the end of the text, the stream's
// end-of-file indicator: set by the read that finds no byte, or the
// Ctrl-Z, not before.
bool text_eof(const text_stream *s);

void text_close(text_stream *s);

#endif
