// How much the workers may hold and take at once.
#include "budget.h"

#include "ahead.h"
#include "platform.h"
#include "walks.h"

// Without batched reads, whole files taken a few at a time keep the
// lock's turns few: a small file is counted in about the time the lock
// takes when the threads meet on it.
static const int most_taken_plain = 8;
// Handles the process holds besides the workers': its standard ones and
// what its C library may open.
static const int handles_besides = 16;
// Without batched reads, handles for the names ahead of each worker, and
// in all: as many as keep them busy, since nothing reads ahead of them.
static const int held_plain = 20;
static const int most_held_plain = 96;
// Handles a worker holds beside the names ahead: its ring, the folder of
// a walk it reads, and the folders whose walked files it opens.
static const int held_beside = 2 + walk_opener_most;
// Files the main thread hands over at once, a worker.
static const int added_a_worker = 16;

static int least(int a, int b)
{
	return a < b ? a : b;
}

// Spare handles below which there are no rings: 64, and 4 for each of
// the most workers.
static const int rings_least_spare = 64;

bool budget_rings_fit(int handles_limit)
{
	return handles_limit >= rings_least_spare + 4 * budget_most_workers;
}

budget budget_for(int workers, bool batched, int handles_limit)
{
	budget b;
	// For each worker: a batch being read, the next one handed over,
	// and one being opened; without batched reads, fewer. Within the
	// limit, less what each worker holds beside them, and never more
	// than the table holds beside what the main thread hands over.
	int each =
		batched ? 2 * batch_most_reads + ahead_most_opened : held_plain;
	b.most_held = workers * each;
	b.most_held = least(b.most_held, handles_limit - handles_besides -
						 held_beside * workers);
	b.most_held = least(b.most_held, budget_most_files - budget_most_added);
	if (!batched)
		b.most_held = least(b.most_held, most_held_plain);
	if (b.most_held < workers)
		b.most_held = workers;
	b.handles = b.most_held + budget_most_added + held_beside * workers;
	b.most_added = least(added_a_worker * workers, budget_most_added);
	// A batch being opened and one being counted for each worker.
	int share = b.most_held / workers;
	b.most_opened = share / 2;
	if (b.most_opened > ahead_most_opened)
		b.most_opened = ahead_most_opened;
	if (b.most_opened < 1)
		b.most_opened = 1;
	b.most_taken =
		batched ? least((share - b.most_opened) / 2, batch_most_reads)
			: least(b.most_opened, most_taken_plain);
	if (b.most_taken < 1)
		b.most_taken = 1;
	return b;
}
