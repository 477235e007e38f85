// Server processes and loadable modules, for the library's own adapters and
// repositories.
//
// A parent starts a server with DOVA::UnixProcess and may later ask it to
// shut down: every child gets a named semaphore "/Process%08X" (its process
// id, eight uppercase hexadecimal digits), and terminate() posts it.  The
// ORB's start-up hands this layer what it needs from above through
// UnixProcess::_init(): the dispatcher on whose thread process callbacks
// run, and the function that asks the ORB to shut down.  A child that has a
// semaphore watches it from a thread that, when it is posted, calls that
// function; the ORB's own thread does the work.
//
// The parent learns that children ended from a wait thread, which nothing
// in the library starts: a program that wants exit statuses and callbacks
// calls UnixProcess::unix_process_init() once.  The callback then runs on
// the thread of the dispatcher given to _init(), from a zero-delay timer.
//
// Loadable modules (DOVA::UnixSharedLib) are shared libraries with the
// entry points "dova_module_init", called with the library's version text
// and answering whether the module accepts it, and "dova_module_exit".
#ifndef DOVA_PROCESS_H
#define DOVA_PROCESS_H

#include <dova/types.h>
#include <dova/dispatch.h>

#include <string>
#include <vector>

namespace DOVA {

// The library's version text (the one handed to modules).
const char *version();

class Process;

class ProcessCallback {
public:
    enum Event { Exited = 0 };
    // Called on the ORB's thread once the process has ended.
    virtual void callback(Process *p, Event ev) = 0;
    virtual ~ProcessCallback();
};

class Process {
public:
    virtual ~Process();
    // Starts the process; false when it cannot be started.
    virtual CORBA::Boolean run() = 0;
    // True unless the process was started and has not ended yet.
    virtual CORBA::Boolean exited() = 0;
    // True when the process ended with exit code 0.
    virtual CORBA::Boolean exit_status() = 0;
    // Asks the process to shut down (it is not killed).
    virtual void terminate() = 0;
    // The owner no longer wants to hear of the process: the callback is
    // forgotten.  The process is still watched.
    virtual void detach() = 0;
    // True once the process was started.
    virtual operator CORBA::Boolean() = 0;
};

class UnixProcess : public Process, public CORBA::DispatcherCallback {
public:
    // The command line is split into words at blanks; double and single
    // quotes group words and a backslash takes the next character as it
    // is.  No shell is involved: the first word is the program, looked up
    // in PATH when it holds no "/".
    UnixProcess(const char *cmd, ProcessCallback *cb = nullptr);
    // The argument vector itself (args[0] is the program).
    UnixProcess(const std::vector<std::string> &args, ProcessCallback *cb = nullptr);
    ~UnixProcess() override;

    CORBA::Boolean run() override;
    CORBA::Boolean exited() override;
    CORBA::Boolean exit_status() override;
    void terminate() override;
    void detach() override;
    operator CORBA::Boolean() override;

    // The dispatcher timer that hands the end of the process to the ORB's
    // thread.
    void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;

    // The child's process id (0 until started) and exit code (-1 until it
    // has ended; 128 plus the signal number for a child killed by a signal).
    CORBA::ULong pid() const { return _pid; }
    CORBA::Long exit_code() const;
    const std::string &command() const { return _cmd; }
    const std::vector<std::string> &args() const { return _args; }

    // The name of the shut-down semaphore of a process id: "/Process%08X".
    static std::string event_name(CORBA::ULong pid);
    // The words of a command line, as the constructor splits them.
    static std::vector<std::string> split_command(const char *cmd);

    // Parent side: starts the thread that waits for the children (once per
    // process; later calls do nothing).  False when it cannot be started.
    static CORBA::Boolean unix_process_init();
    // What the watcher calls when the parent asks this process to shut
    // down.  It runs on the watcher's thread, so it may only hand the
    // request to the ORB's thread.
    typedef void (*ShutdownRequest)();
    // The ORB's start-up: d becomes the dispatcher that the wait thread
    // arms for process callbacks (null: none), and request what the
    // watcher calls (null: nothing); each call replaces both.  When this
    // process has a shut-down semaphore, the first call starts the thread
    // that watches it.
    static void _init(CORBA::Dispatcher *d, ShutdownRequest request);
    // The dispatcher given to _init() is replaced by new_disp, or goes
    // away (null).  Any other old_disp is ignored.
    static void _dispatcher_changed(CORBA::Dispatcher *old_disp,
                                    CORBA::Dispatcher *new_disp);
    // Whether _init started the watcher (for tests and diagnostics).
    static CORBA::Boolean _watching();

    // The wait thread's work on one ended child (process lock held).
    static void _process_died(CORBA::ULong pid, CORBA::Long code);

private:
    UnixProcess(const UnixProcess &) = delete;
    UnixProcess &operator=(const UnixProcess &) = delete;
    void register_self();
    void unlink_event();

    CORBA::Long _exit_status;
    CORBA::Boolean _detached;
    ProcessCallback *_cb;
    std::string _cmd;
    std::vector<std::string> _args;
    int _handle;           // pidfd of the child, -1 when none
    void *_event;          // sem_t* of the shut-down semaphore, null until created
    bool _event_linked;    // the semaphore's name still exists
    CORBA::ULong _pid;
    CORBA::Dispatcher *_armed;  // dispatcher holding our timer, or null
};

// A module function: "dova_module_init" answers whether the module accepts
// the library's version text.
typedef CORBA::Boolean (*ModuleInitFn)(const char *version);
typedef void (*ModuleExitFn)();

class SharedLib {
public:
    virtual ~SharedLib();
    // The address of a symbol, or null.
    virtual void *symbol(const char *name) = 0;
    // The text of the last failure.
    virtual const char *error() = 0;
    // True when the library is loaded.
    virtual operator CORBA::Boolean() = 0;
    virtual const char *name() = 0;

    // "dova_module_init" with the library's version text; false when the
    // module has none.
    CORBA::Boolean init();
    // "dova_module_exit", when the module has one.
    void exit();
};

class UnixSharedLib : public SharedLib {
public:
    explicit UnixSharedLib(const char *file);
    ~UnixSharedLib() override;

    void *symbol(const char *name) override;
    const char *error() override;
    operator CORBA::Boolean() override;
    const char *name() override;

private:
    UnixSharedLib(const UnixSharedLib &) = delete;
    UnixSharedLib &operator=(const UnixSharedLib &) = delete;
    void take_error();

    std::string _error;
    void *_handle;
    std::string _name;
};

}  // namespace DOVA

#endif
