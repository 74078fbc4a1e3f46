// A driver for the count target where libFuzzer is not built, as on other
// CPUs under qemu-user: it replays the files named, and every file in the
// folders named, then a seeded stream of random texts shaped by the
// reading rules. An input that fails is written out, to be replayed again.
//
//   fuzz_count_replay [-runs=N] [-seed=N] [-max_len=N]
//                     [-artifact_prefix=PATH] [FILE | FOLDER]...
//
// -runs random texts (10000), from -seed (1), of at most -max_len bytes
// (20000); a failing input goes to PATHcrash, as libFuzzer's would.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// The sanitizers end the program by abort(), which the handler below
// catches, instead of by exit(1). The names are theirs.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char *__ubsan_default_options()
{
	return "abort_on_error=1";
}
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char *__asan_default_options()
{
	return "abort_on_error=1";
}

// The input being counted, for the handler: what it is and its bytes.
static char running[512];
static std::string input;
static std::string crash_path = "crash";

// On abort() from a failed check, a sanitizer's report or a trap: writes
// the input to crash_path and says which it was, with calls that are safe
// in a signal handler, then ends the program by the same signal.
static void on_fault(int sig)
{
	int fd = open(crash_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd != -1) {
		ssize_t done = write(fd, input.data(), input.size());
		(void)done;
		close(fd);
	}
	const char *parts[] = {"fuzz_count_replay: ", running,
			       " failed; its bytes are in ", crash_path.c_str(),
			       "\n"};
	for (const char *s : parts) {
		ssize_t done = write(2, s, strlen(s));
		(void)done;
	}
	signal(sig, SIG_DFL);
	raise(sig);
}

static void run(const char *what)
{
	snprintf(running, sizeof running, "%s", what);
	LLVMFuzzerTestOneInput((const uint8_t *)input.data(), input.size());
}

static bool read_whole(const std::string &path, std::string *out)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr)
		return false;
	out->clear();
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		out->append(buf, n);
	bool ok = !ferror(f);
	fclose(f);
	return ok;
}

// A folder's files in name order, so that two runs replay alike; a name
// that is no folder is one file.
static std::vector<std::string> files_of(const std::string &name)
{
	DIR *d = opendir(name.c_str());
	if (d == nullptr)
		return {name};
	std::vector<std::string> out;
	while (const dirent *e = readdir(d))
		if (e->d_name[0] != '.')
			out.push_back(name + "/" + e->d_name);
	closedir(d);
	std::sort(out.begin(), out.end());
	return out;
}

// The value of -name=N in arg, into *value.
static bool flag(const char *arg, const char *name, unsigned long long *value)
{
	size_t n = strlen(name);
	if (strncmp(arg, name, n) != 0 || arg[n] != '=')
		return false;
	char *end;
	*value = strtoull(arg + n + 1, &end, 10);
	if (*end != '\0' || end == arg + n + 1) {
		fprintf(stderr, "fuzz_count_replay: bad %s\n", arg);
		exit(2);
	}
	return true;
}

int main(int argc, char **argv)
{
	unsigned long long runs = 10000, seed = 1, max_len = 20000;
	std::vector<std::string> names;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (strncmp(a, "-artifact_prefix=", 17) == 0)
			crash_path = std::string(a + 17) + "crash";
		else if (!flag(a, "-runs", &runs) && !flag(a, "-seed", &seed) &&
			 !flag(a, "-max_len", &max_len))
			names.push_back(a);
	}
	for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP})
		signal(sig, on_fault);

	size_t files = 0, bytes = 0;
	for (const std::string &name : names)
		for (const std::string &path : files_of(name)) {
			if (!read_whole(path, &input)) {
				fprintf(stderr,
					"fuzz_count_replay: cannot read %s\n",
					path.c_str());
				return 2;
			}
			run(path.c_str());
			files++;
			bytes += input.size();
		}

	// Texts rich in CR, LF, NUL, Ctrl-Z and lines near the piece length,
	// of every length up to max_len but more of them short, where the
	// ends are close; half of them with one NUL and one Ctrl-Z at most,
	// so that the text runs on past them. Random first bytes choose the
	// blocks and the pipe's reads as any byte may.
	std::mt19937_64 rng(seed);
	for (unsigned long long i = 0; i < runs; i++) {
		input = random_text(rng, max_len >> rng() % 8, i % 2 == 1);
		for (size_t j = 0; j < 3 && j < input.size(); j++)
			if (rng() % 2)
				input[j] = (char)rng();
		char what[64];
		snprintf(what, sizeof what, "random input %llu of seed %llu", i,
			 seed);
		run(what);
		bytes += input.size();
	}

	printf("fuzz_count_replay: kernels");
	for (count_kernel k : kernels_here())
		printf(" %s", kernel_name(k));
	printf(": %zu files and %llu random inputs (seed %llu), %zu bytes, "
	       "each counted alike\n",
	       files, runs, seed, bytes);
	return 0;
}
