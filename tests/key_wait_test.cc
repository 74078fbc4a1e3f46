// Tests of the key wait through a real pseudo-terminal: the report before
// the wait, no echo, whole keys, and the terminal's modes on every way out.
// Built with LINECOUNT_WINE, the same cases run against linecount.exe
// under Wine, whose console runs on the terminal it is started from.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
// openpty() and login_tty(): not POSIX, and each system has them in its
// own header.
#if defined(__linux__)
#include <pty.h>
#include <utmp.h>
#elif defined(__FreeBSD__) || defined(__DragonFly__)
#include <libutil.h>
#else
#include <util.h>
#endif

#include "test_support.h"

namespace {

#if LINECOUNT_WINE
// Text mode writes CR LF, and the terminal turns that LF into CR LF.
const std::string line_end = "\r\r\n";
// _getch gives Ctrl-C as a key, which the program raises as SIGINT; the
// C library's default action ends it with status 3.
const int ctrl_c_status = 3;
#else
const std::string line_end = "\r\n";
const int ctrl_c_status = 128 + SIGINT;
#endif

// How long a step that must come (the report, a change of modes, the end)
// is waited for. A passing run never waits it out, so it is long enough
// for Wine's first start, an emulated CPU and a loaded machine.
const int patience_ms = 30000;

const std::string report_head = "Files counted: f.txt " + line_end;
const std::string report_tail =
	"Lines counted in all (non-blank): 1" + line_end;

// What the terminal shows of the output. Wine's console draws with
// escape sequences: it hides and shows the cursor around each letter and
// moves the cursor forward over each blank. The text is what is left,
// each move forward taken as blanks. A blank at the end of a line looks
// like none, and Wine draws it as none when it has the whole line at
// once, so those are left out.
std::string shown(const std::string &raw)
{
#if LINECOUNT_WINE
	std::string s;
	for (size_t i = 0; i < raw.size(); i++) {
		if (raw[i] == '\r') {
			while (!s.empty() && s.back() == ' ')
				s.pop_back();
		}
		if (raw[i] != '\x1b' || i + 1 >= raw.size() ||
		    raw[i + 1] != '[') {
			s += raw[i];
			continue;
		}
		size_t end = i + 2;
		while (end < raw.size() && (raw[end] < 0x40 || raw[end] > 0x7e))
			end++;
		if (end < raw.size() && raw[end] == 'C')
			s.append(std::max(1, atoi(raw.c_str() + i + 2)), ' ');
		i = end;
	}
	return s;
#else
	return raw;
#endif
}

void sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, nullptr);
}

bool same_modes(const termios &a, const termios &b)
{
	return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
	       a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
	       memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool waiting_modes(const termios &t)
{
	return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_lflag & ISIG) != 0;
}

// A run of linecount on a terminal. The test keeps its own descriptor of
// the terminal's slave side, to read the modes and what input is left.
struct pty_run {
	int master;
	int slave;
	pid_t pid;
	termios before;
	std::string output;
};

std::string dir_with_file()
{
	std::string dir = make_temp_dir();
	write_file(dir + "/f.txt", "hello\n");
	return dir;
}

// With job_control, the program runs in a process group of its own
// under an intermediate parent in the same session, as under a shell, so
// that a stop from the terminal does stop it. A signal given as ignored
// is ignored when the program starts, as nohup does for SIGHUP.
pty_run start(const std::string &dir, const std::string &typeahead = "",
	      bool job_control = false, const char *name = "f.txt",
	      int ignored = 0)
{
	pty_run r;
	if (openpty(&r.master, &r.slave, nullptr, nullptr, nullptr) != 0)
		abort();
	tcgetattr(r.slave, &r.before);
	if (!typeahead.empty() &&
	    write(r.master, typeahead.data(), typeahead.size()) < 0)
		abort();
	r.pid = fork();
	if (r.pid == 0) {
		// The program must hold no descriptor of the master side, or
		// the terminal would never hang up when the test ends.
		int tty = dup(r.slave);
		close(r.master);
		close(r.slave);
		if (login_tty(tty) != 0 || chdir(dir.c_str()) != 0)
			_exit(120);
		// The rows that end the program by a fault leave no core.
		struct rlimit no_core = {0, 0};
		setrlimit(RLIMIT_CORE, &no_core);
		if (ignored != 0)
			signal(ignored, SIG_IGN);
		if (job_control) {
			signal(SIGTTOU, SIG_IGN);
			pid_t job = fork();
			if (job == 0) {
				// Both make the job the foreground, as a shell
				// does, whichever runs first. The job does it
				// while SIGTTOU is still ignored: from the
				// background it would stop itself for good.
				setpgid(0, 0);
				tcsetpgrp(0, getpid());
				signal(SIGTTOU, SIG_DFL);
				execl(LINECOUNT_BIN, LINECOUNT_BIN, name,
				      (char *)nullptr);
				_exit(121);
			}
			setpgid(job, job);
			tcsetpgrp(0, job);
			int st;
			while (waitpid(job, &st, 0) == -1 && errno == EINTR)
				;
			_exit(WIFEXITED(st) ? WEXITSTATUS(st)
					    : 128 + WTERMSIG(st));
		}
		execl(LINECOUNT_BIN, LINECOUNT_BIN, name, (char *)nullptr);
		_exit(121);
	}
	return r;
}

// Collects output until it holds want; false after ms without it.
bool read_until(pty_run &r, const std::string &want, int ms = patience_ms)
{
	for (int waited = 0; shown(r.output).find(want) == std::string::npos;
	     waited += 10) {
		if (waited > ms)
			return false;
		struct pollfd p = {r.master, POLLIN, 0};
		if (poll(&p, 1, 10) == 1) {
			char b[512];
			ssize_t n = read(r.master, b, sizeof b);
			if (n > 0)
				r.output.append(b, (size_t)n);
		}
	}
	return true;
}

void drain(pty_run &r)
{
	read_until(r, "\x01never", 100);
}

termios modes(const pty_run &r)
{
	termios t;
	tcgetattr(r.slave, &t);
	return t;
}

// Whether done() holds within ms, looked at every 5 ms.
template <typename F> bool holds_within(int ms, F done)
{
	for (int waited = 0; waited < ms; waited += 5) {
		if (done())
			return true;
		sleep_ms(5);
	}
	return done();
}

bool wait_for_modes(const pty_run &r, bool waiting, int ms = patience_ms)
{
	return holds_within(ms,
			    [&] { return waiting_modes(modes(r)) == waiting; });
}

// Whether the terminal's modes are back as they were before the run, once
// it has ended. The program puts them back before it exits. Under Wine,
// wineserver sets them for the console that Wine starts beside the
// program, and puts them back as that console closes, after the program's
// exit and later still on a loaded machine: there they are waited for.
bool modes_restored(const pty_run &r)
{
#if LINECOUNT_WINE
	int ms = patience_ms;
#else
	int ms = 0;
#endif
	return holds_within(ms, [&] { return same_modes(modes(r), r.before); });
}

// The exit status, 128 + the signal, or -1 when it has not ended in time.
int wait_exit(pty_run &r, int ms = patience_ms)
{
	int st;
	if (holds_within(ms,
			 [&] { return waitpid(r.pid, &st, WNOHANG) == r.pid; }))
		return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	kill(r.pid, SIGKILL);
	waitpid(r.pid, &st, 0);
	return -1;
}

// Input the program left unread on the terminal, for the shell to find.
std::string left_over(const pty_run &r)
{
	termios t = modes(r);
	cfmakeraw(&t);
	t.c_cc[VMIN] = 0;
	t.c_cc[VTIME] = 0;
	tcsetattr(r.slave, TCSANOW, &t);
	char b[64];
	ssize_t n = read(r.slave, b, sizeof b);
	return n > 0 ? std::string(b, (size_t)n) : "";
}

// Sends sig as it would come. A fault belongs to the thread that ran into
// it (or called abort()), so it goes to the program's thread; any other
// signal to the process. Under qemu-user a SIGSEGV sent to the process
// may go to the emulator's own thread, which does not block it and dies
// of it before the program sees it, the modes still those of the wait.
void send_signal(pid_t pid, int sig)
{
#ifdef __linux__
	if (sig == SIGSEGV || sig == SIGABRT) {
		syscall(SYS_tgkill, pid, pid, sig);
		return;
	}
#endif
	kill(pid, sig);
}

void finish(pty_run &r)
{
	close(r.master);
	close(r.slave);
}

TEST(KeyWait, ShowsTheReportThenWaitsAndDoesNotEcho)
{
	std::string dir = dir_with_file();
	pty_run r = start(dir);
	ASSERT_TRUE(read_until(r, report_tail)) << hex(r.output);
	EXPECT_EQ(shown(r.output), shown(report_head + report_tail));
	ASSERT_TRUE(wait_for_modes(r, true));
	sleep_ms(200);
	int st;
	EXPECT_EQ(waitpid(r.pid, &st, WNOHANG), 0) << "ended without a key";

	ASSERT_EQ(write(r.master, "k", 1), 1);
	EXPECT_EQ(wait_exit(r), 0);
	drain(r);
	EXPECT_EQ(shown(r.output), shown(report_head + report_tail))
		<< "the key was echoed";
	EXPECT_TRUE(modes_restored(r));
	EXPECT_EQ(hex(left_over(r)), hex(""));
	finish(r);
}

// A key typed while counting is the key, as on DOS.
TEST(KeyWait, TypeAheadSatisfiesTheWait)
{
	std::string dir = dir_with_file();
	pty_run r = start(dir, "q");
	EXPECT_EQ(wait_exit(r), 0);
	EXPECT_TRUE(modes_restored(r));
	EXPECT_EQ(hex(left_over(r)), hex(""));
	finish(r);
}

TEST(KeyWait, KeysOfSeveralBytesAreReadWhole)
{
	const struct {
		const char *what;
		std::string first, rest; // rest comes 30 ms later
	} rows[] = {
		{"up arrow", "\x1b[A", ""},
		{"up arrow, split after ESC", "\x1b", "[A"},
		{"F1 on the Linux console", "\x1b[[A", ""},
		{"Alt-x", "\x1bx", ""},
		{"a UTF-8 letter", "\xc3\xa9", ""},
	// Wine's console reads the terminal itself and decides where a key
	// ends: it takes bytes that come apart as keys of their own, holds a
	// lone Escape for the rest of a sequence, and gives nothing to
	// _getch for a function key sent with parameters.
#if !LINECOUNT_WINE
		{"F5 with parameters", "\x1b[15~", ""},
		{"F1 as SS3", "\x1bO", "P"},
		{"a UTF-8 letter, split", "\xe2\x82", "\xac"},
		{"Escape alone", "\x1b", ""},
#endif
	};
	std::string dir = dir_with_file();
	for (const auto &row : rows) {
		pty_run r = start(dir);
		ASSERT_TRUE(read_until(r, report_tail)) << row.what;
		ASSERT_TRUE(wait_for_modes(r, true)) << row.what;
		ASSERT_EQ(write(r.master, row.first.data(), row.first.size()),
			  (ssize_t)row.first.size());
		sleep_ms(30);
		if (!row.rest.empty()) {
			ASSERT_EQ(write(r.master, row.rest.data(),
					row.rest.size()),
				  (ssize_t)row.rest.size());
		}
		EXPECT_EQ(wait_exit(r), 0) << row.what;
		EXPECT_TRUE(modes_restored(r)) << row.what;
		EXPECT_EQ(hex(left_over(r)), hex("")) << row.what;
		finish(r);
	}
}

// The program ends by the signal itself, so its parent sees it, and the
// terminal is as it was before the run.
TEST(KeyWait, SignalsRestoreTheModesAndEndTheRun)
{
	const struct {
		const char *what;
		const char *key; // typed on the terminal, or
		int sig;         // sent by send_signal()
		int status;
	} rows[] = {
		{"Ctrl-C", "\x03", 0, ctrl_c_status},
#if !LINECOUNT_WINE
		{"Ctrl-\\", "\x1c", 0, 128 + SIGQUIT},
		{"SIGTERM", nullptr, SIGTERM, 128 + SIGTERM},
		{"SIGHUP", nullptr, SIGHUP, 128 + SIGHUP},
		{"SIGUSR1", nullptr, SIGUSR1, 128 + SIGUSR1},
		{"SIGVTALRM", nullptr, SIGVTALRM, 128 + SIGVTALRM},
		{"SIGXFSZ", nullptr, SIGXFSZ, 128 + SIGXFSZ},
#ifdef SIGRTMIN
		{"a real-time signal", nullptr, SIGRTMIN + 1,
		 128 + SIGRTMIN + 1},
#endif
		// A fault's handler puts the modes back itself and ends the
		// run by the fault's own default action.
		{"SIGSEGV", nullptr, SIGSEGV, 128 + SIGSEGV},
		{"SIGABRT", nullptr, SIGABRT, 128 + SIGABRT},
#endif
	};
	std::string dir = dir_with_file();
	for (const auto &row : rows) {
		pty_run r = start(dir);
		ASSERT_TRUE(read_until(r, report_tail)) << row.what;
		ASSERT_TRUE(wait_for_modes(r, true)) << row.what;
		if (row.key != nullptr) {
			ASSERT_EQ(write(r.master, row.key, 1), 1);
		} else {
			send_signal(r.pid, row.sig);
		}
		EXPECT_EQ(wait_exit(r), row.status) << row.what;
		EXPECT_TRUE(modes_restored(r)) << row.what;
		finish(r);
	}
}

// Letters of two, three and four bytes of UTF-8 in a name are shown as
// those letters. Windows writes them to its console as UTF-16, and Wine's
// console draws each UTF-16 unit apart: a letter outside the BMP, two
// units, comes out as two replacement marks, where the bytes written as
// they are came out as four wrong letters.
TEST(KeyWait, NamesOutsideAsciiAreShownAsTheirLetters)
{
	const char *name = "\xc3\xbcn\xc3\xaf \xe2\x82\xac \xf0\x9f\x98\x80";
#if LINECOUNT_WINE
	const std::string emoji = "\xef\xbf\xbd\xef\xbf\xbd";
#else
	const std::string emoji = "\xf0\x9f\x98\x80";
#endif
	const std::string want =
		"Files counted: \xc3\xbcn\xc3\xaf \xe2\x82\xac " + emoji + " " +
		line_end + report_tail;
	std::string dir = make_temp_dir();
	write_file(dir + "/" + name, "x\n");
	pty_run r = start(dir, "", false, name);
	ASSERT_TRUE(read_until(r, report_tail)) << hex(r.output);
	EXPECT_EQ(hex(shown(r.output)), hex(shown(want)));
	ASSERT_TRUE(wait_for_modes(r, true));
	ASSERT_EQ(write(r.master, "k", 1), 1);
	EXPECT_EQ(wait_exit(r), 0);
	finish(r);
}

#if LINECOUNT_WINE
// A report longer than the output's buffer goes to the console in
// pieces; a letter cut by the end of a piece is still one letter. The
// names are 254 bytes each, so a piece ends inside one of them, between
// the two bytes of a letter.
TEST(KeyWait, ALetterCutBetweenPiecesIsShownWhole)
{
	std::string dir = make_temp_dir();
	std::string letters;
	for (int i = 0; i < 126; i++)
		letters += "\xc3\xbc";
	for (int i = 10; i < 50; i++)
		write_file(dir + "/" + std::to_string(i) + letters, "x\n");
	pty_run r = start(dir, "", false, "*");
	ASSERT_TRUE(read_until(r, "Lines counted in all (non-blank): 40"))
		<< hex(r.output);
	std::string text = shown(r.output);
	size_t count = 0;
	for (size_t at = 0;
	     (at = text.find("\xc3\xbc", at)) != std::string::npos; at += 2)
		count++;
	// Wine draws some lines again as the screen scrolls.
	EXPECT_GE(count, 126u * 40);
	EXPECT_EQ(text.find("\xef\xbf\xbd"), std::string::npos) << hex(text);
	ASSERT_EQ(write(r.master, "k", 1), 1);
	EXPECT_EQ(wait_exit(r), 0);
	finish(r);
}
#else
// A signal ignored when the program starts stays ignored in the wait:
// the program keeps waiting, with its modes, for the key.
TEST(KeyWait, IgnoredSignalsStayIgnored)
{
	const int sigs[] = {
		SIGHUP, SIGUSR1,
#ifdef SIGRTMIN
		SIGRTMIN,
#endif
		// A fault; not SIGSEGV, whose handler AddressSanitizer
		// puts in place of the ignored one.
		SIGABRT};
	std::string dir = dir_with_file();
	for (int sig : sigs) {
		pty_run r = start(dir, "", false, "f.txt", sig);
		ASSERT_TRUE(read_until(r, report_tail)) << sig;
		ASSERT_TRUE(wait_for_modes(r, true)) << sig;
		send_signal(r.pid, sig);
		sleep_ms(200);
		EXPECT_TRUE(waiting_modes(modes(r))) << sig;
		ASSERT_EQ(write(r.master, "k", 1), 1);
		EXPECT_EQ(wait_exit(r), 0) << sig;
		EXPECT_TRUE(modes_restored(r)) << sig;
		finish(r);
	}
}

// Ctrl-Z stops the program with the modes put back; on resume it sets
// its mode again and keeps waiting for the key.
TEST(KeyWait, CtrlZRestoresWhileStoppedAndWaitsAgainOnResume)
{
	std::string dir = dir_with_file();
	pty_run r = start(dir, "", true);
	ASSERT_TRUE(read_until(r, report_tail)) << r.output;
	ASSERT_TRUE(wait_for_modes(r, true));
	pid_t job;
	ASSERT_EQ(ioctl(r.master, TIOCGPGRP, &job), 0);

	ASSERT_EQ(write(r.master, "\x1a", 1), 1);
	ASSERT_TRUE(wait_for_modes(r, false));
	EXPECT_TRUE(same_modes(modes(r), r.before));
#ifdef __linux__
	// Whether the job is stopped shows in /proc, which is Linux's.
	char state = '?';
	for (int waited = 0; waited < patience_ms && state != 'T';
	     waited += 10) {
		std::string stat = "/proc/" + std::to_string(job) + "/stat";
		FILE *f = fopen(stat.c_str(), "r");
		if (f != nullptr) {
			if (fscanf(f, "%*d (%*[^)]) %c", &state) != 1)
				state = '?';
			fclose(f);
		}
		if (state != 'T')
			sleep_ms(10);
	}
	EXPECT_EQ(state, 'T') << "not stopped";
#endif

	kill(-job, SIGCONT);
	ASSERT_TRUE(wait_for_modes(r, true));
	ASSERT_EQ(write(r.master, "k", 1), 1);
	EXPECT_EQ(wait_exit(r), 0);
	EXPECT_TRUE(modes_restored(r));
	finish(r);
}

#endif

} // namespace
