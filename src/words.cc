// The command line's words, taken in order as the count needs their names.
#include "words.h"

#include "lists.h"
#include "names.h"

// The words after the program's name, and the next still to be taken.
static char *const *args;
static int n_args;
static int next_arg;
static bool lists_wanted;
// Only the thread that reads the words writes these; state with a
// release store, once the names it speaks of are published.
static bool in_list;
static words_state state;
static const char *failed_list;

static void set_state(words_state s)
{
	__atomic_store_n(&state, s, __ATOMIC_RELEASE);
}

// Where the words are once the last step has ended well.
static words_state next_state()
{
	if (in_list)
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
	failed_list = nullptr;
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

bool words_read_more(bool at_turn)
{
	int before = names_known();
	// A list that failed ends the names there.
	while (state != words_failed && names_known() == before) {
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
				in_list = true;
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
#else
bool words_read_more(bool)
{
	return false;
}
#endif

const char *words_failed_list()
{
	return failed_list;
}
