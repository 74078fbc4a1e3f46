// The names of the run, in the order they are counted and reported: the
// words of the command line, and on Linux and Windows those of the lists
// that words beginning with @ name, read as they are needed.
#ifndef LINECOUNT_NAMES_H
#define LINECOUNT_NAMES_H

// Takes the words of the command line, argv[1, argc), as the platform's
// start-up left them. With lists, a word @name whose name opens as a
// file names a list, whose names take the word's place; a word of a list
// is a name, never another list. DOS's start-up has read its response
// files already.
void names_from_args(int argc, char *const argv[], bool lists);

// How many names are known; name i is one of them, counted from 0, and
// stays where it is. Safe in any thread, beside names_read_more().
int names_known();
const char *name_at(int i);

// Reads on in the lists, waiting for their writers, until at least one
// more name is known. Returns false when none will be: every name is
// known, or a list failed to read, or there was no memory for its
// names. One thread at a time.
bool names_read_more();

// Whether every name of the run is known; and, when none more will come
// but they are not, the list that failed to read, or nullptr when it was
// memory that failed.
bool names_complete();
bool names_failed();
const char *names_failed_list();

#endif
