// The reference model of the reading rules: the chunks a file gives and
// its count, by a plain reading of the rules, for the tests to check
// the program against.
#ifndef LINECOUNT_MODEL_H
#define LINECOUNT_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

// What the stream gives: each chunk, and whether the end-of-file
// indicator was set by the read that delivered it.
struct chunk {
	std::string bytes;
	bool eof_after;
	bool operator==(const chunk &o) const
	{
		return bytes == o.bytes && eof_after == o.eof_after;
	}
};

// One byte at a time over the whole text, and slow on purpose.
std::vector<chunk> model_chunks(const std::string &bytes);
int64_t model_count(const std::string &bytes);

#endif
