// The whole files waiting for a worker, taken in sweeps over their inode
// numbers.
#include "sweep.h"

void sweep_start(sweep *s, sweep_entry *room)
{
	s->heap = room;
	s->length = 0;
	s->lap = 0;
	s->inode = 0;
}

// Whether one file is to be taken before another.
static bool sooner(const sweep_entry &a, const sweep_entry &b)
{
	if (a.lap != b.lap)
		return a.lap < b.lap;
	if (a.inode != b.inode)
		return a.inode < b.inode;
	return a.name < b.name;
}

// To this sweep when the file lies ahead of the last taken, else to the
// next.
void sweep_add(sweep *s, uint64_t inode, int name, int file)
{
	sweep_entry e = {inode, inode >= s->inode ? s->lap : s->lap + 1, name,
			 file};
	sweep_entry *h = s->heap;
	int at = s->length++;
	while (at > 0 && sooner(e, h[(at - 1) / 2])) {
		h[at] = h[(at - 1) / 2];
		at = (at - 1) / 2;
	}
	h[at] = e;
}

int sweep_next(const sweep *s)
{
	return s->heap[0].file;
}

int sweep_take(sweep *s)
{
	sweep_entry *h = s->heap;
	sweep_entry next = h[0];
	sweep_entry last = h[--s->length];
	int at = 0;
	for (;;) {
		int child = 2 * at + 1;
		if (child >= s->length)
			break;
		if (child + 1 < s->length && sooner(h[child + 1], h[child]))
			child++;
		if (!sooner(h[child], last))
			break;
		h[at] = h[child];
		at = child;
	}
	if (s->length > 0)
		h[at] = last;
	s->lap = next.lap;
	s->inode = next.inode;
	return next.file;
}
