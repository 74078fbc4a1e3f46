// Folders on a POSIX system other than Linux, read with readdir(3), each
// entry's kind asked without following a link.
#include "platform.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The stream of each folder being read, by its handle; a handle past the
// table is no folder here.
static const int most_folders = 4096;
static DIR *streams[most_folders];

int folder_open(int in, const char *path, const char *)
{
	int fd = openat(in == folder_none ? AT_FDCWD : in, path,
			O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
	if (fd == -1)
		return errno == EMFILE || errno == ENFILE ? file_no_handles
							  : -1;
	if (fd >= most_folders) {
		close(fd);
		return file_no_handles;
	}
	return fd;
}

void folder_close(int folder)
{
	if (streams[folder] != nullptr) {
		closedir(streams[folder]);
		streams[folder] = nullptr;
		return;
	}
	close(folder);
}

// Room for the longest entry: its kind, a name of NAME_MAX bytes at most
// on every system here, and its NUL.
static const size_t most_entry = 1 + 1024 + 1;

long folder_read(int folder, unsigned char *buf, size_t n)
{
	if (streams[folder] == nullptr) {
		// The stream takes the handle, which keeps its number.
		streams[folder] = fdopendir(folder);
		if (streams[folder] == nullptr)
			return -1;
	}
	DIR *d = streams[folder];
	size_t used = 0;
	while (n - used >= most_entry) {
		errno = 0;
		struct dirent *e = readdir(d);
		if (e == nullptr)
			return errno != 0 ? -1 : (long)used;
		const char *name = e->d_name;
		if (name[0] == '.' &&
		    (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
			continue;
		struct stat st;
		if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
			continue;
		unsigned char kind = S_ISREG(st.st_mode)   ? entry_file
				     : S_ISDIR(st.st_mode) ? entry_folder
							   : entry_other;
		size_t len = 0;
		while (name[len] != '\0')
			len++;
		if (kind == entry_other || len + 2 > most_entry)
			continue;
		buf[used++] = kind;
		for (size_t k = 0; k <= len; k++)
			buf[used++] = (unsigned char)name[k];
	}
	return (long)used;
}
