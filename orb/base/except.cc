// Exception bases, the system exception family and the terminate handler.
// Their wire forms are written and read by the types layer (except_codec.cc).
#include <dova/except.h>
#include <dova/logger.h>
#include <dova/minor.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace CORBA {

// ---------------------------------------------------------------- Exception

std::terminate_handler Exception::_old_terminate_handler = nullptr;

Exception::Exception()
{
    if (DOVA::Logger::IsLogged(DOVA::Logger::Exception)) {
        DOVAMT::AutoDebugLock lock;
        std::ostream &os = DOVA::Logger::Stream(DOVA::Logger::Exception);
        os << "CORBA::Exception::ctor called" << std::endl;
        os << "ERROR: backtrace support functions are not available" << std::endl;
    }
}

Exception::Exception(const Exception &e) : MagicChecker(e) {}

Exception &Exception::operator=(const Exception &)
{
    return *this;
}

Exception::~Exception() {}

void Exception::_print(std::ostream &os) const
{
    os << _repoid();
}

const char *Exception::_repoid() const
{
    return "IDL:omg.org/CORBA/Exception:1.0";
}

namespace {

// "IDL:omg.org/CORBA/BAD_PARAM:1.0" names BAD_PARAM: the text between the
// last '/' of the body and the version.  An id of another form keeps its
// body whole.
std::string name_of(const char *repoid)
{
    std::string id(repoid ? repoid : "");
    const std::string::size_type colon = id.find(':');
    const std::string::size_type version = id.rfind(':');
    if (colon == std::string::npos || version == colon)
        return id;
    std::string body = id.substr(colon + 1, version - colon - 1);
    if (id.compare(0, colon, "IDL") == 0) {
        const std::string::size_type slash = body.rfind('/');
        if (slash != std::string::npos)
            body.erase(0, slash + 1);
    }
    return body;
}

}  // namespace

// Names are kept for the life of the process (a set of texts, so one copy
// each), which lets every exception class answer from its repository id.
// Never destroyed: an exception may be printed during exit.
const char *Exception::_name() const
{
    static std::mutex *const lock = new std::mutex;
    static std::set<std::string> *const names = new std::set<std::string>;
    std::string n = name_of(_repoid());
    std::lock_guard<std::mutex> guard(*lock);
    return names->insert(std::move(n)).first->c_str();
}

// Readers of a log want the system exception's name and reason; other
// exceptions have only their id to show.
std::ostream &operator<<(std::ostream &os, const Exception &e)
{
    if (const SystemException *se = SystemException::_downcast(&e))
        se->_print_readable(os);
    else
        e._print(os);
    return os;
}

// The root is abstract in all but name: every concrete class overrides
// these, so reaching them is a programming error.
Exception *Exception::_clone() const
{
    dova_assert(__FILE__, __LINE__);
}

void Exception::_throwit() const
{
    dova_assert(__FILE__, __LINE__);
}

void Exception::_encode_any(Any &) const
{
    dova_assert(__FILE__, __LINE__);
}

void Exception::_throw_failed(const Exception *ex)
{
    std::cerr << "exception handling not supported, " << std::endl;
    std::cerr << "the following exception has been thrown: " << std::endl;
    if (ex)
        ex->_print(std::cerr);
    std::cerr << std::endl;
    std::abort();
}

void Exception::_init()
{
    if (_old_terminate_handler)
        return;
    std::terminate_handler old = std::set_terminate(_terminate_handler);
    // Never remember ourselves (or nothing) as the handler to fall back to:
    // the handler must always be able to end the process.
    if (!old || old == _terminate_handler)
        old = std::abort;
    _old_terminate_handler = old;
}

// Reports an uncaught library exception, then hands over to the handler we
// replaced while the exception is still the one being handled, so that
// handler still sees it (the standard one names its type and what()).
// Throwing out of a terminate handler would end in a bare abort() and hide
// both, so the previous handler is called directly instead.
void Exception::_terminate_handler()
{
    std::terminate_handler old = _old_terminate_handler ? _old_terminate_handler : std::abort;
    std::set_terminate(old);

    if (std::exception_ptr ep = std::current_exception()) {
        try {
            std::rethrow_exception(ep);
        } catch (const Exception &e) {
            std::cerr << "uncaught DOVA exception: ";
            e._print(std::cerr);
            std::cerr << std::endl;
            old();
        } catch (...) {
            old();
        }
    } else {
        old();
    }
    std::abort();
}

// ----------------------------------------------------------- SystemException

SystemException::SystemException() : Exception(), _minor(0), _completed(COMPLETED_NO) {}

// The base is built afresh (not copied) so every new object is traced.
SystemException::SystemException(const SystemException &se)
    : Exception(), _minor(se._minor), _completed(se._completed)
{
}

SystemException::SystemException(ULong m, completion_status c)
    : Exception(), _minor(m), _completed(c)
{
}

SystemException &SystemException::operator=(const SystemException &se)
{
    se._check();
    if (this != &se) {
        _minor = se._minor;
        _completed = se._completed;
    }
    return *this;
}

SystemException::~SystemException() {}

ULong SystemException::minor() const
{
    _check();
    return _minor;
}

void SystemException::minor(ULong m)
{
    _check();
    _minor = m;
}

completion_status SystemException::completed() const
{
    _check();
    return _completed;
}

void SystemException::completed(completion_status c)
{
    _check();
    _completed = c;
}

// IDL:omg.org/CORBA/TRANSIENT:1.0 (2, maybe-completed): the form programs
// that parse a printed exception rely on, so the minor code follows the
// stream's own number formatting.
void SystemException::_print(std::ostream &os) const
{
    os << _repoid() << " (" << _minor << ", ";
    write_completion(os, _completed);
    os << ")";
}

// CORBA::BAD_INV_ORDER: ORB has shut down (minor 0x4f4d0004 = OMG minor 4,
// not-completed).  The numbers do not follow the stream's formatting: a
// log line must read the same wherever it is written.
void SystemException::_print_readable(std::ostream &os) const
{
    os << "CORBA::" << _name();
    const char *reason =
        _minor != DOVA::Minor::Unspecified ? DOVA::minor_reason(_repoid(), _minor) : nullptr;
    if (reason)
        os << ": " << reason;
    char minor_text[16];
    std::snprintf(minor_text, sizeof minor_text, "0x%x", unsigned(_minor));
    os << " (minor " << minor_text;
    if ((_minor & 0xFFFFF000u) == OMGVMCID)
        os << " = OMG minor " << std::to_string(_minor & 0xFFFu);
    os << ", ";
    write_completion(os, _completed);
    os << ")";
}

void SystemException::write_completion(std::ostream &os, completion_status c)
{
    switch (c) {
    case COMPLETED_YES:
        os << "completed";
        break;
    case COMPLETED_NO:
        os << "not-completed";
        break;
    case COMPLETED_MAYBE:
        os << "maybe-completed";
        break;
    default:
        // A peer may send any value; show it rather than guess.
        os << "completion-status " << std::to_string(ULong(c));
        break;
    }
}

const char *SystemException::_repoid() const
{
    return "IDL:omg.org/CORBA/SystemException:1.0";
}

Exception *SystemException::_clone() const
{
    return new SystemException(*this);
}

void SystemException::_throwit() const
{
    throw SystemException(*this);
}

namespace {

struct SysExEntry {
    const char *repoid;
    SystemException *(*create)(ULong, completion_status);
};

template <class E>
SystemException *make_sysex(ULong m, completion_status c)
{
    return new E(m, c);
}

#define DOVA_SYSEX_ENTRY(name) {DOVA_SYSEX_REPOID(name), &make_sysex<name>},

const SysExEntry sysex_table[] = {
    {"IDL:omg.org/CORBA/SystemException:1.0", &make_sysex<SystemException>},
    DOVA_SYSEX_LIST(DOVA_SYSEX_ENTRY)
};

#undef DOVA_SYSEX_ENTRY

static_assert(sizeof(sysex_table) / sizeof(sysex_table[0]) == 32,
              "the base and the 31 standard system exceptions");

const SysExEntry *find_sysex(const char *repoid)
{
    if (!repoid)
        return nullptr;
    for (const SysExEntry &e : sysex_table)
        if (std::strcmp(e.repoid, repoid) == 0)
            return &e;
    return nullptr;
}

}  // namespace

SystemException *SystemException::_create_sysex(const char *repoid, ULong m,
                                                completion_status c)
{
    const SysExEntry *e = find_sysex(repoid);
    return e ? e->create(m, c) : nullptr;
}

bool SystemException::_is_sysex(const char *repoid)
{
    return find_sysex(repoid) != nullptr;
}

SystemException *SystemException::_downcast(Exception *ex)
{
    if (!ex)
        return nullptr;
    ex->_check();
    if (!_is_sysex(ex->_repoid()))
        return nullptr;
    return dynamic_cast<SystemException *>(ex);
}

const SystemException *SystemException::_downcast(const Exception *ex)
{
    return _downcast(const_cast<Exception *>(ex));
}

// -------------------------------------------------------- the 31 subclasses

#define DOVA_DEFINE_SYSEX(name)                                         \
    name::~name() {}                                                    \
    const char *name::_repoid() const { return DOVA_SYSEX_REPOID(name); } \
    Exception *name::_clone() const { return new name(*this); }         \
    void name::_throwit() const { throw name(*this); }                  \
    name *name::_downcast(Exception *ex)                                \
    {                                                                   \
        return DOVA::exception_downcast<name>(ex, DOVA_SYSEX_REPOID(name));   \
    }                                                                   \
    const name *name::_downcast(const Exception *ex)                    \
    {                                                                   \
        return DOVA::exception_downcast<const name>(ex, DOVA_SYSEX_REPOID(name)); \
    }

DOVA_SYSEX_LIST(DOVA_DEFINE_SYSEX)

#undef DOVA_DEFINE_SYSEX

// ------------------------------------------------------------- UserException

UserException::UserException() : Exception() {}

UserException::UserException(const UserException &) : Exception() {}

UserException &UserException::operator=(const UserException &ue)
{
    ue._check();
    return *this;
}

UserException::~UserException() {}

void UserException::_print(std::ostream &os) const
{
    os << _repoid();
}

const char *UserException::_repoid() const
{
    return "IDL:omg.org/CORBA/UserException:1.0";
}

Exception *UserException::_clone() const
{
    return new UserException(*this);
}

// Only concrete user exceptions are ever raised.
void UserException::_throwit() const
{
    dova_assert(__FILE__, __LINE__);
}

UserException *UserException::_downcast(Exception *ex)
{
    if (SystemException::_downcast(ex))
        return nullptr;
    return dynamic_cast<UserException *>(ex);
}

const UserException *UserException::_downcast(const Exception *ex)
{
    return _downcast(const_cast<Exception *>(ex));
}

}  // namespace CORBA

namespace DOVA {

std::string describe(const CORBA::Exception &e)
{
    std::ostringstream os;
    os << e;
    return os.str();
}

}  // namespace DOVA
