/* A DOS .COM program: one flat image that DOS loads at offset 0x100 of a
   segment that it also gives to the data and the stack. */
OUTPUT_FORMAT(binary)
ENTRY(_start)

/* The program segment prefix, where DOS leaves the command tail. */
dos_psp = 0;

/* Bytes kept free for the stack above the image. */
stack_size = 0x1800;

SECTIONS
{
	. = 0x100;
	.text : { *(.text.start) *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	/* The start-up runs no constructors: there must be none. */
	.init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
	.bss (NOLOAD) : {
		bss_start = .;
		*(.bss .bss.*) *(COMMON)
		bss_end = .;
	}
	stack_floor = bss_end + stack_size;
	/* The smallest memory block, in paragraphs, the program runs in. */
	stack_paragraphs = (stack_floor + 15) / 16;
	/DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) }
}

ASSERT(SIZEOF(.init_array) == 0, "static constructors would never run")
ASSERT(stack_floor <= 0xfff0, "the program and its stack exceed 64 KiB")
