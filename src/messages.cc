// Every message the program writes to standard error, in one place.
#include "messages.h"

#include "platform.h"

// Appends s to the NUL-terminated text at p, which ends before end.
static char *append(char *p, const char *end, const char *s)
{
	while (*s != '\0' && p + 1 < end)
		*p++ = *s++;
	*p = '\0';
	return p;
}

message_parts message(message_id id, char *scratch, const char *figure)
{
	switch (id) {
	case message_cannot_open:
		return {"Could not open '", "'!\n", "file"};
	case message_cannot_read:
		return {"Could not read '", "'!\n", "file"};
	case message_cannot_write:
		return {"Could not write the report!\n", "", nullptr};
	case message_no_memory:
		return {"Could not get memory to read the files!\n", "",
			nullptr};
	case message_bad_threads: {
		const char *end = scratch + message_scratch;
		char *p = append(scratch, end,
				 "' is not a whole number from 1 to ");
		p = append(p, end, figure);
		append(p, end, "!\n");
		return {"LINECOUNT_THREADS='", scratch, "value"};
	}
	case message_bad_io_uring:
		return {"LINECOUNT_IO_URING='", "' is not 0 or 1!\n", "value"};
	case message_too_many:
		return {"Too many file names!\n", "", nullptr};
	case message_no_dos_memory:
		return {MESSAGE_NO_DOS_MEMORY "\n", "", nullptr};
	case message_no_386:
		return {MESSAGE_NO_386 "\n", "", nullptr};
	case message_break:
		return {"^C\n", "", nullptr};
	case message_count:
		break;
	}
	return {"", "", nullptr};
}

void say(message_id id, const char *what, const char *figure)
{
	char scratch[message_scratch];
	message_parts m = message(id, scratch, figure);
	err_write(m.before, m.what_is != nullptr ? what : "", m.after);
}

void say_name(message_id id, name_ref n)
{
	char scratch[message_scratch];
	message_parts m = message(id, scratch, "");
	const char *folder =
		n.folder != name_whole ? name_folder(n.folder) : "";
	err_write(m.before, folder, n.text, m.after);
}
