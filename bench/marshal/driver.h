// The drivers of the side-by-side comparisons run each side as a program of
// its own (both ORBs define the CORBA namespace) and read the rows it prints.
#ifndef DOVA_BENCH_MARSHAL_DRIVER_H
#define DOVA_BENCH_MARSHAL_DRIVER_H

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

extern char **environ;

namespace cmp {

// Runs prog without arguments and gives what it wrote to its standard
// output; false (with a line on stderr) when it cannot run or fails.
inline bool output_of(const char *prog, std::string &out)
{
    int fd[2];
    if (pipe(fd) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
    posix_spawn_file_actions_addclose(&fa, fd[0]);
    char *argv[] = {const_cast<char *>(prog), nullptr};
    pid_t pid;
    const int rc = posix_spawn(&pid, prog, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fd[1]);
    if (rc != 0) {
        close(fd[0]);
        std::fprintf(stderr, "cannot run %s: %s\n", prog, std::strerror(rc));
        return false;
    }
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", prog);
        return false;
    }
    return true;
}

}  // namespace cmp

#endif
