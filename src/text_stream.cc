// Text-mode input stream: a file read by DOS text rules, a block at a time.
#include "text_stream.h"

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
	s->source = text_whole;
	s->progress = text_reading;
	s->seeking = false;
	s->cut_short = false;
	s->buf = buf;
	s->more = buf;
	s->pos = 0;
	s->end = 0;
	s->block = text_block_size;
	s->offset = 0;
	s->size = size;
	s->until = -1;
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
	s->source = text_range;
	s->offset = from;
	s->until = until;
	s->seeking = !first;
}

void text_attach_read(text_stream *s, int fd, unsigned char *first, long got,
		      size_t n, unsigned char *buf, int64_t size)
{
	text_attach(s, fd, buf, size);
	s->source = text_first_read;
	if (got < 0) {
		s->progress = text_failed;
		return;
	}
	if (got == 0) {
		s->progress = text_ended;
		return;
	}
	// As a block read: short of what was asked and at the file's size,
	// it is the end.
	s->buf = first;
	s->end = (size_t)got;
	s->offset = got;
	if ((size_t)got < n && size > 0 && got == size)
		s->progress = text_last;
}

void text_set_block(text_stream *s, size_t block)
{
	s->block = block;
}

static long read_block(text_stream *s)
{
#if LINECOUNT_WORKERS
	if (s->source != text_whole)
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

// The text is over where it was to end: at the file's end, or short of
// the range's.
static void end_here(text_stream *s, bool short_of_range)
{
	s->cut_short = short_of_range;
	s->progress = text_ended;
}

// What a range makes of a block read at offset at: where its text starts,
// 0 but in the block where the range's first LF is found.
enum range_start {
	start_here,   // in this block, at *start
	start_later,  // the LF is not in this block: read on
	start_nowhere // the range holds no text
};

static range_start find_range_start(text_stream *s, int64_t at, size_t n,
				    bool file_end, size_t *start)
{
	*start = 0;
	if (!s->seeking)
		return start_here;
	*start = index_after_lf(s->buf, 0, n);
	if (*start == 0) {
		if (!file_end)
			return start_later;
		end_here(s, s->until >= 0);
		return start_nowhere;
	}
	s->seeking = false;
	// An LF at or after until: the range before this one runs on to it,
	// and this one holds no text.
	if (s->until >= 0 && at + (int64_t)*start - 1 >= s->until) {
		end_here(s, false);
		return start_nowhere;
	}
	return start_here;
}

// Cuts the block read at offset at just after the range's last LF, when
// that lies in it, from start on. Returns where the block's text ends.
static size_t trim_range_end(text_stream *s, int64_t at, size_t start, size_t n)
{
	if (s->until < 0 || s->until >= s->offset)
		return n;
	size_t from = s->until > at ? (size_t)(s->until - at) : 0;
	size_t cut = index_after_lf(s->buf, from > start ? from : start, n);
	if (cut == 0)
		return n;
	s->progress = text_last;
	return cut;
}

// Refills buf with the next block, as read. Returns false, the text
// being over, when no byte came.
static bool fill(text_stream *s)
{
	s->buf = s->more;
	s->pos = 0;
	s->end = 0;
	if (s->progress == text_last)
		s->progress = text_ended;
	if (s->progress != text_reading)
		return false;
	for (;;) {
		int64_t at = s->offset; // where buf[0] is in the file
		long got = read_block(s);
		if (got < 0) {
			s->progress = text_failed;
			return false;
		}
		if (got == 0) {
			end_here(s, s->until >= 0);
			return false;
		}
		s->offset += got;
		size_t n = (size_t)got;
		// A read short of what was asked that ends at the file's size
		// is at the end: another would only return 0.
		bool file_end =
			n < s->block && s->size > 0 && s->offset == s->size;
		size_t start;
		range_start found =
			find_range_start(s, at, n, file_end, &start);
		if (found == start_later)
			continue;
		if (found == start_nowhere)
			return false;
		size_t end = trim_range_end(s, at, start, n);
		if (file_end) {
			s->cut_short =
				s->progress != text_last && s->until >= 0;
			s->progress = text_last;
		}
		if (start < end) {
			s->pos = start;
			s->end = end;
			return true;
		}
		if (s->progress == text_last) {
			s->progress = text_ended;
			return false;
		}
	}
}

// The block is not cut at a Ctrl-Z as it is read: the text ends there,
// when the reader gets to it, and the block is dropped.
static void end_at_ctrl_z(text_stream *s)
{
	s->progress = text_ctrl_z;
	s->buf = s->more;
	s->pos = 0;
	s->end = 0;
}

// The next byte of the text, or -1 when there is none.
static int next_byte(text_stream *s)
{
	if (s->pos == s->end && !fill(s))
		return -1;
	int c = s->buf[s->pos++];
	if (c == 0x1a) {
		end_at_ctrl_z(s);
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

size_t text_unread(const text_stream *s, const unsigned char **p)
{
	*p = s->buf + s->pos;
	return s->end - s->pos;
}

void text_take(text_stream *s, size_t n)
{
	s->pos += n;
}

bool text_over(const text_stream *s)
{
	return s->progress >= text_ended;
}

bool text_eof(const text_stream *s)
{
	return s->progress == text_ended || s->progress == text_ctrl_z;
}

bool text_error(const text_stream *s)
{
	return s->progress == text_failed;
}

bool text_ended_at_ctrl_z(const text_stream *s)
{
	return s->progress == text_ctrl_z;
}

bool text_cut_short(const text_stream *s)
{
	return s->cut_short;
}

void text_close(text_stream *s)
{
	file_close(s->fd);
	s->fd = -1;
}
