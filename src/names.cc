// The store of the run's names.
#include "names.h"

#include <stdint.h>

#include "blocks.h"
#include "platform.h"

// The command line's first words, names 0 to leading - 1, read where they
// are rather than stored again.
static char *const *leading_words;
static int leading;

// Names published, the leading words with them. Only the adding thread
// writes it, with a release store once every name below it is in place.
static int known;

#if LINECOUNT_LISTS
// Past the leading words, each name has a place: where its text begins in
// its slab, and whether it is a walked file's, whose text is then its
// folder's number and its leaf. Four bytes a name, where a pointer took
// eight.
static const uint32_t place_walked = 1u << 31;
static const uint32_t place_offset = place_walked - 1;

// The places, in blocks that never move (blocks.h): block k holds 2^k times
// 2^first_block_bits of them, so that a few dozen blocks hold more names
// than memory would. The folders' paths are found so too, a pointer each.
static const int first_block_bits = 10;
static const int most_blocks = 40;
static uint32_t *place_blocks[most_blocks];
static const char **folder_blocks[most_blocks];

// The text of the names, NUL-terminated, in slabs that never move: each
// twice the last, from least_slab up to most_slab, or as large as one
// name needs, or sized to what names_expect() said is coming. Chunk c
// holds the names stored from slab_first[c] on, and n_slabs is
// published with a release store once slab_first[c] is in place, so that
// a reader finds a name's slab among those it sees.
static const size_t least_slab = 64 << 10;
static const size_t most_slab = 256 << 20;
static const int most_slabs = 64;
static char *slabs[most_slabs];
static size_t slab_sizes[most_slabs];
static int slab_first[most_slabs];
static int n_slabs;
static size_t expected;

// The adding thread's own: names stored so far, published or not; folders
// stored; and the name being made, at slabs[n_slabs - 1][start, used),
// the first prefix bytes of it its folder's number.
static int stored;
static int n_folders;
static size_t start;
static size_t used;
static size_t prefix;

template <typename T> static bool make_place(T **blocks, int j)
{
	unsigned long long at;
	int b = block_of(j, first_block_bits, &at);
	if (b >= most_blocks)
		return false;
	if (blocks[b] == nullptr) {
		size_t n = (size_t)1 << (b + first_block_bits);
		blocks[b] = (T *)memory_get(n * sizeof(T));
	}
	return blocks[b] != nullptr;
}

template <typename T> static T *place_of(T *const *blocks, int j)
{
	unsigned long long at;
	int b = block_of(j, first_block_bits, &at);
	return &blocks[b][at];
}

// The slab of stored name j: the last whose first name is not after it.
static int slab_of(int j)
{
	int lo = 0;
	int hi = __atomic_load_n(&n_slabs, __ATOMIC_ACQUIRE) - 1;
	while (lo < hi) {
		int mid = (lo + hi + 1) / 2;
		if (slab_first[mid] <= j)
			lo = mid;
		else
			hi = mid - 1;
	}
	return lo;
}

// Room for n more bytes of the name being made: a fresh slab, to which
// the name so far moves, when this one is full.
static bool room_for(size_t n)
{
	int c = n_slabs - 1;
	if (c >= 0 && used + n <= slab_sizes[c])
		return true;
	if (n_slabs == most_slabs)
		return false;
	size_t part = used - start;
	size_t size = c < 0 ? least_slab : 2 * slab_sizes[c];
	if (size > most_slab)
		size = most_slab;
	if (expected > 0) {
		// Whole pages, and room for the name that moves.
		size = (expected + part + n + 4095) & ~(size_t)4095;
		expected = 0;
	}
	while (size < part + n)
		size *= 2;
	if (size > place_offset)
		return false;
	char *fresh = (char *)memory_get(size);
	if (fresh == nullptr)
		return false;
	if (part > 0)
		__builtin_memcpy(fresh, slabs[c] + start, part);
	slabs[n_slabs] = fresh;
	slab_sizes[n_slabs] = size;
	slab_first[n_slabs] = stored;
	start = 0;
	used = part;
	__atomic_store_n(&n_slabs, n_slabs + 1, __ATOMIC_RELEASE);
	return true;
}

static char *made()
{
	return slabs[n_slabs - 1] + start;
}

bool name_begin(int f)
{
	start = used;
	prefix = 0;
	if (f == name_whole)
		return true;
	uint32_t number = (uint32_t)f;
	if (!name_add(&number, sizeof number))
		return false;
	prefix = sizeof number;
	return true;
}

bool name_add(const void *p, size_t n)
{
	if (!room_for(n))
		return false;
	__builtin_memcpy(slabs[n_slabs - 1] + used, p, n);
	used += n;
	return true;
}

char *name_made(size_t *n)
{
	*n = used - start - prefix;
	return n_slabs > 0 ? made() + prefix : nullptr;
}

void name_keep(size_t n)
{
	used = start + prefix + n;
}

char *name_room(size_t n)
{
	if (!make_place(place_blocks, stored) || !room_for(n + 1))
		return nullptr;
	return slabs[n_slabs - 1] + used;
}

// NUL-terminates the name made; returns where it begins.
static const char *terminate()
{
	if (!room_for(1))
		return nullptr;
	slabs[n_slabs - 1][used++] = '\0';
	const char *text = made();
	start = used;
	return text;
}

bool name_end()
{
	uint32_t walked = prefix > 0 ? place_walked : 0;
	if (!make_place(place_blocks, stored))
		return false;
	// For its NUL the name may move to a fresh slab, which then holds it.
	const char *text = terminate();
	if (text == nullptr)
		return false;
	*place_of(place_blocks, stored) =
		walked | (uint32_t)(text - slabs[n_slabs - 1]);
	stored++;
	return true;
}

int name_end_folder()
{
	if (!make_place(folder_blocks, n_folders))
		return -1;
	const char *path = terminate();
	if (path == nullptr)
		return -1;
	*place_of(folder_blocks, n_folders) = path;
	return n_folders++;
}

void names_publish()
{
	__atomic_store_n(&known, leading + stored, __ATOMIC_RELEASE);
}

void names_expect(size_t bytes)
{
	int c = n_slabs - 1;
	expected = c >= 0 && used + bytes <= slab_sizes[c] ? 0 : bytes;
}

const char *name_folder(int f)
{
	return *place_of(folder_blocks, f);
}
#else
// Without lists and walks every name is whole.
const char *name_folder(int)
{
	return "";
}
#endif

void names_start(char *const words[], int n)
{
#if LINECOUNT_LISTS
	// The store starts afresh, as each run of the tests' does.
	for (int c = 0; c < n_slabs; c++)
		memory_release((unsigned char *)slabs[c], slab_sizes[c]);
	for (int b = 0; b < most_blocks; b++) {
		size_t size = (size_t)1 << (b + first_block_bits);
		memory_release((unsigned char *)place_blocks[b],
			       size * sizeof(uint32_t));
		memory_release((unsigned char *)folder_blocks[b],
			       size * sizeof(char *));
		place_blocks[b] = nullptr;
		folder_blocks[b] = nullptr;
	}
	n_slabs = 0;
	stored = 0;
	n_folders = 0;
	start = used = prefix = 0;
	expected = 0;
#endif
	leading_words = words;
	leading = n;
	__atomic_store_n(&known, n, __ATOMIC_RELEASE);
}

int names_known()
{
	return __atomic_load_n(&known, __ATOMIC_ACQUIRE);
}

name_ref name_at(int i)
{
#if LINECOUNT_LISTS
	if (i >= leading) {
		int j = i - leading;
		uint32_t e = *place_of(place_blocks, j);
		const char *text = slabs[slab_of(j)] + (e & place_offset);
		if ((e & place_walked) == 0)
			return {name_whole, text};
		uint32_t f;
		__builtin_memcpy(&f, text, sizeof f);
		return {(int)f, text + sizeof f};
	}
#endif
	return {name_whole, leading_words[i]};
}
