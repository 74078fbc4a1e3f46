// The DOS side of the platform layer: files, output and exit through
// INT 21h, and the few C library functions the compiler may call.
#include "platform.h"

#include "dos.h"

void dos_call(dos_regs *r)
{
	uint16_t ax = r->ax, bx = r->bx, cx = r->cx, dx = r->dx;
	bool carry;

	asm volatile("int $0x21"
		     : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry)
		     :
		     : "si", "di", "memory");
	r->ax = ax;
	r->bx = bx;
	r->cx = cx;
	r->dx = dx;
	r->carry = carry;
}

void dos_exit(int status)
{
	asm volatile("int $0x21" : : "a"(0x4c00 | (status & 0xff)));
	__builtin_unreachable();
}

// 3Dh opens with read access in compatibility mode, as the C library's
// fopen did. DOS fails on a directory by itself.
int file_open(const char *name)
{
	dos_regs r = {0x3d00, 0, 0, dos_offset(name), false};
	dos_call(&r);
	return r.carry ? -1 : r.ax;
}

// 3Fh reads from a handle into DS:DX.
long file_read(int fd, unsigned char *buf, size_t n)
{
	dos_regs r = {0x3f00, (uint16_t)fd, (uint16_t)n, dos_offset(buf),
		      false};
	dos_call(&r);
	return r.carry ? -1 : r.ax;
}

// Sizes are not looked at: a file is read until a read returns 0.
int file_open_sized(const char *name, int64_t *size)
{
	*size = -1;
	return file_open(name);
}

// 3Eh closes the handle.
void file_close(int fd)
{
	dos_regs r = {0x3e00, (uint16_t)fd, 0, 0, false};
	dos_call(&r);
}

// The one stream's block, of the size the build gives the stream: the
// program, its data and its stack share one 64 KiB segment, so it is
// there from the start.
alignas(64) static unsigned char block[LINECOUNT_BLOCK_SIZE];
static bool block_given;

unsigned char *memory_get(size_t n)
{
	if (block_given || n > sizeof block)
		return nullptr;
	block_given = true;
	return block;
}

// The interface's: other platforms free what p points to.
// cppcheck-suppress constParameter
void memory_release(unsigned char *p, size_t)
{
	if (p == block)
		block_given = false;
}

// Text on its way to a DOS handle (40h), each LF written as CR LF.
struct text_out {
	uint16_t handle;
	uint16_t len;
	bool failed;
	char buf[256];
};

static text_out out = {1, 0, false, {}};
static text_out err = {2, 0, false, {}};

// A write that takes fewer bytes than asked has met a full disk.
static void drain(text_out *t)
{
	if (t->len == 0)
		return;
	dos_regs r = {0x4000, t->handle, t->len, dos_offset(t->buf), false};
	dos_call(&r);
	if (r.carry || r.ax != t->len)
		t->failed = true;
	t->len = 0;
}

static void put(text_out *t, const char *s)
{
	for (; *s != '\0'; s++) {
		if (t->len + 2u > sizeof t->buf)
			drain(t);
		if (*s == '\n')
			t->buf[t->len++] = '\r';
		t->buf[t->len++] = *s;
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

void err_write(const char *a, const char *b, const char *c, const char *d)
{
	put(&err, a);
	put(&err, b);
	put(&err, c);
	put(&err, d);
	drain(&err);
}

// What the compiler may call for copies and clearing, and what the
// stream calls; there is no C library to bring them.
extern "C" {

void *memset(void *dst, int c, size_t n)
{
	unsigned char *d = (unsigned char *)dst;
	while (n-- > 0)
		*d++ = (unsigned char)c;
	return dst;
}

void *memcpy(void *dst, const void *src, size_t n)
{
	unsigned char *d = (unsigned char *)dst;
	const unsigned char *s = (const unsigned char *)src;
	while (n-- > 0)
		*d++ = *s++;
	return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
	unsigned char *d = (unsigned char *)dst;
	const unsigned char *s = (const unsigned char *)src;
	if (d < s)
		return memcpy(dst, src, n);
	while (n-- > 0)
		d[n] = s[n];
	return dst;
}

void *memchr(const void *p, int c, size_t n)
{
	const unsigned char *s = (const unsigned char *)p;
	for (; n > 0; s++, n--)
		if (*s == (unsigned char)c)
			return (void *)s;
	return nullptr;
}
}
