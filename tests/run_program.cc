// Running the linecount binary as a process, for the end-to-end tests.
#include "run_program.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static std::string slurp(const std::string &path)
{
	std::string s;
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr)
		return s;
	char b[4096];
	size_t n;
	while ((n = fread(b, 1, sizeof b, f)) > 0)
		s.append(b, n);
	fclose(f);
	return s;
}

run_result run_linecount(const std::string &dir,
			 const std::vector<std::string> &args, stdin_kind in,
			 const std::string &in_path,
			 const std::string &out_path)
{
	std::string out_file = dir + "/.stdout", err_file = dir + "/.stderr";
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	if (in == STDIN_CLOSED)
		posix_spawn_file_actions_addclose(&fa, 0);
	else
		posix_spawn_file_actions_addopen(
			&fa, 0,
			in == STDIN_FILE ? in_path.c_str() : "/dev/null",
			O_RDONLY, 0);
	if (out_path == "-")
		posix_spawn_file_actions_addclose(&fa, 1);
	else
		posix_spawn_file_actions_addopen(
			&fa, 1,
			out_path.empty() ? out_file.c_str() : out_path.c_str(),
			O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(),
					 O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());

	std::vector<char *> argv;
	argv.push_back((char *)LINECOUNT_BIN);
	for (const std::string &a : args)
		argv.push_back((char *)a.c_str());
	argv.push_back(nullptr);

	pid_t pid;
	int rc = posix_spawn(&pid, LINECOUNT_BIN, &fa, nullptr, argv.data(),
			     environ);
	posix_spawn_file_actions_destroy(&fa);
	if (rc != 0)
		return {"", "spawn failed", -2};

	// A run that hangs is a failure, not a stuck test.
	int status = 0;
	bool timed_out = true;
	for (int i = 0; i < 6000; i++) {
		if (waitpid(pid, &status, WNOHANG) == pid) {
			timed_out = false;
			break;
		}
		struct timespec ts = {0, 5000000};
		nanosleep(&ts, nullptr);
	}
	if (timed_out) {
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
	}
	run_result r;
	r.out = out_path.empty() ? slurp(out_file) : "";
	r.err = slurp(err_file);
	r.status = timed_out           ? -1
		   : WIFEXITED(status) ? WEXITSTATUS(status)
				       : 128 + WTERMSIG(status);
	return r;
}
