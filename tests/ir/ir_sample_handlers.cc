// What each sample of ir_server answers for the attributes and operations
// its interface declares: the values of ir_samples.h, and for the ones
// taking arguments a check that they arrived whole (BAD_PARAM otherwise).
#include "ir_samples.h"

namespace irsample {

namespace {

// _narrow returns a new reference, so the caller must hold it in a _var or give it to a sequence
// field that takes ownership.
template <class T>
T *sample(const char *name)
{
    return T::_narrow(sample_refs()[name].in());
}

// Answers getters and operations without arguments. The empty argument list must still be read
// before a result is set, and if that fails no result is set. Handlers that have already read
// their arguments build the Any themselves, since coming here would read them a second time.
template <class T>
void reply(ORB_ptr orb, ServerRequest_ptr req, const T &v)
{
    if (!read_in(orb, req, {}))
        return;
    Any r;
    r <<= v;
    req->set_result(r);
}

// The kind tells the receiver which description type to extract from value. Nothing ties k to D at
// compile time, so each caller must pass a matching pair.
template <class D>
void reply_described(ORB_ptr orb, ServerRequest_ptr req, DefinitionKind k, const D &d)
{
    Contained::Description r;
    r.kind = k;
    r.value <<= d;
    reply(orb, req, r);
}

// Reads the arguments and refuses the call unless ok(list) holds.
template <class P>
NVList_ptr expect(ORB_ptr orb, ServerRequest_ptr req, std::initializer_list<TypeCode_ptr> tcs,
                  P ok)
{
    // A null list from read_in and a failed check both end in a null return, which tells the
    // caller to stop. Operations that return nothing can ignore it, because they have no result to
    // set.
    NVList_ptr l = read_in(orb, req, tcs);
    if (l && !ok(l)) {
        req->exception(new BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO));
        return nullptr;
    }
    return l;
}

// Compares by _is_equivalent, since a reference that arrived as an argument is another pointer
// than the one in sample_refs. A nil reference counts as no match.
bool is_sample(const Any &a, const char *name)
{
    Object_ptr o = nullptr;
    if (!(a >>= Any::to_object(o)))
        return false;
    const bool same = o && o->_is_equivalent(sample_refs()[name].in());
    // Extraction through to_object gives the caller a reference of its own, so it is released
    // after the comparison. The early return above has none to release.
    release(o);
    return same;
}

bool is_string(const Any &a, const char *s)
{
    // The extracted pointer refers to the string inside the Any and must not be freed.
    const char *v = nullptr;
    return (a >>= v) && v && !std::strcmp(v, s);
}

// Shared by the setters of ConstantDef, ValueBoxDef and ArrayDef, which all take one IDLType. The
// type must be the PrimitiveDef sample.
void takes_primitive(ORB_ptr orb, ServerRequest_ptr req)
{
    expect(orb, req, {_tc_IDLType}, [](NVList_ptr l) { return is_sample(arg(l, 0), "PrimitiveDef"); });
}

void gives_primitive(ORB_ptr orb, ServerRequest_ptr req)
{
    // Narrowed to IDLType, not PrimitiveDef, so that the Any in the reply is typed as the
    // attribute is declared.
    IDLType_var t = sample<IDLType>("PrimitiveDef");
    reply(orb, req, t.in());
}

// The kind is a template parameter so that each instance is a plain function that fits the handler
// table. The three interface kinds thus share one description and differ in K alone.
template <DefinitionKind K>
void describe_interface(ORB_ptr orb, ServerRequest_ptr req)
{
    InterfaceDescription d = described<InterfaceDescription>("Shape");
    d.base_interfaces.length(1);
    d.base_interfaces[0] = string_dup("IDL:Sample/Base:1.0");
    reply_described(orb, req, K, d);
}

void describe_ext_interface(ORB_ptr orb, ServerRequest_ptr req)
{
    InterfaceAttrExtension::ExtFullInterfaceDescription d =
        described<InterfaceAttrExtension::ExtFullInterfaceDescription>("Shape");
    d.operations.length(1);
    d.operations[0] = sample_operation(orb);
    d.attributes.length(1);
    d.attributes[0] = sample_ext_attribute(orb);
    // The TypeCode is built from the id and name already in the description, so the two cannot
    // disagree.
    d.type = orb->create_interface_tc(d.id.in(), d.name.in());
    reply(orb, req, d);
}

void create_ext_attribute(ORB_ptr orb, ServerRequest_ptr req)
{
    NVList_ptr l = read_in(orb, req,
                           {_tc_string, _tc_string, _tc_string, _tc_IDLType, _tc_AttributeMode,
                            _tc_ExceptionDefSeq, _tc_ExceptionDefSeq});
    if (!l)
        return;
    // Tested before the other arguments, so the taken name always gives its own exception and
    // minor, even if the rest of the call would fail the check below.
    if (is_string(arg(l, 1), kTakenName)) {
        req->exception(new BAD_INV_ORDER(kNameTakenMinor, COMPLETED_NO));
        return;
    }
    AttributeMode mode = ATTR_READONLY;
    // These point into the Any values of the argument list and are not freed here.
    const ExceptionDefSeq *gets = nullptr, *sets = nullptr;
    // The order of the tests matters: each extraction must succeed before its pointer is used, and
    // the length check guards the access to element 0. Expected are one exception for reading and
    // none for writing.
    const bool ok = is_string(arg(l, 1), "size") && is_string(arg(l, 2), "1.0") &&
                    is_sample(arg(l, 3), "PrimitiveDef") && (arg(l, 4) >>= mode) &&
                    mode == ATTR_NORMAL && (arg(l, 5) >>= gets) && gets->length() == 1 &&
                    (*gets)[0]->_is_equivalent(sample_refs()["ExceptionDef"].in()) &&
                    (arg(l, 6) >>= sets) && sets->length() == 0;
    if (!ok) {
        req->exception(new BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO));
        return;
    }
    ExtAttributeDef_var a = sample<ExtAttributeDef>("ExtAttributeDef");
    Any r;
    r <<= a.in();
    req->set_result(r);
}

}  // namespace

const std::map<std::string, SampleServant::Handler> &sample_handlers()
{
    using S = ServerRequest_ptr;
    // Keys are the interface name, a dot and the operation; attributes use _get_ and _set_. The
    // map is built on the first call and lives until the program ends, so the returned reference
    // stays valid. Several keys may share one function.
    static const std::map<std::string, SampleServant::Handler> h = {
        {"IDLType._get_type", [](ORB_ptr o, S r) { reply(o, r, TypeCode_ptr(_tc_StructMember)); }},
        {"Contained.move",
         [](ORB_ptr o, S r) {
             expect(o, r, {_tc_Container, _tc_string, _tc_string}, [](NVList_ptr l) {
                 return is_sample(arg(l, 0), "Container") && is_string(arg(l, 1), "moved") &&
                        is_string(arg(l, 2), "2.0");
             });
         }},
        {"Container.describe_contents",
         [](ORB_ptr o, S r) {
             // The locals start with values other than the expected dk_Constant, true and 5, so an
             // argument that did not arrive cannot pass by accident.
             if (!expect(o, r, {_tc_DefinitionKind, _tc_boolean, _tc_long}, [](NVList_ptr l) {
                     DefinitionKind k = dk_none;
                     Boolean excl = FALSE;
                     Long max = 0;
                     return (arg(l, 0) >>= k) && k == dk_Constant &&
                            (arg(l, 1) >>= Any::to_boolean(excl)) && excl && (arg(l, 2) >>= max) &&
                            max == 5;
                 }))
                 return;
             Container::DescriptionSeq ds;
             ds.length(1);
             // The field takes over the reference that sample returns, so no release is needed
             // here.
             ds[0].contained_object = sample<Contained>("ConstantDef");
             ds[0].kind = dk_Constant;
             ConstantDescription c = described<ConstantDescription>("LIMIT");
             // The TypeCode and the value set on the next line belong together: a double and 2.5.
             c.type = TypeCode::_duplicate(_tc_double);
             c.value <<= Double(2.5);
             ds[0].value <<= c;
             Any res;
             res <<= ds;
             r->set_result(res);
         }},
        {"Repository.get_primitive",
         [](ORB_ptr o, S r) {
             // The kind asked for is the one that the PrimitiveDef sample reports for itself, so
             // request and returned object agree.
             if (!expect(o, r, {_tc_PrimitiveKind}, [](NVList_ptr l) {
                     PrimitiveKind k = pk_null;
                     return (arg(l, 0) >>= k) && k == pk_wchar;
                 }))
                 return;
             PrimitiveDef_var p = sample<PrimitiveDef>("PrimitiveDef");
             Any res;
             res <<= p.in();
             r->set_result(res);
         }},
        {"ModuleDef.describe",
         [](ORB_ptr o, S r) {
             reply_described(o, r, dk_Module, described<ModuleDescription>("Geometry"));
         }},
        {"ConstantDef._set_type_def", takes_primitive},
        {"TypedefDef.describe",
         [](ORB_ptr o, S r) {
             TypeDescription d = described<TypeDescription>("Point");
             d.type = TypeCode::_duplicate(_tc_StructMember);
             reply_described(o, r, dk_Typedef, d);
         }},
        {"StructDef._get_members", [](ORB_ptr o, S r) { reply(o, r, sample_members()); }},
        {"ExceptionDef._set_members",
         [](ORB_ptr o, S r) {
             // Compared with the same list that StructDef._get_members returns, so one set of
             // members serves for both directions.
             expect(o, r, {_tc_StructMemberSeq}, [](NVList_ptr l) {
                 const StructMemberSeq *m = nullptr;
                 return (arg(l, 0) >>= m) && same_members(*m, sample_members());
             });
         }},
        {"UnionDef._get_members",
         [](ORB_ptr o, S r) {
             UnionMemberSeq m;
             m.length(2);
             m[0].name = string_dup("count");
             m[0].label <<= Long(1);
             m[0].type = TypeCode::_duplicate(_tc_long);
             m[1].name = string_dup("other");
             // The octet type of the label is what marks it as default. A Long(0) here would be an
             // ordinary label for the value 0.
             m[1].label <<= Any::from_octet(0);  // the default member
             m[1].type = TypeCode::_duplicate(_tc_string);
             reply(o, r, m);
         }},
        {"EnumDef._set_members",
         [](ORB_ptr o, S r) {
             expect(o, r, {_tc_EnumMemberSeq}, [](NVList_ptr l) {
                 const EnumMemberSeq *m = nullptr;
                 // The length is checked first, so index 2 is known to exist.
                 return (arg(l, 0) >>= m) && m->length() == 3 && !std::strcmp((*m)[2], "blue");
             });
         }},
        {"AliasDef._get_original_type_def", gives_primitive},
        {"InterfaceDef.describe_interface",
         [](ORB_ptr o, S r) {
             InterfaceDef::FullInterfaceDescription d =
                 described<InterfaceDef::FullInterfaceDescription>("Shape");
             d.operations.length(1);
             d.operations[0] = sample_operation(o);
             d.attributes.length(1);
             d.attributes[0] = described<AttributeDescription>("area");
             // The constant is shared and the field releases what it holds, so it needs a
             // reference of its own.
             d.attributes[0].type = TypeCode::_duplicate(_tc_double);
             d.attributes[0].mode = ATTR_READONLY;
             d.base_interfaces.length(1);
             d.base_interfaces[0] = string_dup("IDL:Sample/Base:1.0");
             d.type = o->create_interface_tc(d.id.in(), d.name.in());
             reply(o, r, d);
         }},
        {"AbstractInterfaceDef.describe", describe_interface<dk_AbstractInterface>},
        {"LocalInterfaceDef.describe", describe_interface<dk_LocalInterface>},
        {"ExtInterfaceDef.describe", describe_interface<dk_Interface>},
        {"ValueDef.describe_value",
         [](ORB_ptr o, S r) {
             ValueDef::FullValueDescription d = described<ValueDef::FullValueDescription>("Node");
             d.is_truncatable = TRUE;
             d.members.length(1);
             d.members[0] = described<ValueMember>("next");
             d.members[0].type = TypeCode::_duplicate(_tc_long);
             d.members[0].access = PRIVATE_MEMBER;
             d.initializers.length(1);
             d.initializers[0].members = sample_members();
             d.initializers[0].name = string_dup("make");
             d.supported_interfaces.length(1);
             d.supported_interfaces[0] = string_dup("IDL:Sample/Shape:1.0");
             d.base_value = string_dup("IDL:Sample/Base:1.0");
             // Unlike the interface handlers, this one uses a ready-made TypeCode, so it does not
             // repeat the id and name of the description.
             d.type = TypeCode::_duplicate(_tc_ValueBase);
             reply(o, r, d);
         }},
        {"ValueBoxDef._set_original_type_def", takes_primitive},
        {"NativeDef.describe",
         [](ORB_ptr o, S r) {
             TypeDescription d = described<TypeDescription>("Handle");
             d.type = o->create_native_tc(d.id.in(), d.name.in());
             reply_described(o, r, dk_Native, d);
         }},
        {"ExtValueDef._get_ext_initializers",
         [](ORB_ptr o, S r) {
             ExtInitializerSeq s;
             s.length(1);
             s[0].members = sample_members();
             // The same exception is given twice, as a reference to its definition and as a
             // description, each at index 0 of its own sequence.
             s[0].exceptions_def.length(1);
             s[0].exceptions_def[0] = sample<ExceptionDef>("ExceptionDef");
             s[0].exceptions.length(1);
             s[0].exceptions[0] = sample_exception(o);
             s[0].name = string_dup("make");
             reply(o, r, s);
         }},
        {"PrimitiveDef._get_kind", [](ORB_ptr o, S r) { reply(o, r, pk_wchar); }},
        {"StringDef._set_bound",
         [](ORB_ptr o, S r) {
             expect(o, r, {_tc_ulong}, [](NVList_ptr l) {
                 ULong b = 0;
                 return (arg(l, 0) >>= b) && b == 80;
             });
         }},
        {"WstringDef._get_bound", [](ORB_ptr o, S r) { reply(o, r, ULong(16)); }},
        {"SequenceDef._get_element_type",
         [](ORB_ptr o, S r) { reply(o, r, TypeCode_ptr(_tc_StructMember)); }},
        {"ArrayDef._set_element_type_def", takes_primitive},
        {"FixedDef._get_digits", [](ORB_ptr o, S r) { reply(o, r, UShort(12)); }},
        {"AttributeDef._get_mode", [](ORB_ptr o, S r) { reply(o, r, ATTR_READONLY); }},
        {"ExtAttributeDef.describe_attribute",
         [](ORB_ptr o, S r) { reply(o, r, sample_ext_attribute(o)); }},
        {"OperationDef._set_params",
         [](ORB_ptr o, S r) {
             expect(o, r, {_tc_ParDescriptionSeq}, [](NVList_ptr l) {
                 const ParDescriptionSeq *p = nullptr;
                 if (!(arg(l, 0) >>= p))
                     return false;
                 const ParDescriptionSeq want = sample_params();
                 // Starting from the length comparison keeps the loop from reading past the end of
                 // a shorter list, and the first difference in name, mode or TypeCode ends it.
                 bool same = p->length() == want.length();
                 for (ULong i = 0; same && i < want.length(); ++i)
                     same = !std::strcmp((*p)[i].name, want[i].name) &&
                            (*p)[i].mode == want[i].mode && (*p)[i].type->equal(want[i].type);
                 return same;
             });
         }},
        {"InterfaceAttrExtension.describe_ext_interface", describe_ext_interface},
        {"InterfaceAttrExtension.create_ext_attribute", create_ext_attribute},
        {"ExtAbstractInterfaceDef.describe_ext_interface", describe_ext_interface},
        {"ExtLocalInterfaceDef.create_ext_attribute", create_ext_attribute},
        {"ValueMemberDef._get_type_def", gives_primitive},
    };
    return h;
}

}  // namespace irsample
