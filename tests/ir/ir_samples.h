// One sample object of every interface of the repository module, for the
// two-process test that calls each through its remote stub: the table of
// interfaces (with their bases and definition kinds), the values both
// sides agree on, and a dynamic servant that answers by the interface it
// stands for.  ir_server serves one per table row.
#ifndef DOVA_TESTS_IR_SAMPLES_H
#define DOVA_TESTS_IR_SAMPLES_H

#include <CORBA.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace irsample {

using namespace CORBA;

struct Iface {
    const char *name;
    DefinitionKind kind;
    std::vector<const char *> bases;  // the direct ones
};

// Every interface the module declares, in declaration order.
inline const std::vector<Iface> &ifaces()
{
    static const std::vector<Iface> t = {
        {"IRObject", dk_none, {}},
        {"IDLType", dk_none, {"IRObject"}},
        {"Contained", dk_none, {"IRObject"}},
        {"Container", dk_none, {"IRObject"}},
        {"Repository", dk_Repository, {"Container"}},
        {"ModuleDef", dk_Module, {"Container", "Contained"}},
        {"ConstantDef", dk_Constant, {"Contained"}},
        {"TypedefDef", dk_Typedef, {"Contained", "IDLType"}},
        {"StructDef", dk_Struct, {"TypedefDef", "Container"}},
        {"ExceptionDef", dk_Exception, {"Contained", "Container"}},
        {"UnionDef", dk_Union, {"TypedefDef", "Container"}},
        {"EnumDef", dk_Enum, {"TypedefDef"}},
        {"AliasDef", dk_Alias, {"TypedefDef"}},
        {"InterfaceDef", dk_Interface, {"Container", "Contained", "IDLType"}},
        {"AbstractInterfaceDef", dk_AbstractInterface, {"InterfaceDef"}},
        {"LocalInterfaceDef", dk_LocalInterface, {"InterfaceDef"}},
        {"ValueDef", dk_Value, {"Container", "Contained", "IDLType"}},
        {"ValueBoxDef", dk_ValueBox, {"TypedefDef"}},
        {"NativeDef", dk_Native, {"TypedefDef"}},
        {"ExtValueDef", dk_Value, {"ValueDef"}},
        {"PrimitiveDef", dk_Primitive, {"IDLType"}},
        {"StringDef", dk_String, {"IDLType"}},
        {"WstringDef", dk_Wstring, {"IDLType"}},
        {"SequenceDef", dk_Sequence, {"IDLType"}},
        {"ArrayDef", dk_Array, {"IDLType"}},
        {"FixedDef", dk_Fixed, {"IDLType"}},
        {"AttributeDef", dk_Attribute, {"Contained"}},
        {"ExtAttributeDef", dk_Attribute, {"AttributeDef"}},
        {"OperationDef", dk_Operation, {"Contained"}},
        {"InterfaceAttrExtension", dk_none, {}},
        {"ExtInterfaceDef", dk_Interface, {"InterfaceDef", "InterfaceAttrExtension"}},
        {"ExtAbstractInterfaceDef",
         dk_AbstractInterface,
         {"ExtInterfaceDef", "AbstractInterfaceDef", "InterfaceAttrExtension"}},
        {"ExtLocalInterfaceDef",
         dk_LocalInterface,
         {"ExtInterfaceDef", "LocalInterfaceDef", "InterfaceAttrExtension"}},
        {"ValueMemberDef", dk_ValueMember, {"Contained"}},
    };
    return t;
}

inline const Iface *find_iface(const std::string &name)
{
    for (const Iface &i : ifaces())
        if (name == i.name)
            return &i;
    return nullptr;
}

inline std::string repo_id(const std::string &name)
{
    return "IDL:omg.org/CORBA/" + name + ":1.0";
}

// The interface and all its bases, direct or not.
inline void all_bases(const Iface &i, std::vector<std::string> &out)
{
    for (const char *b : i.bases) {
        bool seen = false;
        for (const std::string &o : out)
            seen = seen || o == b;
        if (!seen) {
            out.push_back(b);
            all_bases(*find_iface(b), out);
        }
    }
}

// The refusals the samples give: destroying a definition others depend
// on, destroying what cannot be destroyed (the repository, a primitive)
// and defining a name already taken.
const ULong kDependentMinor = OMGVMCID | 1;
const ULong kIndestructibleMinor = OMGVMCID | 2;
const ULong kNameTakenMinor = OMGVMCID | 3;
const char *const kTakenName = "taken";

// Values both sides build the same way.
template <class D>
D described(const char *name)
{
    D d;
    d.name = string_dup(name);
    d.id = string_dup(("IDL:Sample/" + std::string(name) + ":1.0").c_str());
    d.defined_in = string_dup("IDL:Sample:1.0");
    d.version = string_dup("1.0");
    return d;
}

inline StructMemberSeq sample_members()
{
    StructMemberSeq m;
    m.length(2);
    m[0].name = string_dup("count");
    m[0].type = TypeCode::_duplicate(_tc_long);
    m[1].name = string_dup("label");
    m[1].type = TypeCode::_duplicate(_tc_string);
    return m;
}

inline bool same_members(const StructMemberSeq &a, const StructMemberSeq &b)
{
    if (a.length() != b.length())
        return false;
    for (ULong i = 0; i < a.length(); ++i)
        if (std::strcmp(a[i].name.in(), b[i].name.in()) || !a[i].type->equal(b[i].type.in()))
            return false;
    return true;
}

inline ParDescriptionSeq sample_params()
{
    ParDescriptionSeq ps;
    ps.length(3);
    const char *names[] = {"a", "b", "c"};
    TypeCode_ptr types[] = {_tc_long, _tc_string, _tc_StructMember};
    ParameterMode modes[] = {PARAM_IN, PARAM_OUT, PARAM_INOUT};
    for (ULong i = 0; i < 3; ++i) {
        ps[i].name = string_dup(names[i]);
        ps[i].type = TypeCode::_duplicate(types[i]);
        ps[i].mode = modes[i];
    }
    return ps;
}

inline ExceptionDescription sample_exception(ORB_ptr orb)
{
    ExceptionDescription e = described<ExceptionDescription>("Overflow");
    e.type = orb->create_exception_tc(e.id.in(), e.name.in(), sample_members());
    return e;
}

inline OperationDescription sample_operation(ORB_ptr orb)
{
    OperationDescription o = described<OperationDescription>("add");
    o.result = TypeCode::_duplicate(_tc_long);
    o.mode = OP_NORMAL;
    o.contexts.length(1);
    o.contexts[0] = string_dup("user");
    o.parameters = sample_params();
    o.exceptions.length(1);
    o.exceptions[0] = sample_exception(orb);
    return o;
}

inline ExtAttributeDescription sample_ext_attribute(ORB_ptr orb)
{
    ExtAttributeDescription a = described<ExtAttributeDescription>("size");
    a.type = TypeCode::_duplicate(_tc_ulong);
    a.mode = ATTR_NORMAL;
    a.get_exceptions.length(1);
    a.get_exceptions[0] = sample_exception(orb);
    return a;
}

// The references the server hands out, by interface name.
inline std::map<std::string, Object_var> &sample_refs()
{
    static auto *m = new std::map<std::string, Object_var>;
    return *m;
}

// Reads the in-arguments, typed by tcs, into a list the request takes
// over; nil when the call ends there.
inline NVList_ptr read_in(ORB_ptr orb, ServerRequest_ptr req,
                          std::initializer_list<TypeCode_ptr> tcs)
{
    NVList_ptr l = nullptr;
    orb->create_list(0, l);
    for (TypeCode_ptr t : tcs)
        l->add(ARG_IN)->value()->set_type(t);
    return req->params(l) ? l : nullptr;
}

inline const Any &arg(NVList_ptr l, ULong i)
{
    return *l->item(i)->value();
}

// The sample of one interface: answers the attributes and operations
// that interface declares as the table of handlers in ir_server gives
// them, def_kind and destroy for all.
class SampleServant : public virtual PortableServer::DynamicImplementation,
                      public virtual PortableServer::RefCountServantBase {
public:
    using Handler = void (*)(ORB_ptr, ServerRequest_ptr);
    SampleServant(ORB_ptr orb, const Iface &i, const std::map<std::string, Handler> &h)
        : _orb(orb), _iface(i), _handlers(h)
    {
        all_bases(i, _bases);
    }
    char *_primary_interface(const PortableServer::ObjectId &, PortableServer::POA_ptr) override
    {
        return string_dup(repo_id(_iface.name).c_str());
    }
    Boolean _is_a(const char *id) override
    {
        if (repo_id(_iface.name) == id)
            return TRUE;
        for (const std::string &b : _bases)
            if (repo_id(b) == id)
                return TRUE;
        return FALSE;
    }
    void invoke(ServerRequest_ptr req) override
    {
        const std::string op = req->operation();
        auto h = _handlers.find(std::string(_iface.name) + "." + op);
        if (h != _handlers.end()) {
            h->second(_orb, req);
            return;
        }
        const bool irobject = _is_a(repo_id("IRObject").c_str());
        if (irobject && op == "_get_def_kind") {
            if (read_in(_orb, req, {})) {
                Any r;
                r <<= _iface.kind;
                req->set_result(r);
            }
            return;
        }
        if (irobject && op == "destroy") {
            if (read_in(_orb, req, {})) {
                const bool never = _iface.kind == dk_Repository || _iface.kind == dk_Primitive;
                req->exception(new BAD_INV_ORDER(never ? kIndestructibleMinor : kDependentMinor,
                                                 COMPLETED_NO));
            }
            return;
        }
        read_in(_orb, req, {});
        req->exception(new BAD_OPERATION(DOVA::Minor::Unspecified, COMPLETED_NO));
    }

private:
    ORB_ptr _orb;
    const Iface &_iface;
    const std::map<std::string, Handler> &_handlers;
    std::vector<std::string> _bases;
};

// The answers of the samples, by "Interface.operation" (ir_sample_handlers.cc).
const std::map<std::string, SampleServant::Handler> &sample_handlers();

}  // namespace irsample

#endif
