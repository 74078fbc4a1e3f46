// Tests of the report's number: the total in decimal at every width.
#include "report.h"

#include <gtest/gtest.h>

namespace {

TEST(Decimal, EveryWidthAndTheCarriesBetweenItsSteps)
{
	const struct {
		uint64_t n;
		const char *want;
	} rows[] = {
		{0, "0"},
		{9, "9"},
		{10, "10"},
		{65535, "65535"}, // the largest value of one 16-bit step
		{65536, "65536"},
		{2147483647, "2147483647"},
		{2147483648, "2147483648"}, // past what a 32-bit total held
		{4294967296, "4294967296"},
		{1000000000000000000, "1000000000000000000"},
		{9223372036854775807, "9223372036854775807"},
		{UINT64_MAX, "18446744073709551615"},
	};
	for (const auto &r : rows) {
		char buf[32];
		EXPECT_STREQ(decimal(r.n, buf + 21), r.want) << r.want;
	}
}

} // namespace
