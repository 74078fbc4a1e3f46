// Batched reads where the system has none of its own, on Windows and on
// the POSIX systems but Linux: none, so that the workers read each file
// as one thread does. How a batched path would do on Windows' own disks
// is not known here.
#include "platform.h"

bool reads_setup(bool)
{
	return false;
}

bool reads_start(int, block_read[], int)
{
	return false;
}

int reads_next(int, block_read[])
{
	return -1;
}

int reads_waited(int)
{
	return 0;
}
