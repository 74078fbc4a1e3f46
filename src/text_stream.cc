// Text-mode input stream: a file read by DOS text rules, a block at a time.
#include "text_stream.h"

#include "platform.h"

static unsigned char block_buffer[text_block_size];

bool text_open(text_stream *s, const char *name)
{
	int fd = file_open(name);
	if (fd == -1)
		return false;
	s->fd = fd;
	s->buf = block_buffer;
	s->pos = 0;
	s->end = 0;
	s->block = text_block_size;
	s->eof = false;
	s->error = false;
	s->ended = false;
	return true;
}

bool text_fill(text_stream *s)
{
	s->pos = 0;
	s->end = 0;
	if (s->eof || s->error)
		return false;
	// After a Ctrl-Z or an end of file the file is never read again: a
	// pipe whose writer stays open would block or yield text past the end.
	if (s->ended) {
		s->eof = true;
		return false;
	}

	long n = file_read(s->fd, s->buf, s->block);
	if (n < 0) {
		s->error = true;
		return false;
	}
	if (n == 0) {
		s->eof = true;
		return false;
	}
	s->end = (size_t)n;
	return true;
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
