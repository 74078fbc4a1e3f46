// Linux's folders, read with getdents64(2), whose entries say their kind
// without a look at each.
#include "platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int folder_open(int in, const char *path, const char *)
{
	int fd = openat(in == folder_none ? AT_FDCWD : in, path,
			O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
	if (fd == -1)
		return errno == EMFILE || errno == ENFILE ? file_no_handles
							  : -1;
	return fd;
}

void folder_close(int folder)
{
	close(folder);
}

// The kernel's own record of an entry.
struct dirent64_record {
	uint64_t ino; // cppcheck-suppress unusedStructMember
	int64_t off;  // cppcheck-suppress unusedStructMember
	unsigned short reclen;
	unsigned char type;
	char name[1];
};

// A file system that does not say an entry's kind (DT_UNKNOWN) is asked,
// without following a link.
static int kind_of(int folder, const dirent64_record *d)
{
	unsigned char t = d->type;
	if (t == 0) {
		struct stat st;
		if (fstatat(folder, d->name, &st, AT_SYMLINK_NOFOLLOW) != 0)
			return -1;
		t = S_ISREG(st.st_mode) ? 8 : S_ISDIR(st.st_mode) ? 4 : 1;
	}
	return t == 8 ? entry_file : t == 4 ? entry_folder : entry_other;
}

// The records take more room than the packed entries made of them, so a
// read of half the room always fits. A read whose records were all left
// out is no end: the next is made.
long folder_read(int folder, unsigned char *buf, size_t n)
{
	alignas(8) unsigned char records[32 << 10];
	size_t room = n / 2 < sizeof records ? n / 2 : sizeof records;
	size_t used = 0;
	while (used == 0) {
		long got;
		do
			got = syscall(SYS_getdents64, folder, records, room);
		while (got == -1 && errno == EINTR);
		if (got <= 0)
			return got < 0 ? -1 : 0;
		for (long at = 0; at < got;) {
			const dirent64_record *d =
				(const dirent64_record *)(records + at);
			at += d->reclen;
			const char *name = d->name;
			if (name[0] == '.' &&
			    (name[1] == '\0' ||
			     (name[1] == '.' && name[2] == '\0')))
				continue;
			int kind = kind_of(folder, d);
			if (kind != entry_file && kind != entry_folder)
				continue;
			buf[used++] = (unsigned char)kind;
			for (size_t k = 0; name[k] != '\0'; k++)
				buf[used++] = (unsigned char)name[k];
			buf[used++] = '\0';
		}
	}
	return (long)used;
}
