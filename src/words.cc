// The command line's words, taken in order as the count needs their names.
#include "words.h"

#include "lists.h"
#include "messages.h"
#include "names.h"
#if LINECOUNT_LISTS
#include "walks.h"
#endif

// The words after the program's name, and the next still to be taken.
static char *const *args;
static int n_args;
static int next_arg;
static bool lists_wanted;
// Only the thread that reads the words writes these; state with a
// release store, once the names it speaks of are published.
static bool in_list;
static bool in_walk;
static words_state state;
static const char *failed_list;
static message_id failed_as;

static void set_state(words_state s)
{
	__atomic_store_n(&state, s, __ATOMIC_RELEASE);
}

// Where the words are once the last step has ended well.
static words_state next_state()
{
	if (in_list || in_walk)
		return words_reading;
	if (next_arg == n_args)
		return words_over;
	return lists_wanted && args[next_arg][0] == '@' ? words_at_turn
							: words_reading;
}

void words_start(int argc, char *const argv[], bool lists)
{
	args = argv + 1;
	n_args = argc > 1 ? argc - 1 : 0;
	next_arg = 0;
	lists_wanted = lists;
	in_list = false;
	in_walk = false;
	failed_list = nullptr;
	failed_as = message_cannot_read;
	// The words before the first that may name a list are names at once.
	while (next_arg < n_args && (!lists || args[next_arg][0] != '@'))
		next_arg++;
	names_start(args, next_arg);
	set_state(next_state());
}

words_state words_now()
{
	return __atomic_load_n(&state, __ATOMIC_ACQUIRE);
}

#if LINECOUNT_LISTS
static bool add_word(const char *word)
{
	size_t n = 0;
	while (word[n] != '\0')
		n++;
	if (!name_begin(name_whole) || !name_add(word, n) ||
	    name_room(0) == nullptr)
		return false;
	name_end();
	names_publish();
	return true;
}

// A walk's step, and where it leaves the words: false where no more
// names come of it now.
static bool walk_stepped(walk_step step)
{
	switch (step) {
	case walk_more:
		return true;
	case walk_ended:
		in_walk = false;
		return true;
	case walk_failed: {
		bool opened;
		failed_list = walk_failed_folder(&opened);
		failed_as = opened ? message_cannot_read : message_cannot_open;
		in_walk = false;
		set_state(words_failed);
		return false;
	}
	case walk_no_memory:
		set_state(words_short);
		return false;
	case walk_waits:
		return false;
	case walk_no_handles:
		// Its folder is opened at this thread's turn, when no worker
		// holds a handle.
		set_state(words_at_turn);
		return false;
	}
	return false;
}

bool words_read_more(bool at_turn)
{
	int before = names_known();
	// A list that failed ends the names there.
	while (state != words_failed && names_known() == before) {
		if (in_walk) {
			// With the workers reading its folders, only what they
			// have read is taken.
			if (!walk_stepped(at_turn ? walk_read()
						  : walk_publish()))
				return names_known() > before;
			continue;
		}
		if (in_list) {
			list_step step = list_read();
			if (step == list_more)
				continue;
			if (step == list_ended) {
				in_list = false;
				continue;
			}
			if (step == list_failed) {
				in_list = false;
				set_state(words_failed);
				return names_known() > before;
			}
			set_state(words_short);
			return names_known() > before;
		}
		if (next_arg == n_args)
			break;
		const char *word = args[next_arg];
		if (lists_wanted && word[0] == '@') {
			if (!at_turn)
				break;
			if (list_open(word + 1)) {
				failed_list = word + 1;
				failed_as = message_cannot_read;
				in_list = true;
				next_arg++;
				continue;
			}
			// Or a folder, whose files are walked.
			if (walk_open(word + 1)) {
				in_walk = true;
				next_arg++;
				continue;
			}
		}
		// Tried again from this word when there is memory.
		if (!add_word(word)) {
			set_state(words_short);
			return false;
		}
		next_arg++;
	}
	if (state != words_failed)
		set_state(next_state());
	return names_known() > before;
}

bool words_walking()
{
	return in_walk;
}
#else
bool words_read_more(bool)
{
	return false;
}

bool words_walking()
{
	return false;
}
#endif

const char *words_failure(message_id *id)
{
	*id = failed_as;
	return failed_list;
}
