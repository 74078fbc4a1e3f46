// The names ahead of the main thread: the workers look at them, open in
// parallel those that look openable, and hand them over to the count in
// argument order. Not in the DOS build.
#include "ahead.h"

#include "platform.h"

// Each name goes through three steps, each taken by any worker a batch at
// a time: a look (stat and an access check, which open nothing), an
// open, and the hand-over to the count. A name is opened only when every
// name before it looked openable, and handed over only when every name
// before it opened, so that nothing of a file is read before every name
// before it has opened. The first name that does not look openable,
// fails to open or is not a regular file when opened is where the
// workers stop: the main thread takes it at its turn.
enum name_state : unsigned char {
	name_unseen,
	name_openable,
	name_opened
};
struct ahead_name {
	name_state state;
	int fd;
	int64_t size; // -1: opened, but not a regular file
	uint64_t place;
};

// A name's slot is its index modulo most_ahead; names are looked at only
// up to most_ahead past the first not yet handed over, which is more
// than the handles the workers may hold.
static const int most_ahead = 2048;
static const int look_batch = 16;
static const int most_open_batch = 8;
static ahead_name ahead[most_ahead];
static char *const *names;
static int end;        // argc
static int look_next;  // the next name to look at
static int looked;     // every name before it looked openable
static int open_next;  // the next name to open
static int placed;     // every name before it is handed over
static int stop;       // the first name the workers do not count
static int limit;      // the most handles the workers hold at once
static int open_batch; // names a worker opens at once
static int in_flight;  // batches being looked at or opened

static ahead_name *slot(int arg)
{
	return &ahead[arg % most_ahead];
}

void ahead_begin(char *const argv[], int from, int argc, int most_held,
		 int batch)
{
	// No slot is left opened at the end of a round, and a look clears
	// the slots of its names before it stores in them.
	names = argv;
	end = argc;
	look_next = looked = open_next = placed = from;
	stop = argc;
	limit = most_held;
	open_batch = batch;
	in_flight = 0;
}

bool ahead_can_look()
{
	return look_next < stop && look_next < placed + most_ahead;
}

bool ahead_can_open()
{
	return open_next < looked && open_next < stop &&
	       pool_handles() < limit && !pool_read_failed();
}

// Names looked at and not yet opened below which a worker looks first. A
// look at a file that is not in memory waits for the disk; while the
// workers counted first, they left the opens, and the sweep of what
// they read, without names, and in a cold tree each stat waited in turn.
static const int least_looked = 64;

bool ahead_short_of_looks()
{
	return looked - open_next < least_looked && ahead_can_look();
}

bool ahead_over()
{
	return placed == stop && in_flight == 0;
}

int ahead_placed()
{
	return placed;
}

void ahead_lower_limit(int most_held)
{
	if (most_held < limit)
		limit = most_held > 0 ? most_held : 1;
}

void ahead_lower_stop(int s)
{
	if (s >= stop)
		return;
	for (int i = s + 1; i < open_next; i++) {
		ahead_name *n = slot(i);
		if (n->state == name_opened) {
			file_close(n->fd);
			pool_hold(-1);
		}
		n->state = name_unseen;
	}
	stop = s;
}

void ahead_place()
{
	while (placed < open_next && placed < stop) {
		ahead_name *n = slot(placed);
		if (n->state != name_opened || n->size < 0 ||
		    !pool_place(placed, n->fd, n->size, n->place))
			break;
		n->state = name_unseen;
		placed++;
	}
}

// The results are stored under the lock.
void ahead_look()
{
	bool openable[look_batch] = {};
	int from = look_next;
	int to = from + look_batch;
	if (to > stop)
		to = stop;
	if (to > placed + most_ahead)
		to = placed + most_ahead;
	look_next = to;
	in_flight++;
	for (int i = from; i < to; i++)
		slot(i)->state = name_unseen;
	pool_unlock();
	for (int i = from; i < to; i++)
		openable[i - from] = file_looks_openable(names[i]);
	pool_relock();
	in_flight--;
	for (int i = from; i < to && i < stop; i++) {
		if (openable[i - from])
			slot(i)->state = name_openable;
		else
			ahead_lower_stop(i);
	}
	while (looked < look_next && looked < stop &&
	       slot(looked)->state == name_openable)
		looked++;
}

// The handles of a batch are reserved before it is opened, so that the
// workers never hold more than limit. A batch ends at its first name
// that does not open as a regular file.
void ahead_open()
{
	struct {
		int fd;
		int64_t size;
		uint64_t place;
	} opened[most_open_batch];
	int from = open_next;
	int to = from + open_batch;
	if (to > looked)
		to = looked;
	if (to > stop)
		to = stop;
	if (to > from + limit - pool_handles())
		to = from + limit - pool_handles();
	open_next = to;
	pool_hold(to - from);
	in_flight++;
	pool_unlock();
	int done = 0;
	bool no_handles = false;
	while (from + done < to && !pool_read_failed()) {
		int fd = file_open_ahead(names[from + done], &opened[done].size,
					 &opened[done].place);
		if (fd == file_no_handles) {
			no_handles = true;
			fd = -1;
		}
		opened[done++].fd = fd;
		if (fd == -1 || opened[done - 1].size < 0)
			break;
	}
	pool_relock();
	in_flight--;
	// The handles reserved for names not tried are free again.
	pool_hold(-(to - from - done));
	for (int k = 0; k < done; k++) {
		int i = from + k;
		if (opened[k].fd == -1) {
			pool_hold(-1);
			// Short of handles: hold no more than now, and let the
			// main thread try this name when the others are closed.
			if (no_handles)
				ahead_lower_limit(pool_handles());
			ahead_lower_stop(i);
			continue;
		}
		if (i > stop || (i == stop && opened[k].size >= 0)) {
			file_close(opened[k].fd);
			pool_hold(-1);
			continue;
		}
		*slot(i) = {name_opened, opened[k].fd, opened[k].size,
			    opened[k].place};
		if (opened[k].size < 0)
			ahead_lower_stop(i);
	}
	ahead_place();
}

int ahead_take_stop(int *fd)
{
	*fd = -1;
	if (stop == end || slot(stop)->state != name_opened)
		return stop;
	*fd = slot(stop)->fd;
	pool_hold(-1);
	slot(stop)->state = name_unseen;
	return stop;
}
