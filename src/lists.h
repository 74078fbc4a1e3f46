// Lists of names, a file of them read into the store of names (names.h)
// a block at a time, as the count needs them, while it is written.
#ifndef LINECOUNT_LISTS_H
#define LINECOUNT_LISTS_H

#include <stddef.h>

// Bytes of a list read at once. The form of a list is decided by its
// first list_block bytes, or all of it where it is shorter: NUL-ended
// names where they hold a NUL, else lines, ended by LF or CR LF. A byte
// order mark before them says UTF-16LE (FF FE), whose lines are made
// UTF-8, or UTF-8 (EF BB BF), which is skipped.
constexpr size_t list_block = 64 << 10;

// Opens the list of names at path. Returns false where it does not open
// as a file: it is no list, and nothing is held.
bool list_open(const char *path);

enum list_step : unsigned char {
	list_more,     // names may have been published, and more may come
	list_ended,    // the list is over and closed, its last name published
	list_failed,   // a read failed: the list is closed
	list_no_memory // names found no memory: the step may be taken again
};

// Reads on in the open list, and publishes the names that it ends. A
// list of lines is taken once its form is decided: on its first
// list_block bytes, from a pipe too, so that the bytes and never the
// reads' sizes make the names.
list_step list_read();

#endif
