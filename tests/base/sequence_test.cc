// Sequences, reference holders and the slot table.

#include "fast_array.h"
#include <dova/sequence.h>
#include <dova/string.h>
#include <dova/template.h>
#include <dova/minor.h>
#include <dova/value.h>

#include <gtest/gtest.h>

#include <csignal>

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace seqtest {

// A counted reference type with the language-mapping functions; release is
// found the way the library's own are (argument-dependent lookup).
struct Ref {
    int count = 1;
    static int deleted;
    static Ref *_duplicate(Ref *r)
    {
        if (r)
            ++r->count;
        return r;
    }
};
int Ref::deleted = 0;
// Out of line, so the compiler does not guess at frees it cannot see.
__attribute__((noinline)) void release(Ref *r)
{
    if (r && --r->count == 0) {
        ++Ref::deleted;
        delete r;
    }
}

struct Value {
    int count = 1;
    void _add_ref() { ++count; }
    void _remove_ref()
    {
        if (--count == 0)
            delete this;
    }
};

// Counts live instances, to see that sequences construct, copy and destroy
// their elements.
struct Tracked {
    static int live;
    int v = 7;
    Tracked() { ++live; }
    Tracked(const Tracked &o) : v(o.v) { ++live; }
    Tracked &operator=(const Tracked &) = default;
    ~Tracked() { --live; }
};
int Tracked::live = 0;

}  // namespace seqtest

// dova_assert reports on standard output and aborts.
#define EXPECT_FATAL(stmt) EXPECT_EXIT(stmt, testing::KilledBySignal(SIGABRT), "")

using seqtest::Ref;
using seqtest::Tracked;
using seqtest::Value;

typedef SequenceTmpl<CORBA::Octet, 3> OctetSeq;

TEST(Sequence, KindTagsKeepSameRepresentationsApart)
{
    static_assert(!std::is_same<SequenceTmpl<CORBA::Octet, 1>, SequenceTmpl<CORBA::Octet, 3>>::value,
                  "boolean and octet sequences differ");
    static_assert(!std::is_same<SequenceTmpl<CORBA::UShort, 0>, SequenceTmpl<CORBA::WChar, 4>>::value,
                  "ushort and wchar sequences differ");
}

TEST(Sequence, BufferConstructorAdoptsOrAliases)
{
    CORBA::Octet *buf = OctetSeq::allocbuf(8);
    buf[0] = 1;
    buf[1] = 2;
    buf[2] = 3;
    OctetSeq s(8, 3, buf, true);  // s frees buf (the leak checker sees it)
    ASSERT_EQ(3u, s.length());
    EXPECT_EQ(8u, s.maximum());
    EXPECT_EQ(buf, s.get_buffer());
    EXPECT_EQ(1, s[0]);
    EXPECT_EQ(3, s[2]);

    CORBA::Octet keep[2] = {9, 8};
    OctetSeq t(2, 2, keep, false);
    EXPECT_EQ(8, t[1]);
}

TEST(SequenceDeath, MaximumBelowLengthIsFatal)
{
    CORBA::Octet buf[5] = {};
    EXPECT_FATAL({ OctetSeq s(4, 5, buf, false); });
}

TEST(Sequence, LengthConstructsAndDestroysElements)
{
    Tracked::live = 0;
    {
        SequenceTmpl<Tracked, 0> s;
        s.length(4);
        // Every slot of the buffer is an element, in use or not.
        EXPECT_EQ(int(s.maximum()), Tracked::live);
        EXPECT_EQ(7, s[3].v);
        s[3].v = 1;
        s.length(1);
        s.length(4);
        EXPECT_EQ(7, s[3].v);  // dropped and grown again: a default element
        s.length(1);
        s[0].v = 5;
        SequenceTmpl<Tracked, 0> c(s);
        EXPECT_EQ(5, c[0].v);
        c[0].v = 6;
        EXPECT_EQ(5, s[0].v);  // element-wise copy, not shared
    }
    EXPECT_EQ(0, Tracked::live);
}

TEST(Sequence, ElementsAreContiguousForBlockCopies)
{
    SequenceTmpl<CORBA::Long, 0> s;
    s.length(100);
    for (CORBA::ULong i = 0; i < 100; ++i)
        s[i] = CORBA::Long(i * 3);
    const CORBA::Long *p = s.get_buffer();
    ASSERT_EQ(&s[0], p);
    CORBA::Long copy[100];
    std::memcpy(copy, p, sizeof copy);
    EXPECT_EQ(297, copy[99]);

    SequenceTmpl<CORBA::Long, 0> t;
    t.length(100);
    std::memcpy(t.get_buffer(), copy, sizeof copy);
    EXPECT_TRUE(t == s);
}

TEST(Sequence, StringSequenceCopiesEveryString)
{
    StringSequenceTmpl<CORBA::String_var> a;
    a.length(2);
    a[0] = (const char *)"one";
    a[1] = CORBA::string_dup("two");
    StringSequenceTmpl<CORBA::String_var> b(a);
    EXPECT_STREQ("two", b[1].in());
    EXPECT_NE(a[1].in(), b[1].in());
    b.length(3);
    EXPECT_STREQ("", b[2].in());
    a = b;
    EXPECT_EQ(3u, a.length());
}

// ------------------------------------------------------------ buffer rules

namespace {

typedef SequenceTmpl<CORBA::Long, 0> LongSeqT;

// One rule of the release flag: a sequence over the caller's three
// elements {10, 20, 30} (a buffer from allocbuf, so it may be adopted),
// one operation, and what must hold afterwards.  caller_frees says who
// frees the caller's buffer at the end: a wrong answer is a leak or a
// double free under the sanitizer build.
struct BufferCase {
    const char *name;
    bool release;
    void (*op)(LongSeqT &s);
    bool keeps_buffer;  // the sequence still works on the caller's buffer
    bool release_after;
    CORBA::ULong length_after;
    bool caller_frees;
};

void no_op(LongSeqT &) {}
void grow(LongSeqT &s) { s.length(10); }
void shrink(LongSeqT &s) { s.length(1); }
void assign_shorter(LongSeqT &s)
{
    LongSeqT o;
    o.length(2);
    o[0] = 10;
    o[1] = 20;
    s = o;
}
void orphan(LongSeqT &s) { EXPECT_EQ(nullptr, s.get_buffer(true)); }

const BufferCase buffer_cases[] = {
    {"adopted", true, no_op, true, true, 3, false},
    {"aliased", false, no_op, true, false, 3, true},
    // Growing past the maximum moves to a buffer of the sequence's own; an
    // adopted buffer is freed then, an aliased one is left to the caller.
    {"adopted, grown", true, grow, false, true, 10, false},
    {"aliased, grown", false, grow, false, true, 10, true},
    {"adopted, shrunk", true, shrink, true, true, 1, false},
    {"aliased, shrunk", false, shrink, true, false, 1, true},
    // An owned buffer with room is reused; an alias is never written by
    // assignment: the sequence makes its own buffer.
    {"adopted, assigned", true, assign_shorter, true, true, 2, false},
    {"aliased, assigned", false, assign_shorter, false, true, 2, true},
    // A sequence cannot give away a buffer it does not own.
    {"aliased, orphaned", false, orphan, true, false, 3, true},
};

}  // namespace

TEST(Sequence, ReleaseFlagDecidesWhoOwnsTheBuffer)
{
    for (const BufferCase &c : buffer_cases) {
        SCOPED_TRACE(c.name);
        CORBA::Long *buf = LongSeqT::allocbuf(3);
        buf[0] = 10;
        buf[1] = 20;
        buf[2] = 30;
        {
            LongSeqT s(3, 3, buf, c.release);
            c.op(s);
            EXPECT_EQ(c.release_after, bool(s.release()));
            EXPECT_EQ(c.length_after, s.length());
            EXPECT_GE(s.maximum(), s.length());
            EXPECT_EQ(c.keeps_buffer, s.get_buffer() == buf);
            for (CORBA::ULong i = 0; i < s.length() && i < 3; ++i)
                EXPECT_EQ(CORBA::Long(10 * (i + 1)), s[i]) << i;  // contents kept
            s[0] = 99;
            // Writes show through an alias only.
            if (c.caller_frees) {
                EXPECT_EQ(c.keeps_buffer ? 99 : 10, buf[0]);
            }
        }
        if (c.caller_frees)
            LongSeqT::freebuf(buf);
    }
}

TEST(Sequence, OrphanedBufferGoesToTheCaller)
{
    CORBA::Long *buf = LongSeqT::allocbuf(4);
    LongSeqT s(4, 2, buf, true);
    CORBA::Long *taken = s.get_buffer(true);
    EXPECT_EQ(buf, taken);
    // Left as a default-constructed sequence.
    EXPECT_EQ(0u, s.length());
    EXPECT_EQ(0u, s.maximum());
    EXPECT_TRUE(s.release());
    s.length(1);  // usable again, with a buffer of its own
    EXPECT_NE(buf, s.get_buffer());
    LongSeqT::freebuf(taken);

    // A sequence without a buffer makes one to hand out.
    LongSeqT e;
    CORBA::Long *none = e.get_buffer(true);
    EXPECT_NE(nullptr, none);
    LongSeqT::freebuf(none);
}

// A sequence owning a block lent by a message's storage frees the whole
// block, whoever ends up holding it; a caller orphaning the buffer gets one
// that freebuf takes, and growing moves the elements to the sequence's own.
TEST(Sequence, ALentBlockIsFreedAsTheStorageItCameFrom)
{
    typedef SequenceTmpl<CORBA::Octet, 3> OctetSeqT;
    auto lent_block = [](OctetSeqT &s) {
        char *block = static_cast<char *>(std::malloc(48));
        CORBA::Octet *data = reinterpret_cast<CORBA::Octet *>(block) + 16;
        for (int i = 0; i < 8; ++i)
            data[i] = CORBA::Octet(i + 1);
        s._adopt_lent(8, data, 16);
        return data;
    };
    OctetSeqT s;
    CORBA::Octet *data = lent_block(s);
    EXPECT_TRUE(s.release());
    EXPECT_EQ(s.get_buffer(), data);
    EXPECT_EQ(s.length(), 8u);
    EXPECT_EQ(s.maximum(), 8u);

    OctetSeqT moved(std::move(s));
    EXPECT_EQ(moved.get_buffer(), data);
    OctetSeqT copy(moved);
    EXPECT_NE(copy.get_buffer(), data);
    EXPECT_TRUE(copy == moved);

    CORBA::Octet *orphan = moved.get_buffer(true);
    EXPECT_NE(orphan, data);
    EXPECT_EQ(orphan[7], 8);
    OctetSeqT::freebuf(orphan);  // a mismatched free is the sanitizer's to see

    OctetSeqT grown;
    data = lent_block(grown);
    grown.length(20);
    EXPECT_NE(grown.get_buffer(), data);
    EXPECT_EQ(grown[7], 8);

    OctetSeqT assigned;
    lent_block(assigned);
    assigned = copy;  // the block has room: reused
    EXPECT_TRUE(assigned == copy);
    OctetSeqT replaced;
    lent_block(replaced);
    replaced.replace(3, 0, OctetSeqT::allocbuf(3), true);
    OctetSeqT dropped;
    lent_block(dropped);  // freed with the sequence
}

TEST(Sequence, ReplaceFreesOnlyWhatItOwned)
{
    CORBA::Long mine[2] = {1, 2};
    LongSeqT s;
    s.length(5);  // its own buffer, freed by the replace
    s.replace(2, 2, mine, false);
    EXPECT_FALSE(s.release());
    EXPECT_EQ(mine, s.get_buffer());
    EXPECT_EQ(2u, s.maximum());
    CORBA::Long *b = LongSeqT::allocbuf(3);
    b[0] = 7;
    s.replace(3, 1, b, true);  // mine is left alone (it is on the stack)
    EXPECT_TRUE(s.release());
    EXPECT_EQ(7, s[0]);
    EXPECT_EQ(1, mine[0]);
    s.replace(3, 1, b, true);  // the same buffer again is not freed
    EXPECT_EQ(7, s[0]);
}

TEST(SequenceDeath, ReplaceWithMaximumBelowLengthIsFatal)
{
    CORBA::Long buf[3] = {};
    LongSeqT s;
    EXPECT_FATAL(s.replace(2, 3, buf, false));
}

TEST(Sequence, CopyOfAnAliasOwnsItsElements)
{
    CORBA::Long mine[4] = {1, 2, 3, 4};
    const LongSeqT alias(4, 3, mine, false);
    LongSeqT c(alias);
    EXPECT_TRUE(c.release());
    EXPECT_NE(mine, c.get_buffer());
    EXPECT_EQ(4u, c.maximum());
    EXPECT_EQ(3u, c.length());
    EXPECT_TRUE(c == alias);
    c[0] = 100;
    EXPECT_EQ(1, mine[0]);
}

TEST(Sequence, LengthGrowsGeometricallyAndKeepsContents)
{
    LongSeqT s;
    const CORBA::Long *last = nullptr;
    int moves = 0;
    for (CORBA::ULong n = 1; n <= 1000; ++n) {
        s.length(n);
        s[n - 1] = CORBA::Long(n);
        if (s.get_buffer() != last) {
            ++moves;
            last = s.get_buffer();
        }
    }
    EXPECT_LE(moves, 11);  // 1, 2, 4, ... 1024
    for (CORBA::ULong i = 0; i < 1000; ++i)
        ASSERT_EQ(CORBA::Long(i + 1), s[i]);
    // A first sizing takes exactly what is asked (a decoder's one length()).
    LongSeqT t;
    t.length(37);
    EXPECT_EQ(37u, t.maximum());
}

// ---------------------------------------------------- string elements

namespace {
typedef StringSequenceTmpl<CORBA::String_var> StrSeq;
}

TEST(StringSequence, OwnedElementsFreeWhatTheyReplace)
{
    char **buf = StrSeq::allocbuf(3);
    EXPECT_STREQ("", buf[2]);  // allocbuf gives empty strings
    // In place of the empty ones: the buffer is still the caller's here.
    CORBA::string_free(buf[0]);
    buf[0] = CORBA::string_dup("a");
    CORBA::string_free(buf[1]);
    buf[1] = CORBA::string_dup("b");
    StrSeq s(3, 2, buf, true);
    s[0] = CORBA::string_dup("x");  // "a" is freed (else a leak)
    const char *lit = "y";
    s[1] = lit;                     // copied, "b" freed
    EXPECT_NE(lit, s[1].in());
    EXPECT_STREQ("y", s[1]);
    s[0] = s[1];  // between elements: a copy
    EXPECT_NE(s[0].in(), s[1].in());
    CORBA::String_var v = CORBA::string_dup("z");
    s[1] = v;
    EXPECT_NE(v.in(), s[1].in());
    s.length(1);  // "z" freed
    s.length(3);
    EXPECT_STREQ("", s[2]);
    EXPECT_STREQ("y", s[0]);
    char *r = s[0]._retn();
    EXPECT_STREQ("y", r);
    EXPECT_STREQ("", s[0]);
    CORBA::string_free(r);
    s[1].out() = CORBA::string_dup("o");
    EXPECT_STREQ("o", s[1]);
}

TEST(StringSequence, AliasedElementsLeaveTheCallersStrings)
{
    char *a = CORBA::string_dup("a");
    char *b = CORBA::string_dup("b");
    char *x = CORBA::string_dup("x");
    char *mine[2] = {a, b};
    {
        StrSeq s(2, 2, mine, false);
        s[0] = x;  // "a" is not freed: the caller owns it
        EXPECT_EQ(x, mine[0]);
        EXPECT_STREQ("a", a);
        s.length(1);  // nothing freed either
        EXPECT_STREQ("b", b);
        s[0].out();  // not even through out()
        EXPECT_STREQ("x", x);

        StrSeq c(s);  // an owning copy with copies of the strings
        EXPECT_TRUE(c.release());
        c.length(2);
        c[1] = (const char *)"c";
        EXPECT_EQ(b, mine[1]);
    }
    CORBA::string_free(a);
    CORBA::string_free(b);
    CORBA::string_free(x);
}

TEST(StringSequence, BufferComesAndGoesWithItsStrings)
{
    StrSeq s;
    s.length(2);
    s[0] = (const char *)"p";
    s[1] = (const char *)"q";
    const StrSeq &cs = s;
    EXPECT_STREQ("q", cs[1].in());
    EXPECT_STREQ("p", cs.get_buffer()[0]);
    char **taken = s.get_buffer(true);
    EXPECT_EQ(0u, s.length());
    EXPECT_STREQ("q", taken[1]);
    StrSeq::freebuf(taken);  // frees both strings and the slots

    StrSeq t;
    t.length(1);
    t[0] = (const char *)"same";
    StrSeq u;
    u.length(1);
    u[0] = CORBA::string_dup("same");
    EXPECT_TRUE(t == u);
    u[0] = (const char *)"other";
    EXPECT_TRUE(t != u);

    WStringSequenceTmpl<CORBA::WString_var> w;
    w.length(2);
    const CORBA::WChar text[] = {'w', 0};
    w[0] = text;
    EXPECT_NE(text, w[0].in());
    EXPECT_EQ(CORBA::WChar('w'), w[0][0]);
    EXPECT_EQ(CORBA::WChar(0), w[1][0]);  // a new element is empty
    WStringSequenceTmpl<CORBA::WString_var> wc(w);
    EXPECT_TRUE(wc == w);
}

// ---------------------------------------------------------- _var and _out

namespace {

CORBA::Long sum(const CORBA::LongSeq &in)
{
    CORBA::Long t = 0;
    for (CORBA::ULong i = 0; i < in.length(); ++i)
        t += in[i];
    return t;
}
void twice(CORBA::LongSeq &io)
{
    for (CORBA::ULong i = 0; i < io.length(); ++i)
        io[i] *= 2;
    io.length(io.length() + 1);
    io[io.length() - 1] = 1;
}
void make(CORBA::LongSeq_out out)
{
    out = new CORBA::LongSeq;
    out->length(2);
    out[0] = 3;
    out[1] = 4;
}
CORBA::StringSeq *names()
{
    CORBA::StringSeq *s = new CORBA::StringSeq(2);
    s->length(2);
    (*s)[0] = (const char *)"n0";
    (*s)[1] = CORBA::string_dup("n1");
    return s;
}
void rename(CORBA::StringSeq_out out)
{
    out = names();
    out[1] = (const char *)"renamed";
}

}  // namespace

TEST(SequenceVar, InOutAndInoutParameters)
{
    CORBA::LongSeq_var v;
    make(v.out());
    EXPECT_EQ(7, sum(v.in()));
    EXPECT_EQ(7, sum(v));
    twice(v.inout());
    ASSERT_EQ(3u, v->length());
    EXPECT_EQ(8, v[1]);
    EXPECT_EQ(1, v[2]);
    make(v.out());  // the previous sequence is deleted first
    EXPECT_EQ(2u, v->length());
    make(v);
    CORBA::LongSeq *mine = v._retn();
    EXPECT_EQ(nullptr, v.ptr());
    CORBA::LongSeq_var copy = new CORBA::LongSeq(*mine);
    delete mine;
    EXPECT_EQ(4, copy[1]);

    CORBA::StringSeq_var s = names();
    EXPECT_STREQ("n1", s[1]);
    s[0] = (const char *)"changed";
    EXPECT_STREQ("changed", s->get_buffer()[0]);
    rename(s.out());
    EXPECT_STREQ("renamed", s[1]);
    const CORBA::StringSeq_var &cs = s;
    EXPECT_STREQ("n0", cs[0]);
}

// --------------------------------------------------------- bounded sequences

TEST(BoundedSequence, LengthPastTheBoundIsRefused)
{
    typedef BoundedSequenceTmpl<CORBA::Long, 0, 4> B4;
    B4 s;
    EXPECT_EQ(4u, s.maximum());  // the bound, from the start
    s.length(4);
    for (CORBA::ULong i = 0; i < 4; ++i)
        s[i] = CORBA::Long(i);
    try {
        s.length(5);
        ADD_FAILURE() << "no refusal";
    } catch (const CORBA::BAD_PARAM &e) {
        EXPECT_EQ(DOVA::Minor::SequenceBound, e.minor());
        EXPECT_EQ(CORBA::COMPLETED_NO, e.completed());
    }
    EXPECT_EQ(4u, s.length());  // unchanged by the refusal
    EXPECT_EQ(3, s[3]);

    CORBA::Long mine[4] = {5, 6, 7, 8};
    B4 a(2, mine, false);
    EXPECT_EQ(4u, a.maximum());
    EXPECT_EQ(6, a[1]);
    B4 c(a);
    EXPECT_EQ(4u, c.maximum());
    EXPECT_TRUE(c.release());
    EXPECT_THROW(c.replace(5, mine, false), CORBA::BAD_PARAM);
    c.replace(4, mine, false);
    EXPECT_EQ(8, c[3]);
    EXPECT_THROW(B4(5, mine, false), CORBA::BAD_PARAM);

    BoundedStringSequenceTmpl<CORBA::String_var, 2> t;
    t.length(2);
    t[1] = (const char *)"b";
    EXPECT_THROW(t.length(3), CORBA::BAD_PARAM);
    EXPECT_STREQ("b", t[1]);
    static_assert(!std::is_constructible<B4, CORBA::ULong>::value,
                  "a bounded sequence takes no maximum");
}

TEST(ObjVar, HolderCountsReferences)
{
    Ref::deleted = 0;
    Ref *r = new Ref;
    {
        ObjVar<Ref> v(r);  // takes over, no duplicate
        EXPECT_EQ(1, r->count);
        v = r;  // its own pointer again: nothing happens
        EXPECT_EQ(1, r->count);
        v = v;
        EXPECT_EQ(1, r->count);
        ObjVar<Ref> c(v);
        EXPECT_EQ(2, r->count);
        ObjVar<Ref> d;
        d = c;
        EXPECT_EQ(3, r->count);
        d = nullptr;
        EXPECT_EQ(2, r->count);
        EXPECT_EQ(r, v.in());
        EXPECT_EQ(r, static_cast<Ref *>(v));
    }
    EXPECT_EQ(1, Ref::deleted);

    { ObjVar<Ref> nil; }  // destroying nil does nothing
    EXPECT_EQ(1, Ref::deleted);

    ObjVar<Ref> v(new Ref);
    Ref *p = v._retn();
    EXPECT_EQ(nullptr, v.in());
    EXPECT_EQ(1, p->count);
    release(p);
    EXPECT_EQ(2, Ref::deleted);
}

TEST(ObjVar, SequenceOfReferencesReleasesEachElement)
{
    Ref::deleted = 0;
    Ref *r = new Ref;
    {
        IfaceSequenceTmpl<ObjVar<Ref>, Ref *> s;
        s.length(3);
        EXPECT_EQ(nullptr, s[2].in());
        s[0] = Ref::_duplicate(r);
        s[1] = Ref::_duplicate(r);
        IfaceSequenceTmpl<ObjVar<Ref>, Ref *> c(s);
        EXPECT_EQ(5, r->count);
        c.length(1);
        EXPECT_EQ(4, r->count);
    }
    EXPECT_EQ(1, r->count);
    release(r);
    EXPECT_EQ(1, Ref::deleted);
}

TEST(ObjOut, BindsToTheCallersVariable)
{
    Ref::deleted = 0;
    ObjVar<Ref> v(new Ref);
    {
        ObjOut<Ref> o(v);  // releases the held reference first
        EXPECT_EQ(1, Ref::deleted);
        EXPECT_EQ(nullptr, v.in());
        Ref *n = new Ref;
        ObjOut<Ref> copy(o);
        copy = n;  // the callee's reference goes to the caller
        EXPECT_EQ(n, v.in());
        EXPECT_EQ(1, n->count);
    }
    Ref *raw = new Ref;
    Ref *slot = raw;
    ObjOut<Ref> o(slot);
    EXPECT_EQ(nullptr, slot);  // set nil, not released
    release(raw);
}

TEST(ObjVarDeath, ArrowOnNilIsFatal)
{
    ObjVar<Ref> v;
    EXPECT_FATAL(v->count++);
    Ref *p = nullptr;
    ObjOut<Ref> o(p);
    EXPECT_FATAL(o->count++);
    ValueVar<Value> vv;
    EXPECT_FATAL(vv->count++);
}

TEST(ValueVar, AddsAndRemovesReferences)
{
    Value *p = new Value;
    {
        ValueVar<Value> a(p);
        EXPECT_EQ(1, p->count);
        ValueVar<Value> b(a);
        EXPECT_EQ(2, p->count);
        b = p;
        EXPECT_EQ(2, p->count);
        b = a;
        EXPECT_EQ(2, p->count);
        p->_add_ref();
        b = nullptr;
        EXPECT_EQ(2, p->count);
    }
    EXPECT_EQ(1, p->count);
    p->_remove_ref();
}

TEST(TSeqVar, OwnsTheHeapSequence)
{
    Tracked::live = 0;
    typedef SequenceTmpl<Tracked, 0> S;
    {
        TSeqVar<S> v(new S);
        v->length(2);
        v[1].v = 3;
        EXPECT_EQ(3, v[1].v);
        S *same = v.ptr();
        v = same;  // no delete of the held sequence
        EXPECT_EQ(2, Tracked::live);
        v = new S;
        EXPECT_EQ(0, Tracked::live);
        v->length(1);
        TSeqVar<S> c(v);  // a copy owns its own sequence
        EXPECT_EQ(2, Tracked::live);
        EXPECT_NE(c.ptr(), v.ptr());

        S *raw = new S(3);
        raw->length(1);
        TSeqOut<S> out(v);  // deletes the holder's sequence, binds to it
        EXPECT_EQ(nullptr, v.ptr());
        out = raw;
        EXPECT_EQ(raw, v.ptr());
        S *p = v._retn();
        EXPECT_EQ(nullptr, v.ptr());
        delete p;
    }
    EXPECT_EQ(0, Tracked::live);

    TVarVar<Tracked> t(new Tracked);
    t = new Tracked;
    EXPECT_EQ(1, Tracked::live);
    t = nullptr;
    EXPECT_EQ(0, Tracked::live);
}

TEST(TSeqVarDeath, IndexWithoutSequenceIsFatal)
{
    TSeqVar<OctetSeq> v;
    EXPECT_FATAL(v[0] = 1);
    OctetSeq *p = nullptr;
    TSeqOut<OctetSeq> o(p);
    EXPECT_FATAL(o->length(1));
}

TEST(FastArray, SlotsAreStableAndLastFreedIsReusedFirst)
{
    int a, b, c, d;
    DOVA::FastArray<int> t(10, 10);
    EXPECT_EQ(0, t.__fast_insert(&a));
    EXPECT_EQ(1, t.__back_insert(&b));
    EXPECT_EQ(2, t.__fast_insert(&c));
    EXPECT_EQ(3, t.count());
    t.remove(1);
    EXPECT_EQ(2, t.count());
    EXPECT_EQ(1, t.__fast_insert(&d));
    EXPECT_EQ(&d, t[1]);
    EXPECT_EQ(&c, t[2]);
    t.remove(2);
    t.remove(0);
    EXPECT_EQ(0, t.__fast_insert(&a));  // freed last, taken first
    EXPECT_EQ(2, t.__fast_insert(&c));
    EXPECT_EQ(3, t.__fast_insert(&b));  // then a fresh slot
    EXPECT_EQ(&a, t[0]);
    EXPECT_EQ(&b, t[3]);
}

TEST(FastArray, GrowsByTheIncrement)
{
    int x[5];
    DOVA::FastArray<int> t(2, 2);
    EXPECT_EQ(0, t.__fast_insert(&x[0]));
    EXPECT_EQ(1, t.__fast_insert(&x[1]));
    EXPECT_EQ(2, t.count());
    EXPECT_EQ(2, t.__fast_insert(&x[2]));  // capacity 2 -> 4
    EXPECT_EQ(&x[0], t[0]);
    EXPECT_EQ(&x[2], t[2]);
    t.remove(0);
    EXPECT_EQ(2, t.count());  // 4 slots, 2 free

    DOVA::FastArray<int> z(0, 0);  // no room and no increment still works
    EXPECT_EQ(0, z.__fast_insert(&x[3]));
    EXPECT_EQ(1, z.__fast_insert(&x[4]));
    EXPECT_EQ(&x[4], z[1]);
}
