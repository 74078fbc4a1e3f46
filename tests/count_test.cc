// Tests of the non-blank line count, row by row and against the model.
#include "count.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "kernels/choice.h"
#include "platform.h"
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

std::string sp(size_t n)
{
	return std::string(n, ' ');
}

std::string rep(const std::string &unit, size_t n)
{
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += unit;
	return s;
}

// The line 64 times, each after a blank line that puts the line's second
// piece on another byte of a 64-byte window.
std::string at_every_offset(const std::string &line)
{
	std::string s;
	for (size_t at = 0; at < 64; at++) {
		size_t pad = (at + 320 - 254 - s.size() % 64) % 64;
		s += sp(pad == 0 ? 63 : pad - 1) + "\n" + line;
	}
	return s;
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

// What the bulk kernels find for themselves, past their first 64-byte
// windows and their first stretch of 16 KiB: the Ctrl-Z, NULs, the pieces
// of long lines and the CRs that move them.
const count_row bulk_rows[] = {
	{"a Ctrl-Z past the first stretch ends the text",
	 rep("ab\n", 6000) + "\x1a" + rep("cd\n", 100), 6000},
	{"a Ctrl-Z inside a long line",
	 rep("ab\n", 50) + x(400) + "\x1a\n" + rep("cd\n", 10), 52},
	{"a Ctrl-Z that starts a line, then a NUL after it",
	 rep("ab\n", 400) + "\x1a" + s("  \0", 3) + rep("cd\n", 10), 400},
	{"a NUL after white space, past the first stretch",
	 rep(" a\n", 6000) + s("  \0b\n", 5) + rep("c\n", 500), 6500},
	{"a NUL after a letter, past the first stretch",
	 rep(" a\n", 6000) + s(" d\0\n", 4) + rep("c\n", 500), 6501},
	{"a NUL, then a Ctrl-Z in the same stretch",
	 rep("a\n", 9000) + s("\t\0x\n", 4) + "y\n\x1a" + "z\n", 9001},
	{"bytes one off Ctrl-Z and NUL are ink",
	 rep("\x1b\n\x19 \n \x01\n\x1e\n", 100), 400},
	// Dropped, the CR lets the x into the first piece and leaves the
	// second blank; kept, it would push the x into the second.
	{"a lone CR in the first piece of a long line",
	 rep("a\n", 40) + x(253) + "\rx" + sp(253) + "\n", 41},
	{"a lone CR in the second piece",
	 rep("a\n", 40) + x(507) + "\rx" + sp(253) + "\n", 42},
	{"a long line ended by CR LF", rep("a\n", 40) + x(300) + "\r\n", 42},
	{"second pieces at every offset, inked",
	 at_every_offset(x(254) + "y\n"), 128},
	{"second pieces at every offset, blank",
	 at_every_offset(x(254) + " \n"), 64},
	{"first pieces blank, second inked at every offset",
	 at_every_offset(sp(254) + "y\n"), 64},
	// A search that runs through a blank piece to its last byte decides
	// there, and the next piece still starts its own.
	{"a piece decided by its last byte, at every offset",
	 at_every_offset(sp(253) + "xy\n"), 128},
	{"both pieces blank, at every offset", at_every_offset(sp(300) + "\n"),
	 0},
	// Whole pieces in the middle of long lines, which the kernels settle
	// a piece at a time: the deciding byte is the first that is not
	// white space, wherever in the piece, and a NUL there decides blank.
	{"a middle piece that starts with white space and a NUL",
	 at_every_offset(x(254) + s("  \0", 3) + x(300) + "\n"), 128},
	{"a middle piece white for its first 40 bytes",
	 at_every_offset(x(254) + sp(40) + "y" + x(300) + "\n"), 192},
	{"a middle piece all white", at_every_offset(x(254) + sp(254) + "y\n"),
	 128},
	{"GS in a middle piece is ink",
	 at_every_offset(x(254) + "\x1d" + x(300) + "\n"), 192},
	{"a lone CR in the third piece",
	 rep("a\n", 40) + x(761) + "\rx" + sp(253) + "\n", 43},
	{"a Ctrl-Z in the third piece",
	 rep("a\n", 40) + x(600) + "\x1a" + x(100) + "\n" + rep("a\n", 9), 43},
	// Lines of 1,000 bytes are counted a chunk at a time, past the
	// ends of the stretches in which the windows gather NUL and Ctrl-Z.
	{"long lines, then a Ctrl-Z past the first stretch",
	 rep(x(1000) + "\n", 18) + x(100) + "\x1a" + rep(x(500) + "\n", 3), 73},
	{"long lines, then a middle piece decided blank by a NUL",
	 rep(x(1000) + "\n", 17) + x(254) + s("  \0", 3) + x(300) + "\n" +
		 rep(x(1000) + "\n", 2),
	 78},
	{"a text longer than the block", rep("ab\n \n", text_block_size / 3),
	 (int64_t)(text_block_size / 3)},
};

// Each row by the model, then by every kernel at every block size.
void expect_count(const count_row &row)
{
	EXPECT_EQ(model_count(row.bytes), row.want) << "model: " << row.what;
	for (count_kernel k : kernels_here())
		for (size_t block : block_sizes)
			EXPECT_EQ(stream_count_with(k, row.bytes, block),
				  row.want)
				<< row.what << ", " << kernel_name(k)
				<< ", block " << block << "\ninput:\n"
				<< hex(row.bytes);
}

TEST(CountFile, RowsAtEveryBlockSize)
{
	for (const count_row &row : count_rows)
		expect_count(row);
}

TEST(CountFile, BulkRowsAtEveryBlockSize)
{
	for (const count_row &row : bulk_rows)
		expect_count(row);
}

// Each byte below 32 but tab to CR, NUL and Ctrl-Z, alone in its text:
// the kernels' fast masks take these bytes for white space, and must see
// that one went by.
TEST(CountFile, EachOtherControlByteIsInk)
{
	for (char c = 1; c < 32; c++)
		if ((c < '\t' || c > '\r') && c != '\x1a')
			expect_count({"a control byte after a space",
				      rep("ab\n", 30) + " " + c + "\n" +
					      rep("ab\n", 30),
				      61});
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

// Every kernel against the plain loop and the model, on text made to hit
// their edges: long lines, CRs and NULs near piece ends, block boundaries,
// and half of the texts with NUL and Ctrl-Z so rare that most of each
// text is counted by the fast masks.
TEST(CountFile, EveryKernelMatchesThePlainLoop)
{
	std::vector<count_kernel> kernels = kernels_here();
	std::mt19937_64 rng(20261223);
	for (int i = 0; i < 4000; i++) {
		std::string bytes = random_text(rng, 6000, i % 2 != 0);
		size_t block = rng() % 3 ? 64 + rng() % 2000 : text_block_size;
		int64_t want = model_count(bytes);
		ASSERT_EQ(stream_count_plain(bytes, block), want)
			<< "plain, block " << block << "\ninput:\n"
			<< hex(bytes);
		for (count_kernel k : kernels)
			ASSERT_EQ(stream_count_with(k, bytes, block), want)
				<< kernel_name(k) << ", block " << block
				<< "\ninput:\n"
				<< hex(bytes);
	}
}

// Where the runner knows the CPU, as under qemu-user, it names in
// LINECOUNT_WANT_KERNEL the kernel that CPU must get. A look at the CPU
// that wrongly says no leaves the program, and the rows above, on a
// slower kernel with the right count. Where nothing names the kernel
// there is nothing to hold the choice to, and the test is left out
// rather than skipped, a skip whose reason ctest's summary never shows.
struct KernelWanted : testing::Test {
	void TestBody() override
	{
		EXPECT_STREQ(kernel_name(kernel_choose()),
			     getenv("LINECOUNT_WANT_KERNEL"));
	}
};

[[maybe_unused]] const bool kernel_wanted =
	getenv("LINECOUNT_WANT_KERNEL") != nullptr &&
	testing::RegisterTest("CountFile", "TheCPUGetsItsFastestKernel",
			      nullptr, nullptr, __FILE__, __LINE__,
			      []() -> testing::Test * {
				      return new KernelWanted;
			      }) != nullptr;

TEST(CountFile, TheTotalAddsUpOverFilesAndPastINT32_MAX)
{
	int64_t total = INT32_MAX;
	for (int file = 0; file < 2; file++) {
		mem_file f = make_mem_file("a\nb\n");
		text_stream s;
		ASSERT_TRUE(open_bytes(&s, f, text_block_size));
		count_file(&s, &total);
		text_close(&s);
		drop_mem_file(f);
	}
	EXPECT_EQ(total, (int64_t)INT32_MAX + 4);
}

#ifndef _WIN32
// count_file() with kernel k, its blocks read into buf[0, block) in
// place of the stream's own buffer.
int64_t count_in(count_kernel k, const std::string &bytes, unsigned char *buf,
		 size_t block)
{
	count_kernel was = kernel_in_use();
	if (!set_kernel(k))
		abort();
	mem_file f = make_mem_file(bytes);
	int fd = file_open(f.path.c_str());
	if (fd == -1)
		abort();
	text_stream st;
	text_attach(&st, fd, buf, (int64_t)bytes.size());
	text_set_block(&st, block);
	int64_t lines = 0;
	count_file(&st, &lines);
	text_close(&st);
	drop_mem_file(f);
	set_kernel(was);
	return lines;
}

// Each block ends where an unreadable page begins, so that a kernel that
// reads a byte past the block crashes the test. Each text fills its
// first block: the last window, piece and word come right at the end.
TEST(CountFile, EveryKernelReadsNothingPastTheBlock)
{
	size_t page = (size_t)sysconf(_SC_PAGESIZE), pages = 8192 / page + 2;
	unsigned char *map = (unsigned char *)mmap(
		nullptr, pages * page, PROT_READ | PROT_WRITE,
		MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(map, MAP_FAILED);
	unsigned char *guard = map + (pages - 1) * page;
	ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);

	std::vector<std::string> texts = {
		x(8192),                  // pieces up to the end
		rep(x(999) + "\n", 9),    // LFs near piece ends
		rep("ab\n \n", 2000),     // short lines to the end
		rep(x(253) + "\r\n", 40), // a CR at each piece end
		rep(" \t" + x(300) + "\n", 30) + s("\0", 1), // a last NUL
	};
	std::mt19937_64 rng(1224);
	for (int i = 0; i < 60; i++) {
		std::string t;
		while (t.size() < 8192)
			t += random_text(rng, 3000, i % 2 != 0);
		texts.push_back(t);
	}
	// 16 pieces; a multiple of 64; and one that leaves the buffer's
	// start unaligned.
	for (size_t block : {size_t(4064), size_t(4096), size_t(4093)})
		for (const std::string &t : texts)
			for (count_kernel k : kernels_here())
				ASSERT_EQ(count_in(k, t, guard - block, block),
					  model_count(t))
					<< kernel_name(k) << ", block " << block
					<< "\ninput:\n"
					<< hex(t);
	munmap(map, pages * page);
}
#endif

// Reading /proc/self/mem at offset 0 fails with EIO, on Linux.
#ifdef __linux__
TEST(CountFile, AReadErrorEndsTheCount)
{
	text_stream s;
	ASSERT_TRUE(text_open(&s, "/proc/self/mem"));
	int64_t lines = 0;
	count_file(&s, &lines);
	EXPECT_TRUE(text_error(&s));
	EXPECT_EQ(lines, 0);
	text_close(&s);
}
#endif

} // namespace
