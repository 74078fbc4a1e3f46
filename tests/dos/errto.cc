// ERRTO [/C] [/Kn] [/G] NAME PROGRAM [ARGUMENTS]: a test tool for
// DOSBox, whose shell cannot redirect standard error. Runs PROGRAM (a
// full file name) with the rest of the command tail as typed, its
// standard error written to NAME.ERR and its error level, in decimal, to
// NAME.ST; standard input and output are left as they are, or with /C
// standard output closed. /Kn keeps n paragraphs more for ERRTO
// (decimal), which leaves the child that much less memory. /G puts a
// guard of 64 KiB right above the child's memory block, and adds to
// NAME.ERR when the child wrote to it.
#include "dos/dos.h"
#include "platform.h"

static uint16_t data_segment()
{
	uint16_t ds;
	asm("movw %%ds, %0" : "=r"(ds));
	return ds;
}

// The EXEC parameter block of 4B00h, in words: the environment (0: a
// copy of ours), then far pointers, offset and segment, to the command
// tail and to two FCBs, which are the PSP's own.
static uint16_t exec_block[7];
static unsigned char child_tail[128];

// Where the saved stack goes while the child runs: DOS 2 lost SS:SP over
// EXEC, and it costs nothing to keep them anyway.
static uint16_t saved_ss, saved_sp;

static bool exec(const char *program)
{
	uint16_t seg = data_segment();
	const uint16_t block[7] = {
		0, dos_offset(child_tail), seg, 0x5c, seg, 0x6c, seg};
	for (int i = 0; i < 7; i++)
		exec_block[i] = block[i];
	uint16_t dx = dos_offset(program), bx = dos_offset(exec_block);
	bool carry;
	asm volatile("pushl %%ebp\n"
		     "pushw %%ds\n"
		     "pushw %%es\n"
		     "movw %%ss, %[ss]\n"
		     "movw %%sp, %[sp]\n"
		     "movw $0x4b00, %%ax\n"
		     "int $0x21\n"
		     "cli\n"
		     "movw %%cs:%[ss], %%ss\n"
		     "movw %%cs:%[sp], %%sp\n"
		     "sti\n"
		     "popw %%es\n"
		     "popw %%ds\n"
		     "popl %%ebp\n"
		     : "=@ccc"(carry), "+d"(dx),
		       "+b"(bx), [ss] "+m"(saved_ss), [sp] "+m"(saved_sp)
		     :
		     : "eax", "ecx", "esi", "edi", "memory");
	return !carry;
}

// ERRTO takes its own words as typed, and hands the rest of the tail on
// as it is: expanding patterns and response files is for the program it
// runs.
static char words[2][80];
static char *word_vector[4] = {words[0], words[0], words[1], nullptr};
static const unsigned char *tail_rest, *tail_end;
static bool close_output;
static unsigned keep_more;
static bool guard;

static unsigned next_word(const unsigned char **p, char *w)
{
	while (*p < tail_end && (**p == ' ' || **p == '\t'))
		(*p)++;
	unsigned len = 0;
	while (*p < tail_end && **p != ' ' && **p != '\t' && **p != '\r' &&
	       len + 1 < sizeof words[0])
		w[len++] = (char)*(*p)++;
	w[len] = '\0';
	return len;
}

int dos_arguments(char ***argv, start_failure *failure,
		  const char **unread_file)
{
	*failure = start_done;
	*unread_file = "";
	const unsigned char *p = dos_psp + 0x81;
	tail_end = p + dos_psp[0x80];
	unsigned len = next_word(&p, words[0]);
	while (len >= 2 && words[0][0] == '/') {
		char option = (char)(words[0][1] | 0x20);
		if (option == 'c' && len == 2) {
			// The program runs with its standard output closed.
			close_output = true;
		} else if (option == 'g' && len == 2) {
			guard = true;
		} else if (option == 'k') {
			for (unsigned i = 2; i < len; i++)
				keep_more = keep_more * 10 +
					    (unsigned)(words[0][i] - '0');
		} else {
			break;
		}
		len = next_word(&p, words[0]);
	}
	int n = len > 0 ? 2 : 1;
	if (next_word(&p, words[1]) > 0)
		n++;
	tail_rest = p;
	*argv = word_vector;
	return n;
}

// The guard's pattern, in each of its 0x8000 words.
static const uint16_t guard_word = 0xa55a;

// Allocates 64 KiB at the top of the free memory, below which the child
// will be given its block, and fills it with the pattern; 0 if it fails.
static uint16_t make_guard()
{
	// 58h gets and sets the allocation strategy: 2 is last fit.
	dos_regs r = {0x5800, 0, 0, 0, false};
	dos_call(&r);
	uint16_t strategy = r.ax;
	r = {0x5801, 2, 0, 0, false};
	dos_call(&r);
	r = {0x4800, 0x1000, 0, 0, false};
	dos_call(&r);
	uint16_t seg = r.carry ? 0 : r.ax;
	r = {0x5801, strategy, 0, 0, false};
	dos_call(&r);
	if (seg != 0)
		asm volatile("pushw %%es\n"
			     "movw %w0, %%es\n"
			     "xorl %%edi, %%edi\n"
			     "movl $0x8000, %%ecx\n"
			     "rep stosw\n"
			     "popw %%es\n"
			     :
			     : "r"(seg), "a"(guard_word)
			     : "ecx", "edi", "memory");
	return seg;
}

static uint16_t far_word(uint16_t seg, uint16_t off)
{
	uint16_t w;
	asm volatile("pushw %%es\n"
		     "movw %w1, %%es\n"
		     "movw %%es:(%%di), %0\n"
		     "popw %%es\n"
		     : "=r"(w)
		     : "r"(seg), "D"(off)
		     : "memory");
	return w;
}

// DOSBox's loader itself writes past a small block: it puts SP at
// 0xFFFE whatever the block's size, leaves there the .COM's return
// address, 0, and below it the IP 100h and the CS it starts the program
// with. So the guard is whole when nothing changed but those three words.
static bool guard_whole(uint16_t seg)
{
	unsigned off = 0;
	while (off < 0x10000 && far_word(seg, (uint16_t)off) == guard_word)
		off += 2;
	if (off == 0x10000)
		return true;
	// The first word changed must be the child's CS:FFFA.
	if (off > 0xfffa || (0xfffa - off) % 16 != 0)
		return false;
	uint16_t cs = (uint16_t)(seg - (0xfffa - off) / 16);
	if (far_word(seg, (uint16_t)off) != 0x100 ||
	    far_word(seg, (uint16_t)(off + 2)) != cs ||
	    far_word(seg, (uint16_t)(off + 4)) != 0)
		return false;
	for (off += 6; off < 0x10000; off += 2)
		if (far_word(seg, (uint16_t)off) != guard_word)
			return false;
	return true;
}

static void write_all(int fd, const char *s)
{
	unsigned n = 0;
	while (s[n] != '\0')
		n++;
	dos_regs r = {0x4000, (uint16_t)fd, (uint16_t)n, dos_offset(s), false};
	dos_call(&r);
}

static int create(const char *base, const char *ext)
{
	char name[80];
	unsigned i = 0;
	for (; i < 70 && base[i] != '\0'; i++)
		name[i] = base[i];
	for (unsigned k = 0; ext[k] != '\0'; k++)
		name[i++] = ext[k];
	name[i] = '\0';
	dos_regs r = {0x3c00, 0, 0, dos_offset(name), false};
	dos_call(&r);
	return r.carry ? -1 : r.ax;
}

int main(int argc, char *argv[])
{
	if (argc < 3) {
		err_write("usage: ERRTO [/C] [/Kn] [/G] NAME PROGRAM "
			  "[ARGUMENTS]\n");
		return 254;
	}

	unsigned n = 0;
	while (tail_rest + n < tail_end && tail_rest[n] != '\r' && n < 126) {
		child_tail[1 + n] = tail_rest[n];
		n++;
	}
	child_tail[0] = (unsigned char)n;
	child_tail[1 + n] = '\r';

	// A .COM program is given all memory: keep 64 KiB, free the rest
	// for the child (4Ah resizes the block at ES).
	dos_regs r = {0x4a00, (uint16_t)(0x1000 + keep_more), 0, 0, false};
	dos_call(&r);
	if (r.carry) {
		err_write("ERRTO: cannot keep the memory asked for\n");
		return 254;
	}

	uint16_t guard_seg = guard ? make_guard() : 0;
	if (guard && guard_seg == 0) {
		err_write("ERRTO: cannot make the guard\n");
		return 254;
	}

	int err = create(argv[1], ".ERR");
	if (err == -1) {
		err_write("ERRTO: cannot create the .ERR file\n");
		return 254;
	}
	// 45h duplicates standard error to keep it; 46h makes handle 2 the
	// file for the child, which inherits it.
	r = {0x4500, 2, 0, 0, false};
	dos_call(&r);
	uint16_t saved = r.ax;
	r = {0x4600, (uint16_t)err, 2, 0, false};
	dos_call(&r);
	file_close(err);

	if (close_output)
		file_close(1);
	bool ran = exec(argv[2]);
	// Handle 2 is still the child's: the note goes after its output.
	if (ran && guard_seg != 0 && !guard_whole(guard_seg))
		write_all(2,
			  "ERRTO: the memory above the block was written\r\n");

	r = {0x4600, saved, 2, 0, false};
	dos_call(&r);
	file_close(saved);
	if (!ran) {
		err_write("ERRTO: cannot run ", argv[2], "\n");
		return 254;
	}

	// 4Dh: the child's error level in AL.
	r = {0x4d00, 0, 0, 0, false};
	dos_call(&r);
	int level = r.ax & 0xff;
	int st = create(argv[1], ".ST");
	if (st != -1) {
		char digits[4] = {(char)('0' + level / 100),
				  (char)('0' + level / 10 % 10),
				  (char)('0' + level % 10), '\0'};
		write_all(st, digits + (level < 10 ? 2 : level < 100 ? 1 : 0));
		file_close(st);
	}
	return level;
}
