// Tests of the workers' budget: the handles and the batches at each count
// of workers, with batched reads and without, under each limit.
#include "threads/budget.h"

#include <gtest/gtest.h>

#include "platform.h"

namespace {

TEST(Budget, HandlesAndBatchesAtEachCountOfWorkers)
{
	const struct {
		const char *what;
		int workers;
		bool batched;
		int limit;
		budget want; // held, opened, taken, added, handles
	} rows[] = {
		{"batches: 136 handles a worker",
		 2,
		 true,
		 1 << 20,
		 {272, 8, 64, 32, 348}},
		{"batches: 960 in all",
		 8,
		 true,
		 1 << 20,
		 {960, 8, 56, 64, 1072}},
		{"without: 20 a worker",
		 2,
		 false,
		 1 << 20,
		 {40, 8, 8, 32, 116}},
		{"without: 96 in all", 8, false, 1 << 20, {96, 6, 6, 64, 208}},
		{"within the limit, less 16 and six a worker",
		 16,
		 true,
		 200,
		 {88, 2, 1, 64, 248}},
		{"a handle a worker at least",
		 16,
		 true,
		 20,
		 {16, 1, 1, 64, 176}},
		{"one worker, few handles", 1, true, 8, {1, 1, 1, 16, 71}},
	};
	for (const auto &r : rows) {
		budget b = budget_for(r.workers, r.batched, r.limit);
		EXPECT_EQ(b.most_held, r.want.most_held) << r.what;
		EXPECT_EQ(b.most_opened, r.want.most_opened) << r.what;
		EXPECT_EQ(b.most_taken, r.want.most_taken) << r.what;
		EXPECT_EQ(b.most_added, r.want.most_added) << r.what;
		EXPECT_EQ(b.handles, r.want.handles) << r.what;
		EXPECT_LE(b.most_taken, r.batched ? batch_most_reads : 8)
			<< r.what;
	}
}

// A ring holds a handle for the whole run: rings only where 64 handles
// and 4 a worker are to spare.
TEST(Budget, RingsOnlyWhereHandlesAreToSpare)
{
	EXPECT_FALSE(budget_rings_fit(127));
	EXPECT_TRUE(budget_rings_fit(128));
	EXPECT_TRUE(budget_rings_fit(1 << 20));
}

} // namespace
