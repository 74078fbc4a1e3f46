// Windows' folders for the walks. Windows opens no name within a
// folder's handle, so a folder here is a slot of a table of its own,
// holding the folder's whole path, from which its search and the opens
// of its files start.
#include "platform.h"

#include "folders.h"
#include "wide_name.h"

#include <wchar.h>

struct open_folder {
	bool used;
	bool ended;
	bool held;     // found is an entry the last read had no room for
	HANDLE search; // INVALID_HANDLE_VALUE until the first read
	size_t length; // of path, without its NUL
	// wide_name_room units, kept with the slot for its next folder.
	wchar_t *path;
	WIN32_FIND_DATAW found;
};

// Each thread holds a few folders at once: those whose files it opens
// (walk_opener_most), the one it reads, and the one before while it opens
// a long path a part at a time; the table has room for many more threads
// than run.
static const int most_folders = 256;
static open_folder folders[most_folders];
static SRWLOCK folders_lock = SRWLOCK_INIT;

// Threads open and close folders at once; a slot, once taken, is its
// thread's alone until it is closed.
static int take_slot()
{
	AcquireSRWLockExclusive(&folders_lock);
	int f = 0;
	while (f < most_folders && folders[f].used)
		f++;
	if (f < most_folders)
		folders[f].used = true;
	ReleaseSRWLockExclusive(&folders_lock);
	return f < most_folders ? f : -1;
}

static void give_slot(int f)
{
	AcquireSRWLockExclusive(&folders_lock);
	folders[f].used = false;
	ReleaseSRWLockExclusive(&folders_lock);
}

static bool is_folder(const wchar_t *path)
{
	DWORD a = GetFileAttributesW(path);
	return a != INVALID_FILE_ATTRIBUTES &&
	       (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows opens nothing within a folder, so only the whole path counts:
// where the walk opens a long path a part at a time, each part opens as
// the whole path.
int folder_open(int, const char *, const char *whole)
{
	int f = take_slot();
	if (f == -1)
		return file_no_handles;
	open_folder *d = &folders[f];
	if (d->path == nullptr)
		d->path =
			(wchar_t *)memory_get(wide_name_room * sizeof(wchar_t));
	size_t n = 0;
	bool opened = d->path != nullptr && wide_whole_name(whole, d->path) &&
		      is_folder(d->path);
	if (opened) {
		n = wcslen(d->path);
		if (n > 0 && d->path[n - 1] != L'\\') {
			d->path[n++] = L'\\';
			d->path[n] = L'\0';
		}
		// Room for the search's pattern, *, and the NUL.
		opened = n + 2 <= wide_name_room;
	}
	if (!opened) {
		give_slot(f);
		return -1;
	}
	d->length = n;
	d->search = INVALID_HANDLE_VALUE;
	d->ended = false;
	d->held = false;
	return f;
}

const wchar_t *folder_path(int folder)
{
	return folders[folder].path;
}

void folder_close(int folder)
{
	open_folder *d = &folders[folder];
	if (d->search != INVALID_HANDLE_VALUE)
		FindClose(d->search);
	give_slot(folder);
}

// WSL's tags for its FIFOs and devices, which the system's headers lack.
static const DWORD tag_wsl_fifo = 0x80000024;
static const DWORD tag_wsl_character_device = 0x80000025;
static const DWORD tag_wsl_block_device = 0x80000026;

// A name surrogate is an entry that stands for another. Wine tells no tag
// of the links it shows as reparse points.
bool reparse_holds_data(DWORD tag)
{
	return tag != 0 && !IsReparseTagNameSurrogate(tag) &&
	       tag != (DWORD)IO_REPARSE_TAG_APPEXECLINK &&
	       tag != (DWORD)IO_REPARSE_TAG_AF_UNIX && tag != tag_wsl_fifo &&
	       tag != tag_wsl_character_device && tag != tag_wsl_block_device;
}

static entry_kind kind_of(const WIN32_FIND_DATAW *e)
{
	const wchar_t *name = e->cFileName;
	if (name[0] == L'.' &&
	    (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
		return entry_other;
	DWORD a = e->dwFileAttributes;
	// A reparse point's tag is in dwReserved0.
	if ((a & FILE_ATTRIBUTE_DEVICE) != 0 ||
	    ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
	     !reparse_holds_data(e->dwReserved0)))
		return entry_other;
	return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? entry_folder : entry_file;
}

// The folder's next entry into found, or ended set. Returns false where
// the search failed. A folder with no entry at all, as an empty drive,
// is not found by its pattern.
static bool next_entry(open_folder *d)
{
	if (d->search != INVALID_HANDLE_VALUE) {
		if (FindNextFileW(d->search, &d->found))
			return true;
		d->ended = GetLastError() == ERROR_NO_MORE_FILES;
		return d->ended;
	}
	d->path[d->length] = L'*';
	d->path[d->length + 1] = L'\0';
	d->search = FindFirstFileExW(d->path, FindExInfoBasic, &d->found,
				     FindExSearchNameMatch, nullptr,
				     FIND_FIRST_EX_LARGE_FETCH);
	DWORD failure = GetLastError();
	d->path[d->length] = L'\0';
	if (d->search != INVALID_HANDLE_VALUE)
		return true;
	d->ended = failure == ERROR_FILE_NOT_FOUND;
	return d->ended;
}

// The most room the conversion is given, as its int: no name takes more
// than a few hundred bytes of UTF-8.
static const size_t most_name = 4096;

// A name that is not UTF-16, which UTF-8 cannot carry, fails the read:
// made of replacement letters, it would open another file or none.
long folder_read(int folder, unsigned char *buf, size_t n)
{
	open_folder *d = &folders[folder];
	size_t used = 0;
	while (!d->ended) {
		if (!d->held && !next_entry(d))
			return -1;
		if (d->ended)
			break;
		d->held = true;
		entry_kind kind = kind_of(&d->found);
		if (kind != entry_other) {
			// Given no room at all, the conversion would only
			// measure the name.
			if (n - used < 2)
				break;
			size_t room = n - used - 1;
			int got = WideCharToMultiByte(
				CP_UTF8, WC_ERR_INVALID_CHARS,
				d->found.cFileName, -1, (char *)buf + used + 1,
				(int)(room < most_name ? room : most_name),
				nullptr, nullptr);
			if (got == 0) {
				if (GetLastError() ==
					    ERROR_INSUFFICIENT_BUFFER &&
				    used > 0)
					break;
				return -1;
			}
			buf[used] = kind;
			used += 1 + (size_t)got;
		}
		d->held = false;
	}
	return (long)used;
}

char folder_separator()
{
	return '\\';
}
