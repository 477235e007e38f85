// Sequences, reference holders and the slot table.

#include "fast_array.h"
#include <dova/sequence.h>
#include <dova/string.h>
#include <dova/template.h>

#include <gtest/gtest.h>

#include <csignal>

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

TEST(Sequence, BufferConstructorCopiesAndTakesTheBuffer)
{
    CORBA::Octet *buf = OctetSeq::allocbuf(3);
    buf[0] = 1;
    buf[1] = 2;
    buf[2] = 3;
    OctetSeq s(8, 3, buf, true);  // buf is freed here (the leak checker sees it)
    ASSERT_EQ(3u, s.length());
    EXPECT_GE(s.maximum(), 8u);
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
        EXPECT_EQ(4, Tracked::live);
        EXPECT_EQ(7, s[3].v);
        s.length(1);
        EXPECT_EQ(1, Tracked::live);
        s[0].v = 5;
        SequenceTmpl<Tracked, 0> c(s);
        EXPECT_EQ(2, Tracked::live);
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
