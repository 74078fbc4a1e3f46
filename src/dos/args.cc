// The argument vector made from the command tail, as a DOS C library's
// start-up made it: words, quotes, response files and wildcard patterns.
#include "dos.h"
#include "platform.h"

static const int max_args = 1024;
static char *arg_vector[max_args + 1];
static int arg_count;
static const unsigned most_arg_text = 16384;
static char arg_text[most_arg_text];
static unsigned text_used;

// The disk transfer area, where find first and find next (4Eh, 4Fh)
// leave each match; the default one would overwrite the command tail.
static unsigned char dta[128];

// DOS paths are at most 128 bytes; a longer word is no pattern.
static const unsigned max_path = 128;

// The first failure; once there is one, nothing more is added or opened.
static start_failure failed = start_done;
// The response file that failed to read, as its word named it.
static char unread[max_path];

static void add_byte(char c)
{
	if (text_used == sizeof arg_text && failed == start_done)
		failed = start_too_many_names;
	if (failed != start_done)
		return;
	arg_text[text_used++] = c;
}

static void add_arg(unsigned start)
{
	if (arg_count == max_args && failed == start_done)
		failed = start_too_many_names;
	if (failed != start_done)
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
// in the directory's order, each with the word's drive and directory;
// a pattern that matches nothing stays as it is.
static void expand_pattern(unsigned start)
{
	// A NUL read from a response file ends the word.
	char pattern[max_path];
	unsigned len = 0, dir = 0;
	while (arg_text[start + len] != '\0')
		len++;
	if (len >= max_path) {
		add_arg(start);
		return;
	}
	for (unsigned i = 0; i <= len; i++) {
		pattern[i] = arg_text[start + i];
		if (pattern[i] == '\\' || pattern[i] == '/' ||
		    pattern[i] == ':')
			dir = i + 1;
	}

	// CX = 0: normal files only, so no directory or volume label.
	dos_regs r = {0x4e00, 0, 0, dos_offset(pattern), false};
	dos_call(&r);
	if (r.carry) {
		add_arg(start);
		return;
	}
	text_used = start;
	while (!r.carry && failed == start_done) {
		unsigned begin = text_used;
		for (unsigned i = 0; i < dir; i++)
			add_byte(pattern[i]);
		for (const unsigned char *n = dta + 0x1e; *n != 0; n++)
			add_byte((char)*n);
		add_byte('\0');
		add_arg(begin);
		r = {0x4f00, 0, 0, 0, false};
		dos_call(&r);
	}
}

// Words are split at blanks; double quotes hold blanks in a word and are
// removed. A word with a quote in it is taken as it is: it names neither
// a response file nor a pattern.
struct splitter {
	bool in_word;
	bool quoting;
	bool quoted;
	bool in_response; // response files do not nest
	unsigned start;
};

static void read_response_file(unsigned start);

static void end_word(splitter *sp)
{
	if (!sp->in_word)
		return;
	sp->in_word = false;
	add_byte('\0');
	if (failed != start_done)
		return;
	const char *word = &arg_text[sp->start];
	if (!sp->quoted && word[0] == '@' && !sp->in_response)
		read_response_file(sp->start);
	else if (!sp->quoted && is_pattern(word))
		expand_pattern(sp->start);
	else
		add_arg(sp->start);
}

static void split_byte(splitter *sp, char c)
{
	if (failed != start_done)
		return;
	bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
	if (blank && !sp->quoting) {
		end_word(sp);
		return;
	}
	if (!sp->in_word) {
		sp->in_word = true;
		sp->quoted = false;
		sp->start = text_used;
	}
	if (c == '"') {
		sp->quoting = !sp->quoting;
		sp->quoted = true;
		return;
	}
	add_byte(c);
}

// Replaces @name by the words of the file name, read as text: a Ctrl-Z
// ends it. A name that cannot be opened is kept as a word, for the
// program to report.
static void read_response_file(unsigned start)
{
	int fd = file_open(&arg_text[start + 1]);
	if (fd == -1) {
		add_arg(start);
		return;
	}
	// Its words take the place of its name, which a failure names.
	unsigned i = 0;
	for (; i + 1 < max_path && arg_text[start + i] != '\0'; i++)
		unread[i] = arg_text[start + i];
	unread[i] = '\0';
	text_used = start;

	splitter sp = {false, false, false, true, 0};
	unsigned char buf[256];
	long n = 0;
	bool ended = false;
	while (!ended && failed == start_done &&
	       (n = file_read(fd, buf, sizeof buf)) > 0)
		for (long k = 0; k < n && !ended; k++) {
			ended = buf[k] == 0x1a;
			if (!ended)
				split_byte(&sp, (char)buf[k]);
		}
	file_close(fd);
	if (n < 0 && failed == start_done)
		failed = start_unread_file;
	end_word(&sp);
}

int dos_arguments(char ***argv, start_failure *failure,
		  const char **unread_file)
{
	// 1Ah sets the disk transfer area.
	dos_regs r = {0x1a00, 0, 0, dos_offset(dta), false};
	dos_call(&r);

	// The program's name is never used.
	static char name[] = "LINECOUN";
	arg_vector[arg_count++] = name;

	splitter sp = {false, false, false, false, 0};
	unsigned len = dos_psp[0x80];
	for (unsigned i = 0; i < len && dos_psp[0x81 + i] != '\r'; i++)
		split_byte(&sp, (char)dos_psp[0x81 + i]);
	end_word(&sp);
	arg_vector[arg_count] = nullptr;
	*argv = arg_vector;
	*failure = failed;
	*unread_file = unread;
	return arg_count;
}
