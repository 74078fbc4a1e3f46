// The closing wait for one key press on standard input.
#include "key_wait.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

// How long the rest of a key's bytes may lag behind its first, in ms.
static const int key_tail_ms = 100;

// Longest escape sequence read as one key; anything longer is noise.
static const int key_max_bytes = 32;

// The signals whose default action ends or stops the process, and that
// can be caught. The real-time ones are added at run time.
static const int fixed_signals[] = {
	SIGALRM,   SIGHUP,  SIGINT,  SIGPIPE,   SIGQUIT, SIGTERM,
	SIGUSR1,   SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ,
	SIGTSTP,   SIGTTIN, SIGTTOU, SIGILL,    SIGTRAP, SIGABRT,
	SIGBUS,    SIGFPE,  SIGSEGV, SIGSYS,
#ifdef SIGPOLL
	SIGPOLL,
#endif
#ifdef SIGIO
	SIGIO,
#endif
#ifdef SIGPWR
	SIGPWR,
#endif
#ifdef SIGSTKFLT
	SIGSTKFLT,
#endif
#ifdef SIGLOST
	SIGLOST,
#endif
#ifdef SIGEMT
	SIGEMT,
#endif
};

static const int max_signals = 128;
static int wait_signals[max_signals];
static int nsignals;
static volatile sig_atomic_t caught[max_signals];

// The modes to put back from a fault's handler.
static int fault_fd = -1;
static struct termios fault_modes;

static void collect_signals()
{
	sigset_t seen;
	sigemptyset(&seen);
	nsignals = 0;
	for (int sig : fixed_signals) {
		if (sigismember(&seen, sig) == 1)
			continue; // SIGIO is SIGPOLL on Linux
		sigaddset(&seen, sig);
		wait_signals[nsignals++] = sig;
	}
#ifdef SIGRTMIN
	for (int sig = SIGRTMIN; sig <= SIGRTMAX && nsignals < max_signals;
	     sig++)
		wait_signals[nsignals++] = sig;
#endif
}

static bool is_stop(int sig)
{
	return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

// Faults come from the instruction being run (or abort()), so they cannot
// be held back until the wait ends: a handler that only noted one would
// return to the fault. SIGEMT is the emulator trap of the BSDs.
static bool is_fault(int sig)
{
	return sig == SIGILL || sig == SIGTRAP || sig == SIGABRT ||
	       sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV ||
#ifdef SIGEMT
	       sig == SIGEMT ||
#endif
	       sig == SIGSYS;
}

static void on_signal(int sig)
{
	for (int i = 0; i < nsignals; i++)
		if (wait_signals[i] == sig)
			caught[i] = 1;
}

// Puts the modes back at once, then lets the fault end the process by
// its default action, core dump and all: raised now, it is delivered as
// the handler returns. tcsetattr() and sigaction() are async-signal-safe.
static void on_fault(int sig)
{
	tcsetattr(fault_fd, TCSANOW, &fault_modes);
	struct sigaction sa = {};
	sa.sa_handler = SIG_DFL;
	sigemptyset(&sa.sa_mask);
	sigaction(sig, &sa, nullptr);
	raise(sig);
}

static bool any_caught()
{
	for (int i = 0; i < nsignals; i++)
		if (caught[i])
			return true;
	return false;
}

enum wait_result {
	KEY_READ,
	INPUT_ENDED,
	INTERRUPTED
};

// Waits up to ms (-1: for ever) for a byte, with the wait signals
// unblocked only while waiting so that none is lost before the wait.
static wait_result next_key_byte(int fd, const sigset_t *open_mask, int ms,
				 unsigned char *c)
{
	fd_set in;
	FD_ZERO(&in);
	FD_SET(fd, &in);
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};

	for (;;) {
		int r = pselect(fd + 1, &in, nullptr, nullptr,
				ms < 0 ? nullptr : &ts, open_mask);
		if (r == -1)
			return errno == EINTR ? INTERRUPTED : INPUT_ENDED;
		if (r == 0)
			return INPUT_ENDED;
		ssize_t n;
		do
			n = read(fd, c, 1);
		while (n == -1 && errno == EINTR);
		if (n == 1)
			return KEY_READ;
		// A terminal left non-blocking by whoever gave it to us says
		// EAGAIN when another reader took the byte first: the key is
		// still to come.
		if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
			return INPUT_ENDED;
		FD_SET(fd, &in);
	}
}

// Reads one key. Keys that send several bytes are taken whole, so that
// nothing of them is left behind for the shell: an escape sequence (ESC
// [ ... final, ESC O x, ESC [ [ x, ESC then a key) or a UTF-8 character.
static wait_result read_key(int fd, const sigset_t *open_mask)
{
	unsigned char c;
	wait_result r = next_key_byte(fd, open_mask, -1, &c);
	if (r != KEY_READ)
		return r;

	if (c == 0x1b) {
		if (next_key_byte(fd, open_mask, key_tail_ms, &c) != KEY_READ)
			return KEY_READ;
		if (c == 'O') {
			next_key_byte(fd, open_mask, key_tail_ms, &c);
			return KEY_READ;
		}
		if (c == '[') {
			int len = 2;
			bool first = true;
			while (len++ < key_max_bytes &&
			       next_key_byte(fd, open_mask, key_tail_ms, &c) ==
				       KEY_READ) {
				// ESC [ [ x: the Linux console's F1 to F5.
				if (first && c == '[') {
					next_key_byte(fd, open_mask,
						      key_tail_ms, &c);
					break;
				}
				first = false;
				if (c >= 0x40 && c <= 0x7e)
					break;
			}
			return KEY_READ;
		}
		// Alt with a key: the key follows, perhaps as UTF-8.
	}
	int more = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
	while (more-- > 0 &&
	       next_key_byte(fd, open_mask, key_tail_ms, &c) == KEY_READ &&
	       (c & 0xc0) == 0x80)
		;
	return KEY_READ;
}

static void wait_terminal(int fd, const struct termios *saved)
{
	collect_signals();
	fault_fd = fd;
	fault_modes = *saved;

	struct sigaction old_actions[max_signals];
	sigset_t wait_mask, open_mask;

	sigemptyset(&wait_mask);
	for (int i = 0; i < nsignals; i++)
		if (!is_fault(wait_signals[i]))
			sigaddset(&wait_mask, wait_signals[i]);

	for (;;) {
		// Catch every signal that would end or stop the process while
		// the terminal is in its waiting mode; one already ignored
		// stays ignored.
		for (int i = 0; i < nsignals; i++) {
			int sig = wait_signals[i];
			struct sigaction sa = {};
			sa.sa_handler = is_fault(sig) ? on_fault : on_signal;
			sigemptyset(&sa.sa_mask);
			sigaction(sig, nullptr, &old_actions[i]);
			if (old_actions[i].sa_handler != SIG_IGN)
				sigaction(sig, &sa, nullptr);
		}

		// Type-ahead is kept: a key pressed while counting is the key.
		// ISIG stays on, so Ctrl-C, Ctrl-\ and Ctrl-Z still work.
		struct termios t = *saved;
		t.c_lflag &= ~(ICANON | ECHO | ECHONL);
		t.c_cc[VMIN] = 1;
		t.c_cc[VTIME] = 0;
		// Set with the signals open: from the background this raises
		// SIGTTOU, which stops us until we are in the foreground.
		bool changed = tcsetattr(fd, TCSANOW, &t) == 0;

		sigprocmask(SIG_BLOCK, &wait_mask, &open_mask);
		wait_result r = INTERRUPTED;
		if (changed && !any_caught())
			r = read_key(fd, &open_mask);
		if (changed)
			while (tcsetattr(fd, TCSANOW, saved) == -1 &&
			       errno == EINTR)
				;
		for (int i = 0; i < nsignals; i++)
			sigaction(wait_signals[i], &old_actions[i], nullptr);
		sigprocmask(SIG_SETMASK, &open_mask, nullptr);

		// With the modes back, act on what was caught as if it had
		// come with no handler: end, or stop and on resume wait again.
		bool stopped = false;
		for (int i = 0; i < nsignals; i++) {
			if (!caught[i])
				continue;
			caught[i] = 0;
			if (is_stop(wait_signals[i]))
				stopped = true;
			kill(getpid(), wait_signals[i]);
		}
		if (r != INTERRUPTED)
			return;
		if (!stopped && !changed)
			return; // the terminal cannot be set: do not spin
	}
}

// Reads one byte, or meets the end of input. An empty pipe left
// non-blocking by whoever gave it to us says EAGAIN: that is no end of
// input, so wait until it has a byte or its writers are gone.
static void wait_byte(int fd)
{
	unsigned char c;
	for (;;) {
		if (read(fd, &c, 1) >= 0)
			return;
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN && errno != EWOULDBLOCK)
			return;
		struct pollfd pf = {fd, POLLIN, 0};
		if (poll(&pf, 1, -1) == -1 && errno != EINTR)
			return;
	}
}

// Ctrl-C ends the program by its signal, once the modes are back.
bool wait_key()
{
	struct termios saved;

	if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0)
		wait_terminal(STDIN_FILENO, &saved);
	else
		wait_byte(STDIN_FILENO);
	return false;
}
