// Tests of the non-blank line count, row by row and against the model.
#include "count.h"

#include <climits>
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

std::string s(const char *bytes, size_t n)
{
	return std::string(bytes, n);
}

TEST(LeadingSpaceLength, StopsAtTheFirstByteOutsideTheSix)
{
	const struct {
		const char *chunk;
		int want;
	} rows[] = {
		{"", 0},      {" \t\n\v\f\r", 6},
		{"  a ", 2},  {"\x1c", 0}, // FS is not one of the six
		{" \xa0", 1},              // nor is a high byte, in any locale
		{"\x85", 0},
	};
	for (const auto &r : rows)
		EXPECT_EQ(leading_space_length(r.chunk), r.want)
			<< hex(r.chunk);
}

struct count_row {
	const char *what;
	std::string bytes;
	int64_t want;
};

std::string x(size_t n)
{
	return std::string(n, 'x');
}

const count_row count_rows[] = {
	{"worked example", "ab\r\n\r\n \t\r\nx", 2},
	{"empty file", "", 0},
	{"only white space", " \t\r\n\f\r\n\v\r\n   \r\n\t\t", 0},
	{"last line without LF counts", "a\nb", 2},
	{"254 bytes and CR LF: one piece, then a blank LF", x(254) + "\r\n", 1},
	{"253 bytes and CR LF", x(253) + "\r\n", 1},
	{"600 bytes: three pieces", x(600) + "\n", 3},
	{"254 letters then spaces: the second piece is blank",
	 x(254) + std::string(46, ' ') + "\n", 1},
	{"254 spaces then a letter: the first piece is blank",
	 std::string(254, ' ') + "a\n", 1},
	{"255 letters: two pieces", x(255) + "\n", 2},
	// A piece that starts on a 64-byte boundary of the file, or of the
	// block past the first chunk, after a piece of white space only.
	{"a piece after a white one, on a boundary",
	 "a\n" + std::string(254, ' ') + "b\n" + x(100), 3},
	{"the same, two bytes on",
	 "a\nb\n" + std::string(254, ' ') + "c\n" + x(100), 4},
	{"the same, blank", "a\nb\n" + std::string(254, ' ') + " \n" + x(100),
	 3},
	{"NUL after white space ends the test", s("  \0abc\n", 7), 0},
	{"NUL after a letter changes nothing", s(" a\0\n", 4), 1},
	{"0xFF alone counts", "\xff\n", 1},
	{"ESC alone counts", "\x1b\n", 1},
	{"text after Ctrl-Z is not counted",
	 "abc\n\x1a"
	 "def\n",
	 1},
	{"Ctrl-Z first",
	 "\x1a"
	 "abc\n",
	 0},
	{"a final Ctrl-Z changes nothing", "abc\ndef\n\x1a", 2},
	{"lone CR joins a and b", "a\rb\n", 1},
	{"CR CR LF is blank", "\r\r\n", 0},
	{"LF-only line ends", "a\n\nb\n \n", 2},
};

TEST(CountFile, RowsAtEveryBlockSize)
{
	for (const count_row &row : count_rows) {
		EXPECT_EQ(model_count(row.bytes), row.want)
			<< "model: " << row.what;
		for (size_t block : block_sizes)
			EXPECT_EQ(stream_count(row.bytes, block), row.want)
				<< row.what << ", block " << block
				<< "\ninput:\n"
				<< hex(row.bytes);
	}
}

TEST(CountFile, MatchesTheModelOnRandomText)
{
	std::mt19937_64 rng(7);
	for (int i = 0; i < 3000; i++) {
		std::string bytes = random_text(rng, 2000);
		size_t block = 1 + rng() % 700;
		ASSERT_EQ(stream_count(bytes, block), model_count(bytes))
			<< "block " << block << "\ninput:\n"
			<< hex(bytes);
	}
}

// The bulk path against the plain loop and the model, on text made to hit
// its edges: long lines, CRs and NULs near piece ends, block boundaries.
TEST(CountFile, BulkPathMatchesThePlainLoop)
{
	std::mt19937_64 rng(20261223);
	for (int i = 0; i < 4000; i++) {
		std::string bytes = random_text(rng, 6000);
		size_t block = rng() % 3 ? 64 + rng() % 2000 : text_block_size;
		int64_t want = model_count(bytes);
		ASSERT_EQ(stream_count(bytes, block), want)
			<< "bulk, block " << block << "\ninput:\n"
			<< hex(bytes);
		ASSERT_EQ(stream_count_plain(bytes, block), want)
			<< "plain, block " << block << "\ninput:\n"
			<< hex(bytes);
	}
}

TEST(CountFile, TheTotalAddsUpOverFilesAndPastINT32_MAX)
{
	line_total = INT32_MAX;
	EXPECT_EQ(stream_count("a\nb\n", text_block_size), 2);
	EXPECT_EQ(stream_count("a\nb\n", text_block_size), 2);
	EXPECT_EQ(line_total, (int64_t)INT32_MAX + 4);
}

// Reading /proc/self/mem at offset 0 fails with EIO.
#ifndef _WIN32
TEST(CountFile, AReadErrorEndsTheCount)
{
	text_stream s;
	ASSERT_TRUE(text_open(&s, "/proc/self/mem"));
	int64_t before = line_total;
	count_file(&s);
	EXPECT_TRUE(text_error(&s));
	EXPECT_EQ(line_total, before);
	text_close(&s);
}
#endif

} // namespace
