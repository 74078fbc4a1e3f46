// A UTF-8 name made into the UTF-16 name Windows' wide calls open, long
// ones included.
#ifndef LINECOUNT_WINDOWS_WIDE_NAME_H
#define LINECOUNT_WINDOWS_WIDE_NAME_H

#include <stddef.h>

// The units of the longest name Windows opens, with its NUL.
constexpr size_t wide_name_room = 32768;

// Name as out, of wide_name_room units. A name whose whole path is
// MAX_PATH units or more is made that whole path with the \\?\ prefix
// (\\?\UNC\ for \\server\share): the manifest's longPathAware lifts the
// limit only where the system's registry allows long paths. Any other
// name stays as given, a device's too. Returns false where the name does
// not fit.
bool wide_name(const char *name, wchar_t *out);

// Name as out, as wide_name() makes a long one whatever its length: its
// whole path with the prefix, which Windows takes as it is. A name added
// to it then opens as the folder lists it, never as a device (aux.c,
// nul) nor trimmed of a final dot or blank.
bool wide_whole_name(const char *name, wchar_t *out);

#endif
