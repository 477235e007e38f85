// The exception hierarchy: CORBA::Exception, the system and user exception
// bases, and the 31 standard system exceptions.
//
// The classes belong to the base layer; the coders and the Any do not, so
// the members that take a DataEncoder, a DataDecoder or an Any (their
// classes only declared here) are defined with the types layer.
#ifndef DOVA_EXCEPT_H
#define DOVA_EXCEPT_H

#include <cstring>
#include <exception>
#include <iosfwd>
#include <string>

#include <dova/magic.h>
#include <dova/types.h>

// glibc's <sys/sysmacros.h> defines a function-like minor(); it would
// swallow the accessor of the same name that the language mapping needs.
#ifdef minor
#undef minor
#endif

namespace CORBA {

// Fixed 32-bit underlying type: a peer may send any value and we carry it
// unchanged, so every 32-bit value must be a valid enumerator value.
enum completion_status : ULong {
    COMPLETED_YES = 0,
    COMPLETED_NO = 1,
    COMPLETED_MAYBE = 2
};
typedef completion_status CompletionStatus;

// The vendor minor code set of the OMG: standard minor codes are
// OMGVMCID | n, n in the low 12 bits.
constexpr ULong OMGVMCID = 0x4F4D0000;

class StaticTypeInfo;
class UnknownUserException;

// Root of everything the library raises or carries in a reply.  Thrown by
// value through _throwit, so a holder of a base pointer raises the most
// derived type.
class Exception : public MagicChecker {
public:
    Exception(const Exception &);
    Exception &operator=(const Exception &);
    virtual ~Exception();

    virtual void _print(std::ostream &os) const;
    virtual void _encode(DataEncoder &ec) const;
    virtual void _encode_any(Any &a) const;
    virtual const char *_repoid() const;
    virtual Exception *_clone() const;
    virtual void _throwit() const;

    // The unscoped IDL name ("BAD_PARAM"), taken from the repository id;
    // the text lives as long as the process.
    virtual const char *_name() const;
    const char *_rep_id() const { return _repoid(); }
    void _raise() const { _throwit(); }

    // Rebuild an exception from a reply body or an Any (the decoding unit
    // defines these; see UnknownUserException).
    static Exception *_decode(Any &a);
    static Exception *_decode(DataDecoder &dc);

    // Process start-up: installs the handler that reports an uncaught
    // library exception.  Only the first call installs it.
    static void _init();
    // For code that cannot throw: report the exception and abort.
    [[noreturn]] static void _throw_failed(const Exception *ex);

protected:
    Exception();

private:
    [[noreturn]] static void _terminate_handler();
    static std::terminate_handler _old_terminate_handler;
};

class SystemException : public Exception {
public:
    SystemException();
    SystemException(const SystemException &se);
    SystemException(ULong minor, completion_status completed);
    SystemException &operator=(const SystemException &se);
    virtual ~SystemException();

    ULong minor() const;
    void minor(ULong m);
    completion_status completed() const;
    void completed(completion_status c);

    // "IDL:omg.org/CORBA/TRANSIENT:1.0 (2, maybe-completed)".
    virtual void _print(std::ostream &os) const override;
    // Name, reason, hex minor (and its OMG number), completion: what
    // operator<< and DOVA::describe write.
    void _print_readable(std::ostream &os) const;
    virtual void _encode(DataEncoder &ec) const override;
    virtual const char *_repoid() const override;
    virtual Exception *_clone() const override;
    virtual void _throwit() const override;

    // New exception of the class the id names (caller owns it), or null.
    static SystemException *_create_sysex(const char *repoid, ULong minor,
                                          completion_status completed);
    static bool _is_sysex(const char *repoid);

    static SystemException *_downcast(Exception *ex);
    static const SystemException *_downcast(const Exception *ex);
    static SystemException *_narrow(Exception *ex) { return _downcast(ex); }

    // Null on short or malformed data; the caller rewinds the decoder.
    static SystemException *_decode(DataDecoder &dc);
    static SystemException *_decode(Any &a);

private:
    static void write_completion(std::ostream &os, completion_status c);

    ULong _minor;
    completion_status _completed;
};

class UserException : public Exception {
public:
    UserException();
    UserException(const UserException &ue);
    UserException &operator=(const UserException &ue);
    virtual ~UserException();

    virtual void _print(std::ostream &os) const override;
    virtual void _encode(DataEncoder &ec) const override;
    virtual const char *_repoid() const override;
    virtual Exception *_clone() const override;
    virtual void _throwit() const override;

    static UserException *_downcast(Exception *ex);
    static const UserException *_downcast(const Exception *ex);
    static UserException *_narrow(Exception *ex) { return _downcast(ex); }

    // Wrap an exception whose type is not known statically (the decoding
    // unit defines these).
    static UserException *_decode(Any &a);
    static UserException *_decode(DataDecoder &dc);
};

// The readable text of a system exception, _print's text of others.
std::ostream &operator<<(std::ostream &os, const Exception &e);

}  // namespace CORBA

namespace DOVA {
// operator<<'s text as a string, for log lines.
std::string describe(const CORBA::Exception &e);
}  // namespace DOVA

// The standard system exceptions, in the order in which _create_sysex
// and _is_sysex test their repository ids.
#define DOVA_SYSEX_LIST(X) \
    X(UNKNOWN)                  \
    X(BAD_PARAM)                \
    X(NO_MEMORY)                \
    X(IMP_LIMIT)                \
    X(COMM_FAILURE)             \
    X(INV_OBJREF)               \
    X(NO_PERMISSION)            \
    X(INTERNAL)                 \
    X(MARSHAL)                  \
    X(INITIALIZE)               \
    X(NO_IMPLEMENT)             \
    X(BAD_TYPECODE)             \
    X(BAD_OPERATION)            \
    X(NO_RESOURCES)             \
    X(NO_RESPONSE)              \
    X(PERSIST_STORE)            \
    X(BAD_INV_ORDER)            \
    X(TRANSIENT)                \
    X(FREE_MEM)                 \
    X(INV_IDENT)                \
    X(INV_FLAG)                 \
    X(INTF_REPOS)               \
    X(BAD_CONTEXT)              \
    X(OBJ_ADAPTER)              \
    X(DATA_CONVERSION)          \
    X(OBJECT_NOT_EXIST)         \
    X(TRANSACTION_REQUIRED)     \
    X(TRANSACTION_ROLLEDBACK)   \
    X(INVALID_TRANSACTION)      \
    X(INV_POLICY)               \
    X(CODESET_INCOMPATIBLE)

namespace DOVA {

// The _downcast of exception classes: the repository id decides; the
// dynamic_cast only refuses an object that claims an id not its own.
template <class E, class B>
inline E *exception_downcast(B *ex, const char *repoid)
{
    if (!ex || std::strcmp(ex->_repoid(), repoid) != 0)
        return nullptr;
    return dynamic_cast<E *>(ex);
}

}  // namespace DOVA

#define DOVA_SYSEX_REPOID(name) "IDL:omg.org/CORBA/" #name ":1.0"

// One system exception class: no state beyond the base's; it differs from
// its siblings only in name and repository id.  Carrying them in an Any
// (the _encode_any bodies, the TC<name> marshallers and the <<= / >>=
// operators) belongs to the Any unit, which expands DOVA_SYSEX_LIST the same
// way.
#define DOVA_DECLARE_SYSEX(name)                                              \
    class name : public SystemException {                                     \
    public:                                                                   \
        name() {}                                                             \
        name(const name &e) : SystemException(e) {}                           \
        name(ULong m, completion_status c) : SystemException(m, c) {}         \
        name &operator=(const name &e)                                        \
        {                                                                     \
            SystemException::operator=(e);                                    \
            return *this;                                                     \
        }                                                                     \
        virtual ~name();                                                      \
        virtual const char *_repoid() const override;                         \
        virtual Exception *_clone() const override;                           \
        virtual void _throwit() const override;                               \
        virtual void _encode_any(Any &a) const override;                      \
        static name *_downcast(Exception *ex);                                \
        static const name *_downcast(const Exception *ex);                    \
        static name *_narrow(Exception *ex) { return _downcast(ex); }         \
    };

namespace CORBA {
DOVA_SYSEX_LIST(DOVA_DECLARE_SYSEX)
}  // namespace CORBA

#endif
