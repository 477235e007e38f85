// Internal consistency checks and the per-category diagnostic streams.
#ifndef DOVA_LOGGER_H
#define DOVA_LOGGER_H

#include <iosfwd>
#include <string>

// Fatal end of an internal consistency check: prints "file:line: assertion
// failed" on standard error and aborts.  Pass your own __FILE__ and __LINE__.
[[noreturn]] void dova_assert(const char *file, int line);

// Check an invariant of our own; never use it on data read from a peer.
#define DOVA_ASSERT(cond) \
    do { if (!(cond)) ::dova_assert(__FILE__, __LINE__); } while (0)

namespace DOVA {

// One output stream per category.  Nothing is written anywhere until the
// first Log() call creates the logger; from then on errors go to stderr.
// Reporting sites test IsLogged() first, then write their whole line
// (including std::endl) to Stream().
class Logger {
public:
    enum MessageType {
        Info = 0,
        Warning,
        Error,
        GIOP,
        IIOP,
        Transport,
        Thread,
        POA,
        ORB,
        Support,
        PI,
        Security,
        Exception,
        All  // every category at once; not a category of its own
    };

    Logger();
    ~Logger();

    static bool IsLogged(MessageType t) {
        return _instance && unsigned(t) < unsigned(All) && _out[t];
    }
    static std::ostream &Stream(MessageType t);
    // One whole line to the category's stream, when the category is on.
    static void Line(MessageType t, const std::string &text);
    // A line the user must see: to the category when it is on, else to
    // standard error.
    static void Tell(MessageType t, const std::string &text);

    // Switch one category (or All) on or off.  on with a file name appends
    // to that file; on without one uses standard error.
    static void Log(MessageType t, bool on = true, const char *file = nullptr);
    // Same by the category's exact name ("Info", "GIOP", ..., "All").
    static void Log(const char *name, bool on = true, const char *file = nullptr);

private:
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    static Logger *_instance;
    static std::ostream **_out;
};

}  // namespace DOVA

namespace DOVAMT {
// Debug output lock around one message; a no-op in this single-threaded
// library, kept so reporting sites read the same whatever the build.
class AutoDebugLock {
public:
    AutoDebugLock() {}
    ~AutoDebugLock() {}
    AutoDebugLock(const AutoDebugLock &) = delete;
    AutoDebugLock &operator=(const AutoDebugLock &) = delete;
};
}  // namespace DOVAMT

#endif
