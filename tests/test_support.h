// Shared test helpers: in-memory files, streams read chunk by chunk, the
// kernels, hex dumps, random text and temporary files.
#ifndef LINECOUNT_TEST_SUPPORT_H
#define LINECOUNT_TEST_SUPPORT_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "count.h"
#include "kernels/choice.h"
#include "model.h"
#include "text_stream.h"

// Block sizes every stream row runs at: odd ones put CR, LF and Ctrl-Z on
// block boundaries; the last is what the program uses.
extern const std::vector<size_t> block_sizes;

// Bytes shown in hex, for failure messages: CR, LF and Ctrl-Z are
// invisible in plain text.
std::string hex(const std::string &bytes);

// A file holding bytes, as a path that text_open() accepts.
struct mem_file {
	int fd;
	std::string path;
};
mem_file make_mem_file(const std::string &bytes);
void drop_mem_file(const mem_file &f);

// Opens bytes as a text stream read block bytes at a time.
bool open_bytes(text_stream *s, const mem_file &f, size_t block);

std::vector<chunk> stream_chunks(const std::string &bytes, size_t block);
int64_t stream_count(const std::string &bytes, size_t block);
int64_t stream_count_plain(const std::string &bytes, size_t block);

// The kernels this build and this CPU have, the plain loop first, then
// in the list's order, and count_file() with one of them; the choice is
// put back after.
std::vector<count_kernel> kernels_here();
int64_t stream_count_with(count_kernel k, const std::string &bytes,
			  size_t block);

// Random text rich in what the rules treat specially: CR, LF, NUL, Ctrl-Z,
// white space, and lines near the 254-byte piece length. With few_rare,
// NUL and Ctrl-Z come at most once each, so that the text runs on long
// enough past them to cross the bulk count's stretches.
std::string random_text(std::mt19937_64 &rng, size_t max_len,
			bool few_rare = false);

std::string chunks_text(const std::vector<chunk> &chunks);

// A fresh temporary directory, and files in it.
std::string make_temp_dir();
void write_file(const std::string &path, const std::string &bytes);

#endif
