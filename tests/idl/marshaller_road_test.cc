// The generated marshallers' direct road (basic members and strings stored
// straight into the buffer) against the element-by-element road of the
// coder's operations, and the generated code's faults once found: values
// left unset by default constructors, references narrowed by a remote call
// while decoding, insertions that emptied a value being built, and
// extractions that left the caller's value half-decoded.
#include "fake_servant.h"

#include "all_types.h"

#include <dova/cdr.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "support/cdr_io.h"

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;
using dovatest::Bytes;

namespace {

// Coders that are CDR but not known as such: every item goes through
// their operations, the road the direct one must match.
class SlowEncoder : public CDREncoder {
public:
    SlowEncoder(Buffer *b, ByteOrder bo, CodeSetCoder *c = nullptr)
        : CDREncoder(b, false, bo, c, false)
    {
    }
    const char *type() const override { return "cdr-elementwise"; }
};

class SlowDecoder : public CDRDecoder {
public:
    SlowDecoder(Buffer *b, ByteOrder bo, CodeSetCoder *c = nullptr)
        : CDRDecoder(b, false, bo, c, false)
    {
    }
    const char *type() const override { return "cdr-elementwise"; }
};

// A code-set coder that passes narrow text unchanged: with it, strings take
// the coder's road while numbers still go direct.
class PlainText : public CodeSetCoder {
public:
    DOVA::Owned<CodeSetCoder> clone() override { return DOVA::Owned<CodeSetCoder>(new PlainText); }
    bool isok() override { return true; }
    bool get_char(DataDecoder &dc, Char &c) override { return dc.get_char_raw(c); }
    bool get_chars(DataDecoder &dc, Char *s, ULong n) override { return dc.get_chars_raw(s, n); }
    bool get_string(DataDecoder &dc, String_out s, ULong) override { return dc.get_string_raw(s); }
    // Wide text as the coder without code sets has it (characters of the
    // basic plane only): units in the host's order.
    bool get_wchar(DataDecoder &dc, WChar &c) override
    {
        UShort u;
        if (!dc.get_octets(&u, 2))
            return false;
        c = u;
        return true;
    }
    bool get_wchars(DataDecoder &dc, WChar *s, ULong n) override
    {
        for (ULong i = 0; i < n; ++i)
            if (!get_wchar(dc, s[i]))
                return false;
        return true;
    }
    bool get_wstring(DataDecoder &dc, WString_out s, ULong) override
    {
        ULong n;
        if (!dc.get_ulong(n) || n == 0 || n > dc.buffer()->length() / 2)
            return false;
        std::vector<UShort> u(n);
        if (!dc.get_ushorts(u.data(), n) || u[n - 1] != 0)
            return false;
        WChar *w = wstring_alloc(n - 1);
        for (ULong i = 0; i < n; ++i)
            w[i] = u[i];
        s = w;
        return true;
    }
    bool put_char(DataEncoder &ec, Char c) override
    {
        ec.put_char_raw(c);
        return true;
    }
    bool put_chars(DataEncoder &ec, const Char *s, ULong n) override
    {
        ec.put_chars_raw(s, n);
        return true;
    }
    bool put_string(DataEncoder &ec, const char *s, ULong) override
    {
        ec.put_string_raw(s);
        return true;
    }
    bool put_wchar(DataEncoder &ec, WChar c) override
    {
        const UShort u = UShort(c);
        ec.put_octets(&u, 2);
        return true;
    }
    bool put_wchars(DataEncoder &ec, const WChar *s, ULong n) override
    {
        for (ULong i = 0; i < n; ++i)
            put_wchar(ec, s[i]);
        return true;
    }
    bool put_wstring(DataEncoder &ec, const WChar *s, ULong) override
    {
        std::vector<UShort> u;
        for (; *s; ++s)
            u.push_back(UShort(*s));
        u.push_back(0);
        ec.put_ulong(ULong(u.size()));
        ec.put_ushorts(u.data(), ULong(u.size()));
        return true;
    }
};

Gen::Basics basics(Long k)
{
    Gen::Basics b;
    b.s = Short(-3 * k);
    b.us = UShort(4 + k);
    b.l = -70000 * k;
    b.ul = 80000u + ULong(k);
    b.ll = -(LongLong(1) << 40) * k;
    b.ull = (ULongLong(1) << 50) + ULongLong(k);
    b.f = 1.5f * Float(k);
    b.d = -2.25 * k;
    b.b = Boolean(k & 1);
    b.c = Char('a' + k);
    b.wc = WChar(0x263a);
    b.o = Octet(0xf0 + k);
    return b;
}

Gen::Mixed mixed()
{
    Gen::Mixed m;
    m.s = "text of some length";
    const WChar w[] = {0x41, 0x42, 0};
    m.w = w;
    m.bs = "short";
    m.c = Gen::blue;
    m.a <<= Long(42);
    m.tc = TypeCode::_duplicate(_tc_long);
    m.ls.length(2);
    m.ls[0] = 1;
    m.ss.length(1);
    m.ss[0] = "one";
    m.bseq.length(2);
    m.bseq[0] = basics(1);
    m.bseq[1] = basics(2);
    m.nested = basics(3);
    m.alias = "";
    m.pt.x = 7;
    m.pts.length(1);
    m.colors.length(1);
    m.colors[0] = Gen::green;
    return m;
}

// Values of this unit's structs and of sequences of them, and of a
// struct of another unit inside a sequence, with the marshallers.
struct Sample {
    const char *what;
    StaticTypeInfo *m;
    std::function<void *()> make;
};

std::vector<Sample> samples()
{
    return {
        {"Basics", _marshaller_Gen_Basics, [] { return static_cast<void *>(new Gen::Basics(basics(5))); }},
        {"Mixed", _marshaller_Gen_Mixed, [] { return static_cast<void *>(new Gen::Mixed(mixed())); }},
        {"BasicsSeq", _marshaller__seq_Gen_Basics,
         [] {
             Gen::BasicsSeq *s = new Gen::BasicsSeq;
             s->length(3);
             for (ULong i = 0; i < 3; ++i)
                 (*s)[i] = basics(Long(i));
             return static_cast<void *>(s);
         }},
        {"Node", _marshaller_Gen_Node,
         [] {
             Gen::Node *n = new Gen::Node;
             n->v = 1;
             n->kids.length(2);
             n->kids[1].v = 3;
             n->kids[1].kids.length(1);
             return static_cast<void *>(n);
         }},
        {"RecordSeq", _marshaller__seq_Gen_Record,
         [] {
             Gen::RecordSeq *s = new Gen::RecordSeq;
             s->length(4);
             for (ULong i = 0; i < 4; ++i) {
                 Gen::Record &r = (*s)[i];
                 r.l = -1000 * Long(i) - 7;
                 r.d = 0.1 * i - 3;
                 r.s = std::string(i * 3, char('a' + i)).c_str();
                 r.sh = Short(-300 + Short(i));
                 r.o = Octet(0x81 + i);
                 r.ll = (LongLong(1) << 44) * (Long(i) - 2) + 5;
                 r.t = i == 2 ? "" : "tail";
                 r.inner = basics(Long(i));
                 r.c = i & 1 ? Gen::green : Gen::blue;
                 r.us = UShort(0xfe01 + i);
             }
             return static_cast<void *>(s);
         }},
        {"PointSeq", _marshaller__seq_Base_Point,
         [] {
             Base::PointSeq *s = new Base::PointSeq;
             s->length(2);
             (*s)[1].y = -9;
             return static_cast<void *>(s);
         }},
    };
}

const ByteOrder host = DOVA::machine_byteorder();
const ByteOrder other = host == LittleEndian ? BigEndian : LittleEndian;

// The octets of v after `phase` leading octets, through either road, in
// byte order bo.
Bytes encoded(StaticTypeInfo *m, void *v, unsigned phase, bool slow, CodeSetCoder *c = nullptr,
              ByteOrder bo = host)
{
    Buffer b;
    CDREncoder fast(&b, false, bo, c, false);
    SlowEncoder elementwise(&b, bo, c);
    DataEncoder &ec = slow ? static_cast<DataEncoder &>(elementwise) : fast;
    for (unsigned i = 0; i < phase; ++i)
        ec.put_octet(Octet(0xee));
    m->marshal(ec, v);
    return dovatest::bytes(b);
}

// Decodes data after `phase` leading octets into a new value through either
// road; the value (or null when refused) and the octets it re-encodes to.
struct Decoded {
    bool ok;
    ULong read;
    Bytes again;
};

Decoded decoded(StaticTypeInfo *m, const Bytes &data, unsigned phase, bool slow,
                CodeSetCoder *c = nullptr, ByteOrder bo = host)
{
    Bytes copy(data.begin(), data.end());
    Buffer view(copy.data(), ULong(copy.size()));
    CDRDecoder fast(&view, false, bo, c, false);
    SlowDecoder elementwise(&view, bo, c);
    DataDecoder &dc = slow ? static_cast<DataDecoder &>(elementwise) : fast;
    Octet o;
    for (unsigned i = 0; i < phase; ++i)
        EXPECT_TRUE(dc.get_octet(o));
    void *v = m->create();
    Decoded d{bool(m->demarshal(dc, v)), view.rpos(), {}};
    if (d.ok)
        d.again = encoded(m, v, phase, true, nullptr, bo);
    m->free(v);
    return d;
}

}  // namespace

TEST(MarshallerRoads, DirectRoadWritesTheOctetsOfTheCodersOperations)
{
    for (const Sample &s : samples()) {
        void *v = s.make();
        for (ByteOrder bo : {host, other}) {
            for (unsigned phase = 0; phase < 8; ++phase) {
                SCOPED_TRACE(std::string(s.what) + (bo == host ? " host" : " swapped") +
                             " order after " + std::to_string(phase) + " octets");
                const Bytes slow = encoded(s.m, v, phase, true, nullptr, bo);
                EXPECT_EQ(slow, encoded(s.m, v, phase, false, nullptr, bo));
                PlainText text;
                // The pass-through coder holds wide text in the host's order.
                if (bo == host) {
                    EXPECT_EQ(slow, encoded(s.m, v, phase, false, &text))
                        << "strings through a code-set coder";
                }
                for (bool elementwise : {false, true}) {
                    Decoded d = decoded(s.m, slow, phase, elementwise, nullptr, bo);
                    EXPECT_TRUE(d.ok);
                    EXPECT_EQ(slow.size(), d.read) << "every octet read";
                    EXPECT_EQ(slow, d.again);
                }
                if (bo == host) {
                    Decoded t = decoded(s.m, slow, phase, false, &text);
                    EXPECT_TRUE(t.ok);
                    EXPECT_EQ(slow, t.again);
                }
            }
        }
        s.m->free(v);
    }
}

// The other byte order really is written: each number of a record reads
// back, swapped, as the host's octets of its value.
TEST(MarshallerRoads, SwappedDirectRoadReversesEveryNumber)
{
    Gen::Record r;
    r.l = 0x01020304;
    r.d = 1.0 / 3;
    r.s = "ab";
    r.sh = 0x0506;
    r.o = 0x07;
    r.ll = 0x08090a0b0c0d0e0fLL;
    r.t = "";
    r.inner = basics(1);
    r.c = Gen::blue;
    r.us = 0x1011;
    const Bytes wire = encoded(_marshaller_Gen_Record, &r, 0, false, nullptr, other);
    auto reversed = [&](size_t at, const void *value, size_t n) {
        const Octet *p = static_cast<const Octet *>(value);
        for (size_t i = 0; i < n; ++i)
            if (wire.at(at + i) != p[n - 1 - i])
                return false;
        return true;
    };
    const ULong three = 3;
    EXPECT_TRUE(reversed(0, &r.l, 4)) << "long";
    EXPECT_TRUE(reversed(8, &r.d, 8)) << "double";
    EXPECT_TRUE(reversed(16, &three, 4)) << "string length";
    EXPECT_EQ(0, std::memcmp(&wire.at(20), "ab", 3)) << "text as it is";
    EXPECT_TRUE(reversed(24, &r.sh, 2)) << "short";
    EXPECT_EQ(0x07, wire.at(26)) << "octet";
    EXPECT_TRUE(reversed(32, &r.ll, 8)) << "long long";
}

TEST(MarshallerRoads, TypeCodesWriteTheSameOctetsOnBothRoads)
{
    StructMemberSeq ms;
    ms.length(3);
    ms[0].name = string_dup("bounded");
    ms[0].type = TypeCode::create_string_tc(8);
    ms[1].name = string_dup("wide");
    ms[1].type = TypeCode::create_wstring_tc(3);
    ms[2].name = string_dup("");
    ms[2].type = TypeCode::_duplicate(_tc_any);
    TypeCode_var bounds = TypeCode::create_struct_tc("IDL:dova.test/Bounds:1.0", "Bounds", ms);
    for (TypeCode_ptr t : {Gen::_tc_Basics.operator->(), Gen::_tc_Mixed.operator->(),
                           Gen::_tc_Node.operator->(), bounds.in()}) {
        for (ByteOrder bo : {host, other}) {
            for (unsigned phase = 0; phase < 8; ++phase) {
                SCOPED_TRACE(std::string(t->id()) + (bo == host ? " host" : " swapped") +
                             " order after " + std::to_string(phase) + " octets");
                Bytes out[3];
                for (int road = 0; road < 3; ++road) {
                    Buffer b;
                    PlainText text;
                    CDREncoder fast(&b, false, bo, road == 2 ? &text : nullptr, false);
                    SlowEncoder slow(&b, bo);
                    DataEncoder &ec = road == 1 ? static_cast<DataEncoder &>(slow) : fast;
                    for (unsigned i = 0; i < phase; ++i)
                        ec.put_octet(0);
                    ec.put_typecode(*t);
                    out[road] = dovatest::bytes(b);
                }
                EXPECT_EQ(out[1], out[0]);
                EXPECT_EQ(out[1], out[2]) << "names through a code-set coder";
                dovatest::Reader r(out[0], bo);
                Octet o;
                for (unsigned i = 0; i < phase; ++i)
                    r.dc.get_octet(o);
                TypeCode_var back = TypeCode::create_basic_tc(tk_null);
                ASSERT_TRUE(r.dc.get_typecode(*back));
                EXPECT_TRUE(back->equal(t));
            }
        }
    }
}

TEST(MarshallerRoads, BothRoadsRefuseEveryShortenedEncoding)
{
    for (const Sample &s : samples()) {
        void *v = s.make();
        for (ByteOrder bo : {host, other}) {
            for (unsigned phase : {0u, 3u}) {
                const Bytes whole = encoded(s.m, v, phase, true, nullptr, bo);
                for (size_t cut = phase; cut < whole.size(); ++cut) {
                    SCOPED_TRACE(std::string(s.what) + (bo == host ? " host" : " swapped") +
                                 " order cut at " + std::to_string(cut));
                    const Bytes part(whole.begin(), whole.begin() + long(cut));
                    EXPECT_FALSE(decoded(s.m, part, phase, false, nullptr, bo).ok);
                    EXPECT_FALSE(decoded(s.m, part, phase, true, nullptr, bo).ok);
                }
            }
        }
        s.m->free(v);
    }
}

// Corrupt string lengths in a record sequence: each is refused by the
// direct road in either byte order as by the coder's operations.
TEST(MarshallerRoads, BothRoadsRefuseCorruptStringLengthsInEitherOrder)
{
    Gen::RecordSeq seq;
    seq.length(2);
    seq[0].s = "first";
    seq[1].s = "second";
    seq[1].t = "x";
    struct Bad {
        const char *what;
        ULong length;
    };
    const Bad bads[] = {{"zero length", 0},
                        {"past the data", 0x7fffffff},
                        {"no terminator where it must be", 3},
                        {"the whole word's range", 0xffffffff}};
    for (ByteOrder bo : {host, other}) {
        const Bytes whole = encoded(_marshaller__seq_Gen_Record, &seq, 0, true, nullptr, bo);
        // The first record's string length follows the count (4), its long
        // (4) and its double (8).
        for (const Bad &b : bads) {
            SCOPED_TRACE(std::string(b.what) + (bo == host ? " host" : " swapped") + " order");
            Bytes bad(whole);
            ULong w = bo == host ? b.length : __builtin_bswap32(b.length);
            std::memcpy(&bad[16], &w, 4);
            EXPECT_FALSE(decoded(_marshaller__seq_Gen_Record, bad, 0, false, nullptr, bo).ok);
            EXPECT_FALSE(decoded(_marshaller__seq_Gen_Record, bad, 0, true, nullptr, bo).ok);
        }
    }
}

TEST(MarshallerRoads, DecodingIntoAValueInUseReplacesEveryString)
{
    // Longer and shorter text than the value held, and the empty string.
    for (const char *held : {"", "x", "a much longer text than the one sent"}) {
        for (const char *sent : {"", "hello", "a text longer than some held ones"}) {
            SCOPED_TRACE(std::string(held) + " <- " + sent);
            Gen::Mixed m = mixed();
            m.s = sent;
            m.alias = sent;
            for (ByteOrder bo : {host, other}) {
                Bytes data = encoded(_marshaller_Gen_Mixed, &m, 0, true, nullptr, bo);
                Gen::Mixed into = mixed();
                into.s = held;
                into.alias = held;
                dovatest::Reader r(data, bo);
                ASSERT_TRUE(_marshaller_Gen_Mixed->demarshal(r.dc, &into));
                EXPECT_STREQ(sent, into.s.in());
                EXPECT_STREQ(sent, into.alias.in());
            }
        }
    }
}

// Numbers, booleans and enums were left as the memory held them by the
// default constructors of unions and by typedef'd array members, and a
// default value was then read (and sent) before it was written.
TEST(GeneratedFaults, DefaultConstructorsZeroNumbersBooleansAndEnums)
{
    static_assert(sizeof(Gen::Color) == 4, "enums keep 32 bits");
    static_assert(std::is_same<std::underlying_type<Gen::Color>::type, ULong>::value,
                  "enums are unsigned 32-bit");
    alignas(64) unsigned char raw[4096];
    auto dirty = [&] { std::memset(raw, 0xab, sizeof raw); };

    dirty();
    Gen::Mixed *m = new (raw) Gen::Mixed;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < Gen::K; ++j)
            EXPECT_EQ(0, m->m[i][j]) << "typedef'd array member";
    m->~Mixed();

    dirty();
    Gen::U *u = new (raw) Gen::U;
    EXPECT_EQ(1, u->_d());
    EXPECT_EQ(0, u->l());
    u->~U();

    dirty();
    Gen::ByBool *b = new (raw) Gen::ByBool;
    EXPECT_EQ(0, b->t());
    b->~ByBool();

    dirty();
    Gen::ByColor *c = new (raw) Gen::ByColor;
    EXPECT_EQ(0, c->r());
    c->~ByColor();

    dirty();
    Gen::WithArrays *w = new (raw) Gen::WithArrays;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < Gen::K; ++j)
            EXPECT_EQ(0, w->mx()[i][j]);
    w->~WithArrays();
}

namespace {

// A port on the loopback interface that nothing listens on.
unsigned short closed_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len));
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

// Decoding a reference of an interface type asked the object itself
// (_is_a over the network) whenever the reference named another type, so
// merely decoding a reply connected to whatever host a peer named, and a
// failed connection was thrown out of the decoder.
TEST(GeneratedFaults, DecodingAReferenceNeverCallsOut)
{
    int argc = 0;
    char *argv[1] = {nullptr};
    ORB_var orb = ORB_init(argc, argv, "");
    const std::string loc = "corbaloc::127.0.0.1:" + std::to_string(closed_port()) + "/nobody";
    Object_var obj = orb->string_to_object(loc.c_str());
    ASSERT_FALSE(CORBA::is_nil(obj.in()));
    Buffer b;
    {
        CDREncoder ec(&b, false);
        Object_ptr p = obj.in();
        _stc_Object->marshal(ec, &p);
    }
    Bytes data = dovatest::bytes(b);
    dovatest::Reader r(data, DOVA::machine_byteorder());
    Gen::Echo_ptr e = nullptr;
    bool ok = false;
    EXPECT_NO_THROW(ok = _marshaller_Gen_Echo->demarshal(r.dc, &e));
    EXPECT_TRUE(ok);
    ASSERT_NE(nullptr, e);
    EXPECT_TRUE(e->_is_equivalent(obj.in()));
    CORBA::release(e);

    // A nil reference is nil; a broken one is refused without an exception.
    Buffer nb;
    {
        CDREncoder ec(&nb, false);
        Object_ptr p = nullptr;
        _stc_Object->marshal(ec, &p);
    }
    Bytes nil = dovatest::bytes(nb);
    for (size_t cut : {nil.size(), size_t(3)}) {
        dovatest::Reader rn(Bytes(nil.begin(), nil.begin() + long(cut)), DOVA::machine_byteorder());
        Gen::Echo_ptr n = nullptr;
        EXPECT_NO_THROW(ok = _marshaller_Gen_Echo->demarshal(rn.dc, &n));
        EXPECT_EQ(cut == nil.size(), ok);
        EXPECT_EQ(nullptr, n);
    }
}

// A generated insertion of a value of the wrong type in the middle of a
// struct being built emptied the Any, dropping the members written so far.
TEST(GeneratedFaults, MisfitInsertionLeavesTheValueBeingBuilt)
{
    StructMemberSeq ms;
    ms.length(2);
    ms[0].name = string_dup("n");
    ms[0].type = TypeCode::_duplicate(_tc_long);
    ms[1].name = string_dup("b");
    ms[1].type = TypeCode::_duplicate(Gen::_tc_Basics);
    TypeCode_var t = TypeCode::create_struct_tc("IDL:dova.test/Pair:1.0", "Pair", ms);

    Any a;
    a.set_type(t);
    ASSERT_TRUE(a.struct_put_begin());
    a <<= Long(7);
    a <<= Gen::blue;           // not the next member's type
    a <<= mixed();             // nor this one
    a <<= basics(2);           // the next member
    ASSERT_TRUE(a.struct_put_end());

    Long n = 0;
    Gen::Basics got;
    ASSERT_TRUE(a.struct_get_begin());
    EXPECT_TRUE(a >>= n);
    EXPECT_TRUE(a >>= got);
    EXPECT_TRUE(a.struct_get_end());
    EXPECT_EQ(7, n);
    EXPECT_EQ(basics(2).l, got.l);
    EXPECT_EQ(basics(2).d, got.d);
}

// A by-value extraction reads into a value of its own and hands it over
// whole: the caller's value is replaced entirely or not at all.
TEST(GeneratedFaults, ExtractionReplacesTheWholeValueOrNothing)
{
    Gen::BasicsSeq two;
    two.length(2);
    two[0] = basics(1);
    two[1] = basics(2);
    Any a;
    a <<= two;

    Gen::BasicsSeq held;
    held.length(3);
    for (ULong i = 0; i < 3; ++i)
        held[i] = basics(Long(10 + i));
    Any other;
    other <<= mixed();
    EXPECT_FALSE(other >>= held);
    ASSERT_EQ(3u, held.length());
    EXPECT_EQ(basics(12).l, held[2].l);

    ASSERT_TRUE(a >>= held);
    ASSERT_EQ(2u, held.length());
    EXPECT_EQ(basics(2).l, held[1].l);

    Gen::Mixed into = mixed();
    into.s = "kept";
    EXPECT_FALSE(a >>= into);
    EXPECT_STREQ("kept", into.s.in());
    ASSERT_TRUE(other >>= into);
    EXPECT_STREQ(mixed().s.in(), into.s.in());
}

// A by-value extraction that failed half-way left the caller's value
// half-decoded: a struct whose data ran out lost its first string.
TEST(GeneratedFaults, FailedExtractionLeavesTheCallersValue)
{
    // Typed, but without the value's octets.
    Any empty;
    empty.set_type(Gen::_tc_Mixed);
    Gen::Mixed into = mixed();
    into.s = "kept";
    EXPECT_FALSE(empty >>= into);
    EXPECT_STREQ("kept", into.s.in());

    // One element of two written: the caller's sequence keeps its own.
    Any half;
    half.set_type(_marshaller__seq_Gen_Basics->typecode());
    ASSERT_TRUE(half.seq_put_begin(2));
    half <<= basics(1);
    Gen::BasicsSeq held;
    held.length(3);
    for (ULong i = 0; i < 3; ++i)
        held[i] = basics(Long(10 + i));
    EXPECT_FALSE(half >>= held);
    ASSERT_EQ(3u, held.length());
    for (ULong i = 0; i < 3; ++i)
        EXPECT_EQ(basics(Long(10 + i)).l, held[i].l);
}

// Sequences of references and values checked the count only against the
// unread octets, so a short message grew the sequence to millions of
// holders before the first element failed.
TEST(GeneratedFaults, ReferenceSequenceCountsAreWeighedBeforeGrowing)
{
    // A count of 1,000,000 with twelve octets after it.
    const Bytes in = {0x40, 0x42, 0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char *what;
        StaticTypeInfo *m;
        std::function<ULong(void *)> length;
    } cases[] = {
        {"sequence<Object>", _stcseq_Object,
         [](void *v) { return static_cast<DOVA::ObjectSeqTmpl *>(v)->length(); }},
        {"sequence<Echo>", _marshaller__seq_Gen_Echo,
         [](void *v) { return static_cast<Gen::EchoSeq *>(v)->length(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dovatest::Reader r(in, LittleEndian);
        void *v = c.m->create();
        EXPECT_FALSE(c.m->demarshal(r.dc, v));
        EXPECT_EQ(0u, c.length(v));
        c.m->free(v);
    }
}
