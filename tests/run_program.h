// Running the linecount binary as a process, for the end-to-end tests.
#ifndef LINECOUNT_RUN_PROGRAM_H
#define LINECOUNT_RUN_PROGRAM_H

#include <string>
#include <sys/types.h>
#include <vector>

// Running build/linecount. STDIN_KEY_LATER is an empty pipe set
// non-blocking, as a caller may leave it: a key is written to it only
// once the report is out and the program has kept waiting for a while.
enum stdin_kind {
	STDIN_NULL,
	STDIN_FILE,
	STDIN_CLOSED,
	STDIN_KEY_LATER
};
struct run_result {
	std::string out;
	std::string err;
	int status; // exit status, or 128 + signal, or -1 on a timeout
	// With STDIN_KEY_LATER: it ended before the key was written.
	bool ended_before_key = false;
	// Its voluntary context switches: the times it waited.
	long switches = 0;
};
// Runs the binary in dir with args; stdout goes to out_path when given.
// With cwd, it runs in that folder of dir instead.
run_result
run_linecount(const std::string &dir, const std::vector<std::string> &args,
	      stdin_kind in = STDIN_NULL, const std::string &in_path = "",
	      const std::string &out_path = "", const std::string &cwd = "");

// Runs another program in dir the same way, standard input from
// /dev/null: how the Windows tests reach cmd.exe.
run_result run_command(const std::string &dir, const std::string &program,
		       const std::vector<std::string> &args);

// Runs the binary in dir with its standard output on a pipe that it finds
// non-blocking, read slowly: the pipe fills (64 KiB) and the binary meets
// EAGAIN.
run_result run_linecount_slow_pipe(const std::string &dir,
				   const std::vector<std::string> &args);

// A program left running while the test runs others, such as one that
// holds a file open: its standard input is a pipe of the test's, whose
// end tells it to end, and its standard output and error another.
struct background_run {
	pid_t pid;
	int in;           // the write end of its standard input
	int out;          // the read end of its standard output and error
	std::string said; // what it wrote until it was ready, or ended
	bool ready;
};

// Starts program in dir with args, and reads what it writes until that
// ends with ready, it ends, or 60 s have passed.
background_run start_background(const std::string &dir,
				const std::string &program,
				const std::vector<std::string> &args,
				const std::string &ready);

// Ends its standard input and waits for it to end, as a run is waited
// for: its status as run_result's, -2 when it never started.
int end_background(background_run *b);

#endif
