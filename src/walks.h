// Walks of folders, read into the store of names (names.h): every regular
// file below a folder, depth first, each folder's entries in the byte
// order of their names, files and folders together. By one thread, or
// with the workers reading folders ahead in steps, as the names ahead
// are taken. Not on DOS.
#ifndef LINECOUNT_WALKS_H
#define LINECOUNT_WALKS_H

#include <stddef.h>
#include <stdint.h>

#include "names.h"

// Opens the walk of the folder at path, as the word gave it. Returns
// false where it does not open as a folder: it is no walk, and nothing
// is held.
bool walk_open(const char *path);

enum walk_step : unsigned char {
	walk_more,      // names may have been published, and more may come
	walk_waits,     // the order waits for a folder a worker is reading
	walk_ended,     // every file of the walk is published
	walk_failed,    // a folder in the order did not open or read
	walk_no_memory, // the names found no memory: taken again later
	walk_no_handles // a folder could not open for want of handles
};

// One thread's walk: reads on, reading each folder the order comes to,
// until names are published, or the walk is over.
walk_step walk_read();

// The folder in the order that did not open, or open but not read, as
// its names show it, without its separator.
const char *walk_failed_folder(bool *opened);

// The workers' steps, taken under their lock but where said, while no
// thread takes walk_read(). A folder read ahead is one the order comes
// to later; the one it waits for comes first.
struct walk_job {
	int folder;
	unsigned char *buf; // its entries, packed and in order, once read
	size_t size;
	int n;
	walk_step got; // walk_more, walk_failed, or walk_no_handles
	bool opened;
};

// Whether a folder may be read now: the one the order waits for, or one
// ahead of it, within the most read ahead; and whether it is the one
// waited for.
bool walk_can_read(bool *waited_for);
walk_job walk_read_begin();
void walk_read_folder(walk_job *j); // unlocked
// Stores what the read found: walk_more, or why it is to be read again.
walk_step walk_read_end(walk_job *j);

// Publishes the names the order reaches through the folders read; and
// whether that would publish, or end the walk, now.
walk_step walk_publish();
bool walk_can_publish();

// Folders being read.
int walk_reading();

// The handles of the folders whose files an opener opens, the last used
// first: a few, so that an order that comes back to a folder after the
// folders below it finds its handle still open.
constexpr int walk_opener_most = 4;
struct walk_opener {
	int folders[walk_opener_most]; // the store's numbers, or name_whole
	int fds[walk_opener_most];     // their handles, -1 with name_whole
};
constexpr walk_opener walk_no_opener = {
	{name_whole, name_whole, name_whole, name_whole}, {-1, -1, -1, -1}};

// Opens walked name n as file_open_in() does, through the opener's
// handle of its folder, which it opens where it has none, closing the
// one it used least lately.
int walk_open_file(walk_opener *o, name_ref n, int64_t *size, uint64_t *inode);
bool walk_opener_holds(const walk_opener *o);
void walk_opener_close(walk_opener *o);

#endif
