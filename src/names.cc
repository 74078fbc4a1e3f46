// The names of the run, in the order they are counted and reported.
#include "names.h"

// The command line's words after the program's name, as given.
static char *const *args;
static int n_args;

void names_from_args(int argc, char *const argv[])
{
	args = argv + 1;
	n_args = argc > 1 ? argc - 1 : 0;
}

int names_known()
{
	return n_args;
}

bool names_complete()
{
	return true;
}

const char *name_at(int i)
{
	return args[i];
}
