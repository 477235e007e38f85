// Policies, domain managers, narrowing of the policy interfaces, currents.
#include <gtest/gtest.h>

#include <dova/except.h>
#include <dova/ior.h>
#include <dova/object.h>
#include <dova/orb.h>
#include <dova/orb_excepts.h>
#include <dova/poa_stubs.h>
#include <dova/policy.h>

#include "policy_impl.h"
#include "support/test_adapter.h"

namespace {

using CORBA::Policy_var;

// Type 11 is the construction policy, which a new manager already holds; type 1000 is the
// transport preference, which it lacks until one is set. Asking for a missing type raises
// INV_POLICY instead of returning nil.
TEST(DomainManager, HoldsAConstructionPolicyAndReplacesByType)
{
    CORBA::DomainManager_var dm = new DOVA::DomainManager_impl;
    Policy_var cp = dm->get_domain_policy(11);
    EXPECT_EQ(11u, cp->policy_type());
    EXPECT_THROW(dm->get_domain_policy(1000), CORBA::INV_POLICY);

    Policy_var tp1 = new DOVA::TransportPrefPolicy_impl;
    // Two separate objects of the same type, so that comparing pointers tells which of them the
    // manager holds.
    Policy_var tp2 = new DOVA::TransportPrefPolicy_impl;
    dm->set_domain_policy(tp1.in());
    Policy_var got = dm->get_domain_policy(1000);
    EXPECT_EQ(tp1.in(), got.in());
    // Setting a second policy of type 1000 displaces the first one and leaves type 11 as it was,
    // which the comparison with cp further down confirms.
    dm->set_domain_policy(tp2.in());
    got = dm->get_domain_policy(1000);
    EXPECT_EQ(tp2.in(), got.in());
    Policy_var still = dm->get_domain_policy(11);
    EXPECT_EQ(cp.in(), still.in());

    // The manager's policies are its overrides: _get_policy finds them.
    Policy_var via_object = dm->_get_policy(1000);
    EXPECT_EQ(tp2.in(), via_object.in());

    // A copy holds copies of the policies, in the same order.
    CORBA::DomainManager_var dm2 = dm->copy();
    Policy_var c11 = dm2->get_domain_policy(11);
    Policy_var c1000 = dm2->get_domain_policy(1000);
    // Different pointers with the same type numbers show a deep copy: changing a policy of one
    // manager cannot reach the other through a shared object.
    EXPECT_NE(cp.in(), c11.in());
    EXPECT_NE(tp2.in(), c1000.in());
    EXPECT_EQ(1000u, c1000->policy_type());
}

// Construction policies are looked up by the repository id of the reference, so two references
// with different ids get different answers from one policy object.
TEST(ConstructionPolicy, AnswersByRepositoryId)
{
    DOVA::ConstructionPolicy_impl *cp = new DOVA::ConstructionPolicy_impl;
    // hold owns the single reference from new; cp stays a bare pointer to the same object, kept
    // for the calls made on the implementation class.
    Policy_var hold = cp;
    CORBA::IOR *ior = new CORBA::IOR;
    ior->objid("IDL:A:1.0");
    // The IOR is handed over to the new Object and is not deleted here, which is why ior can be
    // pointed at a second one straight away.
    CORBA::Object_var a = new CORBA::Object(ior);
    ior = new CORBA::IOR;
    ior->objid("IDL:B:1.0");
    CORBA::Object_var b = new CORBA::Object(ior);
    EXPECT_FALSE(cp->constr_policy(a.in()));
    // Marks one id only: A turns from false to true while B stays false. The mark is part of the
    // policy's state, so the copy made below has it as well.
    cp->make_domain_manager("IDL:A:1.0", CORBA::TRUE);
    EXPECT_TRUE(cp->constr_policy(a.in()));
    EXPECT_FALSE(cp->constr_policy(b.in()));
    Policy_var copy = cp->copy();
    CORBA::ConstructionPolicy_var cc = CORBA::ConstructionPolicy::_narrow(copy.in());
    ASSERT_NE(nullptr, cc.in());
    EXPECT_TRUE(cc->constr_policy(a.in()));
    // The cast picks the overload for an interface definition. A bare nullptr would fit the string
    // overload equally well and not compile.
    EXPECT_THROW(cp->make_domain_manager(static_cast<CORBA::InterfaceDef_ptr>(nullptr), CORBA::TRUE),
                 CORBA::BAD_PARAM);
}

TEST(TransportPref, CopiesAreIndependent)
{
    DOVAPolicy::TransportPrefPolicy::ProfileTagSeq prefs;
    prefs.length(2);
    prefs[0] = 0;
    prefs[1] = 20004;
    DOVA::TransportPrefPolicy_impl *tp = new DOVA::TransportPrefPolicy_impl(prefs);
    Policy_var hold = tp;
    // preferences() returns a copy that the caller must delete, so writing 99 into it leaves the
    // policy's first tag at 0. preferences_nocopy() gives the policy's own sequence, which must
    // not be deleted.
    DOVAPolicy::TransportPrefPolicy::ProfileTagSeq *mine = tp->preferences();
    (*mine)[0] = 99;
    EXPECT_EQ(0u, (*tp->preferences_nocopy())[0]);
    delete mine;
    Policy_var c = tp->copy();
    DOVAPolicy::TransportPrefPolicy_var tc = DOVAPolicy::TransportPrefPolicy::_narrow(c.in());
    ASSERT_NE(nullptr, tc.in());
    // The copy has to be another object. The cast brings tp to the interface type, so that both
    // sides of the comparison have the same pointer type.
    EXPECT_NE(static_cast<DOVAPolicy::TransportPrefPolicy *>(tp), tc.in());
    EXPECT_EQ(20004u, (*tc->preferences_nocopy())[1]);
}

TEST(PoaPolicies, ValueTypeAndCopy)
{
    // One template serves the POA policies: the first argument is the interface to implement, the
    // second the type of its value. The policy type number is passed in at construction, here 17
    // for lifespan.
    typedef POA_Policy<PortableServer::LifespanPolicy, PortableServer::LifespanPolicyValue> LP;
    Policy_var p = new LP(17, PortableServer::PERSISTENT);
    EXPECT_EQ(17u, p->policy_type());
    PortableServer::LifespanPolicy_var lp = PortableServer::LifespanPolicy::_narrow(p.in());
    ASSERT_NE(nullptr, lp.in());
    EXPECT_EQ(PortableServer::PERSISTENT, lp->value());
    Policy_var c = lp->copy();
    PortableServer::LifespanPolicy_var lc = PortableServer::LifespanPolicy::_narrow(c.in());
    EXPECT_NE(lp.in(), lc.in());
    EXPECT_EQ(17u, lc->policy_type());
    EXPECT_EQ(PortableServer::PERSISTENT, lc->value());
    // Not a thread policy.
    EXPECT_EQ(nullptr, PortableServer::ThreadPolicy::_narrow(p.in()));
}

TEST(PolicyNarrowing, Rules)
{
    Policy_var bidir = new DOVA::BidirectionalPolicy_impl(1);
    EXPECT_EQ(37u, bidir->policy_type());
    EXPECT_EQ(nullptr, CORBA::Policy::_narrow(nullptr));
    // _narrow_helper answers for the policy interfaces and yields null for the plain Object id, so
    // a caller must be ready for null even with an id that every reference conforms to.
    EXPECT_EQ(nullptr, bidir->_narrow_helper("IDL:omg.org/CORBA/Object:1.0"));

    // Narrowing to a type the object is not adds no reference; to one it
    // is adds exactly one.
    CORBA::Long before = bidir->_refcnt();
    EXPECT_EQ(nullptr, DOVAPolicy::TransportPrefPolicy::_narrow(bidir.in()));
    EXPECT_EQ(before, bidir->_refcnt());
    BiDirPolicy::BidirectionalPolicy_var b = BiDirPolicy::BidirectionalPolicy::_narrow(bidir.in());
    EXPECT_EQ(before + 1, bidir->_refcnt());
    EXPECT_EQ(1, b->value());

    Policy_var cp = new DOVA::ConstructionPolicy_impl;
    // The helper returns a void pointer, which carries no type to adjust by. It must therefore
    // already be the address of the Policy part of the object, the same address that cp.in()
    // converts to.
    void *as_policy = cp->_narrow_helper("IDL:omg.org/CORBA/Policy:1.0");
    EXPECT_EQ(static_cast<void *>(cp.in()), as_policy);
}

TEST(PolicyError, IdAndDowncast)
{
    CORBA::PolicyError e(CORBA::BAD_POLICY_TYPE);
    EXPECT_STREQ("IDL:omg.org/CORBA/PolicyError:1.0", e._repoid());
    // The reason is the numeric policy error code: BAD_POLICY_TYPE is 2.
    EXPECT_EQ(2, e.reason);
    CORBA::Bounds b;
    // _downcast tests the real type of the exception: a Bounds, though also a user exception,
    // gives null, while a PolicyError gives back the same address without a copy.
    EXPECT_EQ(nullptr, CORBA::PolicyError::_downcast(&b));
    EXPECT_EQ(&e, CORBA::PolicyError::_downcast(&e));
    CORBA::Exception *c = e._clone();
    try {
        // c is known here only as an Exception. _throwit() throws it as its real type, which lets
        // the handler below catch a PolicyError; returning normally would reach ADD_FAILURE. The
        // clone still belongs to this function afterwards and is deleted by hand.
        c->_throwit();
        ADD_FAILURE();
    } catch (const CORBA::PolicyError &pe) {
        EXPECT_EQ(2, pe.reason);
    }
    delete c;
}

TEST(Currents, Narrowing)
{
    CORBA::Object_var pc = new CORBA::PrincipalCurrent_impl;
    // _narrow returns a new reference in a bare pointer, so it needs the explicit release below.
    CORBA::Current_ptr cur = CORBA::Current::_narrow(pc.in());
    EXPECT_NE(nullptr, cur);
    CORBA::release(cur);
    EXPECT_EQ(nullptr, CORBA::Current::_narrow(nullptr));

    // A current that is no PrincipalCurrent, used to show that a failed narrowing gives nil and
    // leaves the reference count as it was.
    struct PlainCurrent : CORBA::Current {};
    CORBA::Object_var plain = new PlainCurrent;
    CORBA::Long before = plain->_refcnt();
    EXPECT_EQ(nullptr, CORBA::PrincipalCurrent::_narrow(plain.in()));
    EXPECT_EQ(before, plain->_refcnt());
    EXPECT_EQ(nullptr, plain->_narrow_helper("IDL:omg.org/CORBA/Object:1.0"));
}

class DomainSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dovatest::Args a({"/x/prog", "-ORBNoIIOPServer", "-ORBNoIIOPProxy"});
        orb = CORBA::ORB_init(a.argc(), a.argv(), "");
    }
    void TearDown() override
    {
        // destroy() shuts the ORB down, and the release then gives back the reference that
        // ORB_init returned; both are needed.
        orb->destroy();
        CORBA::release(orb);
    }
    // Makes a reference that carries a repository id and no profile, which is enough here because
    // domain setup goes by the id. The caller owns the result.
    static CORBA::Object_ptr typed(const char *id)
    {
        CORBA::IOR *ior = new CORBA::IOR;
        ior->objid(id);
        return new CORBA::Object(ior);
    }
    CORBA::ORB_ptr orb = nullptr;
};

TEST_F(DomainSetupTest, NewReferencesShareOrCopyTheDefaultManager)
{
    CORBA::DomainManager_var def = orb->get_default_domain_manager();
    CORBA::Object_var shared = typed("IDL:S:1.0");
    // A null creator means the default manager applies. Its construction policy has no mark for S,
    // so the new reference shares that manager instead of getting its own. The list returned below
    // belongs to the caller, its entries included.
    shared->_setup_domains(nullptr);
    CORBA::DomainManagerList *l = shared->_get_domain_managers();
    ASSERT_EQ(1u, l->length());
    EXPECT_EQ(def.in(), (*l)[0].in());
    delete l;

    Policy_var p = def->get_domain_policy(11);
    CORBA::ConstructionPolicy_var cp = CORBA::ConstructionPolicy::_narrow(p.in());
    // Narrowing adds a reference to the same object and does not copy it, so this mark changes the
    // default manager itself. From here on a new reference with the id C gets a copy of the
    // manager. The cast is needed because the form that takes an id is called on the
    // implementation class.
    dynamic_cast<DOVA::ConstructionPolicy_impl *>(cp.in())->make_domain_manager("IDL:C:1.0",
                                                                               CORBA::TRUE);
    CORBA::Object_var copied = typed("IDL:C:1.0");
    copied->_setup_domains(nullptr);
    l = copied->_get_domain_managers();
    ASSERT_EQ(1u, l->length());
    EXPECT_NE(def.in(), (*l)[0].in());
    Policy_var tp = (*l)[0]->get_domain_policy(1000);  // copies of the policies
    EXPECT_EQ(1000u, tp->policy_type());
    delete l;

    // With a creator: its managers decide, one by one.
    CORBA::Object_var child = typed("IDL:S:1.0");
    // The child's type S is not marked in the creator's manager, so it shares that manager: both
    // lists hold the same pointer, and no second copy is made.
    child->_setup_domains(copied.in());
    l = child->_get_domain_managers();
    CORBA::DomainManagerList *lc = copied->_get_domain_managers();
    ASSERT_EQ(1u, l->length());
    EXPECT_EQ((*lc)[0].in(), (*l)[0].in());
    delete l;
    delete lc;
}

}  // namespace

// ------------------------------------------- create_policy and the units

#include <dova/any.h>
#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/pi.h>
#include <dova/static.h>

#include "pi_impl.h"

namespace {

class CreatePolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int argc = 0;
        char *argv[1] = {nullptr};
        // Built directly, without ORB_init and without options; creating policies needs no adapter
        // or transport set up by the test.
        orb = new CORBA::ORB(argc, argv, "");
    }
    void TearDown() override
    {
        // The factory map is static and holds bare pointers, in one test to a factory on that
        // test's stack. Clearing it keeps the next test from meeting a dangling entry.
        PInterceptor::PI::S_pfmap_.clear();
        CORBA::release(orb);
    }
    CORBA::ORB_ptr orb = nullptr;
};

// Turns the result of create_policy into one value to compare: the reason of a PolicyError, or -1
// if a policy was created. Exceptions of other types pass through to the caller.
CORBA::PolicyErrorCode reason_of(CORBA::ORB_ptr orb, CORBA::ULong type, const CORBA::Any &a)
{
    try {
        CORBA::Policy_var p = orb->create_policy(type, a);
    } catch (const CORBA::PolicyError &e) {
        return e.reason;
    }
    return -1;
}

TEST_F(CreatePolicyTest, PoaPolicyFromItsValue)
{
    CORBA::Any a;
    // The Any records the enum type together with the value. create_policy goes by that type, so
    // the same Any fits policy type 17 and is refused for 16, and a long of value 1 is refused for
    // 17.
    a <<= PortableServer::PERSISTENT;
    Policy_var p = orb->create_policy(17, a);
    EXPECT_EQ(17u, p->policy_type());
    PortableServer::LifespanPolicy_var lp = PortableServer::LifespanPolicy::_narrow(p.in());
    ASSERT_NE(nullptr, lp.in());
    EXPECT_EQ(PortableServer::PERSISTENT, lp->value());

    // Another type's value, or a plain long, does not fit.
    EXPECT_EQ(CORBA::BAD_POLICY_TYPE, reason_of(orb, 16, a));
    CORBA::Any l;
    l <<= CORBA::Long(1);
    EXPECT_EQ(CORBA::BAD_POLICY_TYPE, reason_of(orb, 17, l));
    PortableServer::ThreadPolicyValue tv = PortableServer::MAIN_THREAD_MODEL;
    // A failed extraction must leave its target alone, so tv still has the value it was given one
    // line earlier.
    EXPECT_FALSE(a >>= tv);
    EXPECT_EQ(PortableServer::MAIN_THREAD_MODEL, tv);

    // Walks through the seven POA policy types, giving each a value of its own enum. Pairing a
    // value with a neighbouring number would raise PolicyError and end the test.
    for (CORBA::ULong type = 16; type <= 22; ++type) {
        CORBA::Any v;
        switch (type) {
        case 16: v <<= PortableServer::SINGLE_THREAD_MODEL; break;
        case 17: v <<= PortableServer::TRANSIENT; break;
        case 18: v <<= PortableServer::MULTIPLE_ID; break;
        case 19: v <<= PortableServer::SYSTEM_ID; break;
        case 20: v <<= PortableServer::NO_IMPLICIT_ACTIVATION; break;
        case 21: v <<= PortableServer::NON_RETAIN; break;
        case 22: v <<= PortableServer::USE_SERVANT_MANAGER; break;
        }
        Policy_var q = orb->create_policy(type, v);
        EXPECT_EQ(type, q->policy_type());
    }
}

TEST_F(CreatePolicyTest, TransportPreferencesAndBidirectional)
{
    DOVAPolicy::TransportPrefPolicy::ProfileTagSeq seq;
    seq.length(2);
    seq[0] = 0;
    seq[1] = 20004;
    CORBA::Any a;
    // The sequence enters the Any through the marshaller for a sequence of unsigned longs and
    // without a TypeCode of its own; create_policy accepts it in that form for type 1000.
    CORBA::StaticAny sa(CORBA::_stcseq_ulong, &seq);
    ASSERT_TRUE(a.from_static_any(sa));
    Policy_var p = orb->create_policy(1000, a);
    DOVAPolicy::TransportPrefPolicy_var tp = DOVAPolicy::TransportPrefPolicy::_narrow(p.in());
    ASSERT_NE(nullptr, tp.in());
    DOVAPolicy::TransportPrefPolicy::ProfileTagSeq *got = tp->preferences();
    ASSERT_EQ(2u, got->length());
    EXPECT_EQ(20004u, (*got)[1]);
    (*got)[1] = 5;
    delete got;
    EXPECT_EQ(20004u, (*tp->preferences_nocopy())[1]);

    CORBA::Any us;
    us <<= CORBA::UShort(1);
    Policy_var b = orb->create_policy(37, us);
    BiDirPolicy::BidirectionalPolicy_var bp = BiDirPolicy::BidirectionalPolicy::_narrow(b.in());
    ASSERT_NE(nullptr, bp.in());
    EXPECT_EQ(1, bp->value());
    // The two Anys swapped: the tag sequence does not fit type 37, nor the unsigned short type
    // 1000.
    EXPECT_EQ(CORBA::BAD_POLICY_TYPE, reason_of(orb, 37, a));
    EXPECT_EQ(CORBA::BAD_POLICY_TYPE, reason_of(orb, 1000, us));
}

TEST_F(CreatePolicyTest, OtherTypesGoToRegisteredFactories)
{
    CORBA::Any a;
    a <<= CORBA::Long(3);
    // Type 11 exists as a policy but cannot be created this way, so it gets the same answer as a
    // number nobody has registered.
    EXPECT_EQ(CORBA::BAD_POLICY_TYPE, reason_of(orb, 11, a));
    EXPECT_EQ(CORBA::BAD_POLICY_TYPE, reason_of(orb, 4242, a));

    // Counts its calls and fails for 4243, to show both ways out of a factory. For 4242 its policy
    // is handed on as it is: the result reports type 37, not the type asked for. Its PolicyError
    // arrives with the reason unchanged.
    struct Factory : PortableInterceptor::PolicyFactory {
        int calls = 0;
        CORBA::Policy_ptr create_policy(CORBA::PolicyType t, const CORBA::Any &) override
        {
            ++calls;
            if (t == 4243)
                throw CORBA::PolicyError(CORBA::BAD_POLICY_VALUE);
            return new DOVA::BidirectionalPolicy_impl(7);
        }
    } f;
    PInterceptor::PI::S_pfmap_[4242] = &f;
    PInterceptor::PI::S_pfmap_[4243] = &f;
    Policy_var p = orb->create_policy(4242, a);
    EXPECT_EQ(37u, p->policy_type());
    EXPECT_EQ(CORBA::BAD_POLICY_VALUE, reason_of(orb, 4243, a));
    EXPECT_EQ(2, f.calls);
}

TEST(PolicyUnit, TypeCodeConstants)
{
    struct Case {
        CORBA::TypeCode_ptr tc;
        CORBA::TCKind kind;
        const char *id, *name;
    } cases[] = {
        {DOVAPolicy::TransportPrefPolicy::_tc_ProfileTag, CORBA::tk_alias,
         "IDL:omg.org/DOVAPolicy/TransportPrefPolicy/ProfileTag:1.0", "ProfileTag"},
        {DOVAPolicy::TransportPrefPolicy::_tc_ProfileTagSeq, CORBA::tk_alias,
         "IDL:omg.org/DOVAPolicy/TransportPrefPolicy/ProfileTagSeq:1.0", "ProfileTagSeq"},
        {DOVAPolicy::_tc_TransportPrefPolicy, CORBA::tk_objref,
         "IDL:omg.org/DOVAPolicy/TransportPrefPolicy:1.0", "TransportPrefPolicy"},
        {BiDirPolicy::_tc_BidirectionalPolicyValue, CORBA::tk_alias,
         "IDL:omg.org/BiDirPolicy/BidirectionalPolicyValue:1.0", "BidirectionalPolicyValue"},
        {BiDirPolicy::_tc_BidirectionalPolicy, CORBA::tk_objref,
         "IDL:omg.org/BiDirPolicy/BidirectionalPolicy:1.0", "BidirectionalPolicy"},
        {PortableServer::_tc_LifespanPolicyValue, CORBA::tk_enum,
         "IDL:omg.org/PortableServer/LifespanPolicyValue:1.0", "LifespanPolicyValue"},
        {PortableServer::_tc_RequestProcessingPolicyValue, CORBA::tk_enum,
         "IDL:omg.org/PortableServer/RequestProcessingPolicyValue:1.0",
         "RequestProcessingPolicyValue"},
    };
    for (const Case &c : cases) {
        ASSERT_NE(nullptr, c.tc);
        EXPECT_EQ(c.kind, c.tc->kind());
        EXPECT_STREQ(c.id, c.tc->id());
        EXPECT_STREQ(c.name, c.tc->name());
    }
    // Two steps down: the content of the alias is the sequence, and the content of the sequence is
    // the element type, ProfileTag. Each content_type() call returns a new reference, hence the
    // two releases.
    CORBA::TypeCode_ptr seq = DOVAPolicy::TransportPrefPolicy::_tc_ProfileTagSeq->content_type();
    CORBA::TypeCode_ptr el = seq->content_type();
    EXPECT_TRUE(el->equal(DOVAPolicy::TransportPrefPolicy::_tc_ProfileTag));
    CORBA::release(el);
    CORBA::release(seq);
}

}  // namespace

namespace CORBA {
extern StaticTypeInfo *_stc_Object __attribute__((weak));
}

namespace {

TEST(PolicyUnit, MarshallerAcceptsNilAndRefusesOtherReferences)
{
    CORBA::Buffer buf;
    {
        // The inner block ends the encoder's life before a decoder reads the same buffer.
        DOVA::CDREncoder ec(&buf, false);
        BiDirPolicy::BidirectionalPolicy_ptr nil = nullptr;
        _marshaller_BiDirPolicy_BidirectionalPolicy->marshal(ec, &nil);
    }
    {
        DOVA::CDRDecoder dc(&buf, false);
        // create() makes the slot that holds a reference, not a policy; demarshal() fills the slot
        // and free() disposes of it. That is why v is read as a pointer to a pointer.
        void *v = _marshaller_BiDirPolicy_BidirectionalPolicy->create();
        EXPECT_TRUE(_marshaller_BiDirPolicy_BidirectionalPolicy->demarshal(dc, v));
        EXPECT_EQ(nullptr, *static_cast<BiDirPolicy::BidirectionalPolicy_ptr *>(v));
        _marshaller_BiDirPolicy_BidirectionalPolicy->free(v);
    }
    CORBA::Buffer buf2;
    {
        DOVA::CDREncoder ec(&buf2, false);
        CORBA::IOR *ior = new CORBA::IOR;
        ior->objid("IDL:omg.org/BiDirPolicy/BidirectionalPolicy:1.0");
        const CORBA::Octet key = 1;
        // A profile makes the encoded reference non-nil. The IOR takes over the heap-allocated
        // profile, and put_ior() only writes the IOR, so it is deleted here afterwards.
        ior->add_profile(new DOVA::IIOPProfile(&key, 1, DOVA::InetAddress("127.0.0.1", 9)));
        ec.put_ior(*ior);
        delete ior;
    }
    {
        DOVA::CDRDecoder dc(&buf2, false);
        void *v = _marshaller_BiDirPolicy_BidirectionalPolicy->create();
        // Decoding a real reference reports failure and leaves the slot nil, so the caller can
        // free the slot as usual.
        EXPECT_FALSE(_marshaller_BiDirPolicy_BidirectionalPolicy->demarshal(dc, v));
        EXPECT_EQ(nullptr, *static_cast<BiDirPolicy::BidirectionalPolicy_ptr *>(v));
        _marshaller_BiDirPolicy_BidirectionalPolicy->free(v);
    }
}

TEST(PolicyUnit, ExtractionYieldsTheHeldReference)
{
    // Policies are local objects: only nil travels through an Any's CDR.
    DOVAPolicy::TransportPrefPolicy_ptr tp = nullptr;
    CORBA::Any a;
    // Even a nil reference gives the Any the type of its interface. Extraction as the same type
    // succeeds repeatedly with the same result; extraction as another policy type fails although
    // both would be nil.
    a <<= tp;
    DOVAPolicy::TransportPrefPolicy_ptr x = nullptr, y = nullptr;
    EXPECT_TRUE(a >>= x);
    EXPECT_TRUE(a >>= y);
    EXPECT_EQ(x, y);
    BiDirPolicy::BidirectionalPolicy_ptr b = nullptr;
    EXPECT_FALSE(a >>= b);
}

}  // namespace
