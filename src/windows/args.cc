// The argument vector made from the command line, as a DOS C library's
// start-up made it: words by the Microsoft C rules for quotes and
// backslashes, and wildcard patterns replaced by the files they match.
#include "args.h"

#include "wide_name.h"

#include <windows.h>

static const int max_args = 65536;
static char *arg_vector[max_args + 1];
static int arg_count;
// The words, and the names that patterns match.
static const size_t most_arg_text = 1 << 20;
static char arg_text[most_arg_text];
static size_t text_used;
// The command line is at most 32767 UTF-16 units, each of them three
// bytes of UTF-8 at most.
static char line[3 * 32768];
// Set once the names do not fit; nothing is added after it.
static bool too_many;

static void add_byte(char c)
{
	if (text_used == sizeof arg_text)
		too_many = true;
	if (too_many)
		return;
	arg_text[text_used++] = c;
}

static void add_text(const char *s)
{
	for (; *s != '\0'; s++)
		add_byte(*s);
}

static void add_arg(size_t start)
{
	if (arg_count == max_args)
		too_many = true;
	if (too_many)
		return;
	arg_vector[arg_count++] = &arg_text[start];
}

static bool is_pattern(const char *s)
{
	for (; *s != '\0'; s++)
		if (*s == '*' || *s == '?')
			return true;
	return false;
}

// Replaces the word at start by the names of the files that match it,
// in the directory's order, each with the word's drive and folder. A
// folder is no file, as find first skipped folders on DOS; a pattern
// that matches no file stays as it is, for the run to report. The
// pattern is looked for as a file is opened, long ones too.
static void expand_pattern(size_t start)
{
	static wchar_t pattern[wide_name_room];
	// A match is one name in its folder, at most MAX_PATH units.
	static char name[3 * MAX_PATH + 1];
	const char *word = &arg_text[start];
	size_t dir = 0;

	for (size_t i = 0; word[i] != '\0'; i++)
		if (word[i] == '\\' || word[i] == '/' || word[i] == ':')
			dir = i + 1;
	if (!wide_name(word, pattern)) {
		add_arg(start);
		return;
	}
	WIN32_FIND_DATAW found;
	HANDLE h = FindFirstFileW(pattern, &found);
	if (h == INVALID_HANDLE_VALUE) {
		add_arg(start);
		return;
	}
	// The matches go after the word, which is copied in front of each.
	size_t end = text_used, matches = 0;
	do {
		if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
			continue;
		if (WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name,
					sizeof name, nullptr, nullptr) == 0)
			continue;
		size_t begin = text_used;
		for (size_t i = 0; i < dir; i++)
			add_byte(arg_text[start + i]);
		add_text(name);
		add_byte('\0');
		add_arg(begin);
		matches++;
	} while (!too_many && FindNextFileW(h, &found));
	FindClose(h);
	if (matches == 0) {
		text_used = end;
		add_arg(start);
	}
}

// Words are split at blanks and tabs. Quotes hold blanks in a word and
// are removed; 2n backslashes before a quote stand for n, 2n + 1 for n
// and a quote that is kept; other backslashes are kept as they are. A
// word with a quote in it is taken as it is: it is no pattern.
static const char *split_word(const char *p)
{
	bool quoting = false, quoted = false;
	size_t start = text_used;

	while (*p != '\0' && (quoting || (*p != ' ' && *p != '\t'))) {
		size_t slashes = 0;
		while (p[slashes] == '\\')
			slashes++;
		if (p[slashes] != '"') {
			for (; slashes > 0; slashes--, p++)
				add_byte('\\');
			if (*p != '\0' &&
			    (quoting || (*p != ' ' && *p != '\t')))
				add_byte(*p++);
			continue;
		}
		for (size_t i = 0; i < slashes / 2; i++)
			add_byte('\\');
		p += slashes + 1;
		quoted = true;
		if (slashes % 2 == 1) {
			add_byte('"');
		} else if (quoting && *p == '"') {
			// "" inside quotes is a quote, and the quotes go on.
			add_byte('"');
			p++;
		} else {
			quoting = !quoting;
		}
	}
	add_byte('\0');
	if (too_many)
		return p;
	if (!quoted && is_pattern(&arg_text[start]))
		expand_pattern(start);
	else
		add_arg(start);
	return p;
}

bool windows_arguments(int *argc, char ***argv)
{
	const wchar_t *wide = GetCommandLineW();
	// Only a command line longer than Windows lets a program start with
	// can fail to fit.
	if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, line, sizeof line,
				nullptr, nullptr) == 0)
		return false;

	// The program's name ends at a blank outside quotes; backslashes
	// are kept as they are in it. It is never used.
	const char *p = line;
	bool quoting = false;
	size_t start = text_used;
	for (; *p != '\0' && (quoting || (*p != ' ' && *p != '\t')); p++)
		if (*p == '"')
			quoting = !quoting;
		else
			add_byte(*p);
	add_byte('\0');
	add_arg(start);

	while (!too_many) {
		while (*p == ' ' || *p == '\t')
			p++;
		if (*p == '\0')
			break;
		p = split_word(p);
	}
	arg_vector[arg_count] = nullptr;
	*argc = arg_count;
	*argv = arg_vector;
	return !too_many;
}
