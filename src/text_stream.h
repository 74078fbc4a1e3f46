// Text-mode input stream: a file read by DOS text rules, a block at a time.
#ifndef LINECOUNT_TEXT_STREAM_H
#define LINECOUNT_TEXT_STREAM_H

#include <stddef.h>
#include <stdint.h>

// Bytes asked of each read, and the size of the one static buffer.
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

// The state of one stream. The unread text of the current block is
// buf[pos, end); the bulk counter consumes it in place.
struct text_stream {
	int fd;
	unsigned char *buf;
	unsigned char *more; // where each read puts its block: buf but for a
			     // first block that a batched read put elsewhere
	size_t pos;
	size_t end;
	size_t block;   // bytes asked per read; tests lower it
	int64_t *lines; // where the count goes: line_total, or a worker's own
	int64_t offset; // in the file, of the byte after the last one read
	int64_t size;   // a regular file's size, or -1: unknown
	// A range of a file (see text_attach_range()): where its text ends,
	// after the first LF at or after this offset; -1 at the file's end.
	int64_t until;
	bool positioned; // read at offset: other ranges share the handle
	bool seeking;    // the range's first LF is still to be found
	bool eof;        // a read found no byte
	bool error;      // a read failed
	bool ended;      // a Ctrl-Z was seen: the text is over
	bool at_end;     // the end is known: the file is not read again
	bool cut_short;  // the file ended before the range's end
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

// A stream over one range of an open file, read at offsets, so that the
// ranges of one file can be read at once through one handle. The chunk
// read starts afresh after every LF, so the ranges cut at LFs count
// together what the whole file counts: the range's text begins after the
// first LF at or after from (at from for the first range) and ends after the
// first LF at or after until (at the end of the file when until is -1).
void text_attach_range(text_stream *s, int fd, unsigned char *buf, int64_t from,
		       bool first, int64_t until, int64_t size);

// A stream over the whole of an open file whose first got bytes, of n
// asked from its start, a batched read put in first (got -1: that read
// failed); the rest is read at offsets, as a range is, into buf.
void text_attach_read(text_stream *s, int fd, unsigned char *first, long got,
		      size_t n, unsigned char *buf, int64_t size);

// Reads the next chunk of at most count - 1 bytes, as fgets(3) does on a
// DOS text stream: each CR is dropped once per stored byte, the text ends
// at the first Ctrl-Z. Returns dst, or nullptr when no byte was stored.
char *text_gets(char *dst, int count, text_stream *s);

// Refills buf with the next block, as read: whoever reads the block ends
// the text at its first Ctrl-Z. Returns false, having set eof or error,
// when no byte came.
bool text_fill(text_stream *s);

bool text_eof(const text_stream *s);
bool text_error(const text_stream *s);
void text_close(text_stream *s);

#endif
