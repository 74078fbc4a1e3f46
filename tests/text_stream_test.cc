// Tests of the text-mode stream: chunks, the end-of-file indicator, Ctrl-Z
// and read errors, at many block sizes and against the reference model.
#include "text_stream.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <direct.h>
#define rmdir _rmdir
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform.h"
#include "test_support.h"

namespace {

std::string x(size_t n)
{
	return std::string(n, 'x');
}

struct chunk_row {
	const char *what;
	std::string bytes;
	std::vector<chunk> chunks;
};

// Each row lists every chunk read until the end-of-file indicator is set;
// "<none>" is a read that delivered no chunk.
const chunk_row chunk_rows[] = {
	{"worked example: the read delivering x meets the end",
	 "ab\r\n\r\n \t\r\nx",
	 {{"ab\n", false}, {"\n", false}, {" \t\n", false}, {"x", true}}},
	{"empty file: one read, no chunk", "", {{"<none>", true}}},
	{"LF at the very end: the next read sets the indicator",
	 "ab\n",
	 {{"ab\n", false}, {"<none>", true}}},
	{"lone CR inside a line is dropped",
	 "a\rb\n",
	 {{"ab\n", false}, {"<none>", true}}},
	{"CR CR LF keeps the second CR",
	 "\r\r\n",
	 {{"\r\n", false}, {"<none>", true}}},
	{"CR CR CR LF: dropped, kept, dropped",
	 "\r\r\r\n",
	 {{"\r\n", false}, {"<none>", true}}},
	{"CR CR at the end keeps one CR", "\r\r", {{"\r", true}}},
	{"CR with nothing after it is gone", "a\r", {{"a", true}}},
	{"a file of one CR gives no chunk", "\r", {{"<none>", true}}},
	{"Ctrl-Z ends the text",
	 "abc\n\x1a"
	 "def\n",
	 {{"abc\n", false}, {"<none>", true}}},
	{"Ctrl-Z first: no text at all",
	 "\x1a"
	 "abc\n",
	 {{"<none>", true}}},
	{"Ctrl-Z after a line without LF", "abc\x1a", {{"abc", true}}},
	{"CR before Ctrl-Z is gone",
	 "ab\r\x1a"
	 "\n",
	 {{"ab", true}}},
	{"NUL is stored like any byte",
	 std::string("  \0abc\n", 7),
	 {{std::string("  \0abc\n", 7), false}, {"<none>", true}}},
	{"254 bytes then CR LF: the LF is its own chunk",
	 x(254) + "\r\n",
	 {{x(254), false}, {"\n", false}, {"<none>", true}}},
	{"253 bytes then CR LF: one chunk, the CR dropped",
	 x(253) + "\r\n",
	 {{x(253) + "\n", false}, {"<none>", true}}},
	{"253 bytes then CR CR LF: the kept CR fills the chunk",
	 x(253) + "\r\r\n",
	 {{x(253) + "\r", false}, {"\n", false}, {"<none>", true}}},
	{"254 bytes, CR, then a line: the CR opens the second chunk",
	 x(254) + "\ry\n",
	 {{x(254), false}, {"y\n", false}, {"<none>", true}}},
	{"600 bytes: pieces of 254, 254, 92",
	 x(600) + "\n",
	 {{x(254), false},
	  {x(254), false},
	  {x(92) + "\n", false},
	  {"<none>", true}}},
	{"exactly 254 bytes, no LF: the next read sets the indicator",
	 x(254),
	 {{x(254), false}, {"<none>", true}}},
};

TEST(TextStream, ChunksAtEveryBlockSize)
{
	for (const chunk_row &row : chunk_rows) {
		for (size_t block : block_sizes) {
			std::vector<chunk> got =
				stream_chunks(row.bytes, block);
			EXPECT_EQ(got, row.chunks)
				<< row.what << ", block " << block
				<< "\ninput:\n"
				<< hex(row.bytes) << "\nexpected:\n"
				<< chunks_text(row.chunks) << "got:\n"
				<< chunks_text(got);
		}
	}
}

TEST(TextStream, RowsAgreeWithTheModel)
{
	for (const chunk_row &row : chunk_rows)
		EXPECT_EQ(model_chunks(row.bytes), row.chunks)
			<< row.what << "\ninput:\n"
			<< hex(row.bytes);
}

TEST(TextStream, MatchesTheModelOnRandomText)
{
	std::mt19937_64 rng(20261222);
	for (int i = 0; i < 3000; i++) {
		std::string bytes = random_text(rng, 1200);
		std::vector<chunk> want = model_chunks(bytes);
		size_t block = block_sizes[rng() % block_sizes.size()];
		if (rng() % 2)
			block = 1 + rng() % 600;
		std::vector<chunk> got = stream_chunks(bytes, block);
		ASSERT_EQ(got, want) << "block " << block << "\ninput:\n"
				     << hex(bytes) << "\nexpected:\n"
				     << chunks_text(want) << "got:\n"
				     << chunks_text(got);
	}
}

TEST(TextStream, ReadsAfterTheEndDeliverNothing)
{
	mem_file f = make_mem_file("a\n");
	text_stream s;
	ASSERT_TRUE(open_bytes(&s, f, 7));
	char buf[256];
	ASSERT_NE(text_gets(buf, 255, &s), nullptr);
	EXPECT_EQ(text_gets(buf, 255, &s), nullptr);
	EXPECT_TRUE(text_eof(&s));
	EXPECT_EQ(text_gets(buf, 255, &s), nullptr);
	EXPECT_TRUE(text_eof(&s));
	EXPECT_FALSE(text_error(&s));
	text_close(&s);
	drop_mem_file(f);
}

// Both read through /proc, which is Linux's.
#ifdef __linux__
// The writer keeps the pipe open: a read past the Ctrl-Z would fail with
// EAGAIN on this non-blocking pipe (and block on a blocking one).
TEST(TextStream, CtrlZOnAPipeEndsWithoutAnotherRead)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	ASSERT_EQ(write(p[1],
			"ab\n\x1a"
			"cd\n",
			7),
		  7);
	fcntl(p[0], F_SETFL, O_NONBLOCK);
	std::string path = "/proc/self/fd/" + std::to_string(p[0]);
	text_stream s;
	ASSERT_TRUE(text_open(&s, path.c_str()));
	char buf[256];
	ASSERT_NE(text_gets(buf, 255, &s), nullptr);
	EXPECT_STREQ(buf, "ab\n");
	EXPECT_EQ(text_gets(buf, 255, &s), nullptr);
	EXPECT_TRUE(text_eof(&s));
	EXPECT_FALSE(text_error(&s));
	text_close(&s);
	close(p[0]);
	close(p[1]);
}

// A read short of the block that ends at the size the file had when it
// was opened is its end: what is written to it after that is not read,
// since it is never read again. Without that size the stream reads on
// until a read returns 0.
TEST(TextStream, AShortReadAtTheSizeEndsTheFile)
{
	const struct {
		const char *what;
		std::string first;
		bool sized;
		const char *want; // the chunks read after more was written
	} rows[] = {
		{"short at the size: the end", "ab\n", true, "<none>"},
		{"no size known: read again", "ab\n", false, "cd\n"},
		{"an empty file is read once more", "", true, "cd\n"},
	};
	for (const auto &row : rows) {
		mem_file f = make_mem_file(row.first);
		int fd = file_open(f.path.c_str());
		ASSERT_NE(fd, -1);
		text_stream s;
		static unsigned char buf[text_block_size];
		text_attach(&s, fd, buf,
			    row.sized ? (int64_t)row.first.size() : -1);
		char chunk[256];
		if (!row.first.empty()) {
			ASSERT_NE(text_gets(chunk, 255, &s), nullptr);
		}
		ASSERT_EQ(write(f.fd, "cd\n", 3), 3);
		const char *got = text_gets(chunk, 255, &s) ? chunk : "<none>";
		EXPECT_STREQ(got, row.want) << row.what;
		text_close(&s);
		drop_mem_file(f);
	}
}

// A file of more than 4 GiB opens with its whole size, and a range of it
// is read at its offset past 4 GiB: on a 32-bit CPU too, whose off_t has
// 64 bits only where the build asks. The file is a hole that ends in a
// line.
TEST(TextStream, ARangePast4GiBIsReadThere)
{
	const int64_t at = INT64_C(5) << 30;
	mem_file f = make_mem_file("");
	ASSERT_EQ(pwrite(f.fd, "\nab\n", 4, (off_t)at), 4);
	int64_t size;
	int fd = file_open_sized(f.path.c_str(), &size);
	ASSERT_NE(fd, -1);
	EXPECT_EQ(size, at + 4);
	text_stream s;
	static unsigned char buf[text_block_size];
	text_attach_range(&s, fd, buf, at - 10, false, -1, size);
	char chunk[256];
	ASSERT_NE(text_gets(chunk, 255, &s), nullptr);
	EXPECT_STREQ(chunk, "ab\n");
	EXPECT_EQ(text_gets(chunk, 255, &s), nullptr);
	EXPECT_FALSE(text_error(&s));
	text_close(&s);
	drop_mem_file(f);
}

TEST(TextStream, ReadErrorIsNotEndOfFile)
{
	// Reading /proc/self/mem at offset 0 fails with EIO.
	text_stream s;
	ASSERT_TRUE(text_open(&s, "/proc/self/mem"));
	char buf[256];
	EXPECT_EQ(text_gets(buf, 255, &s), nullptr);
	EXPECT_TRUE(text_error(&s));
	EXPECT_FALSE(text_eof(&s));
	text_close(&s);
}

#endif

TEST(TextStream, OpenFailsOnDirectoriesAndMissingFiles)
{
	std::string dir = make_temp_dir();
	text_stream s;
	EXPECT_FALSE(text_open(&s, dir.c_str()));
	EXPECT_FALSE(text_open(&s, (dir + "/missing").c_str()));
	EXPECT_FALSE(text_open(&s, ""));
	rmdir(dir.c_str());
}

} // namespace
