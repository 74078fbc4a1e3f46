// The names of the run, in the order they are counted and reported.
#ifndef LINECOUNT_NAMES_H
#define LINECOUNT_NAMES_H

// Takes the names of the command line, argv[1, argc), as the platform's
// start-up left them.
void names_from_args(int argc, char *const argv[]);

// How many names are known; name i is one of them, counted from 0. And
// whether they are all the names of the run.
int names_known();
bool names_complete();
const char *name_at(int i);

#endif
