// The repository stubs against repository servants served by the POA: the
// collocated stubs call a static servant directly, the remote stubs go
// through requests; the ORB's interface query, operation lists and the
// dynamic skeleton's operation definition ask a repository servant.
#include <gtest/gtest.h>

#include <CORBA.h>

#include <cstring>
#include <string>

using namespace CORBA;

namespace {

ORB_ptr orb()
{
    static ORB_ptr o = [] {
        int argc = 0;
        char *argv[1] = {nullptr};
        return ORB_init(argc, argv, "");
    }();
    return o;
}

PortableServer::POA_ptr root()
{
    static PortableServer::POA_ptr r = [] {
        Object_var obj = orb()->resolve_initial_references("RootPOA");
        PortableServer::POA_ptr p = PortableServer::POA::_narrow(obj.in());
        PortableServer::POAManager_var m = p->the_POAManager();
        m->activate();
        return p;
    }();
    return r;
}

// A reference of the same key without any collocated stub: calls on it go
// through requests.
Object_ptr plain(Object_ptr obj)
{
    return new Object(new IOR(*obj->_ior()), orb());
}

// Static servants of two small repository interfaces.
class PrimitiveImpl : public virtual POA_CORBA::PrimitiveDef,
                      public virtual PortableServer::RefCountServantBase {
public:
    DefinitionKind def_kind() override { return dk_Primitive; }
    void destroy() override { throw BAD_INV_ORDER(DOVA::Minor::Unspecified, COMPLETED_NO); }
    TypeCode_ptr type() override { return TypeCode::_duplicate(_tc_long); }
    PrimitiveKind kind() override
    {
        ++calls;
        return pk_long;
    }
    int calls = 0;
};

class StringImpl : public virtual POA_CORBA::StringDef,
                   public virtual PortableServer::RefCountServantBase {
public:
    DefinitionKind def_kind() override { return dk_String; }
    void destroy() override {}
    TypeCode_ptr type() override { return orb()->create_string_tc(_bound); }
    ULong bound() override { return _bound; }
    void bound(ULong b) override { _bound = b; }

private:
    ULong _bound = 0;
};

// Dynamic servants standing in for a repository: the repository itself,
// one interface definition (of Calc and of PrimitiveDef alike) and one
// operation definition, Calc::add(in long a, out string b, inout short c).
const char *const kCalcId = "IDL:IrTest/Calc:1.0";

struct Defs;
Defs &defs();

class DefServant : public virtual PortableServer::DynamicImplementation,
                   public virtual PortableServer::RefCountServantBase {
public:
    enum Role { Repo, Iface, Op, Calc };
    explicit DefServant(Role r) : _role(r) {}
    char *_primary_interface(const PortableServer::ObjectId &, PortableServer::POA_ptr) override
    {
        switch (_role) {
        case Repo:
            return string_dup("IDL:omg.org/CORBA/Repository:1.0");
        case Iface:
            return string_dup("IDL:omg.org/CORBA/InterfaceDef:1.0");
        case Op:
            return string_dup("IDL:omg.org/CORBA/OperationDef:1.0");
        case Calc:
            break;
        }
        return string_dup(kCalcId);
    }
    // The bases of the interface served, as a repository would tell them.
    Boolean _is_a(const char *repoid) override
    {
        static const char *const bases[][4] = {
            {"Container", "IRObject", "", ""},
            {"Container", "Contained", "IDLType", "IRObject"},
            {"Contained", "IRObject", "", ""},
            {"", "", "", ""},
        };
        String_var primary = _primary_interface(PortableServer::ObjectId(), nullptr);
        if (!std::strcmp(repoid, primary.in()))
            return TRUE;
        for (const char *b : bases[_role])
            if (*b && "IDL:omg.org/CORBA/" + std::string(b) + ":1.0" == repoid)
                return TRUE;
        return FALSE;
    }
    void invoke(ServerRequest_ptr req) override;

    std::string seen_op_def;

private:
    Role _role;
};

struct Defs {
    DefServant *repo = new DefServant(DefServant::Repo);
    DefServant *iface = new DefServant(DefServant::Iface);
    DefServant *op = new DefServant(DefServant::Op);
    DefServant *calc = new DefServant(DefServant::Calc);
    Object_var repo_ref, iface_ref, op_ref, calc_ref;
    std::string looked_up;

    Defs()
    {
        PortableServer::POA_ptr p = root();
        for (auto *s : {repo, iface, op, calc}) {
            PortableServer::ObjectId_var id = p->activate_object(s);
            Object_var r = p->id_to_reference(id.in());
            (s == repo ? repo_ref : s == iface ? iface_ref : s == op ? op_ref : calc_ref) = r._retn();
        }
        orb()->set_initial_reference("InterfaceRepository", repo_ref.in());
    }
};

Defs &defs()
{
    static Defs *d = new Defs;
    return *d;
}

void DefServant::invoke(ServerRequest_ptr req)
{
    const std::string op = req->operation();
    NVList_ptr args = nullptr;
    orb()->create_list(0, args);
    Any result;
    if (_role == Repo && op == "lookup_id") {
        args->add(ARG_IN)->value()->set_type(_tc_string);
        if (!req->params(args))
            return;
        const char *id = nullptr;
        *args->item(0)->value() >>= id;
        defs().looked_up = id;
        Contained_var c = Contained::_narrow(defs().iface_ref.in());
        result <<= c.in();
    } else if (_role == Iface && op == "lookup") {
        args->add(ARG_IN)->value()->set_type(_tc_string);
        if (!req->params(args))
            return;
        const char *name = nullptr;
        *args->item(0)->value() >>= name;
        Contained_var c;
        if (!std::strcmp(name, "add"))
            c = Contained::_narrow(defs().op_ref.in());
        result <<= c.in();
    } else if (_role == Iface && op == "_get_id") {
        req->params(args);
        result <<= kCalcId;
    } else if (_role == Op && op == "_get_name") {
        req->params(args);
        result <<= "add";
    } else if (_role == Op && op == "_get_params") {
        req->params(args);
        ParDescriptionSeq ps;
        ps.length(3);
        const char *names[] = {"a", "b", "c"};
        TypeCode_ptr types[] = {_tc_long, _tc_string, _tc_short};
        ParameterMode modes[] = {PARAM_IN, PARAM_OUT, PARAM_INOUT};
        for (ULong i = 0; i < 3; ++i) {
            ps[i].name = string_dup(names[i]);
            ps[i].type = TypeCode::_duplicate(types[i]);
            ps[i].mode = modes[i];
        }
        result <<= ps;
    } else if (_role == Calc && op == "add") {
        OperationDef_var d = req->op_def();
        seen_op_def = d.in() ? d->name() : "(nil)";
        args->add(ARG_IN)->value()->set_type(_tc_long);
        if (!req->params(args))
            return;
        Long a = 0;
        *args->item(0)->value() >>= a;
        result <<= Long(a + 1);
    } else {
        req->params(args);
        req->exception(new BAD_OPERATION(DOVA::Minor::Unspecified, COMPLETED_NO));
        return;
    }
    req->set_result(result);
}

template <class T>
T *narrowed(Object_ptr o)
{
    return T::_narrow(o);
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
