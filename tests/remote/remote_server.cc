// The server half of the two-process tests: serves Remote::Everything and
// a Remote::Peer through the key adapter, prints their references (one
// "name IOR:..." line each, then "ready") and runs until killed.
//
//   remote_server [ORB options] [-later]
//
// -later serves every call from a dispatcher timer instead of at once.
#include "fake_servant.h"

#include "remote.h"

#include <dova/key_adapter.h>

#include "served.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace CORBA;
using dovatest::Served;

namespace {

class PeerImpl : public virtual POA_Remote::Peer {
public:
    // The caller owns a returned string and frees it with string_free, so the literal has to be
    // copied.
    char *name() override { return string_dup("peer"); }
};

// Every operation: out = in; inout changes in a way the caller checks;
// the result is in.
class EverythingImpl : public virtual POA_Remote::Everything {
public:
// T(c + 1) casts back because the sum of a narrow type is an int. With a = 7 and c = 1, t_long
// returns 7 and leaves b = 7, c = 2.
#define NUMBER(op, T)                                                   \
    T op(T a, T &b, T &c) override                                      \
    {                                                                   \
        b = a;                                                          \
        c = T(c + 1);                                                   \
        return a;                                                       \
    }
    NUMBER(t_short, Short)
    NUMBER(t_ushort, UShort)
    NUMBER(t_long, Long)
    NUMBER(t_ulong, ULong)
    NUMBER(t_llong, LongLong)
    NUMBER(t_ullong, ULongLong)
    NUMBER(t_float, Float)
    NUMBER(t_double, Double)
    NUMBER(t_ldouble, LongDouble)
    NUMBER(t_char, Char)
    NUMBER(t_wchar, WChar)
    NUMBER(t_octet, Octet)
#undef NUMBER
    Boolean t_bool(Boolean a, Boolean &b, Boolean &c) override
    {
        b = a;
        c = !c;
        return a;
    }
    Remote::Color t_color(Remote::Color a, Remote::Color &b, Remote::Color &c) override
    {
        b = a;
        // The modulo wraps the last colour round to the first, so blue comes back as red and the
        // result stays within 0 to 2.
        c = Remote::Color((int(c) + 1) % 3);
        return a;
    }
    char *t_string(const char *a, String_out b, char *&c) override
    {
        b = string_dup(a);
        // The joined text is built before c is freed, since it reads c. The servant owns an inout
        // string: it frees the old one and leaves a new one in its place. "in-" with "hello"
        // becomes "in-hello".
        std::string n = std::string(c) + a;
        string_free(c);
        c = string_dup(n.c_str());
        return string_dup(a);
    }
    WChar *t_wstring(const WChar *a, WString_out b, WChar *&c) override
    {
        b = wstring_dup(a);
        std::basic_string<WChar> n = std::basic_string<WChar>(c) + a;
        wstring_free(c);
        c = wstring_dup(n.c_str());
        return wstring_dup(a);
    }
    // Adds the elements of a behind those already in c. The old length is kept first, as it is the
    // offset of the new elements. The two must be different sequences: the loop reads a.length()
    // after c has grown.
    template <class S>
    static void append(S &c, const S &a)
    {
        const ULong n = c.length();
        c.length(n + a.length());
        for (ULong i = 0; i < a.length(); ++i)
            c[n + i] = a[i];
    }
    Remote::Longs *t_longs(const Remote::Longs &a, Remote::Longs_out b, Remote::Longs &c) override
    {
        // The out value and the result are separate heap copies, because each is released on its
        // own.
        b = new Remote::Longs(a);
        append(c, a);
        return new Remote::Longs(a);
    }
    Remote::Strings *t_strings(const Remote::Strings &a, Remote::Strings_out b,
                               Remote::Strings &c) override
    {
        b = new Remote::Strings(a);
        append(c, a);
        return new Remote::Strings(a);
    }
    Remote::Item *t_item(const Remote::Item &a, Remote::Item_out b, Remote::Item &c) override
    {
        b = new Remote::Item(a);
        c.id += 1;
        return new Remote::Item(a);
    }
    Remote::Items *t_items(const Remote::Items &a, Remote::Items_out b, Remote::Items &c) override
    {
        b = new Remote::Items(a);
        append(c, a);
        return new Remote::Items(a);
    }
    Remote::Choice *t_choice(const Remote::Choice &a, Remote::Choice_out b,
                             Remote::Choice &c) override
    {
        b = new Remote::Choice(a);
        // The discriminator is tested first because l() may be read only while it is the active
        // member. A long of 41 becomes 42; a choice holding anything else becomes the long 0.
        c.l(c._d() == 1 ? c.l() + 1 : 0);
        return new Remote::Choice(a);
    }
    Any *t_any(const Any &a, Any_out b, Any &c) override
    {
        b = new Any(a);
        // The old value goes together with its type: an Any that held a string holds a long after
        // a call with a long.
        c = a;
        return new Any(a);
    }
    Remote::Peer_ptr t_peer(Remote::Peer_ptr a, Remote::Peer_out b, Remote::Peer_ptr &c) override
    {
        b = Remote::Peer::_duplicate(a);
        Remote::Peer_ptr old = c;
        // The new reference is taken before the old one is released, so the count cannot drop to
        // zero in between if both name the same object.
        c = Remote::Peer::_duplicate(a);
        CORBA::release(old);
        return Remote::Peer::_duplicate(a);
    }
    void refuse(Long code) override { throw Remote::Refused(code, "refused"); }
    // COMPLETED_YES and the caller's own minor code let the client check that both cross the wire
    // unchanged.
    void fail(ULong minor) override { throw NO_PERMISSION(minor, COMPLETED_YES); }
    // The sum lasts as long as the process, so notes 1, 2 and 4 give 7 only on a freshly started
    // server.
    void note(Long x) override { _notes += x; }
    Long notes() override { return _notes; }
    void ping() override {}
    // The result lends the argument's buffer (it owns none): the reply is
    // written before the argument goes, and an echo, like the raw one it is
    // measured against, sends back what it read without copying it.
    Remote::Octets *echo(const Remote::Octets &o) override
    {
        return new Remote::Octets(o.length(), o.length(), const_cast<Octet *>(o.get_buffer()),
                                  FALSE);
    }
    Remote::Items *echo_items(const Remote::Items &s) override { return new Remote::Items(s); }
    char *echo_string(const char *s) override { return string_dup(s); }
    WChar *unsendable() override
    {
        // Spelled out as an array because WChar need not be wchar_t, which an L"" literal would
        // give. The operation itself succeeds; over GIOP 1.0 and 1.1 it is the marshalling of the
        // result that fails.
        const WChar w[] = {'w', 'i', 'd', 'e', 0};
        return wstring_dup(w);
    }

private:
    Long _notes = 0;
};

}  // namespace

int main(int argc, char **argv)
{
    // ORB_init takes the ORB options it knows out of argv; the loop below looks for -later in what
    // remains.
    ORB_var orb = ORB_init(argc, argv, "");
    bool later = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-later") == 0)
            later = true;

    DOVA::KeyAdapter oa(orb.in());
    oa.serve_later(later);
    // The wrappers and the adapter are handed addresses of these locals, which must therefore
    // outlive orb->run().
    EverythingImpl everything;
    PeerImpl peer;
    Served s_everything(&everything), s_peer(&peer);
    Object_var e = oa.serve("everything", "IDL:dova.test/Remote/Everything:1.0", &s_everything);
    Object_var p = oa.serve("peer", "IDL:dova.test/Remote/Peer:1.0", &s_peer);
    // No servant stands behind this key: a locate request for it is answered with a forward to e,
    // which therefore has to exist first.
    Object_var m = oa.forward("moved", "IDL:dova.test/Remote/Everything:1.0", e.in());
    // The table only borrows the references; the _var variables above keep them alive.
    const struct {
        const char *name;
        Object_ptr obj;
    } refs[] = {{"everything", e.in()}, {"peer", p.in()}, {"moved", m.in()}};
    for (const auto &r : refs) {
        String_var s = orb->object_to_string(r.obj);
        std::printf("%s %s\n", r.name, s.in());
    }
    std::printf("ready\n");
    // Output to a pipe is block-buffered and run() does not normally return, so without the flush
    // a reader could wait for "ready" for ever.
    std::fflush(stdout);
    orb->run();
    return 0;
}
