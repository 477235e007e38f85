// Starting a server program as a child process and reading the references
// it prints ("name IOR:..." lines, then "ready"), for the two-process tests
// and benchmarks.
#ifndef DOVA_TESTS_REMOTE_SPAWN_H
#define DOVA_TESTS_REMOTE_SPAWN_H

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace dovatest {

// Starts program with args, its standard output going into a pipe: the
// pipe's reading end (the caller closes it), or -1 (and pid -1) when the
// program could not be started.
inline int spawn_with_output(const std::string &program, const std::vector<std::string> &args,
                             pid_t &pid)
{
    pid = -1;
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        pid = -1;
        return -1;
    }
    return fds[0];
}

class ServerProcess {
public:
    // Runs program with args; false when it did not say "ready".
    bool start(const std::string &program, const std::vector<std::string> &args)
    {
        const int out = spawn_with_output(program, args, _pid);
        if (out < 0)
            return false;
        FILE *in = fdopen(out, "r");
        char *line = nullptr;
        size_t cap = 0;
        bool ready = false;
        while (getline(&line, &cap, in) > 0) {
            std::string l(line);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
                l.pop_back();
            if (l == "ready") {
                ready = true;
                break;
            }
            const size_t sp = l.find(' ');
            if (sp != std::string::npos)
                refs[l.substr(0, sp)] = l.substr(sp + 1);
        }
        free(line);
        fclose(in);
        return ready;
    }
    void stop()
    {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            int st;
            waitpid(_pid, &st, 0);
            _pid = -1;
        }
    }
    // Asks the server to stop (SIGTERM) and waits up to ms for it: its
    // wait status, or -1 when it had to be killed.
    int terminate(int ms)
    {
        if (_pid <= 0)
            return -1;
        kill(_pid, SIGTERM);
        return wait_exit(ms);
    }
    // Waits up to ms for the program to end by itself: its wait status, or
    // -1 when it had to be killed.
    int wait_exit(int ms)
    {
        for (int i = 0; _pid > 0 && i < ms; i += 10) {
            int st = 0;
            if (waitpid(_pid, &st, WNOHANG) == _pid) {
                _pid = -1;
                return st;
            }
            usleep(10000);
        }
        stop();
        return -1;
    }
    pid_t pid() const { return _pid; }
    ~ServerProcess() { stop(); }

    std::map<std::string, std::string> refs;

private:
    pid_t _pid = -1;
};

}  // namespace dovatest

#endif
