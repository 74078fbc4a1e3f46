// Batched reads where the system has none of its own: none, so that the
// workers read each file as one thread does.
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
