// Standard output and standard error through write(2), on POSIX.
#include "platform.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

// A stream of our own: the C library's streams give up on EAGAIN and
// lose what was buffered.
struct output {
	int fd;
	bool failed;
	size_t used;
	char buf[8192];
};

static output out = {STDOUT_FILENO, false, 0, {}};
static output err = {STDERR_FILENO, false, 0, {}};

// Writes all n bytes. A descriptor left non-blocking by whoever gave it
// to us (a pipe whose reader is slow) is waited on until it takes more.
static bool write_all(int fd, const char *p, size_t n)
{
	while (n > 0) {
		ssize_t done = write(fd, p, n);
		if (done >= 0) {
			p += done;
			n -= (size_t)done;
			continue;
		}
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN && errno != EWOULDBLOCK)
			return false;
		struct pollfd pf = {fd, POLLOUT, 0};
		if (poll(&pf, 1, -1) == -1 && errno != EINTR)
			return false;
	}
	return true;
}

static void drain(output *o)
{
	if (!o->failed && !write_all(o->fd, o->buf, o->used))
		o->failed = true;
	o->used = 0;
}

static void put(output *o, const char *s)
{
	for (; *s != '\0'; s++) {
		if (o->used == sizeof o->buf)
			drain(o);
		o->buf[o->used++] = *s;
	}
}

void out_write(const char *s)
{
	put(&out, s);
}

bool out_flush()
{
	drain(&out);
	return !out.failed;
}

// One write for the whole message, so that it is not broken up by
// another program writing to the same place; only a message longer than
// the buffer goes out in pieces.
void err_write(const char *a, const char *b, const char *c, const char *d)
{
	put(&err, a);
	put(&err, b);
	put(&err, c);
	put(&err, d);
	drain(&err);
}
