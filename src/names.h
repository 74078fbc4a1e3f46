// The store of the run's names, in the order they are counted and
// reported: added by one thread at a time, and published so that any
// thread may read every name below names_known().
#ifndef LINECOUNT_NAMES_H
#define LINECOUNT_NAMES_H

#include <stddef.h>

// A name: a whole path, or the leaf of a file that a walk found in one of
// its folders, whose path is stored once for all its names.
constexpr int name_whole = -1;
struct name_ref {
	int folder;       // name_whole, or the walk's folder
	const char *text; // the path, or the leaf
};

// Starts the store with the command line's first n words, which stay
// where they are as names 0 to n - 1.
void names_start(char *const words[], int n);

// The names published, and name i of them; it stays where it is.
int names_known();
name_ref name_at(int i);

// The path of folder f, as its names begin: its separator included.
const char *name_folder(int f);

// The one thread that adds names makes each a byte at a time, across
// reads, then ends it; the names it ended are published together. Each
// call that takes memory returns false when there is none to be had, with
// what was made before left as it was.

// A name begins: of a walked file in folder f, or, with name_whole, a
// whole path.
bool name_begin(int f);

// Bytes added to the name being made.
bool name_add(const void *p, size_t n);

// The name being made, its bytes so far and their count, which its maker
// may change in place; name_keep() keeps the first n of them.
char *name_made(size_t *n);
void name_keep(size_t n);

// Room for n bytes past the name being made, for its maker's scratch,
// which stays where the name is until the name grows; and for the name's
// end and its place, so that name_end() then cannot fail.
char *name_room(size_t n);

// Ends the name being made: as a file's name, or as the path of a folder
// whose number it returns, -1 without memory.
bool name_end();
int name_end_folder();

// Publishes every name ended, at once.
void names_publish();

// Of what is coming, about so many bytes of names: the next room for them
// is sized to hold them, no larger.
void names_expect(size_t bytes);

#endif
