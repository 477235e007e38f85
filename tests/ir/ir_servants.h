// Repository servants the IR tests serve through the POA: two static
// servants of small repository interfaces and dynamic servants standing in
// for a repository (the repository itself, one interface definition, one
// operation definition and an object of the interface described).
#ifndef DOVA_TESTS_IR_SERVANTS_H
#define DOVA_TESTS_IR_SERVANTS_H

#include <CORBA.h>

#include <cstring>
#include <string>

namespace irtest {

using namespace CORBA;

// Gives the repository tests one ORB, one activated root POA and servants that answer from fixed
// data and plain fields. The first call of defs() creates four DefServants, activates them in the
// root POA, keeps their references and registers the repository one with the ORB. A request then
// reaches DefServant::invoke, which picks its answer by the servant's role and the operation name.
// Answers lead from one servant to the next through the references in Defs, and what was asked is
// left in looked_up and seen_op_def for a test to read. This state lasts for the whole process, so
// a test clears or restores what it depends on.
inline ORB_ptr orb()
{
    static ORB_ptr o = [] {
        int argc = 0;
        char *argv[1] = {nullptr};
        return ORB_init(argc, argv, "");
    }();
    return o;
}

inline PortableServer::POA_ptr root()
{
    static PortableServer::POA_ptr r = [] {
        Object_var obj = orb()->resolve_initial_references("RootPOA");
        PortableServer::POA_ptr p = PortableServer::POA::_narrow(obj.in());
        PortableServer::POAManager_var m = p->the_POAManager();
        // A POA manager starts out holding requests, so without this step remote calls would wait
        // instead of reaching a servant.
        m->activate();
        return p;
    }();
    return r;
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
        // Only kind() is counted: a test that asks once through a collocated stub and once through
        // a remote one expects 2.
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
    // Built anew from the current bound, so after bound(7) the type's length() is 7; a bound of 0
    // means an unbounded string.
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
    // The values index the rows of bases in _is_a, so both must keep the same order.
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
        // Answered from this table because the inherited _is_a would ask the repository, which
        // these servants themselves stand in for.
        static const char *const bases[][4] = {
            {"Container", "IRObject", "", ""},
            {"Container", "Contained", "IDLType", "IRObject"},
            {"Contained", "IRObject", "", ""},
            {"", "", "", ""},
        };
        // _primary_interface looks at neither argument, so a default id and a null POA are enough
        // here.
        String_var primary = _primary_interface(PortableServer::ObjectId(), nullptr);
        if (!std::strcmp(repoid, primary.in()))
            return TRUE;
        // For Op, "IDL:omg.org/CORBA/Contained:1.0" matches the first entry of its row, while the
        // same id with "Container" matches none and gives FALSE.
        for (const char *b : bases[_role])
            if (*b && "IDL:omg.org/CORBA/" + std::string(b) + ":1.0" == repoid)
                return TRUE;
        return FALSE;
    }
    void invoke(ServerRequest_ptr req) override;

    // Set by each call of add on the Calc servant: the name of the definition found for the
    // request, or "(nil)" if there was none.
    std::string seen_op_def;
    // The mode the operation definition gives its third parameter.
    ParameterMode third_mode = PARAM_INOUT;

private:
    Role _role;
};

struct Defs {
    DefServant *repo = new DefServant(DefServant::Repo);
    DefServant *iface = new DefServant(DefServant::Iface);
    DefServant *op = new DefServant(DefServant::Op);
    DefServant *calc = new DefServant(DefServant::Calc);
    Object_var repo_ref, iface_ref, op_ref, calc_ref;
    // The id last passed to lookup_id; tests clear it first to see whether the repository was
    // asked at all.
    std::string looked_up;

    Defs()
    {
        PortableServer::POA_ptr p = root();
        for (auto *s : {repo, iface, op, calc}) {
            PortableServer::ObjectId_var id = p->activate_object(s);
            Object_var r = p->id_to_reference(id.in());
            (s == repo ? repo_ref : s == iface ? iface_ref : s == op ? op_ref : calc_ref) = r._retn();
        }
        // Comes after the loop because repo_ref is nil until the repository servant has been
        // activated.
        orb()->set_initial_reference("InterfaceRepository", repo_ref.in());
    }
};

inline Defs &defs()
{
    // Never deleted, so the servants outlive every test. The constructor must not cause a call
    // that reaches invoke, since invoke calls defs() and would enter this initialisation again.
    static Defs *d = new Defs;
    return *d;
}

inline void DefServant::invoke(ServerRequest_ptr req)
{
    const std::string op = req->operation();
    NVList_ptr args = nullptr;
    orb()->create_list(0, args);
    Any result;
    if (_role == Repo && op == "lookup_id") {
        // The type set on the argument tells params() what to decode, so it has to be in place
        // before that call.
        args->add(ARG_IN)->value()->set_type(_tc_string);
        if (!req->params(args))
            return;
        const char *id = nullptr;
        *args->item(0)->value() >>= id;
        // Any id is recorded and answered with the same definition: a lookup of PrimitiveDef's id
        // still yields the one whose id is kCalcId.
        defs().looked_up = id;
        Contained_var c = Contained::_narrow(defs().iface_ref.in());
        result <<= c.in();
    } else if (_role == Iface && op == "lookup") {
        args->add(ARG_IN)->value()->set_type(_tc_string);
        if (!req->params(args))
            return;
        const char *name = nullptr;
        *args->item(0)->value() >>= name;
        // Stays nil for any name but "add", and the nil reference is then the result.
        Contained_var c;
        if (!std::strcmp(name, "add"))
            c = Contained::_narrow(defs().op_ref.in());
        result <<= c.in();
    } else if (_role == Iface && op == "is_a") {
        // The definition of Calc, whose one base is CalcBase.
        args->add(ARG_IN)->value()->set_type(_tc_string);
        if (!req->params(args))
            return;
        const char *id = nullptr;
        *args->item(0)->value() >>= id;
        result <<= Any::from_boolean(!std::strcmp(id, kCalcId) ||
                                     !std::strcmp(id, "IDL:IrTest/CalcBase:1.0"));
    } else if (_role == Iface && op == "_get_id") {
        // An operation without arguments still hands over its empty list, as params() has to come
        // before the result.
        req->params(args);
        result <<= kCalcId;
    } else if (_role == Iface && op == "describe_interface") {
        req->params(args);
        InterfaceDef::FullInterfaceDescription d;
        d.name = string_dup("Calc");
        d.id = string_dup(kCalcId);
        d.type = TypeCode::_duplicate(_tc_Object);
        result <<= d;
    } else if (_role == Op && op == "_get_name") {
        req->params(args);
        result <<= "add";
    } else if (_role == Op && op == "_get_params") {
        req->params(args);
        ParDescriptionSeq ps;
        ps.length(3);
        const char *names[] = {"a", "b", "c"};
        TypeCode_ptr types[] = {_tc_long, _tc_string, _tc_short};
        // third_mode is read on each call, so a test can set ParameterMode(7), see the list
        // refused, and put PARAM_INOUT back.
        ParameterMode modes[] = {PARAM_IN, PARAM_OUT, third_mode};
        for (ULong i = 0; i < 3; ++i) {
            ps[i].name = string_dup(names[i]);
            ps[i].type = TypeCode::_duplicate(types[i]);
            ps[i].mode = modes[i];
        }
        result <<= ps;
    } else if (_role == Calc && op == "add") {
        OperationDef_var d = req->op_def();
        // Both outcomes yield a string that name owns and frees.
        String_var name = d.in() ? d->name() : string_dup("(nil)");
        seen_op_def = name.in();
        args->add(ARG_IN)->value()->set_type(_tc_long);
        if (!req->params(args))
            return;
        Long a = 0;
        *args->item(0)->value() >>= a;
        // Only a is read and only the sum returned, so 41 gives 42; b and c exist just in the
        // definition.
        result <<= Long(a + 1);
    } else {
        req->params(args);
        // A request ends with either a result or an exception, hence the return before set_result.
        req->exception(new BAD_OPERATION(DOVA::Minor::Unspecified, COMPLETED_NO));
        return;
    }
    req->set_result(result);
}

}  // namespace irtest

#endif
