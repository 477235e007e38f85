// The repository stubs against repository servants served by the POA: the
// collocated stubs call a static servant directly, the remote stubs go
// through requests; the ORB's interface query, operation lists and the
// dynamic skeleton's operation definition ask a repository servant.
#include <gtest/gtest.h>

#include "ir_servants.h"
#include "policy_impl.h"

#include <dova/boa.h>

using namespace CORBA;
using namespace irtest;

namespace {

// A reference of the same key without any collocated stub: calls on it go
// through requests.
Object_ptr plain(Object_ptr obj)
{
    return new Object(new IOR(*obj->_ior()), orb());
}

TEST(IrStubs, CollocatedStubsCallTheServantAndRemoteStubsSendRequests)
{
    PrimitiveImpl *prim = new PrimitiveImpl;
    PortableServer::ObjectId_var id = root()->activate_object(prim);
    Object_var ref = root()->id_to_reference(id.in());

    PrimitiveDef_var clp = PrimitiveDef::_narrow(ref.in());
    ASSERT_TRUE(clp.in());
    Object_var bare = plain(ref.in());
    PrimitiveDef_var remote = PrimitiveDef::_narrow(bare.in());
    ASSERT_TRUE(remote.in());
    EXPECT_EQ(dynamic_cast<PrimitiveDef_stub_clp *>(remote.in()), nullptr);

    for (PrimitiveDef_ptr p : {clp.in(), remote.in()}) {
        EXPECT_EQ(p->kind(), pk_long);
        EXPECT_EQ(p->def_kind(), dk_Primitive);
        TypeCode_var t = p->type();
        EXPECT_TRUE(t->equal(_tc_long));
        // A system exception of the servant reaches the caller as it was.
        EXPECT_THROW(p->destroy(), BAD_INV_ORDER);
        // Narrowing to a base gives the same object.
        IDLType_var base = IDLType::_narrow(p);
        ASSERT_TRUE(base.in());
        EXPECT_EQ(base->def_kind(), dk_Primitive);
    }
    EXPECT_EQ(prim->calls, 2);

    // A reference that is no PrimitiveDef does not narrow.
    StringImpl *str = new StringImpl;
    PortableServer::ObjectId_var sid = root()->activate_object(str);
    Object_var sref = root()->id_to_reference(sid.in());
    EXPECT_EQ(PrimitiveDef::_narrow(sref.in()), nullptr);
    Object_var sbare = plain(sref.in());
    for (Object_ptr o : {sref.in(), sbare.in()}) {
        StringDef_var s = StringDef::_narrow(o);
        ASSERT_TRUE(s.in());
        s->bound(o == sref.in() ? 7 : 9);
        EXPECT_EQ(s->bound(), o == sref.in() ? 7u : 9u);
        TypeCode_var t = s->type();
        EXPECT_EQ(t->length(), s->bound());
    }

    root()->deactivate_object(id.in());
    root()->deactivate_object(sid.in());
    prim->_remove_ref();
    str->_remove_ref();
}

TEST(IrStubs, ReferencesTravelInRepositoryTypesAndAnys)
{
    Defs &d = defs();
    Repository_var repo = Repository::_narrow(d.repo_ref.in());
    ASSERT_TRUE(repo.in());
    Contained_var c = repo->lookup_id("IDL:x:1.0");
    EXPECT_EQ(d.looked_up, "IDL:x:1.0");
    InterfaceDef_var iface = InterfaceDef::_narrow(c.in());
    ASSERT_TRUE(iface.in());
    String_var id = iface->id();
    EXPECT_STREQ(id.in(), kCalcId);

    Container::Description desc;
    desc.contained_object = Contained::_duplicate(c.in());
    desc.kind = dk_Interface;
    desc.value <<= Long(5);
    Any a;
    a <<= desc;
    Container::Description back;
    ASSERT_TRUE(a >>= back);
    EXPECT_EQ(back.kind, dk_Interface);
    ASSERT_TRUE(back.contained_object.in());
    EXPECT_TRUE(back.contained_object->_is_equivalent(c.in()));
    Long five = 0;
    EXPECT_TRUE(back.value >>= five);
    EXPECT_EQ(five, 5);
}

TEST(IrCore, GetInterfaceAsksTheRepositoryThroughTheServant)
{
    defs();
    PrimitiveImpl *prim = new PrimitiveImpl;
    PortableServer::ObjectId_var id = root()->activate_object(prim);
    Object_var ref = root()->id_to_reference(id.in());
    Object_var bare = plain(ref.in());

    InterfaceDef_var d = bare->_get_interface();
    ASSERT_TRUE(d.in());
    EXPECT_EQ(defs().looked_up, "IDL:omg.org/CORBA/PrimitiveDef:1.0");
    String_var rid = d->id();
    EXPECT_STREQ(rid.in(), kCalcId);

    root()->deactivate_object(id.in());
    prim->_remove_ref();
}

TEST(IrCore, ConstructionPolicyNamesTheInterfaceByItsDescription)
{
    defs();
    InterfaceDef_var calc = InterfaceDef::_narrow(defs().iface_ref.in());
    Object_var obj = plain(defs().calc_ref.in());
    Object_var other = plain(defs().op_ref.in());
    ConstructionPolicy_var cp = new DOVA::ConstructionPolicy_impl;
    cp->make_domain_manager(calc.in(), TRUE);
    EXPECT_TRUE(cp->constr_policy(obj.in()));
    EXPECT_FALSE(cp->constr_policy(other.in()));
}

// A dynamic servant that leaves _is_a to its base.
class PlainDsi : public virtual PortableServer::DynamicImplementation,
                 public virtual PortableServer::RefCountServantBase {
public:
    char *_primary_interface(const PortableServer::ObjectId &, PortableServer::POA_ptr) override
    {
        return string_dup(kCalcId);
    }
    void invoke(ServerRequest_ptr req) override
    {
        NVList_ptr args = nullptr;
        orb()->create_list(0, args);
        req->params(args);
        req->exception(new BAD_OPERATION(DOVA::Minor::Unspecified, COMPLETED_NO));
    }
};

// A dynamic servant's _is_a once raised OBJ_ADAPTER for any id but its
// primary interface's, bases too; the repository's definition answers now,
// to the servant and to a caller over the built-in operation.
TEST(IrCore, ADynamicServantAsksTheRepositoryAboutOtherInterfaces)
{
    defs();
    PlainDsi *s = new PlainDsi;
    PortableServer::ObjectId_var id = root()->activate_object(s);
    Object_var ref = root()->id_to_reference(id.in());
    Object_var bare = plain(ref.in());
    struct Case {
        const char *id;
        bool is;
    };
    for (const Case &c : {Case{kCalcId, true}, Case{"IDL:IrTest/CalcBase:1.0", true},
                          Case{"IDL:IrTest/Other:1.0", false}}) {
        SCOPED_TRACE(c.id);
        defs().looked_up.clear();
        EXPECT_EQ(bool(s->_is_a(c.id)), c.is);
        // The primary interface needs no repository.
        EXPECT_EQ(defs().looked_up, c.is && !std::strcmp(c.id, kCalcId) ? "" : kCalcId);
        EXPECT_EQ(bool(bare->_is_a(c.id)), c.is);
    }
    root()->deactivate_object(id.in());
    s->_remove_ref();
}

// A BOA object's "_interface" once answered INTF_REPOS even with a
// repository at hand; the adapter now asks it and keeps the answer.
class BoaNull : public DynamicImplementation {
public:
    BoaNull() { _create_ref(ImplementationDef::ObjectTag(), nullptr, nullptr, kCalcId); }
    void invoke(ServerRequest_ptr, Environment &) override {}
};

TEST(IrCore, BoaObjectsAnswerTheirInterfaceFromTheRepository)
{
    Defs &d = defs();
    BoaNull servant;
    Object_var bare = plain(&servant);
    d.looked_up.clear();
    InterfaceDef_var first = bare->_get_interface();
    ASSERT_TRUE(first.in());
    EXPECT_EQ(d.looked_up, kCalcId);
    String_var rid = first->id();
    EXPECT_STREQ(rid.in(), kCalcId);

    d.looked_up.clear();
    InterfaceDef_var again = bare->_get_interface();
    ASSERT_TRUE(again.in());
    EXPECT_TRUE(again->_is_equivalent(first.in()));
    EXPECT_EQ(d.looked_up, "");
}

TEST(IrCore, OperationListFollowsTheParameters)
{
    OperationDef_var op = OperationDef::_narrow(defs().op_ref.in());
    ASSERT_TRUE(op.in());
    NVList_ptr l = nullptr;
    orb()->create_operation_list(op.in(), l);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count(), 3u);
    const Flags flags[] = {ARG_IN, ARG_OUT, ARG_INOUT};
    TypeCode_ptr types[] = {_tc_long, _tc_string, _tc_short};
    for (ULong i = 0; i < 3; ++i) {
        NamedValue_ptr nv = l->item(i);
        EXPECT_EQ(nv->flags(), flags[i]) << i;
        TypeCode_var t = nv->value()->type();
        EXPECT_TRUE(t->equal(types[i])) << i;
    }
    release(l);
}

TEST(IrCore, OperationListRefusesAModeThatIsNoMode)
{
    OperationDef_var op = OperationDef::_narrow(defs().op_ref.in());
    defs().op->third_mode = ParameterMode(7);
    NVList_ptr l = nullptr;
    try {
        orb()->create_operation_list(op.in(), l);
        ADD_FAILURE() << "a list was made";
    } catch (const MARSHAL &ex) {
        EXPECT_EQ(ex.minor(), DOVA::Minor::IrBadParameterMode);
    }
    EXPECT_EQ(l, nullptr);
    defs().op->third_mode = PARAM_INOUT;
}

TEST(IrCore, ServerRequestFindsItsOperationDefinition)
{
    Defs &d = defs();
    Object_var bare = plain(d.calc_ref.in());
    Request_var r = bare->_request("add");
    r->add_in_arg() <<= Long(41);
    r->set_return_type(_tc_long);
    r->invoke();
    Long res = 0;
    ASSERT_TRUE(r->return_value() >>= res);
    EXPECT_EQ(res, 42);
    EXPECT_EQ(d.calc->seen_op_def, "add");
}

}  // namespace
