// Generated valuetypes: state of every kind through the marshaller, a
// graph that shares a value and holds a null, values in structs,
// sequences and Anys, truncation to a known base, and the factories.
#include "values.h"

#include <dova/minor.h>

#include <gtest/gtest.h>

#include "support/cdr_io.h"

using namespace CORBA;

namespace {

// The factories of the types this test reads, registered for each test
// and dropped after it; a test may leave some out.
class Values : public ::testing::Test {
protected:
    void SetUp() override
    {
        add(Val::Node::_repoid, new Val::Node_init);
        add(Val::Base::_repoid, new Val::Base_init);
        add(Val::Derived::_repoid, new Val::Derived_init);
    }
    void TearDown() override
    {
        for (const char *id : ids)
            DOVA::unregister_value_factory(id);
    }
    void add(const char *id, ValueFactoryBase *f)
    {
        ValueFactoryBase_var keep = f;
        ValueFactoryBase_var old = DOVA::register_value_factory(id, f);
        ids.push_back(id);
    }
    void drop(const char *id) { DOVA::unregister_value_factory(id); }

    // Writes v with m and reads it back into a new slot (freed by the
    // caller with m->free).
    void *round_trip(StaticTypeInfo *m, void *v)
    {
        dovatest::ValueWriter w;
        m->marshal(w.ec, v);
        dovatest::ValueReader r(w.bytes());
        void *out = m->create();
        EXPECT_TRUE(m->demarshal(r.dc, out));
        EXPECT_EQ(w.bytes().size(), r.pos()) << "every octet read";
        return out;
    }

    std::vector<const char *> ids;
};

Val::Node *node(Long id, const char *label, Val::Node *next)
{
    Val::Pt pt;
    pt.x = id;
    pt.y = -id;
    Val::Longs extra;
    extra.length(2);
    extra[0] = id * 10;
    extra[1] = id * 100;
    const Val::Trio trio = {id, id + 1, id + 2};
    return new OBV_Val::Node(id, label, next, pt, extra, trio);
}

TEST_F(Values, GraphKeepsSharingAndNull)
{
    // a and c both refer to b; b refers to nothing.
    Val::Node_var b = node(2, "b", nullptr);
    Val::Nodes s;
    s.length(3);
    s[0] = node(1, "a", b);
    s[1] = node(3, "c", b);
    s[2] = nullptr;

    Val::Nodes *r = static_cast<Val::Nodes *>(round_trip(_marshaller__seq_Val_Node, &s));
    ASSERT_EQ(3u, r->length());
    Val::Node *ra = (*r)[0], *rc = (*r)[1];
    ASSERT_NE(nullptr, ra);
    ASSERT_NE(nullptr, rc);
    EXPECT_EQ(nullptr, (*r)[2].in());
    EXPECT_STREQ("a", ra->label());
    EXPECT_STREQ("c", rc->label());
    ASSERT_NE(nullptr, ra->next());
    EXPECT_EQ(ra->next(), rc->next()) << "the shared value arrives once";
    EXPECT_EQ(nullptr, ra->next()->next());
    EXPECT_EQ(2, ra->next()->id());
    EXPECT_STREQ("b", ra->next()->label());
    EXPECT_EQ(200, ra->next()->extra()[1]);
    EXPECT_EQ(4, ra->next()->three()[2]);
    // The shared value has one reference from each holder.
    EXPECT_EQ(2u, ra->next()->_refcount_value());
    _marshaller__seq_Val_Node->free(r);
}

// Reading into a slot that holds a value (an inout argument) gives up the
// reference the slot held.
TEST_F(Values, ReadIntoFullSlotReleasesOldValue)
{
    Val::Node_var sent = node(1, "sent", nullptr);
    Val::Node_var old = node(2, "old", nullptr);
    dovatest::ValueWriter w;
    Val::Node *p = sent.in();
    _marshaller_Val_Node->marshal(w.ec, &p);
    dovatest::ValueReader r(w.bytes());
    Val::Node *slot = old.in();
    old->_add_ref();  // the slot's reference
    ASSERT_EQ(2u, old->_refcount_value());
    ASSERT_TRUE(_marshaller_Val_Node->demarshal(r.dc, &slot));
    EXPECT_EQ(1u, old->_refcount_value());
    ASSERT_NE(nullptr, slot);
    EXPECT_STREQ("sent", slot->label());
    slot->_remove_ref();
}

// The private state travels too: a second write of what was read gives
// the same octets.
TEST_F(Values, PrivateStateTravels)
{
    Val::Node_var n = node(7, "seven", nullptr);
    dovatest::ValueWriter w1;
    Val::Node *p = n.in();
    _marshaller_Val_Node->marshal(w1.ec, &p);
    void *back = round_trip(_marshaller_Val_Node, &p);
    dovatest::ValueWriter w2;
    _marshaller_Val_Node->marshal(w2.ec, back);
    EXPECT_EQ(w1.bytes(), w2.bytes());
    _marshaller_Val_Node->free(back);
}

TEST_F(Values, InStructAndAny)
{
    Val::Holder h;
    h.n = node(5, "five", nullptr);
    h.tag = "t";
    Val::Holder *r = static_cast<Val::Holder *>(round_trip(_marshaller_Val_Holder, &h));
    ASSERT_NE(nullptr, r->n.in());
    EXPECT_EQ(5, r->n->id());
    EXPECT_STREQ("t", r->tag.in());
    _marshaller_Val_Holder->free(r);

    Any a;
    a <<= h.n.in();
    Val::Node *out = nullptr;
    ASSERT_TRUE(a >>= out);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(5, out->id());
    EXPECT_STREQ("five", out->label());
    Val::Base *wrong = nullptr;
    EXPECT_FALSE(a >>= wrong);

    Any copy(a);
    Val::Node *again = nullptr;
    ASSERT_TRUE(copy >>= again);
    EXPECT_EQ(5, again->id());
}

// A truncatable value read where only its base has a factory arrives as the
// base; one that is not truncatable cannot be read so.
TEST_F(Values, TruncatesToKnownBase)
{
    ValueVar<OBV_Val::Derived> d = new OBV_Val::Derived(4, "four");
    Val::Base *p = d.in();

    void *full = round_trip(_marshaller_Val_Base, &p);
    Val::Base *fb = *static_cast<Val::Base **>(full);
    ASSERT_NE(nullptr, Val::Derived::_downcast(fb));
    EXPECT_STREQ("four", Val::Derived::_downcast(fb)->b());
    _marshaller_Val_Base->free(full);

    drop(Val::Derived::_repoid);
    void *cut = round_trip(_marshaller_Val_Base, &p);
    Val::Base *cb = *static_cast<Val::Base **>(cut);
    ASSERT_NE(nullptr, cb);
    EXPECT_EQ(4, cb->a());
    EXPECT_EQ(nullptr, Val::Derived::_downcast(cb));
    _marshaller_Val_Base->free(cut);

    ValueVar<OBV_Val::Sealed> s = new OBV_Val::Sealed(1, 2);
    Val::Base *sp = s.in();
    dovatest::ValueWriter w;
    _marshaller_Val_Base->marshal(w.ec, &sp);
    dovatest::ValueReader r(w.bytes());
    void *slot = _marshaller_Val_Base->create();
    try {
        _marshaller_Val_Base->demarshal(r.dc, slot);
        ADD_FAILURE() << "a value that cannot be truncated was read as its base";
    } catch (const MARSHAL &e) {
        EXPECT_EQ(DOVA::Minor::NoValueFactory, e.minor());
    }
    _marshaller_Val_Base->free(slot);
}

// A factory with initialisers is the application's; what it makes is read
// and narrowed like any value.
class CircleImpl : public OBV_Val::Circle, public DefaultValueRefCountBase {
public:
    explicit CircleImpl(Double r) { this->r(r); }
    Double area() override { return 3.0 * r() * r(); }
};

class CircleFactory : public Val::Circle_init {
public:
    Val::Circle *make(Double r) override { return new CircleImpl(r); }
    ValueBase *create_for_unmarshal() override { return new CircleImpl(0); }
};

TEST_F(Values, InitialiserAndAbstractBase)
{
    add(Val::Circle::_repoid, new CircleFactory);
    ValueFactoryBase_var f = DOVA::lookup_value_factory(Val::Circle::_repoid);
    Val::Circle_init *init = Val::Circle_init::_downcast(f.in());
    ASSERT_NE(nullptr, init);
    Val::Circle_var c = init->make(2);
    Val::Shape *shape = c.in();
    EXPECT_EQ(12.0, shape->area());
    EXPECT_EQ(c.in(), Val::Circle::_downcast(static_cast<ValueBase *>(shape)));

    Val::Circle *p = c.in();
    void *back = round_trip(_marshaller_Val_Circle, &p);
    Val::Circle *rc = *static_cast<Val::Circle **>(back);
    ASSERT_NE(nullptr, rc);
    EXPECT_EQ(12.0, rc->area());
    _marshaller_Val_Circle->free(back);
}

// A custom value writes what it chooses; here its members in reverse.
class NoteImpl : public OBV_Val::Note, public DefaultValueRefCountBase {
public:
    void marshal(DataOutputStream *os) override
    {
        os->write_long(n());
        os->write_string(text());
    }
    void unmarshal(DataInputStream *is) override
    {
        n(is->read_long());
        String_var t = is->read_string();
        if (t.in())
            text(t);
    }
};

class NoteFactory : public Val::Note_init {
public:
    ValueBase *create_for_unmarshal() override { return new NoteImpl; }
};

TEST_F(Values, CustomValueMarshalsItself)
{
    add(Val::Note::_repoid, new NoteFactory);
    ValueVar<NoteImpl> note = new NoteImpl;
    note->text("custom");
    note->n(11);
    Val::Note *p = note.in();
    dovatest::ValueWriter w;
    _marshaller_Val_Note->marshal(w.ec, &p);
    const dovatest::Bytes b = w.bytes();
    void *back = round_trip(_marshaller_Val_Note, &p);
    Val::Note *r = *static_cast<Val::Note **>(back);
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("custom", r->text());
    EXPECT_EQ(11, r->n());
    EXPECT_NE(nullptr, CustomMarshal::_downcast(static_cast<ValueBase *>(r)));
    _marshaller_Val_Note->free(back);
    // Chunked, so a reader without the type can skip it: the header's tag
    // has the chunking bit (8).
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(8, dovatest::le_long(b, 0) & 8);
}

// Boxes need no factory of the application's.
TEST_F(Values, BoxesOfStringStructSequencesAndLong)
{
    Val::Boxes b;
    b.nm = new Val::Name("boxed");
    Val::Pt pt;
    pt.x = 3;
    pt.y = 4;
    b.pt = new Val::BoxedPt(pt);
    b.ls = new Val::BoxedLongs;
    b.ls->length(2);
    (*b.ls)[1] = 42;
    b.cnt = nullptr;

    Val::Boxes *r = static_cast<Val::Boxes *>(round_trip(_marshaller_Val_Boxes, &b));
    ASSERT_NE(nullptr, r->nm.in());
    EXPECT_STREQ("boxed", r->nm->_value());
    EXPECT_EQ('d', (*r->nm)[4]);
    ASSERT_NE(nullptr, r->pt.in());
    EXPECT_EQ(4, r->pt->y());
    EXPECT_EQ(3, r->pt->_value().x);
    ASSERT_NE(nullptr, r->ls.in());
    EXPECT_EQ(2u, r->ls->length());
    EXPECT_EQ(42, (*r->ls)[1]);
    EXPECT_EQ(nullptr, r->cnt.in());
    _marshaller_Val_Boxes->free(r);

    ValueVar<Val::Words> words = new Val::Words;
    words->length(1);
    (*words)[0] = "word";
    Val::Words *wp = words.in();
    void *wb = round_trip(_marshaller_Val_Words, &wp);
    EXPECT_STREQ("word", (**static_cast<Val::Words **>(wb))[0]);
    _marshaller_Val_Words->free(wb);

    ValueVar<Val::Count> c = new Val::Count(9);
    Any a;
    a <<= c.in();
    Val::Count *out = nullptr;
    ASSERT_TRUE(a >>= out);
    EXPECT_EQ(9, out->_value());
    ValueVar<ValueBase> copy = c->_copy_value();
    EXPECT_EQ(9, Val::Count::_downcast(copy.in())->_value());
}

// Writes v with m, reads the octets back by the TypeCode alone and writes
// them again from there: the generated marshaller and the TypeCode must
// agree on every octet.
void expect_wire_matches_typecode(StaticTypeInfo *m, void *v)
{
    dovatest::ValueWriter w1;
    m->marshal(w1.ec, v);
    dovatest::ValueReader r(w1.bytes());
    Any by_tc;
    ASSERT_TRUE(by_tc.demarshal(m->typecode(), r.dc));
    EXPECT_EQ(w1.bytes().size(), r.pos()) << "every octet read";
    dovatest::ValueWriter w2;
    ASSERT_TRUE(by_tc.marshal(w2.ec));
    EXPECT_EQ(w1.bytes(), w2.bytes());
}

// Grid's private member, readable here; its factory builds these.
class GridPeek : public OBV_Val::Grid {
public:
    using OBV_Val::Grid::s;
};

class GridPeekFactory : public Val::Grid_init {
public:
    ValueBase *create_for_unmarshal() override { return new GridPeek; }
};

TEST_F(Values, AnonymousArraysInState)
{
    add(Val::Grid::_repoid, new GridPeekFactory);
    ValueVar<GridPeek> g = new GridPeek;
    const Long a[4] = {4, -3, 2, -1};
    g->a(a);
    g->a()[1] = 30;
    const String_var s[2][3] = {{"one", "two", ""}, {"four", "five", "six"}};
    g->s(s);
    EXPECT_STREQ("two", g->s()[0][1]);
    EXPECT_NE(s[0][1].in(), g->s()[0][1].in()) << "the setter copies the strings";

    Val::Grid *p = g.in();
    void *back = round_trip(_marshaller_Val_Grid, &p);
    GridPeek *r = dynamic_cast<GridPeek *>(*static_cast<Val::Grid **>(back));
    ASSERT_NE(nullptr, r);
    const Long want[4] = {4, 30, 2, -1};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(want[i], r->a()[i]) << i;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_STREQ(s[i][j].in(), r->s()[i][j].in()) << i << "," << j;
    _marshaller_Val_Grid->free(back);
    expect_wire_matches_typecode(_marshaller_Val_Grid, &p);

    // The TypeCode names the arrays' shapes.
    TypeCode_var m0 = Val::_tc_Grid->member_type(0), m1 = Val::_tc_Grid->member_type(1);
    EXPECT_EQ(tk_array, m0->kind());
    EXPECT_EQ(4u, m0->length());
    TypeCode_var inner = m1->content_type();
    EXPECT_EQ(2u, m1->length());
    EXPECT_EQ(tk_array, inner->kind());
    EXPECT_EQ(3u, inner->length());

    Any any;
    any <<= p;
    Val::Grid *out = nullptr;
    ASSERT_TRUE(any >>= out);
    EXPECT_EQ(-1, out->a()[3]);
}

TEST_F(Values, BoxesOfArrays)
{
    const Val::Trio trio = {7, 8, 9};
    ValueVar<Val::TrioBox> tb = new Val::TrioBox(trio);
    (*tb)[0] = 70;
    EXPECT_EQ(8, tb->_value()[1]);
    EXPECT_EQ(9, tb->_boxed_in()[2]);
    tb->_boxed_inout()[2] = 90;
    ValueVar<ValueBase> copy = tb->_copy_value();
    Val::TrioBox *c = Val::TrioBox::_downcast(copy.in());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(70, (*c)[0]);
    EXPECT_EQ(90, (*c)[2]);

    const String_var pair[2] = {"left", "right"};
    ValueVar<Val::PairBox> pb = new Val::PairBox(pair);
    EXPECT_STREQ("right", (*pb)[1]);
    *pb = pair;

    Val::TrioBox *tv = tb.in();
    Val::PairBox *pv = pb.in();
    // A box of a named array holds its alias.
    const struct {
        StaticTypeInfo *m;
        void *slot;
        TCKind content;
    } cases[] = {{_marshaller_Val_TrioBox, &tv, tk_alias}, {_marshaller_Val_PairBox, &pv, tk_array}};
    for (const auto &k : cases) {
        TypeCode_var content = k.m->typecode()->content_type();
        EXPECT_EQ(k.content, content->kind());
        expect_wire_matches_typecode(k.m, k.slot);
    }

    Val::TrioBox *tp = tb.in();
    void *back = round_trip(_marshaller_Val_TrioBox, &tp);
    Val::TrioBox *rt = *static_cast<Val::TrioBox **>(back);
    ASSERT_NE(nullptr, rt);
    EXPECT_EQ(70, (*rt)[0]);
    EXPECT_EQ(8, (*rt)[1]);
    EXPECT_EQ(90, (*rt)[2]);
    _marshaller_Val_TrioBox->free(back);

    Any a;
    a <<= pb.in();
    Val::PairBox *out = nullptr;
    ASSERT_TRUE(a >>= out);
    EXPECT_STREQ("left", (*out)[0]);
    EXPECT_NE(pb.in(), out);
}

class LabelImpl : public virtual OBV_Val::Label, public virtual DefaultValueRefCountBase {
public:
    LabelImpl() {}
    explicit LabelImpl(const char *t) { text(t); }
    char *name() override { return string_dup(text()); }
};

class LabelFactory : public virtual ValueFactoryBase {
public:
    ValueBase *create_for_unmarshal() override { return new LabelImpl; }
};

const Boolean FALSE_VALUE = FALSE;

// A value of an abstract interface goes as the union's FALSE branch: the
// Boolean, then the value; nil goes as FALSE and the null value.
TEST_F(Values, AbstractInterfaceHoldsAValue)
{
    add(Val::Label::_repoid, new LabelFactory);
    ValueVar<LabelImpl> l = new LabelImpl("tag");
    Val::Named_ptr n = l.in();
    EXPECT_EQ(static_cast<ValueBase *>(l.in()), n->_to_value());
    EXPECT_EQ(nullptr, n->_to_object());
    EXPECT_EQ(n, Val::Named::_narrow(static_cast<AbstractBase *>(n)));
    EXPECT_EQ(2u, l->_refcount_value()) << "_narrow added one";
    l->_remove_ref();

    dovatest::ValueWriter w;
    _marshaller_Val_Named->marshal(w.ec, &n);
    ASSERT_GE(w.bytes().size(), 8u);
    EXPECT_EQ(0, w.bytes()[0]) << "FALSE: a value follows";
    EXPECT_EQ(Long(0x7fffff02), dovatest::le_long(w.bytes(), 4)) << "the value's header";

    void *back = round_trip(_marshaller_Val_Named, &n);
    Val::Named_ptr r = *static_cast<Val::Named_ptr *>(back);
    ASSERT_NE(nullptr, r);
    Val::Label *copy = Val::Label::_downcast(r->_to_value());
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(static_cast<Val::Label *>(l.in()), copy);
    String_var text = r->name();
    EXPECT_STREQ("tag", text.in());
    _marshaller_Val_Named->free(back);

    // What a peer may send instead: a value of another type, a union cut
    // short, a discriminator with no branch after it.  Each read fails,
    // leaves the cell nil and keeps nothing.
    ValueVar<Val::Count> other = new Val::Count(3);
    Val::Count *op = other.in();
    dovatest::ValueWriter wrong;
    _stc_boolean->marshal(wrong.ec, const_cast<Boolean *>(&FALSE_VALUE));
    _marshaller_Val_Count->marshal(wrong.ec, &op);
    const dovatest::Bytes whole = w.bytes();
    const dovatest::Bytes cut(whole.begin(), whole.begin() + 12);
    const dovatest::Bytes only_true = {1};
    const struct {
        const char *what;
        dovatest::Bytes bytes;
    } bad[] = {{"a value of another type", wrong.bytes()}, {"cut short", cut}, {"TRUE alone", only_true}};
    for (const auto &b : bad) {
        dovatest::ValueReader rb(b.bytes);
        void *cell = _marshaller_Val_Named->create();
        EXPECT_FALSE(_marshaller_Val_Named->demarshal(rb.dc, cell)) << b.what;
        EXPECT_EQ(nullptr, *static_cast<Val::Named_ptr *>(cell)) << b.what;
        _marshaller_Val_Named->free(cell);
    }
    EXPECT_EQ(1u, other->_refcount_value());

    Val::Named_ptr nil = nullptr;
    dovatest::ValueWriter wn;
    _marshaller_Val_Named->marshal(wn.ec, &nil);
    const dovatest::Bytes want = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(want, wn.bytes());
    void *nb = round_trip(_marshaller_Val_Named, &nil);
    EXPECT_EQ(nullptr, *static_cast<Val::Named_ptr *>(nb));
    _marshaller_Val_Named->free(nb);
}

}  // namespace
