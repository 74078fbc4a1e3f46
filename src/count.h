// The count of non-blank lines: the run's total and the count of one file.
#ifndef LINECOUNT_COUNT_H
#define LINECOUNT_COUNT_H

#include <stdint.h>

#include "text_stream.h"

// The number of white-space bytes (tab, LF, VT, FF, CR, space) at the
// start of a NUL-terminated chunk.
int leading_space_length(const char *chunk);

// Adds the non-blank chunks of an open stream to *lines (the run's total,
// or a worker's own count), reading until its end of file or a read error;
// text_error() tells which. Whole blocks go to the kernel in use
// (kernels/choice.h).
void count_file(text_stream *s, int64_t *lines);

// The same, one chunk at a time: the definition of the count, which the
// bulk path inside count_file() must match.
void count_file_plain(text_stream *s, int64_t *lines);

#endif
