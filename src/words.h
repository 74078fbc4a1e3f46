// The command line's words, taken in order as the count needs their
// names: each word a name, or @ and a list of names or a folder to walk,
// which opens only at its turn. Not on DOS but as names: its start-up
// has read its response files already.
#ifndef LINECOUNT_WORDS_H
#define LINECOUNT_WORDS_H

#include "messages.h"

enum words_state : unsigned char {
	// More names may come, with nothing more opened.
	words_reading,
	// The next word names a list or a folder, opened only at its turn;
	// or a walk's folder waits for this thread's turn, which no
	// worker's handles keep from opening.
	words_at_turn,
	// Names found no memory; more may come once other memory is given
	// back.
	words_short,
	// Every name is known.
	words_over,
	// A list failed to read part way.
	words_failed
};

// Takes the words argv[1, argc), as the platform's start-up left them.
// With lists, a word @name whose name opens as a file names a list,
// whose names take the word's place; a word of a list is a name, never
// another list.
void words_start(int argc, char *const argv[], bool lists);

// Where the words are: safe in any thread, beside words_read_more().
words_state words_now();

// Reads on, waiting for the writers of lists, until at least one more
// name is known, and returns true; false when none is, as words_now()
// says why. at_turn: every name before the next has been counted, so
// that a list may open. One thread at a time.
bool words_read_more(bool at_turn);

// Whether the names come of a walk, whose folders the workers may read
// (walks.h): words_read_more() is then taken under their lock, and, not
// at this thread's turn, publishes only what they have read.
bool words_walking();

// What failed: a list that did not read, or a folder of a walk that did
// not open or read, with the message to say of it.
const char *words_failure(message_id *id);

#endif
