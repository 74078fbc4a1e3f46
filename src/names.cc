// The store of the run's names.
#include "names.h"

#include <stdint.h>

#include "platform.h"

// The command line's first words, names 0 to leading - 1, read where they
// are rather than stored again.
static char *const *leading_words;
static int leading;

// Names published, the leading words with them. Only the adding thread
// writes it, with a release store once every name below it is in place.
static int known;

#if LINECOUNT_LISTS
// Past the leading words, each name is an entry: where its text begins in
// its chunk, and whether it is a walked file's, whose text is then its
// folder's number and its leaf. Four bytes a name, so that a list of ten
// million short names takes less than its size again in entries.
static const uint32_t entry_walked = 1u << 31;
static const uint32_t entry_offset = entry_walked - 1;

// The entries, in blocks that never move: block k holds 2^k times
// 2^first_block_bits of them, so that a few dozen blocks hold more names
// than memory would. The folders' paths are found so too, a pointer each.
static const int first_block_bits = 10;
static const int most_blocks = 40;
static uint32_t *entry_blocks[most_blocks];
static const char **folder_blocks[most_blocks];

// The text of the names, NUL-terminated, in chunks that never move: each
// twice the last, from least_chunk up to most_chunk, or as large as one
// name needs, or sized to what names_expect() said is coming. Chunk c
// holds the names stored from chunk_first[c] on, and n_chunks is
// published with a release store once chunk_first[c] is in place, so that
// a reader finds a name's chunk among those it sees.
static const size_t least_chunk = 64 << 10;
static const size_t most_chunk = 256 << 20;
static const int most_chunks = 64;
static char *chunks[most_chunks];
static size_t chunk_sizes[most_chunks];
static int chunk_first[most_chunks];
static int n_chunks;
static size_t expected;

// The adding thread's own: names stored so far, published or not; folders
// stored; and the name being made, at chunks[n_chunks - 1][start, used),
// the first prefix bytes of it its folder's number.
static int stored;
static int n_folders;
static size_t start;
static size_t used;
static size_t prefix;

// Where index j of a table in blocks lies: the block, and the place in it.
static int block_of(int j, unsigned long long *at)
{
	unsigned long long k =
		(unsigned long long)j + (1ULL << first_block_bits);
	int top = 63 - __builtin_clzll(k);
	*at = k - (1ULL << top);
	return top - first_block_bits;
}

template <typename T> static bool make_place(T **blocks, int j)
{
	unsigned long long at;
	int b = block_of(j, &at);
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
	int b = block_of(j, &at);
	return &blocks[b][at];
}

// The chunk of stored name j: the last whose first name is not after it.
static int chunk_of(int j)
{
	int lo = 0;
	int hi = __atomic_load_n(&n_chunks, __ATOMIC_ACQUIRE) - 1;
	while (lo < hi) {
		int mid = (lo + hi + 1) / 2;
		if (chunk_first[mid] <= j)
			lo = mid;
		else
			hi = mid - 1;
	}
	return lo;
}

// Room for n more bytes of the name being made: a fresh chunk, to which
// the name so far moves, when this one is full.
static bool room_for(size_t n)
{
	int c = n_chunks - 1;
	if (c >= 0 && used + n <= chunk_sizes[c])
		return true;
	if (n_chunks == most_chunks)
		return false;
	size_t part = used - start;
	size_t size = c < 0 ? least_chunk : 2 * chunk_sizes[c];
	if (size > most_chunk)
		size = most_chunk;
	if (expected > 0) {
		// Whole pages, and room for the name that moves.
		size = (expected + part + n + 4095) & ~(size_t)4095;
		expected = 0;
	}
	while (size < part + n)
		size *= 2;
	if (size > entry_offset)
		return false;
	char *fresh = (char *)memory_get(size);
	if (fresh == nullptr)
		return false;
	if (part > 0)
		__builtin_memcpy(fresh, chunks[c] + start, part);
	chunks[n_chunks] = fresh;
	chunk_sizes[n_chunks] = size;
	chunk_first[n_chunks] = stored;
	start = 0;
	used = part;
	__atomic_store_n(&n_chunks, n_chunks + 1, __ATOMIC_RELEASE);
	return true;
}

static char *made()
{
	return chunks[n_chunks - 1] + start;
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
	__builtin_memcpy(chunks[n_chunks - 1] + used, p, n);
	used += n;
	return true;
}

char *name_made(size_t *n)
{
	*n = used - start - prefix;
	return n_chunks > 0 ? made() + prefix : nullptr;
}

void name_keep(size_t n)
{
	used = start + prefix + n;
}

char *name_room(size_t n)
{
	if (!make_place(entry_blocks, stored) || !room_for(n + 1))
		return nullptr;
	return chunks[n_chunks - 1] + used;
}

// NUL-terminates the name made; returns where it begins.
static const char *terminate()
{
	if (!room_for(1))
		return nullptr;
	chunks[n_chunks - 1][used++] = '\0';
	const char *text = made();
	start = used;
	return text;
}

bool name_end()
{
	uint32_t walked = prefix > 0 ? entry_walked : 0;
	if (!make_place(entry_blocks, stored))
		return false;
	// For its NUL the name may move to a fresh chunk, which then holds it.
	const char *text = terminate();
	if (text == nullptr)
		return false;
	*place_of(entry_blocks, stored) =
		walked | (uint32_t)(text - chunks[n_chunks - 1]);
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
	int c = n_chunks - 1;
	expected = c >= 0 && used + bytes <= chunk_sizes[c] ? 0 : bytes;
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
		uint32_t e = *place_of(entry_blocks, j);
		const char *text = chunks[chunk_of(j)] + (e & entry_offset);
		if ((e & entry_walked) == 0)
			return {name_whole, text};
		uint32_t f;
		__builtin_memcpy(&f, text, sizeof f);
		return {(int)f, text + sizeof f};
	}
#endif
	return {name_whole, leading_words[i]};
}
