// The names ahead of the count: looked at, opened and handed over to it
// in order, by whichever worker takes each step. Not in the DOS build.
#ifndef LINECOUNT_AHEAD_H
#define LINECOUNT_AHEAD_H

#include <stdint.h>

#include "walks.h"

// Each name goes through three steps: a look (a stat and an access check,
// which open nothing), an open, and the hand-over to the count. A name is
// opened only once every name before it looked openable, and handed over
// only once every name before it opened, so that nothing of a file is
// read before every name before it has opened. The first name that does
// not look openable, does not open, or opens as something other than a
// regular file is the stop: the workers count nothing from it on, and the
// main thread takes it at its turn.
//
// Nothing here waits or locks: the caller serializes the calls, and makes
// the looks and the opens between a _begin and its _end, with its lock
// dropped, so that several may be under way at once.

// The most names one look takes, and one open: a few, so that a stop is
// found before many names after it are looked at.
constexpr int ahead_most_looked = 16;
constexpr int ahead_most_opened = 8;
// A step opens this many times as many walked files: their looks cost
// nothing, so no stop is waited for, and one handle of their folder
// serves them all.
constexpr int ahead_walked_opens = 4;
constexpr int ahead_most_in_step = ahead_most_opened * ahead_walked_opens;

// The names a step takes: from, up to to.
struct ahead_span {
	int from;
	int to;
};

// A name opened ahead.
struct ahead_file {
	int fd;
	int64_t size; // -1: it opened, but not as a regular file
	uint64_t inode;
};

// A round over the names from from on, holding at most most_held handles
// at once and opening batch names, 1 to ahead_most_opened, at a time.
void ahead_begin(int from, int most_held, int batch);

// Whether a look may begin now, and whether it should come first: few
// names are looked at ahead of the opens. And whether the looks have
// caught up with the names known, and more are to be read without opening
// a list, which opens only at its turn.
bool ahead_can_look();
bool ahead_short_of_looks();
bool ahead_wants_names();

// A look at the next few names: begun, made (unlocked) into openable[],
// one for each name of the span, and ended. Where every name of the span
// is a walked file's, the look needs no system call, and so no lock
// dropped.
ahead_span ahead_look_begin();
bool ahead_look_is_free(ahead_span s);
void ahead_look(ahead_span s, bool openable[]);
void ahead_look_end(ahead_span s, const bool openable[]);

// Whether an open may begin now, with others handles held by the count.
// Not once a read has failed: the caller asks only before that.
bool ahead_can_open(int others);

// An open of the next few names that looked openable: begun, with a
// handle held for each; made one name at a time (unlocked), each as
// ahead_open_one() says, until it says to stop, at a failure or a file
// other than a regular one; and ended with the done names tried, in
// order, and whether the last failed for want of handles. A walked file
// is opened within its folder, through o, whose handle the caller closes
// at the end of the step.
ahead_span ahead_open_begin(int others);
bool ahead_open_one(int name, ahead_file *f, bool *no_handles, walk_opener *o);
void ahead_open_end(ahead_span s, const ahead_file opened[], int done,
		    bool no_handles, int others);

// The next file ready for the count, every name before it handed over:
// returns false when there is none now. ahead_handed_over() passes it on,
// its handle now the count's.
bool ahead_ready(int *name, ahead_file *f);
void ahead_handed_over();

// Every name before this one is handed over.
int ahead_handed();

// The workers count nothing from s on: what was opened from it on is
// closed unread, but for s itself where it opened as something other
// than a regular file.
void ahead_lower_stop(int s);

// The handles this round holds: reserved for opens, or opened and not
// handed over.
int ahead_held();

// Whether the round is over: every name before the stop handed over, or
// every name known while no more may be read now (they are over, or a
// list waits for its turn, or for memory), and no step under way.
bool ahead_over();

// The name the round stopped at, names_known() when none; *fd is its
// handle when it was opened, now the caller's, else -1.
int ahead_take_stop(int *fd);

#endif
