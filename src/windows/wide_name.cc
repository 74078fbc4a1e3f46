// A UTF-8 name made into the UTF-16 name Windows' wide calls open.
#include "wide_name.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>

static bool starts(const wchar_t *s, const wchar_t *prefix)
{
	return wcsncmp(s, prefix, wcslen(prefix)) == 0;
}

// A name with a prefix already is taken as it is.
static bool prefixed(const wchar_t *name)
{
	return starts(name, L"\\\\?\\") || starts(name, L"\\\\.\\");
}

// Windows takes the prefixed path as it is, so it must be whole and made
// plain first: its folder, . and .. resolved, / made \, as the system
// makes a short name.
static bool made_whole(wchar_t *out)
{
	wchar_t path[wide_name_room];
	DWORD n = GetFullPathNameW(out, wide_name_room, path, nullptr);
	if (n == 0 || n >= wide_name_room)
		return false;
	const wchar_t *prefix = L"\\\\?\\";
	const wchar_t *rest = path;
	if (prefixed(path)) {
		// The folder it is relative to has its prefix already.
		prefix = L"";
	} else if (starts(path, L"\\\\")) {
		// \\server\share\x is \\?\UNC\server\share\x.
		prefix = L"\\\\?\\UNC\\";
		rest = path + 2;
	}
	size_t p = wcslen(prefix), r = wcslen(rest);
	if (p + r + 1 > wide_name_room)
		return false;
	memcpy(out, prefix, p * sizeof(wchar_t));
	memcpy(out + p, rest, (r + 1) * sizeof(wchar_t));
	return true;
}

bool wide_name(const char *name, wchar_t *out)
{
	if (MultiByteToWideChar(CP_UTF8, 0, name, -1, out, wide_name_room) == 0)
		return false;
	if (prefixed(out))
		return true;
	// The size of the whole path, with its NUL: its length is what the
	// limit is on, whether the name is relative or not.
	DWORD whole = GetFullPathNameW(out, 0, nullptr, nullptr);
	if (whole == 0)
		return false;
	return whole <= MAX_PATH || made_whole(out);
}

bool wide_whole_name(const char *name, wchar_t *out)
{
	if (MultiByteToWideChar(CP_UTF8, 0, name, -1, out, wide_name_room) == 0)
		return false;
	return prefixed(out) || made_whole(out);
}
