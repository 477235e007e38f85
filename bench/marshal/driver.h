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
#include <vector>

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

// One side kept running in its serving mode (harness.h), so that the
// driver can time the two sides in turn, row by row, each in a process set
// up once.
class Served {
public:
    Served() = default;
    Served(const Served &) = delete;
    Served &operator=(const Served &) = delete;
    ~Served() { stop(); }

    // Spawns "prog --serve" and reads its row names.
    bool start(const char *prog)
    {
        int in[2], out[2];
        if (pipe(in) != 0)
            return false;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        char serve[] = "--serve";
        char *argv[] = {const_cast<char *>(prog), serve, nullptr};
        const int rc = posix_spawn(&_pid, prog, &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            close(in[1]);
            close(out[0]);
            _pid = -1;
            std::fprintf(stderr, "cannot run %s: %s\n", prog, std::strerror(rc));
            return false;
        }
        _to = fdopen(in[1], "w");
        _from = fdopen(out[0], "r");
        std::string line;
        while (read_line(line) && line != ".")
            _names.push_back(line);
        if (line != ".") {
            std::fprintf(stderr, "%s gave no row list\n", prog);
            return false;
        }
        return true;
    }

    const std::vector<std::string> &names() const { return _names; }
    bool has(const std::string &name) const
    {
        for (const std::string &n : _names)
            if (n == name)
                return true;
        return false;
    }

    // Times one row; line is the row's output line.
    bool ask(const std::string &name, std::string &line)
    {
        if (!_to || std::fprintf(_to, "%s\n", name.c_str()) < 0 || std::fflush(_to) != 0)
            return false;
        return read_line(line);
    }

    void stop()
    {
        if (_to) {
            std::fputs("\n", _to);
            std::fclose(_to);
            _to = nullptr;
        }
        if (_from) {
            std::fclose(_from);
            _from = nullptr;
        }
        if (_pid > 0) {
            int status = 0;
            waitpid(_pid, &status, 0);
            _pid = -1;
        }
    }

private:
    bool read_line(std::string &line)
    {
        line.clear();
        if (!_from)
            return false;
        int c;
        while ((c = std::fgetc(_from)) != EOF && c != '\n')
            line += char(c);
        return c == '\n';
    }

    pid_t _pid = -1;
    FILE *_to = nullptr;
    FILE *_from = nullptr;
    std::vector<std::string> _names;
};

}  // namespace cmp

#endif
