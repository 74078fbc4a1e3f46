// The ring's plumbing against real files in a temporary folder: each kind
// of entry given to the kernel and its completion taken, a linked pair,
// and the table of registered files. Linux only.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "linux/ring.h"
#include "test_support.h"

namespace {

const std::string a_text = "one\ntwo\n";
const std::string b_text = "three\n";

// Whether the kernel is release major.minor or later.
bool kernel_at_least(int major, int minor)
{
	utsname u;
	int a = 0, b = 0;
	if (uname(&u) != 0 || sscanf(u.release, "%d.%d", &a, &b) != 2)
		return false;
	return a > major || (a == major && b >= minor);
}

std::string kernel_release()
{
	utsname u;
	return uname(&u) == 0 ? u.release : "unknown";
}

class Ring : public ::testing::Test {
      protected:
	void SetUp() override
	{
		int e = ring_setup(&r, 8);
		if (e < 0)
			GTEST_SKIP()
				<< "the kernel refuses io_uring ("
				<< strerror(-e) << "): the ring is not tested";
		up = true;
		e = ring_enter(&r, 0);
		if (e < 0)
			GTEST_SKIP()
				<< "the kernel refuses io_uring_enter ("
				<< strerror(-e) << "): the ring is not tested";
		dir = make_temp_dir();
		write_file(dir + "/a.txt", a_text);
		write_file(dir + "/b.txt", b_text);
		dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		ASSERT_NE(dir_fd, -1) << strerror(errno);
	}
	void TearDown() override
	{
		if (dir_fd != -1)
			close(dir_fd);
		if (up)
			ring_teardown(&r);
		if (!dir.empty()) {
			std::string cmd = "rm -rf '" + dir + "'";
			EXPECT_EQ(system(cmd.c_str()), 0);
		}
	}

	// Fills the next entry, tagged with the number of entries filled
	// before it.
	io_uring_sqe *entry()
	{
		io_uring_sqe *e = ring_entry(&r, filled++);
		EXPECT_NE(e, nullptr) << "entry " << filled - 1;
		return e != nullptr ? e : &spare;
	}

	// Gives the kernel the entries filled and waits for them all.
	// Returns each one's result, by its tag.
	std::vector<int> results()
	{
		std::vector<int> res(filled, INT_MIN);
		unsigned n = filled;
		filled = 0;
		int took = ring_enter(&r, n);
		EXPECT_EQ(took, (int)n) << strerror(took < 0 ? -took : 0);
		if (took >= 0 && took < (int)n)
			ring_withdraw(&r);
		for (unsigned got = 0; took > 0 && got < (unsigned)took;) {
			int e = ring_wait(&r);
			if (e == -EINTR)
				continue;
			if (e < 0) {
				ADD_FAILURE() << "wait: " << strerror(-e);
				break;
			}
			io_uring_cqe c[8];
			unsigned m = ring_reap(&r, c, 8);
			for (unsigned i = 0; i < m; i++) {
				uint64_t tag = c[i].user_data;
				if (tag >= n || res[tag] != INT_MIN) {
					ADD_FAILURE() << "a completion of "
						      << tag << " unasked";
					continue;
				}
				res[tag] = c[i].res;
			}
			got += m;
		}
		EXPECT_EQ(ring_posted(&r), 0u);
		return res;
	}

	ring r = {};
	bool up = false;
	unsigned filled = 0;
	io_uring_sqe spare = {};
	std::string dir;
	int dir_fd = -1;
};

// A result that is a count of bytes and what was read, or an error.
std::string told(int res, const char *buf)
{
	if (res < 0)
		return std::string("error ") + strerror(-res);
	return std::string(buf, (size_t)res);
}

std::string error(int e)
{
	return std::string("error ") + strerror(e);
}

TEST_F(Ring, ReadsAPlainHandle)
{
	struct row {
		const char *what;
		bool no_handle;
		uint64_t offset;
		unsigned n;
		std::string want;
	};
	const row rows[] = {
		{"the whole file", false, 0, 64, a_text},
		{"from an offset", false, 4, 64, "two\n"},
		{"fewer bytes than the file has", false, 0, 3, "one"},
		{"at the end", false, 8, 64, ""},
		{"no handle", true, 0, 64, error(EBADF)},
	};
	const size_t n_rows = sizeof rows / sizeof rows[0];
	int fd = openat(dir_fd, "a.txt", O_RDONLY | O_CLOEXEC);
	ASSERT_NE(fd, -1);
	char buf[n_rows][64];
	// All in one submission.
	for (size_t i = 0; i < n_rows; i++)
		ring_fill_read(entry(), rows[i].no_handle ? -1 : fd, buf[i],
			       rows[i].n, rows[i].offset);
	std::vector<int> res = results();
	for (size_t i = 0; i < n_rows; i++)
		EXPECT_EQ(told(res[i], buf[i]), rows[i].want)
			<< rows[i].what << ": " << hex(told(res[i], buf[i]));
	close(fd);
}

// Opened, read and closed in one submission each, the files never held
// by the process.
TEST_F(Ring, OpensReadsStatsAndClosesInTheTable)
{
	if (!kernel_at_least(5, 15))
		GTEST_SKIP() << "opens into the table need Linux 5.15, this is "
			     << kernel_release();
	const unsigned slots = 4;
	ASSERT_EQ(ring_register_table(&r, slots), 0);
	ring_fill_openat_direct(entry(), dir_fd, "a.txt", O_RDONLY, 0);
	ring_fill_openat_direct(entry(), dir_fd, "b.txt", O_RDONLY, slots - 1);
	ring_fill_openat_direct(entry(), dir_fd, "b.txt", O_RDONLY, slots);
	ring_fill_openat_direct(entry(), dir_fd, "b.txt", O_RDONLY | O_CLOEXEC,
				1);
	std::vector<int> opened = results();
	EXPECT_EQ(opened, (std::vector<int>{0, 0, -EINVAL, -EINVAL}))
		<< "the first slot, the last, one past it, and with O_CLOEXEC";

	char a[64], b[64], none[64];
	struct statx st;
	memset(&st, 0, sizeof st);
	ring_fill_read_fixed(entry(), 0, a, sizeof a, 0);
	ring_fill_read_fixed(entry(), slots - 1, b, sizeof b, 0);
	ring_fill_read_fixed(entry(), 1, none, sizeof none, 0);
	ring_fill_statx(entry(), dir_fd, "a.txt", 0, STATX_TYPE | STATX_SIZE,
			&st);
	std::vector<int> read = results();
	EXPECT_EQ(told(read[0], a), a_text);
	EXPECT_EQ(told(read[1], b), b_text);
	EXPECT_EQ(told(read[2], none), error(EBADF)) << "a slot never filled";
	ASSERT_EQ(read[3], 0) << strerror(-read[3]);
	EXPECT_EQ(st.stx_mask & (STATX_TYPE | STATX_SIZE),
		  (unsigned)(STATX_TYPE | STATX_SIZE));
	EXPECT_TRUE(S_ISREG(st.stx_mode));
	EXPECT_EQ(st.stx_size, a_text.size());

	ring_fill_close_direct(entry(), 0);
	EXPECT_EQ(results(), (std::vector<int>{0}));
	ring_fill_read_fixed(entry(), 0, a, sizeof a, 0);
	ring_fill_read_fixed(entry(), slots - 1, b, sizeof b, 0);
	read = results();
	EXPECT_EQ(told(read[0], a), error(EBADF)) << "a slot closed";
	EXPECT_EQ(told(read[1], b), b_text) << "a slot left open";
	// Linked, so that the second close comes after the first.
	io_uring_sqe *first = entry();
	ring_fill_close_direct(first, slots - 1);
	ring_link(first);
	ring_fill_close_direct(entry(), slots - 1);
	EXPECT_EQ(results(), (std::vector<int>{0, -EBADF}));
}

// The read linked to an open starts once the open has ended, and not
// where it failed.
TEST_F(Ring, AFailedOpenCancelsTheReadLinkedToIt)
{
	if (!kernel_at_least(5, 18))
		GTEST_SKIP() << "a read linked to an open into the table needs "
				"Linux 5.18, this is "
			     << kernel_release();
	struct row {
		const char *name;
		int opened;
		std::string want;
	};
	const row rows[] = {
		{"a.txt", 0, a_text},
		{"missing.txt", -ENOENT, error(ECANCELED)},
	};
	ASSERT_EQ(ring_register_table(&r, 2), 0);
	for (const row &w : rows) {
		char buf[64];
		io_uring_sqe *open = entry();
		ring_fill_openat_direct(open, dir_fd, w.name, O_RDONLY, 1);
		ring_link(open);
		ring_fill_read_fixed(entry(), 1, buf, sizeof buf, 0);
		std::vector<int> res = results();
		EXPECT_EQ(res[0], w.opened) << w.name;
		EXPECT_EQ(told(res[1], buf), w.want) << w.name;
		if (res[0] == 0) {
			ring_fill_close_direct(entry(), 1);
			EXPECT_EQ(results(), (std::vector<int>{0})) << w.name;
		}
	}
}

// Plain handles: opened and closed by the ring, and put in the table
// and taken out of it.
TEST_F(Ring, OpensClosesAndTablesPlainHandles)
{
	if (!kernel_at_least(5, 15))
		GTEST_SKIP() << "the table's updates need Linux 5.15, this is "
			     << kernel_release();
	ring_fill_openat(entry(), dir_fd, "b.txt", O_RDONLY | O_CLOEXEC);
	std::vector<int> opened = results();
	int fd = opened[0];
	ASSERT_GE(fd, 0) << strerror(-fd);
	EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

	ASSERT_EQ(ring_register_table(&r, 3), 0);
	EXPECT_EQ(ring_register_table(&r, 3), -EBUSY);
	EXPECT_EQ(ring_update_table(&r, 2, &fd, 1), 1);
	ring_fill_close(entry(), fd);
	EXPECT_EQ(results(), (std::vector<int>{0}));
	EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed by the ring";

	char buf[64];
	ring_fill_read_fixed(entry(), 2, buf, sizeof buf, 0);
	std::vector<int> read = results();
	EXPECT_EQ(told(read[0], buf), b_text) << "held by the table";
	const int empty = -1;
	EXPECT_EQ(ring_update_table(&r, 2, &empty, 1), 1);
	ring_fill_read_fixed(entry(), 2, buf, sizeof buf, 0);
	read = results();
	EXPECT_EQ(told(read[0], buf), error(EBADF)) << "emptied";
}

// The waits last until a read ends: here of a pipe, which another thread
// writes to once the reads are given.
TEST_F(Ring, TheWaitsLastUntilAReadEnds)
{
	int p[2];
	ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
	char buf[2][8];
	for (int waits_in_enter : {1, 0}) {
		ring_fill_read(entry(), p[0], buf[waits_in_enter], 8, 0);
		filled = 0;
		std::thread writer([&] {
			usleep(20000);
			EXPECT_EQ(write(p[1], "x", 1), 1);
		});
		EXPECT_EQ(ring_enter(&r, (unsigned)waits_in_enter), 1);
		if (!waits_in_enter) {
			EXPECT_EQ(ring_wait(&r), 0);
		}
		EXPECT_EQ(ring_posted(&r), 1u)
			<< "waits in the enter: " << waits_in_enter;
		writer.join();
		io_uring_cqe c;
		ASSERT_EQ(ring_reap(&r, &c, 1), 1u);
		EXPECT_EQ(c.res, 1);
	}
	close(p[0]);
	close(p[1]);
}

// Entries wait until they are given, the queue does not overfill, and
// completions are taken as many at a time as asked.
TEST_F(Ring, EntriesQueueAndCompletionsAreTakenInPart)
{
	EXPECT_EQ(ring_bound_helpers(&r, 4, 4), 0);
	unsigned room = 0;
	while (room <= ring_most_slots && ring_entry(&r, room) != nullptr)
		room++;
	EXPECT_EQ(room, 8u) << "as many as asked, a power of two";
	EXPECT_EQ(ring_withdraw(&r), room);

	char buf[3][64];
	int fd = openat(dir_fd, "a.txt", O_RDONLY | O_CLOEXEC);
	ASSERT_NE(fd, -1);
	for (char *b : buf)
		ring_fill_read(entry(), fd, b, 64, 0);
	filled = 0;
	EXPECT_EQ(ring_posted(&r), 0u) << "before they are given";
	ASSERT_EQ(ring_enter(&r, 3), 3);
	EXPECT_EQ(ring_posted(&r), 3u);
	io_uring_cqe c[3];
	EXPECT_EQ(ring_reap(&r, c, 2), 2u);
	EXPECT_EQ(ring_posted(&r), 1u);
	EXPECT_EQ(ring_reap(&r, c + 2, 2), 1u);
	EXPECT_EQ(ring_posted(&r), 0u);
	unsigned tags = 0;
	for (const io_uring_cqe &e : c) {
		EXPECT_EQ(e.res, (int)a_text.size());
		tags |= 1u << e.user_data;
	}
	EXPECT_EQ(tags, 7u) << "each read once";
	close(fd);

	int ring_fd = r.fd;
	ring_teardown(&r);
	up = false;
	EXPECT_EQ(fcntl(ring_fd, F_GETFD), -1) << "the ring closed";
}

} // namespace
