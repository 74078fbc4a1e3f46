// The names Windows' wide calls are given, long ones above all: Wine
// opens a long name without its prefix too, so the runs under Wine
// cannot tell a wrong prefix from a right one, and this table does.
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

#include "windows/wide_name.h"

namespace {

std::wstring cwd()
{
	wchar_t dir[wide_name_room];
	DWORD n = GetCurrentDirectoryW(wide_name_room, dir);
	return std::wstring(dir, n);
}

// ASCII made wide, each / as \ where back.
std::wstring widen(const std::string &s, bool back = false)
{
	std::wstring w;
	for (char c : s)
		w += back && c == '/' ? L'\\' : (wchar_t)c;
	return w;
}

// C:\a...a\n...n, of 104 + leaf letters.
std::string c_path(size_t leaf)
{
	return "C:\\" + std::string(100, 'a') + "\\" + std::string(leaf, 'n');
}

// Printable, for a mismatch.
std::string shown(const std::wstring &w)
{
	std::string s;
	for (wchar_t c : w)
		s += c < 0x80 ? (char)c : '#';
	return s;
}

TEST(WideName, LongNamesAreWholeWithThePrefix)
{
	// Three folders of 100 letters and a file: 311 letters.
	const std::string folders = std::string(100, 'a') + "/" +
				    std::string(100, 'b') + "/" +
				    std::string(100, 'c');
	const std::wstring wide_folders = widen(folders, true);
	std::wstring here = cwd();
	if (here.back() != L'\\')
		here += L'\\';
	const struct {
		const char *what;
		std::string name;
		bool made;
		std::wstring want;
	} rows[] = {
		{"a short name as given, its slashes kept", "sub/a.txt", true,
		 L"sub/a.txt"},
		{"letters outside ASCII", "caf\xc3\xa9 \xf0\x9f\x98\x80", true,
		 L"caf\u00e9 \U0001F600"},
		{"a device as given", "NUL", true, L"NUL"},
		// MAX_PATH is 260 units with the NUL.
		{"a whole path of 259 letters as given", c_path(155), true,
		 widen(c_path(155))},
		{"one of 260 with the prefix", c_path(156), true,
		 L"\\\\?\\" + widen(c_path(156))},
		{"a long relative name: whole, in the current folder",
		 folders + "/long.txt", true,
		 L"\\\\?\\" + here + wide_folders + L"\\long.txt"},
		{"a long name with a drive, its . and .. resolved",
		 "C:\\x\\..\\" + folders + "\\.\\long.txt", true,
		 L"\\\\?\\C:\\" + wide_folders + L"\\long.txt"},
		{"a long name on a share", "\\\\server\\share\\" + folders,
		 true, L"\\\\?\\UNC\\server\\share\\" + wide_folders},
		{"a long name with the prefix already, as given",
		 "\\\\?\\C:\\" + folders + "/x", true,
		 L"\\\\?\\C:\\" + widen(folders) + L"/x"},
		{"a pattern keeps its wildcards", "C:\\" + folders + "\\*.t?t",
		 true, L"\\\\?\\C:\\" + wide_folders + L"\\*.t?t"},
		{"a name past what Windows opens", std::string(40000, 'n'),
		 false, L""},
	};
	for (const auto &row : rows) {
		static wchar_t out[wide_name_room];
		bool made = wide_name(row.name.c_str(), out);
		EXPECT_EQ(made, row.made) << row.what;
		if (made && row.made) {
			EXPECT_TRUE(out == row.want)
				<< row.what << "\n got:  " << shown(out)
				<< "\n want: " << shown(row.want);
		}
	}
}

} // namespace
