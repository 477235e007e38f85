// Valuetypes: marshalling with sharing and cycles, factories and their
// registry, reference counts, abstract interfaces, boxed strings and the
// custom-marshal streams.
#include <dova/value.h>

#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/except.h>
#include <dova/minor.h>
#include <dova/object.h>
#include <dova/tcmembers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/cdr_io.h"
#include "support/corrupt.h"
#include "support/raises.h"
#include "support/registered_factory.h"

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

using dovatest::Bytes;
using dovatest::le_long;
using dovatest::Registered;
using dovatest::ValueReader;
using dovatest::ValueWriter;

// A value class as generated code would write it: a number and two
// references to other nodes, with the cycle test of _count_refs.
class Node : public virtual DefaultValueRefCountBase {
public:
    static const char *repoid() { return "IDL:Test/Node:1.0"; }
    // Raised by the constructor and lowered by the destructor, so a test that ends with live at 0
    // has shown that no node leaked.
    static int live;

    Long val = 0;
    // Assigning a raw pointer to these two takes over one reference instead of adding one. A node
    // stored in a second place therefore needs an _add_ref first.
    ValueVar<Node> next;
    ValueVar<Node> other;
    bool chunked = false;

    Node() { ++live; }
    // Narrows by repository id and adds no reference: the result lives only as long as the
    // caller's own reference to v. Null stays null.
    static Node *_downcast(ValueBase *v)
    {
        return v ? static_cast<Node *>(v->_narrow_helper(repoid())) : nullptr;
    }
    // The pointer travels as void *, so it has to be made from a Node * here for the cast back in
    // _downcast to be valid.
    void *_narrow_helper(const char *id) override
    {
        return std::strcmp(id, repoid()) == 0 ? this : nullptr;
    }
    ValueDef_ptr get_value_def() override { return nullptr; }
    // The flag is asked of each node, so one graph can mix plain and chunked nodes.
    void _get_marshal_info(std::vector<std::string> &ids, Boolean &ch) override
    {
        ids.push_back(repoid());
        ch = chunked;
    }
    // The order val, next, other is the wire order and must match _demarshal_members. A null
    // reference goes out as a null tag, and a node already written in this stream as an
    // indirection, which is what ends the recursion on a cycle.
    void _marshal_members(DataEncoder &ec) override
    {
        ec.put_long(val);
        ValueBase::_marshal(ec, next.in());
        ValueBase::_marshal(ec, other.in());
    }
    // Reads one reference into slot. False means failure and leaves slot as it was; a null on the
    // wire is a success that sets slot to null.
    static bool read(DataDecoder &dc, ValueVar<Node> &slot)
    {
        ValueBase *vb = nullptr;
        if (!ValueBase::_demarshal(dc, vb, repoid())) {
            // A failed read can still have set vb to a value, and that reference belongs to this
            // function, so it has to be dropped here.
            if (vb)
                vb->_remove_ref();
            return false;
        }
        Node *n = _downcast(vb);
        // A value was read, but it is no Node. A null vb must not end up here, because it is a
        // legal value.
        if (vb && !n) {
            vb->_remove_ref();
            return false;
        }
        // Hands the reference that _demarshal gave over to slot, so no _add_ref is needed.
        slot = n;
        return true;
    }
    // The && chain stops at the first failure, so later members are not read from a stream that is
    // already out of step.
    Boolean _demarshal_members(DataDecoder &dc) override
    {
        return dc.get_long(val) && read(dc, next) && read(dc, other);
    }
    // Garbage test over the nodes reachable from this one: -1 when every
    // reference to each of them comes from inside the group.
    Long _count_refs(std::set<ValueBase *> *) override
    {
        // For each node reached, the number of next and other references that point to it from
        // nodes of the group. The walk fills this in, and the last loop compares it with the real
        // counts.
        std::map<Node *, ULong> internal;
        std::vector<Node *> todo{this};
        std::set<Node *> seen{this};
        while (!todo.empty()) {
            Node *n = todo.back();
            todo.pop_back();
            for (Node *m : {n->next.in(), n->other.in()}) {
                if (!m)
                    continue;
                // Counts every edge, including one to a node already seen: if next and other both
                // point to m, m gets 2, matching the two references it holds.
                ++internal[m];
                // Only the first visit queues the node; without this test a cycle would keep the
                // loop running for ever.
                if (seen.insert(m).second)
                    todo.push_back(m);
            }
        }
        // One node with a reference from outside keeps the whole group alive. A lone node has
        // internal 0 against a count of 1, so the answer is 0; a node whose only reference is its
        // own next has 1 against 1, so the answer is -1.
        for (Node *m : seen)
            if (internal[m] != m->_refcount_value())
                return Long(internal[this]);
        return -1;
    }
    // Gives up both outgoing references, which takes apart a cycle running through this node.
    void _release_members() override
    {
        next = nullptr;
        other = nullptr;
    }

protected:
    // Protected, so that outside code cannot delete a node and has to go through _remove_ref.
    ~Node() override { --live; }
};
int Node::live = 0;

class NodeFactory : public ValueFactoryBase {
public:
    // Makes an empty node; val and the two references are filled in afterwards by
    // _demarshal_members.
    ValueBase *create_for_unmarshal() override { return new Node; }
};

// The caller owns the node returned. A failed read is recorded as a test failure and yields null,
// so callers check the pointer before using it.
Node *read_node(ValueReader &r)
{
    ValueVar<Node> n;
    EXPECT_TRUE(Node::read(r.dc, n));
    return n._retn();
}

}  // namespace

// ------------------------------------------------------------ ValueBase

TEST(Value, NullValue)
{
    ValueWriter w;
    ValueBase::_marshal(w.ec, nullptr);
    EXPECT_EQ(w.bytes(), (Bytes{0, 0, 0, 0}));
    ValueReader r(w.bytes());
    // Starts from a bogus non-null pointer, so the check below proves that _demarshal stored null
    // and did not merely leave v alone.
    ValueBase *v = reinterpret_cast<ValueBase *>(0x1);
    EXPECT_TRUE(ValueBase::_demarshal(r.dc, v, Node::repoid()));
    EXPECT_EQ(v, nullptr);
}

TEST(Value, SelfReferenceIsAnIndirectionAndIsFreed)
{
    Registered reg(Node::repoid(), new NodeFactory);
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked);
        Node *n = new Node;
        n->chunked = chunked;
        n->val = 5;
        // One reference for the local n and one for n->next, which takes over the one it is given:
        // the count is 2 while both exist.
        n->_add_ref();
        n->next = n;
        ValueWriter w;
        ValueBase::_marshal(w.ec, n);
        // Leaves a count of 1, held by the node's own next. _count_refs finds one internal
        // reference to match and answers -1.
        n->_remove_ref();  // the cycle rule frees it
        EXPECT_EQ(Node::live, 0);

        Bytes b = w.bytes();
        ValueReader r(b);
        Node *m = read_node(r);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->val, 5);
        EXPECT_EQ(m->next.in(), m);
        EXPECT_EQ(m->other.in(), nullptr);
        // One reference for the caller, one added for the indirection.
        EXPECT_EQ(m->_refcount_value(), 2u);
        // The node read back has the same shape as the one written, so dropping the caller's
        // reference must free it by the same rule.
        m->_remove_ref();
        EXPECT_EQ(Node::live, 0);
    }
}

TEST(Value, SharedValueIsWrittenOnce)
{
    Registered reg(Node::repoid(), new NodeFactory);
    ValueVar<Node> top = new Node;
    Node *shared = new Node;
    shared->val = 9;
    top->next = shared;
    // top->next took the reference from new; top->other needs one of its own.
    shared->_add_ref();
    top->other = shared;
    ValueWriter w;
    ValueBase::_marshal(w.ec, top.in());
    Bytes b = w.bytes();
    // The second occurrence is -1 and a negative offset at the end, then
    // the shared node's own null members come before it.
    EXPECT_EQ(le_long(b, b.size() - 8), -1);
    EXPECT_LT(le_long(b, b.size() - 4), 0);

    ValueReader r(b);
    ValueVar<Node> t = read_node(r);
    ASSERT_TRUE(t.in());
    ASSERT_TRUE(t->next.in());
    EXPECT_EQ(t->next.in(), t->other.in());
    EXPECT_EQ(t->next->val, 9);
    // Exactly the two references of t, next and other: reading leaves no extra one behind.
    EXPECT_EQ(t->next->_refcount_value(), 2u);
}

// Plain and chunked values mixed in one graph read back as written.
TEST(Value, ChunkedValuesInsidePlainOnesRoundTrip)
{
    Registered reg(Node::repoid(), new NodeFactory);
    // Top is plain and holds 2 and 4, both chunked; 2 in turn holds 3, whose own flag is not set.
    // That puts a chunked value inside a plain one and an unflagged value inside a chunked one.
    ValueVar<Node> top = new Node;
    top->val = 1;
    top->next = new Node;
    top->next->val = 2;
    top->next->chunked = true;
    top->next->next = new Node;
    top->next->next->val = 3;
    top->other = new Node;
    top->other->val = 4;
    top->other->chunked = true;
    ValueWriter w;
    ValueBase::_marshal(w.ec, top.in());
    ValueReader r(w.bytes());
    // The writer's end tags once counted the plain level too.
    ValueVar<Node> t = read_node(r);
    ASSERT_TRUE(t.in());
    // The reader must end exactly at the last octet: an end tag too many or too few could leave
    // the node contents right but would show up here.
    EXPECT_EQ(r.pos(), w.bytes().size());
    ASSERT_TRUE(t->next.in() && t->next->next.in() && t->other.in());
    EXPECT_EQ(t->next->val, 2);
    EXPECT_EQ(t->next->next->val, 3);
    EXPECT_EQ(t->other->val, 4);
}

TEST(Value, TwoNodeCycleIsFreed)
{
    Registered reg(Node::repoid(), new NodeFactory);
    {
        Node *a = new Node;
        Node *b = new Node;
        a->next = b;
        // a now has 2 references, the local one and b->next, while b has 1, from a->next. After
        // the _remove_ref below both stand at 1, each accounted for by the other node, so the pair
        // is freed.
        a->_add_ref();
        b->next = a;
        ValueWriter w;
        ValueBase::_marshal(w.ec, a);
        a->_remove_ref();
        EXPECT_EQ(Node::live, 0);
        ValueReader r(w.bytes());
        Node *x = read_node(r);
        ASSERT_NE(x, nullptr);
        ASSERT_NE(x->next.in(), nullptr);
        EXPECT_EQ(x->next->next.in(), x);
        x->_remove_ref();
    }
    EXPECT_EQ(Node::live, 0);
}

TEST(Value, FactorySearch)
{
    // Only B has a factory. The three blocks vary the ids in the value header and the id the
    // reader expects.
    Registered reg("IDL:B:1.0", new NodeFactory);
    Long id;
    {
        ValueWriter w;
        // The header lists A and then B. A has no factory, so the search must go on to B, even
        // though the reader expects C, which has none either.
        w.ec.value_begin("", {"IDL:A:1.0", "IDL:B:1.0"}, false, id);
        w.ec.put_long(3);
        // Two nulls stand for next and other, so the octets match what Node::_demarshal_members
        // reads after val.
        w.ec.value_ref(0);
        w.ec.value_ref(0);
        w.ec.value_end(id);
        ValueReader r(w.bytes());
        ValueBase *v = nullptr;
        ASSERT_TRUE(ValueBase::_demarshal(r.dc, v, "IDL:C:1.0"));
        // Works although the wire says B, because _narrow_helper compares with the class's own id
        // and not with the one the value came under.
        Node *n = Node::_downcast(v);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->val, 3);
        v->_remove_ref();
    }
    {
        // Only A listed: the expected id B is not tried.
        ValueWriter w;
        w.ec.value_begin("", {"IDL:A:1.0"}, false, id);
        // No members are written: the read has to fail at the factory search, before any member is
        // wanted.
        w.ec.value_end(id);
        ValueReader r(w.bytes());
        ValueBase *v = nullptr;
        try {
            ValueBase::_demarshal(r.dc, v, "IDL:B:1.0");
            ADD_FAILURE() << "no MARSHAL";
        } catch (const MARSHAL &ex) {
            EXPECT_EQ(ex.minor(), DOVA::Minor::NoValueFactory);
            EXPECT_EQ(ex.completed(), COMPLETED_NO);
        }
    }
    {
        // No ids at all: the expected id's factory is used.
        ValueWriter w;
        // An empty id list leaves the type to the reader, so here the expected id B decides,
        // unlike in the block above where a listed id ruled it out.
        w.ec.value_begin("", {}, false, id);
        w.ec.put_long(4);
        w.ec.value_ref(0);
        w.ec.value_ref(0);
        w.ec.value_end(id);
        ValueReader r(w.bytes());
        ValueBase *v = nullptr;
        ASSERT_TRUE(ValueBase::_demarshal(r.dc, v, "IDL:B:1.0"));
        ASSERT_NE(v, nullptr);
        v->_remove_ref();
    }
    EXPECT_EQ(Node::live, 0);
}

TEST(Value, NestedValueWithoutFactoryFreesWhatWasMade)
{
    Registered reg(Node::repoid(), new NodeFactory);
    // outer { next = inner { next = a value no factory makes } }
    ValueWriter w;
    Long outer, inner, lost;
    w.ec.value_begin("", {Node::repoid()}, false, outer);
    w.ec.put_long(1);
    w.ec.value_begin("", {Node::repoid()}, false, inner);
    w.ec.put_long(2);
    // Stands where inner's next is expected. By then the reader has made both outer and inner, and
    // neither has been handed to the caller.
    w.ec.value_begin("", {"IDL:Test/Unmade:1.0"}, false, lost);
    w.ec.value_end(lost);
    w.ec.value_ref(0);
    w.ec.value_end(inner);
    w.ec.value_ref(0);
    w.ec.value_end(outer);
    ValueReader r(w.bytes());
    ValueBase *v = nullptr;
    try {
        ValueBase::_demarshal(r.dc, v, Node::repoid());
        ADD_FAILURE() << "no MARSHAL";
    } catch (const MARSHAL &ex) {
        EXPECT_EQ(ex.minor(), DOVA::Minor::NoValueFactory);
    }
    // The exception leaves the caller with no pointer, so _demarshal itself has to release the
    // nodes it had already made.
    EXPECT_EQ(v, nullptr);
    if (v)
        v->_remove_ref();
    // The inner value was once lost with the exception, once per message.
    EXPECT_EQ(Node::live, 0);
}

TEST(Value, IndirectionToUnreadValueFails)
{
    // The last four octets are -12, counted from the place of the offset itself: 12 - 12 = 0. A
    // value tag does stand at 0.
    Bytes b = {0x02, 0xff, 0xff, 0x7f, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xf4, 0xff, 0xff, 0xff};
    // At 8: an indirection to the octet 0, which no value was read from.
    ValueReader r(b);
    // Reading begins at the indirection, so the tag at 0 has never been read as a value and there
    // is nothing to refer back to.
    r.view.rseek_beg(8);
    ValueBase *v = nullptr;
    EXPECT_FALSE(ValueBase::_demarshal(r.dc, v, Node::repoid()));
}

TEST(Value, Registry)
{
    const char *id = "IDL:Reg:1.0";
    NodeFactory *f1 = new NodeFactory;
    // The return value is the factory that was registered before, null for a new id. The registry
    // takes its own reference, so f1 has 2: the test's and the registry's.
    EXPECT_EQ(DOVA::register_value_factory(id, f1), nullptr);
    EXPECT_EQ(f1->_refcnt(), 2);
    ValueFactoryBase *l1 = DOVA::lookup_value_factory(id);
    // Each lookup adds a reference that the caller must drop, giving 4: the test's, the
    // registry's, l1 and l2.
    ValueFactoryBase *l2 = DOVA::lookup_value_factory(id);
    EXPECT_EQ(l1, f1);
    EXPECT_EQ(l2, f1);
    EXPECT_EQ(f1->_refcnt(), 4);
    l1->_remove_ref();
    l2->_remove_ref();

    NodeFactory *f2 = new NodeFactory;
    // Replacing hands the registry's old reference to the caller, so f1's count does not change
    // until old is released.
    ValueFactoryBase *old = DOVA::register_value_factory(id, f2);
    EXPECT_EQ(old, f1);
    EXPECT_EQ(f1->_refcnt(), 2);  // the caller's and the returned one
    old->_remove_ref();
    f1->_remove_ref();
    f2->_remove_ref();
    // The one left is the registry's. From here on the test owns nothing of f2 and must not use it
    // after the id is unregistered.
    EXPECT_EQ(f2->_refcnt(), 1);

    // An id that was never registered is accepted silently.
    DOVA::unregister_value_factory("IDL:NeverRegistered:1.0");
    DOVA::unregister_value_factory(id);
    EXPECT_EQ(DOVA::lookup_value_factory(id), nullptr);
    EXPECT_THROW(DOVA::register_value_factory(id, nullptr), BAD_PARAM);
}

TEST(Value, CopyValue)
{
    ValueVar<Node> n = new Node;
    n->val = 8;
    // The copy is made through a factory, so without one registered for Node it raises, although
    // the original is at hand.
    EXPECT_THROW(n->_copy_value(), MARSHAL);
    Registered reg(Node::repoid(), new NodeFactory);
    // The same call succeeds once the factory is there. c owns the copy; cn below is only a view
    // of it.
    ValueBase_var c = n->_copy_value();
    Node *cn = Node::_downcast(c.in());
    ASSERT_NE(cn, nullptr);
    EXPECT_NE(cn, n.in());
    EXPECT_EQ(cn->val, 8);
    EXPECT_EQ(cn->_refcount_value(), 1u);
}

TEST(Value, RemoveRefWithoutCycleKeepsValue)
{
    Node *n = new Node;
    n->_add_ref();
    // After the pair of calls the count is back to 1. The node has no edges, so _count_refs finds
    // 0 internal references, does not answer -1, and the node must stay.
    n->_remove_ref();
    EXPECT_EQ(n->_refcount_value(), 1u);
    EXPECT_EQ(Node::live, 1);
    n->_remove_ref();
    EXPECT_EQ(Node::live, 0);
}

TEST(Value, DeepNestingFailsCleanly)
{
    Registered reg(Node::repoid(), new NodeFactory);
    // A chain of 100 nodes, each the next of the one before.
    ValueWriter w;
    std::vector<Long> ids(100);
    // Each value is left open after val, so the next header falls where that node's next is
    // expected and the nesting grows by one each time.
    for (int i = 0; i < 100; ++i) {
        w.ec.value_begin("", {Node::repoid()}, false, ids[i]);
        w.ec.put_long(i);
    }
    for (int i = 99; i >= 0; --i) {
        w.ec.value_ref(0);
        w.ec.value_ref(0);
        w.ec.value_end(ids[i]);
    }
    ValueReader r(w.bytes());
    ValueBase *v = nullptr;
    // The refusal is a false result and not an exception. Nodes made on the way down must go,
    // which the live count below confirms.
    EXPECT_FALSE(ValueBase::_demarshal(r.dc, v, Node::repoid()));
    if (v)
        v->_remove_ref();
    EXPECT_EQ(Node::live, 0);
}

TEST(Value, CorruptedGraphsFailCleanly)
{
    Registered reg(Node::repoid(), new NodeFactory);
    for (bool chunked : {false, true}) {
        Node *a = new Node;
        Node *b = new Node;
        a->chunked = b->chunked = chunked;
        a->val = 1;
        b->val = 2;
        a->next = b;
        a->_add_ref();
        b->next = a;
        // b is held by a->next and a->other, and a by the local pointer and b->next, so both have
        // 2. Once a->_remove_ref runs, a has 1 and b has 2, all internal, and the cycle rule frees
        // them.
        b->_add_ref();
        a->other = b;
        ValueWriter w;
        ValueBase::_marshal(w.ec, a);
        a->_remove_ref();
        // Stops here if the originals leak, so that a non-zero count further down can only come
        // from reading.
        ASSERT_EQ(Node::live, 0);
        // True when the graph read back whole.
        auto read = [](const unsigned char *p, size_t n) {
            ValueReader r(p, n);
            ValueBase *v = nullptr;
            bool ok = false;
            // Both ways of refusing are accepted, a false result and MARSHAL. Another kind of
            // exception is not caught here and fails the test.
            try {
                ok = ValueBase::_demarshal(r.dc, v, Node::repoid());
            } catch (const MARSHAL &) {
            }
            // v can be set even when the read failed, as in Node::read. The cycle rule then has to
            // free whatever shape the damaged data produced.
            if (v)
                v->_remove_ref();
            return ok;
        };
        // Truncated graphs were once only checked for crashes, by the
        // sanitizer build: each must be refused.
        DOVATest::for_each_truncation(w.bytes(), [&](const unsigned char *p, size_t n) {
            EXPECT_FALSE(read(p, n)) << n;
        });
        // The result is ignored because a changed octet can still give a readable graph, for
        // example with another val. What counts is that nothing crashes and no node is left.
        DOVATest::for_each_mutation(w.bytes(), [&](const unsigned char *p, size_t n) {
            read(p, n);
        });
        EXPECT_EQ(Node::live, 0);
    }
}

// ------------------------------------------------------ abstract interfaces

namespace CORBA {
// Weak, so the test program links even without the object reference marshaller; the symbol's
// address is then null.
extern StaticTypeInfo *_stc_Object __attribute__((weak));
}

TEST(Abstract, NilIsFalseAndNullTag)
{
    ValueWriter w;
    AbstractBase::_marshal(w.ec, nullptr);
    // A false boolean at 0, three octets of padding, then the null value tag at 4.
    EXPECT_EQ(w.bytes(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    ValueReader r(w.bytes());
    AbstractBase *a = reinterpret_cast<AbstractBase *>(0x1);
    ASSERT_TRUE(AbstractBase::_demarshal(r.dc, a));
    EXPECT_EQ(a, nullptr);
}

TEST(Abstract, HolderOfValue)
{
    Registered reg(StringValue::_repoid, new StringValue_Factory);
    UnknownAbstract *u = new UnknownAbstract(nullptr, new StringValue("abc"));
    // The holder has no interface of its own: it passes the question to the value it holds and
    // returns the same pointer.
    EXPECT_EQ(u->_narrow_helper(StringValue::_repoid), u->_to_value()->_narrow_helper(StringValue::_repoid));
    EXPECT_NE(u->_narrow_helper(StringValue::_repoid), nullptr);
    EXPECT_EQ(u->_narrow_helper("IDL:Other:1.0"), nullptr);

    ValueWriter w;
    AbstractBase::_marshal(w.ec, u);
    ValueReader r(w.bytes());
    AbstractBase *a = nullptr;
    ASSERT_TRUE(AbstractBase::_demarshal(r.dc, a));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->_to_object(), nullptr);
    // s belongs to the value inside a and is not released separately, so it must not be used once
    // a is released.
    StringValue *s = StringValue::_downcast(a->_to_value());
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->_value(), "abc");
    CORBA::release(a);
    CORBA::release(u);
}

TEST(Abstract, DuplicateAndReleaseKeepTheCount)
{
    Object_ptr o = new Object;
    // The holder takes over the reference it is given. _duplicate keeps one for the test, which
    // makes 2.
    UnknownAbstract *u = new UnknownAbstract(Object::_duplicate(o), nullptr);
    EXPECT_EQ(o->_refcnt(), 2);
    // Duplicating the holder returns the same holder but also adds a reference to the object
    // inside, and each release takes one back: 3, then 2, then 1.
    AbstractBase *d = AbstractBase::_duplicate(u);
    EXPECT_EQ(d, u);
    EXPECT_EQ(o->_refcnt(), 3);
    CORBA::release(d);
    EXPECT_EQ(o->_refcnt(), 2);
    CORBA::release(u);  // the last holder reference frees the holder
    EXPECT_EQ(o->_refcnt(), 1);
    CORBA::release(o);
}

TEST(Abstract, TrueWithNilReference)
{
    // The order matters: first the address, which is null when the weak symbol is not linked, and
    // only then the pointer stored there.
    if (!&CORBA::_stc_Object || !CORBA::_stc_Object)
        GTEST_SKIP() << "object reference marshaller not linked";
    ValueWriter w;
    w.ec.put_boolean(TRUE);
    Object_ptr nil = nullptr;
    CORBA::_stc_Object->marshal(w.ec, &nil);
    ValueReader r(w.bytes());
    AbstractBase *a = nullptr;
    ASSERT_TRUE(AbstractBase::_demarshal(r.dc, a));
    // Unlike a null abstract reference, this gives a holder that contains neither an object nor a
    // value, and it still has to be released.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->_to_object(), nullptr);
    EXPECT_EQ(a->_to_value(), nullptr);
    CORBA::release(a);
}

TEST(Abstract, SequenceMarshaller)
{
    Registered reg(StringValue::_repoid, new StringValue_Factory);
    typedef IfaceSequenceTmpl<ObjVar<AbstractBase>, AbstractBase *> Seq;
    Seq s;
    // s[0] is left nil, so the sequence covers both an empty and a filled element.
    s.length(2);
    s[1] = new UnknownAbstract(nullptr, new StringValue("x"));
    ValueWriter w;
    _stcseq_AbstractBase->marshal(w.ec, &s);
    ValueReader r(w.bytes());
    Seq t;
    ASSERT_TRUE(_stcseq_AbstractBase->demarshal(r.dc, &t));
    ASSERT_EQ(t.length(), 2u);
    EXPECT_EQ(t[0].in(), nullptr);
    ASSERT_NE(t[1].in(), nullptr);
    EXPECT_STREQ(StringValue::_downcast(t[1]->_to_value())->_value(), "x");
}

// ------------------------------------------------------------ boxed strings

TEST(ValueBox, StringValueRoundTrip)
{
    DOVA::register_boxed_string_factories();
    StringValue_var sv = new StringValue("abc");
    ValueWriter w;
    // The marshaller works on the address of a pointer, so the value needs a plain pointer
    // variable.
    StringValue *p = sv.in();
    _marshaller_CORBA_StringValue->marshal(w.ec, &p);
    Bytes b = w.bytes();
    // The value tag for a header with a single repository id, which follows as a length and the
    // text with its terminator.
    EXPECT_EQ(le_long(b, 0), 0x7fffff02);
    EXPECT_EQ(le_long(b, 4), Long(std::strlen(StringValue::_repoid) + 1));
    // Skips the tag and the id length (8 octets) and the id with its terminator, then rounds up to
    // a multiple of 4, where the next length must lie. With an id of 34 octets including the
    // terminator, 42 becomes 44.
    const size_t at = (8 + std::strlen(StringValue::_repoid) + 1 + 3) / 4 * 4;
    // The boxed string's length counts the terminator: three letters and one zero.
    EXPECT_EQ(le_long(b, at), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[at + 4])), "abc");

    ValueReader r(b);
    StringValue *q = nullptr;
    ASSERT_TRUE(_marshaller_CORBA_StringValue->demarshal(r.dc, &q));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, sv.in());
    EXPECT_STREQ(q->_value(), "abc");
    q->_remove_ref();

    // Without the factory the very same octets must raise, which shows that boxes are made through
    // the registry too.
    DOVA::unregister_value_factory(StringValue::_repoid);
    ValueReader r2(b);
    q = nullptr;
    EXPECT_THROW(_marshaller_CORBA_StringValue->demarshal(r2.dc, &q), MARSHAL);
    // The registry is shared by the whole process, so the factories are put back for whatever runs
    // next.
    DOVA::register_boxed_string_factories();
}

TEST(ValueBox, WideHeaderThroughNarrowMarshallerFails)
{
    DOVA::register_boxed_string_factories();
    const WChar text[] = {'h', 'i', 0};
    WStringValue_var wv = new WStringValue(text);
    ValueWriter w;
    WStringValue *p = wv.in();
    _marshaller_CORBA_WStringValue->marshal(w.ec, &p);
    ValueReader r(w.bytes());
    StringValue *q = nullptr;
    // The value read is dropped again (the sanitizer sees any leak).
    EXPECT_FALSE(_marshaller_CORBA_StringValue->demarshal(r.dc, &q));
    EXPECT_EQ(q, nullptr);

    // The same octets read well through the matching marshaller, so the refusal above came from
    // the type and not from damaged data.
    ValueReader r2(w.bytes());
    WStringValue *wq = nullptr;
    ASSERT_TRUE(_marshaller_CORBA_WStringValue->demarshal(r2.dc, &wq));
    EXPECT_EQ(wq->_value()[0], 'h');
    EXPECT_EQ(wq->_value()[2], 0);
    wq->_remove_ref();
}

TEST(ValueBox, BoxOperations)
{
    StringValue_var e = new StringValue;
    // A box made without an argument holds an empty string, not null.
    EXPECT_STREQ(e->_value(), "");
    ValueBase_var c = e->_copy_value();
    StringValue *cs = StringValue::_downcast(c.in());
    ASSERT_NE(cs, nullptr);
    EXPECT_NE(cs, e.in());
    EXPECT_STREQ(cs->_value(), "");

    StringValue_var s = new StringValue("xyz");
    (*s)[0] = 'X';
    EXPECT_STREQ(s->_value(), "Xyz");
    *s = "other";
    EXPECT_STREQ(s->_boxed_in(), "other");
    // _boxed_out exposes the string slot itself, and what is stored there becomes the box's
    // property, hence the string_dup.
    s->_boxed_out() = CORBA::string_dup("out");
    EXPECT_STREQ(s->_value(), "out");

    WStringValue_var w = new WStringValue;
    EXPECT_EQ(StringValue::_downcast(w.in()), nullptr);
    EXPECT_EQ(StringValue::_downcast(static_cast<ValueBase *>(nullptr)), nullptr);
    // The helper does not answer to the id of ValueBase, even though every box is one.
    EXPECT_EQ(s->_narrow_helper("IDL:omg.org/CORBA/ValueBase:1.0"), nullptr);
    EXPECT_EQ(s->get_value_def(), nullptr);
}

TEST(ValueBox, TypeCodeConstants)
{
    TypeCode_ptr t = _tc_DataOutputStream;
    EXPECT_EQ(t->kind(), tk_value);
    EXPECT_STREQ(t->id(), DataOutputStream::_repoid);
    EXPECT_EQ(t->type_modifier(), VM_ABSTRACT);
    EXPECT_EQ(t->member_count(), 0u);
    TypeCode_ptr s = _tc_StringValue;
    EXPECT_EQ(s->kind(), tk_value_box);
    EXPECT_STREQ(s->name(), "StringValue");
    EXPECT_EQ(s->content_type()->kind(), tk_string);
    TypeCode_ptr ws = _tc_WStringValue;
    EXPECT_EQ(ws->content_type()->kind(), tk_wstring);
    EXPECT_EQ(TypeCode_ptr(_tc_CustomMarshal)->type_modifier(), VM_ABSTRACT);
    EXPECT_STREQ(TypeCode_ptr(_tc_DataInputStream)->name(), "DataInputStream");
}

TEST(ValueBox, AnyOperators)
{
    DOVA::register_boxed_string_factories();
    StringValue *sv = new StringValue("in any");
    Any a;
    a <<= sv;
    // Still 1: the copying insertion keeps no reference to sv itself.
    EXPECT_EQ(sv->_refcount_value(), 1u);
    StringValue *out = nullptr;
    // The Any goes on owning what it hands out here, so out is not released and must not be used
    // after the Any is given another value.
    ASSERT_TRUE(a >>= out);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->_value(), "in any");
    a <<= &sv;  // consuming: the caller's reference goes
    WStringValue *wout = nullptr;
    // The Any holds a narrow box, and asking for the wide one must fail instead of converting.
    EXPECT_FALSE(a >>= wout);
}

namespace {
// A concrete class with empty stream methods, there only to make the inherited type information
// testable.
class Custom : public virtual CustomMarshal, public virtual DefaultValueRefCountBase {
public:
    void marshal(DataOutputStream *) override {}
    void unmarshal(DataInputStream *) override {}
};
}  // namespace

TEST(ValueBox, CustomMarshalNarrowingAndValueDef)
{
    ValueVar<Custom> c = new Custom;
    EXPECT_EQ(CustomMarshal::_downcast(static_cast<ValueBase *>(c.in())),
              static_cast<CustomMarshal *>(c.in()));
    EXPECT_EQ(DataInputStream::_downcast(static_cast<ValueBase *>(c.in())), nullptr);
    EXPECT_EQ(c->get_value_def(), nullptr);
    std::vector<std::string> ids;
    // Starts as TRUE so that the FALSE expected below proves the call sets it.
    Boolean chunked = TRUE;
    c->_get_marshal_info(ids, chunked);
    // Custom declares no id of its own, so the one reported is the inherited CustomMarshal id.
    EXPECT_EQ(ids, std::vector<std::string>{CustomMarshal::_repoid});
    EXPECT_FALSE(chunked);
}

// get_value_def asks whatever lookup is installed (the process ORB installs
// one); with none it answers nil.
TEST(ValueBox, ValueDefComesFromTheInstalledLookup)
{
    // Both are static because the lookup is a lambda without captures, passed as a plain function:
    // it can reach only static data and the context pointer it is given.
    static std::string asked;
    static int marker;
    ValueDef_ptr def = reinterpret_cast<ValueDef_ptr>(&marker);  // never used as one
    DOVA::set_value_def_lookup(
        [](void *ctx, const char *repoid) {
            asked = repoid;
            return static_cast<ValueDef_ptr>(ctx);
        },
        def);
    ValueVar<Custom> c = new Custom;
    EXPECT_EQ(c->get_value_def(), def);
    EXPECT_EQ(asked, CustomMarshal::_repoid);
    // Removes the lookup again, so that other tests do not get the marker. With no function
    // installed the context is not used.
    DOVA::set_value_def_lookup(nullptr, def);
    EXPECT_EQ(c->get_value_def(), nullptr);
}

// ------------------------------------------------------- custom streams

TEST(CustomStream, OctetAndLongArrays)
{
    ValueWriter w;
    ValueVar<DataOutputStream_impl> os = new DataOutputStream_impl(w.ec);
    os->write_octet(1);
    OctetSeq oct;
    // An empty range writes nothing at all, not even a length, so the size stays at the single
    // octet.
    os->write_octet_array(oct, 0, 0);
    EXPECT_EQ(w.bytes().size(), 1u);
    oct.length(3);
    oct[0] = 7;
    oct[1] = 8;
    oct[2] = 9;
    os->write_octet_array(oct, 0, 3);
    EXPECT_EQ(w.bytes(), (Bytes{1, 7, 8, 9}));
    os->write_octet(2);
    LongSeq ls;
    ls.length(4);
    for (ULong i = 0; i < 4; ++i)
        ls[i] = Long(10 + i);
    // Start 1 and length 3 pick 11, 12 and 13. The octet 2 lies at 4, so the longs are padded from
    // 5 to 8 and end at 20.
    os->write_long_array(ls, 1, 3);
    Bytes b = w.bytes();
    ASSERT_EQ(b.size(), 20u);
    EXPECT_EQ(le_long(b, 8), 11);
    EXPECT_EQ(le_long(b, 16), 13);

    ValueReader r(b);
    ValueVar<DataInputStream_impl> is = new DataInputStream_impl(r.dc);
    EXPECT_EQ(is->read_octet(), 1);
    OctetSeq ro;
    is->read_octet_array(ro, 0, 3);
    EXPECT_EQ(ro[2], 9);
    // Reads the octet written between the arrays, so that the longs are read from the right place.
    is->read_octet();
    LongSeq rl;
    // Start 2 and length 3 store into elements 2 to 4, and the sequence grows to 2 + 3 = 5 to make
    // room.
    is->read_long_array(rl, 2, 3);
    ASSERT_EQ(rl.length(), 5u);
    EXPECT_EQ(rl[2], 11);
    EXPECT_EQ(rl[4], 13);
    EXPECT_TRUE(is->is_okay());
}

TEST(CustomStream, AnyArrayAndValues)
{
    DOVA::register_boxed_string_factories();
    ValueWriter w;
    ValueVar<DataOutputStream_impl> os = new DataOutputStream_impl(w.ec);
    Any a1, a2;
    a1 <<= Long(5);
    a2 <<= "text";
    AnySeq as;
    as.length(2);
    as[0] = a1;
    as[1] = a2;
    os->write_any_array(as, 0, 2);
    StringValue_var sv = new StringValue("v");
    os->write_Value(sv.in());
    // The position where the second value's tag will fall after alignment; a write position of 42,
    // for example, gives 44.
    const ULong before = (w.ec.buffer()->wpos() + 3) / 4 * 4;
    // The encoder remembers values across separate write_Value calls, so the second one is an
    // indirection, and the reader gives back one object for both.
    os->write_Value(sv.in());
    Bytes b = w.bytes();
    EXPECT_EQ(le_long(b, before), -1);

    ValueReader r(b);
    ValueVar<DataInputStream_impl> is = new DataInputStream_impl(r.dc);
    AnySeq ra;
    is->read_any_array(ra, 0, 2);
    ASSERT_EQ(ra.length(), 2u);
    Long l = 0;
    EXPECT_TRUE(ra[0] >>= l);
    EXPECT_EQ(l, 5);
    const char *txt = nullptr;
    EXPECT_TRUE(ra[1] >>= txt);
    EXPECT_STREQ(txt, "text");
    ValueBase_var v1 = is->read_Value();
    ValueBase_var v2 = is->read_Value();
    EXPECT_EQ(v1.in(), v2.in());
    EXPECT_STREQ(StringValue::_downcast(v1.in())->_value(), "v");
    EXPECT_TRUE(is->is_okay());
}

// Custom-marshal code may hand the stream temporaries: a buffer that
// references large blocks copies them, so what is sent is what was written
// even when the caller's data is gone before the buffer leaves.
TEST(CustomStream, TemporariesAreCopiedIntoAGatheringBuffer)
{
    // Each block written below is larger than the 16 passed to gather: 64 octets of text, 64
    // octets and 256 octets of longs.
    const ULong n = 64;
    auto write = [&](DataEncoder &ec) {
        ValueVar<DataOutputStream_impl> os = new DataOutputStream_impl(ec);
        std::string s(n, 's');
        OctetSeq o;
        o.length(n);
        LongSeq l;
        l.length(n);
        for (ULong i = 0; i < n; ++i) {
            o[i] = Octet(i);
            l[i] = Long(i * 3);
        }
        Any a;
        a <<= o;
        os->write_string(s.c_str());
        os->write_octet_array(o, 0, n);
        os->write_long_array(l, 0, n);
        os->write_any(a);
        // The caller's data changes before the buffer is sent.
        s.assign(n, '?');
        for (ULong i = 0; i < n; ++i) {
            o[i] = 0xee;
            l[i] = -1;
        }
        a <<= Long(0);
    };
    // flat is the yardstick. The same writes go into both buffers, and since both encoders use one
    // byte order the results can be compared octet by octet.
    Buffer flat, gathered;
    gathered.gather(16);
    CDREncoder f(&flat, false, LittleEndian), g(&gathered, false, LittleEndian);
    write(f);
    write(g);
    // The pieces are joined only now, after write has overwritten its data and its locals are
    // gone. A piece held by reference would differ from the flat copy.
    gathered.flatten();
    EXPECT_EQ(dovatest::bytes(gathered), dovatest::bytes(flat));
}

TEST(CustomStream, FailureSticks)
{
    Bytes b = {1, 0, 0, 0};
    ValueReader r(b);
    ValueVar<DataInputStream_impl> is = new DataInputStream_impl(r.dc);
    is->read_short();
    is->read_long();   // fails: two octets left
    // The failed read uses up nothing, so a short still fits. Its success must not clear the
    // failure recorded before it.
    is->read_short();  // succeeds
    EXPECT_FALSE(is->is_okay());

    // A huge length from a peer does not grow the sequence.
    ValueReader r2(b);
    ValueVar<DataInputStream_impl> is2 = new DataInputStream_impl(r2.dc);
    LongSeq ls;
    // 0x40000000 longs are 2 to the power of 32 octets, which is 0 in 32-bit arithmetic, so a
    // limit check on a wrapped product would let this length through.
    is2->read_long_array(ls, 0, 0x40000000);
    EXPECT_FALSE(is2->is_okay());
    EXPECT_EQ(ls.length(), 0u);
    char *s = is2->read_string();
    // A failed string read gives null and not an empty string, so there is nothing to free.
    EXPECT_EQ(s, nullptr);
}

// An Any whose value the decoder refuses by raising (a wide string with a
// lone UTF-16 surrogate) raises out of read_any, and the Any it was read
// into is not lost (the sanitizer build sees a leak).
TEST(CustomStream, AnyRefusedByAnExceptionIsNotLeaked)
{
    ValueWriter w;
    ValueVar<DataOutputStream_impl> os = new DataOutputStream_impl(w.ec);
    Any a;
    a <<= L"\x2603";
    os->write_any(a);
    Bytes b = w.bytes();
    // Without a code-set coder the unit lies in the host's order.
    const Octet unit[2] = {0x03, 0x26};
    // Finds the character by its octets, so the test does not depend on where the Any's TypeCode
    // ends.
    auto at = std::search(b.begin(), b.end(), unit, unit + 2);
    ASSERT_NE(at, b.end());
    // The two octets now read 0xd800, low octet first: the first half of a surrogate pair with no
    // second half behind it.
    at[0] = 0x00;
    at[1] = 0xd8;
    ValueReader r(b);
    ValueVar<DataInputStream_impl> is = new DataInputStream_impl(r.dc);
    try {
        // The stream's decoder refuses the value (it raises nothing); the
        // reader that raises gives its refusal.
        dovatest::raise_refusal(r.dc, [&] {
            // Whatever read_any returns belongs to the caller; a null result can be deleted too.
            delete is->read_any();
            return is->is_okay();
        });
        ADD_FAILURE() << "the lone surrogate was read";
    } catch (const DATA_CONVERSION &e) {
        EXPECT_EQ(e.minor(), DOVA::Minor::CharNotInCodeSet);
    }
}

// A chunk of a value that ends inside a member's TypeCode (in its
// encapsulation): the data runs over the chunk's end, and the member is
// refused, whether it is read through an Any of the value's type or by a
// custom value's read_any.  Cut anywhere short of the end; whole, it reads.
TEST(CustomStream, ChunkEndingInsideATypeCodeIsRefused)
{
    // A struct's TypeCode carries an encapsulation with its names and member types, which gives
    // the cuts below something to end inside.
    TypeCode_var member = TypeCode::create_struct_tc("IDL:S:1.0", "S", [] {
        StructMemberSeq m;
        m.length(1);
        m[0].name = "x";
        m[0].type = TypeCode::_duplicate(_tc_long);
        return m;
    }());
    ValueMemberSeq vm;
    vm.length(1);
    vm[0].name = "a";
    vm[0].type = TypeCode::_duplicate(_tc_any);
    vm[0].access = PUBLIC_MEMBER;
    // The value type has one member, an any, matching the single put_any in the body below.
    TypeCode_var vt = TypeCode::create_value_tc("IDL:V:1.0", "V", VM_TRUNCATABLE, nullptr, vm);

    ValueWriter w;
    Long id;
    w.ec.value_begin("", {"IDL:V:1.0"}, true, id);
    // value_begin ends by reserving the first chunk's length, so that field is the last four
    // octets written so far. It is filled in later, and the loop overwrites it.
    const ULong length_at = w.ec.buffer()->wpos() - 4;
    Any a;
    a.set_type(member);
    ASSERT_TRUE(a.struct_put_begin() && a.insert(Long(7)) && a.struct_put_end());
    w.ec.put_any(a);
    w.ec.value_end(id);
    const Bytes whole = w.bytes();
    const ULong chunk = le_long(whole, length_at);
    // The member starts with a kind and an encapsulation length, 4 octets each, so a larger chunk
    // is sure to hold part of the encapsulation.
    ASSERT_GT(chunk, 8);

    // The last round uses the true length and is the control case: it must read, while each
    // shorter one must be refused.
    for (ULong cut = 1; cut <= ULong(chunk); ++cut) {
        SCOPED_TRACE("chunk of " + std::to_string(cut) + " of " + std::to_string(chunk));
        Bytes b = whole;
        // Stores the length low octet first: 300 becomes 2c 01 00 00. Only the length changes and
        // the data stays in place, so the refusal has to come from the chunk's end and not from
        // the end of the buffer.
        for (int i = 0; i < 4; ++i)
            b[length_at + i] = Octet(cut >> (8 * i));
        const bool intact = cut == ULong(chunk);

        // The member read by a custom value.
        ValueReader r(b);
        std::string url;
        std::vector<std::string> ids;
        Long vid;
        bool ref;
        // Reads the header by hand, which places the stream at the first octet of the chunk, where
        // a custom value's reader would begin.
        ASSERT_TRUE(r.dc.value_begin(url, ids, vid, ref));
        ValueVar<DataInputStream_impl> is = new DataInputStream_impl(r.dc);
        std::unique_ptr<Any> got(is->read_any());
        EXPECT_EQ(bool(is->is_okay()), intact);
        if (intact) {
            EXPECT_TRUE(*got == a);
            EXPECT_TRUE(r.dc.value_end(vid));
        }

        // The value read through an Any of its type.
        ValueReader r2(b);
        Any v;
        // The same cut has to give the same verdict when the decoder is driven by the value's
        // TypeCode instead of by stream calls.
        EXPECT_EQ(bool(v.demarshal(vt, r2.dc)), intact);
    }
}

TEST(ValueBox, AnyCopyAndWire)
{
    DOVA::register_boxed_string_factories();
    StringValue_var sv = new StringValue("wire");
    Any a;
    // Inserts the pointer itself, the copying form, so sv keeps its reference.
    a <<= sv.in();
    Any copy(a);
    StringValue *o = nullptr;
    ASSERT_TRUE(copy >>= o);
    EXPECT_STREQ(o->_value(), "wire");

    ValueWriter w;
    w.ec.put_any(a);
    ValueReader r(w.bytes());
    Any b;
    ASSERT_TRUE(r.dc.get_any(b));
    o = nullptr;
    ASSERT_TRUE(b >>= o);
    EXPECT_STREQ(o->_value(), "wire");
    TypeCode_var bt = b.type();
    EXPECT_TRUE(bt->equivalent(_tc_StringValue));
}

TEST(ValueBox, CorruptedBoxesFailCleanly)
{
    DOVA::register_boxed_string_factories();
    StringValue_var sv = new StringValue("corrupt me");
    ValueWriter w;
    StringValue *p = sv.in();
    _marshaller_CORBA_StringValue->marshal(w.ec, &p);
    _marshaller_CORBA_StringValue->marshal(w.ec, &p);  // an indirection
    // How many of the two boxes read back.
    auto read = [](const unsigned char *d, size_t n) {
        // The values read stay alive while the stream is read: the
        // decoder's state refers to them without holding references.
        ValueReader r(d, n);
        // Both results stay here until reading is over, because the second box on the wire refers
        // back to the first.
        StringValue *q[2] = {nullptr, nullptr};
        int got = 0;
        for (int i = 0; i < 2; ++i) {
            bool ok = false;
            try {
                ok = _marshaller_CORBA_StringValue->demarshal(r.dc, &q[i]);
            } catch (const MARSHAL &) {
            }
            // After a failure the position in the stream means nothing, so the second box is not
            // tried.
            if (!ok)
                break;
            ++got;
        }
        for (StringValue *v : q)
            if (v)
                v->_remove_ref();
        return got;
    };
    // Truncations were once only checked for crashes: the second box, at
    // least, must be refused.
    DOVATest::for_each_truncation(w.bytes(), [&](const unsigned char *d, size_t n) {
        // The indirection lies at the very end, so every truncation cuts into it and at most the
        // first box can be read.
        EXPECT_LT(read(d, n), 2) << n;
    });
    DOVATest::for_each_mutation(w.bytes(), [&](const unsigned char *d, size_t n) { read(d, n); });
}

// ----------------------------------------------------- values in an Any

namespace {

// The value-type marshaller of Node, in the generated shape.
class NodeMarshaller : public StaticTypeInfo {
public:
    TypeCode_var tc;
    NodeMarshaller()
    {
        ValueMemberSeq m;
        m.length(3);
        const char *names[] = {"val", "next", "other"};
        for (ULong i = 0; i < 3; ++i) {
            m[i].name = names[i];
            m[i].access = PUBLIC_MEMBER;
            // The two references are typed by Node's own id, as placeholders for the value type
            // created just below. Spelling the type out here would never end, since it contains
            // itself.
            m[i].type = i == 0 ? TypeCode::_duplicate(_tc_long)
                               : TypeCode::create_recursive_tc(Node::repoid());
        }
        tc = TypeCode::create_value_tc(Node::repoid(), "Node", VM_NONE, nullptr, m);
    }
    // The marshaller's storage is a Node * slot, not a node: it starts empty, and free drops both
    // the reference and the slot.
    StaticValueType create() override { return new Node *(nullptr); }
    void assign(StaticValueType d, const StaticValueType s) override
    {
        // The new node gains its reference before the old one is dropped. If both slots hold the
        // same node with a count of 1, the other order would free it while it is still needed.
        Node *n = *static_cast<Node *const *>(s);
        if (n)
            n->_add_ref();
        Node *&dst = *static_cast<Node **>(d);
        if (dst)
            dst->_remove_ref();
        dst = n;
    }
    void free(StaticValueType v) override
    {
        Node **p = static_cast<Node **>(v);
        if (*p)
            (*p)->_remove_ref();
        delete p;
    }
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        // Reads into a local first, so a failure leaves the caller's slot untouched. The slot must
        // own nothing beforehand, as its pointer is overwritten without a release.
        ValueVar<Node> n;
        if (!Node::read(dc, n))
            return FALSE;
        *static_cast<Node **>(v) = n._retn();
        return TRUE;
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        ValueBase::_marshal(ec, *static_cast<Node **>(v));
    }
    // The marshaller keeps ownership, so callers must not release the result.
    TypeCode_ptr typecode() override { return tc.in(); }
};

}  // namespace

TEST(ValueAny, ValueGraphsThroughAnAny)
{
    Registered reg(Node::repoid(), new NodeFactory);
    NodeMarshaller *nm = new NodeMarshaller;
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked);
        // a -> b, b -> a, a.other = b: a cycle and a shared value.
        Node *a = new Node;
        Node *b = new Node;
        a->chunked = b->chunked = chunked;
        a->val = 1;
        b->val = 2;
        a->next = b;
        b->_add_ref();
        a->other = b;
        a->_add_ref();
        b->next = a;
        {
            // The inner block makes all the Anys go before a is released, so the live count
            // afterwards covers the nodes they made as well.
            Any any;
            StaticAny sa(nm, &a);
            ASSERT_TRUE(any.from_static_any(sa, nm->typecode()));
            Any copy(any);
            ValueWriter w;
            // Writes from the copy, so the graph has to survive copying the Any as well as the
            // trip over the wire.
            w.ec.put_any(copy);
            ValueReader r(w.bytes());
            Any wire;
            ASSERT_TRUE(r.dc.get_any(wire));
            void *p = nullptr;
            // p is the address of a Node * slot that belongs to wire, so x is only borrowed and is
            // not released.
            ASSERT_TRUE(wire.to_static_any(nm, p));
            Node *x = *static_cast<Node **>(p);
            ASSERT_NE(x, nullptr);
            EXPECT_NE(x, a);
            EXPECT_EQ(x->val, 1);
            ASSERT_NE(x->next.in(), nullptr);
            EXPECT_EQ(x->next.in(), x->other.in());
            EXPECT_EQ(x->next->val, 2);
            EXPECT_EQ(x->next->next.in(), x);
        }
        a->_remove_ref();
        EXPECT_EQ(Node::live, 0);
    }
    // Deleted last, because the StaticAny and the Anys in the loop work through it.
    delete nm;
}

TEST(ValueAny, AbstractInterfaceInAnAny)
{
    DOVA::register_boxed_string_factories();
    UnknownAbstract *u = new UnknownAbstract(nullptr, new StringValue("abs"));
    Any a;
    a <<= static_cast<AbstractBase *>(u);
    AbstractBase *out = nullptr;
    // This extraction gives the caller a reference of its own, which is why out is released below,
    // unlike a value taken out with the plain >>=.
    ASSERT_TRUE(a >>= Any::to_abstract_base(out));
    ASSERT_NE(out, nullptr);
    StringValue *s = StringValue::_downcast(out->_to_value());
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->_value(), "abs");
    CORBA::release(out);
    CORBA::release(u);
}
