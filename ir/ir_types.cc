// The create operations of every container, and the definitions that are
// not interfaces or values: modules, constants, structs, exceptions,
// unions, enums, aliases and natives.
#include "ir_impl.h"

#include <iostream>

using namespace DOVA::IR;
namespace Minor = DOVA::Minor;

namespace {

// Interfaces, values, value boxes and nested modules may be declared only at repository or module
// level, so their create calls pass this list to check_kind(). The braces initialise a
// namespace-scope object, so the backing array lives as long as the list does.
const std::initializer_list<CORBA::DefinitionKind> kScopes = {CORBA::dk_Repository,
                                                              CORBA::dk_Module};
// Constants, exceptions and aliases may also be declared inside interfaces and values, which is
// why this list is the longer one.
const std::initializer_list<CORBA::DefinitionKind> kTypeScopes = {
    CORBA::dk_Repository, CORBA::dk_Module,           CORBA::dk_Value,
    CORBA::dk_Interface,  CORBA::dk_AbstractInterface, CORBA::dk_LocalInterface};

// Shorthand for the member checks and the typecode builders below. Inside ConstantDef_impl the
// member function of the same name hides it, so calls there go to that one.
IDLType_impl *type_servant(CORBA::Object_ptr ref, const char *what)
{
    return servant<IDLType_impl>(ref, what);
}

}  // namespace

namespace DOVA {
namespace IR {

// The servants are looked up and dropped: the lookup is itself the check, and it throws for a
// reference it refuses. An empty sequence passes.
void check_exceptions(const CORBA::ExceptionDefSeq &seq)
{
    for (CORBA::ULong i = 0; i < seq.length(); ++i)
        servant<ExceptionDef_impl>(seq[i], "raised exception");
}

// Keeps the order of the input, so entry i describes seq[i]. Each entry calls description(), which
// rebuilds that exception's typecode, so the result shows the members as they are now.
CORBA::ExcDescriptionSeq exception_descriptions(const CORBA::ExceptionDefSeq &seq)
{
    CORBA::ExcDescriptionSeq r;
    // The length must be set before the loop, since indexing a CORBA sequence does not grow it.
    r.length(seq.length());
    for (CORBA::ULong i = 0; i < seq.length(); ++i)
        r[i] = servant<ExceptionDef_impl>(seq[i], "raised exception")->description();
    return r;
}

}  // namespace IR
}  // namespace DOVA

// ----------------------------------------------------- create operations

CORBA::ModuleDef_ptr Container_impl::create_module(const char *id, const char *name,
                                                   const char *version)
{
    check_kind("create_module", kScopes);
    // A module has nothing beyond the common attributes to fill in, hence the empty callback.
    return activate(create_in<ModuleDef_impl>(this, _repository, id, name, version,
                                              [](ModuleDef_impl *) {}));
}

CORBA::ConstantDef_ptr Container_impl::create_constant(const char *id, const char *name,
                                                       const char *version, CORBA::IDLType_ptr type,
                                                       const CORBA::Any &value)
{
    check_kind("create_constant", kTypeScopes);
    return activate(create_in<ConstantDef_impl>(this, _repository, id, name, version,
                                                [&](ConstantDef_impl *s) {
                                                    // The type has to be set before the value: value()
                                                    // compares the Any with the constant's type and
                                                    // refuses when there is none yet.
                                                    s->type_def(type);
                                                    s->value(value);
                                                }));
}

CORBA::StructDef_ptr Container_impl::create_struct(const char *id, const char *name,
                                                   const char *version,
                                                   const CORBA::StructMemberSeq &members)
{
    // There is no check_kind() here, unlike in create_constant(): structs, unions and exceptions
    // are containers too, and IDL lets a struct be declared inside them. The callback uses the
    // ordinary members() setter, so creation and later changes pass the same checks.
    return activate(create_in<StructDef_impl>(this, _repository, id, name, version,
                                              [&](StructDef_impl *s) { s->members(members); }));
}

CORBA::ExceptionDef_ptr Container_impl::create_exception(const char *id, const char *name,
                                                         const char *version,
                                                         const CORBA::StructMemberSeq &members)
{
    check_kind("create_exception", kTypeScopes);
    return activate(create_in<ExceptionDef_impl>(this, _repository, id, name, version,
                                                 [&](ExceptionDef_impl *s) { s->members(members); }));
}

CORBA::UnionDef_ptr Container_impl::create_union(const char *id, const char *name,
                                                 const char *version,
                                                 CORBA::IDLType_ptr discriminator_type,
                                                 const CORBA::UnionMemberSeq &members)
{
    return activate(create_in<UnionDef_impl>(this, _repository, id, name, version,
                                             [&](UnionDef_impl *s) {
                                                 // The discriminator goes first because members() may
                                                 // need it: with a default case among the members,
                                                 // check_explicit_default_case() asks for the
                                                 // discriminator type and is refused if none is set.
                                                 s->discriminator_type_def(discriminator_type);
                                                 s->members(members);
                                             }));
}

CORBA::EnumDef_ptr Container_impl::create_enum(const char *id, const char *name,
                                               const char *version,
                                               const CORBA::EnumMemberSeq &members)
{
    // The enumerators are reserved in this container, not in the new enum, so a name already taken
    // here makes the creation fail even though the enum's own name is free.
    return activate(create_in<EnumDef_impl>(this, _repository, id, name, version,
                                            [&](EnumDef_impl *s) { s->members(members); }));
}

CORBA::AliasDef_ptr Container_impl::create_alias(const char *id, const char *name,
                                                 const char *version,
                                                 CORBA::IDLType_ptr original_type)
{
    check_kind("create_alias", kTypeScopes);
    return activate(create_in<AliasDef_impl>(this, _repository, id, name, version,
                                             [&](AliasDef_impl *s) {
                                                 s->original_type_def(original_type);
                                             }));
}

CORBA::InterfaceDef_ptr Container_impl::create_interface(const char *id, const char *name,
                                                         const char *version,
                                                         const CORBA::InterfaceDefSeq &base_interfaces)
{
    check_kind("create_interface", kScopes);
    return activate(create_in<InterfaceDef_impl>(this, _repository, id, name, version,
                                                 [&](InterfaceDef_impl *s) {
                                                     s->base_interfaces(base_interfaces);
                                                 }));
}

CORBA::AbstractInterfaceDef_ptr Container_impl::create_abstract_interface(
    const char *id, const char *name, const char *version,
    const CORBA::AbstractInterfaceDefSeq &base_interfaces)
{
    // Base references are resolved before create_in() runs, so a bad base ends the call while
    // there is still no new definition to undo.
    check_kind("create_abstract_interface", kScopes);
    // The bases as interface definitions, taken from their servants so that
    // no client-chosen reference is called.
    CORBA::InterfaceDefSeq bases;
    // The setter takes an InterfaceDefSeq, which is a different sequence type from the
    // AbstractInterfaceDefSeq passed in, so the bases are moved over one by one. _this() returns a
    // reference the caller owns, and assigning that pointer to the element hands the ownership to
    // the sequence.
    bases.length(base_interfaces.length());
    for (CORBA::ULong i = 0; i < base_interfaces.length(); ++i)
        bases[i] = servant<InterfaceDef_impl>(base_interfaces[i], "base interface")
                       ->POA_CORBA::InterfaceDef::_this();
    return activate(create_in<AbstractInterfaceDef_impl>(this, _repository, id, name, version,
                                                         [&](AbstractInterfaceDef_impl *s) {
                                                             s->base_interfaces(bases);
                                                         }));
}

CORBA::LocalInterfaceDef_ptr Container_impl::create_local_interface(
    const char *id, const char *name, const char *version,
    const CORBA::InterfaceDefSeq &base_interfaces)
{
    check_kind("create_local_interface", kScopes);
    return activate(create_in<LocalInterfaceDef_impl>(this, _repository, id, name, version,
                                                      [&](LocalInterfaceDef_impl *s) {
                                                          s->base_interfaces(base_interfaces);
                                                      }));
}

namespace {

// Applies the attributes that create_value() and create_ext_value() have in common. Initializers
// are left to the callers because the two calls take different sequence types. A setter that
// throws ends the run, and the ones after it are not reached.
void set_value(ValueDef_impl *s, CORBA::Boolean is_custom, CORBA::Boolean is_abstract,
               CORBA::ValueDef_ptr base_value, CORBA::Boolean is_truncatable,
               const CORBA::ValueDefSeq &abstract_base_values,
               const CORBA::InterfaceDefSeq &supported_interfaces)
{
    s->is_custom(is_custom);
    s->is_abstract(is_abstract);
    s->base_value(base_value);
    s->is_truncatable(is_truncatable);
    s->abstract_base_values(abstract_base_values);
    s->supported_interfaces(supported_interfaces);
}

}  // namespace

CORBA::ValueDef_ptr Container_impl::create_value(const char *id, const char *name,
                                                 const char *version, CORBA::Boolean is_custom,
                                                 CORBA::Boolean is_abstract,
                                                 CORBA::ValueDef_ptr base_value,
                                                 CORBA::Boolean is_truncatable,
                                                 const CORBA::ValueDefSeq &abstract_base_values,
                                                 const CORBA::InterfaceDefSeq &supported_interfaces,
                                                 const CORBA::InitializerSeq &initializers)
{
    check_kind("create_value", kScopes);
    return activate(create_in<ValueDef_impl>(this, _repository, id, name, version,
                                             [&](ValueDef_impl *s) {
                                                 set_value(s, is_custom, is_abstract, base_value,
                                                           is_truncatable, abstract_base_values,
                                                           supported_interfaces);
                                                 s->initializers(initializers);
                                             }));
}

CORBA::ExtValueDef_ptr Container_impl::create_ext_value(
    const char *id, const char *name, const char *version, CORBA::Boolean is_custom,
    CORBA::Boolean is_abstract, CORBA::ValueDef_ptr base_value, CORBA::Boolean is_truncatable,
    const CORBA::ValueDefSeq &abstract_base_values,
    const CORBA::InterfaceDefSeq &supported_interfaces,
    const CORBA::ExtInitializerSeq &initializers)
{
    check_kind("create_ext_value", kScopes);
    // The servant class is the same as for create_value(): ValueDef_impl serves both interfaces.
    // The difference lies in the initializers, which here go through ext_initializers().
    return activate(create_in<ValueDef_impl>(this, _repository, id, name, version,
                                             [&](ValueDef_impl *s) {
                                                 set_value(s, is_custom, is_abstract, base_value,
                                                           is_truncatable, abstract_base_values,
                                                           supported_interfaces);
                                                 s->ext_initializers(initializers);
                                             }));
}

CORBA::ValueBoxDef_ptr Container_impl::create_value_box(const char *id, const char *name,
                                                        const char *version,
                                                        CORBA::IDLType_ptr original_type_def)
{
    check_kind("create_value_box", kScopes);
    return activate(create_in<ValueBoxDef_impl>(this, _repository, id, name, version,
                                                [&](ValueBoxDef_impl *s) {
                                                    s->original_type_def(original_type_def);
                                                }));
}

CORBA::NativeDef_ptr Container_impl::create_native(const char *id, const char *name,
                                                   const char *version)
{
    // The empty callback is enough because the NativeDef_impl constructor already builds the
    // typecode from the id and name.
    return activate(create_in<NativeDef_impl>(this, _repository, id, name, version,
                                              [](NativeDef_impl *) {}));
}

// --------------------------------------------------------------- modules

ModuleDef_impl::ModuleDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                               const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Module), Contained_impl(c, r, id, name, version),
      Container_impl(c, r)
{
}

// The same pattern serves the other describe() methods: a kind-specific struct gets its common
// fields from fill_common(), then description_of() wraps it together with the kind that tells the
// reader which struct is inside.
CORBA::Contained::Description *ModuleDef_impl::describe()
{
    CORBA::ModuleDescription d;
    fill_common(d, this);
    return description_of(CORBA::dk_Module, d);
}

// Both bases have a deactivate() of their own, so the override must call the two explicitly. With
// one call missing, either the definition's own entry or its role as a scope would not be taken
// down. Structs, exceptions and unions do the same.
void ModuleDef_impl::deactivate()
{
    Contained_impl::deactivate();
    Container_impl::deactivate();
}

// ------------------------------------------------------------- constants

ConstantDef_impl::ConstantDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                                   const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Constant), Contained_impl(c, r, id, name, version)
{
}

// Central guard for a constant without a type: type(), value() and describe() come through here,
// so they raise BAD_INV_ORDER instead of using a nil reference.
IDLType_impl *ConstantDef_impl::type_servant()
{
    if (CORBA::is_nil(_type_def.in()))
        refuse_bad_inv_order(Minor::Unspecified, "constant " + _name + " has no type");
    return servant<IDLType_impl>(_type_def.in(), "constant type");
}

CORBA::TypeCode_ptr ConstantDef_impl::type()
{
    return type_servant()->type();
}

// A nil reference is accepted and clears the type; after that type(), value() and describe()
// refuse until a new one is set. A reference that fails the servant lookup throws before the
// assignment, so the old type stays.
void ConstantDef_impl::type_def(CORBA::IDLType_ptr value)
{
    // Only definitions of this repository: the constant never calls out.
    if (!CORBA::is_nil(value))
        servant<IDLType_impl>(value, "constant type");
    // The caller keeps its own reference, so the member needs a duplicate to own.
    _type_def = CORBA::IDLType::_duplicate(value);
}

CORBA::IDLType_ptr ConstantDef_impl::type_def()
{
    if (CORBA::is_nil(_type_def.in()))
        refuse_bad_inv_order(Minor::Unspecified, "constant " + _name + " has no type");
    return CORBA::IDLType::_duplicate(_type_def.in());
}

// The new value is stored only if its typecode is equivalent to the constant's type. On a mismatch
// a warning is logged, NO_PERMISSION is thrown and the previous value is kept.
void ConstantDef_impl::value(const CORBA::Any &value)
{
    ObjVar<CORBA::TypeCode> mine = type_servant()->type();
    ObjVar<CORBA::TypeCode> given = value.type();
    // equivalent() looks through aliases where equal() would not. With "typedef long Len", a
    // constant of type Len therefore accepts an Any that holds a plain long.
    if (!mine->equivalent(given.in())) {
        if (DOVA::Logger::IsLogged(DOVA::Logger::Warning))
            DOVA::Logger::Stream(DOVA::Logger::Warning)
                << "Warning: Interface Repository: constant " << _name
                << " given a value of another type" << std::endl;
        throw CORBA::NO_PERMISSION(Minor::Unspecified, CORBA::COMPLETED_NO);
    }
    _value = value;
}

CORBA::Contained::Description *ConstantDef_impl::describe()
{
    // Resolved first, so a constant without a type is refused before any of the description is
    // filled.
    IDLType_impl *t = type_servant();
    CORBA::ConstantDescription d;
    fill_common(d, this);
    d.type = t->type();
    d.value = _value;
    return description_of(CORBA::dk_Constant, d);
}

// ------------------------------------------------------------- typedefs

CORBA::Contained::Description *TypedefDef_impl::describe()
{
    CORBA::TypeDescription d;
    fill_common(d, this);
    // Virtual call: the derived definition supplies its own typecode, built or cached in its own
    // way. The kind is likewise asked of the object below, so one body can serve all the
    // definitions that inherit it.
    d.type = type();
    return description_of(def_kind(), d);
}

namespace {

// The checks every struct, exception and union member passes first.
IDLType_impl *check_member(const char *name, CORBA::IDLType_ptr type_def, const std::string &own)
{
    // The name is tested for null and empty before it is compared or put into a message, because
    // building a std::string from a null pointer is undefined.
    if (!name || !*name)
        refuse_bad_param(Minor::Unspecified, "member with an empty name");
    if (same_name(name, own.c_str()))
        refuse_bad_param(Minor::IrNameTaken,
                         std::string("member ") + name + " named like its definition");
    // The servant is returned so that callers can go on to test it, and struct and union can keep
    // it in _member_types, without a second lookup.
    return type_servant(type_def, "member type");
}

// Collects the names a member list occupies in its scope. With once set, a repeated name is listed
// a single time: union members x, x, y give {x, y}. Structs and exceptions pass false, so a repeat
// stays in the list and reaches reserve_names().
template <class Seq>
std::vector<std::string> member_names(const Seq &s, bool once)
{
    std::vector<std::string> r;
    for (CORBA::ULong i = 0; i < s.length(); ++i) {
        std::string n = s[i].name.in();
        bool seen = false;
        if (once) {
            for (const std::string &x : r)
                seen = seen || x == n;
        }
        if (!seen)
            r.push_back(n);
    }
    return r;
}

// Replaces the reserved member names of a scope: the old ones go, the new
// ones come, or on a refusal the old ones come back.
void replace_names(Container_impl *scope, const std::vector<std::string> &old_names,
                   const std::vector<std::string> &new_names)
{
    // The old names go first because the new list often repeats some of them. When members a, b
    // become a, c, the name a would otherwise clash with the definition's own earlier reservation.
    scope->release_names(old_names);
    try {
        scope->reserve_names(new_names);
    } catch (...) {
        // Callers assign _members only after this function returns, so putting the old names back
        // keeps the reservations in step with the member list they still hold.
        scope->reserve_names(old_names);
        throw;
    }
}

}  // namespace

// --------------------------------------------------------------- structs

StructDef_impl::StructDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                               const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Struct), Contained_impl(c, r, id, name, version),
      Container_impl(c, r), _dirty(true), _in_recursion(false)
{
}

// Checks everything first and stores afterwards. Servants are gathered in a local vector, and
// replace_names() is the last step that can refuse, so a bad third member leaves the old members,
// types and names in force.
void StructDef_impl::members(const CORBA::StructMemberSeq &value)
{
    std::vector<IDLType_impl *> types;
    for (CORBA::ULong i = 0; i < value.length(); ++i) {
        IDLType_impl *t = check_member(value[i].name.in(), value[i].type_def.in(), _name);
        check_for_bad_recursion(t);
        types.push_back(t);
    }
    // Must run while _members still holds the old list, since that list says which names to
    // release.
    replace_names(this, member_names(_members, false), member_names(value, false));
    _members = value;
    _member_types = types;
    // The typecode built from the old members no longer matches; the flag is what type() hands to
    // cached_type() to decide on a rebuild.
    _dirty = true;
}

CORBA::StructMemberSeq *StructDef_impl::members()
{
    // Called for its side effect: building the typecode writes the current member typecodes into
    // _members, which are then copied out. The typecode itself is released by the ObjVar, and the
    // caller owns the returned sequence.
    ObjVar<CORBA::TypeCode> tc = type();
    return new CORBA::StructMemberSeq(_members);
}

CORBA::TypeCode_ptr StructDef_impl::type()
{
    return cached_type(_dirty, _in_recursion);
}

// Builds the typecode from the members' own recursive_type() rather than type(), so a definition
// that contains itself can be handled. For a struct Node with a member of type sequence<Node>, the
// descent comes back to Node while the outer call is still in progress; _in_recursion and _id let
// build_type() deal with that inner call instead of descending for ever.
CORBA::TypeCode_ptr StructDef_impl::recursive_type()
{
    return build_type(_in_recursion, _id, [&] {
        // Overwrites the type field stored with each member, so whatever typecode a client sent in
        // its member list is replaced by the one derived from type_def.
        for (CORBA::ULong i = 0; i < _members.length(); ++i)
            _members[i].type = type_servant(_members[i].type_def.in(), "member type")->recursive_type();
        return CORBA::TypeCode::create_struct_tc(_id.c_str(), _name.c_str(), _members);
    });
}

void StructDef_impl::deactivate()
{
    Contained_impl::deactivate();
    Container_impl::deactivate();
}

// ------------------------------------------------------------ exceptions

ExceptionDef_impl::ExceptionDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                                     const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Exception), Contained_impl(c, r, id, name, version),
      Container_impl(c, r)
{
}

// Rebuilt on each call, with no dirty flag, so a change in a member's definition shows up the next
// time somebody asks. The member typecodes in _members are refreshed on the way.
CORBA::TypeCode_ptr ExceptionDef_impl::type()
{
    Depth depth;
    for (CORBA::ULong i = 0; i < _members.length(); ++i)
        _members[i].type = type_of(_members[i].type_def.in(), "member type");
    _type = CORBA::TypeCode::create_exception_tc(_id.c_str(), _name.c_str(), _members);
    // _type keeps its own reference and the caller receives another, which it must release.
    return CORBA::TypeCode::_duplicate(_type.in());
}

// Unlike structs and unions, no recursion check is made: an exception is not an IDLType, so it
// cannot turn up as the type of a member and contain itself.
void ExceptionDef_impl::members(const CORBA::StructMemberSeq &value)
{
    for (CORBA::ULong i = 0; i < value.length(); ++i)
        check_member(value[i].name.in(), value[i].type_def.in(), _name);
    replace_names(this, member_names(_members, false), member_names(value, false));
    _members = value;
}

CORBA::StructMemberSeq *ExceptionDef_impl::members()
{
    // As in StructDef_impl::members(), the call is there to refresh the type fields before they
    // are copied.
    ObjVar<CORBA::TypeCode> tc = type();
    return new CORBA::StructMemberSeq(_members);
}

// Returned by value because it has two uses: describe() wraps it for a single exception, and
// exception_descriptions() places it in a sequence.
CORBA::ExceptionDescription ExceptionDef_impl::description()
{
    CORBA::ExceptionDescription d;
    fill_common(d, this);
    d.type = type();
    return d;
}

CORBA::Contained::Description *ExceptionDef_impl::describe()
{
    return description_of(CORBA::dk_Exception, description());
}

void ExceptionDef_impl::deactivate()
{
    Contained_impl::deactivate();
    Container_impl::deactivate();
}

// ---------------------------------------------------------------- unions

UnionDef_impl::UnionDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                             const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Union), Contained_impl(c, r, id, name, version),
      Container_impl(c, r), _dirty(true), _in_recursion(false)
{
}

// Raises BAD_INV_ORDER when no discriminator is set, so building the union's typecode is refused
// as well. The discriminator_type_def() getter, by contrast, simply returns nil in that state.
CORBA::TypeCode_ptr UnionDef_impl::discriminator_type()
{
    if (CORBA::is_nil(_discriminator_type_def.in()))
        refuse_bad_inv_order(Minor::Unspecified, "union " + _name + " has no discriminator");
    return type_of(_discriminator_type_def.in(), "discriminator type");
}

void UnionDef_impl::discriminator_type_def(CORBA::IDLType_ptr value)
{
    set_type(_discriminator_type_def, value, "discriminator type");
    // The union's typecode embeds the discriminator type, so it has to be rebuilt. Set after
    // set_type(), so a refused type leaves the flag as it was.
    _dirty = true;
}

CORBA::IDLType_ptr UnionDef_impl::discriminator_type_def()
{
    return CORBA::IDLType::_duplicate(_discriminator_type_def.in());
}

// Refuses a default case that could never be chosen because the other members already label every
// discriminator value. Without a default case it returns early and does not need a discriminator.
void UnionDef_impl::check_explicit_default_case(const CORBA::UnionMemberSeq &members)
{
    bool has_default = false;
    for (CORBA::ULong i = 0; i < members.length() && !has_default; ++i) {
        ObjVar<CORBA::TypeCode> lt = members[i].label.type();
        // The default case is marked by a label holding an octet, as the CORBA standard has it;
        // ordinary labels carry the discriminator's own type.
        has_default = lt->kind() == CORBA::tk_octet;
    }
    if (!has_default)
        return;
    ObjVar<CORBA::TypeCode> d = discriminator_type();
    CORBA::ULongLong values;
    switch (d->kind()) {
    case CORBA::tk_boolean:
        values = 2;
        break;
    case CORBA::tk_char:
        values = 256;
        break;
    case CORBA::tk_enum:
        // An enum has as many values as enumerators: with red, green and blue, three labelled
        // members plus a default are refused, two plus a default are accepted.
        values = d->member_count();
        break;
    default:
        values = 4294967295u;
    }
    // One member is the default, so the rest are the labelled ones. For a boolean, TRUE, FALSE and
    // default give 3 - 1 = 2 and are refused, while TRUE and default give 1 and pass. The
    // subtraction cannot wrap, since a default was found and the length is at least 1.
    if (CORBA::ULongLong(members.length()) - 1 == values)
        refuse_intf_repos(Minor::IrDefaultCovered,
                          "union " + _name + " has a default case and every value labelled");
}

// Like the struct setter, it checks the whole list before storing any of it. The default case is
// examined first, against the discriminator already set on this union.
void UnionDef_impl::members(const CORBA::UnionMemberSeq &value)
{
    check_explicit_default_case(value);
    std::vector<IDLType_impl *> types;
    for (CORBA::ULong i = 0; i < value.length(); ++i) {
        IDLType_impl *t = check_member(value[i].name.in(), value[i].type_def.in(), _name);
        // Compares each member with the later ones, so a pair is looked at once; four members make
        // six comparisons.
        for (CORBA::ULong j = i + 1; j < value.length(); ++j) {
            // A repeated name is legal in a union, since "case 1: case 2: long x;" arrives as two
            // members named x with different labels. They must then agree on the type, tested with
            // equivalent() so that an alias of long still matches long.
            if (same_name(value[i].name.in(), value[j].name.in())) {
                IDLType_impl *u = type_servant(value[j].type_def.in(), "member type");
                ObjVar<CORBA::TypeCode> a = t->type();
                ObjVar<CORBA::TypeCode> b = u->type();
                if (!a->equivalent(b.in()))
                    refuse_intf_repos(Minor::IrMemberTypes,
                                      std::string("union members ") + value[i].name.in() +
                                          " of different types");
            }
            if (value[i].label == value[j].label)
                refuse_intf_repos(Minor::IrEqualLabels, "union members with equal labels");
        }
        check_for_bad_recursion(t);
        types.push_back(t);
    }
    // Names are reduced to one occurrence on both sides, so a member listed under several labels
    // is reserved once and released once.
    replace_names(this, member_names(_members, true), member_names(value, true));
    _members = value;
    _member_types = types;
    _dirty = true;
}

CORBA::UnionMemberSeq *UnionDef_impl::members()
{
    ObjVar<CORBA::TypeCode> tc = type();
    return new CORBA::UnionMemberSeq(_members);
}

CORBA::TypeCode_ptr UnionDef_impl::type()
{
    return cached_type(_dirty, _in_recursion);
}

CORBA::TypeCode_ptr UnionDef_impl::recursive_type()
{
    return build_type(_in_recursion, _id, [&] {
        // Fetched before the members, so a union without a discriminator is refused before any
        // member typecode is touched. The ObjVar releases it even if a member lookup throws.
        ObjVar<CORBA::TypeCode> disc = discriminator_type();
        for (CORBA::ULong i = 0; i < _members.length(); ++i)
            _members[i].type = type_servant(_members[i].type_def.in(), "member type")->recursive_type();
        return CORBA::TypeCode::create_union_tc(_id.c_str(), _name.c_str(), disc.in(), _members);
    });
}

void UnionDef_impl::deactivate()
{
    Contained_impl::deactivate();
    Container_impl::deactivate();
}

// ----------------------------------------------------------------- enums

EnumDef_impl::EnumDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                           const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Enum), Contained_impl(c, r, id, name, version)
{
}

// Derived from _members each time, so it gives the names of the list now stored; the release and
// reserve calls below depend on that.
std::vector<std::string> EnumDef_impl::names() const
{
    std::vector<std::string> r;
    for (CORBA::ULong i = 0; i < _members.length(); ++i)
        r.push_back(_members[i].in());
    return r;
}

void EnumDef_impl::members(const CORBA::EnumMemberSeq &value)
{
    std::vector<std::string> fresh;
    for (CORBA::ULong i = 0; i < value.length(); ++i)
        fresh.push_back(value[i].in());
    // Enumerators belong to the scope around the enum: red in an enum declared in module M takes
    // the name red in M. The reservations are therefore swapped in _defined_in, and before
    // _members changes, because names() must still return the old list.
    replace_names(_defined_in, names(), fresh);
    _members = value;
    // Built at once and without a dirty flag: an enum's typecode has no member typecodes that
    // could change later.
    _type = CORBA::TypeCode::create_enum_tc(_id.c_str(), _name.c_str(), _members);
}

void EnumDef_impl::deactivate()
{
    Contained_impl::deactivate();
    // The enumerators live in the enclosing scope, so they must be given back explicitly, or they
    // would stay taken there after the enum is gone.
    _defined_in->release_names(names());
}

// Gives the enumerators back to the scope without taking the enum itself out of service.
void EnumDef_impl::unreserve()
{
    _defined_in->release_names(names());
}

// First half of a move: the names are taken in the new scope while the old one still holds them,
// so a refusal there loses nothing. drop_reservations() is the second half and frees them in the
// old scope.
void EnumDef_impl::move_reservations(Container_impl *, Container_impl *to)
{
    to->reserve_names(names());
}

void EnumDef_impl::drop_reservations(Container_impl *from)
{
    from->release_names(names());
}

// --------------------------------------------------------------- aliases

AliasDef_impl::AliasDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                             const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Alias), Contained_impl(c, r, id, name, version)
{
}

void AliasDef_impl::original_type_def(CORBA::IDLType_ptr value)
{
    // One call updates both the stored reference and _original. type() below works from the
    // reference.
    _original = hold_type(_original_type_def, value, "original type", true);
}

// Not cached, so an alias of a struct follows later changes to that struct's members.
CORBA::TypeCode_ptr AliasDef_impl::type()
{
    Depth depth;
    // Held in an ObjVar because create_alias_tc() does not take over the reference passed to it.
    ObjVar<CORBA::TypeCode> t = type_of(_original_type_def.in(), "original type");
    return CORBA::TypeCode::create_alias_tc(_id.c_str(), _name.c_str(), t.in());
}

// --------------------------------------------------------------- natives

NativeDef_impl::NativeDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                               const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Native), Contained_impl(c, r, id, name, version)
{
    // The id and name are all this typecode needs, so it can be built here, with no setter to wait
    // for.
    _type = CORBA::TypeCode::create_native_tc(_id.c_str(), _name.c_str());
}
