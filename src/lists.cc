// Lists of names, read into the store of names a block at a time.
#include "lists.h"

#include <stdint.h>

#include "names.h"
#include "platform.h"

enum list_form : unsigned char {
	form_unknown, // not decided: fewer than list_block bytes seen
	form_nul,     // NUL-ended names, as find -print0 writes
	form_lines,   // lines, LF or CR LF ended
	form_utf16    // lines of UTF-16LE after its byte order mark
};

// The list being read. Its bytes go to buf, read[0, filled); the text
// they give, bytes as they are or UTF-8 made from UTF-16, is
// text[0, text_length), of which text[0, taken) is in the store: a step
// that found no memory is taken again from there.
struct list_state {
	int fd;
	list_form form;
	unsigned char *buf;
	size_t filled;
	const unsigned char *text;
	size_t text_length;
	size_t taken;
	// UTF-16: the first byte of a unit still to come, or -1; a high
	// surrogate waiting for its low half, or 0.
	int odd_byte;
	unsigned high;
};

static list_state list = {-1, form_unknown, nullptr, 0, nullptr, 0, 0, -1, 0};
// The UTF-8 of a block of UTF-16: at most three bytes for each unit.
static unsigned char *utf8_text;
static const size_t utf8_room = list_block / 2 * 3 + 8;

// Whether s[0, n) is UTF-8, each letter whole and in its shortest form.
static bool utf8(const unsigned char *s, size_t n)
{
	for (size_t i = 0; i < n;) {
		unsigned c = s[i];
		size_t len = c < 0x80         ? 1
			     : (c >> 5) == 6  ? 2
			     : (c >> 4) == 14 ? 3
			     : (c >> 3) == 30 ? 4
					      : 0;
		if (len == 0 || i + len > n || (len == 2 && c < 0xc2))
			return false;
		for (size_t k = 1; k < len; k++)
			if ((s[i + k] & 0xc0) != 0x80)
				return false;
		if ((len == 3 && c == 0xe0 && s[i + 1] < 0xa0) ||
		    (len == 4 && (c > 0xf4 || (c == 0xf0 && s[i + 1] < 0x90))))
			return false;
		i += len;
	}
	return true;
}

// Ends the name being made: none when it is empty. A line's CR before its
// LF is dropped; a name that is not UTF-8 is made so where the platform
// says how its tools write text. Everything it needs is had first, so
// that it changes nothing when there is no memory.
static bool end_name(bool line)
{
	size_t n;
	name_made(&n);
	char *scratch = name_room(3 * n + 1);
	if (scratch == nullptr)
		return false;
	char *p = name_made(&n);
	if (line && n > 0 && p[n - 1] == '\r')
		n--;
	name_keep(n);
	if (n == 0)
		return true;
	if (!utf8((const unsigned char *)p, n)) {
		long got = list_name_to_utf8(p, n, scratch, 3 * n + 1);
		if (got >= 0) {
			__builtin_memmove(p, scratch, (size_t)got);
			name_keep((size_t)got);
		}
	}
	return name_end() && name_begin(name_whole);
}

// Takes text[taken, text_length) into the names: each name ends at a NUL,
// and in lines at an LF too. The next NUL is looked for once, not at
// every line, so that a list of lines is read in time linear in its size.
static bool take_text()
{
	const unsigned char *stop = list.text + list.text_length;
	const unsigned char *nul = nullptr; // not looked for yet; stop: none
	while (list.taken < list.text_length) {
		const unsigned char *p = list.text + list.taken;
		size_t n = list.text_length - list.taken;
		// Runs of ends that make no name, as blank lines, are passed
		// over at once.
		size_t made;
		name_made(&made);
		if (made == 0 &&
		    (*p == '\0' || (*p == '\n' && list.form != form_nul))) {
			list.taken++;
			continue;
		}
		if (nul == nullptr || nul < p) {
			nul = (const unsigned char *)__builtin_memchr(p, 0, n);
			if (nul == nullptr)
				nul = stop;
		}
		const unsigned char *end = nul < stop ? nul : nullptr;
		if (list.form != form_nul) {
			const unsigned char *lf =
				(const unsigned char *)__builtin_memchr(
					p, '\n', (size_t)(nul - p));
			if (lf != nullptr)
				end = lf;
		}
		size_t part = end != nullptr ? (size_t)(end - p) : n;
		if (part > 0 && !name_add(p, part))
			return false;
		list.taken += part;
		if (end == nullptr)
			break;
		if (!end_name(*end == '\n'))
			return false;
		// Each name as it ends: the workers, which wait at a block's
		// end for its names, take the first while the rest are read.
		names_publish();
		list.taken++;
	}
	return true;
}

// UTF-8 of one code point.
static size_t utf8_of(unsigned c, unsigned char *out)
{
	if (c < 0x80) {
		out[0] = (unsigned char)c;
		return 1;
	}
	if (c < 0x800) {
		out[0] = (unsigned char)(0xc0 | c >> 6);
		out[1] = (unsigned char)(0x80 | (c & 0x3f));
		return 2;
	}
	if (c < 0x10000) {
		out[0] = (unsigned char)(0xe0 | c >> 12);
		out[1] = (unsigned char)(0x80 | (c >> 6 & 0x3f));
		out[2] = (unsigned char)(0x80 | (c & 0x3f));
		return 3;
	}
	out[0] = (unsigned char)(0xf0 | c >> 18);
	out[1] = (unsigned char)(0x80 | (c >> 12 & 0x3f));
	out[2] = (unsigned char)(0x80 | (c >> 6 & 0x3f));
	out[3] = (unsigned char)(0x80 | (c & 0x3f));
	return 4;
}

// UTF-16LE made UTF-8, a unit at a time, into utf8_text; a surrogate
// without its other half is U+FFFD, as a decoder's replacement.
static size_t from_utf16(const unsigned char *p, size_t n)
{
	unsigned char *out = utf8_text;
	for (size_t i = 0; i < n; i++) {
		if (list.odd_byte < 0) {
			list.odd_byte = p[i];
			continue;
		}
		unsigned unit = (unsigned)list.odd_byte | (unsigned)p[i] << 8;
		list.odd_byte = -1;
		if (unit >= 0xdc00 && unit < 0xe000 && list.high != 0) {
			out += utf8_of(0x10000 + ((list.high - 0xd800) << 10) +
					       (unit - 0xdc00),
				       out);
			list.high = 0;
			continue;
		}
		if (list.high != 0)
			out += utf8_of(0xfffd, out);
		list.high = 0;
		if (unit >= 0xd800 && unit < 0xdc00)
			list.high = unit;
		else if (unit >= 0xdc00 && unit < 0xe000)
			out += utf8_of(0xfffd, out);
		else
			out += utf8_of(unit, out);
	}
	return (size_t)(out - utf8_text);
}

// Decides the mark and the form from the bytes read so far, at_end when
// the list has no more. Returns the bytes of buf that the mark takes, or
// -1 while too few are read to decide. A mark is whole by then: the form
// waits for a NUL, which no mark's first bytes hold, or list_block bytes,
// or the end.
static long decide(bool at_end)
{
	const unsigned char *p = list.buf;
	size_t n = list.filled;
	size_t mark = 0;
	if (n >= 2 && p[0] == 0xff && p[1] == 0xfe)
		mark = 2;
	else if (n >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
		mark = 3;
	if (mark == 2)
		list.form = form_utf16;
	else if (__builtin_memchr(p + mark, 0, n - mark) != nullptr)
		list.form = form_nul;
	else if (at_end || n == list_block)
		list.form = form_lines;
	else
		return -1;
	return (long)mark;
}

// Makes text of buf[from, filled).
static bool make_text(size_t from)
{
	list.taken = 0;
	if (list.form != form_utf16) {
		list.text = list.buf + from;
		list.text_length = list.filled - from;
		return true;
	}
	if (utf8_text == nullptr)
		utf8_text = memory_get(utf8_room);
	if (utf8_text == nullptr)
		return false;
	list.text = utf8_text;
	list.text_length = from_utf16(list.buf + from, list.filled - from);
	return true;
}

static void close_list()
{
	file_close(list.fd);
	list.fd = -1;
}

bool list_open(const char *path)
{
	int64_t size;
	int fd = file_open_sized(path, &size);
	if (fd == -1)
		return false;
	list = {fd, form_unknown, list.buf, 0, nullptr, 0, 0, -1, 0};
	// A regular list's names are about its size: the store holds them
	// in room of that size, not more.
	if (size >= 0)
		names_expect((size_t)size + 1);
	return true;
}

// The list's end: its last name, which has no end of its own, and a high
// surrogate without its low half.
static list_step end_list()
{
	if (list.high != 0) {
		if (!name_add("\xef\xbf\xbd", 3))
			return list_no_memory;
		list.high = 0;
	}
	if (!end_name(list.form != form_nul))
		return list_no_memory;
	names_publish();
	close_list();
	return list_ended;
}

list_step list_read()
{
	// What a step short of memory left of the text is taken first.
	if (list.taken < list.text_length) {
		bool took = take_text();
		names_publish();
		if (!took)
			return list_no_memory;
		return list_more;
	}
	if (list.buf == nullptr)
		list.buf = memory_get(list_block);
	if (list.buf == nullptr)
		return list_no_memory;
	// The first block of UTF-16, whose text found no memory for its
	// UTF-8, is decided again as it was read rather than read past.
	bool unmade = list.form == form_unknown && list.filled >= 2 &&
		      list.buf[0] == 0xff && list.buf[1] == 0xfe;
	bool at_end = false;
	if (!unmade) {
		if (list.form != form_unknown)
			list.filled = 0;
		long got = file_read(list.fd, list.buf + list.filled,
				     list_block - list.filled);
		if (got < 0) {
			close_list();
			return list_failed;
		}
		list.filled += (size_t)got;
		at_end = got == 0;
	}
	size_t from = 0;
	if (list.form == form_unknown) {
		long mark = decide(at_end);
		if (mark < 0)
			return list_more;
		from = (size_t)mark;
		// A new name begins the list's names.
		if (!name_begin(name_whole))
			return list_no_memory;
	}
	if (at_end && list.filled == from)
		return end_list();
	if (!make_text(from)) {
		list.form = form_unknown;
		return list_no_memory;
	}
	bool took = take_text();
	names_publish();
	if (!took)
		return list_no_memory;
	// A list of lines decided on its last bytes ends with them.
	if (at_end)
		return end_list();
	return list_more;
}
