// The closing wait for one key press on standard input.
#ifndef LINECOUNT_KEY_WAIT_H
#define LINECOUNT_KEY_WAIT_H

// Waits for one key and discards it. On a terminal the key is read
// without echo and whole (an arrow key's escape sequence included), and
// the terminal's modes are put back on every way out; otherwise one byte
// is read, and the end of input ends the wait. Input left non-blocking is
// waited on as if it were not. Returns true where Ctrl-C ended the wait
// and the platform leaves the end of the run to the caller, as DOS does;
// elsewhere Ctrl-C ends the program by its signal.
bool wait_key();

#endif
