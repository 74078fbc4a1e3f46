// The DOS services the DOS build calls, through INT 21h.
#ifndef LINECOUNT_DOS_H
#define LINECOUNT_DOS_H

#include "platform.h"

#include <stdint.h>

// The registers of one INT 21h call, in and out. Pointers go in as
// offsets into the program's one segment, which DS and ES hold.
struct dos_regs {
	uint16_t ax, bx, cx, dx;
	bool carry; // out: DOS reports a failure, with its code in ax
};

void dos_call(dos_regs *r);

// The offset of p in the program's segment, for DX and the like.
inline uint16_t dos_offset(const void *p)
{
	return (uint16_t)(uintptr_t)p;
}

// The program segment prefix, where DOS leaves the command tail: its
// length at 0x80, its bytes from 0x81, ended by CR.
extern "C" unsigned char dos_psp[256];

// Makes the argument vector from the command tail; returns its count.
// *failure is what kept it from being made, start_done when nothing did,
// and *unread_file the response file that failed to read.
int dos_arguments(char ***argv, start_failure *failure,
		  const char **unread_file);

// Ends the program with status as its error level (INT 21h 4Ch).
[[noreturn]] void dos_exit(int status);

#endif
