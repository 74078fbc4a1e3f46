// The DOS start-up: the stack and the BSS, the critical-error handler,
// then main() with the argument vector.
#include "dos.h"
#include "platform.h"

int main(int argc, char *argv[]);
extern "C" [[noreturn]] void dos_start();

// DOS loads a .COM program with CS, DS, ES and SS all at its segment,
// in a memory block that may be smaller than 64 KiB, and SP somewhere
// near the top: DOSBox sets 0xFFFE whatever the block's size, MS-DOS
// lowers it in a small block. So the start-up trusts neither: it reads
// the block's end from the PSP (the word at offset 2 is the segment just
// past the block), refuses to run when the image, its BSS and its stack
// do not fit, and puts SP at the top of the block, at most 0xFFFE. The
// refusal borrows the PSP's command tail as the stack for its two DOS
// calls, since the block's end may lie below SP.
//
// The compiler's code uses the 386's 32-bit registers, so the start-up
// then makes sure there is a 386, in 8086 code: the 8086 keeps bits 12
// to 15 of FLAGS set, the 286 in real mode keeps them clear, the 386
// keeps some of what is written. FLAGS are then put back as they were.
// The compiler's code addresses through 32-bit registers, so the top
// half of ESP must be 0.
asm(".section .text.start, \"ax\"\n"
    ".globl _start\n"
    ".code16\n"
    "_start:\n"
    "	cld\n"
    "	movw 2, %ax\n"
    "	movw %cs, %dx\n"
    "	subw %dx, %ax\n"
    "	jb 1f\n"
    "	cmpw $stack_paragraphs, %ax\n"
    "	jb 1f\n"
    "	movw $0xfffe, %sp\n"
    "	cmpw $0x1000, %ax\n"
    "	jae 4f\n"
    "	movb $4, %cl\n"
    "	shlw %cl, %ax\n"
    "	movw %ax, %sp\n"
    "4:	pushf\n"
    "	popw %bx\n"
    "	movw %bx, %ax\n"
    "	andw $0x0fff, %ax\n"
    "	call flags_kept\n"
    "	andw $0xf000, %ax\n"
    "	cmpw $0xf000, %ax\n"
    "	je 2f\n"
    "	movw %bx, %ax\n"
    "	orw $0xf000, %ax\n"
    "	call flags_kept\n"
    "	testw $0xf000, %ax\n"
    "	jz 2f\n"
    "	movw $bss_start, %di\n"
    "	movw $bss_end, %cx\n"
    "	subw %di, %cx\n"
    "	xorb %al, %al\n"
    "	rep stosb\n"
    ".code16gcc\n"
    "	movzwl %sp, %esp\n"
    "	calll dos_start\n"
    ".code16\n"
    // 40h writes CX bytes to handle BX, standard error; 4Ch ends with
    // error level 255.
    "1:	movw $0x100, %sp\n"
    "	movw $no_memory, %dx\n"
    "	movw $(no_386 - no_memory), %cx\n"
    "	jmp 3f\n"
    "2:	movw $no_386, %dx\n"
    "	movw $(messages_end - no_386), %cx\n"
    "3:	movb $0x40, %ah\n"
    "	movw $2, %bx\n"
    "	int $0x21\n"
    "	movw $0x4cff, %ax\n"
    "	int $0x21\n"
    "no_memory: .ascii \"" MESSAGE_NO_DOS_MEMORY "\\r\\n\"\n"
    "no_386: .ascii \"" MESSAGE_NO_386 "\\r\\n\"\n"
    "messages_end:\n"
    // Writes AX to FLAGS, reads back into AX what the CPU kept, and puts
    // back the FLAGS held in BX.
    "flags_kept:\n"
    "	pushw %ax\n"
    "	popf\n"
    "	pushf\n"
    "	popw %ax\n"
    "	pushw %bx\n"
    "	popf\n"
    "	ret\n"
    // DOS calls INT 24h on a critical error, such as a drive that is not
    // ready, and would ask the user Abort, Retry, Fail; AL = 3 answers
    // Fail, so the call simply fails and the program goes on.
    "dos_critical_error:\n"
    "	movb $3, %al\n"
    "	iret\n"
    ".code16gcc\n"
    ".text\n");

extern "C" void dos_critical_error();

static start_failure arguments_failed;
static const char *unread_name;

void dos_start()
{
	// 2524h sets the INT 24h vector, before any file is opened.
	dos_regs r = {0x2524, 0, 0,
		      dos_offset((const void *)dos_critical_error), false};
	dos_call(&r);

	char **argv;
	int argc = dos_arguments(&argv, &arguments_failed, &unread_name);
	dos_exit(main(argc, argv));
}

// The arguments were made before main(), as a DOS C library's start-up
// made them; what failed is told now, for main() to say.
start_failure platform_start(int *, char ***, const char **unread)
{
	*unread = unread_name;
	return arguments_failed;
}
