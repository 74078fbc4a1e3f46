// The names ahead of the count: looked at, opened and handed over to it
// in order, by whichever worker takes each step.
#include "ahead.h"

#include <limits.h>

#include "names.h"
#include "platform.h"
#include "walks.h"
#include "words.h"

enum name_state : unsigned char {
	name_unseen,
	name_openable,
	name_opened
};
struct ahead_name {
	name_state state;
	ahead_file file; // once opened
};

// A name's state is at its index modulo most_ahead; names are looked at
// only up to most_ahead past the first not yet handed over, which is more
// than the handles the workers may hold.
static const int most_ahead = 2048;
// Names looked at and not yet opened below which a worker looks first. A
// look at a file that is not in memory waits for the disk; while the
// workers counted first, they left the opens, and the sweep of what they
// read, without names, and in a cold tree each stat waited in turn.
static const int least_looked = 64;
static const int no_stop = INT_MAX;

static ahead_name states[most_ahead];
// The three marks, in order: handed <= open_next, open_next <= looked,
// looked <= look_next. Every name before looked looked openable, every
// name before open_next has been tried, and every name before handed is
// the count's.
static int look_next;
static int looked;
static int open_next;
static int handed;
static int stop;       // the first name not counted, or no_stop
static int limit;      // the most handles held at once, with the count's
static int open_batch; // names a worker opens at once
static int in_flight;  // looks and opens under way
static int held;       // handles reserved for opens, or opened and not
		       // handed over

static ahead_name *state_of(int name)
{
	return &states[name % most_ahead];
}

// Where looking ends for now: at the stop, or at the names known so far.
static int look_end()
{
	int known = names_known();
	return stop < known ? stop : known;
}

void ahead_begin(int from, int most_held, int batch)
{
	// No name is left opened at the end of a round, and a look clears
	// the states of its names before it stores in them.
	look_next = looked = open_next = handed = from;
	stop = no_stop;
	limit = most_held;
	open_batch = batch;
	in_flight = 0;
	held = 0;
}

bool ahead_can_look()
{
	return look_next < look_end() && look_next < handed + most_ahead;
}

bool ahead_short_of_looks()
{
	return looked - open_next < least_looked && ahead_can_look();
}

bool ahead_wants_names()
{
	return stop == no_stop && look_next >= names_known() &&
	       words_now() == words_reading;
}

bool ahead_can_open(int others)
{
	return open_next < looked && open_next < stop && held + others < limit;
}

ahead_span ahead_look_begin()
{
	ahead_span s = {look_next, look_next + ahead_most_looked};
	if (s.to > look_end())
		s.to = look_end();
	if (s.to > handed + most_ahead)
		s.to = handed + most_ahead;
	look_next = s.to;
	in_flight++;
	for (int i = s.from; i < s.to; i++)
		state_of(i)->state = name_unseen;
	return s;
}

bool ahead_look_is_free(ahead_span s)
{
	for (int i = s.from; i < s.to; i++)
		if (name_at(i).folder == name_whole)
			return false;
	return true;
}

void ahead_look(ahead_span s, bool openable[])
{
	// A walked file's folder entry is its look.
	for (int i = s.from; i < s.to; i++) {
		name_ref n = name_at(i);
		openable[i - s.from] =
			n.folder != name_whole || file_looks_openable(n.text);
	}
}

void ahead_look_end(ahead_span s, const bool openable[])
{
	in_flight--;
	for (int i = s.from; i < s.to && i < stop; i++) {
		if (openable[i - s.from])
			state_of(i)->state = name_openable;
		else
			ahead_lower_stop(i);
	}
	while (looked < look_next && looked < stop &&
	       state_of(looked)->state == name_openable)
		looked++;
}

// The handles of a span are held before it is opened, so that the round
// never holds more than its limit.
ahead_span ahead_open_begin(int others)
{
	int batch = open_batch;
	if (open_next < looked && name_at(open_next).folder != name_whole)
		batch *= ahead_walked_opens;
	ahead_span s = {open_next, open_next + batch};
	if (s.to > looked)
		s.to = looked;
	if (s.to > stop)
		s.to = stop;
	if (s.to > s.from + limit - held - others)
		s.to = s.from + limit - held - others;
	open_next = s.to;
	held += s.to - s.from;
	in_flight++;
	return s;
}

bool ahead_open_one(int name, ahead_file *f, bool *no_handles, walk_opener *o)
{
	name_ref n = name_at(name);
	int fd = n.folder == name_whole
			 ? file_open_ahead(n.text, &f->size, &f->inode)
			 : walk_open_file(o, n, &f->size, &f->inode);
	*no_handles = fd == file_no_handles;
	f->fd = *no_handles ? -1 : fd;
	return f->fd != -1 && f->size >= 0;
}

void ahead_open_end(ahead_span s, const ahead_file opened[], int done,
		    bool no_handles, int others)
{
	in_flight--;
	held -= s.to - s.from - done;
	for (int k = 0; k < done; k++) {
		int i = s.from + k;
		if (opened[k].fd == -1) {
			held--;
			// Short of handles: hold no more than now, and let the
			// main thread try this name when the others are closed.
			if (no_handles && held + others < limit)
				limit = held + others > 0 ? held + others : 1;
			ahead_lower_stop(i);
			continue;
		}
		if (i > stop || (i == stop && opened[k].size >= 0)) {
			file_close(opened[k].fd);
			held--;
			continue;
		}
		*state_of(i) = {name_opened, opened[k]};
		if (opened[k].size < 0)
			ahead_lower_stop(i);
	}
}

bool ahead_ready(int *name, ahead_file *f)
{
	if (handed >= open_next || handed >= stop)
		return false;
	const ahead_name *n = state_of(handed);
	if (n->state != name_opened || n->file.size < 0)
		return false;
	*name = handed;
	*f = n->file;
	return true;
}

void ahead_handed_over()
{
	state_of(handed)->state = name_unseen;
	handed++;
	held--;
}

int ahead_handed()
{
	return handed;
}

// The stop's own handle is kept only where it opened as something other
// than a regular file, for the main thread to read at its turn: a file
// opened at a stop lowered by a failed read is of no use.
void ahead_lower_stop(int s)
{
	if (s >= stop)
		return;
	for (int i = s; i < open_next; i++) {
		ahead_name *n = state_of(i);
		if (i == s && (n->state != name_opened || n->file.size < 0))
			continue;
		if (n->state == name_opened) {
			file_close(n->file.fd);
			held--;
		}
		n->state = name_unseen;
	}
	stop = s;
}

int ahead_held()
{
	return held;
}

bool ahead_over()
{
	if (in_flight != 0 || walk_reading() != 0)
		return false;
	if (stop != no_stop)
		return handed == stop;
	// Or every name known, and the words wait for more: for a list's
	// turn, or for memory.
	return words_now() != words_reading && handed == names_known();
}

int ahead_take_stop(int *fd)
{
	*fd = -1;
	if (stop == no_stop)
		return names_known();
	ahead_name *n = state_of(stop);
	if (n->state == name_opened) {
		*fd = n->file.fd;
		n->state = name_unseen;
		held--;
	}
	return stop;
}
