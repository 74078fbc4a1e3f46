// The report written after the count: the names and the total.
#include "report.h"

#include "names.h"
#include "platform.h"

// Divides in 32-bit steps, 16 bits of n at a time, so that no platform
// needs 64-bit division from its runtime: the DOS build has none.
const char *decimal(uint64_t n, char *end)
{
	*--end = '\0';
	do {
		uint64_t q = 0;
		uint32_t r = 0;
		for (int shift = 48; shift >= 0; shift -= 16) {
			uint32_t part =
				r << 16 | (uint32_t)(n >> shift & 0xffff);
			q |= (uint64_t)(part / 10) << shift;
			r = part % 10;
		}
		*--end = (char)('0' + r);
		n = q;
	} while (n != 0);
	return end;
}

// Every name is followed by a blank, the last one too.
void write_report(int64_t total)
{
	char digits[21];

	out_write("Files counted: ");
	for (int i = 0; i < names_known(); i++) {
		name_ref n = name_at(i);
		if (n.folder != name_whole)
			out_write(name_folder(n.folder));
		out_write(n.text);
		out_write(" ");
	}
	out_write("\nLines counted in all (non-blank): ");
	out_write(decimal((uint64_t)total, digits + sizeof digits));
	out_write("\n");
}
