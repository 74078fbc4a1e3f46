// The count of non-blank lines: the run's total and the count of one file.
#include "count.h"

#include "kernels/choice.h"

int64_t line_total;

int leading_space_length(const char *chunk)
{
	int i = 0;

	for (;;) {
		unsigned char c = (unsigned char)chunk[i];
		if (c != ' ' && (c < '\t' || c > '\r'))
			return i;
		i++;
	}
}

// A chunk is at most 254 bytes: a longer line counts once per piece that
// holds something other than white space. A NUL ends the piece.
static void count_chunk(text_stream *s, char *line_buffer)
{
	if (text_gets(line_buffer, 255, s) != nullptr &&
	    line_buffer[leading_space_length(line_buffer)] != '\0')
		(*s->lines)++;
}

void count_file_plain(text_stream *s)
{
	char line_buffer[256];

	do
		count_chunk(s, line_buffer);
	while (!text_eof(s) && !text_error(s));
}

void count_file(text_stream *s)
{
	count_kernel k = kernel_in_use();
	char line_buffer[256];

	// A build without kernels, as DOS's, compiles the chunk loop alone.
	if (kernels_built == 0 || k == kernel_plain) {
		count_file_plain(s);
		return;
	}
	// The bulk count takes what it can vouch for of the current block;
	// the chunk read takes the rest, and refills the block. Less than a
	// 64-byte window is left to the chunk read at once.
	do {
		if (s->end - s->pos >= 64)
			s->pos += bulk_count(k, s->buf + s->pos,
					     s->end - s->pos, s->lines);
		count_chunk(s, line_buffer);
	} while (!text_eof(s) && !text_error(s));
}
