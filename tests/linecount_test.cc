// End-to-end tests: build/linecount run as a process, its standard output,
// standard error and exit status compared byte for byte. Built with
// LINECOUNT_WINE, the same table runs against linecount.exe under Wine.
#include <chrono>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "run_program.h"
#include "test_support.h"

namespace {

struct run_row {
	const char *what;
	std::vector<std::string> args;
	std::string out;
	std::string err;
	int status;
};

// The rows are written with LF. The Windows build's standard output and
// standard error are in text mode, which writes each LF as CR LF.
std::string nl(const std::string &text)
{
#if LINECOUNT_WINE
	std::string s;
	for (char c : text)
		s += c == '\n' ? "\r\n" : std::string(1, c);
	return s;
#else
	return text;
#endif
}

// Letters of two, three and four bytes of UTF-8, and no .txt, so that
// the patterns below do not match it.
const std::string wide_name = "\xc3\xbcn\xc3\xaf \xe2\x82\xac \xf0\x9f\x98\x80";

std::string report(const std::string &names, int total)
{
	return "Files counted: " + names +
	       "\nLines counted in all (non-blank): " + std::to_string(total) +
	       "\n";
}

// Each run with the threads by default, with one, and with many.
const char *const thread_settings[] = {nullptr, "1", "16"};

void set_threads(const char *value)
{
	if (value == nullptr)
		unsetenv("LINECOUNT_THREADS");
	else
		setenv("LINECOUNT_THREADS", value, 1);
}

class Run : public ::testing::Test {
      protected:
	void SetUp() override
	{
		dir = make_temp_dir();
		write_file(dir + "/a.txt", "one\r\n\r\ntwo\r\n");    // 2
		write_file(dir + "/b.txt", "three\n  \nfour\nfive"); // 3
		write_file(dir + "/with blank.txt", "x\n");          // 1
		write_file(dir + "/caf\xc3\xa9.txt", "\x1a\n");      // 0
		write_file(dir + "/" + wide_name, "x\n");            // 1
		mkdir((dir + "/sub").c_str(), 0755);
		// Opening a FIFO with no writer blocks: a run that opens it
		// hangs and fails on its timeout.
		mkfifo((dir + "/fifo").c_str(), 0644);
	}
	void TearDown() override
	{
		std::string cmd = "rm -rf '" + dir + "'";
		EXPECT_EQ(system(cmd.c_str()), 0);
	}
	std::string dir;
};

TEST_F(Run, ReportsAndOpenFailures)
{
	const run_row rows[] =
	{ {"no arguments: the blank after the label stays",
	   {},
	   report("", 0),
	   "",
	   0},
	  {"two files", {"a.txt", "b.txt"}, report("a.txt b.txt ", 5), "", 0},
	  {"a name twice counts twice",
	   {"a.txt", "a.txt"},
	   report("a.txt a.txt ", 4),
	   "",
	   0},
	  {"a name with a blank is one name",
	   {"with blank.txt"},
	   report("with blank.txt ", 1),
	   "",
	   0},
	  {"a missing name after good ones: no report",
	   {"a.txt", "b.txt", "missing"},
	   "",
	   "Could not open 'missing'!\n",
	   255},
	  {"a missing name first: later names are never opened",
	   {"missing", "fifo"},
	   "",
	   "Could not open 'missing'!\n",
	   255},
	  {"a directory cannot be opened",
	   {"a.txt", "sub"},
	   "",
	   "Could not open 'sub'!\n",
	   255},
	  {"options are file names",
	   {"--help"},
	   "",
	   "Could not open '--help'!\n",
	   255},
	  {"so is -", {"-", "a.txt"}, "", "Could not open '-'!\n", 255},
	  // Names are bytes here and UTF-8 on Windows: either way the
	  // report shows them as given.
	  {"a UTF-8 name",
	   {"caf\xc3\xa9.txt"},
	   report("caf\xc3\xa9.txt ", 0),
	   "",
	   0},
	  // Windows writes a console UTF-16, but a file the bytes as
	  // they are.
	  {"UTF-8 letters of two, three and four bytes",
	   {wide_name},
	   report(wide_name + " ", 1),
	   "",
	   0},
#if LINECOUNT_WINE
	  // The start-up expands patterns, since cmd.exe does not;
	  // Wine lists a directory in name order.
	  {"a pattern matching several files",
	   {"*.txt"},
	   report("a.txt b.txt caf\xc3\xa9.txt with blank.txt ", 6),
	   "",
	   0},
	  {"a pattern matching some files, beside a name",
	   {"?.txt", "with blank.txt"},
	   report("a.txt b.txt with blank.txt ", 6),
	   "",
	   0},
	  {"a pattern matching nothing is a name",
	   {"*.none", "a.txt"},
	   "",
	   "Could not open '*.none'!\n",
	   255},
#else
	  // The shell expands patterns; the program never does.
	  {"a pattern is a name",
	   {"*.txt"},
	   "",
	   "Could not open '*.txt'!\n",
	   255},
#ifdef __linux__
	  {"a read error fails the run",
	   {"a.txt", "/proc/self/mem"},
	   "",
	   "Could not read '/proc/self/mem'!\n",
	   255},
	  // Counted at once by workers, the names fail as they would one
	  // after another: the first failure in argument order is told.
	  {"a read error, then a missing name: the read error is told",
	   {"a.txt", "/proc/self/mem", "b.txt", "missing"},
	   "",
	   "Could not read '/proc/self/mem'!\n",
	   255},
	  {"a failed open, then a FIFO: the FIFO is never opened",
	   {"a.txt", "b.txt", "missing", "a.txt", "fifo"},
	   "",
	   "Could not open 'missing'!\n",
	   255},
	  {"two read errors: the first is told",
	   {"a.txt", "/proc/self/mem", "b.txt", "/proc/self/task/../mem"},
	   "",
	   "Could not read '/proc/self/mem'!\n",
	   255},
#endif
#endif
	};
	for (const char *threads : thread_settings)
		for (const run_row &row : rows) {
			set_threads(threads);
			run_result r = run_linecount(dir, row.args);
			EXPECT_EQ(r.out, nl(row.out)) << row.what << threads;
			EXPECT_EQ(r.err, nl(row.err)) << row.what << threads;
			EXPECT_EQ(r.status, row.status) << row.what << threads;
		}
	set_threads(nullptr);
}

// The large file's count, with a Ctrl-Z deep inside it and lines across
// where it is cut, is what one thread reading it through counts.
TEST_F(Run, ALargeFileCountsAsWithOneThread)
{
	std::string line = "line\r\n \r\n" + std::string(300, 'x') + "\n";
	std::string text;
	while (text.size() < (20u << 20))
		text += line;
	int64_t lines = (int64_t)(text.size() / line.size()) * 3;
	write_file(dir + "/large", text);
	std::string cut = text;
	cut[13 << 20] = '\x1a';
	write_file(dir + "/ctrl-z", cut);
	for (const char *threads : thread_settings) {
		set_threads(threads);
		run_result r = run_linecount(
			dir, {"large", "ctrl-z", "a.txt", "large"});
		EXPECT_EQ(r.out,
			  nl(report("large ctrl-z a.txt large ",
				    (int)(2 * lines + 2 + model_count(cut)))))
			<< threads;
		EXPECT_EQ(r.status, 0) << threads;
		r = run_linecount(dir, {"ctrl-z"});
		EXPECT_EQ(r.out, nl(report("ctrl-z ", (int)model_count(cut))))
			<< threads;
	}
	set_threads(nullptr);
}

// A file cut to a third of its lines while it is read counts some prefix
// of itself, never a line twice; or its reading fails.
TEST_F(Run, AFileCutShortWhileReadCountsAPrefix)
{
	std::string text;
	for (int i = 0; i < (24 << 20); i++)
		text += "a\n";
	int64_t lines = (int64_t)text.size() / 2;
	std::string path = dir + "/shrinking";
	for (const char *threads : thread_settings)
		for (int wait_us : {0, 2000, 8000}) {
			set_threads(threads);
			write_file(path, text);
			std::thread cut([&] {
				std::this_thread::sleep_for(
					std::chrono::microseconds(wait_us));
				EXPECT_EQ(truncate(path.c_str(), lines / 3 * 2),
					  0);
			});
			run_result r = run_linecount(dir, {"shrinking"});
			cut.join();
			if (r.status != 0) {
				EXPECT_EQ(r.err,
					  nl("Could not read 'shrinking'!\n"));
				continue;
			}
			std::string last = r.out.substr(r.out.rfind(' ') + 1);
			int64_t n = std::stoll(last);
			EXPECT_GE(n, lines / 3) << threads << ", " << wait_us;
			EXPECT_LE(n, lines) << threads << ", " << wait_us;
		}
	set_threads(nullptr);
}

// With few handles to spare, the workers' open files must not make a name
// fail to open that one thread would have opened. (Wine itself needs more
// handles than these.)
#if !LINECOUNT_WINE
TEST_F(Run, FewHandlesAreNoFailure)
{
	std::vector<std::string> names(100, "a.txt");
	std::string listed;
	for (const std::string &n : names)
		listed += n + " ";
	struct rlimit was;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
	struct rlimit few = was;
	few.rlim_cur = 40;
	for (const char *threads : thread_settings) {
		set_threads(threads);
		ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
		run_result r = run_linecount(dir, names);
		ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
		EXPECT_EQ(r.out, nl(report(listed, 200)))
			<< (threads ? threads : "default");
		EXPECT_EQ(r.err, "") << (threads ? threads : "default");
	}
	set_threads(nullptr);
}
#endif

// LINECOUNT_THREADS is checked before any file is opened: a value that is
// not a whole number from 1 to 1024 ends the run with nothing counted.
TEST_F(Run, TheThreadsSetting)
{
	const struct {
		const char *value;
		bool counts;
	} rows[] = {
		{"0", false},
		{"-1", false},
		{"x", false},
		{"", false},
		{"+4", false},
		{" 4", false},
		{"4x", false},
		{"1025", false},
		{"99999999999999999999", false},
		{"1", true},
		{"2", true},
		{"08", true},
		{"1024", true}, // above the most workers: as many as there are
	};
	for (const auto &row : rows) {
		set_threads(row.value);
		if (row.counts) {
			run_result r = run_linecount(dir, {"a.txt", "b.txt"});
			EXPECT_EQ(r.out, nl(report("a.txt b.txt ", 5)))
				<< row.value;
			EXPECT_EQ(r.status, 0) << row.value;
		} else {
			// A FIFO without a writer would hang the run if it
			// were opened.
			run_result r =
				run_linecount(dir, {"a.txt", "b.txt", "fifo"});
			EXPECT_EQ(r.out, "") << row.value;
			EXPECT_EQ(r.err, nl("LINECOUNT_THREADS='" +
					    std::string(row.value) +
					    "' is not a whole number from 1 to "
					    "1024!\n"))
				<< row.value;
			EXPECT_EQ(r.status, 255) << row.value;
		}
	}
	set_threads(nullptr);
}

TEST_F(Run, TheReportMustBeWritten)
{
	run_result full =
		run_linecount(dir, {"a.txt"}, STDIN_NULL, "", "/dev/full");
	EXPECT_EQ(full.err, nl("Could not write the report!\n"));
	EXPECT_EQ(full.status, 255);

	run_result closed = run_linecount(dir, {"a.txt"}, STDIN_NULL, "", "-");
	EXPECT_EQ(closed.err, nl("Could not write the report!\n"));
	EXPECT_EQ(closed.status, 255);

	run_result null =
		run_linecount(dir, {"a.txt"}, STDIN_NULL, "", "/dev/null");
	EXPECT_EQ(null.err, "");
	EXPECT_EQ(null.status, 0);
}

// A non-blocking standard output whose reader is slow fills up; the
// report waits for room and arrives whole. The names make it several
// times the size of a pipe's buffer.
TEST_F(Run, TheReportWaitsForASlowNonBlockingPipe)
{
	mkdir((dir + "/big").c_str(), 0755);
	std::vector<std::string> names;
	std::string listed;
	for (int i = 0; i < 1000; i++) {
		char number[8];
		snprintf(number, sizeof number, "%04d", i);
		std::string name = "big/" + std::string(number) +
				   std::string(150, 'n') + ".txt";
		write_file(dir + "/" + name, "x\n");
		names.push_back(name);
		listed += name + " ";
	}
#if LINECOUNT_WINE
	// The command line holds 32767 letters at most: a pattern, which
	// Wine expands in name order.
	names = {"big/*"};
#endif
	run_result r = run_linecount_slow_pipe(dir, names);
	std::string want = nl(report(listed, 1000));
	EXPECT_EQ(r.out.size(), want.size());
	EXPECT_TRUE(r.out == want) << "the report differs";
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

#if LINECOUNT_WINE
// Patterns match files, never folders, as DOS's find first did; the
// pattern's folder is kept in each name. Run in pat/, which holds the
// folder sub.
TEST_F(Run, PatternsMatchFilesOnly)
{
	mkdir((dir + "/pat").c_str(), 0755);
	mkdir((dir + "/pat/sub").c_str(), 0755);
	write_file(dir + "/pat/one.txt", "1\n");       // 1
	write_file(dir + "/pat/s.txt", "2\n\n2\n");    // 2
	write_file(dir + "/pat/sub.txt", "\n");        // 0
	write_file(dir + "/pat/sub/inner.txt", "i\n"); // 1
	const run_row rows[] = {
		{"*", {"*"}, report("one.txt s.txt sub.txt ", 3), "", 0},
		{"*.*", {"*.*"}, report("one.txt s.txt sub.txt ", 3), "", 0},
		{"s*", {"s*"}, report("s.txt sub.txt ", 2), "", 0},
		{"a pattern that matches only a folder is a name",
		 {"su?"},
		 "",
		 "Could not open 'su?'!\n",
		 255},
		{"the folder with a slash",
		 {"sub/*"},
		 report("sub/inner.txt ", 1),
		 "",
		 0},
		{"the folder with a backslash",
		 {"sub\\*.txt"},
		 report("sub\\inner.txt ", 1),
		 "",
		 0},
	};
	for (const run_row &row : rows) {
		run_result r =
			run_linecount(dir, row.args, STDIN_NULL, "", "", "pat");
		EXPECT_EQ(r.out, nl(row.out)) << row.what;
		EXPECT_EQ(r.err, nl(row.err)) << row.what;
		EXPECT_EQ(r.status, row.status) << row.what;
	}
}

// Wine quotes a word of its own command line only for its blanks, so the
// quotes a user types reach the program from a batch file run by cmd.exe:
// each row is the rest of the batch file's command line.
TEST_F(Run, QuotesOnTheCommandLine)
{
	mkdir((dir + "/pat").c_str(), 0755);
	write_file(dir + "/pat/s.txt", "2\n\n2\n"); // 2
	write_file(dir + "/pat/sub.txt", "\n");     // 0
	std::string exe = "Z:" LINECOUNT_WINE_EXE;
	for (char &c : exe)
		if (c == '/')
			c = '\\';
	const struct {
		const char *what;
		std::string line;
		std::string out;
		std::string err;
		int status;
	} rows[] = {
		{"a pattern unquoted is expanded", "pat\\s*",
		 report("pat\\s.txt pat\\sub.txt ", 2), "", 0},
		// As on DOS, not as the C library's expansion does.
		{"a quoted pattern is a name", "\"*.txt\"", "",
		 "Could not open '*.txt'!\n", 255},
		{"so is a pattern quoted in part", "\"pat\"\\s*", "",
		 "Could not open 'pat\\s*'!\n", 255},
		{"quotes hold a blank", "with\" \"blank.txt a.txt",
		 report("with blank.txt a.txt ", 3), "", 0},
		{"two backslashes before a quote are one", "pat\\\\\"s.txt\"",
		 report("pat\\s.txt ", 2), "", 0},
		{"a backslash before a quote keeps the quote", "a\\\".txt", "",
		 "Could not open 'a\".txt'!\n", 255},
	};
	for (const auto &row : rows) {
		write_file(dir + "/run.bat",
			   "@\"" + exe + "\" " + row.line + "\r\n");
		run_result r = run_command(dir, LINECOUNT_WINE_PROGRAM,
					   {"cmd", "/c", "run.bat"});
		EXPECT_EQ(r.out, nl(row.out)) << row.what;
		EXPECT_EQ(r.err, nl(row.err)) << row.what;
		EXPECT_EQ(r.status, row.status) << row.what;
	}
}
#endif

// Without a terminal the wait reads one byte, and the end of input or a
// closed standard input ends it at once.
TEST_F(Run, TheKeyWaitNeverHangsWithoutATerminal)
{
	write_file(dir + "/keys", "k");
	write_file(dir + "/nokeys", "");
	const struct {
		const char *what;
		stdin_kind in;
		const char *path;
	} rows[] = {
		{"/dev/null", STDIN_NULL, ""},
		{"a file with a key", STDIN_FILE, "keys"},
		{"an empty file", STDIN_FILE, "nokeys"},
		{"closed", STDIN_CLOSED, ""},
		// An empty pipe left non-blocking is no end of input: the
		// wait lasts until the key comes.
		{"a non-blocking empty pipe", STDIN_KEY_LATER, ""},
	};
	for (const auto &row : rows) {
		run_result r = run_linecount(dir, {"b.txt"}, row.in,
					     dir + "/" + row.path);
		EXPECT_EQ(r.out, nl(report("b.txt ", 3))) << row.what;
		EXPECT_EQ(r.status, 0) << row.what;
		if (row.in == STDIN_KEY_LATER) {
			EXPECT_FALSE(r.ended_before_key)
				<< "ended without a key";
		}
	}
}

} // namespace
