// The Windows console and start-up: UTF-8 output, and wildcard arguments.
#ifndef LINECOUNT_CONSOLE_WIN_H
#define LINECOUNT_CONSOLE_WIN_H

// Shows UTF-8 output right on a console, until the program ends, when
// the console's own code page is put back.
void console_use_utf8();

#endif
