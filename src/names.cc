// The names of the run, in the order they are counted and reported.
#include "names.h"

#include "platform.h"

// The command line's words after the program's name, as given, and the
// next of them still to be taken.
static char *const *args;
static int n_args;
static int next_arg;

// The names known. Only the thread that reads the lists writes these, and
// it publishes each with a release store, once what it says is in place,
// so that any thread that reads them may read the names below known.
static int known;
static bool complete;
static bool failed;
static const char *failed_list;

static void set_complete()
{
	__atomic_store_n(&complete, true, __ATOMIC_RELEASE);
}

#if LINECOUNT_LISTS
static bool lists_wanted;

static void set_failed(const char *list)
{
	failed_list = list;
	__atomic_store_n(&failed, true, __ATOMIC_RELEASE);
}
#endif

// Without lists, the names are the command line's words themselves.
static const char *word_at(int i)
{
	return args[i];
}

#if LINECOUNT_LISTS
// The names before the first word that may name a list are those words,
// read where they are rather than stored again.
static int leading;

// Where the later names are, a pointer each, in blocks that never move:
// block k holds 2^k times first_block of them, so that a few dozen blocks
// hold more names than memory would.
static const int first_block_bits = 10;
static const int most_blocks = 40;
static const char **blocks[most_blocks];

// Stored name i's place: the block, and the index in it.
static const char **place_of(int i)
{
	unsigned long long j =
		(unsigned long long)i + (1ULL << first_block_bits);
	int top = 63 - __builtin_clzll(j);
	int k = top - first_block_bits;
	if (blocks[k] == nullptr)
		return nullptr;
	return &blocks[k][j - (1ULL << top)];
}

static bool make_place(int i)
{
	unsigned long long j =
		(unsigned long long)i + (1ULL << first_block_bits);
	int k = 63 - __builtin_clzll(j) - first_block_bits;
	if (k >= most_blocks)
		return false;
	if (blocks[k] == nullptr) {
		size_t n = (size_t)1 << (k + first_block_bits);
		blocks[k] = (const char **)memory_get(n * sizeof(char *));
	}
	return blocks[k] != nullptr;
}

// Stores name as the next one, and publishes it.
static bool publish(const char *name)
{
	if (!make_place(known - leading))
		return false;
	*place_of(known - leading) = name;
	__atomic_store_n(&known, known + 1, __ATOMIC_RELEASE);
	return true;
}

// The text of the listed names, in chunks that never move: each name is
// NUL-terminated in one of them. The name being read is at
// chunk[start, used).
static const size_t chunk_least = 1 << 20;
static char *chunk;
static size_t chunk_size;
static size_t used;
static size_t start;

// Room for n more bytes of the name being read: a fresh chunk, where the
// name so far moves, when this one is full.
static bool room_for(size_t n)
{
	if (chunk != nullptr && used + n <= chunk_size)
		return true;
	size_t part = used - start;
	size_t size = chunk_least;
	while (size < 2 * (part + n))
		size *= 2;
	char *fresh = (char *)memory_get(size);
	if (fresh == nullptr)
		return false;
	for (size_t k = 0; k < part; k++)
		fresh[k] = chunk[start + k];
	chunk = fresh;
	chunk_size = size;
	start = 0;
	used = part;
	return true;
}

static bool add_bytes(const unsigned char *p, size_t n)
{
	if (!room_for(n))
		return false;
	for (size_t k = 0; k < n; k++)
		chunk[used + k] = (char)p[k];
	used += n;
	return true;
}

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

// Ends the name being read: none when it is empty. A line's CR before its
// LF is dropped; a name that is not UTF-8 is made so where the platform
// says how its tools write text.
static bool end_name(bool line)
{
	size_t n = used - start;
	if (line && n > 0 && chunk[used - 1] == '\r')
		n--;
	used = start + n;
	if (n == 0)
		return true;
	if (!utf8((const unsigned char *)chunk + start, n)) {
		if (!room_for(3 * n + 1))
			return false;
		long got = list_name_to_utf8(chunk + start, n, chunk + used,
					     3 * n + 1);
		if (got >= 0) {
			for (long k = 0; k < got; k++)
				chunk[start + k] = chunk[used + k];
			used = start + (size_t)got;
		}
	}
	if (!room_for(1))
		return false;
	chunk[used++] = '\0';
	const char *name = chunk + start;
	start = used;
	return publish(name);
}

// The list being read, and what it has shown of its form.
enum list_form : unsigned char {
	form_unknown, // no name ended yet
	form_nul,     // NUL-ended words, as find -print0 writes
	form_lines,   // lines, LF or CR LF ended
	form_utf16    // lines of UTF-16LE after its byte order mark
};
static const size_t list_block = 64 << 10;
static unsigned char *list_buf;
static int list_fd = -1;
static const char *list_name;
static list_form form;
static bool list_started; // its first bytes, which may be a mark, seen
static int odd_byte = -1; // UTF-16: the first byte of a unit, or -1
static unsigned high;     // UTF-16: a high surrogate waiting, or 0

// Adds text of the list, in its form, to the names: each name ends at a
// NUL, and in lines at an LF too.
static bool take_text(const unsigned char *p, size_t n)
{
	while (n > 0) {
		const unsigned char *nul =
			(const unsigned char *)__builtin_memchr(p, 0, n);
		const unsigned char *end = nul;
		if (form == form_lines || form == form_utf16) {
			const unsigned char *lf =
				(const unsigned char *)__builtin_memchr(
					p, '\n', nul != nullptr ? nul - p : n);
			if (lf != nullptr)
				end = lf;
		}
		size_t part = end != nullptr ? (size_t)(end - p) : n;
		if (!add_bytes(p, part))
			return false;
		if (end == nullptr)
			return true;
		if (!end_name(*end == '\n'))
			return false;
		p = end + 1;
		n -= part + 1;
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

// UTF-16LE made UTF-8, a unit at a time; a surrogate without its other
// half is U+FFFD, as a decoder's replacement.
static bool take_utf16(const unsigned char *p, size_t n)
{
	unsigned char out[8];
	for (size_t i = 0; i < n; i++) {
		if (odd_byte < 0) {
			odd_byte = p[i];
			continue;
		}
		unsigned unit = (unsigned)odd_byte | (unsigned)p[i] << 8;
		odd_byte = -1;
		size_t len = 0;
		if (unit >= 0xdc00 && unit < 0xe000 && high != 0) {
			len = utf8_of(0x10000 + ((high - 0xd800) << 10) +
					      (unit - 0xdc00),
				      out);
			high = 0;
		} else {
			if (high != 0)
				len = utf8_of(0xfffd, out);
			high = 0;
			if (unit >= 0xd800 && unit < 0xdc00)
				high = unit;
			else if (unit >= 0xdc00 && unit < 0xe000)
				len += utf8_of(0xfffd, out + len);
			else
				len += utf8_of(unit, out + len);
		}
		if (len > 0 && !take_text(out, len))
			return false;
	}
	return true;
}

// The first bytes of a list: a byte order mark says its encoding, and the
// first block that ends a name says its form: NUL-ended words where it
// holds a NUL.
static bool take_block(const unsigned char *p, size_t n)
{
	if (!list_started) {
		list_started = true;
		if (n >= 2 && p[0] == 0xff && p[1] == 0xfe) {
			form = form_utf16;
			p += 2;
			n -= 2;
		} else if (n >= 3 && p[0] == 0xef && p[1] == 0xbb &&
			   p[2] == 0xbf) {
			p += 3;
			n -= 3;
		}
	}
	if (form == form_utf16)
		return take_utf16(p, n);
	if (form == form_unknown && __builtin_memchr(p, 0, n) != nullptr)
		form = form_nul;
	else if (form == form_unknown &&
		 __builtin_memchr(p, '\n', n) != nullptr)
		form = form_lines;
	return take_text(p, n);
}

// Opens the list of a word @name, where name opens as a file.
static bool open_list(const char *word)
{
	if (word[0] != '@')
		return false;
	int fd = file_open(word + 1);
	if (fd == -1)
		return false;
	list_fd = fd;
	list_name = word + 1;
	form = form_unknown;
	list_started = false;
	odd_byte = -1;
	high = 0;
	return true;
}

// Reads the next block of the list. Returns false, having said why,
// when no more names will come of it or of the run.
static bool read_list()
{
	if (list_buf == nullptr)
		list_buf = memory_get(list_block);
	if (list_buf == nullptr) {
		set_failed(nullptr);
		return false;
	}
	long got = file_read(list_fd, list_buf, list_block);
	if (got < 0) {
		set_failed(list_name);
		return false;
	}
	if (got == 0) {
		file_close(list_fd);
		list_fd = -1;
		// A last name without its end, and a lone high surrogate.
		if ((high != 0 &&
		     !add_bytes((const unsigned char *)"\xef\xbf\xbd", 3)) ||
		    !end_name(form != form_nul)) {
			set_failed(nullptr);
			return false;
		}
		return true;
	}
	if (!take_block(list_buf, (size_t)got)) {
		set_failed(nullptr);
		return false;
	}
	return true;
}
#endif

void names_from_args(int argc, char *const argv[], bool lists)
{
	args = argv + 1;
	n_args = argc > 1 ? argc - 1 : 0;
	next_arg = 0;
	known = 0;
	complete = false;
	failed = false;
	failed_list = nullptr;
#if LINECOUNT_LISTS
	lists_wanted = lists;
	// The words before the first that may name a list are names at once.
	while (next_arg < n_args && (!lists || args[next_arg][0] != '@'))
		next_arg++;
	leading = next_arg;
	known = next_arg;
#else
	(void)lists;
	known = n_args;
	next_arg = n_args;
#endif
	if (next_arg == n_args)
		set_complete();
}

int names_known()
{
	return __atomic_load_n(&known, __ATOMIC_ACQUIRE);
}

const char *name_at(int i)
{
#if LINECOUNT_LISTS
	return i < leading ? word_at(i) : *place_of(i - leading);
#else
	return word_at(i);
#endif
}

bool names_read_more()
{
#if LINECOUNT_LISTS
	int before = known;
	while (known == before && !complete && !failed) {
		if (list_fd != -1) {
			if (!read_list())
				return false;
			continue;
		}
		if (next_arg == n_args) {
			set_complete();
			break;
		}
		const char *word = word_at(next_arg++);
		if (lists_wanted && open_list(word))
			continue;
		if (!publish(word))
			set_failed(nullptr);
	}
	return known > before;
#else
	return false;
#endif
}

bool names_complete()
{
	return __atomic_load_n(&complete, __ATOMIC_ACQUIRE);
}

bool names_failed()
{
	return __atomic_load_n(&failed, __ATOMIC_ACQUIRE);
}

const char *names_failed_list()
{
	return failed_list;
}
