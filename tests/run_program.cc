// Running the linecount binary as a process, for the end-to-end tests.
#include "run_program.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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

static void sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, nullptr);
}

// Where the child's standard output goes: a file (out_path, or dir's
// .stdout when empty), closed ("-"), or a descriptor of the test's.
// Standard input is in_fd where it is one, as STDIN_KEY_LATER's pipe's
// read end is; standard error dir's .stderr, or err_fd where it is one.
struct child_setup {
	stdin_kind in;
	std::string in_path;
	int in_fd;
	std::string out_path;
	int out_fd;
	std::string cwd;
	int err_fd = -1;
};

static pid_t spawn(const std::string &dir, const std::string &program,
		   const std::vector<std::string> &args,
		   const child_setup &setup)
{
	std::string out_file = dir + "/.stdout", err_file = dir + "/.stderr";
	std::string cwd = setup.cwd.empty() ? dir : dir + "/" + setup.cwd;
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	if (setup.in_fd != -1)
		posix_spawn_file_actions_adddup2(&fa, setup.in_fd, 0);
	else if (setup.in == STDIN_CLOSED)
		posix_spawn_file_actions_addclose(&fa, 0);
	else
		posix_spawn_file_actions_addopen(&fa, 0,
						 setup.in == STDIN_FILE
							 ? setup.in_path.c_str()
							 : "/dev/null",
						 O_RDONLY, 0);
	if (setup.out_fd != -1)
		posix_spawn_file_actions_adddup2(&fa, setup.out_fd, 1);
	else if (setup.out_path == "-")
		posix_spawn_file_actions_addclose(&fa, 1);
	else
		posix_spawn_file_actions_addopen(
			&fa, 1,
			setup.out_path.empty() ? out_file.c_str()
					       : setup.out_path.c_str(),
			O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (setup.err_fd != -1)
		posix_spawn_file_actions_adddup2(&fa, setup.err_fd, 2);
	else
		posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(),
						 O_WRONLY | O_CREAT | O_TRUNC,
						 0644);
	posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

	std::vector<char *> argv;
	argv.push_back((char *)program.c_str());
	for (const std::string &a : args)
		argv.push_back((char *)a.c_str());
	argv.push_back(nullptr);

	pid_t pid;
	int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(),
			     environ);
	posix_spawn_file_actions_destroy(&fa);
	return rc == 0 ? pid : -1;
}

static int exit_status(int status)
{
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A run that hangs is a failure, not a stuck test. *switches: the times
// it gave up its CPU to wait, where asked.
static int wait_child(pid_t pid, long *switches = nullptr)
{
	int status = 0;
	struct rusage used = {};
	for (int i = 0; i < 6000; i++) {
		if (wait4(pid, &status, WNOHANG, &used) == pid) {
			if (switches != nullptr)
				*switches = used.ru_nvcsw;
			return exit_status(status);
		}
		sleep_ms(5);
	}
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return -1;
}

static run_result run(const std::string &dir, const std::string &program,
		      const std::vector<std::string> &args,
		      const child_setup &setup)
{
	pid_t pid = spawn(dir, program, args, setup);
	if (pid == -1)
		return {"", "spawn failed", -2};
	run_result r;
	r.status = wait_child(pid, &r.switches);
	r.out = setup.out_path.empty() ? slurp(dir + "/.stdout") : "";
	r.err = slurp(dir + "/.stderr");
	return r;
}

// The report is out once standard output holds its two lines.
static bool report_out(const std::string &path)
{
	std::string out = slurp(path);
	return std::count(out.begin(), out.end(), '\n') >= 2;
}

// Runs the binary with standard input an empty non-blocking pipe. Once the
// report is out, it is given the pause the terminal tests give it to end
// wrongly; only then is the key written, and the end waited for.
static run_result run_key_later(const std::string &dir,
				const std::vector<std::string> &args,
				child_setup setup)
{
	// O_NONBLOCK is on the pipe's open file, so the child's standard
	// input, a copy of the read end, is non-blocking too. The test keeps
	// a read end as well, so that the key cannot raise SIGPIPE.
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0 ||
	    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK) != 0)
		return {"", "pipe failed", -2};
	setup.in_fd = fds[0];
	pid_t pid = spawn(dir, LINECOUNT_BIN, args, setup);
	if (pid == -1) {
		close(fds[0]);
		close(fds[1]);
		return {"", "spawn failed", -2};
	}

	std::string out_file =
		setup.out_path.empty() ? dir + "/.stdout" : setup.out_path;
	int status;
	bool ended = false;
	for (int waited = 0; !ended && !report_out(out_file) && waited < 30000;
	     waited += 5) {
		sleep_ms(5);
		ended = waitpid(pid, &status, WNOHANG) == pid;
	}
	if (!ended) {
		sleep_ms(200);
		ended = waitpid(pid, &status, WNOHANG) == pid;
	}
	run_result r;
	r.ended_before_key = ended;
	if (ended) {
		r.status = exit_status(status);
	} else {
		if (write(fds[1], "k", 1) != 1)
			kill(pid, SIGKILL);
		r.status = wait_child(pid);
	}
	close(fds[0]);
	close(fds[1]);
	r.out = setup.out_path.empty() ? slurp(out_file) : "";
	r.err = slurp(dir + "/.stderr");
	return r;
}

run_result run_linecount(const std::string &dir,
			 const std::vector<std::string> &args, stdin_kind in,
			 const std::string &in_path,
			 const std::string &out_path, const std::string &cwd)
{
	if (in == STDIN_KEY_LATER)
		return run_key_later(dir, args,
				     {in, "", -1, out_path, -1, cwd});
	return run(dir, LINECOUNT_BIN, args,
		   {in, in_path, -1, out_path, -1, cwd});
}

run_result run_command(const std::string &dir, const std::string &program,
		       const std::vector<std::string> &args)
{
	return run(dir, program, args, {STDIN_NULL, "", -1, "", -1, ""});
}

run_result run_linecount_slow_pipe(const std::string &dir,
				   const std::vector<std::string> &args)
{
	// O_NONBLOCK is on the pipe's open file, so the child's standard
	// output, a copy of the write end, is non-blocking too.
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0 ||
	    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK) != 0)
		return {"", "pipe failed", -2};
	pid_t pid = spawn(dir, LINECOUNT_BIN, args,
			  {STDIN_NULL, "", -1, "pipe", fds[1], ""});
	close(fds[1]);
	if (pid == -1) {
		close(fds[0]);
		return {"", "spawn failed", -2};
	}

	// Nothing is read until the pipe is full, so that the child meets
	// EAGAIN; then a little at a time, until the end of the output, or
	// the child has ended and what it left is read.
	run_result r;
	r.status = -1;
	int held = 0;
	for (int waited = 0; waited < 10000 && held < 65536; waited += 5) {
		sleep_ms(5);
		if (ioctl(fds[0], FIONREAD, &held) != 0)
			break;
	}
	for (int waited = 0; waited < 30000; waited += 2) {
		struct pollfd p = {fds[0], POLLIN, 0};
		if (poll(&p, 1, 1) == 1) {
			char b[1024];
			ssize_t n = read(fds[0], b, sizeof b);
			if (n <= 0)
				break;
			r.out.append(b, (size_t)n);
			sleep_ms(1);
			continue;
		}
		int status;
		if (waitpid(pid, &status, WNOHANG) == pid) {
			r.status = exit_status(status);
			pid = -1;
			fcntl(fds[0], F_SETFL, O_NONBLOCK);
			char b[4096];
			ssize_t n;
			while ((n = read(fds[0], b, sizeof b)) > 0)
				r.out.append(b, (size_t)n);
			break;
		}
	}
	close(fds[0]);
	if (pid != -1)
		r.status = wait_child(pid);
	r.err = slurp(dir + "/.stderr");
	return r;
}

background_run start_background(const std::string &dir,
				const std::string &program,
				const std::vector<std::string> &args,
				const std::string &ready)
{
	background_run b = {-1, -1, -1, "", false};
	int in[2], out[2];
	if (pipe2(in, O_CLOEXEC) != 0)
		return b;
	if (pipe2(out, O_CLOEXEC) != 0) {
		close(in[0]);
		close(in[1]);
		return b;
	}
	b.pid = spawn(dir, program, args,
		      {STDIN_NULL, "", in[0], "pipe", out[1], "", out[1]});
	close(in[0]);
	close(out[1]);
	b.in = in[1];
	b.out = out[0];
	if (b.pid == -1) {
		b.said = "spawn failed";
		return b;
	}
	// It has ended, or said what it had to, when its output ends.
	for (int waited = 0; waited < 60000 && !b.ready; waited += 5) {
		struct pollfd p = {b.out, POLLIN, 0};
		if (poll(&p, 1, 5) != 1)
			continue;
		char c[256];
		ssize_t n = read(b.out, c, sizeof c);
		if (n <= 0)
			break;
		b.said.append(c, (size_t)n);
		b.ready = b.said.size() >= ready.size() &&
			  b.said.compare(b.said.size() - ready.size(),
					 ready.size(), ready) == 0;
	}
	return b;
}

int end_background(background_run *b)
{
	if (b->in != -1)
		close(b->in);
	int status = b->pid == -1 ? -2 : wait_child(b->pid);
	if (b->out != -1)
		close(b->out);
	b->pid = b->in = b->out = -1;
	return status;
}
