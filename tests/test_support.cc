// Shared test helpers: in-memory files, streams read chunk by chunk, the
// kernels, hex dumps, random text and temporary files.
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "count.h"
#include "kernels/choice.h"

const std::vector<size_t> block_sizes = {1,   2,   3,   7,    64,
					 254, 255, 256, 4096, text_block_size};

std::string hex(const std::string &bytes)
{
	std::string s;
	char b[4];
	for (size_t i = 0; i < bytes.size(); i++) {
		snprintf(b, sizeof b, "%02x", (unsigned char)bytes[i]);
		if (i > 0)
			s += i % 32 == 0 ? "\n" : " ";
		s += b;
	}
	return s.empty() ? "(empty)" : s;
}

#ifdef _WIN32
// The user's temporary folder, ending in a backslash.
static std::string temp_folder()
{
	char dir[MAX_PATH];
	if (GetTempPathA(sizeof dir, dir) == 0)
		abort();
	return dir;
}

// Windows has no memory files: a temporary file, removed when dropped.
mem_file make_mem_file(const std::string &bytes)
{
	char path[MAX_PATH];
	if (GetTempFileNameA(temp_folder().c_str(), "lc", 0, path) == 0)
		abort();
	write_file(path, bytes);
	return {-1, path};
}

void drop_mem_file(const mem_file &f)
{
	remove(f.path.c_str());
}
#else
// A file in memory where Linux has them, a temporary file elsewhere.
mem_file make_mem_file(const std::string &bytes)
{
#ifdef __linux__
	int fd = memfd_create("linecount-test", MFD_CLOEXEC);
	if (fd == -1)
		abort();
	std::string path = "/proc/self/fd/" + std::to_string(fd);
#else
	const char *base = getenv("TMPDIR");
	std::string path = std::string(base ? base : "/tmp") + "/lc.XXXXXX";
	int fd = mkstemp(&path[0]);
	if (fd == -1)
		abort();
#endif
	size_t done = 0;
	while (done < bytes.size()) {
		ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
		if (n <= 0)
			abort();
		done += (size_t)n;
	}
	return {fd, path};
}

void drop_mem_file(const mem_file &f)
{
	close(f.fd);
#ifndef __linux__
	unlink(f.path.c_str());
#endif
}
#endif

bool open_bytes(text_stream *s, const mem_file &f, size_t block)
{
	if (!text_open(s, f.path.c_str()))
		return false;
	text_set_block(s, block);
	return true;
}

std::vector<chunk> stream_chunks(const std::string &bytes, size_t block)
{
	std::vector<chunk> out;
	mem_file f = make_mem_file(bytes);
	text_stream s;
	if (!open_bytes(&s, f, block))
		abort();
	char buf[256];
	// Bounded, so that a stream that never reaches its end fails the
	// test instead of hanging it.
	for (size_t reads = 0; reads <= bytes.size() + 1 && !text_eof(&s);
	     reads++) {
		memset(buf, 0xa5, sizeof buf);
		if (text_gets(buf, 255, &s) == nullptr) {
			out.push_back({"<none>", text_eof(&s)});
			continue;
		}
		// A chunk may hold NULs; its end is the last NUL before the
		// untouched fill.
		size_t len = 255;
		while (len > 0 && (unsigned char)buf[len] == 0xa5)
			len--;
		out.push_back({std::string(buf, len), text_eof(&s)});
	}
	text_close(&s);
	drop_mem_file(f);
	return out;
}

static int64_t counted_by(void (*count)(text_stream *, int64_t *),
			  const std::string &bytes, size_t block)
{
	mem_file f = make_mem_file(bytes);
	text_stream s;
	if (!open_bytes(&s, f, block))
		abort();
	int64_t lines = 0;
	count(&s, &lines);
	// A memory file cannot fail to read: a failure is a fault here.
	if (text_error(&s))
		abort();
	text_close(&s);
	drop_mem_file(f);
	return lines;
}

int64_t stream_count(const std::string &bytes, size_t block)
{
	return counted_by(count_file, bytes, block);
}

int64_t stream_count_plain(const std::string &bytes, size_t block)
{
	return counted_by(count_file_plain, bytes, block);
}

std::vector<count_kernel> kernels_here()
{
	std::vector<count_kernel> ks = {kernel_plain};
	for (int k = 0; k < kernels_built; k++)
		if (kernel_available((count_kernel)k))
			ks.push_back((count_kernel)k);
	return ks;
}

// The program chooses its kernel at the start of main(). GoogleTest's
// main() does not, so the tests' choice is made here, before it starts.
static const count_kernel chosen_at_start = kernel_choose();

int64_t stream_count_with(count_kernel k, const std::string &bytes,
			  size_t block)
{
	count_kernel was = kernel_in_use();
	if (!set_kernel(k))
		abort();
	int64_t n = stream_count(bytes, block);
	set_kernel(was);
	return n;
}

std::string random_text(std::mt19937_64 &rng, size_t max_len, bool few_rare)
{
	// NUL comes last, so that few_rare can leave it out.
	static const char alphabet[] = {
		'a',  'a',  'a',  'z',  ' ',    ' ',    '\t',   '\v', '\f',
		'\r', '\r', '\n', '\n', '\x1b', '\xff', '\x80', '\0'};
	auto pick = [&](size_t n) { return (size_t)(rng() % n); };
	size_t letters = sizeof alphabet - (few_rare ? 1 : 0);
	size_t len = pick(max_len + 1);
	std::string s;
	while (s.size() < len) {
		switch (pick(10)) {
		case 0: {
			// A line near the piece length, or near twice it, or
			// of any length up to 700: of letters, or of white
			// space with a few other bytes, some of them where a
			// piece starts or ends.
			static const size_t near_len[] = {252, 253, 254, 255,
							  256, 507, 508, 509};
			size_t n = pick(3) ? near_len[pick(8)] : 1 + pick(700);
			std::string line(n, pick(2) ? 'x' : " \t"[pick(2)]);
			size_t odds = 4 << (3 * pick(3));
			for (size_t i = 0; i < n; i++)
				if (odds < 256 && pick(odds) == 0)
					line[i] = alphabet[pick(letters)];
			static const size_t edge[] = {0, 253, 254, 255, 507};
			size_t at = edge[pick(5)];
			if (at < n && pick(2))
				line[at] = pick(4) || few_rare ? 'y' : '\0';
			s += line;
			s += pick(2) ? "\r\n" : "\n";
			break;
		}
		case 1:
			s.append(1 + pick(5), '\r');
			break;
		case 2:
			if (pick(8) == 0 && !few_rare)
				s += '\x1a';
			break;
		case 3:
			s += pick(2) ? "\r\n" : "\n";
			break;
		default:
			s += alphabet[pick(letters)];
			break;
		}
	}
	if (few_rare)
		for (char rare : {'\0', '\x1a'})
			if (!s.empty() && pick(2))
				s[pick(s.size())] = rare;
	return s;
}

std::string chunks_text(const std::vector<chunk> &chunks)
{
	std::string s;
	for (const chunk &c : chunks)
		s += "[" + hex(c.bytes) + (c.eof_after ? "] eof\n" : "]\n");
	return s;
}

#ifdef _WIN32
std::string make_temp_dir()
{
	std::string t = temp_folder() + "linecount.XXXXXX";
	if (_mktemp_s(&t[0], t.size() + 1) != 0 || _mkdir(t.c_str()) != 0)
		abort();
	return t;
}
#else
std::string make_temp_dir()
{
	const char *base = getenv("TMPDIR");
	std::string t = std::string(base ? base : "/tmp") + "/linecount.XXXXXX";
	if (mkdtemp(&t[0]) == nullptr)
		abort();
	return t;
}
#endif

void write_file(const std::string &path, const std::string &bytes)
{
	FILE *f = fopen(path.c_str(), "wb");
	if (f == nullptr ||
	    fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
	    fclose(f) != 0)
		abort();
}
