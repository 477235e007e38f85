// Generated values that refer to each other: a group held only by its own
// references is freed when the last outside reference goes (each value
// once), whichever member kind closes the cycle; values still held from
// outside stay; received graphs and long chains are freed without deep
// recursion.
#include "cycles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cdr_io.h"

using namespace CORBA;

namespace {

int live = 0;

// The generated classes with a count of the instances alive.
template <class B>
class Counted : public B {
public:
    Counted() { ++live; }
    ~Counted() override { --live; }
};
typedef Counted<OBV_Cyc::Link> Link;
typedef Counted<OBV_Cyc::Sub> Sub;
typedef Counted<Cyc::LinkBox> Box;
typedef Counted<Cyc::LinksBox> LinksBox;
typedef Counted<Cyc::LinkAhead> AheadBox;

class LinkFactory : public Cyc::Link_init {
public:
    ValueBase *create_for_unmarshal() override { return new Link; }
};

Link *link(Long id) {
    Link *l = new Link;
    l->id(id);
    return l;
}

// A new reference to v, for a holder that takes one over.
template <class V>
Cyc::Link *dup(const V &v)
{
    v->_add_ref();
    return v.in();
}

// The sequence member holds a reference to each of ls.
void more(Cyc::Link *in, std::initializer_list<Cyc::Link *> ls)
{
    in->more().length(ULong(ls.size()));
    ULong i = 0;
    for (Cyc::Link *l : ls) {
        l->_add_ref();
        in->more()[i++] = l;
    }
}

class Cycles : public ::testing::Test {
protected:
    void SetUp() override
    {
        live = 0;
        ValueFactoryBase_var f = new LinkFactory;
        ValueFactoryBase_var old = DOVA::register_value_factory(Cyc::Link::_repoid, f.in());
    }
    void TearDown() override
    {
        DOVA::unregister_value_factory(Cyc::Link::_repoid);
        EXPECT_EQ(0, live) << "every value freed, none twice";
    }
};

// A graph is built from the values it names; the test holds the first one
// only (its creation reference) and drops it.
struct Shape {
    const char *name;
    int values;
    std::function<Cyc::Link *()> build;
};

const Shape shapes[] = {
    {"SelfReference", 1, [] {
         Link *a = link(1);
         a->next(a);
         return a;
     }},
    {"TwoValues", 2, [] {
         Link *a = link(1);
         ValueVar<Link> b = link(2);
         a->next(b);
         b->next(a);
         return a;
     }},
    {"RingOfThree", 3, [] {
         Link *a = link(1);
         ValueVar<Link> b = link(2), c = link(3);
         a->next(b);
         b->next(c);
         c->next(a);
         return a;
     }},
    {"ThroughSequence", 2, [] {
         Link *a = link(1);
         ValueVar<Link> b = link(2);
         more(a, {b.in()});
         b->next(a);
         return a;
     }},
    // b is held twice by a, once through each member of a struct.
    {"ThroughStructTwice", 2, [] {
         Link *a = link(1);
         ValueVar<Link> b = link(2);
         a->pair().a = dup(b);
         a->pair().b = dup(b);
         a->_add_ref();
         b->pair().a = a;
         return a;
     }},
    {"ThroughUnionBranches", 2, [] {
         Link *a = link(1);
         ValueVar<Cyc::Link> b = link(2);
         Cyc::Pick one;
         one.one(b);
         a->pick(one);
         Cyc::Links many;
         many.length(1);
         a->_add_ref();
         many[0] = a;
         Cyc::Pick p;
         p.many(many);
         b->pick(p);
         return a;
     }},
    {"ThroughArray", 2, [] {
         Link *a = link(1);
         ValueVar<Link> b = link(2);
         a->trio()[2] = dup(b);
         a->_add_ref();
         b->trio()[0] = a;
         return a;
     }},
    {"ThroughBox", 3, [] {
         Link *a = link(1);
         ValueVar<Link> b = link(2);
         ValueVar<LinksBox> box = new LinksBox;
         box->length(1);
         b->_add_ref();
         (*box)[0] = b.in();
         a->box(box);
         b->next(a);
         return a;
     }},
    {"ThroughStructThatHoldsItself", 2, [] {
         Link *a = link(1);
         ValueVar<Link> b = link(2);
         a->tree().kids.length(1);
         a->tree().kids[0].kids.length(1);
         a->tree().kids[0].kids[0].leaf = dup(b);
         b->next(a);
         return a;
     }},
    {"ThroughDerivedMember", 2, [] {
         Link *a = link(1);
         ValueVar<Sub> s = new Sub;
         s->extra(a);
         a->next(s);
         return a;
     }},
    // The cycle b-c hangs off a, which is no part of it.
    {"CycleBelowTheHeldValue", 4, [] {
         Link *a = link(1);
         ValueVar<Link> b = link(2), c = link(3), d = link(4);
         a->next(b);
         b->next(c);
         c->next(b);
         c->pair().a = dup(d);
         return a;
     }},
    // Two rings joined by one reference; the lower ring is held by the
    // upper one only.
    {"TwoRingsInARow", 4, [] {
         Link *a = link(1);
         ValueVar<Link> b = link(2), c = link(3), d = link(4);
         a->next(b);
         b->next(a);
         b->pair().a = dup(c);
         c->next(d);
         d->next(c);
         return a;
     }},
    // No cycle: c is shared by a and b, d hangs below c.
    {"SharingWithoutCycle", 4, [] {
         Link *a = link(1);
         ValueVar<Link> b = link(2), c = link(3), d = link(4);
         a->pair().a = dup(b);
         a->pair().b = dup(c);
         b->next(c);
         c->next(d);
         return a;
     }},
};

class Shapes : public Cycles, public ::testing::WithParamInterface<Shape> {};

TEST_P(Shapes, FreedWhenTheLastOutsideReferenceGoes)
{
    Cyc::Link *a = GetParam().build();
    EXPECT_EQ(GetParam().values, live);
    a->_remove_ref();
    EXPECT_EQ(0, live);
}

INSTANTIATE_TEST_SUITE_P(Values, Shapes, ::testing::ValuesIn(shapes),
                         [](const ::testing::TestParamInfo<Shape> &i) {
                             return std::string(i.param.name);
                         });

// Where the program keeps a value of a ring, nothing is freed until it lets
// go; then the whole ring goes.
TEST_F(Cycles, ValueHeldFromOutsideKeepsTheRing)
{
    const struct {
        const char *how;
        std::function<std::function<void()>(Cyc::Link *)> hold;  // gives the release
    } holders[] = {
        {"var", [](Cyc::Link *v) {
             v->_add_ref();
             auto keep = std::make_shared<ValueVar<Cyc::Link> >(v);
             return [keep] { *keep = nullptr; };
         }},
        {"sequence", [](Cyc::Link *v) {
             auto keep = std::make_shared<Cyc::Links>();
             keep->length(1);
             v->_add_ref();
             (*keep)[0] = v;
             return [keep] { keep->length(0); };
         }},
        {"struct", [](Cyc::Link *v) {
             auto keep = std::make_shared<Cyc::Pair>();
             keep->b = v;
             v->_add_ref();
             return [keep] { keep->b = nullptr; };
         }},
        {"box", [](Cyc::Link *v) {
             auto keep = std::make_shared<ValueVar<Box> >(new Box);
             (*keep)->_value(v);
             return [keep] { *keep = nullptr; };
         }},
        {"box declared ahead of the value", [](Cyc::Link *v) {
             auto keep = std::make_shared<ValueVar<AheadBox> >(new AheadBox);
             (*keep)->_value(v);
             return [keep] { *keep = nullptr; };
         }},
    };
    for (const auto &h : holders) {
        SCOPED_TRACE(h.how);
        Link *a = link(1);
        ValueVar<Link> b = link(2), c = link(3);
        a->next(b);
        b->next(c);
        c->next(a);
        std::function<void()> release = h.hold(c.in());
        const int held = live;  // the ring, and the box that holds c
        b = nullptr;
        c = nullptr;
        a->_remove_ref();
        EXPECT_EQ(held, live) << "the ring is still reachable";
        release();
        EXPECT_EQ(0, live);
    }
}

// An Any holds a ring as its own copy: the ring read out of it lives as long
// as the Any, and goes with it.
TEST_F(Cycles, RingReadOutOfAnAnyLivesWithTheAny)
{
    {
        Any any;
        {
            ValueVar<Cyc::Link> a = link(1), b = link(2);
            a->next(b);
            b->next(a);
            any <<= a.in();
        }
        EXPECT_EQ(0, live) << "the Any holds its own copy";
        Cyc::Link *got = nullptr;
        ASSERT_TRUE(any >>= got);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(got, got->next()->next());
        EXPECT_EQ(2, live);
        Cyc::Link *again = nullptr;
        ASSERT_TRUE(any >>= again);
        EXPECT_EQ(2, live);
    }
    EXPECT_EQ(0, live);
}

// A value held by a second, acyclic holder: dropping the holder later frees
// the ring it kept.
TEST_F(Cycles, RingFreedWhenItsLastHolderValueGoes)
{
    ValueVar<Link> holder = link(9);
    Link *a = link(1);
    ValueVar<Link> b = link(2);
    a->next(b);
    b->next(a);
    holder->next(b);
    b = nullptr;
    a->_remove_ref();
    EXPECT_EQ(3, live);
    holder = nullptr;
    EXPECT_EQ(0, live);
}

// A cycle closed by a holder that takes a reference over (no _add_ref)
// after a test has looked at the values is still found.
TEST_F(Cycles, CycleClosedByATakenOverReference)
{
    ValueVar<Cyc::Link> a = link(1);
    ValueVar<Cyc::Link> b = link(2);
    a->next(b);
    {
        ValueVar<Cyc::Link> tmp = a;  // dropping it tests a and b
    }
    b->more().length(1);
    b->more()[0] = a._retn();
    EXPECT_EQ(2, live);
    b = nullptr;
    EXPECT_EQ(0, live);
}

// Values counted without the cycle rule keep their cycles (the program
// breaks them).
class Simple : public virtual OBV_Cyc::Link, public virtual SimpleValueRefCountBase {
public:
    Simple() { ++live; }
    ~Simple() override { --live; }
    void _add_ref() override { SimpleValueRefCountBase::_add_ref(); }
    void _remove_ref() override { SimpleValueRefCountBase::_remove_ref(); }
    ULong _refcount_value() override { return SimpleValueRefCountBase::_refcount_value(); }
};

TEST_F(Cycles, SimpleCountingNeverFreesACycle)
{
    Simple *a = new Simple;
    a->next(a);
    a->_remove_ref();
    EXPECT_EQ(1, live);
    EXPECT_EQ(a, a->next());
    a->_add_ref();  // held while the program breaks the cycle
    a->next(nullptr);
    a->_remove_ref();
    EXPECT_EQ(0, live);
}

// What a cycle test walked is reported in the set it is given.
TEST_F(Cycles, CountRefsReportsTheWalkedValues)
{
    ValueVar<Link> a = link(1);
    ValueVar<Link> b = link(2);
    a->next(b);
    b->next(a);
    std::set<ValueBase *> seen;
    EXPECT_EQ(0, a->_count_refs(&seen)) << "the program's reference is from outside";
    EXPECT_EQ((std::set<ValueBase *>{a.in(), b.in()}), seen);
    b->next(nullptr);
}

// Read back from the wire: the received graph is freed like one built here.
TEST_F(Cycles, ReceivedCycleIsFreed)
{
    const struct {
        const char *name;
        int values;
        std::function<Cyc::Link *()> build;
    } rows[] = {{shapes[0].name, shapes[0].values, shapes[0].build},
                {shapes[2].name, shapes[2].values, shapes[2].build},
                {shapes[5].name, shapes[5].values, shapes[5].build},
                {shapes[8].name, shapes[8].values, shapes[8].build}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        dovatest::ValueWriter w;
        {
            ValueVar<Cyc::Link> sent = r.build();
            Cyc::Link *p = sent.in();
            _marshaller_Cyc_Link->marshal(w.ec, &p);
            sent->next(nullptr);  // this test's own graph is broken by hand
            sent->pick(Cyc::Pick());
            sent->tree(Cyc::Tree());
        }
        live = 0;
        dovatest::ValueReader rd(w.bytes());
        void *slot = _marshaller_Cyc_Link->create();
        ASSERT_TRUE(_marshaller_Cyc_Link->demarshal(rd.dc, slot));
        Cyc::Link *got = *static_cast<Cyc::Link **>(slot);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(r.values, live) << "the values arrive as one graph";
        _marshaller_Cyc_Link->free(slot);
        EXPECT_EQ(0, live);
    }
}

// Writes a sequence of n values where each refers to the one before it (an
// indirection), so the chain is n long while nothing nests deeper than two;
// ring closes it through the value that holds them all.
dovatest::Bytes chain_bytes(ULong n, bool ring)
{
    ValueVar<Cyc::Link> top = link(0);
    top->more().length(n);
    for (ULong i = 0; i < n; ++i) {
        Link *l = link(Long(i + 1));
        if (i > 0)
            l->next(top->more()[i - 1]);
        else if (ring)
            l->next(top);
        top->more()[i] = l;
    }
    dovatest::ValueWriter w;
    Cyc::Link *p = top.in();
    _marshaller_Cyc_Link->marshal(w.ec, &p);
    top->more()[0]->next(nullptr);
    // Dropped from the far end, so the chain is freed one value at a time.
    for (ULong i = n; i-- > 0;)
        top->more()[i] = nullptr;
    return w.bytes();
}

// Reads what chain_bytes wrote.
Cyc::Link *read_link(const dovatest::Bytes &b)
{
    dovatest::ValueReader rd(b);
    Cyc::Link *got = nullptr;
    EXPECT_TRUE(_marshaller_Cyc_Link->demarshal(rd.dc, &got));
    EXPECT_EQ(b.size(), rd.pos());
    return got;
}

// A peer can send a chain as long as the message allows; freeing it, and
// testing the values on the way, recurses no deeper than the values nest.
TEST_F(Cycles, LongChainFromAPeerIsFreedWithoutDeepRecursion)
{
    const ULong n = 100000;
    const struct {
        const char *how;
        bool ring_too;
        // Drops the received top value; answers the values it left alive.
        int (*drop)(Cyc::Link *top, ULong n, bool ring);
    } orders[] = {
        {"AllAtOnce", true, [](Cyc::Link *top, ULong, bool) {
             top->_remove_ref();
             return 0;
         }},
        // The last value holds every other one through the chain.
        {"KeepingTheLast", true, [](Cyc::Link *top, ULong n, bool ring) {
             ValueVar<Cyc::Link> last = top->more()[n - 1];
             top->_remove_ref();
             int left = live;
             last = nullptr;
             return left - int(ring ? n + 1 : n);
         }},
        // (Not the ring: a cycle that is still held is tested again after
        // each reference taken out of it.)
        {"FirstToLast", false, [](Cyc::Link *top, ULong n, bool) {
             for (ULong i = 0; i < n; ++i)
                 top->more()[i] = nullptr;
             top->_remove_ref();
             return 0;
         }},
    };
    for (bool ring : {false, true}) {
        const dovatest::Bytes b = chain_bytes(n, ring);
        ASSERT_EQ(0, live);
        for (const auto &o : orders) {
            if (ring && !o.ring_too)
                continue;
            SCOPED_TRACE(std::string(ring ? "ring " : "chain ") + o.how);
            Cyc::Link *top = read_link(b);
            ASSERT_NE(nullptr, top);
            EXPECT_EQ(int(n + 1), live);
            EXPECT_EQ(0, o.drop(top, n, ring)) << "values alive while the last is held";
            EXPECT_EQ(0, live);
        }
    }
}

// Values nested in values are read to the nesting bound and refused past
// it; either way nothing read stays behind.
TEST_F(Cycles, NestedChainToTheNestingBound)
{
    for (int depth : {64, 65}) {
        SCOPED_TRACE(depth);
        dovatest::Bytes b;
        {
            ValueVar<Cyc::Link> head = link(0);
            Cyc::Link *at = head.in();
            for (int i = 1; i < depth; ++i) {
                ValueVar<Link> l = link(i);
                at->next(l);
                at = l.in();
            }
            dovatest::ValueWriter w;
            Cyc::Link *p = head.in();
            _marshaller_Cyc_Link->marshal(w.ec, &p);
            b = w.bytes();
        }
        ASSERT_EQ(0, live);
        dovatest::ValueReader rd(b);
        Cyc::Link *got = nullptr;
        const bool ok = _marshaller_Cyc_Link->demarshal(rd.dc, &got);
        EXPECT_EQ(depth <= 64, ok);
        EXPECT_EQ(ok ? depth : 0, live);
        if (got)
            got->_remove_ref();
        EXPECT_EQ(0, live);
    }
}

}  // namespace
