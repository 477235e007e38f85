// The interop client: calls a Peer served by either ORB and checks every
// answer.  The same source is built against omniORB and against DOVA.
//
//   peer_client [ORB options] --ref REF [--expect NAME] [--checks a,b,...]
//               [--missing REF] [--idle-wait SECONDS] [--too-large OCTETS]
//
// Checks (default "types,large"): name, basic, longdouble, string, wide,
// struct, union, any, sequence, object, exception, exceptany (a user
// exception in an Any), oneway, large; "types"
// is all of them but large, and "-name" leaves one out.  Extra checks:
// astral (wide strings beyond the BMP), nowide (at GIOP 1.0 wide calls fail
// with a system exception, not completed), close (calls, waits --idle-wait
// seconds while a side drops the idle connection, calls again), missing (a
// call on --missing REF gives OBJECT_NOT_EXIST), limit (an echo of
// --too-large octets fails with a system exception, and the next call
// works), context (a call carries a request service context that this
// client's interceptor adds; against the DOVA server the reply carries
// "seen:" and what it read, against omniORB's none; needs --contexts, which
// installs the interceptors).
// Prints one line per check; the exit status is the number of failures.
#include "peer.h"
#include "peer_context.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// It does not derive from CORBA::Exception, so the handlers inside the checks let it pass and it
// reaches the loop in main.
struct Failed {
    std::string why;
};

// Ends the running check at its first mismatch. The message is built even when cond holds, so the
// long loop in check_large tests the octet itself before it calls this.
void expect(bool cond, const std::string &what)
{
    if (!cond)
        throw Failed{what};
}

// A user exception yields its repository id alone. A system exception adds the minor code in hex
// and the completion status as its enum number, where 0 is yes, 1 is no and 2 is maybe.
std::string describe(const CORBA::Exception &ex)
{
    std::ostringstream o;
    o << ex._rep_id();
    if (const CORBA::SystemException *se = CORBA::SystemException::_downcast(&ex))
        o << " minor " << std::hex << "0x" << se->minor() << std::dec << " completed "
          << int(se->completed());
    return o.str();
}

// Calls p->op(x, b, c) with c holding y; checks the result, out and inout.
#define PEER_BASIC(what, op, T, x, y)                             \
    do {                                                          \
        T b_ = T(), c_ = (y);                                     \
        T r_ = p->op((x), b_, c_);                                \
        expect(r_ == T(x), std::string(what) + ": result");       \
        expect(b_ == T(y), std::string(what) + ": out");          \
        expect(c_ == T(x), std::string(what) + ": inout");        \
    } while (0)

// x and y differ in each call, so a swapped or untouched parameter shows. For short, c goes in as
// 32767 and must come back as -32768, while b must receive the 32767.
void check_basic(Interop::Peer_ptr p)
{
    PEER_BASIC("short", echo_short, CORBA::Short, -32768, 32767);
    PEER_BASIC("ushort", echo_ushort, CORBA::UShort, 65535, 1);
    // The minimum is written as a subtraction because 2147483648 does not fit in an int, so it
    // cannot be negated as one.
    PEER_BASIC("long", echo_long, CORBA::Long, -2147483647 - 1, 2147483647);
    PEER_BASIC("ulong", echo_ulong, CORBA::ULong, 4294967295u, 7);
    PEER_BASIC("longlong", echo_longlong, CORBA::LongLong, -9223372036854775807LL - 1,
                           9223372036854775807LL);
    PEER_BASIC("ulonglong", echo_ulonglong, CORBA::ULongLong, 18446744073709551615ULL, 3);
    PEER_BASIC("float", echo_float, CORBA::Float, -1.25e-38f, 3.25e38f);
    // The first value is the smallest subnormal double, which flushing to zero would lose; the
    // second is the most negative finite one.
    PEER_BASIC("double", echo_double, CORBA::Double, 4.9e-324, -1.7976931348623157e308);
    PEER_BASIC("boolean", echo_boolean, CORBA::Boolean, 1, 0);
    // The second character lies outside ASCII, so it also depends on the char set the two sides
    // agree on.
    PEER_BASIC("char", echo_char, CORBA::Char, 'z', CORBA::Char(0xe9));
    PEER_BASIC("octet", echo_octet, CORBA::Octet, 0xff, 0);
    PEER_BASIC("enum", echo_color, Interop::Color, Interop::blue, Interop::red);
}

void check_longdouble(Interop::Peer_ptr p)
{
    // 1 + 2^-63: the last bit of the x87 mantissa must survive.
    CORBA::LongDouble fine = 1.0L + std::ldexp(1.0L, -63);
    PEER_BASIC("long double", echo_longdouble, CORBA::LongDouble, -3.25L, 1.0L);
    // -1e4000L is far beyond the range of a double (about 1.8e308), so a value narrowed to double
    // on the way would come back as infinity. This needs a long double that is wider than double.
    PEER_BASIC("long double (64-bit mantissa)", echo_longdouble, CORBA::LongDouble,
                             fine, -1e4000L);
}

void check_string(Interop::Peer_ptr p)
{
    // 70000 characters do not fit a 16-bit length.
    const std::string longer(70000, 'x');
    // The empty string takes both roles: the second case sends it as the input, and the third
    // expects it as the out value. The inout string therefore shrinks from "c" to nothing in one
    // case and grows from nothing to 70000 characters in the other.
    const std::pair<std::string, std::string> cases[] = {
        {peer::text(1), peer::text(2)}, {"", "c"}, {longer, ""}};
    for (const auto &cs : cases) {
        // An inout string must point to a real string before the call, whereas an out string may
        // start null.
        CORBA::String_var b, c = CORBA::string_dup(cs.second.c_str());
        CORBA::String_var r = p->echo_string(cs.first.c_str(), b.out(), c.inout());
        expect(peer::same_str(r, cs.first.c_str()), "string: result");
        expect(peer::same_str(b, cs.second.c_str()), "string: out");
        expect(peer::same_str(c, cs.first.c_str()), "string: inout");
    }
}

// Wide strings round trip as the given texts.
void echo_wstrings(Interop::Peer_ptr p, const std::pair<peer::WStr, peer::WStr> *cases,
                   size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const auto &cs = cases[i];
        // c needs a string of its own because the call may free it and put another in its place.
        CORBA::WString_var b, c = CORBA::wstring_dup(cs.second.c_str());
        CORBA::WString_var r = p->echo_wstring(cs.first.c_str(), b.out(), c.inout());
        expect(peer::same_wstr(r, cs.first.c_str()), "wstring: result");
        expect(peer::same_wstr(b, cs.second.c_str()), "wstring: out");
        expect(peer::same_wstr(c, cs.first.c_str()), "wstring: inout");
    }
}

void check_wide(Interop::Peer_ptr p)
{
    PEER_BASIC("wchar", echo_wchar, CORBA::WChar, CORBA::WChar(0x263a), CORBA::WChar('q'));
    // A zero is a valid single wide character, although a wide string could not carry it.
    PEER_BASIC("wchar (last of the BMP)", echo_wchar, CORBA::WChar, CORBA::WChar(0xfffd),
               CORBA::WChar(0));
    // The empty text appears once as input and once as the out value, as in check_string, and the
    // long text fills 5000 characters that need both bytes.
    const std::pair<peer::WStr, peer::WStr> cases[] = {
        {peer::wtext(1), peer::wtext(2)}, {peer::WStr(), peer::wstr(U"x")},
        {peer::WStr(5000, CORBA::WChar(0x4e2d)), peer::WStr()}};
    echo_wstrings(p, cases, sizeof(cases) / sizeof(cases[0]));

    Interop::Wide_var b;
    Interop::Wide c = peer::wide(2);
    Interop::Wide_var r = p->echo_wide(peer::wide(1), b.out(), c);
    expect(peer::same(r.in(), peer::wide(1)), "wide struct: result");
    expect(peer::same(b.in(), peer::wide(2)), "wide struct: out");
    expect(peer::same(c, peer::wide(1)), "wide struct: inout");

    // wc stays empty, so wb must come back empty and wc must grow to two elements.
    Interop::WStrings wa, wc;
    wa.length(2);
    wa[0] = CORBA::wstring_dup(peer::wtext(1).c_str());
    // c_str() of an empty WStr is a terminated empty string, not a null pointer.
    wa[1] = CORBA::wstring_dup(peer::WStr().c_str());
    Interop::WStrings_var wb;
    Interop::WStrings_var wr = p->echo_wstrings(wa, wb.out(), wc);
    expect(wr->length() == 2 && peer::same_wstr(wr[0], peer::wtext(1).c_str()),
           "sequence<wstring>: result");
    expect(wb->length() == 0, "sequence<wstring>: out");
    expect(wc.length() == 2 && peer::same_wstr(wc[1], peer::WStr().c_str()), "sequence<wstring>: inout");

    CORBA::Any a, ac;
    // The bound 0 means an unbounded string; the extraction below has to name the same bound to
    // match the type.
    a <<= CORBA::Any::from_wstring(peer::wtext(5).c_str(), 0);
    ac <<= peer::wide(3);
    CORBA::Any_var ab;
    CORBA::Any_var ar = p->echo_any(a, ab.out(), ac);
    // The pointers extracted here refer to storage that ar and ab own, so they are valid only
    // while those two live.
    const CORBA::WChar *ws = nullptr;
    expect((ar.in() >>= CORBA::Any::to_wstring(ws, 0)) && peer::same_wstr(ws, peer::wtext(5).c_str()),
           "any of wstring");
    const Interop::Wide *w = nullptr;
    expect((ab.in() >>= w) && peer::same(*w, peer::wide(3)), "any of a wide struct");
}

// Characters beyond the BMP: a surrogate pair each in UTF-16.
void check_astral(Interop::Peer_ptr p)
{
    // The second case holds the two ends of the surrogate range. With a 16-bit WChar, wstr turns
    // U+10FFFF into DBFF DFFF, since 0xFFFFF splits into 0x3FF and 0x3FF, and U+10000 into D800
    // DC00.
    const std::pair<peer::WStr, peer::WStr> cases[] = {
        {peer::astral_text(1), peer::astral_text(2)},
        {peer::wstr(U"\U0010FFFF"), peer::wstr(U"\U00010000")}};
    echo_wstrings(p, cases, sizeof(cases) / sizeof(cases[0]));
}

// GIOP 1.0 has no wide characters: each wide call fails with a system
// exception before the server runs it, and the connection stays usable.
void check_nowide(Interop::Peer_ptr p, std::string &seen)
{
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"wchar", [&] {
             CORBA::WChar b, c = CORBA::WChar('c');
             p->echo_wchar(CORBA::WChar('a'), b, c);
         }},
        {"wstring", [&] {
             CORBA::WString_var b, c = CORBA::wstring_dup(peer::wstr(U"c").c_str());
             CORBA::WString_var r = p->echo_wstring(peer::wstr(U"a").c_str(), b.out(), c.inout());
         }},
    };
    for (const auto &call : calls) {
        try {
            call.second();
            // The Failed thrown here is no SystemException, so the handler below does not mistake
            // it for the expected refusal.
            expect(false, call.first + " went through GIOP 1.0");
        } catch (const CORBA::SystemException &ex) {
            expect(ex.completed() == CORBA::COMPLETED_NO, call.first + ": " + describe(ex));
            // Collects the refusals, separated by semicolons, for the caller to print.
            seen += (seen.empty() ? "" : "; ") + call.first + ": " + describe(ex);
        }
    }
    p->ping();  // a call after the refusals
}

void check_struct(Interop::Peer_ptr p)
{
    // A fixed-length struct comes back through a plain reference and by value; the variable-length
    // Record below is allocated by the call, so _var types hold it.
    Interop::Basics b, c = peer::basics(2);
    Interop::Basics r = p->echo_basics(peer::basics(1), b, c);
    expect(peer::same(r, peer::basics(1)), "fixed struct: result");
    expect(peer::same(b, peer::basics(2)), "fixed struct: out");
    expect(peer::same(c, peer::basics(1)), "fixed struct: inout");

    Interop::Record_var rb;
    // Seeds 3 and 4 give records of different shape: record(3) has 3 + 3 = 6 values and record(4)
    // has 3 + 0 = 3, so the inout record must grow and not just change its contents.
    Interop::Record rc = peer::record(4);
    Interop::Record_var rr = p->echo_record(peer::record(3), rb.out(), rc);
    expect(peer::same(rr.in(), peer::record(3)), "struct: result");
    expect(peer::same(rb.in(), peer::record(4)), "struct: out");
    expect(peer::same(rc, peer::record(3)), "struct: inout");
}

void check_union(Interop::Peer_ptr p)
{
    for (int i = 0; i < peer::CHOICE_BRANCHES; ++i) {
        // Taking the next branch makes the inout union change its discriminator. For i = 4, j
        // wraps to 0: c goes in as the long 20 * 7 = 140 and must come back as the octet 14 under
        // label 99.
        const int j = (i + 1) % peer::CHOICE_BRANCHES;
        Interop::Choice_var b;
        Interop::Choice c = peer::choice(j, 20 + j);
        Interop::Choice_var r = p->echo_choice(peer::choice(i, 10 + i), b.out(), c);
        const std::string branch = " (branch " + std::to_string(i) + ")";
        expect(peer::same(r.in(), peer::choice(i, 10 + i)), "union: result" + branch);
        expect(peer::same(b.in(), peer::choice(j, 20 + j)), "union: out" + branch);
        expect(peer::same(c, peer::choice(i, 10 + i)), "union: inout" + branch);
    }
}

// Anys with values of several kinds of TypeCode; each is echoed and read
// back as its own type.
std::string long_text()
{
    std::string s;
    // The running number makes the pieces differ, so a lost or repeated block shows. The text is
    // the same on each call, which lets check_any build it again to compare; it can run past
    // 100000 by part of the last piece.
    for (int i = 0; s.size() < 100000; ++i)
        s += peer::text(i);
    return s;
}

void check_any(Interop::Peer_ptr p)
{
    // The names tie these entries to the branches of check below. A new kind needs a branch there
    // too, or it falls into the last one, which compares only the TypeCode kind with that of an
    // unset Any.
    std::vector<std::pair<std::string, std::function<void(CORBA::Any &)>>> fill = {
        {"long", [](CORBA::Any &a) { a <<= CORBA::Long(-77); }},
        {"string", [](CORBA::Any &a) { a <<= peer::text(5).c_str(); }},
        // Past the size from which a sender may reference blocks.
        {"long string", [](CORBA::Any &a) { a <<= long_text().c_str(); }},
        {"struct", [](CORBA::Any &a) { a <<= peer::record(5); }},
        {"union", [](CORBA::Any &a) { a <<= peer::choice(3, 5); }},
        {"enum", [](CORBA::Any &a) { a <<= Interop::green; }},
        {"sequence", [](CORBA::Any &a) {
             Interop::Longs l;
             l.length(3);
             l[0] = 1, l[1] = 2, l[2] = 3;
             a <<= l;
         }},
        {"empty", [](CORBA::Any &) {}},
    };
    // Strings, structs, unions and sequences are extracted as pointers into the Any, so they are
    // compared at once while a is alive.
    auto check = [](const std::string &kind, const CORBA::Any &a) {
        const std::string what = "any of " + kind;
        if (kind == "long") {
            CORBA::Long v = 0;
            expect((a >>= v) && v == -77, what);
        } else if (kind == "string") {
            const char *s = nullptr;
            expect((a >>= s) && peer::same_str(s, peer::text(5).c_str()), what);
        } else if (kind == "long string") {
            const char *s = nullptr;
            expect((a >>= s) && peer::same_str(s, long_text().c_str()), what);
        } else if (kind == "struct") {
            const Interop::Record *r = nullptr;
            expect((a >>= r) && peer::same(*r, peer::record(5)), what);
        } else if (kind == "union") {
            const Interop::Choice *c = nullptr;
            expect((a >>= c) && peer::same(*c, peer::choice(3, 5)), what);
        } else if (kind == "enum") {
            Interop::Color c = Interop::red;
            expect((a >>= c) && c == Interop::green, what);
        } else if (kind == "sequence") {
            const Interop::Longs *l = nullptr;
            expect((a >>= l) && l->length() == 3 && (*l)[2] == 3, what);
        } else {
            // An Any nobody set: the kind it has on this side (tk_null by
            // the mapping; DOVA's has tk_void) comes back as it went.
            CORBA::Any fresh;
            CORBA::TypeCode_var tc = a.type(), mine = fresh.type();
            expect(tc->kind() == mine->kind(), what);
        }
    };
    for (size_t i = 0; i < fill.size(); ++i) {
        // Pairs each kind with the next, so the inout Any has to change its type as well as its
        // value. The last pair sends "empty" with a long in c, and c must come back unset.
        const size_t j = (i + 1) % fill.size();
        CORBA::Any a, c;
        fill[i].second(a);
        fill[j].second(c);
        CORBA::Any_var b;
        CORBA::Any_var r = p->echo_any(a, b.out(), c);
        check(fill[i].first, r.in());
        check(fill[j].first, b.in());
        check(fill[i].first, c);
    }
}

// A user exception in an Any, made by each side for the other.  DOVA
// writes its repository id and its members and reads that form or the
// members alone; omniORB writes and reads the members alone, and refuses
// DOVA's form (MARSHAL).  So from omniORB to DOVA it crosses both ways, in
// a request and in a reply; from DOVA to omniORB it is refused.
void check_exception_any(Interop::Peer_ptr p, const std::string &server)
{
#ifdef INTEROP_OMNIORB
    const bool dova_client = false;
#else
    const bool dova_client = true;
#endif
    const bool dova_server = server == "DOVA";
    // Only a DOVA client with an omniORB server makes to_server false, and only an omniORB client
    // with a DOVA server makes to_client false. When both sides are the same ORB, both are true.
    const bool to_server = dova_server || !dova_client;
    const bool to_client = dova_client || !dova_server;
    CORBA::Any a;
    a <<= Interop::Failure(5, "why");
    try {
        CORBA::Long code = p->failure_of(a);
        // When a refusal is expected, a call that succeeds is a failure even with the right code,
        // because to_server is false here.
        expect(to_server && code == 5, "the server reads the exception, code " +
                                           std::to_string(code));
    } catch (const CORBA::MARSHAL &) {
        expect(!to_server, "the server refuses the exception");
    }
    // The reply direction has a try of its own, so an expected refusal of the request does not
    // skip it.
    try {
        CORBA::Any_var r = p->failure_any(6, "because");
        // f points into r and is valid only inside this block.
        const Interop::Failure *f = nullptr;
        expect(to_client && (r.in() >>= f) && f->code == 6 && peer::same_str(f->reason, "because"),
               "the client reads the exception");
    } catch (const CORBA::MARSHAL &) {
        expect(!to_client, "the client refuses the exception");
    }
}

void check_sequence(Interop::Peer_ptr p)
{
    // lc starts empty, so the out sequence must be empty and the inout one must grow to 1000. The
    // squares differ by index, and the largest, 999 * 999 = 998001, fits a 32-bit long.
    Interop::Longs la, lc;
    la.length(1000);
    for (CORBA::ULong i = 0; i < la.length(); ++i)
        la[i] = CORBA::Long(i * i);
    Interop::Longs_var lb;
    Interop::Longs_var lr = p->echo_longs(la, lb.out(), lc);
    expect(lr->length() == 1000 && lr[999] == 999 * 999, "sequence<long>: result");
    expect(lb->length() == 0, "sequence<long>: out (empty)");
    expect(lc.length() == 1000 && lc[500] == 500 * 500, "sequence<long>: inout");

    Interop::Strings sa, sc;
    sa.length(3);
    // An empty string as an element must stay an element and not vanish or turn null.
    sa[0] = CORBA::string_dup("");
    sa[1] = CORBA::string_dup(peer::text(1).c_str());
    sa[2] = CORBA::string_dup("third");
    sc.length(1);
    sc[0] = CORBA::string_dup("c");
    Interop::Strings_var sb;
    Interop::Strings_var sr = p->echo_strings(sa, sb.out(), sc);
    expect(sr->length() == 3 && peer::same_str(sr[1], peer::text(1).c_str()) &&
               peer::same_str(sr[0], ""),
           "sequence<string>: result");
    expect(sb->length() == 1 && peer::same_str(sb[0], "c"), "sequence<string>: out");
    expect(sc.length() == 3 && peer::same_str(sc[2], "third"), "sequence<string>: inout");

    // The four records hold 3, 4, 5 and 6 values, so the elements differ in size and a wrong
    // offset in one spoils those after it.
    Interop::Records ra, rc;
    ra.length(4);
    for (CORBA::ULong i = 0; i < ra.length(); ++i)
        ra[i] = peer::record(int(i));
    rc.length(1);
    rc[0] = peer::record(9);
    Interop::Records_var rb;
    Interop::Records_var rr = p->echo_records(ra, rb.out(), rc);
    expect(rr->length() == 4 && peer::same(rr[3], peer::record(3)), "sequence<struct>: result");
    expect(rb->length() == 1 && peer::same(rb[0], peer::record(9)), "sequence<struct>: out");
    expect(rc.length() == 4 && peer::same(rc[0], peer::record(0)), "sequence<struct>: inout");
}

// main passes the name the server itself gave, not the one from --expect, so the call through the
// returned reference must reach a server of the same name.
void check_object(CORBA::ORB_ptr orb, Interop::Peer_ptr p, const std::string &expect_name)
{
    expect(p->_is_a("IDL:dova.test/Interop/Peer:1.0"), "_is_a of its own type");
    expect(!p->_is_a("IDL:dova.test/Interop/Other:1.0"), "_is_a of another type");
    expect(!p->_non_existent(), "_non_existent");

    // c goes in nil, so the out reference must be nil and c must come back as the peer. The
    // comparison uses _is_equivalent because a returned reference can be a different local object
    // for the same target.
    CORBA::Object_var b, c = CORBA::Object::_nil();
    CORBA::Object_var r = p->echo_object(p, b.out(), c.inout());
    expect(!CORBA::is_nil(r) && r->_is_equivalent(p), "Object: result");
    expect(CORBA::is_nil(b), "Object: out (nil)");
    expect(!CORBA::is_nil(c) && c->_is_equivalent(p), "Object: inout");

    // The reverse case: nil goes in, and the peer travels in the inout parameter to come back as
    // out. pc holds its own duplicate because the call may release what it held.
    Interop::Peer_var pb, pc = Interop::Peer::_duplicate(p);
    Interop::Peer_var pr = p->echo_peer(Interop::Peer::_nil(), pb.out(), pc.inout());
    expect(CORBA::is_nil(pr), "Peer: result (nil)");
    expect(CORBA::is_nil(pc), "Peer: inout (nil)");
    expect(!CORBA::is_nil(pb), "Peer: out");
    CORBA::String_var n = pb->name();
    expect(peer::same_str(n, expect_name.c_str()), "call through the returned reference");

    // The reference survives a trip through its string form.
    CORBA::String_var s = orb->object_to_string(pb);
    CORBA::Object_var back = orb->string_to_object(s);
    // The string yields an untyped Object, so it is narrowed again, and the ping shows that the
    // address and key still lead to the servant.
    Interop::Peer_var again = Interop::Peer::_narrow(back);
    expect(!CORBA::is_nil(again), "narrow of the stringified reference");
    again->ping();
}

void check_exception(Interop::Peer_ptr p)
{
    // Only the expected exception is caught in these three blocks. Any other CORBA exception, and
    // the Failed for a call that returns normally, goes on to main and fails the check.
    try {
        p->raise_failure(42, "because");
        expect(false, "Failure not raised");
    } catch (const Interop::Failure &f) {
        expect(f.code == 42 && peer::same_str(f.reason, "because"), "Failure members");
    }
    try {
        p->raise_empty();
        expect(false, "Empty not raised");
    } catch (const Interop::Empty &) {
    }
    try {
        p->raise_system(0x41540007);
        expect(false, "BAD_PARAM not raised");
    } catch (const CORBA::BAD_PARAM &e) {
        // The minor code must come back exactly as it was sent, and the status must say that the
        // operation had run.
        expect(e.minor() == 0x41540007, "BAD_PARAM minor code");
        expect(e.completed() == CORBA::COMPLETED_YES, "BAD_PARAM completion status");
    }
    p->ping();  // the connection is still good
}

void check_oneway(Interop::Peer_ptr p)
{
    // A name of this client alone: other clients may call the same server.
    const std::string who = "client " + std::to_string(getpid()) + " " +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // The numbers 1 to 50 add up to 1275, so a lost or repeated call changes the total.
    CORBA::LongLong sum = 0;
    for (CORBA::Long i = 1; i <= 50; ++i) {
        p->add(who.c_str(), i);
        sum += i;
    }
    // The server may run one-way calls on threads of its own: wait for all.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    CORBA::LongLong now = p->total(who.c_str());
    // Polls every 20 ms and gives up at the deadline, so a lost one-way call ends in a failure
    // message and not in endless polling. A total that is too high also waits until then.
    while (now != sum && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = p->total(who.c_str());
    }
    expect(now == sum, "one-way total " + std::to_string(now) + " of " + std::to_string(sum));
}

void check_large(Interop::Peer_ptr p)
{
    // The sizes run from an empty sequence through 100000 octets to 3 MiB (3145728) and 9 MiB
    // (9437184).
    for (CORBA::ULong n : {0u, 100000u, 3u << 20, 9u << 20}) {
        Interop::Octets in;
        in.length(n);
        for (CORBA::ULong i = 0; i < n; ++i)
            in[i] = peer::pattern(i);
        Interop::Octets_var out = p->echo_octets(in);
        expect(out->length() == n, "echo of " + std::to_string(n) + " octets: length");
        // Tests the octet first, so the message is built only for a mismatch and not millions of
        // times. The pattern also changes with the 4096-octet block: pattern(0) is 0 and
        // pattern(4096) is 1.
        for (CORBA::ULong i = 0; i < n; ++i)
            if (out[i] != peer::pattern(i))
                expect(false, "echo of " + std::to_string(n) + " octets: octet " +
                                  std::to_string(i));
    }
}

void check_close(Interop::Peer_ptr p, int idle_wait)
{
    // The first call makes sure a connection is in use, the second follows the wait, and the third
    // shows that the new connection stays usable. idle_wait has to be longer than the idle limit
    // of the side that closes, or the second call still runs on the old connection.
    const std::vector<std::pair<const char *, int>> steps = {
        {"a first call", 0}, {"the first call after the close", idle_wait}, {"the next call", 0}};
    for (const auto &step : steps) {
        // The server closes the connection while it is idle; the call
        // after that goes on a new one.
        std::this_thread::sleep_for(std::chrono::seconds(step.second));
        try {
            CORBA::String_var n = p->name();
        } catch (const CORBA::SystemException &ex) {
            // Turns the exception into a Failed that names the step, since main would otherwise
            // print only the exception.
            expect(false, std::string(step.first) + ": " + describe(ex));
        }
    }
}

void check_missing(CORBA::ORB_ptr orb, const std::string &ref)
{
    CORBA::Object_var o = orb->string_to_object(ref.c_str());
    // Here the missing object is an ordinary answer, true, and not an exception.
    expect(o->_non_existent(), "_non_existent of a missing object");
    try {
        // A reference without a type: narrowing asks the server (_is_a).
        Interop::Peer_var m = Interop::Peer::_narrow(o);
        // OBJECT_NOT_EXIST may come from the narrowing or from the ping. A nil result without an
        // exception skips the ping and counts as a failure.
        if (!CORBA::is_nil(m))
            m->ping();
        expect(false, "a call on a missing object succeeded");
    } catch (const CORBA::OBJECT_NOT_EXIST &) {
    }
}

void check_limit(Interop::Peer_ptr p, CORBA::ULong n)
{
    Interop::Octets in;
    // Only the size matters, so the octets are not filled. n must be above the limit in force:
    // with the default of 0 the echo is empty, and a call that succeeds fails this check.
    in.length(n);
    try {
        Interop::Octets_var out = p->echo_octets(in);
        expect(false, "an echo beyond the server's limit succeeded");
    } catch (const CORBA::MARSHAL &ex) {
        printf("  refused: %s\n", describe(ex).c_str());
    } catch (const CORBA::COMM_FAILURE &ex) {
        printf("  refused: %s\n", describe(ex).c_str());
    }
    // The refusal must cost only that one call: the server still has to answer the next.
    p->ping();
}

}  // namespace

// Returns 100 for wrong arguments, 1 for a reference that cannot be used, and otherwise the number
// of failed checks, with 0 for success.
int main(int argc, char **argv)
{
    bool contexts = false;
    // Looks for --contexts ahead of the full parse, because in one of the two builds the
    // interceptors must be registered before ORB_init. The later loop meets the option again and
    // skips it.
    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--contexts"))
            contexts = true;
    // DOVA's interceptors come from initializers registered before the ORB
    // is made, omniORB's are added to the ORB once it exists.
#ifndef INTEROP_OMNIORB
    if (contexts)
        peer::install_client_contexts();
#endif
    // Takes the ORB's own options out of argv, so the loop below can reject whatever it does not
    // know.
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
#ifdef INTEROP_OMNIORB
    if (contexts)
        peer::install_client_contexts();
#endif
    std::string ref, expect_name, missing, checks = "types,large";
    int idle_wait = 3;
    // Read with base 0, so hex works as well: 0x100000 means 1048576 octets.
    CORBA::ULong too_large = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the current option and moves i past it, so the outer loop does
        // not read the value as an option. It ends the program when there is none.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "peer_client: %s needs a value\n", a.c_str());
                exit(100);
            }
            return argv[++i];
        };
        if (a == "--ref")
            ref = value();
        else if (a == "--expect")
            expect_name = value();
        else if (a == "--checks")
            checks = value();
        else if (a == "--missing")
            missing = value();
        else if (a == "--idle-wait")
            idle_wait = atoi(value().c_str());
        else if (a == "--contexts")
            continue;
        else if (a == "--too-large")
            too_large = CORBA::ULong(strtoul(value().c_str(), nullptr, 0));
        else {
            fprintf(stderr, "peer_client: unknown argument %s\n", a.c_str());
            return 100;
        }
    }
    if (ref.empty()) {
        fprintf(stderr, "peer_client: --ref is required\n");
        return 100;
    }

    // Exclusions are kept apart and applied after "types" has been expanded, so their position
    // does not matter: "-wide,types" selects the same checks as "types,-wide".
    std::set<std::string> want, unwanted;
    std::stringstream ss(checks);
    for (std::string w; std::getline(ss, w, ',');) {
        if (w.size() > 1 && w[0] == '-')
            unwanted.insert(w.substr(1));
        else
            want.insert(w);
    }
    // These names must match entries in the table below, or they are reported as unknown checks.
    const char *types[] = {"name",   "basic",    "longdouble", "string", "wide",
                           "struct", "union",    "any",        "sequence", "object",
                           "exception", "exceptany", "oneway"};
    // "types" is no check itself: erase removes it and tells whether it was there, and only then
    // do the names it stands for go in.
    if (want.erase("types"))
        want.insert(std::begin(types), std::end(types));
    for (const auto &w : unwanted)
        want.erase(w);

    // Declared outside the try because the closures in the table capture it by reference and use
    // it later.
    Interop::Peer_var p;
    int failures = 0;
    try {
        CORBA::Object_var o = orb->string_to_object(ref.c_str());
        p = Interop::Peer::_narrow(o);
    } catch (const CORBA::Exception &ex) {
        printf("FAIL reference: %s\n", describe(ex).c_str());
        return 1;
    }
    // Narrowing gives nil, without an exception, when the object exists but is of another type.
    if (CORBA::is_nil(p)) {
        printf("FAIL reference: not a Peer\n");
        return 1;
    }

    // The checks run in the order of this table, not in the order given in --checks. The closures
    // refer to main's variables, so they see the values set by the options.
    const std::vector<std::pair<std::string, std::function<void()>>> all = {
        {"name", [&] {
             CORBA::String_var n = p->name();
             // Without --expect, any name passes.
             expect(expect_name.empty() || peer::same_str(n, expect_name.c_str()),
                    std::string("server name ") + n.in());
         }},
        {"basic", [&] { check_basic(p); }},
        {"longdouble", [&] { check_longdouble(p); }},
        {"string", [&] { check_string(p); }},
        {"wide", [&] { check_wide(p); }},
        {"astral", [&] { check_astral(p); }},
        {"nowide", [&] {
             std::string seen;
             check_nowide(p, seen);
             printf("  refused: %s\n", seen.c_str());
         }},
        {"struct", [&] { check_struct(p); }},
        {"union", [&] { check_union(p); }},
        {"any", [&] { check_any(p); }},
        {"exceptany", [&] {
             // The server's own answer decides which directions check_exception_any expects to
             // work.
             CORBA::String_var n = p->name();
             check_exception_any(p, n.in());
         }},
        {"sequence", [&] { check_sequence(p); }},
        {"object", [&] {
             CORBA::String_var n = p->name();
             check_object(orb, p, n.in());
         }},
        {"exception", [&] { check_exception(p); }},
        {"oneway", [&] { check_oneway(p); }},
        {"large", [&] { check_large(p); }},
        {"close", [&] { check_close(p, idle_wait); }},
        {"missing", [&] { check_missing(orb, missing); }},
        {"limit", [&] { check_limit(p, too_large); }},
        {"context", [&] {
#ifdef INTEROP_OMNIORB
             const std::string self = "omniORB";
#else
             const std::string self = "DOVA";
#endif
             expect(contexts, "--contexts installs the interceptors");
             // A marker that no expected answer equals: if no reply interceptor sets the context
             // during this call, the marker stays and the check fails, and a value left from an
             // earlier call cannot pass.
             peer::last_reply_context() = "(no reply seen)";
             CORBA::String_var n = p->name();
             // This local want hides the set of that name. A DOVA client expects "seen:from:DOVA"
             // from a DOVA server and an empty context from omniORB.
             const std::string want =
                 peer::same_str(n, "DOVA") ? "seen:from:" + self : std::string();
             expect(peer::last_reply_context() == want,
                    "reply context \"" + peer::last_reply_context() + "\", not \"" + want + "\"");
         }},
    };
    for (const auto &c : all) {
        // erase both tests whether the check was asked for and crosses it off, so the names left
        // after the loop match no entry in the table.
        if (!want.erase(c.first))
            continue;
        // The try surrounds one check at a time, so a failure is counted and the next check still
        // runs.
        try {
            c.second();
            printf("ok %s\n", c.first.c_str());
        } catch (const Failed &f) {
            printf("FAIL %s: %s\n", c.first.c_str(), f.why.c_str());
            ++failures;
        } catch (const CORBA::Exception &ex) {
            printf("FAIL %s: %s\n", c.first.c_str(), describe(ex).c_str());
            ++failures;
        }
        // Flushed after each check, so the results so far can be read even if a later check hangs.
        fflush(stdout);
    }
    // A mistyped name counts as a failure, so it cannot pass as a successful run with nothing
    // tested.
    for (const auto &w : want) {
        printf("FAIL %s: no such check\n", w.c_str());
        ++failures;
    }
    // Lets go of the last reference in p while the ORB still exists.
    p = Interop::Peer::_nil();
    orb->destroy();
    return failures;
}
