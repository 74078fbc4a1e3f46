// The whole files waiting for a worker, taken in sweeps over their inode
// numbers. Not in the DOS build.
#ifndef LINECOUNT_SWEEP_H
#define LINECOUNT_SWEEP_H

#include <stdint.h>

// One file waiting: with what orders it, so that the heap's turns read
// nothing of the files' own entries, which their workers write.
struct sweep_entry {
	uint64_t inode;
	unsigned lap; // of the sweep in which the file is to be taken
	int name;     // its name's index: the order of two at one inode
	int file;     // what sweep_take() gives back
};

// A heap of files, the next on top: each sweep takes them upwards from
// where the last one taken lay, and a file that lies behind waits for the
// next. A list of a tree's names comes in the order of each folder's
// hash, which scatters them on the disk; taken so, neighbouring files go
// to the disk together.
struct sweep {
	sweep_entry *heap; // room for every file that may wait at once
	int length;
	unsigned lap;
	uint64_t inode; // of the last file taken
};

void sweep_start(sweep *s, sweep_entry *room);
void sweep_add(sweep *s, uint64_t inode, int name, int file);

// The file on top, and takes it, when the sweep is not empty.
int sweep_next(const sweep *s);
int sweep_take(sweep *s);

#endif
