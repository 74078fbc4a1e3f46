// The DOS start-up: the stack and the BSS, the critical-error handler,
// then main() with the argument vector.
#include "dos.h"

int main(int argc, char *argv[]);
extern "C" [[noreturn]] void dos_start();

// DOS loads a .COM program with CS, DS, ES and SS all at its segment and
// SP at the top of it, or lower when memory is short. The compiler's code
// addresses through 32-bit registers, so the top half of ESP must be 0.
asm(".section .text.start, \"ax\"\n"
    ".globl _start\n"
    "_start:\n"
    "	cld\n"
    "	cmpw $stack_floor, %sp\n"
    "	jb 1f\n"
    "	movw $bss_start, %di\n"
    "	movw $bss_end, %cx\n"
    "	subw %di, %cx\n"
    "	xorb %al, %al\n"
    "	rep stosb\n"
    "	movzwl %sp, %esp\n"
    "	calll dos_start\n"
    // 09h writes a $-terminated string; 4Ch ends with error level 255.
    "1:	movw $no_memory, %dx\n"
    "	movb $0x09, %ah\n"
    "	int $0x21\n"
    "	movw $0x4cff, %ax\n"
    "	int $0x21\n"
    "no_memory: .ascii \"Not enough memory\\r\\n$\"\n"
    // DOS calls INT 24h on a critical error, such as a drive that is not
    // ready, and would ask the user Abort, Retry, Fail; AL = 3 answers
    // Fail, so the call simply fails and the program goes on.
    ".code16\n"
    "dos_critical_error:\n"
    "	movb $3, %al\n"
    "	iret\n"
    ".code16gcc\n"
    ".text\n");

extern "C" void dos_critical_error();

void dos_start()
{
	// 2524h sets the INT 24h vector, before any file is opened.
	dos_regs r = {0x2524, 0, 0,
		      dos_offset((const void *)dos_critical_error), false};
	dos_call(&r);

	char **argv;
	int argc = dos_arguments(&argv);
	dos_exit(main(argc, argv));
}
