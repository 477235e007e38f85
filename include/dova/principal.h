// The identity of a caller as the ORB sees it: the octet string that
// GIOP 1.0 and 1.1 request headers carry, plus (on the server side) the
// transport the call came in on.
#ifndef DOVA_PRINCIPAL_H
#define DOVA_PRINCIPAL_H

#include <atomic>
#include <string>

#include <dova/types.h>
#include <dova/magic.h>
#include <dova/sequence.h>
#include <dova/string.h>
#include <dova/template.h>

namespace CORBA {

class Principal;
typedef Principal *Principal_ptr;
class Transport;
class Address;

}  // namespace CORBA

namespace DOVA {

// Called by a transport as it goes: the principals it handed out forget
// it (their transport() becomes null; the peer address they copied when
// made stays).
void detach_principals(CORBA::Transport *t);

}  // namespace DOVA

namespace CORBA {

class Principal : public ServerlessObject {
public:
    typedef SequenceTmpl<Octet, 3> IdentityType;
    typedef StringSequenceTmpl<String_var> PropertyNameList;

    // The identity is a copy of the process-wide default identity; the
    // transport (null allowed) is not owned: its peer address is copied
    // now (its text is made when first asked), and the principal forgets
    // the transport when it is destroyed.
    explicit Principal(Transport *t = nullptr);
    // Empty identity, then decode; an identity that cannot be decoded
    // leaves it empty (decode tells the outcome, this constructor cannot).
    Principal(DataDecoder &dc, Transport *t);
    virtual ~Principal();

    // Replaces the default identity; principals made earlier keep theirs.
    static void set_peer_info(const IdentityType &id);

    // Equal identities; the transports are not compared.
    Boolean operator==(const Principal &p) const;
    Boolean operator!=(const Principal &p) const { return !(*this == p); }

    // CDR sequence of octets.
    void encode(DataEncoder &ec) const;
    // False on a truncated or malformed sequence; the identity stays empty.
    Boolean decode(DataDecoder &dc);

    // "peer-info", "auth-method", "peer-address"; owned by the caller.
    virtual PropertyNameList *list_properties();
    // A new Any owned by the caller; empty for an unknown name.
    virtual Any *get_property(const char *name);

    const IdentityType &identity() const { return _id; }
    // Null once the transport is gone.
    Transport *transport() const { return _transport.load(std::memory_order_acquire); }

    static Principal_ptr _duplicate(Principal_ptr p)
    {
        if (p)
            p->_ref();
        return p;
    }
    static Principal_ptr _nil() { return nullptr; }

private:
    Principal(const Principal &) = delete;
    Principal &operator=(const Principal &) = delete;

    static IdentityType &peer_info();
    // Copies the peer address and lists this principal with its transport.
    void attach(Transport *t);

    friend void DOVA::detach_principals(CORBA::Transport *t);

    // The peer address's text, made when first asked: it may cost a
    // reverse name lookup, which most calls never need.
    std::string peer_text();

    IdentityType _id;
    std::atomic<Transport *> _transport;
    // The transport's peer address when the principal was made, until
    // its text is asked for.
    Address *_peer_addr = nullptr;
    std::string _peer;
};

inline void release(Principal_ptr p)
{
    if (p && p->_deref())
        delete p;
}

typedef ObjVar<Principal> Principal_var;

inline Boolean is_nil(Principal_ptr p)
{
    return p == nullptr;
}

}  // namespace CORBA

namespace DOVA {

// A copy of a transport's peer address (null when it has none), owned by
// the caller, set by the transport unit when it loads; while unset a
// principal with a transport answers "peer-address" with the empty string.
extern CORBA::Address *(*transport_peer_address)(CORBA::Transport *t);

}  // namespace DOVA

#endif
