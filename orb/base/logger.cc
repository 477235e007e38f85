/*
 * Routes diagnostic text by message category through a table holding one stream pointer per
 * category, where null means off. The first Log call builds the single Logger, which starts with
 * Error going to stderr. Log then points categories at stderr or a file opened for appending, and
 * Line and Tell write under a debug lock.
 */
#include <dova/logger.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

void dova_assert(const char *file, int line)
{
    std::cerr << (file ? file : "?") << ":" << line << ": assertion failed" << std::endl;
    std::abort();
}

namespace DOVA {

// Plain pointers: zero before any constructor runs, so a Log() from another
// unit's static initialiser finds a consistent "no logger" state.
Logger *Logger::_instance = nullptr;
std::ostream **Logger::_out = nullptr;

namespace {

const char *const category_names[Logger::All + 1] = {
    "Info", "Warning", "Error", "GIOP", "IIOP", "Transport", "Thread",
    "POA", "ORB", "Support", "PI", "Security", "Exception", "All",
};

bool owned(std::ostream *s)
{
    return s && s != &std::cout && s != &std::cerr;
}

}  // namespace

Logger::Logger()
{
    DOVA_ASSERT(!_instance);
    _out = new std::ostream *[All];
    for (int i = 0; i < All; ++i)
        _out[i] = nullptr;
    // Must precede the Log call: Log creates a Logger while _instance is null, so the reverse
    // order would recurse without end.
    _instance = this;
    Log(Error, true, nullptr);
}

Logger::~Logger()
{
    _instance = nullptr;
    for (int i = 0; i < All; ++i) {
        if (owned(_out[i]))
            delete _out[i];
    }
    delete[] _out;
    _out = nullptr;
}

std::ostream &Logger::Stream(MessageType t)
{
    DOVA_ASSERT(_instance);
    // The unsigned cast makes a negative value huge, so one comparison checks both ends. A
    // category that is off has a null slot and fails here too.
    DOVA_ASSERT(unsigned(t) < unsigned(All) && _out[t]);
    return *_out[t];
}

void Logger::Log(MessageType t, bool on, const char *file)
{
    if (!_instance)
        new Logger;
    DOVA_ASSERT(_instance);

    if (t == All) {
        for (int i = 0; i < All; ++i)
            Log(MessageType(i), on, file);
        return;
    }
    DOVA_ASSERT(unsigned(t) < unsigned(All));

    if (owned(_out[t]))
        delete _out[t];
    _out[t] = nullptr;

    if (!on)
        return;
    if (file) {
        // An unopenable file still gives a (failed) stream; writes are lost.
        _out[t] = new std::ofstream(file, std::ios::out | std::ios::app);
    } else {
        _out[t] = &std::cerr;
    }
}

void Logger::Log(const char *name, bool on, const char *file)
{
    // The index doubles as the MessageType: "GIOP" matches at 3 and becomes MessageType(3). A null
    // name skips the loop and ends at the warning.
    for (int i = 0; name && i <= All; ++i) {
        if (std::strcmp(name, category_names[i]) == 0) {
            Log(MessageType(i), on, file);
            return;
        }
    }
    if (IsLogged(Warning)) {
        DOVAMT::AutoDebugLock lock;
        Stream(Warning) << "Warning: No such debug level" << (name ? name : "")
                        << " is available." << std::endl;
    }
}

void Logger::Line(MessageType t, const std::string &text)
{
    if (IsLogged(t)) {
        DOVAMT::AutoDebugLock lock;
        Stream(t) << text << std::endl;
    }
}

void Logger::Tell(MessageType t, const std::string &text)
{
    if (IsLogged(t)) {
        Line(t, text);
    } else {
        // Line takes this lock itself, so only the direct write needs it here.
        DOVAMT::AutoDebugLock lock;
        std::cerr << text << std::endl;
    }
}

}  // namespace DOVA
