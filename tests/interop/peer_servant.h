// The servant both interop servers run (over omniORB's POA skeleton or
// DOVA's): each echo returns `a`, gives back in `b` what `c` held, and
// leaves `a` in `c`.
#ifndef INTEROP_PEER_SERVANT_H
#define INTEROP_PEER_SERVANT_H

#include "peer.h"

#include <map>
#include <mutex>
#include <string>

namespace peer {

// Answers test calls from a peer ORB in three ways: echoes that pass each kind of value through
// the return, out and inout positions, calls that raise exceptions or carry one inside an Any, and
// running totals kept per caller name. The echoes work only on their arguments, so they need no
// lock. The totals are the one state that calls change, and add and total share it under a mutex.
// The name is set at construction and only read afterwards.
class PeerServant : public virtual POA_Interop::Peer {
public:
    explicit PeerServant(const char *name) : _name(name) {}

// The old c must reach b before a overwrites it: with a = 5 and c = 3, b becomes 3, c becomes 5
// and 5 is returned.
#define PEER_BASIC(op, T)                  \
    T op(T a, T &b, T &c) override         \
    {                                      \
        b = c;                             \
        c = a;                             \
        return a;                          \
    }
    PEER_BASIC(echo_short, CORBA::Short)
    PEER_BASIC(echo_ushort, CORBA::UShort)
    PEER_BASIC(echo_long, CORBA::Long)
    PEER_BASIC(echo_ulong, CORBA::ULong)
    PEER_BASIC(echo_longlong, CORBA::LongLong)
    PEER_BASIC(echo_ulonglong, CORBA::ULongLong)
    PEER_BASIC(echo_float, CORBA::Float)
    PEER_BASIC(echo_double, CORBA::Double)
    PEER_BASIC(echo_longdouble, CORBA::LongDouble)
    PEER_BASIC(echo_boolean, CORBA::Boolean)
    PEER_BASIC(echo_char, CORBA::Char)
    PEER_BASIC(echo_wchar, CORBA::WChar)
    PEER_BASIC(echo_octet, CORBA::Octet)
    PEER_BASIC(echo_color, Interop::Color)
#undef PEER_BASIC

    char *echo_string(const char *a, StringOut b, char *&c) override
    {
        b = c;  // the out parameter takes over the inout string
        c = CORBA::string_dup(a);
        return CORBA::string_dup(a);
    }
    CORBA::WChar *echo_wstring(const CORBA::WChar *a, WStringOut b, CORBA::WChar *&c) override
    {
        // Ownership of the old string moves to b, so c must get a fresh copy without freeing the
        // old one; the returned copy is separate because the caller frees each.
        b = c;
        c = CORBA::wstring_dup(a);
        return CORBA::wstring_dup(a);
    }
    Interop::Basics echo_basics(const Interop::Basics &a, Interop::Basics &b,
                                Interop::Basics &c) override
    {
        b = c;
        c = a;
        return a;
    }

// For types whose out and return values travel as heap pointers the caller then owns. c is storage
// the caller keeps, so its old value is copied into b, not handed over.
#define PEER_VARIABLE(op, T, Out)                      \
    T *op(const T &a, Out b, T &c) override            \
    {                                                  \
        b = new T(c);                                  \
        c = a;                                         \
        return new T(a);                               \
    }
    PEER_VARIABLE(echo_record, Interop::Record, RecordOut)
    PEER_VARIABLE(echo_wide, Interop::Wide, WideOut)
    PEER_VARIABLE(echo_choice, Interop::Choice, ChoiceOut)
    PEER_VARIABLE(echo_any, CORBA::Any, AnyOut)
    PEER_VARIABLE(echo_longs, Interop::Longs, LongsOut)
    PEER_VARIABLE(echo_strings, Interop::Strings, StringsOut)
    PEER_VARIABLE(echo_wstrings, Interop::WStrings, WStringsOut)
    PEER_VARIABLE(echo_records, Interop::Records, RecordsOut)
#undef PEER_VARIABLE

    CORBA::Object_ptr echo_object(CORBA::Object_ptr a, ObjectOut b, CORBA::Object_ptr &c) override
    {
        // The reference c held moves to b without a duplicate or release; c and the result each
        // need their own duplicate, since a still belongs to the caller.
        b = c;
        c = CORBA::Object::_duplicate(a);
        return CORBA::Object::_duplicate(a);
    }
    Interop::Peer_ptr echo_peer(Interop::Peer_ptr a, PeerOut b, Interop::Peer_ptr &c) override
    {
        b = c;
        c = Interop::Peer::_duplicate(a);
        return Interop::Peer::_duplicate(a);
    }

    Interop::Octets *echo_octets(const Interop::Octets &data) override
    {
        return new Interop::Octets(data);
    }

    void raise_failure(CORBA::Long code, const char *reason) override
    {
        throw Interop::Failure(code, reason);
    }
    void raise_empty() override { throw Interop::Empty(); }
    void raise_system(CORBA::ULong minor) override
    {
        throw CORBA::BAD_PARAM(minor, CORBA::COMPLETED_YES);
    }

    CORBA::Any *failure_any(CORBA::Long code, const char *reason) override
    {
        CORBA::Any *a = new CORBA::Any;
        *a <<= Interop::Failure(code, reason);
        return a;
    }
    CORBA::Long failure_of(const CORBA::Any &a) override
    {
        // The Any keeps ownership of what f points to, so it must not be deleted here. Content of
        // another type gives -1, which a Failure with code -1 would also give.
        const Interop::Failure *f = nullptr;
        return (a >>= f) ? f->code : -1;
    }

    void add(const char *who, CORBA::Long x) override
    {
        std::lock_guard<std::mutex> lock(_lock);
        // A name's first use creates its entry at 0, so adding 5 and then -2 leaves 3.
        _totals[who] += x;
    }
    CORBA::LongLong total(const char *who) override
    {
        std::lock_guard<std::mutex> lock(_lock);
        // Looking up with find keeps a query for an unknown name from inserting an entry; it just
        // reports 0.
        auto t = _totals.find(who);
        return t == _totals.end() ? 0 : t->second;
    }

    char *name() override { return CORBA::string_dup(_name.c_str()); }
    void ping() override {}

private:
    std::string _name;
    std::mutex _lock;  // omniORB runs calls on several threads
    std::map<std::string, CORBA::LongLong> _totals;
};

}  // namespace peer

#endif
