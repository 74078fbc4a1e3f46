// The report written after the count: the names and the total.
#ifndef LINECOUNT_REPORT_H
#define LINECOUNT_REPORT_H

#include <stdint.h>

// Writes the two report lines to standard output, unflushed: every name
// of the run, and the total.
void write_report(int64_t total);

// Writes n in decimal, NUL-terminated, so that it ends just before end;
// returns where it begins. end must have 21 bytes before it.
const char *decimal(uint64_t n, char *end);

#endif
