// The closing wait for one key press, on DOS.
#include "key_wait.h"

#include "dos.h"
#include "platform.h"

// The key Ctrl-C and Ctrl-Break give to function 07h, which, unlike the
// functions that echo, does not act on it.
static const int ctrl_c = 3;

static int read_console_key()
{
	// 07h: one key from the console, without echo.
	dos_regs r = {0x0700, 0, 0, 0, false};
	dos_call(&r);
	return r.ax & 0xff;
}

bool wait_key()
{
	// 4400h asks what standard input is: bit 7 of DX marks a device,
	// bit 0 the console's input. Anything else is read for one byte, so
	// that a redirected file that has ended ends the wait.
	dos_regs r = {0x4400, 0, 0, 0, false};
	dos_call(&r);
	if (r.carry || (r.dx & 0x81) != 0x81) {
		unsigned char c;
		file_read(0, &c, 1);
		return false;
	}

	int c = read_console_key();
	// An arrow or function key comes as 0 and a second code: take both,
	// or the second would be left for the shell.
	if (c == 0)
		read_console_key();
	// Ctrl-C must still end the program, as a break does elsewhere in
	// DOS: the caller shows ^C and ends the run.
	return c == ctrl_c;
}
