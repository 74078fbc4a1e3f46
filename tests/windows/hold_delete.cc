// HOLD_DELETE FILE: a Windows test tool for the Wine tests, not shipped.
// Holds FILE open with delete access, as a program does that is about to
// rename or delete it, sharing reading alone; writes "held" and a line
// end to standard output once it holds it, and lets go when standard
// input ends. A failure is told on standard output, with status 1.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

static void say(const char *s)
{
	DWORD wrote;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s, (DWORD)lstrlenA(s),
		  &wrote, nullptr);
}

int main(int argc, char **argv)
{
	if (argc != 2) {
		say("usage: hold_delete FILE\n");
		return 2;
	}
	HANDLE held =
		CreateFileA(argv[1], DELETE, FILE_SHARE_READ, nullptr,
			    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (held == INVALID_HANDLE_VALUE) {
		say("could not open the file with delete access\n");
		return 1;
	}
	// The hold must refuse the C library's open, which shares no
	// deleting; else a test could not tell the share modes apart.
	int fd = _open(argv[1], _O_RDONLY | _O_BINARY);
	if (fd != -1) {
		_close(fd);
		say("the hold does not refuse _open()\n");
		return 1;
	}
	say("held\n");
	char buf[64];
	DWORD got;
	while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got,
			nullptr) &&
	       got > 0)
		;
	CloseHandle(held);
	return 0;
}
