// The count of non-blank lines: the run's total and the count of one file.
#include "count.h"

#include "kernels/choice.h"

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
static void count_chunk(text_stream *s, char *line_buffer, int64_t *lines)
{
	if (text_gets(line_buffer, 255, s) != nullptr &&
	    line_buffer[leading_space_length(line_buffer)] != '\0')
		(*lines)++;
}

void count_file_plain(text_stream *s, int64_t *lines)
{
	char line_buffer[256];

	do
		count_chunk(s, line_buffer, lines);
	while (!text_over(s));
}

void count_file(text_stream *s, int64_t *lines)
{
	count_kernel k = kernel_in_use();
	char line_buffer[256];

	// A build without kernels, as DOS's, compiles the chunk loop alone.
	if (kernels_built == 0 || k == kernel_plain) {
		count_file_plain(s, lines);
		return;
	}
	// The bulk count takes what it can vouch for of the current block;
	// the chunk read takes the rest, and refills the block. Less than a
	// 64-byte window is left to the chunk read at once.
	do {
		const unsigned char *p;
		size_t n = text_unread(s, &p);
		if (n >= 64)
			text_take(s, bulk_count(k, p, n, lines));
		count_chunk(s, line_buffer, lines);
	} while (!text_over(s));
}
