// The argument vector the Windows start-up makes from the command line.
#ifndef LINECOUNT_WINDOWS_ARGS_H
#define LINECOUNT_WINDOWS_ARGS_H

// Splits the command line into words as the Microsoft C library does and
// replaces each unquoted pattern by the files that match it. Returns
// false where they are more than a run takes.
bool windows_arguments(int *argc, char ***argv);

#endif
