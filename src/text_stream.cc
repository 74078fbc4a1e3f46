// Text-mode input stream: a file read by DOS text rules, a block at a time.
#include "text_stream.h"

#include "count.h"
#include "platform.h"

// Aligned to a cache line: the copy into it is some 5 per cent faster than
// into a buffer only 32-byte aligned. Got at the start of the run rather
// than a static array, so that the program starts under any limit on its
// memory that leaves it room to say it has too little.
static unsigned char *block_buffer;

bool text_setup()
{
	if (block_buffer == nullptr)
		block_buffer = memory_get(text_block_size);
	return block_buffer != nullptr;
}

void text_attach(text_stream *s, int fd, unsigned char *buf, int64_t size)
{
	s->fd = fd;
	s->buf = buf;
	s->more = buf;
	s->pos = 0;
	s->end = 0;
	s->block = text_block_size;
	s->lines = &line_total;
	s->offset = 0;
	s->size = size;
	s->until = -1;
	s->positioned = false;
	s->seeking = false;
	s->eof = false;
	s->error = false;
	s->ended = false;
	s->at_end = false;
	s->cut_short = false;
}

void text_use(text_stream *s, int fd, int64_t size)
{
	text_attach(s, fd, block_buffer, size);
}

bool text_open(text_stream *s, const char *name)
{
	int64_t size;
	if (!text_setup())
		return false;
	int fd = file_open_sized(name, &size);
	if (fd == -1)
		return false;
	text_use(s, fd, size);
	return true;
}

void text_attach_range(text_stream *s, int fd, unsigned char *buf, int64_t from,
		       bool first, int64_t until, int64_t size)
{
	text_attach(s, fd, buf, size);
	s->offset = from;
	s->until = until;
	s->positioned = true;
	s->seeking = !first;
}

void text_attach_read(text_stream *s, int fd, unsigned char *first, long got,
		      size_t n, unsigned char *buf, int64_t size)
{
	text_attach(s, fd, buf, size);
	s->positioned = true;
	if (got < 0) {
		s->error = true;
		return;
	}
	if (got == 0) {
		s->eof = true;
		return;
	}
	// As text_fill() takes a block: short of what was asked and at the
	// file's size, it is the end.
	s->buf = first;
	s->end = (size_t)got;
	s->offset = got;
	s->at_end = (size_t)got < n && size > 0 && got == size;
}

static long read_block(text_stream *s)
{
#if LINECOUNT_THREADS
	if (s->positioned)
		return file_read_at(s->fd, s->buf, s->block, s->offset);
#endif
	return file_read(s->fd, s->buf, s->block);
}

// The index just past the first LF of buf[from, end), or 0 when none.
static size_t index_after_lf(const unsigned char *buf, size_t from, size_t end)
{
	// The builtin: the DOS build has no <string.h>, but a memchr().
	const void *lf = __builtin_memchr(buf + from, '\n', end - from);
	return lf == nullptr ? 0
			     : (size_t)((const unsigned char *)lf - buf) + 1;
}

bool text_fill(text_stream *s)
{
	s->buf = s->more;
	s->pos = 0;
	s->end = 0;
	if (s->eof || s->error)
		return false;
	// After a Ctrl-Z or the end the file is never read again: a pipe
	// whose writer stays open would block or yield text past the end.
	if (s->ended || s->at_end) {
		s->eof = true;
		return false;
	}

	for (;;) {
		int64_t at = s->offset; // where buf[0] is in the file
		long n = read_block(s);
		if (n < 0) {
			s->error = true;
			return false;
		}
		if (n == 0) {
			s->cut_short = s->until >= 0;
			s->eof = true;
			return false;
		}
		s->offset += n;
		size_t start = 0;
		size_t end = (size_t)n;
		// A read short of what was asked that ends at the file's size
		// is at the end: another would only return 0.
		bool file_end =
			end < s->block && s->size > 0 && s->offset == s->size;

		if (s->seeking) {
			start = index_after_lf(s->buf, 0, end);
			if (start == 0) {
				if (!file_end)
					continue;
				s->cut_short = s->until >= 0;
				s->eof = true;
				return false;
			}
			s->seeking = false;
			// An LF at or after until: the range before this one
			// runs on to it, and this one holds no text.
			if (s->until >= 0 &&
			    at + (int64_t)start - 1 >= s->until) {
				s->eof = true;
				return false;
			}
		}
		if (s->until >= 0 && s->until < s->offset) {
			size_t from =
				s->until > at ? (size_t)(s->until - at) : 0;
			size_t cut = index_after_lf(
				s->buf, from > start ? from : start, end);
			if (cut != 0) {
				end = cut;
				s->at_end = true;
			}
		}
		if (file_end) {
			s->cut_short = !s->at_end && s->until >= 0;
			s->at_end = true;
		}
		if (start < end) {
			s->pos = start;
			s->end = end;
			return true;
		}
		if (s->at_end) {
			s->eof = true;
			return false;
		}
	}
}

// The next byte of the text, or -1 when there is none.
static int next_byte(text_stream *s)
{
	if (s->pos == s->end && !text_fill(s))
		return -1;
	int c = s->buf[s->pos++];
	// The block is not cut at a Ctrl-Z as it is read: the text ends here,
	// when the reader gets to it.
	if (c == 0x1a) {
		s->ended = true;
		text_fill(s);
		return -1;
	}
	return c;
}

char *text_gets(char *dst, int count, text_stream *s)
{
	int stored = 0;

	while (stored < count - 1) {
		int c = next_byte(s);
		if (c == '\r')
			c = next_byte(s);
		if (c == -1)
			break;
		dst[stored++] = (char)c;
		if (c == '\n')
			break;
	}
	if (stored == 0 && count > 1)
		return nullptr;
	if (count > 0)
		dst[stored] = '\0';
	return count > 0 ? dst : nullptr;
}

bool text_eof(const text_stream *s)
{
	return s->eof;
}

bool text_error(const text_stream *s)
{
	return s->error;
}

void text_close(text_stream *s)
{
	file_close(s->fd);
	s->fd = -1;
}
