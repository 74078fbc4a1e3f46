// The list reader in one thread: each row's bytes come through a pipe in
// the pieces it gives, each read before the next is written, and the
// names in the store are compared with the row's, with a hex dump of the
// list on a mismatch.
#include "lists.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "names.h"
#include "test_support.h"

namespace {

std::string s(const char *bytes, size_t n)
{
	return std::string(bytes, n);
}

// UTF-16LE of ASCII text, after its byte order mark.
std::string utf16(const std::string &ascii)
{
	std::string out = "\xff\xfe";
	for (char c : ascii)
		out += std::string(1, c) + '\0';
	return out;
}

std::vector<std::string> names_stored()
{
	std::vector<std::string> got;
	for (int i = 0; i < names_known(); i++)
		got.push_back(name_at(i).text);
	return got;
}

// Reads a list whose bytes are written to a pipe in pieces of the sizes
// given, the last piece to the end, each read before the next is
// written: what a reader of a list still being written sees.
std::vector<std::string> read_in_pieces(const std::string &bytes,
					std::vector<size_t> pieces,
					list_step *last)
{
	names_start(nullptr, 0);
	int p[2];
	EXPECT_EQ(pipe(p), 0);
	// Room for every row at once, so that no write waits for a read.
	EXPECT_GE(fcntl(p[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
	EXPECT_TRUE(list_open(("/dev/fd/" + std::to_string(p[0])).c_str()));
	close(p[0]);
	size_t at = 0;
	*last = list_more;
	for (size_t k = 0; at < bytes.size(); k++) {
		size_t n = k < pieces.size() ? pieces[k] : bytes.size() - at;
		if (n > bytes.size() - at)
			n = bytes.size() - at;
		EXPECT_EQ(write(p[1], bytes.data() + at, n), (ssize_t)n);
		at += n;
		*last = list_read();
		EXPECT_EQ(*last, list_more);
	}
	close(p[1]);
	while ((*last = list_read()) == list_more)
		;
	return names_stored();
}

// Names of a list of many short names, past a slab's 64 KiB.
std::string many(std::vector<std::string> *names, char end)
{
	std::string list;
	for (int i = 0; list.size() < (200u << 10); i++) {
		names->push_back("dir/name-" + std::to_string(i));
		list += names->back() + end;
	}
	return list;
}

TEST(Lists, EachFormAndMarkGivesItsNames)
{
	std::vector<std::string> many_lines, many_nuls;
	std::string lines_list = many(&many_lines, '\n');
	std::string nul_list = many(&many_nuls, '\0');
	const struct {
		const char *what;
		std::string list;
		std::vector<std::string> names;
	} rows[] = {
		{"lines", "a\nb\n", {"a", "b"}},
		{"CR LF lines, the last without its end",
		 "a\r\nb\r\nc",
		 {"a", "b", "c"}},
		{"empty lines make no names", "\n\na\n\r\n\nb\n", {"a", "b"}},
		{"a CR inside a line is the name's", "a\rb\n", {"a\rb"}},
		{"NUL-ended names", s("a\0b\0", 4), {"a", "b"}},
		{"a NUL after the first line: NUL-ended names, LF and CR kept",
		 s("new\nline\0x\r\n\0", 14),
		 {"new\nline", "x\r\n"}},
		{"a NUL past the first 64 KiB ends a line's name",
		 std::string(70000, 'a') + "\nb" + s("\0c\n", 3),
		 {std::string(70000, 'a'), "b", "c"}},
		{"the UTF-8 mark is skipped",
		 "\xef\xbb\xbf"
		 "a\nb",
		 {"a", "b"}},
		{"a mark alone makes no name", "\xef\xbb\xbf", {}},
		{"UTF-16LE lines", utf16("a\r\nb\r\n"), {"a", "b"}},
		{"UTF-16LE letters of two, three and four bytes",
		 s("\xff\xfe\xfc\x00\xac\x20\x3d\xd8\x00\xde\n\x00", 12),
		 {"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80"}},
		{"a lone surrogate is U+FFFD, at the end too",
		 s("\xff\xfe\x00\xdc"
		   "a\x00\n\x00\x3d\xd8",
		   10),
		 {"\xef\xbf\xbd"
		  "a",
		  "\xef\xbf\xbd"}},
		{"names across slabs, in lines", lines_list, many_lines},
		{"names across slabs, NUL-ended", nul_list, many_nuls},
	};
	const struct {
		const char *how;
		std::vector<size_t> pieces;
	} deliveries[] = {
		{"at once", {}},
		{"a byte at a time, for the first 16",
		 std::vector<size_t>(16, 1)},
		{"in pieces of 1000 bytes", std::vector<size_t>(300, 1000)},
	};
	for (const auto &row : rows)
		for (const auto &d : deliveries) {
			list_step last;
			std::vector<std::string> got =
				read_in_pieces(row.list, d.pieces, &last);
			std::string what = std::string(row.what) + ", " +
					   d.how + "\nlist:\n" +
					   hex(row.list.substr(0, 64));
			EXPECT_EQ(last, list_ended) << what;
			EXPECT_TRUE(got == row.names)
				<< what << "\n"
				<< got.size() << " names, " << row.names.size()
				<< " wanted";
		}
}

// A list that is read while it is written gives each name once its end
// has come, when its form is known: NUL-ended names at once, lines once
// 64 KiB or the end have come.
TEST(Lists, NamesComeAsTheyAreWritten)
{
	const struct {
		const char *what;
		std::string first;
		size_t known_after_first;
		std::vector<std::string> names;
	} rows[] = {
		{"NUL-ended names", s("a\0b\0c", 5), 2, {"a", "b", "c"}},
		{"lines", "a\nb\nc", 0, {"a", "b", "c"}},
		{"lines past 64 KiB",
		 std::string(list_block, '\n') + "a\nb",
		 1,
		 {"a", "b"}},
	};
	for (const auto &row : rows) {
		names_start(nullptr, 0);
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		ASSERT_GE(fcntl(p[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
		ASSERT_TRUE(
			list_open(("/dev/fd/" + std::to_string(p[0])).c_str()));
		close(p[0]);
		for (size_t at = 0; at < row.first.size();) {
			size_t n = row.first.size() - at;
			if (n > list_block)
				n = list_block;
			ASSERT_EQ(write(p[1], row.first.data() + at, n),
				  (ssize_t)n);
			at += n;
			EXPECT_EQ(list_read(), list_more) << row.what;
		}
		EXPECT_EQ(names_known(), (int)row.known_after_first)
			<< row.what;
		close(p[1]);
		list_step last;
		while ((last = list_read()) == list_more)
			;
		EXPECT_EQ(last, list_ended) << row.what;
		EXPECT_TRUE(names_stored() == row.names) << row.what;
	}
}

// A list that fails to read, as /proc/self/mem does at its start, is over
// there, its names before the failure kept.
TEST(Lists, AFailedReadEndsTheList)
{
	names_start(nullptr, 0);
	ASSERT_TRUE(list_open("/proc/self/mem"));
	EXPECT_EQ(list_read(), list_failed);
	EXPECT_EQ(names_known(), 0);
	EXPECT_FALSE(list_open("/nonexistent/list"));
}

} // namespace
