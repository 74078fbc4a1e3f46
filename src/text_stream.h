// Text-mode input stream: a file read by DOS text rules, a block at a time.
#ifndef LINECOUNT_TEXT_STREAM_H
#define LINECOUNT_TEXT_STREAM_H

#include <stddef.h>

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

// The state of the one open stream. The unread text of the current block
// is buf[pos, end); the bulk counter consumes it in place.
struct text_stream {
	int fd;
	unsigned char *buf;
	size_t pos;
	size_t end;
	size_t block; // bytes asked per read; tests lower it
	bool eof;     // a read found no byte
	bool error;   // a read failed
	bool ended;   // a Ctrl-Z was seen: the text is over
};

// Opens a file for reading; fails on a directory. Only one stream may be
// open at a time: they share the static buffer.
bool text_open(text_stream *s, const char *name);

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
