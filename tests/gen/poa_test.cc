// The PortableServer module: its TypeCodes (stored lengths and the worked
// form of the POA's), the exceptions' marshalled form and copies, the
// policy-value enums in Anys, and narrowing through the implementations.
#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/poa_stubs.h>
#include <dova/static.h>

#include <gtest/gtest.h>

#include <string>

#include "support/cdr_io.h"

using namespace CORBA;
using DOVA::CDREncoder;

namespace {

using dovatest::Bytes;

// The encoder ends with the inner block, before the octets are taken from the buffer. v must point
// at a value of m's type, since the void pointer hides a mismatch from the compiler.
Bytes encode(StaticTypeInfo *m, const void *v, ByteOrder bo)
{
    Buffer b;
    {
        CDREncoder ec(&b, false, bo);
        m->marshal(ec, const_cast<void *>(v));
    }
    return dovatest::bytes(b);
}

// Stand-ins for the application's servant managers: each knows its own
// interface only through its generated _narrow_helper.
class PlainManager : public virtual PortableServer::ServantManager {
};

// A servant manager one level further down than PlainManager, so it should narrow to
// ServantActivator and to ServantManager. The two operations do nothing and are not called by the
// tests.
class Activator : public virtual PortableServer::ServantActivator {
public:
    PortableServer::Servant incarnate(const PortableServer::ObjectId &,
                                      PortableServer::POA_ptr) override
    {
        return nullptr;
    }
    void etherealize(const PortableServer::ObjectId &, PortableServer::POA_ptr,
                     PortableServer::Servant, Boolean, Boolean) override
    {
    }
};

}  // namespace

TEST(PoaTypeCodes, EveryConstantHasItsStoredLength)
{
    using namespace PortableServer;
    struct Case {
        // Filled by converting the constant while the table is built, so each TypeCode exists
        // before the loop starts. The pointers are borrowed and not released.
        TypeCode_ptr tc;
        TCKind kind;
        const char *id;
        size_t octets;
    };
    // NoServant shows how a length comes about: 12 octets for byte order, kind and length, 4 for
    // the inner byte order, 4 + 45 + 3 for the id, 4 + 10 + 2 for the name and 4 for a member
    // count of zero, together 88. Enums may end on an odd length, such as 131, because nothing is
    // padded after the last name.
    const Case cases[] = {
        {_tc_ThreadPolicyValue, tk_enum, "IDL:omg.org/PortableServer/ThreadPolicyValue:1.0", 166},
        {_tc_LifespanPolicyValue, tk_enum, "IDL:omg.org/PortableServer/LifespanPolicyValue:1.0", 131},
        {_tc_IdUniquenessPolicyValue, tk_enum,
         "IDL:omg.org/PortableServer/IdUniquenessPolicyValue:1.0", 140},
        {_tc_IdAssignmentPolicyValue, tk_enum,
         "IDL:omg.org/PortableServer/IdAssignmentPolicyValue:1.0", 134},
        {_tc_ImplicitActivationPolicyValue, tk_enum,
         "IDL:omg.org/PortableServer/ImplicitActivationPolicyValue:1.0", 175},
        {_tc_ServantRetentionPolicyValue, tk_enum,
         "IDL:omg.org/PortableServer/ServantRetentionPolicyValue:1.0", 143},
        {_tc_RequestProcessingPolicyValue, tk_enum,
         "IDL:omg.org/PortableServer/RequestProcessingPolicyValue:1.0", 200},
        {_tc_POAList, tk_alias, "IDL:omg.org/PortableServer/POAList:1.0", 148},
        {_tc_ObjectId, tk_alias, "IDL:omg.org/PortableServer/ObjectId:1.0", 96},
        {POAManager::_tc_AdapterInactive, tk_except,
         "IDL:omg.org/PortableServer/POAManager/AdapterInactive:1.0", 104},
        {POAManager::_tc_State, tk_enum, "IDL:omg.org/PortableServer/POAManager/State:1.0", 137},
        {_tc_POAManager, tk_objref, "IDL:omg.org/PortableServer/POAManager:1.0", 79},
        {POA::_tc_AdapterAlreadyExists, tk_except,
         "IDL:omg.org/PortableServer/POA/AdapterAlreadyExists:1.0", 108},
        {POA::_tc_AdapterInactive, tk_except, "IDL:omg.org/PortableServer/POA/AdapterInactive:1.0", 96},
        {POA::_tc_AdapterNonExistent, tk_except,
         "IDL:omg.org/PortableServer/POA/AdapterNonExistent:1.0", 104},
        {POA::_tc_InvalidPolicy, tk_except, "IDL:omg.org/PortableServer/POA/InvalidPolicy:1.0", 112},
        {POA::_tc_NoServant, tk_except, "IDL:omg.org/PortableServer/POA/NoServant:1.0", 88},
        {POA::_tc_ObjectAlreadyActive, tk_except,
         "IDL:omg.org/PortableServer/POA/ObjectAlreadyActive:1.0", 104},
        {POA::_tc_ObjectNotActive, tk_except, "IDL:omg.org/PortableServer/POA/ObjectNotActive:1.0", 96},
        {POA::_tc_ServantAlreadyActive, tk_except,
         "IDL:omg.org/PortableServer/POA/ServantAlreadyActive:1.0", 108},
        {POA::_tc_ServantNotActive, tk_except,
         "IDL:omg.org/PortableServer/POA/ServantNotActive:1.0", 100},
        {POA::_tc_WrongAdapter, tk_except, "IDL:omg.org/PortableServer/POA/WrongAdapter:1.0", 92},
        {POA::_tc_WrongPolicy, tk_except, "IDL:omg.org/PortableServer/POA/WrongPolicy:1.0", 88},
        {_tc_POA, tk_objref, "IDL:omg.org/PortableServer/POA:1.0", 64},
        {_tc_ForwardRequest, tk_except, "IDL:omg.org/PortableServer/ForwardRequest:1.0", 175},
        {_tc_ThreadPolicy, tk_objref, "IDL:omg.org/PortableServer/ThreadPolicy:1.0", 81},
        {_tc_LifespanPolicy, tk_objref, "IDL:omg.org/PortableServer/LifespanPolicy:1.0", 87},
        {_tc_IdUniquenessPolicy, tk_objref, "IDL:omg.org/PortableServer/IdUniquenessPolicy:1.0", 95},
        {_tc_IdAssignmentPolicy, tk_objref, "IDL:omg.org/PortableServer/IdAssignmentPolicy:1.0", 95},
        {_tc_ImplicitActivationPolicy, tk_objref,
         "IDL:omg.org/PortableServer/ImplicitActivationPolicy:1.0", 105},
        {_tc_ServantRetentionPolicy, tk_objref,
         "IDL:omg.org/PortableServer/ServantRetentionPolicy:1.0", 103},
        {_tc_RequestProcessingPolicy, tk_objref,
         "IDL:omg.org/PortableServer/RequestProcessingPolicy:1.0", 104},
        {_tc_AdapterActivator, tk_objref, "IDL:omg.org/PortableServer/AdapterActivator:1.0", 89},
        {_tc_ServantManager, tk_objref, "IDL:omg.org/PortableServer/ServantManager:1.0", 87},
        {_tc_ServantActivator, tk_objref, "IDL:omg.org/PortableServer/ServantActivator:1.0", 89},
        {_tc_ServantLocator, tk_objref, "IDL:omg.org/PortableServer/ServantLocator:1.0", 87},
        {PortableServer::Current::_tc_NoContext, tk_except, "IDL:omg.org/PortableServer/Current/NoContext:1.0", 92},
        {_tc_Current, tk_objref, "IDL:omg.org/PortableServer/Current:1.0", 72},
    };
    // Sums the measured lengths and not the expected column, for the check against the fixed total
    // at the end.
    size_t total = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(c.tc, nullptr);
        EXPECT_EQ(c.tc->kind(), c.kind);
        EXPECT_STREQ(c.tc->id(), c.id);
        EXPECT_EQ(c.tc->stringify().size(), 2 * c.octets);
        total += c.tc->stringify().size() / 2;
    }
    // the anonymous sequence of POA references, built on first use
    TypeCode_ptr seq = _marshaller__seq_PortableServer_POA->typecode();
    EXPECT_EQ(seq->kind(), tk_sequence);
    EXPECT_EQ(seq->length(), 0u);
    // The element's 64 octets and 16 for the sequence around it. The length of 0 above means that
    // the sequence has no bound.
    EXPECT_EQ(seq->stringify().size(), 2u * 80);
    total += seq->stringify().size() / 2;
    // The 38 rows and the sequence make 39. Together with the total, this makes the test fail when
    // a row is dropped or added without updating both numbers.
    EXPECT_EQ(sizeof(cases) / sizeof(cases[0]) + 1, 39u);
    EXPECT_EQ(total, 4254u);
}

// The 52 octets are 4 for the byte order, 4 + 35 + 1 for the id with its padding, and 4 + 4 for
// the name. The three words in front bring it to the 64 in the table. Both string lengths count
// the NUL.
TEST(PoaTypeCodes, PoaReferenceHasTheWorkedForm)
{
    EXPECT_EQ(PortableServer::_tc_POA->stringify(),
              "01000000"                                                  // little endian
              "0e000000"                                                  // objref
              "34000000"                                                  // 52 octets
              "01000000"                                                  // byte order
              "23000000"                                                  // 35
              "49444c3a6f6d672e6f72672f506f727461626c655365727665722f504f413a312e3000"
              "00"                                                        // padding
              "04000000"                                                  // 4
              "504f4100");                                                // "POA"
}

TEST(PoaExceptions, InvalidPolicyMarshalsLittleEndian)
{
    PortableServer::POA::InvalidPolicy e(3);
    const std::string id = "IDL:omg.org/PortableServer/POA/InvalidPolicy:1.0";
    // An exception is marshalled with its repository id first. The id has 48 characters, and the
    // length counts the NUL, so it is 49 with the low octet in front.
    Bytes want = {49, 0, 0, 0};
    want.insert(want.end(), id.begin(), id.end());
    want.push_back(0);
    want.push_back(0);  // padding to the index
    // The index is an unsigned short and has to start at an even offset. The id ends at 4 + 49 =
    // 53, one octet of padding leads to 54, and the two octets of the index end the encoding at
    // 56.
    want.push_back(3);
    want.push_back(0);
    Bytes got = encode(_marshaller_PortableServer_POA_InvalidPolicy, &e, LittleEndian);
    // Checked on its own first, so that a wrong length shows up as a number and not just as two
    // unequal octet lists.
    EXPECT_EQ(got.size(), 56u);
    EXPECT_EQ(got, want);
}

TEST(PoaExceptions, InvalidPolicyKeepsItsIndex)
{
    PortableServer::POA::InvalidPolicy e(7);
    // The clone comes back as a plain Exception that the caller owns. The downcast yields another
    // pointer to the same object, so one delete of c ends both, and pc must not be used after it.
    Exception *c = e._clone();
    PortableServer::POA::InvalidPolicy *pc = PortableServer::POA::InvalidPolicy::_downcast(c);
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->index, 7u);
    delete c;

    PortableServer::POA::InvalidPolicy copy(e);
    EXPECT_EQ(copy.index, 7u);

    Any a;
    a <<= e;
    PortableServer::POA::InvalidPolicy out;
    // Set by hand so that the 7 can only come from the Any, whatever the default constructor
    // leaves here.
    out.index = 0;
    EXPECT_TRUE(a >>= out);
    EXPECT_EQ(out.index, 7u);
    // This form points at the Any's own exception and is not deleted.
    const PortableServer::POA::InvalidPolicy *p = nullptr;
    EXPECT_TRUE(a >>= p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->index, 7u);
}

TEST(PoaExceptions, DowncastIsByRepositoryId)
{
    PortableServer::POAManager::AdapterInactive mgr;
    PortableServer::POA::AdapterInactive poa;
    // the same simple name, not the same id
    EXPECT_EQ(PortableServer::POA::AdapterInactive::_downcast(&mgr), nullptr);
    EXPECT_EQ(PortableServer::POA::AdapterInactive::_downcast(&poa), &poa);
    // Goes through the downcast for const pointers, which has to find the same object.
    const Exception *cp = &mgr;
    EXPECT_EQ(PortableServer::POAManager::AdapterInactive::_downcast(cp), &mgr);
    // A null pointer gives null and is not dereferenced. The cast gives it a type, as a bare
    // nullptr would fit the const and the non-const form equally well.
    EXPECT_EQ(PortableServer::POA::WrongPolicy::_downcast(static_cast<Exception *>(nullptr)),
              nullptr);
    EXPECT_STREQ(poa._repoid(), "IDL:omg.org/PortableServer/POA/AdapterInactive:1.0");
}

// The count goes from 1 to 2 when the exception takes its reference, back to 1 when the caller
// lets go, to 2 again with the extra _ref, and to 1 when the exception is destroyed. Without that
// extra reference the object would be gone before the last count could be read.
TEST(PoaExceptions, ForwardRequestHoldsItsOwnReference)
{
    PlainManager *target = new PlainManager;
    {
        PortableServer::ForwardRequest fr(target);
        EXPECT_EQ(target->_refcnt(), 2);
        CORBA::release(target);  // the caller's reference
        EXPECT_EQ(fr.forward_reference.in(), target);
        EXPECT_EQ(target->_refcnt(), 1);
        target->_ref();  // keep it alive to see the exception let go
    }
    EXPECT_EQ(target->_refcnt(), 1);
    CORBA::release(target);

    // A default exception holds a nil reference, so it has nothing to release.
    PortableServer::ForwardRequest none;
    EXPECT_EQ(none.forward_reference.in(), nullptr);
}

TEST(PoaAny, PolicyValuesCarryTheirOwnTypeCode)
{
    Any a;
    a <<= PortableServer::PERSISTENT;
    // equal is used because the Any need not hold the very same TypeCode object as the constant.
    EXPECT_TRUE(a.type()->equal(PortableServer::_tc_LifespanPolicyValue));
    // Starts at the other value, so an extraction that left the variable alone would be caught by
    // the next comparison.
    PortableServer::LifespanPolicyValue lv = PortableServer::TRANSIENT;
    EXPECT_TRUE(a >>= lv);
    EXPECT_EQ(lv, PortableServer::PERSISTENT);

    Any z;
    z <<= PortableServer::TRANSIENT;
    // both hold 0, but the types differ
    PortableServer::ThreadPolicyValue tv = PortableServer::MAIN_THREAD_MODEL;
    // Going by the number alone, this would succeed and turn a lifespan into a thread model. The
    // TypeCode in the Any prevents it.
    EXPECT_FALSE(z >>= tv);

    Any s;
    // The enum is declared inside an interface, and its operators have to be found for such a
    // nested type too.
    s <<= PortableServer::POAManager::DISCARDING;
    PortableServer::POAManager::State st = PortableServer::POAManager::HOLDING;
    EXPECT_TRUE(s >>= st);
    EXPECT_EQ(st, PortableServer::POAManager::DISCARDING);
}

TEST(PoaNarrow, ThroughTheImplementationsOnly)
{
    PlainManager *plain = new PlainManager;
    Activator *act = new Activator;
    // the plain manager knows only the servant manager's id
    EXPECT_EQ(PortableServer::ServantActivator::_narrow(plain), nullptr);
    // The failed narrow must leave the count at 1. A reference taken and not given back would keep
    // the object alive after the release at the end.
    EXPECT_EQ(plain->_refcnt(), 1);
    PortableServer::ServantManager_ptr m = PortableServer::ServantManager::_narrow(act);
    // The cast matters because a base class part may lie at another address than the whole object,
    // so both sides are compared as the base type.
    EXPECT_EQ(m, static_cast<PortableServer::ServantManager_ptr>(act));
    // The successful narrow shares the object and adds one reference, which the next line gives
    // back.
    EXPECT_EQ(act->_refcnt(), 2);
    CORBA::release(m);
    PortableServer::ServantActivator_ptr sa = PortableServer::ServantActivator::_narrow(act);
    EXPECT_EQ(sa, act);
    CORBA::release(sa);
    // ServantLocator is the other kind of servant manager. Sharing a base interface with the
    // activator is not enough to narrow to it.
    EXPECT_EQ(PortableServer::ServantLocator::_narrow(act), nullptr);
    // Nil narrows to nil. The cast supplies the pointer type that a bare nullptr does not have.
    EXPECT_EQ(PortableServer::POA::_narrow(static_cast<Object_ptr>(nullptr)), nullptr);
    CORBA::release(plain);
    CORBA::release(act);
}

TEST(PoaList, CreatedCopiedAndFreedThroughItsMarshaller)
{
    // a list of POA references never travels, but lives in Anys and copies
    StaticTypeInfo *m = _marshaller__seq_PortableServer_POA;
    // The marshaller makes the list and returns it untyped, so it is cast for each look at it and
    // given back through free of the same marshaller.
    void *v = m->create();
    EXPECT_EQ(static_cast<PortableServer::POAList *>(v)->length(), 0u);
    // The copy is a value of its own with its own free. Both lists are empty, so no POA reference
    // is duplicated or released in this test.
    void *c = m->copy(v);
    EXPECT_EQ(static_cast<PortableServer::POAList *>(c)->length(), 0u);
    m->free(c);
    m->free(v);
}
