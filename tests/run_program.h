// Running the linecount binary as a process, for the end-to-end tests.
#ifndef LINECOUNT_RUN_PROGRAM_H
#define LINECOUNT_RUN_PROGRAM_H

#include <string>
#include <vector>

// Running build/linecount.
enum stdin_kind {
	STDIN_NULL,
	STDIN_FILE,
	STDIN_CLOSED
};
struct run_result {
	std::string out;
	std::string err;
	int status; // exit status, or 128 + signal, or -1 on a timeout
};
// Runs the binary in dir with args; stdout goes to out_path when given.
run_result run_linecount(const std::string &dir,
			 const std::vector<std::string> &args,
			 stdin_kind in = STDIN_NULL,
			 const std::string &in_path = "",
			 const std::string &out_path = "");

#endif
