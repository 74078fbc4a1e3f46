// What Windows' folders, opened for the walks, tell the opens of their
// files.
#ifndef LINECOUNT_WINDOWS_FOLDERS_H
#define LINECOUNT_WINDOWS_FOLDERS_H

#include <windows.h>

// The whole path of an open folder, with the \\?\ prefix and ending in a
// separator: a file of the folder is this and its name as the folder
// lists it, of wide_name_room units at most with the NUL.
const wchar_t *folder_path(int folder);

// Whether a reparse point of this tag holds its own data, as OneDrive's
// files on demand and deduplicated or compressed files do, and is walked
// as the file or folder it is. One that stands for another entry (a
// symbolic link, a junction) or for no file at all (a socket, a FIFO or
// device of WSL) is not, and neither is one whose tag is not told.
bool reparse_holds_data(DWORD tag);

#endif
