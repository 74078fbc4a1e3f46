// Standard output and standard error through the C library's streams, on
// the platforms that have one (POSIX and Windows).
#include <cstdio>

#include "platform.h"

void out_write(const char *s)
{
	fputs(s, stdout);
}

// Flushed and then checked, since a write that failed while buffered
// shows only in the stream's error indicator.
bool out_flush()
{
	return fflush(stdout) == 0 && !ferror(stdout);
}

// Standard error is unbuffered: one call, so the message is written whole.
void err_write(const char *a, const char *b, const char *c)
{
	fprintf(stderr, "%s%s%s", a, b, c);
}
