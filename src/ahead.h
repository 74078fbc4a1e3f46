// The names ahead of the main thread, which the workers look at, open and
// hand over to the count, in argument order. Not in the DOS build.
#ifndef LINECOUNT_AHEAD_H
#define LINECOUNT_AHEAD_H

#include <stdint.h>

// Each function here is called with the workers' lock held (pool.cc).

// The workers are to take argv[from, argc), holding at most most_held
// handles at once, opening batch names, 1 to 8, at a time.
void ahead_begin(char *const argv[], int from, int argc, int most_held,
		 int batch);

// Whether a worker may look at names, or open them, now; and whether it
// should look first, as few names are looked at ahead of the opens.
bool ahead_can_look();
bool ahead_can_open();
bool ahead_short_of_looks();

// Looks at the next few names, or opens the next few that looked
// openable and hands over what may go; unlocks meanwhile.
void ahead_look();
void ahead_open();

// Hands over, in argument order, the names opened whose names before
// them have all been handed over, as far as the count has room.
void ahead_place();

// Whether the workers are done with the names: every one before the stop
// is handed over, and no look or open is under way.
bool ahead_over();

// The workers count nothing from s on: what they opened after it is
// closed unread.
void ahead_lower_stop(int s);

// Every name before this one is handed over.
int ahead_placed();

// The name the workers stopped at, argc when none; *fd is its handle
// when they opened it, now the main thread's, else -1.
int ahead_take_stop(int *fd);

// The most handles to hold at once: lowered, on a shortage, to what is
// held.
void ahead_lower_limit(int most_held);

// What the workers give the names ahead (pool.cc), with the lock held.

void pool_unlock();
void pool_relock();

// Whether a read has failed, so that nothing more is opened.
bool pool_read_failed();

// The handles the workers hold, from their open to their close: n more,
// or fewer when n is negative.
int pool_handles();
void pool_hold(int n);

// Hands an opened regular file over to the count. Returns false when the
// count has no room for it now.
bool pool_place(int arg, int fd, int64_t size, uint64_t place);

#endif
