// Server processes (posix_spawn, a pidfd per child, a named semaphore as
// the shut-down request) and loadable modules (dlopen).
//
// Threads: the parent's wait thread and the child's shut-down watcher are
// the only threads the library starts.  Neither makes an ORB call: the
// watcher calls the shut-down request registered by the ORB's start-up, and
// the wait thread arms a zero-delay timer on the dispatcher registered with
// it (the one dispatcher operation meant for other threads), so process
// callbacks run on the ORB's thread.  The process list, the wait table and
// the two registrations are guarded by the process mutex
// (OSMisc::SignalMutex), which the dispatcher's timer operations take as
// well.
#include "process.h"

#include "os-misc.h"

#include <dova/logger.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

extern char **environ;

namespace DOVA {

namespace {

// Set in a child's environment: the parent's process id.  A child that
// finds its own parent's id there knows that a shut-down semaphore is being
// made for it and waits a moment for it to appear (the parent can only
// make it once it knows the child's id, after the spawn).
const char kParentVar[] = "DOVA_SHUTDOWN_PARENT";
const int kEventWaitMs = 2000;

struct WaitEntry {
    pid_t pid;
    int pidfd;  // -1: the system has no pidfds; the child is polled
};

// Everything below is read and written under the process mutex.  Built on
// first use and never destroyed, so processes may come and go during the
// load and exit of other units.
std::vector<UnixProcess *> &process_list()
{
    static std::vector<UnixProcess *> *v = new std::vector<UnixProcess *>;
    return *v;
}

std::vector<WaitEntry> &wait_table()
{
    static std::vector<WaitEntry> *v = new std::vector<WaitEntry>;
    return *v;
}

int s_changed = -1;         // eventfd: the wait table changed
bool s_wait_started = false;
bool s_init_done = false;   // _init ran in this process
bool s_watching = false;    // the shut-down watcher runs
// Registered by _init(): where process callbacks run, and what the watcher
// calls.
CORBA::Dispatcher *s_dispatcher = nullptr;
UnixProcess::ShutdownRequest s_shutdown_request = nullptr;


int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : int(fd);
#else
    (void)pid;
    return -1;
#endif
}

void table_changed()
{
    if (s_changed >= 0) {
        uint64_t one = 1;
        ssize_t r = ::write(s_changed, &one, sizeof(one));
        (void)r;  // a full counter already says "changed"
    }
}

// The exit code of an ended child: its exit status, or 128 plus the signal
// that killed it.
CORBA::Long code_of(const siginfo_t &si)
{
    if (si.si_code == CLD_EXITED)
        return CORBA::Long(si.si_status & 0xff);
    return 128 + CORBA::Long(si.si_status);
}

// Looks at one child (process mutex held); true when it has ended and was
// taken off the table.
bool check_child(pid_t pid)
{
    siginfo_t si;
    std::memset(&si, 0, sizeof(si));
    // First without reaping: while the child is a zombie its id cannot be
    // reused, so its semaphore name still names only it.
    int r = ::waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && si.si_pid == 0)
        return false;  // still running
    if (r < 0 && errno == EINTR)
        return false;
    CORBA::Long code;
    if (r < 0) {
        // Reaped by someone else (SIGCHLD ignored, a waitpid of the
        // program): ended, with no code to tell.
        code = 255;
    } else {
        code = code_of(si);
    }
    std::vector<WaitEntry> &t = wait_table();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].pid == pid) {
            if (t[i].pidfd >= 0)
                ::close(t[i].pidfd);
            t[i] = t.back();
            t.pop_back();
            break;
        }
    }
    UnixProcess::_process_died(CORBA::ULong(pid), code);
    if (r == 0) {
        std::memset(&si, 0, sizeof(si));
        ::waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG);
    }
    return true;
}

void *wait_main(void *)
{
    std::vector<WaitEntry> snap;
    std::vector<struct pollfd> fds;
    std::vector<pid_t> due;
    for (;;) {
        {
            SignalBlocker lock;
            snap = wait_table();
        }
        fds.clear();
        fds.push_back(pollfd{s_changed, POLLIN, 0});
        bool scan = false;
        for (size_t i = 0; i < snap.size(); ++i) {
            if (snap[i].pidfd >= 0)
                fds.push_back(pollfd{snap[i].pidfd, POLLIN, 0});
            else
                scan = true;
        }
        // Without pidfds the children are looked at every 50 ms.
        int n = ::poll(fds.data(), nfds_t(fds.size()), scan ? 50 : -1);
        if (n < 0) {
            if (errno != EINTR) {
                struct timespec ts = {0, 50 * 1000 * 1000};
                ::nanosleep(&ts, nullptr);
            }
            continue;
        }
        if (fds[0].revents) {
            uint64_t v;
            ssize_t r = ::read(s_changed, &v, sizeof(v));
            (void)r;
        }
        due.clear();
        size_t k = 1;
        for (size_t i = 0; i < snap.size(); ++i) {
            if (snap[i].pidfd >= 0) {
                if (fds[k++].revents)
                    due.push_back(snap[i].pid);
            } else {
                due.push_back(snap[i].pid);
            }
        }
        if (due.empty())
            continue;
        SignalBlocker lock;
        for (size_t i = 0; i < due.size(); ++i)
            check_child(due[i]);
    }
    return nullptr;
}

// The child's watcher: one shut-down request, then it ends.
void *watch_main(void *arg)
{
    sem_t *s = static_cast<sem_t *>(arg);
    while (::sem_wait(s) != 0 && errno == EINTR) {
    }
    // Manual-reset semantics: one request however often it was posted.
    while (::sem_trywait(s) == 0) {
    }
    ::sem_close(s);
    UnixProcess::ShutdownRequest request;
    {
        SignalBlocker lock;
        request = s_shutdown_request;
    }
    if (request)
        request();
    return nullptr;
}

bool start_detached(void *(*fn)(void *), void *arg)
{
    pthread_attr_t at;
    if (pthread_attr_init(&at) != 0)
        return false;
    pthread_attr_setdetachstate(&at, PTHREAD_CREATE_DETACHED);
    // The threads only wait; they need little stack.
    pthread_attr_setstacksize(&at, 256 * 1024);
    // Signals belong to the program's own threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t t;
    int rc = pthread_create(&t, &at, fn, arg);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&at);
    return rc == 0;
}

}  // namespace

// ------------------------------------------------------------------ Process

ProcessCallback::~ProcessCallback() {}

Process::~Process() {}

UnixProcess::UnixProcess(const char *cmd, ProcessCallback *cb)
    : _exit_status(-1), _detached(false), _cb(cb), _cmd(cmd ? cmd : ""),
      _args(split_command(cmd)), _handle(-1), _event(nullptr), _event_linked(false), _pid(0),
      _armed(nullptr)
{
    register_self();
}

UnixProcess::UnixProcess(const std::vector<std::string> &args, ProcessCallback *cb)
    : _exit_status(-1), _detached(false), _cb(cb), _args(args), _handle(-1), _event(nullptr),
      _event_linked(false), _pid(0), _armed(nullptr)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            _cmd += ' ';
        _cmd += args[i];
    }
    register_self();
}

void UnixProcess::register_self()
{
    SignalBlocker lock;
    process_list().push_back(this);
}

UnixProcess::~UnixProcess()
{
    SignalBlocker lock;
    std::vector<UnixProcess *> &l = process_list();
    std::vector<UnixProcess *>::iterator it = std::find(l.begin(), l.end(), this);
    if (it == l.end())
        dova_assert(__FILE__, __LINE__);
    l.erase(it);
    if (_armed)
        _armed->remove(this, CORBA::Dispatcher::EvTimer);
    _armed = nullptr;
    // Nobody can ask the child to stop any more: the name goes.  A child
    // that already watches keeps its own handle.
    unlink_event();
    if (_event)
        ::sem_close(static_cast<sem_t *>(_event));
    _event = nullptr;
    // A running child stays in the wait table until it ends.
}

void UnixProcess::unlink_event()
{
    if (_event_linked) {
        ::sem_unlink(event_name(_pid).c_str());
        _event_linked = false;
    }
}

std::string UnixProcess::event_name(CORBA::ULong pid)
{
    char buf[20];
    std::snprintf(buf, sizeof(buf), "/Process%08X", unsigned(pid));
    return buf;
}

std::vector<std::string> UnixProcess::split_command(const char *cmd)
{
    std::vector<std::string> words;
    if (!cmd)
        return words;
    std::string w;
    bool in_word = false;
    char quote = 0;
    for (const char *p = cmd; *p; ++p) {
        char c = *p;
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && (p[1] == '"' || p[1] == '\\'))
                w += *++p;
            else
                w += c;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) {
                words.push_back(w);
                w.clear();
                in_word = false;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && p[1]) {
            w += *++p;
            in_word = true;
        } else {
            w += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(w);
    return words;
}

CORBA::Boolean UnixProcess::run()
{
    // One child per object: its semaphore is named after that child.
    if (_pid || _args.empty() || _args[0].empty())
        return CORBA::FALSE;

    std::vector<char *> argv;
    for (size_t i = 0; i < _args.size(); ++i)
        argv.push_back(const_cast<char *>(_args[i].c_str()));
    argv.push_back(nullptr);

    const size_t plen = sizeof(kParentVar) - 1;
    std::string mark = std::string(kParentVar) + "=" + std::to_string(long(::getpid()));
    std::vector<char *> envp;
    for (char **e = environ; e && *e; ++e) {
        if (std::strncmp(*e, kParentVar, plen) == 0 && (*e)[plen] == '=')
            continue;
        envp.push_back(*e);
    }
    envp.push_back(const_cast<char *>(mark.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    if (posix_spawn_file_actions_init(&fa) != 0)
        return CORBA::FALSE;
    if (posix_spawnattr_init(&at) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return CORBA::FALSE;
    }
    // Only the standard descriptors are inherited: the child must not keep
    // our sockets (or their ports) alive.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // A clean signal state: nothing blocked, nothing ignored (SIGPIPE may be
    // ignored here for the sockets' sake).
    sigset_t none, deflt;
    sigemptyset(&none);
    sigfillset(&deflt);
    sigdelset(&deflt, SIGKILL);
    sigdelset(&deflt, SIGSTOP);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &deflt);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, &at, argv.data(), envp.data());
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        Logger::Line(Logger::Warning,
            "Warning: cannot start " + _args[0] + ": " + std::strerror(rc));
        return CORBA::FALSE;
    }

    SignalBlocker lock;
    _pid = CORBA::ULong(pid);
    _handle = open_pidfd(pid);
    wait_table().push_back(WaitEntry{pid, _handle});
    table_changed();

    const std::string name = event_name(_pid);
    sem_t *s = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (s == SEM_FAILED && errno == EEXIST) {
        // Left behind by a parent that died: this id is our child's now.
        ::sem_unlink(name.c_str());
        s = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    }
    if (s == SEM_FAILED) {
        Logger::Line(Logger::Warning, "Warning: no shut-down semaphore " + name + ": " +
                                 std::strerror(errno));
    } else {
        _event = s;
        _event_linked = true;
    }
    return CORBA::TRUE;
}

CORBA::Boolean UnixProcess::exited()
{
    SignalBlocker lock;
    return !(_pid != 0 && _exit_status < 0);
}

CORBA::Boolean UnixProcess::exit_status()
{
    SignalBlocker lock;
    return _exit_status == 0;
}

CORBA::Long UnixProcess::exit_code() const
{
    SignalBlocker lock;
    return _exit_status;
}

void UnixProcess::terminate()
{
    SignalBlocker lock;
    if (_event)
        ::sem_post(static_cast<sem_t *>(_event));
}

void UnixProcess::detach()
{
    SignalBlocker lock;
    _detached = true;
    _cb = nullptr;
}

UnixProcess::operator CORBA::Boolean()
{
    return _pid != 0;
}

void UnixProcess::callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev)
{
    ProcessCallback *cb = nullptr;
    {
        SignalBlocker lock;
        switch (ev) {
        case CORBA::Dispatcher::EvTimer:
            _armed = nullptr;
            cb = _detached ? nullptr : _cb;
            break;
        case CORBA::Dispatcher::EvMoved:
            _armed = d;
            break;
        case CORBA::Dispatcher::EvRemove:
            _armed = nullptr;
            break;
        default:
            break;
        }
    }
    if (cb)
        cb->callback(this, ProcessCallback::Exited);
}

void UnixProcess::_process_died(CORBA::ULong pid, CORBA::Long code)
{
    SignalBlocker lock;
    std::vector<UnixProcess *> &l = process_list();
    for (size_t i = 0; i < l.size(); ++i) {
        UnixProcess *p = l[i];
        if (p->_pid != pid || p->_exit_status >= 0)
            continue;
        p->_exit_status = code;
        p->_handle = -1;  // closed with its table entry
        p->unlink_event();
        if (!p->_cb || p->_detached)
            continue;
        // Hand the callback to the ORB's thread.  Only the dispatcher's
        // timer operations are used here; they take this same mutex.
        CORBA::Dispatcher *d = s_dispatcher;
        if (!d)
            continue;
        if (p->_armed)
            p->_armed->remove(p, CORBA::Dispatcher::EvTimer);
        d->remove(p, CORBA::Dispatcher::EvTimer);
        d->tm_event(p, 0);
        p->_armed = d;
    }
}

CORBA::Boolean UnixProcess::unix_process_init()
{
    SignalBlocker lock;
    if (s_wait_started)
        return CORBA::TRUE;
    if (s_changed < 0)
        s_changed = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s_changed < 0)
        return CORBA::FALSE;
    if (!start_detached(wait_main, nullptr))
        return CORBA::FALSE;
    s_wait_started = true;
    return CORBA::TRUE;
}

void UnixProcess::_init(CORBA::Dispatcher *d, ShutdownRequest request)
{
    {
        SignalBlocker lock;
        s_dispatcher = d;
        s_shutdown_request = request;
        if (s_init_done)
            return;
        s_init_done = true;
    }
    const std::string name = event_name(CORBA::ULong(::getpid()));
    sem_t *s = ::sem_open(name.c_str(), 0);
    if (s == SEM_FAILED) {
        // Started by a library parent that is still making the semaphore?
        const char *v = std::getenv(kParentVar);
        if (!v || std::strtol(v, nullptr, 10) != long(::getppid()))
            return;
        for (int waited = 0; s == SEM_FAILED && waited < kEventWaitMs; waited += 5) {
            struct timespec ts = {0, 5 * 1000 * 1000};
            ::nanosleep(&ts, nullptr);
            s = ::sem_open(name.c_str(), 0);
        }
        if (s == SEM_FAILED)
            return;
    }
    if (!start_detached(watch_main, s)) {
        ::sem_close(s);
        Logger::Line(Logger::Warning, "Warning: cannot watch the shut-down semaphore " + name);
        return;
    }
    SignalBlocker lock;
    s_watching = true;
}

void UnixProcess::_dispatcher_changed(CORBA::Dispatcher *old_disp,
                                      CORBA::Dispatcher *new_disp)
{
    SignalBlocker lock;
    if (old_disp && s_dispatcher == old_disp)
        s_dispatcher = new_disp;
}

CORBA::Boolean UnixProcess::_watching()
{
    SignalBlocker lock;
    return s_watching;
}

// ---------------------------------------------------------------- SharedLib

SharedLib::~SharedLib() {}

CORBA::Boolean SharedLib::init()
{
    ModuleInitFn fn = reinterpret_cast<ModuleInitFn>(symbol("dova_module_init"));
    if (!fn)
        return CORBA::FALSE;
    return fn(version()) ? CORBA::TRUE : CORBA::FALSE;
}

void SharedLib::exit()
{
    ModuleExitFn fn = reinterpret_cast<ModuleExitFn>(symbol("dova_module_exit"));
    if (fn)
        fn();
}

UnixSharedLib::UnixSharedLib(const char *file) : _handle(nullptr), _name(file ? file : "")
{
    ::dlerror();
    _handle = ::dlopen(_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_handle)
        take_error();
}

UnixSharedLib::~UnixSharedLib()
{
    if (_handle)
        ::dlclose(_handle);
}

void UnixSharedLib::take_error()
{
    // dlerror clears itself when read: keep the text until the next one.
    if (const char *e = ::dlerror())
        _error = e;
}

void *UnixSharedLib::symbol(const char *name)
{
    if (!_handle || !name)
        return nullptr;
    ::dlerror();
    void *p = ::dlsym(_handle, name);
    if (!p)
        take_error();
    return p;
}

const char *UnixSharedLib::error()
{
    take_error();
    return _error.c_str();
}

UnixSharedLib::operator CORBA::Boolean()
{
    return _handle != nullptr;
}

const char *UnixSharedLib::name()
{
    return _name.c_str();
}

}  // namespace DOVA
