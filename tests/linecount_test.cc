// End-to-end tests: build/linecount run as a process, its standard output,
// standard error and exit status compared byte for byte. Built with
// LINECOUNT_WINE, the same table runs against linecount.exe under Wine.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#ifdef __linux__
#include <linux/io_uring.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#endif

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

// A name of 311 letters, past Windows' MAX_PATH of 260, in folders of
// 100 letters: the longest a folder's name may be is 255.
const std::string long_folder = std::string(100, 'a') + "/" +
				std::string(100, 'b') + "/" +
				std::string(100, 'c');
const std::string long_name = long_folder + "/long.txt";

// Bytes that hold a NUL.
std::string s(const char *bytes, size_t n)
{
	return std::string(bytes, n);
}

std::string report(const std::string &names, int total)
{
	return "Files counted: " + names +
	       "\nLines counted in all (non-blank): " + std::to_string(total) +
	       "\n";
}

// UTF-16LE with its byte order mark, as Windows PowerShell 5 writes text.
std::string utf16le(const std::string &utf8)
{
	std::string out = "\xff\xfe";
	for (size_t i = 0; i < utf8.size();) {
		unsigned char c = (unsigned char)utf8[i];
		int len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
		unsigned cp = len == 1 ? c : c & (0xff >> (len + 1));
		for (int k = 1; k < len; k++)
			cp = cp << 6 | ((unsigned char)utf8[i + k] & 0x3f);
		i += (size_t)len;
		auto unit = [&out](unsigned u) {
			out += (char)(u & 0xff);
			out += (char)(u >> 8);
		};
		if (cp >= 0x10000) {
			unit(0xd800 + ((cp - 0x10000) >> 10));
			unit(0xdc00 + ((cp - 0x10000) & 0x3ff));
		} else {
			unit(cp);
		}
	}
	return out;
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
		for (size_t at = 100; at <= long_folder.size(); at += 101)
			mkdir((dir + "/" + long_folder.substr(0, at)).c_str(),
			      0755);
		write_file(dir + "/" + long_name, "x\n"); // 1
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
#if LINECOUNT_WINE
	// Trees to walk: t/ of names outside ASCII, whose order in UTF-16,
	// the system's, is not that of their UTF-8 bytes (U+FF21 before
	// U+1F600); w/ of names that a path of the system's would open as a
	// device or trim; k/ with a link to a folder; m/ of more names than
	// one read of a folder takes.
	const std::string fullwidth_a = "\xef\xbc\xa1",
			  smile = "\xf0\x9f\x98\x80";
	for (const char *folder : {"t", "w", "k", "m"})
		mkdir((dir + "/" + folder).c_str(), 0755);
	mkdir((dir + "/t/" + wide_name).c_str(), 0755);
	write_file(dir + "/t/" + wide_name + "/" + fullwidth_a, "x\n");
	write_file(dir + "/t/" + wide_name + "/" + smile, "x\ny\n");
	write_file(dir + "/t/\xe2\x82\xac", "x\n");
	write_file(dir + "/t/z", "x\n");
	for (const char *name : {"a.", "aux.c", "nul"})
		write_file(dir + "/w/" + name, "x\n");
	write_file(dir + "/k/f", "x\n");
	ASSERT_EQ(symlink("../t", (dir + "/k/link").c_str()), 0);
	std::string many;
	for (int i = 0; i < 1000; i++) {
		char number[8];
		snprintf(number, sizeof number, "%04d", i);
		std::string name;
		for (int k = 0; k < 20; k++)
			name += smile;
		name += number;
		write_file(dir + "/m/" + name, "x\n");
		many += "m\\" + name + " ";
	}
	const std::string long_walked = std::string(100, 'a') + "\\" +
					std::string(100, 'b') + "\\" +
					std::string(100, 'c') + "\\long.txt";
#endif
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
	  {"a name of 311 letters",
	   {long_name},
	   report(long_name + " ", 1),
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
	  // Walks: each name is the folder as given, a backslash and the
	  // path below it.
	  {"a walk: names outside ASCII, in the order of their UTF-8 bytes",
	   {"@t"},
	   report("t\\z t\\" + wide_name + "\\" + fullwidth_a + " t\\" +
			  wide_name + "\\" + smile + " t\\\xe2\x82\xac ",
		  5),
	   "",
	   0},
	  {"a walk: names past 260 letters, in folders of long names",
	   {"@" + std::string(100, 'a')},
	   report(long_walked + " ", 1),
	   "",
	   0},
	  {"a walk opens a name as its folder lists it: no device, no dot "
	   "trimmed",
	   {"@w"},
	   report("w\\a. w\\aux.c w\\nul ", 3),
	   "",
	   0},
	  {"a walk of a folder whose names take several reads",
	   {"@m"},
	   report(many, 1000),
	   "",
	   0},
	  {"a walk neither follows nor lists a link to a folder",
	   {"@k"},
	   report("k\\f ", 1),
	   "",
	   0},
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
	  {"a read error, then a FIFO: the FIFO is never opened",
	   {"a.txt", "/proc/self/mem", "b.txt", "fifo"},
	   "",
	   "Could not read '/proc/self/mem'!\n",
	   255},
	  {"a failed open, then a FIFO: the FIFO is never opened",
	   {"a.txt", "b.txt", "missing", "a.txt", "fifo"},
	   "",
	   "Could not open 'missing'!\n",
	   255},
	  // After a device the main thread counts the names itself, as
	  // one thread does, until a run of regular files.
	  {"a device, then a missing name: the FIFO is never opened",
	   {"/dev/null", "a.txt", "missing", "fifo"},
	   "",
	   "Could not open 'missing'!\n",
	   255},
	  {"a device, then a read error: the FIFO is never opened",
	   {"/dev/null", "a.txt", "/proc/self/mem", "fifo"},
	   "",
	   "Could not read '/proc/self/mem'!\n",
	   255},
	  {"two read errors: the first is told",
	   {"a.txt", "/proc/self/mem", "b.txt", "/proc/self/task/../mem"},
	   "",
	   "Could not read '/proc/self/mem'!\n",
	   255},
#endif
#endif
	};
	// A few names are counted by the main thread alone; after a run of
	// files the workers count the rest, so each failure is also run
	// after one, where it must end the run just as it does alone.
	std::vector<std::string> run_of_files(40, "a.txt");
	for (const char *threads : thread_settings)
		for (const run_row &row : rows)
			for (bool after_files : {false, true}) {
				if (after_files && row.status == 0)
					continue;
				std::vector<std::string> args = row.args;
				if (after_files)
					args.insert(args.begin(),
						    run_of_files.begin(),
						    run_of_files.end());
				set_threads(threads);
				run_result r = run_linecount(dir, args);
				std::string what =
					std::string(row.what) +
					(after_files ? ", after files, "
						     : ", ") +
					(threads ? threads : "default");
				EXPECT_EQ(r.out, nl(row.out)) << what;
				EXPECT_EQ(r.err, nl(row.err)) << what;
				EXPECT_EQ(r.status, row.status) << what;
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
#if !LINECOUNT_WINE
		// After a device the main thread hands the large file back to
		// the workers, to count in ranges.
		r = run_linecount(dir,
				  {"/dev/null", "ctrl-z", "a.txt", "large"});
		EXPECT_EQ(r.out,
			  nl(report("/dev/null ctrl-z a.txt large ",
				    (int)(lines + 2 + model_count(cut)))))
			<< threads;
#endif
	}
	set_threads(nullptr);
}

#if defined(__linux__) && !LINECOUNT_WINE
// A file whose size reads 0, as those of /proc and /sys do, is read as one
// thread reads it, from its start, whatever it holds: some serve only
// reads from the start, or of their whole text at once, such as
// rps_default_mask, where there is one.
TEST_F(Run, FilesOfSizeZeroCountAsWithOneThread)
{
	std::vector<std::string> names;
	for (const char *f : {"/proc/cpuinfo", "/proc/sys/kernel/ostype",
			      "/proc/sys/net/core/rps_default_mask"})
		if (access(f, R_OK) == 0)
			names.insert(names.end(), 20, f);
	set_threads("1");
	run_result one = run_linecount(dir, names);
	ASSERT_EQ(one.status, 0) << one.err;
	// Every file of them has a line that counts.
	std::string total = one.out.substr(one.out.rfind(' ') + 1);
	ASSERT_GE(std::stoll(total), (long long)names.size()) << one.out;
	for (const char *threads : {"2", "16"}) {
		set_threads(threads);
		run_result r = run_linecount(dir, names);
		EXPECT_EQ(r.out, one.out) << threads;
		EXPECT_EQ(r.err, "") << threads;
		EXPECT_EQ(r.status, 0) << threads;
	}
	set_threads(nullptr);
}
#endif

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

// With few handles to spare, a run gives what one thread gives: the
// handles the workers hold must not make a name fail to open that one
// thread would have opened, and a device, opened at its turn, has no
// second try. (Wine itself needs more handles than these.)
#if !LINECOUNT_WINE
TEST_F(Run, FewHandlesAreNoFailure)
{
	mkdir((dir + "/many").c_str(), 0755);
	std::vector<std::string> names;
	std::string listed;
	for (int i = 0; i < 1200; i++) {
		names.push_back("many/" + std::to_string(i));
		write_file(dir + "/" + names.back(), "x\n");
		// Runs of files long enough that the workers take them up
		// again after each device.
		if (i % 50 == 49)
			names.push_back("/dev/null");
	}
	for (const std::string &n : names)
		listed += n + " ";
	struct rlimit was;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
#if LINECOUNT_EMULATED
	// The shell and qemu-user that start a foreign program need
	// handles of their own.
	const rlim_t limits[] = {40};
#else
	const rlim_t limits[] = {8, 10, 12, 40};
#endif
	for (rlim_t limit : limits) {
		struct rlimit few = was;
		few.rlim_cur = limit;
		for (const char *threads : {"1", "2", "16"}) {
			set_threads(threads);
			ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
			run_result r = run_linecount(dir, names);
			ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
			EXPECT_EQ(r.out, report(listed, 1200))
				<< limit << " handles, " << threads;
			EXPECT_EQ(r.err, "")
				<< limit << " handles, " << threads;
			EXPECT_EQ(r.status, 0)
				<< limit << " handles, " << threads;
		}
	}
	set_threads(nullptr);
}
#endif

// A long run over 100,000 names, 3,000 files named again and again, for
// ThreadSanitizer (the tsan preset) to find what races in the workers'
// hand-overs. (Wine's command line is far shorter.)
#if !LINECOUNT_WINE
TEST_F(Run, ManyNamesCountAsWithOneThread)
{
	mkdir((dir + "/n").c_str(), 0755);
	for (int i = 0; i < 3000; i++)
		write_file(dir + "/n/" + std::to_string(i),
			   i % 3 == 0 ? "x\n\r\ny\n" : "z");
	std::vector<std::string> names;
	std::string listed;
	int64_t lines = 0;
	for (int i = 0; i < 100000; i++) {
		names.push_back("n/" + std::to_string(i % 3000));
		listed += names.back() + " ";
		lines += i % 3000 % 3 == 0 ? 2 : 1;
	}
	for (const char *threads : {"7", "16"}) {
		set_threads(threads);
		run_result r = run_linecount(dir, names);
		EXPECT_TRUE(r.out == report(listed, (int)lines))
			<< threads << ", the report's end: "
			<< r.out.substr(r.out.size() > 60 ? r.out.size() - 60
							  : 0);
		EXPECT_EQ(r.err, "") << threads;
		EXPECT_EQ(r.status, 0) << threads;
	}
	set_threads(nullptr);
}
#endif

// A long stretch of stops leaves the main thread counting alone, and it
// ends the idle workers; a run of files after it starts them again. The
// count, and a failure after it, are as with one thread. (Wine has no
// /dev/null, and its command line is far shorter.)
#if !LINECOUNT_WINE
TEST_F(Run, WorkersEndedAndStartedAgainCountAsWithOneThread)
{
	std::vector<std::string> names(40, "a.txt");
	for (int i = 0; i < 700; i++) {
		names.push_back("a.txt");
		names.push_back("/dev/null");
	}
	names.insert(names.end(), 400, "b.txt");
	std::string listed;
	for (const std::string &n : names)
		listed += n + " ";
	for (const char *threads : {"1", "2", "16"}) {
		set_threads(threads);
		run_result r = run_linecount(dir, names);
		EXPECT_TRUE(r.out == report(listed, 740 * 2 + 400 * 3))
			<< threads;
		EXPECT_EQ(r.err, "") << threads;
		EXPECT_EQ(r.status, 0) << threads;
		std::vector<std::string> failing = names;
		failing.push_back("missing");
		failing.push_back("fifo");
		failing.insert(failing.end(), 100, "a.txt");
		r = run_linecount(dir, failing);
		EXPECT_EQ(r.out, "") << threads;
		EXPECT_EQ(r.err, "Could not open 'missing'!\n") << threads;
		EXPECT_EQ(r.status, 255) << threads;
	}
	set_threads(nullptr);
}
#endif

#ifdef LINECOUNT_SHIM
// Preloads the shim, at path, into the programs run from now on, to change
// name as var says.
void use_shim(const char *var, const std::string &name,
	      const std::string &path = LINECOUNT_SHIM)
{
	setenv("LD_PRELOAD", path.c_str(), 1);
	setenv(var, name.c_str(), 1);
	// AddressSanitizer wants its runtime first among the libraries.
	setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
}

void drop_shim(const char *var)
{
	unsetenv("LD_PRELOAD");
	unsetenv(var);
	unsetenv("ASAN_OPTIONS");
	unsetenv("OPEN_SHIM_COLD");
}

// Plays files not in memory from now until drop_shim(), so that the
// workers' reads go through io_uring after their first batch.
void play_cold()
{
	setenv("OPEN_SHIM_COLD", "1", 1);
}

run_result run_with_shim(const std::string &dir,
			 const std::vector<std::string> &args, const char *var,
			 const std::string &name)
{
	use_shim(var, name);
	run_result r = run_linecount(dir, args);
	drop_shim(var);
	return r;
}

// Writes lines to the FIFO path once it is one and has a reader: two
// lines of 4 bytes, a pause, and two more. Gives up after 10 s.
void feed_fifo(const std::string &path)
{
	// A reader that leaves early is a failure of the test, not its end.
	sigset_t pipe_signal;
	sigemptyset(&pipe_signal);
	sigaddset(&pipe_signal, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
	int fd = -1;
	for (int waited = 0; fd == -1 && waited < 10000; waited++) {
		struct stat st;
		if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
			fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
		if (fd == -1)
			std::this_thread::sleep_for(
				std::chrono::milliseconds(1));
	}
	if (fd == -1)
		return;
	fcntl(fd, F_SETFL, 0);
	EXPECT_EQ(write(fd, "1\n2\n", 4), 4);
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_EQ(write(fd, "3\n4\n", 4), 4);
	close(fd);
}

// What the open finds decides how a file is read, not what a look before
// it found: a name that turns into a FIFO between the two is read at its
// turn, whole, with every line its writer sends. Its old size is that of
// the first write, so a read cut at the old size would miss the rest. The
// files before it are enough for the workers to take them up.
TEST_F(Run, ANameThatBecomesAFifoIsReadAtItsTurn)
{
	std::string b = dir + "/b";
	std::vector<std::string> names(40, "a.txt");
	names.push_back("b");
	names.push_back("a.txt");
	std::string listed;
	for (const std::string &n : names)
		listed += n + " ";
	for (const char *threads : {"1", "2", "16"}) {
		set_threads(threads);
		unlink(b.c_str());
		write_file(b, "abc\n");
		std::thread writer(feed_fifo, b);
		run_result r = run_with_shim(dir, names, "OPEN_SHIM_FIFO", "b");
		writer.join();
		EXPECT_EQ(r.out, report(listed, 86)) << threads;
		EXPECT_EQ(r.err, "") << threads;
		EXPECT_EQ(r.status, 0) << threads;
	}
	set_threads(nullptr);
}
#endif

#ifdef __linux__
// Which names of a folder were opened, and which read, during a run: an
// inotify watch on the folder.
struct watched_run {
	run_result r;
	std::map<std::string, uint32_t> events;
};

// The names of the rows below: 200 files, then what the row puts in the
// middle, then 200 more; the files in the folder w.
std::vector<std::string> files_around(const std::string &dir,
				      const std::string &middle)
{
	mkdir((dir + "/w").c_str(), 0755);
	std::vector<std::string> names;
	for (int i = 0; i < 401; i++) {
		names.push_back(i == 200 ? middle
					 : "w/" + std::to_string(i) + ".txt");
		if (i != 200)
			write_file(dir + "/" + names.back(), "x\n");
	}
	return names;
}

// Runs program with args in dir, as run_command() does, or the program
// itself when program is empty, with the folder w, or folder, watched.
watched_run run_watched(const std::string &dir, const std::string &program,
			const std::vector<std::string> &args,
			const std::string &folder = "w")
{
	watched_run w;
	int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	EXPECT_NE(fd, -1);
	EXPECT_NE(inotify_add_watch(fd, (dir + "/" + folder).c_str(),
				    IN_OPEN | IN_ACCESS),
		  -1);
	w.r = program.empty() ? run_linecount(dir, args)
			      : run_command(dir, program, args);
	alignas(struct inotify_event) char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		for (char *p = buf; p < buf + n;) {
			const struct inotify_event *e =
				(const struct inotify_event *)p;
			if (e->len > 0)
				w.events[e->name] |= e->mask;
			p += sizeof *e + e->len;
		}
	close(fd);
	return w;
}

// The names after the middle one that the run opened, or read.
std::string after_middle(const watched_run &w, uint32_t mask)
{
	std::string seen;
	for (int i = 201; i < 401; i++) {
		auto e = w.events.find(std::to_string(i) + ".txt");
		if (e != w.events.end() && (e->second & mask) != 0)
			seen += std::to_string(i) + " ";
	}
	return seen;
}

// Under a limit on its address space (ulimit -v) the program counts
// wherever one thread can, with fewer workers, or none, or without
// batches; short of one thread's buffer it says so, with 255, and never
// dies of a signal. (Not under a sanitizer, whose runtime needs far more
// address space, nor an emulator, whose own is limited too.)
#if defined(__linux__) && !LINECOUNT_WINE && !LINECOUNT_EMULATED &&            \
	!defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A run under a limit of kib KiB; with piped, the file piped is its
// standard input, by a cat outside the limit, which would otherwise
// fail to start where the program does not.
run_result run_limited(const std::string &dir, long kib,
		       const std::vector<std::string> &names,
		       const std::string &piped = "")
{
	std::string cat = piped.empty() ? "" : "cat '" + piped + "' | ";
	std::vector<std::string> args = {"-c",
					 cat + "{ ulimit -v " +
						 std::to_string(kib) +
						 " && exec \"$0\" \"$@\"; }",
					 LINECOUNT_BIN};
	args.insert(args.end(), names.begin(), names.end());
	return run_command(dir, "/bin/sh", args);
}

// One thread's need, to 16 KiB: the least limit at which it counts.
long least_limit(const std::string &dir, const std::vector<std::string> &names,
		 const std::string &want, const std::string &piped = "")
{
	set_threads("1");
	long low = 0, need = 256 << 10;
	EXPECT_TRUE(run_limited(dir, need, names, piped).out == want);
	while (need - low > 16) {
		long mid = (low + need) / 2;
		if (run_limited(dir, mid, names, piped).out == want)
			need = mid;
		else
			low = mid;
	}
	return need;
}

// The names come first: those of a list read through a pipe,
// sixty thousand long ones, need memory as they come, after the workers
// have theirs, and get it; and a list's names take room for what it
// holds, no more, beside names given on the command line.
//
// One thread's need is found to 16 KiB, and more threads are given
// threads_slack beyond it: what some systems count against a run that
// had threads, at the limit itself, which is nothing on others and under
// 1 MiB on any seen. It is half what the names' last slab takes,
// 4 MiB here, so that workers that held on to the names' memory still
// fail.
const long threads_slack = 2 << 10;

TEST_F(Run, UnderAMemoryLimitItCountsOrSaysSo)
{
	// Small files for the batches, and one large enough for ranges.
	std::vector<std::string> names = files_around(dir, "large");
	std::string text;
	while (text.size() < (5u << 20))
		text += "line\r\n\r\n";
	write_file(dir + "/large", text);
	std::string listed, long_list, long_listed;
	for (const std::string &n : names)
		listed += n + " ";
	std::string deep = "w/";
	for (int i = 0; i < 32; i++)
		deep += "./";
	for (int i = 0; i < 60000; i++) {
		std::string n = deep + std::to_string(i % 200) + ".txt";
		long_list += n + "\n";
		long_listed += n + " ";
	}
	write_file(dir + "/long", long_list);
	const struct {
		const char *what;
		std::vector<std::string> args;
		std::string want;
		const char *piped;
	} rows[] = {
		{"names given", names,
		 report(listed, 400 + (int)(text.size() / 8)), ""},
		{"a long list through a pipe",
		 {"@/dev/stdin"},
		 report(long_listed, 60000),
		 "long"},
	};
	for (const auto &row : rows) {
		long need = least_limit(dir, row.args, row.want, row.piped);
		run_result r = run_limited(dir, need - 64, row.args, row.piped);
		std::string what = std::string(row.what) + ", " +
				   std::to_string(need - 64) + " KiB";
		EXPECT_EQ(r.out, "") << what;
		EXPECT_EQ(r.err, "Could not get memory to read the files!\n")
			<< what;
		EXPECT_EQ(r.status, 255) << what;
		for (const char *threads : thread_settings)
			for (long more : {0, 4 << 10, 30 << 10}) {
				if (threads == nullptr ||
				    std::string(threads) != "1")
					more += threads_slack;
				set_threads(threads);
				r = run_limited(dir, need + more, row.args,
						row.piped);
				what = std::string(row.what) + ", " +
				       std::to_string(need + more) + " KiB, " +
				       (threads ? threads : "default");
				EXPECT_TRUE(r.out == row.want)
					<< what << ": " << r.err;
				EXPECT_EQ(r.err, "") << what;
				EXPECT_EQ(r.status, 0) << what;
			}
	}
	// Two names and a list of a hundred more need about what the same
	// names need given on the command line: the list's room, its block
	// and its entries.
	std::vector<std::string> given = {"w/0.txt", "w/1.txt"};
	std::string short_list, given_listed = "w/0.txt w/1.txt ";
	for (int i = 0; i < 100; i++) {
		std::string n = "w/" + std::to_string(i + 2) + ".txt";
		short_list += n + "\n";
		given.push_back(n);
		given_listed += n + " ";
	}
	write_file(dir + "/short", short_list);
	std::string want = report(given_listed, 102);
	long as_given = least_limit(dir, given, want);
	long with_list =
		least_limit(dir, {"w/0.txt", "w/1.txt", "@short"}, want);
	EXPECT_LE(with_list, as_given + 256)
		<< "given: " << as_given << " KiB, with a list: " << with_list;
	set_threads(nullptr);
}

// At every limit, a page apart, from well below one thread's need up to
// it, a list is counted whole or the run fails with nothing written: a
// step that found no memory and is taken again loses none of its bytes,
// whatever the list's form and however it is read.
TEST_F(Run, AtEveryLimitAListCountsWholeOrNotAtAll)
{
	files_around(dir, "large");
	std::string text, listed;
	for (int i = 0; i < 3000; i++) {
		std::string n = "w/" + std::to_string(i % 200) + ".txt";
		text += n + "\r\n";
		listed += n + " ";
	}
	std::string utf16 = "\xff\xfe";
	for (char c : text)
		utf16 += std::string{c, '\0'};
	write_file(dir + "/utf16", utf16);
	write_file(dir + "/lines", text);
	const struct {
		const char *what;
		const char *list;
		const char *piped;
	} rows[] = {
		{"UTF-16", "@utf16", ""},
		{"UTF-16 through a pipe", "@/dev/stdin", "utf16"},
		{"lines through a pipe", "@/dev/stdin", "lines"},
	};
	std::string want = report(listed, 3000);
	for (const auto &row : rows) {
		long need = least_limit(dir, {row.list}, want, row.piped);
		for (const char *threads : {"1", "16"}) {
			set_threads(threads);
			for (long kib = need - 512; kib <= need; kib += 4) {
				run_result r = run_limited(dir, kib, {row.list},
							   row.piped);
				std::string what = std::string(row.what) +
						   ", " + std::to_string(kib) +
						   " KiB, " + threads;
				if (r.status == 0)
					EXPECT_TRUE(r.out == want) << what;
				else
					EXPECT_EQ(r.out, "") << what;
			}
		}
	}
	set_threads(nullptr);
}
#endif

// A name that looking can show cannot be opened ends the run there, at
// every thread count, with none of the names after it opened: the workers
// open a name only when every name before it looked openable. A FIFO
// after it would hang the run if it were opened.
TEST_F(Run, NoNameAfterAForeseeableFailureIsOpened)
{
	// A read that fails cannot be foreseen: names after it may have been
	// opened, but no list.
	const struct {
		const char *what;
		const char *middle;
		std::string err;
		bool foreseen;
	} rows[] = {
		{"a missing name", "missing", "Could not open 'missing'!\n",
		 true},
		{"a directory", "sub", "Could not open 'sub'!\n", true},
		{"a missing name, a FIFO after it", "missing",
		 "Could not open 'missing'!\n", true},
#ifdef LINECOUNT_SHIM
		{"a read error", "/proc/self/mem",
		 "Could not read '/proc/self/mem'!\n", false},
#endif
	};
	// The names as given, in one list, or in a list before the middle
	// name and another after it: a list is a name too, opened only at
	// its turn, so the second is never opened; and where the row has a
	// FIFO, the second list is that FIFO, whose open would hang the run.
	const char *const forms[] = {"", ", listed", ", in two lists"};
	for (const auto &row : rows)
		for (const char *form : forms) {
			std::vector<std::string> names =
				files_around(dir, row.middle);
			bool fifo = std::string(row.what).find("FIFO") !=
				    std::string::npos;
			if (fifo)
				names.insert(names.begin() + 201, "w/fifo");
			mkfifo((dir + "/w/fifo").c_str(), 0644);
			std::string list, before, after;
			for (size_t k = 0; k < names.size(); k++) {
				list += names[k] + '\n';
				if (k < 200)
					before += names[k] + '\n';
				else if (k > 200)
					after += names[k] + '\n';
			}
			write_file(dir + "/list", list);
			write_file(dir + "/before", before);
			write_file(dir + "/w/after", after);
			if (form == forms[1])
				names = {"@list"};
			if (form == forms[2])
				names = {"@before", row.middle,
					 fifo ? "@w/fifo" : "@w/after"};
			for (const char *threads : {"1", "2", "16"}) {
				set_threads(threads);
				std::string what = std::string(row.what) +
						   form + ", " + threads;
#ifdef LINECOUNT_SHIM
				use_shim("OPEN_SHIM_SLOW", row.middle);
#endif
				watched_run w = run_watched(dir, "", names);
#ifdef LINECOUNT_SHIM
				drop_shim("OPEN_SHIM_SLOW");
#endif
				EXPECT_EQ(w.r.out, "") << what;
				EXPECT_EQ(w.r.err, nl(row.err)) << what;
				EXPECT_EQ(w.r.status, 255) << what;
				if (row.foreseen) {
					EXPECT_EQ(after_middle(w, IN_OPEN), "")
						<< what;
				}
				EXPECT_EQ(w.events.count("fifo"), 0u) << what;
				EXPECT_EQ(w.events.count("after"), 0u) << what;
			}
		}
	set_threads(nullptr);
}

// So does a file the program may not read, and a folder of a walk, which
// only a user that is not root can show: as root the run is made as nobody,
// with a copy of the program in the test's folder, where nobody may run it.
// (Not under Wine, whose prefix is the user's own, nor under an emulator.)
#if !LINECOUNT_WINE && !LINECOUNT_EMULATED
TEST_F(Run, NoNameAfterAnUnreadableFileIsOpened)
{
	std::vector<std::string> names = files_around(dir, "w/secret.txt");
	write_file(dir + "/w/secret.txt", "x\n");
	// The umask may have left the files to root alone: nobody must reach
	// and read every one but the secret.
	ASSERT_EQ(chmod((dir + "/w").c_str(), 0755), 0);
	for (const std::string &n : names)
		ASSERT_EQ(chmod((dir + "/" + n).c_str(), 0644), 0);
	ASSERT_EQ(chmod((dir + "/w/secret.txt").c_str(), 0), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	std::string program;
	std::vector<std::string> args = names;
	std::string shim;
#ifdef LINECOUNT_SHIM
	shim = LINECOUNT_SHIM;
#endif
	if (geteuid() == 0) {
		std::string copy =
			"cp '" LINECOUNT_BIN "' '" + dir + "/linecount'";
		ASSERT_EQ(system(copy.c_str()), 0);
		ASSERT_EQ(chmod((dir + "/linecount").c_str(), 0755), 0);
		if (!shim.empty()) {
			copy = "cp '" + shim + "' '" + dir + "/shim.so'";
			ASSERT_EQ(system(copy.c_str()), 0);
			shim = dir + "/shim.so";
			ASSERT_EQ(chmod(shim.c_str(), 0644), 0);
		}
		program = "/usr/bin/setpriv";
		std::vector<std::string> as_nobody = {
			"--reuid=65534", "--regid=65534", "--clear-groups",
			dir + "/linecount"};
		args.insert(args.begin(), as_nobody.begin(), as_nobody.end());
	}
	for (const char *threads : {"1", "2", "16"}) {
		set_threads(threads);
#ifdef LINECOUNT_SHIM
		use_shim("OPEN_SHIM_SLOW", "w/secret.txt", shim);
#endif
		watched_run w = run_watched(dir, program, args);
#ifdef LINECOUNT_SHIM
		drop_shim("OPEN_SHIM_SLOW");
#endif
		EXPECT_EQ(w.r.out, "") << threads;
		EXPECT_EQ(w.r.err, "Could not open 'w/secret.txt'!\n")
			<< threads;
		EXPECT_EQ(w.r.status, 255) << threads;
		EXPECT_EQ(after_middle(w, IN_OPEN), "") << threads;
	}
	// So does a folder of a walk that nobody may read: at its place in
	// the order, with no file after it, in v/z, opened.
	// Modes set whole, whatever the umask.
	for (const char *f : {"/v", "/v/a", "/v/m", "/v/z"}) {
		ASSERT_EQ(mkdir((dir + f).c_str(), 0755), 0);
		ASSERT_EQ(chmod((dir + f).c_str(), 0755), 0);
	}
	for (int i = 0; i < 200; i++)
		for (const char *f : {"/v/a/", "/v/z/"}) {
			write_file(dir + f + std::to_string(i), "x\n");
			ASSERT_EQ(chmod((dir + f + std::to_string(i)).c_str(),
					0644),
				  0);
		}
	ASSERT_EQ(chmod((dir + "/v/m").c_str(), 0), 0);
	args.erase(args.end() - (long)names.size(), args.end());
	args.push_back("@v");
	for (const char *threads : {"1", "2", "16"}) {
		set_threads(threads);
		watched_run w = run_watched(dir, program, args, "v/z");
		EXPECT_EQ(w.r.out, "") << threads;
		EXPECT_EQ(w.r.err, "Could not open 'v/m'!\n") << threads;
		EXPECT_EQ(w.r.status, 255) << threads;
		EXPECT_EQ(w.events.size(), 0u) << threads;
	}
	set_threads(nullptr);
}
#endif

#ifdef LINECOUNT_SHIM
// A name that looked openable can still fail to open: here it is removed
// just before its first open. The workers may have opened names after it
// by then; they are closed unread, and the run ends as one thread's does.
TEST_F(Run, AnOpenThatCouldNotBeForeseenFailsAsWithOneThread)
{
	std::vector<std::string> names = files_around(dir, "w/gone.txt");
	for (const char *threads : {"1", "2", "16"}) {
		set_threads(threads);
		write_file(dir + "/w/gone.txt", "x\n");
		use_shim("OPEN_SHIM_GONE", "w/gone.txt");
		watched_run w = run_watched(dir, "", names);
		drop_shim("OPEN_SHIM_GONE");
		EXPECT_EQ(w.r.out, "") << threads;
		EXPECT_EQ(w.r.err, "Could not open 'w/gone.txt'!\n") << threads;
		EXPECT_EQ(w.r.status, 255) << threads;
		EXPECT_EQ(after_middle(w, IN_ACCESS), "") << threads;
		if (std::string(threads) == "1") {
			EXPECT_EQ(after_middle(w, IN_OPEN), "");
		}
	}
	set_threads(nullptr);
}
#endif

#ifdef LINECOUNT_SHIM
// Every file is read as one thread reads it, blocking, whoever opened it:
// with the shim, a read of a regular file left non-blocking fails, as a
// driver's file that honours O_NONBLOCK does. The large file is read in
// ranges, the small ones whole.
TEST_F(Run, FilesOpenedAheadAreReadBlocking)
{
	std::vector<std::string> names = files_around(dir, "large");
	std::string text;
	while (text.size() < (5u << 20))
		text += "line\r\n\r\n";
	write_file(dir + "/large", text);
	std::string listed;
	for (const std::string &n : names)
		listed += n + " ";
	int lines = 400 + (int)(text.size() / 8);
	for (const char *threads : {"1", "2", "16"}) {
		set_threads(threads);
		play_cold();
		use_shim("OPEN_SHIM_NONBLOCK", "1");
		run_result r = run_linecount(dir, names);
		drop_shim("OPEN_SHIM_NONBLOCK");
		EXPECT_TRUE(r.out == report(listed, lines))
			<< threads << ", the report's end: "
			<< r.out.substr(r.out.size() > 60 ? r.out.size() - 60
							  : 0);
		EXPECT_EQ(r.err, "") << threads;
		EXPECT_EQ(r.status, 0) << threads;
	}
	set_threads(nullptr);
}

// A failed read stops the opens at once: once it has failed, a worker may
// finish the open it had begun, but begins no other. The shim tells of a
// thread that begins a second open after the failure, and holds up the
// failing worker's next call to it, so that a failure the others learn
// of only later shows. The files after the failing one are longer than a
// block, so that a worker that goes on counting its batch before it
// tells of the failure makes such a call. The position of the failing
// file in its worker's batch varies from run to run, hence the runs.
TEST_F(Run, AFailedReadStopsTheOpensAtOnce)
{
	// Made first, its inode comes first, and a batch read in the disk's
	// order goes on after it.
	mkdir((dir + "/w").c_str(), 0755);
	write_file(dir + "/w/bad.txt", "x\n");
	std::vector<std::string> names = files_around(dir, "w/bad.txt");
	std::string long_file;
	while (long_file.size() < (130u << 10))
		long_file += "x\n";
	for (int i = 201; i <= 216; i++)
		write_file(dir + "/w/" + std::to_string(i) + ".txt", long_file);
	// More names after it than the workers hold open at once, so that
	// some are still to be opened when it fails.
	names.insert(names.end(), 1600, "w/300.txt");
	for (const char *threads : {"1", "2", "16"}) {
		set_threads(threads);
		for (int run = 0; run < 5; run++) {
			play_cold();
			use_shim("OPEN_SHIM_EIO", "w/bad.txt");
			run_result r = run_linecount(dir, names);
			drop_shim("OPEN_SHIM_EIO");
			EXPECT_EQ(r.out, "") << threads << ", run " << run;
			EXPECT_EQ(r.err, "Could not read 'w/bad.txt'!\n")
				<< threads << ", run " << run;
			EXPECT_EQ(r.status, 255) << threads << ", run " << run;
		}
	}
	set_threads(nullptr);
}
// Where a sandbox refuses the batched reads, or lets io_uring_enter fail
// every time, the workers read as one thread does: the same report, and
// at once, never a wait on a ring that keeps failing. The files are
// played cold, so that the rings are set up; the no_ring twin refuses
// the reads tried without waiting.
TEST_F(Run, RefusedBatchedReadsCountAsWithOneThread)
{
	std::vector<std::string> names = files_around(dir, "a.txt");
	std::string listed;
	for (const std::string &n : names)
		listed += n + " ";
	const struct {
		const char *var;
		const char *error;
	} rows[] = {
		{"OPEN_SHIM_ENTER", "EAGAIN"},  {"OPEN_SHIM_ENTER", "EINTR"},
		{"OPEN_SHIM_ENTER", "EBUSY"},   {"OPEN_SHIM_REFUSE", "EPERM"},
		{"OPEN_SHIM_REFUSE", "ENOSYS"},
	};
	for (const auto &row : rows)
		for (const char *threads : {"1", "2", "16"}) {
			set_threads(threads);
			play_cold();
			run_result r =
				run_with_shim(dir, names, row.var, row.error);
			std::string what = std::string(row.var) + "=" +
					   row.error + ", " + threads;
			EXPECT_TRUE(r.out == report(listed, 402)) << what;
			EXPECT_EQ(r.err, "") << what;
			EXPECT_EQ(r.status, 0) << what;
		}
	set_threads(nullptr);
}

// The workers read through io_uring where the kernel allows it, unless
// LINECOUNT_IO_URING=0, as the no_ring tests run, and only once a read has
// had to wait for the disk: the shim makes every read tried without
// waiting wait, or none, and tells how many rings were set up. A kernel
// that refuses io_uring leaves the ring's path untested here, which the
// skip says.
TEST_F(Run, TheReadPathIsTheOneAskedFor)
{
	const char *setting = getenv("LINECOUNT_IO_URING");
	bool ring = setting == nullptr || std::string(setting) != "0";
	io_uring_params p = {};
	int fd = (int)syscall(__NR_io_uring_setup, 4, &p);
	if (ring && fd < 0)
		GTEST_SKIP()
			<< "the kernel refuses io_uring (" << strerror(errno)
			<< "): only the reads without it are tested";
	if (fd >= 0)
		close(fd);
	std::vector<std::string> names(200, "a.txt");
	std::string listed;
	for (const std::string &n : names)
		listed += n + " ";
	for (bool cold : {false, true})
		for (const char *threads : {"1", "2", "16"}) {
			set_threads(threads);
			if (cold)
				play_cold();
			use_shim("OPEN_SHIM_TELL_RINGS", "1");
			run_result r = run_linecount(dir, names);
			drop_shim("OPEN_SHIM_TELL_RINGS");
			std::string what =
				std::string(threads) + (cold ? ", cold" : "");
			EXPECT_EQ(r.out, report(listed, 400)) << what;
			bool none = r.err == "open_shim: 0 rings\n";
			bool some = r.err.rfind("open_shim: ", 0) == 0 && !none;
			if (std::string(threads) == "1" || !ring || !cold)
				EXPECT_TRUE(none) << what << ": " << r.err;
			else
				EXPECT_TRUE(some) << what << ": " << r.err;
		}
	set_threads(nullptr);
}

// A list that is a FIFO is counted while it is written: here its writer
// waits, after its first part, until the first file has been opened, and a
// run that read the whole list first would leave it waiting. The form of
// a list is decided by its first 64 KiB, or a NUL among them: so a list of
// NUL-ended names is counted from its first name, and a list of lines once
// it has given 64 KiB.
TEST_F(Run, AListIsCountedWhileItIsWritten)
{
	mkdir((dir + "/w").c_str(), 0755);
	for (int i = 0; i < 100; i++)
		write_file(dir + "/w/" + std::to_string(i) + ".txt", "x\n");
	const struct {
		const char *what;
		char end;
		int first_names; // of w/0.txt, written before the wait
	} rows[] = {
		{"NUL-ended names", '\0', 1},
		{"lines", '\n', 64 << 10 >> 3},
	};
	std::string fifo = dir + "/names";
	for (const auto &row : rows)
		for (const char *threads : {"1", "16"}) {
			std::string first, rest, listed;
			for (int i = 0; i < row.first_names; i++) {
				first += std::string("w/0.txt") + row.end;
				listed += "w/0.txt ";
			}
			for (int i = 1; i < 100; i++) {
				rest += "w/" + std::to_string(i) + ".txt" +
					row.end;
				listed += "w/" + std::to_string(i) + ".txt ";
			}
			set_threads(threads);
			ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
			int watch = inotify_init1(IN_CLOEXEC);
			ASSERT_NE(inotify_add_watch(watch, (dir + "/w").c_str(),
						    IN_OPEN),
				  -1);
			bool opened_first = false;
			std::thread writer([&] {
				int fd = open(fifo.c_str(), O_WRONLY);
				if (fd == -1)
					return;
				EXPECT_EQ(write(fd, first.data(), first.size()),
					  (ssize_t)first.size());
				struct pollfd p = {watch, POLLIN, 0};
				alignas(struct inotify_event) char buf[4096];
				while (!opened_first &&
				       poll(&p, 1, 20000) == 1) {
					ssize_t n =
						read(watch, buf, sizeof buf);
					for (char *e = buf;
					     n > 0 && e < buf + n;) {
						const inotify_event *ev =
							(const inotify_event *)
								e;
						if (ev->len > 0 &&
						    std::string(ev->name) ==
							    "0.txt")
							opened_first = true;
						e += sizeof *ev + ev->len;
					}
				}
				EXPECT_EQ(write(fd, rest.data(), rest.size()),
					  (ssize_t)rest.size());
				close(fd);
			});
			run_result r = run_linecount(dir, {"@names"});
			writer.join();
			close(watch);
			unlink(fifo.c_str());
			std::string what =
				std::string(row.what) + ", " + threads;
			EXPECT_TRUE(opened_first) << what;
			EXPECT_TRUE(r.out ==
				    report(listed, row.first_names + 99))
				<< what;
			EXPECT_EQ(r.status, 0) << what;
		}
	set_threads(nullptr);
}

// A list written a name at a time keeps one thread reading it, and the
// others asleep until there is work for them: waking every idle worker
// for each name had 16 threads wait some 35 times as often as one. The
// bound leaves room for the sanitizers' slower runs.
TEST_F(Run, ASlowListWakesOnlyTheWorkersItNeeds)
{
	mkdir((dir + "/w").c_str(), 0755);
	std::string listed;
	for (int i = 0; i < 2000; i++)
		listed += "w/" + std::to_string(i % 100) + " ";
	for (int i = 0; i < 100; i++)
		write_file(dir + "/w/" + std::to_string(i), "x\n");
	std::string fifo = dir + "/names";
	long waits[2];
	for (int k = 0; k < 2; k++) {
		set_threads(k == 0 ? "1" : "16");
		ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
		std::thread writer([&] {
			int fd = open(fifo.c_str(), O_WRONLY);
			for (int i = 0; fd != -1 && i < 2000; i++) {
				std::string n = "w/" + std::to_string(i % 100);
				EXPECT_EQ(write(fd, n.c_str(), n.size() + 1),
					  (ssize_t)n.size() + 1);
				std::this_thread::sleep_for(
					std::chrono::microseconds(200));
			}
			close(fd);
		});
		run_result r = run_linecount(dir, {"@names"});
		writer.join();
		unlink(fifo.c_str());
		EXPECT_TRUE(r.out == report(listed, 2000)) << k;
		EXPECT_EQ(r.status, 0) << k;
		waits[k] = r.switches;
	}
	EXPECT_LE(waits[1], 10 * waits[0]) << "one thread waited " << waits[0]
					   << " times, 16 threads " << waits[1];
	set_threads(nullptr);
}

// A list that fails to read part way ends the run as a file that fails
// to read does: its message, 255, and no report.
TEST_F(Run, AListThatFailsToReadEndsTheRun)
{
	std::string list;
	while (list.size() < (200u << 10))
		list += "a.txt\n";
	write_file(dir + "/list", list);
	for (const char *threads : thread_settings) {
		set_threads(threads);
		run_result r = run_with_shim(dir, {"@list", "b.txt"},
					     "OPEN_SHIM_EIO_LATER", "list");
		std::string what = threads ? threads : "default";
		EXPECT_EQ(r.out, "") << what;
		EXPECT_EQ(r.err, "Could not read 'list'!\n") << what;
		EXPECT_EQ(r.status, 255) << what;
	}
	set_threads(nullptr);
}

// Reads that end out of order give the count and the failure of argument
// order. The files are made last first, so that the disk's order, as far
// as their inode numbers tell it, is the reverse of argument order; the
// shim reverses the completions of the ring's reads, and makes every
// second read tried without waiting wait. Each file counts a different
// number of lines, some of them longer than a block. Of two failed reads
// close enough to share a batch, the first is told, whether it ends first
// or last.
TEST_F(Run, ReadsEndingOutOfOrderCountInArgumentOrder)
{
	mkdir((dir + "/o").c_str(), 0755);
	std::vector<std::string> names(300);
	std::string listed;
	int lines = 0;
	for (int i = 299; i >= 0; i--) {
		std::string text;
		for (int k = 0; k < i % 7; k++)
			text += "line\r\n\r\n";
		if (i % 50 == 7)
			text += std::string(200 << 10, 'x') + "\n";
		lines += i % 7 + (i % 50 == 7 ? (200 << 10) / 254 + 1 : 0);
		names[i] = "o/" + std::to_string(i);
		write_file(dir + "/" + names[i], text);
	}
	for (const std::string &n : names)
		listed += n + " ";
	for (bool reversed : {false, true})
		for (const char *threads : {"1", "2", "16"}) {
			set_threads(threads);
			std::string what =
				std::string(threads) +
				(reversed ? " threads, reversed" : " threads");
			if (reversed)
				use_shim("OPEN_SHIM_REVERSE", "1");
			run_result r = run_linecount(dir, names);
			EXPECT_TRUE(r.out == report(listed, lines)) << what;
			EXPECT_EQ(r.status, 0) << what;
			use_shim("OPEN_SHIM_EIO", "o/100:o/103");
			r = run_linecount(dir, names);
			drop_shim("OPEN_SHIM_EIO");
			if (reversed)
				drop_shim("OPEN_SHIM_REVERSE");
			EXPECT_EQ(r.out, "") << what;
			EXPECT_EQ(r.err, "Could not read 'o/100'!\n") << what;
			EXPECT_EQ(r.status, 255) << what;
		}
	set_threads(nullptr);
}
#endif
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

// So is LINECOUNT_IO_URING: 0 or 1, and nothing else.
TEST_F(Run, TheIoUringSetting)
{
	const struct {
		const char *value;
		bool counts;
	} rows[] = {
		{"0", true},   {"1", true},   {"", false},    {"2", false},
		{"01", false}, {" 1", false}, {"yes", false},
	};
	std::vector<std::string> names(40, "a.txt");
	std::string listed;
	for (const std::string &n : names)
		listed += n + " ";
	const char *was = getenv("LINECOUNT_IO_URING");
	std::string before = was != nullptr ? was : "";
	for (const auto &row : rows) {
		setenv("LINECOUNT_IO_URING", row.value, 1);
		if (row.counts) {
			run_result r = run_linecount(dir, names);
			EXPECT_EQ(r.out, nl(report(listed, 80))) << row.value;
			EXPECT_EQ(r.status, 0) << row.value;
			continue;
		}
		std::vector<std::string> with_fifo = {"a.txt", "fifo"};
		run_result r = run_linecount(dir, with_fifo);
		EXPECT_EQ(r.out, "") << row.value;
		EXPECT_EQ(r.err,
			  nl("LINECOUNT_IO_URING='" + std::string(row.value) +
			     "' is not 0 or 1!\n"))
			<< row.value;
		EXPECT_EQ(r.status, 255) << row.value;
	}
	if (was != nullptr)
		setenv("LINECOUNT_IO_URING", before.c_str(), 1);
	else
		unsetenv("LINECOUNT_IO_URING");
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
// folders sub and many, of 100 files.
TEST_F(Run, PatternsMatchFilesOnly)
{
	mkdir((dir + "/pat").c_str(), 0755);
	mkdir((dir + "/pat/sub").c_str(), 0755);
	write_file(dir + "/pat/one.txt", "1\n");       // 1
	write_file(dir + "/pat/s.txt", "2\n\n2\n");    // 2
	write_file(dir + "/pat/sub.txt", "\n");        // 0
	write_file(dir + "/pat/sub/inner.txt", "i\n"); // 1
	mkdir((dir + "/pat/many").c_str(), 0755);
	for (int i = 0; i < 100; i++)
		write_file(dir + "/pat/many/" + std::to_string(i), "");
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
		{"more names than a run takes",
		 std::vector<std::string>(700, "many/*"), "",
		 "Too many file names!\n", 255},
		{"matches past 260 letters",
		 {"../" + long_folder + "/*"},
		 report("../" + long_name + " ", 1),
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

// Lists as Windows' tools write them name their files, letters outside
// ASCII too: PowerShell 5's UTF-16LE with its byte order mark, PowerShell
// 7's UTF-8, CR LF text, and cmd.exe's dir, redirected, in the console's
// code page.
TEST_F(Run, ListsInTheEncodingsWindowsWrites)
{
	const struct {
		const char *what;
		std::string list;
	} rows[] = {
		{"UTF-8", wide_name + "\na.txt\n"},
		{"CR LF text", wide_name + "\r\na.txt\r\n"},
		{"UTF-8 with its mark", "\xef\xbb\xbf" + wide_name + "\na.txt"},
		{"UTF-16LE with its mark",
		 utf16le(wide_name + "\r\na.txt\r\n")},
	};
	for (const auto &row : rows) {
		write_file(dir + "/names.lst", row.list);
		run_result r = run_linecount(dir, {"@names.lst"});
		EXPECT_EQ(r.out, nl(report(wide_name + " a.txt ", 3)))
			<< row.what << "\n"
			<< hex(row.list);
		EXPECT_EQ(r.err, "") << row.what;
		EXPECT_EQ(r.status, 0) << row.what;
	}
	run_result made =
		run_command(dir, LINECOUNT_WINE_PROGRAM,
			    {"cmd", "/c", "dir /b /a-d caf*.txt > dir.lst"});
	ASSERT_EQ(made.status, 0) << made.err;
	run_result r = run_linecount(dir, {"@dir.lst"});
	EXPECT_EQ(r.out, nl(report("caf\xc3\xa9.txt ", 0)));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

// A file that another program holds open with delete access, as one does
// that is about to rename or delete it, opens as any other, at every
// thread count and wherever its name comes: every open shares reading,
// writing and deleting. The holder, a test tool of the Windows build,
// shares reading alone.
TEST_F(Run, AFileHeldForDeletingOpens)
{
	write_file(dir + "/held.txt", "held\r\n\r\nopen\r\n"); // 2
	write_file(dir + "/c.txt", "c\n");                     // 1
	struct stat st;
	ASSERT_EQ(stat(LINECOUNT_WINE_HOLDER, &st), 0)
		<< "not built: cmake --workflow --preset windows";
	background_run hold =
		start_background(dir, LINECOUNT_WINE_PROGRAM,
				 {LINECOUNT_WINE_HOLDER, "held.txt"}, "held\n");
	if (!hold.ready) {
		end_background(&hold);
		FAIL() << "the holder did not hold held.txt: " << hold.said;
	}
	const run_row rows[] = {
		{"between two other names",
		 {"a.txt", "held.txt", "c.txt"},
		 report("a.txt held.txt c.txt ", 5),
		 "",
		 0},
		{"alone", {"held.txt"}, report("held.txt ", 2), "", 0},
	};
	for (const char *threads : {"1", "2", "16"})
		for (const run_row &row : rows) {
			set_threads(threads);
			run_result r = run_linecount(dir, row.args);
			EXPECT_EQ(r.out, nl(row.out))
				<< row.what << ", " << threads;
			EXPECT_EQ(r.err, nl(row.err))
				<< row.what << ", " << threads;
			EXPECT_EQ(r.status, row.status)
				<< row.what << ", " << threads;
		}
	set_threads(nullptr);
	// It held the file until it was told to let go.
	EXPECT_EQ(end_background(&hold), 0);
}
#endif

#if !LINECOUNT_WINE
// Writes bytes to the FIFO path once it has a reader: the first split of
// them, a pause in which the reader reads them, then the rest. Gives up
// after 10 s without a reader; a reader that leaves early is no failure
// here.
void feed_list(const std::string &path, const std::string &bytes, size_t split)
{
	sigset_t pipe_signal;
	sigemptyset(&pipe_signal);
	sigaddset(&pipe_signal, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
	int fd = -1;
	for (int waited = 0; fd == -1 && waited < 10000; waited++) {
		fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
		if (fd == -1)
			std::this_thread::sleep_for(
				std::chrono::milliseconds(1));
	}
	if (fd == -1)
		return;
	fcntl(fd, F_SETFL, 0);
	if (write(fd, bytes.data(), split) == (ssize_t)split) {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		if (write(fd, bytes.data() + split, bytes.size() - split) < 0)
			(void)0;
	}
	close(fd);
}
#endif

// A word @name names a list of names, which take its place in the run
// and its report, each read as it is: NUL-ended words where the list
// holds a NUL, else lines. A list is never split at blanks or expanded
// as a pattern, and a word beginning with @ inside one is a name. The
// files are in l/, the list is l/list.
TEST_F(Run, ListsOfNames)
{
	mkdir((dir + "/l").c_str(), 0755);
	const struct {
		const char *name;
		const char *text;
	} files[] = {
		{"a", "a\n"},
		{"b", "b\nb\n"},
		{"w b", "x\n"},
#if !LINECOUNT_WINE
		// Names Windows does not take.
		{"q\"uote'", "x\n"},
		{"new\nline", "x\n"},
		{"*", "x\n"},
#endif
		{"@a", "@\n@\n@\n"},
	};
	for (const auto &f : files)
		write_file(dir + "/l/" + f.name, f.text);
	std::string forty, forty_listed;
	for (int i = 0; i < 40; i++) {
		forty += "l/a\n";
		forty_listed += "l/a ";
	}
	const struct {
		const char *what;
		std::string list;
		std::vector<std::string> args;
		std::string out;
		std::string err;
		int status;
	} rows[] =
	{ {"lines", "l/a\nl/b\n", {"@l/list"}, report("l/a l/b ", 3), "", 0},
	  {"UTF-16LE with its byte order mark",
	   utf16le("l/a\r\nl/b\r\n"),
	   {"@l/list"},
	   report("l/a l/b ", 3),
	   "",
	   0},
	  {"UTF-8 with its byte order mark",
	   "\xef\xbb\xbfl/a\nl/b",
	   {"@l/list"},
	   report("l/a l/b ", 3),
	   "",
	   0},
	  {"CR LF lines, and no line end at the last",
	   "l/a\r\nl/b\r\nl/a",
	   {"@l/list"},
	   report("l/a l/b l/a ", 4),
	   "",
	   0},
	  {"empty lines make no names",
	   "\nl/a\n\n\r\nl/b\n",
	   {"@l/list"},
	   report("l/a l/b ", 3),
	   "",
	   0},
	  {"NUL-ended words",
	   s("l/a\0l/b\0", 8),
	   {"@l/list"},
	   report("l/a l/b ", 3),
	   "",
	   0},
	  {"the last word without its NUL",
	   s("l/a\0\0l/b", 8),
	   {"@l/list"},
	   report("l/a l/b ", 3),
	   "",
	   0},
	  {"a blank is the name's",
	   "l/w b\n",
	   {"@l/list"},
	   report("l/w b ", 1),
	   "",
	   0},
#if !LINECOUNT_WINE
	  {"so are quotes",
	   "l/q\"uote'\n",
	   {"@l/list"},
	   report("l/q\"uote' ", 1),
	   "",
	   0},
	  {"a newline in a NUL-ended word",
	   s("l/new\nline\0l/a\0", 15),
	   {"@l/list"},
	   report("l/new\nline l/a ", 2),
	   "",
	   0},
	  {"a pattern is a name",
	   "l/*\n",
	   {"@l/list"},
	   report("l/* ", 1),
	   "",
	   0},
#endif
	  {"a name of 311 letters",
	   long_name + "\n",
	   {"@l/list"},
	   report(long_name + " ", 1),
	   "",
	   0},
	  {"a listed @name is a name, not a list",
	   "l/@a\n",
	   {"@l/list"},
	   report("l/@a ", 3),
	   "",
	   0},
	  {"among other names, in order",
	   "l/b\n",
	   {"l/a", "@l/list", "l/a"},
	   report("l/a l/b l/a ", 4),
	   "",
	   0},
	  {"a list twice",
	   "l/a\n",
	   {"@l/list", "@l/list"},
	   report("l/a l/a ", 2),
	   "",
	   0},
	  {"an empty list", "", {"@l/list", "l/a"}, report("l/a ", 1), "", 0},
	  {"a list that cannot be opened is a name",
	   "",
	   {"@l/missing"},
	   "",
	   "Could not open '@l/missing'!\n",
	   255},
	  {"a folder is walked, its list an empty file of it",
	   "",
	   {"@l"},
#if LINECOUNT_WINE
	   report("l\\@a l\\a l\\b l\\list l\\w b ", 7),
#else
	   report("l/* l/@a l/a l/b l/list l/new\nline l/q\"uote' l/w b ", 10),
#endif
	   "",
	   0},
	  {"a listed @folder is a name, not a walk",
	   "@l\n",
	   {"@l/list"},
	   "",
	   "Could not open '@l'!\n",
	   255},
	  {"a missing name in a list",
	   "l/a\nl/missing\nl/b\n",
	   {"@l/list"},
	   "",
	   "Could not open 'l/missing'!\n",
	   255},
#if !LINECOUNT_WINE
	  // One thread reads the pipe as the file /dev/stdin, so the list
	  // after it is empty: the workers must not open it first.
	  {"a list after a file of the same pipe opens at its turn",
	   forty,
	   {"@l/list", "/dev/stdin", "@/dev/stdin"},
	   report(forty_listed + "/dev/stdin ", 80),
	   "",
	   0},
#endif
	};
	// A row that names /dev/stdin has the list on standard input too, a
	// pipe. Each list that is named once is also given as a FIFO whose
	// writer pauses after its first byte, and after its first line: the
	// bytes, never the reads, make the names.
	const struct {
		const char *how;
		bool fifo;
		bool at_line;
	} deliveries[] = {
		{"a file", false, false},
#if !LINECOUNT_WINE
		{"a FIFO, its first byte alone", true, false},
		{"a FIFO, its first line alone", true, true},
#endif
	};
	std::string list = dir + "/l/list";
	for (const char *threads : thread_settings)
		for (const auto &row : rows)
			for (const auto &d : deliveries) {
				bool piped = std::count(row.args.begin(),
							row.args.end(),
							"/dev/stdin") > 0;
				size_t split = 1;
				if (d.at_line)
					split = row.list.find('\n') + 1;
				if (d.fifo && (piped || split == 0 ||
					       std::count(row.args.begin(),
							  row.args.end(),
							  "@l/list") != 1))
					continue;
				set_threads(threads);
				unlink(list.c_str());
				std::thread writer;
#if !LINECOUNT_WINE
				if (d.fifo) {
					ASSERT_EQ(mkfifo(list.c_str(), 0644),
						  0);
					writer = std::thread(feed_list, list,
							     row.list, split);
				}
#endif
				if (!d.fifo)
					write_file(list, row.list);
				run_result r;
				if (piped) {
					std::vector<std::string> args = {
						"-c",
						"cat l/list | exec \"$0\" "
						"\"$@\"",
						LINECOUNT_BIN};
					args.insert(args.end(),
						    row.args.begin(),
						    row.args.end());
					r = run_command(dir, "/bin/sh", args);
				} else {
					r = run_linecount(dir, row.args);
				}
				if (writer.joinable())
					writer.join();
				std::string what =
					std::string(row.what) + ", " + d.how +
					", " + (threads ? threads : "default") +
					"\nlist:\n" + hex(row.list);
				EXPECT_EQ(r.out, nl(row.out)) << what;
				EXPECT_EQ(r.err, nl(row.err)) << what;
				EXPECT_EQ(r.status, row.status) << what;
			}
	set_threads(nullptr);
}

#if defined(__linux__) && !LINECOUNT_WINE
// The model of a walk: every regular file below top, depth first, each
// folder's entries in the byte order of their names, links neither
// followed nor listed; and what the program says of it, run in dir: the
// report, or the first file in the order that does not open or read.
// Each folder is read from within it, as fts(3) does, so that names past
// PATH_MAX are reached; fts itself finds no entries under qemu-arm.
struct walked {
	std::string listed; // the names, each with its blank
	int64_t lines;
	std::string err; // the message of the first failure, or ""
};

// Walks the working folder, named name; false at the first failure.
bool model_here(const std::string &name, walked *w)
{
	DIR *d = opendir(".");
	if (d == nullptr) {
		w->err = "Could not open '" + name + "'!\n";
		return false;
	}
	std::vector<std::string> leaves;
	for (dirent *e; (e = readdir(d)) != nullptr;)
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
			leaves.push_back(e->d_name);
	closedir(d);
	// std::string's order is that of unsigned bytes.
	std::sort(leaves.begin(), leaves.end());
	std::string prefix = name.back() == '/' ? name : name + "/";
	for (const std::string &leaf : leaves) {
		struct stat st;
		if (lstat(leaf.c_str(), &st) != 0)
			continue;
		if (S_ISDIR(st.st_mode)) {
			if (chdir(leaf.c_str()) != 0) {
				w->err = "Could not open '" + prefix + leaf +
					 "'!\n";
				return false;
			}
			bool walked_whole = model_here(prefix + leaf, w);
			EXPECT_EQ(chdir(".."), 0);
			if (!walked_whole)
				return false;
			continue;
		}
		if (!S_ISREG(st.st_mode))
			continue;
		int fd = open(leaf.c_str(), O_RDONLY | O_NONBLOCK);
		if (fd == -1) {
			w->err = "Could not open '" + prefix + leaf + "'!\n";
			return false;
		}
		// On the heap: the frames go 2,000 folders deep.
		std::string text, buf(65536, '\0');
		ssize_t n;
		while ((n = read(fd, &buf[0], buf.size())) > 0)
			text.append(buf, 0, (size_t)n);
		close(fd);
		if (n < 0) {
			w->err = "Could not read '" + prefix + leaf + "'!\n";
			return false;
		}
		w->listed += prefix + leaf + " ";
		w->lines += model_count(text);
	}
	return true;
}

walked model_walk(const std::string &dir, const std::string &top)
{
	walked w = {"", 0, ""};
	int back = open(".", O_RDONLY | O_DIRECTORY);
	EXPECT_NE(back, -1);
	std::string root = dir + "/" + top;
	EXPECT_EQ(chdir(root.c_str()), 0) << root;
	model_here(top, &w);
	EXPECT_EQ(fchdir(back), 0);
	close(back);
	return w;
}

// What a run of the names before, of lines_before lines, then of walks,
// says.
run_row expected(const std::string &before, int64_t lines_before,
		 const std::vector<walked> &walks)
{
	std::string listed = before;
	int64_t lines = lines_before;
	for (const walked &w : walks) {
		if (!w.err.empty())
			return {"", {}, "", w.err, 255};
		listed += w.listed;
		lines += w.lines;
	}
	return {"", {}, report(listed, (int)lines), "", 0};
}

// A tree of files and folders whose names' byte order is not their
// paths': the folder a comes before a-b and a.c, though a/ sorts after
// them; and what a walk leaves out: links, a FIFO, and the files of a
// folder linked to.
void make_tree(const std::string &t)
{
	for (const char *f :
	     {"", "/a", "/a/sub", "/empty", "/B", "/\xc3\xa9t\xc3\xa9"})
		mkdir((t + f).c_str(), 0755);
	const struct {
		const char *name;
		std::string text;
	} files[] = {
		{"a/x", "x\r\n\r\ny\r\n"},
		{"a/sub/deep", "d\n"},
		{"a-b", "ab\n"},
		{"a.c", "int a;\n\x1a int b;\n"},
		{"a0", "\n \t\n"},
		{"B/C", "C\n"},
		{".hidden", "h\n"},
		{"\xc3\xa9t\xc3\xa9/\xe2\x82\xac", "e\n"},
		{"z", std::string(300, 'z')},
	};
	for (const auto &f : files)
		write_file(t + "/" + f.name, f.text);
	EXPECT_EQ(symlink("a.c", (t + "/link-to-file").c_str()), 0);
	EXPECT_EQ(symlink("a", (t + "/link-to-folder").c_str()), 0);
	EXPECT_EQ(mkfifo((t + "/fifo").c_str(), 0644), 0);
}

// A tree so deep that its names pass PATH_MAX: each folder made within
// the one before, with a file in each.
void make_deep(const std::string &t, int depth)
{
	mkdir(t.c_str(), 0755);
	int fd = open(t.c_str(), O_RDONLY | O_DIRECTORY);
	for (int k = 0; k < depth && fd != -1; k++) {
		int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
		EXPECT_EQ(write(file, "f\n", 2), 2);
		close(file);
		EXPECT_EQ(mkdirat(fd, "ddd", 0755), 0);
		int next = openat(fd, "ddd", O_RDONLY | O_DIRECTORY);
		close(fd);
		fd = next;
	}
	close(fd);
}

// Walks of folders against the model, at one thread and at several, on
// either read path (the no_ring twin), the names of the report in order.
TEST_F(Run, WalksOfFolders)
{
	make_tree(dir + "/t");
	mkdir((dir + "/wide").c_str(), 0755);
	for (int i = 0; i < 100000; i++)
		write_file(dir + "/wide/" + std::to_string(i),
			   i % 7 ? "" : "w\n");
	make_deep(dir + "/deep", 2000);
	write_file(dir + "/list", "t\n@t\n");
	walked t = model_walk(dir, "t");
	const struct {
		const char *what;
		std::vector<std::string> args;
		run_row want;
	} rows[] = {
		{"files and folders in the byte order of their names",
		 {"@t"},
		 expected("", 0, {t})},
		{"the folder given with its separator",
		 {"@t/"},
		 expected("", 0, {model_walk(dir, "t/")})},
		{"a walk among names, twice",
		 {"a.txt", "@t", "@t"},
		 expected("a.txt ", 2, {t, t})},
		{"a folder of 100,000 entries",
		 {"@wide"},
		 expected("", 0, {model_walk(dir, "wide")})},
		{"a tree 2,000 folders deep, its names past PATH_MAX",
		 {"@deep"},
		 expected("", 0, {model_walk(dir, "deep")})},
		{"the files of /proc, their size 0, read from their start",
		 {"@/proc/sys/kernel"},
		 expected("", 0, {model_walk("", "/proc/sys/kernel")})},
		{"a folder named in a list is a name, and so is @folder",
		 {"@list"},
		 {"", {}, "", "Could not open 't'!\n", 255}},
	};
	for (const auto &row : rows)
		for (const char *threads : {"1", "2", "16"}) {
			set_threads(threads);
			run_result r = run_linecount(dir, row.args);
			std::string what =
				std::string(row.what) + ", " + threads;
			EXPECT_TRUE(r.out == row.want.out)
				<< what << ":\n"
				<< r.out.substr(0, 300) << "\nwanted:\n"
				<< row.want.out.substr(0, 300);
			EXPECT_EQ(r.err, row.want.err) << what;
			EXPECT_EQ(r.status, row.want.status) << what;
		}
	set_threads(nullptr);
}
#endif

// What changes while it is walked: a tree whose files are made and
// removed beside the walk, and the folder of a process that ends. The
// run reports the files it found, each folder's in order, or stops at
// the first that vanished or failed to read, with its message; it never
// hangs, and never dies of a signal.
TEST_F(Run, WhatChangesWhileWalkedEndsCleanly)
{
	mkdir((dir + "/c").c_str(), 0755);
	for (int i = 0; i < 2000; i++)
		write_file(dir + "/c/" + std::to_string(i), "c\n");
	std::atomic<bool> done{false};
	std::thread churn([&] {
		for (int k = 0; !done; k++) {
			std::string n = dir + "/c/" + std::to_string(k % 3000);
			// Made whole and then named, so that every file found
			// holds its line.
			if (k % 2 == 0) {
				write_file(dir + "/made", "c\n");
				rename((dir + "/made").c_str(), n.c_str());
			} else {
				unlink(n.c_str());
			}
		}
	});
	for (const char *threads : {"1", "2", "16"}) {
		set_threads(threads);
		run_result r = run_linecount(dir, {"@c"});
		std::string what = std::string("the tree, ") + threads;
		if (r.status == 0) {
			std::vector<std::string> names;
			std::string listed =
				r.out.substr(15, r.out.find(nl("\n")) - 15);
			for (size_t at = 0; at < listed.size();) {
				size_t end = listed.find(' ', at);
				names.push_back(listed.substr(at, end - at));
				at = end + 1;
			}
			EXPECT_TRUE(std::is_sorted(names.begin(), names.end()))
				<< what;
			EXPECT_EQ(r.out, nl(report(listed, (int)names.size())))
				<< what;
		} else {
			EXPECT_EQ(r.status, 255) << what;
#if LINECOUNT_WINE
			const char *vanished = "Could not open 'c\\";
#else
			const char *vanished = "Could not open 'c/";
#endif
			EXPECT_EQ(r.err.rfind(vanished, 0), 0u)
				<< what << ": " << r.err;
		}
	}
	done = true;
	churn.join();
#if !LINECOUNT_WINE
	for (const char *threads : {"1", "16"}) {
		set_threads(threads);
		pid_t child = fork();
		if (child == 0) {
			usleep(2000);
			_exit(0);
		}
		run_result r =
			run_linecount(dir, {"@/proc/" + std::to_string(child)});
		waitpid(child, nullptr, 0);
		std::string what =
			std::string("a process's folder, ") + threads;
		EXPECT_TRUE(r.status == 0 || r.status == 255) << what;
		EXPECT_TRUE(r.status == 0 || r.err.rfind("Could not ", 0) == 0)
			<< what << ": " << r.err;
	}
#endif
	set_threads(nullptr);
}

#if defined(LINECOUNT_SHIM) && !LINECOUNT_WINE
// A walk's failure is told at its place in the order: a folder that does
// not read, with nothing after it published or opened; a file that
// vanished after its folder was read, or became a FIFO, with the files
// after it perhaps opened but never read, and no wait on the FIFO. The
// files after the place are in w/z, which is watched.
TEST_F(Run, AWalkFailsAtItsPlace)
{
	for (const char *f : {"/w", "/w/a", "/w/m", "/w/z"})
		mkdir((dir + f).c_str(), 0755);
	for (int i = 0; i < 200; i++) {
		write_file(dir + "/w/a/" + std::to_string(i), "a\n");
		write_file(dir + "/w/z/" + std::to_string(i), "z\n");
	}
	const struct {
		const char *what;
		const char *var;
		const char *name;
		std::string err;
		uint32_t never; // what no file in w/z may have met
	} rows[] = {
		{"a folder that does not read", "OPEN_SHIM_EIO", "w/m/",
		 "Could not read 'w/m'!\n", IN_OPEN},
		{"a file that vanished", "OPEN_SHIM_GONE", "gone",
		 "Could not open 'w/m/gone'!\n", IN_ACCESS},
		{"a file that became a FIFO", "OPEN_SHIM_FIFO", "gone",
		 "Could not open 'w/m/gone'!\n", IN_ACCESS},
	};
	for (const auto &row : rows)
		for (const char *threads : {"1", "2", "16"}) {
			set_threads(threads);
			unlink((dir + "/w/m/gone").c_str());
			write_file(dir + "/w/m/gone", "g\n");
			use_shim(row.var, row.name);
			int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
			ASSERT_NE(inotify_add_watch(fd, (dir + "/w/z").c_str(),
						    IN_OPEN | IN_ACCESS),
				  -1);
			run_result r = run_linecount(dir, {"@w"});
			drop_shim(row.var);
			uint32_t met = 0;
			alignas(struct inotify_event) char buf[65536];
			for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
				for (char *p = buf; p < buf + n;) {
					// w/z itself is read ahead.
					const inotify_event *e =
						(const inotify_event *)p;
					if (e->len > 0)
						met |= e->mask;
					p += sizeof *e + e->len;
				}
			close(fd);
			std::string what =
				std::string(row.what) + ", " + threads;
			EXPECT_EQ(r.out, "") << what;
			EXPECT_EQ(r.err, row.err) << what;
			EXPECT_EQ(r.status, 255) << what;
			EXPECT_EQ(met & row.never, 0u) << what;
		}
	set_threads(nullptr);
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
