// Tests of the worker pool: files and ranges of files counted on worker
// threads must add up to what one thread counts, whatever the cuts, the
// block size and the number of workers.
#include "threads/pool.h"

#include <algorithm>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "names.h"
#include "platform.h"
#include "test_support.h"
#include "threads/settings.h"
#include "words.h"

namespace {

// Whether the workers' batched reads may use io_uring, as the program
// takes it from LINECOUNT_IO_URING.
bool ring()
{
	settings s;
	if (!settings_read(&s))
		abort();
	return s.rings;
}

// The count of bytes cut at starts, by workers threads reading block bytes
// at a time, and whether it failed.
int64_t pool_count(const std::string &bytes, std::vector<int64_t> starts,
		   int workers, size_t block, int64_t size = -2)
{
	mem_file f = make_mem_file(bytes);
	int fd = file_open(f.path.c_str());
	if (fd == -1 || !pool_start(workers, block, ring()))
		abort();
	int64_t lines = 0;
	pool_add(0, fd, size == -2 ? (int64_t)bytes.size() : size,
		 starts.data(), (int)starts.size());
	if (pool_end(&lines) != -1)
		abort();
	drop_mem_file(f);
	return lines;
}

std::string cuts_text(const std::vector<int64_t> &starts)
{
	std::string s;
	for (int64_t c : starts)
		s += std::to_string(c) + " ";
	return s;
}

std::string x(size_t n)
{
	return std::string(n, 'x');
}

struct range_row {
	const char *what;
	std::string bytes;
	std::vector<int64_t> starts;
};

// The cuts where a range's first LF is found: on it, just before and just
// after it, and where the range before runs on past the next cut.
const range_row range_rows[] = {
	{"a cut on an LF", "ab\ncd\nef\n", {0, 2}},
	{"a cut just after an LF", "ab\ncd\nef\n", {0, 3}},
	{"a cut just before an LF", "ab\ncd\nef\n", {0, 1}},
	{"a cut on the last LF", "ab\ncd\nef\n", {0, 8}},
	{"no LF after the cut", "ab\ncdef", {0, 4}},
	{"no LF at all", "abcdef", {0, 2, 4}},
	{"a range without an LF of its own: the one before runs past it",
	 "a\n" + x(600) + "\nb\n",
	 {0, 10, 20, 30}},
	{"cuts inside a CR LF", "a\r\nb\r\n\r\nc\r\n", {0, 2, 3, 7}},
	{"a lone CR before a cut joins the lines", "ab\rcd\ne\n", {0, 2, 3}},
	// A Ctrl-Z ends the text: what comes after it, in its range or in
	// later ones, adds nothing.
	{"a Ctrl-Z in the first range", "a\n\x1a\nb\nc\nd\n", {0, 4, 6}},
	{"a Ctrl-Z before the LF that starts the next range",
	 "a\nbb\x1a\nc\nd\n",
	 {0, 3, 7}},
	{"a Ctrl-Z in the last range", "a\nb\nc\x1a\nd\n", {0, 2, 4}},
	{"long lines across cuts: pieces of 254 from the line's start",
	 x(600) + "\n" + x(300) + "\n",
	 {0, 100, 254, 508, 700}},
	{"blank and NUL lines at cuts",
	 std::string("  \0x\n \n\ty\n", 10),
	 {0, 1, 5, 7}},
	{"an empty file", "", {0, 1, 2}},
};

TEST(Pool, RangesAddUpToTheWholeFile)
{
	for (const range_row &row : range_rows) {
		int64_t want = model_count(row.bytes);
		for (int workers : {1, 3, 16})
			for (size_t block : {1, 2, 5, 4096})
				EXPECT_EQ(pool_count(row.bytes, row.starts,
						     workers, block),
					  want)
					<< row.what << ", " << workers
					<< " workers, block " << block
					<< ", cuts " << cuts_text(row.starts)
					<< "\ninput:\n"
					<< hex(row.bytes);
	}
}

// The differential test of the cuts: random text made to hit the rules,
// with LFs at and around the cuts, cut at random offsets and counted by
// 1 to 16 workers, against the plain loop.
TEST(Pool, RandomCutsMatchThePlainLoop)
{
	std::mt19937_64 rng(20261224);
	for (int i = 0; i < 600; i++) {
		std::string bytes = random_text(rng, 6000, i % 2 != 0);
		int n = 1 + (int)(rng() % budget_most_ranges);
		std::vector<int64_t> starts = {0};
		for (int k = 1; k < n && !bytes.empty(); k++)
			starts.push_back((int64_t)(rng() % bytes.size()));
		std::sort(starts.begin(), starts.end());
		// Lines of 250 to 260 bytes and LFs at, just before and just
		// after some of the cuts.
		for (size_t k = 1; k < starts.size(); k++) {
			size_t at = (size_t)starts[k] + rng() % 3;
			if (rng() % 2 && at > 0 && at - 1 < bytes.size())
				bytes[at - 1] = '\n';
			if (rng() % 4 == 0 && at < bytes.size())
				bytes.insert(at, x(250 + rng() % 11) + "\n");
		}
		int workers = 1 + (int)(rng() % 16);
		size_t block = rng() % 2 ? 1 + rng() % 300 : text_block_size;
		int64_t want = stream_count_plain(bytes, text_block_size);
		ASSERT_EQ(pool_count(bytes, starts, workers, block), want)
			<< workers << " workers, block " << block << ", cuts "
			<< cuts_text(starts) << "\ninput:\n"
			<< hex(bytes);
	}
}

// Cut for a size it no longer has, a file counts as its prefix: the
// range that meets the end drops the ranges after it.
TEST(Pool, AFileShorterThanPlannedCountsItsPrefix)
{
	std::mt19937_64 rng(17);
	for (int i = 0; i < 200; i++) {
		std::string bytes = random_text(rng, 4000, true);
		if (bytes.size() < 10)
			continue;
		size_t planned = bytes.size() + rng() % 1000;
		std::vector<int64_t> cuts = {0};
		for (int k = 1; k < 8; k++)
			cuts.push_back((int64_t)(planned * k / 8));
		ASSERT_EQ(pool_count(bytes, cuts, 4, 64, (int64_t)planned),
			  model_count(bytes))
			<< "planned " << planned << ", cuts " << cuts_text(cuts)
			<< "\ninput:\n"
			<< hex(bytes);
	}
}

TEST(Pool, ManyFilesAddUpAndTheFirstFailureIsTheOneTold)
{
	std::mt19937_64 rng(5);
	std::vector<std::string> texts;
	int64_t want = 0;
	for (int i = 0; i < 100; i++) {
		texts.push_back(random_text(rng, 3000));
		want += model_count(texts.back());
	}
	for (int workers : {1, 2, 16}) {
		ASSERT_TRUE(pool_start(workers, text_block_size, ring()));
		std::vector<mem_file> mems;
		int64_t lines = 0;
		int64_t whole[1] = {0};
		for (size_t i = 0; i < texts.size(); i++) {
			mems.push_back(make_mem_file(texts[i]));
			int fd = file_open(mems.back().path.c_str());
			ASSERT_NE(fd, -1);
			pool_add((int)i, fd, (int64_t)texts[i].size(), whole,
				 1);
		}
		EXPECT_EQ(pool_end(&lines), -1);
		EXPECT_EQ(lines, want) << workers << " workers";
		for (const mem_file &m : mems)
			drop_mem_file(m);

#ifndef _WIN32
		// Reading /proc/self/mem at offset 0 fails with EIO; the
		// earliest of the failures is the one told.
		ASSERT_TRUE(pool_start(workers, text_block_size, ring()));
		for (int arg : {7, 3, 9}) {
			int fd = file_open("/proc/self/mem");
			ASSERT_NE(fd, -1);
			pool_add(arg, fd, 1, whole, 1);
		}
		EXPECT_EQ(pool_end(&lines), 3) << workers << " workers";
#endif
	}
}

#ifndef _WIN32
// The workers count names ahead up to the first that is not a regular
// file: a directory, a FIFO (looked at, never opened: that would wait for
// a writer), a device, a missing name. Going on after each such name, as
// the main thread does, they count every regular file once, large ones
// in ranges.
TEST(Pool, NamesAheadStopAtEachNameThatIsNotARegularFile)
{
	std::string dir = make_temp_dir();
	std::mt19937_64 rng(11);
	std::vector<std::string> names = {"(program)"};
	std::vector<int> stops;
	int64_t want = 0;
	for (int i = 1; i < 900; i++) {
		std::string name = dir + "/" + std::to_string(i);
		int kind = i % 97 == 0 ? (int)(i / 97 % 4) : 4;
		if (kind == 0)
			mkdir(name.c_str(), 0755);
		else if (kind == 1)
			mkfifo(name.c_str(), 0644);
		else if (kind == 2)
			name = "/dev/null";
		if (kind < 4)
			stops.push_back(i);
		if (kind == 4) {
			// Now and then a file large enough to cut.
			std::string text = random_text(rng, 2000);
			if (i % 300 == 7)
				while (text.size() < (9u << 20))
					text += text + "\n";
			write_file(name, text);
			want += model_count(text);
		}
		names.push_back(name);
	}
	std::vector<char *> argv;
	for (std::string &n : names)
		argv.push_back(&n[0]);
	words_start((int)argv.size(), argv.data(), false);
	for (int workers : {1, 4, 16}) {
		ASSERT_TRUE(pool_start(workers, text_block_size, ring()));
		int64_t lines = 0;
		std::vector<int> seen;
		for (int i = 0; i < names_known(); i++) {
			int fd;
			i = pool_count_ahead(i, &fd);
			if (i < names_known()) {
				EXPECT_EQ(fd, -1) << name_at(i).text;
				seen.push_back(i + 1);
			}
		}
		EXPECT_EQ(pool_end(&lines), -1);
		EXPECT_EQ(seen, stops) << workers << " workers";
		EXPECT_EQ(lines, want) << workers << " workers";
	}
	std::string cmd = "rm -rf '" + dir + "'";
	EXPECT_EQ(system(cmd.c_str()), 0);
}
#endif

TEST(Pool, LargeFilesAreCutSmallOnesAreNot)
{
	int64_t starts[budget_most_ranges];
	const struct {
		int64_t size;
		int workers;
		int want;
	} rows[] = {
		{-1, 8, 1},            // not a regular file
		{0, 8, 1},             //
		{4 << 20, 1, 1},       // one worker: never cut
		{(4 << 20) - 1, 8, 1}, // too small for two ranges
		{4 << 20, 8, 2},
		{(int64_t)1 << 30, 8, 32},
		{(int64_t)1 << 40, 16, budget_most_ranges},
	};
	for (const auto &r : rows) {
		int n = plan_ranges(r.size, r.workers, starts);
		EXPECT_EQ(n, r.want) << r.size << " bytes, " << r.workers;
		EXPECT_EQ(starts[0], 0);
		for (int k = 1; k < n; k++)
			EXPECT_LT(starts[k - 1], starts[k]);
	}
}

} // namespace
