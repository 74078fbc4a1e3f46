// The closing wait for one key press on standard input, on Windows.
#include "key_wait.h"

#include <conio.h>
#include <csignal>
#include <io.h>
#include <windows.h>

// Ctrl-C ends the program by SIGINT, with status 3.
bool wait_key()
{
	DWORD mode;

	if (_isatty(0) &&
	    GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0) {
		// _getch reads the console raw, so Ctrl-C arrives as a key;
		// it must still end the program, with a failure status.
		int c = _getch();
		if (c == 3)
			raise(SIGINT);
		// Arrows and function keys come as 0 or 0xE0 and a second
		// code: take both, or the second would be left for the shell.
		if (c == 0 || c == 0xe0)
			_getch();
		return false;
	}
	unsigned char c;
	_read(0, &c, 1);
	return false;
}
