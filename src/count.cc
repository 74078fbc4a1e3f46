// The count of non-blank lines: the run's total and the count of one file.
#include "count.h"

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

void count_file(text_stream *s)
{
	char line_buffer[256];

	// A chunk is at most 254 bytes: a longer line counts once per piece
	// that holds something other than white space. A NUL ends the piece.
	do {
		if (text_gets(line_buffer, 255, s) != nullptr &&
		    line_buffer[leading_space_length(line_buffer)] != '\0')
			line_total++;
	} while (!text_eof(s) && !text_error(s));
}
