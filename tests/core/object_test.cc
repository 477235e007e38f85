// Object references: counting, identity, forwarding, policy overrides and
// the locality-constrained base.  Nothing here needs an ORB: every answer
// tested is found without a remote question.
#include <gtest/gtest.h>

#include <dova/except.h>
#include <dova/ior.h>
#include <dova/object.h>
#include "util.h"

#include <cstring>
#include <functional>
#include <string>

using CORBA::IOR;
using CORBA::Object;
using CORBA::Object_ptr;
using CORBA::Octet;
using CORBA::ULong;

namespace {

// The key length comes from strlen, so a key ends at its first zero byte. Two IORs with the same
// id and key still differ if their ports do.
IOR *make_ior(const char *repoid, const char *key, CORBA::UShort port = 2809)
{
    return new IOR(repoid, {new DOVA::IIOPProfile((const Octet *)key, CORBA::Long(strlen(key)),
                                                  DOVA::InetAddress("127.0.0.1", port))});
}

// A reference that tells when it goes and knows one more interface.
class Probe : public Object {
public:
    // The destructor writes through gone, so the flag must outlive the object; with the default
    // null nothing is reported.
    explicit Probe(IOR *i, bool *gone = nullptr) : Object(i), _gone(gone) {}
    ~Probe() override
    {
        if (_gone)
            *_gone = true;
    }
    // A non-null answer makes _is_a say yes to an id that the IOR does not carry. Ids other than
    // this one go to the base class.
    void *_narrow_helper(const char *repoid) override
    {
        if (strcmp(repoid, "IDL:Stub/Base:1.0") == 0)
            return this;
        return Object::_narrow_helper(repoid);
    }
    // The slot takes over the caller's reference, since nothing is duplicated here. Whoever passes
    // a new manager must not release it afterwards.
    void add_manager(CORBA::DomainManager_ptr m)
    {
        ULong n = managers.length();
        managers.length(n + 1);
        managers[n] = m;
    }

private:
    bool *_gone;
};

// The tag tells apart policies of the same type, so a test can see which one a lookup chose.
class TestPolicy : public CORBA::Policy {
public:
    TestPolicy(CORBA::PolicyType t, int tag) : _type(t), tag(tag) {}
    CORBA::PolicyType policy_type() override { return _type; }
    CORBA::Policy_ptr copy() override { return new TestPolicy(_type, tag); }
    void destroy() override {}

    CORBA::PolicyType _type;
    int tag;
};

class TestManager : public CORBA::DomainManager {
public:
    CORBA::Policy_ptr get_domain_policy(CORBA::PolicyType t) override { return _get_policy(t); }
    // Appends without looking for an entry of the same type, so two policies of one type can stand
    // side by side and the earlier one is found first. The list takes its own reference; the
    // caller keeps its own.
    void set_domain_policy(CORBA::Policy_ptr p) override
    {
        ULong n = policies.length();
        policies.length(n + 1);
        policies[n] = CORBA::Policy::_duplicate(p);
    }
    CORBA::DomainManager_ptr copy() override { return new TestManager; }
};

// The cast is unchecked: p must be a TestPolicy. No reference is taken or released, so callers
// wrap a returned policy in a Policy_var, which lives until the tag has been read.
int tag_of(CORBA::Policy_ptr p)
{
    return static_cast<TestPolicy *>(p)->tag;
}

}  // namespace

TEST(Object, ReferenceCounting)
{
    bool gone = false;
    // A raw pointer rather than a _var, because the test does the counting by hand: 1 after new, 2
    // after _duplicate, 1 after the first release, and destruction at the second.
    Object_ptr o = new Probe(make_ior("IDL:A:1.0", "k"), &gone);
    EXPECT_EQ(o->_refcnt(), 1);
    EXPECT_EQ(Object::_duplicate(o), o);
    EXPECT_EQ(o->_refcnt(), 2);
    CORBA::release(o);
    EXPECT_FALSE(gone);
    CORBA::release(o);
    EXPECT_TRUE(gone);
    EXPECT_EQ(Object::_duplicate(nullptr), nullptr);
    EXPECT_TRUE(CORBA::is_nil(Object::_nil()));
    CORBA::release(Object_ptr(nullptr));
}

TEST(Object, IsAWithoutRemoteQuestions)
{
    CORBA::Object_var o = new Probe(make_ior("IDL:A:1.0", "k"));
    EXPECT_TRUE(o->_is_a("IDL:omg.org/CORBA/Object:1.0"));
    EXPECT_TRUE(o->_is_a("IDL:A:1.0"));
    // This id is not in the IOR; the yes comes from Probe's _narrow_helper.
    EXPECT_TRUE(o->_is_a("IDL:Stub/Base:1.0"));
    EXPECT_STREQ(o->_repoid(), "IDL:A:1.0");
    // Without an IOR nobody can be asked: the answer is no.
    Object plain;
    EXPECT_EQ(plain._repoid(), nullptr);
    EXPECT_FALSE(plain._is_a("IDL:B:1.0"));
    EXPECT_TRUE(plain._is_a("IDL:omg.org/CORBA/Object:1.0"));
}

TEST(Object, Equivalence)
{
    IOR ior("IDL:A:1.0", {new DOVA::IIOPProfile((const Octet *)"k", 1,
                                                DOVA::InetAddress("127.0.0.1", 1))});
    std::string s = ior.stringify();
    // Two separate IOR objects are read from one string, so a match with b must come from the
    // contents and not from a shared pointer.
    CORBA::Object_var a = new Object(new IOR(s.c_str()));
    CORBA::Object_var b = new Object(new IOR(s.c_str()));
    // Same id and key as a; only the port differs, 2 against 1, and that is enough to make it
    // another object.
    CORBA::Object_var other = new Object(make_ior("IDL:A:1.0", "k", 2));
    EXPECT_TRUE(a->_is_equivalent(b));
    EXPECT_TRUE(a->_is_equivalent(a));
    EXPECT_FALSE(a->_is_equivalent(other));
    EXPECT_FALSE(a->_is_equivalent(nullptr));
    // The forward IOR plays no part.
    b->_forward(other);
    EXPECT_TRUE(a->_is_equivalent(b));
    // Equivalent references hash alike, below the maximum.
    EXPECT_EQ(a->_hash(1000), b->_hash(1000));
    EXPECT_LT(a->_hash(1000), 1000u);
    // The hash is taken over the stringified own IOR, which is why b, though forwarded by now,
    // still hashes like a.
    EXPECT_EQ(a->_hash(1000), dova_string_hash(s.c_str(), 1000));
    // A maximum of zero leaves no value below it; the answer is then 0.
    EXPECT_EQ(a->_hash(0), 0u);
}

TEST(Object, Ident)
{
    CORBA::Object_var o = new Object(make_ior("IDL:A:1.0", "\x01\xab\xff"));
    // Each key byte gives two lower-case hex digits: 0x01, 0xab, 0xff become "01abff", leading
    // zero included.
    EXPECT_STREQ(o->_ident(), "01abff");
    // No reachable profile (read from a peer, say): empty, not fatal.
    CORBA::Object_var u = new Object(new IOR("", {new DOVA::UnknownProfile(7)}));
    EXPECT_STREQ(u->_ident(), "");
    Object plain;
    EXPECT_STREQ(plain._ident(), "");
}

TEST(Object, ForwardAndUnforward)
{
    CORBA::Object_var o = new Object(make_ior("IDL:A:1.0", "own"));
    CORBA::Object_var t = new Object(make_ior("IDL:A:1.0", "target"));
    CORBA::Object_var t2 = new Object(make_ior("IDL:A:1.0", "further"));
    EXPECT_FALSE(o->_is_forwarded());
    EXPECT_EQ(o->_ior_fwd(), o->_ior());
    // The target's own IOR is taken, not its forward IOR.
    t->_forward(t2);
    o->_forward(t);
    EXPECT_TRUE(o->_is_forwarded());
    EXPECT_TRUE(*o->_ior_fwd() == *t->_ior());
    // Equal contents but another pointer: o holds a copy of the target's IOR, not the target's IOR
    // itself.
    EXPECT_NE(o->_ior_fwd(), t->_ior());
    o->_unforward();
    EXPECT_FALSE(o->_is_forwarded());
    EXPECT_EQ(o->_ior_fwd(), o->_ior());
}

TEST(Object, CopyAndAssignment)
{
    CORBA::Policy_var p = new TestPolicy(7, 1);
    CORBA::PolicyList pl;
    pl.length(1);
    // The list slot releases what it holds, and p releases its own reference too, hence the
    // duplicate.
    pl[0] = CORBA::Policy::_duplicate(p);
    CORBA::Object_var o = new Object(make_ior("IDL:A:1.0", "k"));
    CORBA::Object_var over = o->_set_policy_overrides(pl, CORBA::SET_OVERRIDE);
    Object copy(*over);
    EXPECT_NE(copy._ior(), over->_ior());
    EXPECT_TRUE(*copy._ior() == *over->_ior());
    // The count belongs to the single object and is not copied: a copy starts at 1 whatever the
    // source's count is.
    EXPECT_EQ(copy._refcnt(), 1);
    CORBA::Policy_var got = copy._get_policy(7);
    // The same pointer comes back: a copied reference shares the policy objects, whereas its IOR
    // is a new one.
    EXPECT_EQ(got.in(), p.in());
    Object assigned;
    assigned = *over;
    EXPECT_TRUE(assigned._is_equivalent(over));
    // Self-assignment must not free the IOR and overrides that it is about to copy from.
    assigned = assigned;
    EXPECT_TRUE(assigned._is_equivalent(over));
}

TEST(Object, PolicyOverrides)
{
    CORBA::Object_var o = new Object(make_ior("IDL:A:1.0", "k"));
    // With neither an override nor a domain manager to supply the type, the lookup throws instead
    // of returning nil.
    EXPECT_THROW(o->_get_policy(7), CORBA::BAD_PARAM);

    CORBA::PolicyList first;
    first.length(2);
    first[0] = new TestPolicy(7, 1);
    first[1] = new TestPolicy(8, 2);
    CORBA::Object_var a = o->_set_policy_overrides(first, CORBA::SET_OVERRIDE);
    EXPECT_THROW(o->_get_policy(7), CORBA::BAD_PARAM);  // unchanged
    EXPECT_EQ(tag_of(CORBA::Policy_var(a->_get_policy(7))), 1);
    EXPECT_TRUE(a->_is_equivalent(o));

    // ADD replaces the override of the same type, appends a new type.
    CORBA::PolicyList add;
    add.length(2);
    add[0] = new TestPolicy(8, 3);
    add[1] = new TestPolicy(9, 4);
    // a holds type 7 with tag 1 and type 8 with tag 2. Adding 8 with tag 3 and 9 with tag 4 gives
    // b the tags 1, 3 and 4 for types 7, 8 and 9, while a stays as it was.
    CORBA::Object_var b = a->_set_policy_overrides(add, CORBA::ADD_OVERRIDE);
    EXPECT_EQ(tag_of(CORBA::Policy_var(b->_get_policy(7))), 1);
    EXPECT_EQ(tag_of(CORBA::Policy_var(b->_get_policy(8))), 3);
    EXPECT_EQ(tag_of(CORBA::Policy_var(b->_get_policy(9))), 4);
    EXPECT_EQ(tag_of(CORBA::Policy_var(a->_get_policy(8))), 2);  // unchanged
    EXPECT_THROW(a->_get_policy(9), CORBA::BAD_PARAM);

    // SET replaces everything.
    CORBA::PolicyList only;
    only.length(1);
    only[0] = new TestPolicy(9, 5);
    CORBA::Object_var c = b->_set_policy_overrides(only, CORBA::SET_OVERRIDE);
    EXPECT_THROW(c->_get_policy(7), CORBA::BAD_PARAM);
    EXPECT_EQ(tag_of(CORBA::Policy_var(c->_get_policy(9))), 5);
}

TEST(Object, PoliciesOfDomainManagers)
{
    // add_manager exists only on Probe, so the raw pointer is kept beside o, which owns the
    // object.
    Probe *raw = new Probe(make_ior("IDL:A:1.0", "k"));
    CORBA::Object_var o = raw;
    // The first reference of each manager passes to the probe's list in add_manager, so the test
    // never releases them.
    TestManager *m1 = new TestManager, *m2 = new TestManager;
    CORBA::Policy_var p7 = new TestPolicy(7, 1);
    CORBA::Policy_var p7b = new TestPolicy(7, 2);
    CORBA::Policy_var p8 = new TestPolicy(8, 3);
    m1->set_domain_policy(p8);
    m2->set_domain_policy(p7);
    m2->set_domain_policy(p7b);
    raw->add_manager(m1);
    raw->add_manager(m2);
    EXPECT_EQ(tag_of(CORBA::Policy_var(o->_get_policy(8))), 3);
    // m1 has no policy of type 7, so the search goes on to m2, which holds tag 1 before tag 2.
    EXPECT_EQ(tag_of(CORBA::Policy_var(o->_get_policy(7))), 1);  // first one found
    EXPECT_THROW(o->_get_policy(1000), CORBA::BAD_PARAM);

    // An override wins over the domains.
    CORBA::PolicyList pl;
    pl.length(1);
    pl[0] = new TestPolicy(8, 9);
    // The new reference takes the domain managers along. For type 8 it now has tag 9 as an
    // override and tag 3 from m1.
    CORBA::Object_var over = o->_set_policy_overrides(pl, CORBA::ADD_OVERRIDE);
    EXPECT_EQ(tag_of(CORBA::Policy_var(over->_get_policy(8))), 9);

    CORBA::DomainManagerList_var dml = o->_get_domain_managers();
    ASSERT_EQ(dml->length(), 2u);
    EXPECT_EQ((*dml)[0].in(), m1);
    // The count holds only while over and dml are still alive; it also shows that the returned
    // list has references of its own.
    EXPECT_EQ(m1->_refcnt(), 3);  // o, its override copy, the list
}

TEST(Object, NarrowingThePolicyInterfaces)
{
    CORBA::Policy_var p = new TestPolicy(7, 1);
    CORBA::Object_ptr as_obj = p.in();
    CORBA::Policy_var again = CORBA::Policy::_narrow(as_obj);
    EXPECT_EQ(again.in(), p.in());
    // A successful narrow returns the same object with one more reference, which again releases.
    EXPECT_EQ(p->_refcnt(), 2);
    EXPECT_EQ(CORBA::DomainManager::_narrow(as_obj), nullptr);
    EXPECT_EQ(CORBA::Policy::_narrow(nullptr), nullptr);
    // The helper does not answer for the root id.
    EXPECT_EQ(p->_narrow_helper("IDL:omg.org/CORBA/Object:1.0"), nullptr);
    CORBA::DomainManager_var m = new TestManager;
    CORBA::DomainManager_var m2 = CORBA::DomainManager::_narrow(m.in());
    EXPECT_EQ(m2.in(), m.in());
}

namespace {
// Adds nothing, so every answer tested is LocalObject's own.
class Local : public CORBA::LocalObject {};
}  // namespace

TEST(LocalObject, IdentityAndRefusals)
{
    CORBA::LocalObject_var a = new Local, b = new Local;
    // There is no IOR to compare, so a local object is equivalent only to itself.
    EXPECT_TRUE(a->_is_equivalent(a.in()));
    EXPECT_FALSE(a->_is_equivalent(b.in()));
    EXPECT_FALSE(a->_is_equivalent(nullptr));
    EXPECT_EQ(a->_ior(), nullptr);
    EXPECT_LT(a->_hash(97), 97u);
    // Each refusal is NO_IMPLEMENT, minor 0, COMPLETED_NO.
    const std::function<void()> refused[] = {
        [&] { CORBA::release(a->_get_policy(7)); },
        [&] { a->_is_a("IDL:X:1.0"); },
        [&] { delete a->_get_domain_managers(); },
        [&] { a->_get_interface(); },
        [&] { CORBA::release(a->_set_policy_overrides(CORBA::PolicyList(), CORBA::SET_OVERRIDE)); },
    };
    // A call that returns is reported and the loop goes on to the next one; an exception of
    // another type leaves the loop and fails the test.
    for (const auto &f : refused) {
        try {
            f();
            ADD_FAILURE() << "not refused";
        } catch (CORBA::NO_IMPLEMENT &e) {
            EXPECT_EQ(0u, e.minor());
            EXPECT_EQ(CORBA::COMPLETED_NO, e.completed());
        }
    }

    CORBA::Object_ptr o = a.in();
    CORBA::LocalObject_var n = CORBA::LocalObject::_narrow(o);
    EXPECT_EQ(n.in(), a.in());
    EXPECT_EQ(a->_refcnt(), 2);
    CORBA::Object_var plain = new Object(make_ior("IDL:A:1.0", "k"));
    EXPECT_EQ(CORBA::LocalObject::_narrow(plain.in()), nullptr);
    EXPECT_EQ(CORBA::LocalObject::_narrow(nullptr), nullptr);
}

namespace {
// An interface class joined with LocalObject, as applications write their
// servant managers and interceptors: the interface's _narrow_helper is the
// one final overrider.
class JoinedManager : public virtual CORBA::DomainManager, public virtual CORBA::LocalObject {
public:
    // The bodies are the least that makes the class concrete; the test looks only at narrowing and
    // refusals.
    CORBA::Policy_ptr get_domain_policy(CORBA::PolicyType) override { return nullptr; }
    void set_domain_policy(CORBA::Policy_ptr) override {}
    CORBA::DomainManager_ptr copy() override { return new JoinedManager; }
};
}  // namespace

TEST(LocalObject, JoinsAnInterfaceClass)
{
    CORBA::DomainManager_var m = new JoinedManager;
    CORBA::Object_ptr o = m.in();
    CORBA::DomainManager_var back = CORBA::DomainManager::_narrow(o);
    EXPECT_EQ(back.in(), m.in());
    // The interface's helper does not pass the LocalObject id on, yet the
    // object is one.
    CORBA::LocalObject_var local = CORBA::LocalObject::_narrow(o);
    // The two bases are reached through virtual inheritance and may lie at different addresses in
    // the object. The expected pointer therefore comes from a dynamic_cast across to the other
    // base, not from m itself.
    EXPECT_EQ(local.in(), dynamic_cast<CORBA::LocalObject *>(m.in()));
    CORBA::LocalObject_var unchecked = CORBA::LocalObject::_unchecked_narrow(o);
    EXPECT_EQ(unchecked.in(), local.in());
    EXPECT_THROW(local->_is_a("IDL:X:1.0"), CORBA::NO_IMPLEMENT);

    // A plain local object still answers the id through its helper.
    CORBA::LocalObject_var plain = new Local;
    // The helper returns a bare void pointer, so it must point at exactly the LocalObject part for
    // a cast back to be valid.
    EXPECT_EQ(plain->_narrow_helper("IDL:omg.org/CORBA/LocalObject:1.0"),
              static_cast<void *>(plain.in()));
    EXPECT_EQ(plain->_narrow_helper("IDL:omg.org/CORBA/Object:1.0"), nullptr);
}
