// Every message the program writes to standard error, in one place: the
// man page's DIAGNOSTICS says each of them, and a test holds the two to
// each other.
#ifndef LINECOUNT_MESSAGES_H
#define LINECOUNT_MESSAGES_H

#include "names.h"

enum message_id {
	message_cannot_open,  // what: the file's name
	message_cannot_read,  // what: the file's name
	message_cannot_write, // the report
	message_no_memory,    // for one thread's buffer, or for names
	// what: LINECOUNT_THREADS's value; the figure: the most it may ask
	message_bad_threads,
	message_bad_io_uring, // what: LINECOUNT_IO_URING's value
	message_too_many,     // Windows and DOS: more names than a run takes
	// DOS's start-up writes these two itself, from platform.h's text
	message_no_dos_memory,
	message_no_386,
	message_break, // DOS: Ctrl-C at the key wait, shown as DOS shows it
	message_count
};

// A message around what varies in it: before it, after it, with the line
// end, and what the man page calls it, nullptr when nothing varies.
struct message_parts {
	const char *before;
	const char *after;
	const char *what_is;
};

// Message id's parts; scratch, of message_scratch bytes, may hold the
// part after, with figure in it where the message gives one of its
// caller's.
constexpr int message_scratch = 64;
message_parts message(message_id id, char *scratch, const char *figure);

// Writes message id to standard error at once, with what in the place of
// what varies in it, and figure where it gives a number.
void say(message_id id, const char *what = "", const char *figure = "");

// The same with a name in the place of what varies: a walked file's
// folder's path before its leaf.
void say_name(message_id id, name_ref n);

#endif
