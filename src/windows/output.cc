// Standard output and standard error on Windows: UTF-16 to a console,
// the bytes as they are to a file or a pipe, each LF as CR LF.
#include "platform.h"

#include <windows.h>

// A console shows the UTF-8 text rightly only as UTF-16 through
// WriteConsoleW, whatever its code page: Wine's console and those before
// Windows 10 1903 garble UTF-8 bytes written with WriteFile.
struct output {
	DWORD which; // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
	bool failed;
	size_t used;
	char buf[8192];
};

static output out = {STD_OUTPUT_HANDLE, false, 0, {}};
static output err = {STD_ERROR_HANDLE, false, 0, {}};
// UTF-8 never takes fewer bytes than UTF-16 takes units.
static wchar_t wide[sizeof out.buf];

static bool write_bytes(HANDLE h, const char *p, size_t n)
{
	while (n > 0) {
		DWORD done;
		if (!WriteFile(h, p, (DWORD)n, &done, nullptr) || done == 0)
			return false;
		p += done;
		n -= done;
	}
	return true;
}

static bool write_console(HANDLE h, const wchar_t *p, size_t n)
{
	while (n > 0) {
		DWORD done;
		if (!WriteConsoleW(h, p, (DWORD)n, &done, nullptr) || done == 0)
			return false;
		p += done;
		n -= done;
	}
	return true;
}

// How many of the n bytes make whole UTF-8 letters: a letter cut by the
// end of the buffer waits for its last bytes, or it would be shown as
// two wrong ones. A byte that starts nothing is no letter to wait for.
static size_t whole_letters(const char *p, size_t n)
{
	size_t start = n;
	for (int back = 0; back < 3 && start > 0; back++) {
		unsigned char c = (unsigned char)p[start - 1];
		if ((c & 0xc0) != 0x80)
			break;
		start--;
	}
	if (start == 0)
		return n;
	unsigned char lead = (unsigned char)p[start - 1];
	size_t len = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
	return n - start + 1 < len && len > 1 ? start - 1 : n;
}

// Writes what is buffered; at the end, a cut letter goes out as it is.
static void drain(output *o, bool at_end)
{
	HANDLE h = GetStdHandle(o->which);
	DWORD mode;
	size_t n = o->used;

	if (o->failed || n == 0) {
		o->used = 0;
		return;
	}
	if (h == nullptr || h == INVALID_HANDLE_VALUE) {
		o->failed = true;
	} else if (GetConsoleMode(h, &mode) == 0) {
		o->failed = !write_bytes(h, o->buf, n);
	} else {
		if (!at_end)
			n = whole_letters(o->buf, n);
		int w = MultiByteToWideChar(
			CP_UTF8, 0, o->buf, (int)n, wide,
			(int)(sizeof wide / sizeof wide[0]));
		o->failed = w <= 0 || !write_console(h, wide, (size_t)w);
	}
	for (size_t i = n; i < o->used; i++)
		o->buf[i - n] = o->buf[i];
	o->used -= n;
}

static void put_byte(output *o, char c)
{
	if (o->used == sizeof o->buf)
		drain(o, false);
	o->buf[o->used++] = c;
}

// Each LF goes out as CR LF, as the C library's text streams wrote it.
static void put(output *o, const char *s)
{
	for (; *s != '\0'; s++) {
		if (*s == '\n')
			put_byte(o, '\r');
		put_byte(o, *s);
	}
}

void out_write(const char *s)
{
	put(&out, s);
}

bool out_flush()
{
	drain(&out, true);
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
	drain(&err, true);
}
