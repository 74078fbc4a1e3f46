// Walks of folders, read into the store of names.
#include "walks.h"

#include "blocks.h"
#include "platform.h"

enum folder_state : unsigned char {
	folder_queued,  // known, its entries not yet read
	folder_reading, // a worker reads it
	folder_ready,   // its entries are read and in order
	folder_failed,  // it did not open, or not read
	folder_walked   // the order has taken every entry of it
};

// A folder of the walk. Its sub-folders are folders of their own, made
// as it is read, one after another in the order of their names, so that
// the order finds the k-th among them at first_child + k.
struct walk_folder {
	int parent;      // -1 for the folder the walk began with
	int number;      // in the store of names: its path
	int first_child; // once its sub-folders are made
	folder_state state;
	bool children_made;
	bool opened; // for a failed folder: whether it opened
	// Once read: its entries packed, then their order, offsets into buf.
	unsigned char *buf;
	size_t size;
	int n;
	int next;       // the next entry the order takes
	int next_child; // the sub-folder the next folder entry is
};

// The folders, in blocks that never move, as the store's names are.
static const int first_block_bits = 8;
static const int most_blocks = 40;
static walk_folder *blocks[most_blocks];
static int n_folders;

// The order: the folder whose entries it walks, -1 before the first is
// entered and after the walk; the folder it waits for, -1 when none.
static int cursor;
static int waited;
static bool entered;
static bool ended;
// From walk_open() to the end of the walk.
static bool walking;
// Why a worker's read of a folder is to be made again by the order, at
// the main thread's turn: for want of handles, or of memory; walk_more
// when it is not.
static walk_step held_up;

// Folders being read, and read but not yet walked: their entries take
// memory, so that reading ahead stops at most_read_ahead of them.
static int in_flight;
static int read_ahead;
static const int most_read_ahead = 64;

// The sub-folders to read ahead, the last made on top, so that a worker
// takes the one the order comes to first, as far as the workers keep
// pace. A hint only: the oldest are forgotten when it is full, and read
// when the order comes to them.
static const int most_to_read = 4096;
static int to_read[most_to_read];
static int to_read_top;
static int to_read_count;

// Buffers of a folder's entries, kept for the next folder: most folders'
// entries fit one, and mapping one for each folder cost a system call.
static const size_t spare_size = 64 << 10;
static const int most_spares = 2 * most_read_ahead;
static unsigned char *spares[most_spares];
static int n_spares;

// The folder in the order that failed, as its names show it.
static char *failed_path;
static size_t failed_size;
static bool failed_opened;

static walk_folder *folder_at(int j)
{
	unsigned long long at;
	int b = block_of(j, first_block_bits, &at);
	return &blocks[b][at];
}

// A new folder, queued, as the store's folder number.
static int make_folder(int parent, int number)
{
	unsigned long long at;
	int b = block_of(n_folders, first_block_bits, &at);
	if (b >= most_blocks)
		return -1;
	if (blocks[b] == nullptr) {
		size_t n = (size_t)1 << (b + first_block_bits);
		blocks[b] = (walk_folder *)memory_get(n * sizeof(walk_folder));
		if (blocks[b] == nullptr)
			return -1;
	}
	blocks[b][at] = {parent, number, -1,      folder_queued,
			 false,  false,  nullptr, 0,
			 0,      0,      0};
	return n_folders++;
}

// The path of a folder as its names show it: the folder the walk began
// with as given, then each folder's name, each with the platform's
// separator; and how long the first is as given.
static char separator;
static size_t top_length;

static size_t length_of(const char *s)
{
	size_t n = 0;
	while (s[n] != '\0')
		n++;
	return n;
}

// Stores the path of folder leaf of parent's path, or, with no parent,
// path itself, with its separator where it has none. Returns its number.
static int store_path(const char *parent, const char *leaf)
{
	size_t n = length_of(leaf);
	if (!name_begin(name_whole) ||
	    (parent != nullptr && !name_add(parent, length_of(parent))) ||
	    !name_add(leaf, n))
		return -1;
	bool ends = parent == nullptr && n > 0 &&
		    (leaf[n - 1] == '/' || leaf[n - 1] == separator);
	if (!ends && !name_add(&separator, 1))
		return -1;
	return name_end_folder();
}

static void push_to_read(int f)
{
	to_read[to_read_top] = f;
	to_read_top = (to_read_top + 1) % most_to_read;
	if (to_read_count < most_to_read)
		to_read_count++;
}

static const uint32_t *order_of(const walk_folder *f)
{
	return (const uint32_t *)(f->buf + f->size) - f->n;
}

static const unsigned char *entry_of(const walk_folder *f, int k)
{
	return f->buf + order_of(f)[k];
}

// Makes the sub-folders of a folder read, in order, and queues them to
// be read ahead, the first on top.
static bool make_children(int i)
{
	walk_folder *f = folder_at(i);
	if (f->children_made)
		return true;
	int first = n_folders;
	const char *path = name_folder(f->number);
	for (int k = 0; k < f->n; k++) {
		const unsigned char *e = entry_of(f, k);
		if (e[0] != entry_folder)
			continue;
		int number = store_path(path, (const char *)e + 1);
		if (number == -1 || make_folder(i, number) == -1) {
			// Made again, whole, when the order comes to it.
			n_folders = first;
			return false;
		}
	}
	f = folder_at(i);
	f->first_child = first;
	f->children_made = true;
	for (int c = n_folders - 1; c >= first; c--)
		push_to_read(c);
	return true;
}

static void drop_entries(walk_folder *f)
{
	if (f->buf == nullptr)
		return;
	if (f->size == spare_size && n_spares < most_spares)
		spares[n_spares++] = f->buf;
	else
		memory_release(f->buf, f->size);
	f->buf = nullptr;
}

static void fail(int i)
{
	walk_folder *f = folder_at(i);
	const char *path = name_folder(f->number);
	size_t n = length_of(path);
	// Its names show it without its separator, and the folder the walk
	// began with as it was given.
	n = f->parent == -1 ? top_length : n - 1;
	failed_opened = f->opened;
	failed_size = n + 1;
	failed_path = (char *)memory_get(failed_size);
	if (failed_path != nullptr) {
		__builtin_memcpy(failed_path, path, n);
		failed_path[n] = '\0';
	}
	cursor = -1;
	ended = true;
}

bool walk_can_publish()
{
	if (!walking)
		return false;
	if (ended || held_up != walk_more || waited == -1)
		return true;
	folder_state s = folder_at(waited)->state;
	return s == folder_ready || s == folder_failed;
}

const char *walk_failed_folder(bool *opened)
{
	*opened = failed_opened;
	return failed_path != nullptr ? failed_path : "";
}

bool walk_open(const char *path)
{
	int fd = folder_open(folder_none, path, path);
	if (fd < 0)
		return false;
	folder_close(fd);
	separator = folder_separator();
	top_length = length_of(path);
	failed_path = nullptr;
	failed_size = 0;
	int number = store_path(nullptr, path);
	n_folders = 0;
	if (number == -1 || make_folder(-1, number) == -1)
		return false;
	cursor = -1;
	waited = 0;
	entered = false;
	ended = false;
	walking = true;
	held_up = walk_more;
	in_flight = 0;
	read_ahead = 0;
	to_read_top = 0;
	to_read_count = 0;
	return true;
}

// Takes the order as far as the folders read allow. Returns walk_more
// once names are published and more may come, and walk_waits where none
// are and the order waits for the folder waited.
static walk_step take_order()
{
	int published = 0;
	walk_step s = walk_more;
	for (;;) {
		if (held_up != walk_more) {
			s = held_up;
			break;
		}
		if (ended) {
			s = failed_path != nullptr || failed_size > 0
				    ? walk_failed
				    : walk_ended;
			break;
		}
		if (!entered) {
			walk_folder *top = folder_at(0);
			if (top->state == folder_failed) {
				fail(0);
				continue;
			}
			if (top->state != folder_ready) {
				waited = 0;
				s = walk_waits;
				break;
			}
			entered = true;
			cursor = 0;
		}
		walk_folder *f = folder_at(cursor);
		if (!f->children_made && !make_children(cursor)) {
			s = walk_no_memory;
			break;
		}
		f = folder_at(cursor);
		if (f->next == f->n) {
			drop_entries(f);
			f->state = folder_walked;
			read_ahead--;
			cursor = f->parent;
			ended = cursor == -1;
			continue;
		}
		const unsigned char *e = entry_of(f, f->next);
		if (e[0] == entry_file) {
			size_t n = length_of((const char *)e + 1);
			if (!name_begin(f->number) || !name_add(e + 1, n) ||
			    name_room(0) == nullptr) {
				s = walk_no_memory;
				break;
			}
			name_end();
			f->next++;
			published++;
			continue;
		}
		int c = f->first_child + f->next_child;
		walk_folder *child = folder_at(c);
		if (child->state == folder_failed) {
			fail(c);
			continue;
		}
		if (child->state != folder_ready) {
			waited = c;
			s = walk_waits;
			break;
		}
		f->next++;
		f->next_child++;
		cursor = c;
	}
	names_publish();
	if (s == walk_ended || s == walk_failed)
		walking = published > 0;
	return published > 0 ? walk_more : s;
}

bool walk_can_read(bool *waited_for)
{
	*waited_for = false;
	if (!walking || ended || held_up != walk_more)
		return false;
	if (waited != -1 && folder_at(waited)->state == folder_queued) {
		*waited_for = true;
		return true;
	}
	if (in_flight + read_ahead >= most_read_ahead)
		return false;
	while (to_read_count > 0) {
		int top = to_read[(to_read_top + most_to_read - 1) %
				  most_to_read];
		if (folder_at(top)->state == folder_queued)
			return true;
		to_read_top = (to_read_top + most_to_read - 1) % most_to_read;
		to_read_count--;
	}
	return false;
}

walk_job walk_read_begin()
{
	bool waited_for;
	walk_job j = {-1, nullptr, 0, 0, walk_more, false};
	if (!walk_can_read(&waited_for))
		return j;
	if (waited_for) {
		j.folder = waited;
	} else {
		to_read_top = (to_read_top + most_to_read - 1) % most_to_read;
		to_read_count--;
		j.folder = to_read[to_read_top];
	}
	folder_at(j.folder)->state = folder_reading;
	in_flight++;
	if (n_spares > 0) {
		j.buf = spares[--n_spares];
		j.size = spare_size;
	}
	return j;
}

int walk_reading()
{
	return in_flight;
}

// Whole paths no longer than this are opened at once; a longer one, made
// by depth, a part at a time.
static const size_t most_path = 3072;

// Opens the folder at path, the names' whole path, a part at a time where
// it is long: each part within the folder the parts before it opened.
static int open_path(const char *path, size_t n)
{
	if (n < most_path)
		return folder_open(folder_none, path, path);
	char part[most_path + 1];
	int in = folder_none;
	size_t at = 0;
	while (at < n) {
		size_t end = at + most_path - 1 < n ? at + most_path - 1 : n;
		// A part ends at a separator, unless a name is too long.
		size_t cut = end;
		while (end < n && cut > at && path[cut] != separator)
			cut--;
		if (cut == at)
			cut = end;
		size_t len = cut - at + (cut < n ? 1 : 0);
		__builtin_memcpy(part, path + at, len);
		part[len] = '\0';
		int next = folder_open(in, part, path);
		if (in != folder_none)
			folder_close(in);
		if (next < 0)
			return next;
		in = next;
		at += len;
	}
	return in;
}

// Grows the buffer being filled, keeping its first used bytes.
static bool grow(walk_job *j, size_t used, size_t least)
{
	size_t size = j->size > 0 ? 2 * j->size : spare_size;
	while (size < least)
		size *= 2;
	unsigned char *fresh = memory_get(size);
	if (fresh == nullptr)
		return false;
	if (used > 0)
		__builtin_memcpy(fresh, j->buf, used);
	memory_release(j->buf, j->size);
	j->buf = fresh;
	j->size = size;
	return true;
}

static int compare(const unsigned char *buf, uint32_t a, uint32_t b)
{
	return __builtin_strcmp((const char *)buf + a + 1,
				(const char *)buf + b + 1);
}

static void sift_down(const unsigned char *buf, uint32_t *o, int r, int end)
{
	for (;;) {
		int c = 2 * r + 1;
		if (c >= end)
			return;
		if (c + 1 < end && compare(buf, o[c], o[c + 1]) < 0)
			c++;
		if (compare(buf, o[r], o[c]) >= 0)
			return;
		uint32_t t = o[r];
		o[r] = o[c];
		o[c] = t;
		r = c;
	}
}

// Heap sort of the entries' offsets by their names' bytes: in place, and
// never worse than n log n, whatever order the folder gives them in.
static void sort(const unsigned char *buf, uint32_t *o, int n)
{
	for (int r = n / 2 - 1; r >= 0; r--)
		sift_down(buf, o, r, n);
	for (int end = n - 1; end > 0; end--) {
		uint32_t t = o[0];
		o[0] = o[end];
		o[end] = t;
		sift_down(buf, o, 0, end);
	}
}

void walk_read_folder(walk_job *j)
{
	const char *path = name_folder(folder_at(j->folder)->number);
	int fd = open_path(path, length_of(path));
	if (fd < 0) {
		j->got = fd == file_no_handles ? walk_no_handles : walk_failed;
		return;
	}
	j->opened = true;
	size_t used = 0;
	for (;;) {
		if (j->size - used < folder_least_read &&
		    !grow(j, used, used + folder_least_read)) {
			j->got = walk_no_memory;
			break;
		}
		long got = folder_read(fd, j->buf + used, j->size - used);
		if (got < 0) {
			j->got = walk_failed;
			break;
		}
		if (got == 0)
			break;
		used += (size_t)got;
	}
	folder_close(fd);
	if (j->got != walk_more)
		return;
	// The order of the entries, four bytes each, at the buffer's end.
	int n = 0;
	for (size_t at = 0; at < used;
	     at += length_of((char *)j->buf + at + 1) + 2)
		n++;
	size_t need = ((used + 3) & ~(size_t)3) + 4 * (size_t)n;
	if (need > j->size && !grow(j, used, need)) {
		j->got = walk_no_memory;
		return;
	}
	uint32_t *order = (uint32_t *)(j->buf + j->size) - n;
	int k = 0;
	for (size_t at = 0; at < used;
	     at += length_of((char *)j->buf + at + 1) + 2)
		order[k++] = (uint32_t)at;
	sort(j->buf, order, n);
	j->n = n;
}

walk_step walk_read_end(walk_job *j)
{
	in_flight--;
	walk_folder *f = folder_at(j->folder);
	if (j->got == walk_more) {
		f->state = folder_ready;
		f->buf = j->buf;
		f->size = j->size;
		f->n = j->n;
		read_ahead++;
		// Best made now, so that workers read on below it; where there
		// is no memory, made when the order comes to it.
		make_children(j->folder);
		return walk_more;
	}
	if (j->buf != nullptr) {
		walk_folder keep = {};
		keep.buf = j->buf;
		keep.size = j->size;
		drop_entries(&keep);
	}
	f = folder_at(j->folder);
	if (j->got == walk_failed) {
		f->state = folder_failed;
		f->opened = j->opened;
		return walk_more;
	}
	// Short of handles or of memory: read again at the main thread's
	// turn.
	f->state = folder_queued;
	held_up = j->got;
	return j->got;
}

walk_step walk_publish()
{
	return take_order();
}

walk_step walk_read()
{
	held_up = walk_more;
	for (;;) {
		walk_step s = take_order();
		if (s != walk_waits)
			return s;
		walk_job j = walk_read_begin();
		walk_read_folder(&j);
		s = walk_read_end(&j);
		// One thread short of handles for a folder cannot open it.
		if (s == walk_no_handles) {
			walk_folder *f = folder_at(j.folder);
			f->state = folder_failed;
			f->opened = false;
			held_up = walk_more;
		} else if (s == walk_no_memory) {
			return s;
		}
	}
}

int walk_open_file(walk_opener *o, name_ref n, int64_t *size, uint64_t *inode)
{
	int k = 0;
	while (k < walk_opener_most && o->folders[k] != n.folder)
		k++;
	if (k == walk_opener_most) {
		const char *path = name_folder(n.folder);
		int fd = open_path(path, length_of(path));
		if (fd < 0)
			return fd == file_no_handles ? file_no_handles : -1;
		k = walk_opener_most - 1;
		if (o->fds[k] >= 0)
			folder_close(o->fds[k]);
		o->folders[k] = n.folder;
		o->fds[k] = fd;
	}
	for (; k > 0; k--) {
		int folder = o->folders[k];
		int fd = o->fds[k];
		o->folders[k] = o->folders[k - 1];
		o->fds[k] = o->fds[k - 1];
		o->folders[k - 1] = folder;
		o->fds[k - 1] = fd;
	}
	return file_open_in(o->fds[0], n.text, size, inode);
}

bool walk_opener_holds(const walk_opener *o)
{
	return o->fds[0] >= 0;
}

void walk_opener_close(walk_opener *o)
{
	for (int k = 0; k < walk_opener_most; k++)
		if (o->fds[k] >= 0)
			folder_close(o->fds[k]);
	*o = walk_no_opener;
}
