// The settings from the environment, read once at the start of the run.
#include "settings.h"

#include <stdlib.h>

#include "budget.h"
#include "messages.h"
#include "platform.h"
#include "report.h"

// Digits only: no sign, blank or base, so that a typo is never read as
// some other number.
static bool read_threads(int *threads)
{
	const char *v = getenv("LINECOUNT_THREADS");
	if (v == nullptr) {
		int n = cpu_count();
		*threads = n < 1 ? 1
			   : n > settings_default_threads
				   ? settings_default_threads
				   : n;
		return true;
	}
	int n = 0;
	const char *p = v;
	for (; *p >= '0' && *p <= '9' && n <= settings_most_asked; p++)
		n = n * 10 + (*p - '0');
	if (p == v || *p != '\0' || n < 1 || n > settings_most_asked) {
		char digits[21];
		say(message_bad_threads, v,
		    decimal(settings_most_asked, digits + sizeof digits));
		return false;
	}
	*threads = n > budget_most_workers ? budget_most_workers : n;
	return true;
}

static bool read_rings(bool *rings)
{
	const char *v = getenv("LINECOUNT_IO_URING");
	*rings = true;
	if (v == nullptr)
		return true;
	if ((v[0] == '0' || v[0] == '1') && v[1] == '\0') {
		*rings = v[0] == '1';
		return true;
	}
	say(message_bad_io_uring, v);
	return false;
}

bool settings_read(settings *s)
{
	return read_threads(&s->threads) && read_rings(&s->rings);
}
