// Tests of the names ahead, driven in one thread as the workers drive
// them: what is opened, what is handed over, where a round stops, and the
// handles held on the way.
#include "threads/ahead.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#endif
#include <vector>

#include "names.h"
#include "platform.h"
#include "test_support.h"
#include "words.h"

namespace {

// What one round did.
struct round_result {
	std::vector<int> handed; // names handed over, in order
	std::vector<int> tried;  // names whose open was tried
	int stop;
	bool stop_opened; // the stop's handle came back with it
	int most_held;    // handles held at once, the count's among them
};

// A round over names from from, with most_held handles, as the workers
// take its steps: an open while one may begin, else a look, then what is
// ready handed over. The count holds at most keep files handed over; it
// closes the oldest when it must, and when nothing else can go on. At
// vanish, a name is removed once it has been looked at, and with to_fifo a
// FIFO made in its place.
round_result drive(const std::vector<std::string> &names, int most_held,
		   int keep, const std::string &vanish = "",
		   bool to_fifo = false)
{
	std::vector<char *> argv = {(char *)"linecount"};
	for (const std::string &n : names)
		argv.push_back((char *)n.c_str());
	words_start((int)argv.size(), argv.data(), false);
	round_result r = {{}, {}, -1, false, 0};
	std::vector<int> counting;
	bool vanished = false;
	ahead_begin(0, most_held, 3);
	for (int steps = 0; !ahead_over() && steps < 100000; steps++) {
		int others = (int)counting.size();
		bool moved = true;
		if (ahead_can_open(others)) {
			ahead_file opened[ahead_most_in_step];
			ahead_span s = ahead_open_begin(others);
			int done = 0;
			bool no_handles = false;
			while (s.from + done < s.to) {
				r.tried.push_back(s.from + done);
				walk_opener o = walk_no_opener;
				bool go_on = ahead_open_one(s.from + done,
							    &opened[done],
							    &no_handles, &o);
				done++;
				if (!go_on)
					break;
			}
			ahead_open_end(s, opened, done, no_handles, others);
		} else if (ahead_can_look()) {
			bool openable[ahead_most_looked];
			ahead_span s = ahead_look_begin();
			ahead_look(s, openable);
			for (int i = s.from; i < s.to && !vanished; i++)
				if (names[i] == vanish) {
					vanished = unlink(vanish.c_str()) == 0;
#ifndef _WIN32
					if (to_fifo)
						mkfifo(vanish.c_str(), 0644);
#else
					(void)to_fifo;
#endif
				}
			ahead_look_end(s, openable);
		} else {
			moved = false;
		}
		int name;
		ahead_file f;
		while (ahead_ready(&name, &f)) {
			r.handed.push_back(name);
			counting.push_back(f.fd);
			ahead_handed_over();
		}
		r.most_held = std::max(r.most_held,
				       ahead_held() + (int)counting.size());
		while ((int)counting.size() > keep ||
		       (!moved && !counting.empty())) {
			file_close(counting.front());
			counting.erase(counting.begin());
			moved = true;
		}
		if (!moved)
			break;
	}
	EXPECT_TRUE(ahead_over()) << "the round never ended";
	for (int fd : counting)
		file_close(fd);
	int fd;
	r.stop = ahead_take_stop(&fd);
	r.stop_opened = fd != -1;
	if (fd != -1)
		file_close(fd);
	EXPECT_EQ(ahead_held(), 0) << "a handle was left held";
	return r;
}

std::vector<int> upto(int n)
{
	std::vector<int> v;
	for (int i = 0; i < n; i++)
		v.push_back(i);
	return v;
}

class Ahead : public ::testing::Test {
      protected:
	void SetUp() override
	{
		dir = make_temp_dir();
		for (int i = 0; i < 60; i++) {
			files.push_back(dir + "/" + std::to_string(i));
			write_file(files.back(), "x\n");
		}
#ifdef _WIN32
		_mkdir((dir + "/sub").c_str());
#else
		mkdir((dir + "/sub").c_str(), 0755);
		mkfifo((dir + "/fifo").c_str(), 0644);
#endif
	}
	void TearDown() override
	{
#ifdef _WIN32
		for (const std::string &f : files)
			remove(f.c_str());
		_rmdir((dir + "/sub").c_str());
		EXPECT_EQ(_rmdir(dir.c_str()), 0);
#else
		std::string cmd = "rm -rf '" + dir + "'";
		EXPECT_EQ(system(cmd.c_str()), 0);
#endif
	}
	// The files with name in place of the one at at.
	std::vector<std::string> with(int at, const std::string &name) const
	{
		std::vector<std::string> v = files;
		v[at] = name;
		return v;
	}
	std::string dir;
	std::vector<std::string> files;
};

// Every name before the stop is handed over in order, and none is opened
// after a stop that a look foresees. The stop's handle comes back only
// when it opened, as something other than a regular file.
TEST_F(Ahead, RoundsStopWhereOneThreadWould)
{
	const struct {
		const char *what;
		std::vector<std::string> names;
		int stop;
		bool stop_opened;
		int most_tried; // names after this one are never opened
	} rows[] = {
		{"files only", files, 60, false, 59},
		{"a missing name", with(25, dir + "/missing"), 25, false, 24},
		{"a directory", with(25, dir + "/sub"), 25, false, 24},
#ifndef _WIN32
		{"a FIFO, looked at and never opened", with(25, dir + "/fifo"),
		 25, false, 24},
		{"a device", with(25, "/dev/null"), 25, false, 24},
#endif
		{"the first name missing", with(0, dir + "/missing"), 0, false,
		 -1},
		{"no names", {}, 0, false, -1},
	};
	for (const auto &row : rows)
		for (int most_held : {1, 3, 200}) {
			round_result r = drive(row.names, most_held, 2);
			std::string what = std::string(row.what) + ", " +
					   std::to_string(most_held) +
					   " handles";
			EXPECT_EQ(r.stop, row.stop) << what;
			EXPECT_EQ(r.stop_opened, row.stop_opened) << what;
			EXPECT_EQ(r.handed, upto(row.stop)) << what;
			int last = r.tried.empty() ? -1 : r.tried.back();
			EXPECT_LE(last, row.most_tried) << what;
			EXPECT_LE(r.most_held, std::max(most_held, 1)) << what;
		}
}

// An open that the look could not foresee fails, here a name removed
// after its look: names after it that were opened are closed unread, and
// the round stops at it as one thread would.
TEST_F(Ahead, AnOpenThatFailsAfterItsLookStops)
{
	for (int most_held : {2, 200}) {
		round_result r = drive(files, most_held, 1,
				       dir + "/" + std::to_string(33));
		EXPECT_EQ(r.stop, 33) << most_held;
		EXPECT_FALSE(r.stop_opened) << most_held;
		EXPECT_EQ(r.handed, upto(33)) << most_held;
	}
}

#ifndef _WIN32
// A name that becomes a FIFO after its look opens as one: the round stops
// at it, and its handle goes to the main thread, which reads it at its
// turn.
TEST_F(Ahead, ANameThatOpensAsAFifoIsTheStopWithItsHandle)
{
	round_result r =
		drive(files, 200, 2, dir + "/" + std::to_string(40), true);
	EXPECT_EQ(r.stop, 40);
	EXPECT_TRUE(r.stop_opened);
	EXPECT_EQ(r.handed, upto(40));
}
#endif

// A stop lowered while a round is under way, as a failed read lowers it
// to the names handed over, closes what was opened after it.
TEST_F(Ahead, ALoweredStopClosesWhatWasOpenedAfterIt)
{
	std::vector<char *> argv = {(char *)"linecount"};
	for (const std::string &n : files)
		argv.push_back((char *)n.c_str());
	words_start((int)argv.size(), argv.data(), false);
	ahead_begin(0, 100, 8);
	bool openable[ahead_most_looked];
	ahead_span look = ahead_look_begin();
	ahead_look(look, openable);
	ahead_look_end(look, openable);
	ahead_file opened[ahead_most_in_step];
	ahead_span s = ahead_open_begin(0);
	ASSERT_EQ(s.to - s.from, 8);
	bool no_handles = false;
	walk_opener o = walk_no_opener;
	for (int k = 0; k < 8; k++)
		ASSERT_TRUE(ahead_open_one(k, &opened[k], &no_handles, &o));
	ahead_open_end(s, opened, 8, false, 0);
	int name;
	ahead_file f;
	ASSERT_TRUE(ahead_ready(&name, &f));
	ahead_handed_over();
	file_close(f.fd);
	EXPECT_EQ(ahead_held(), 7);
	ahead_lower_stop(ahead_handed());
	EXPECT_EQ(ahead_held(), 0);
	EXPECT_FALSE(ahead_ready(&name, &f));
	EXPECT_FALSE(ahead_can_look());
	EXPECT_TRUE(ahead_over());
	int fd;
	EXPECT_EQ(ahead_take_stop(&fd), 1);
	EXPECT_EQ(fd, -1);
}

} // namespace
