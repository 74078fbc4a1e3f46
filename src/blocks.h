// Tables that grow in blocks which never move, so that a thread may keep
// a pointer into one while another adds to the table.
#ifndef LINECOUNT_BLOCKS_H
#define LINECOUNT_BLOCKS_H

// Block k holds 2^k times 2^first_bits entries. Returns the block of
// entry j, and its place in that block in *at.
inline int block_of(int j, int first_bits, unsigned long long *at)
{
	unsigned long long k = (unsigned long long)j + (1ULL << first_bits);
	int top = 63 - __builtin_clzll(k);
	*at = k - (1ULL << top);
	return top - first_bits;
}

#endif
