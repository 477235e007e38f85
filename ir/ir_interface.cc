// Attributes, operations, interfaces (plain, abstract, local), values,
// value members and value boxes.
#include "ir_impl.h"

using namespace DOVA::IR;
namespace Minor = DOVA::Minor;

namespace {

// Turns an IDLType reference into its servant for this file. Several callers below drop the result
// and make the call only so that an unusable reference is refused before anything is stored; the
// text passed as what says which role the reference played.
IDLType_impl *type_servant(CORBA::Object_ptr ref, const char *what)
{
    return servant<IDLType_impl>(ref, what);
}

const char *const kObjectId = "IDL:omg.org/CORBA/Object:1.0";

// The descriptions of what a contents call listed, through each
// definition's servant.
template <class Impl, class Seq>
void describe_each(const CORBA::ContainedSeq &list, Seq &out)
{
    // The length is set first because a CORBA sequence may only be indexed below its length. Impl
    // must match the kind the list was filtered by, since each entry is looked up as that servant
    // class.
    out.length(list.length());
    for (CORBA::ULong i = 0; i < list.length(); ++i)
        out[i] = servant<Impl>(list[i], "member")->description();
}

// The repository ids of a list of definitions, in order.
template <class Impl>
CORBA::RepositoryIdSeq ids_of(const std::vector<Impl *> &list)
{
    // string_dup gives each element its own copy, which the sequence frees; the definition keeps
    // its own id string. An empty list gives an empty sequence, so a definition without bases
    // needs no special case.
    CORBA::RepositoryIdSeq r;
    r.length(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        r[i] = CORBA::string_dup(list[i]->own_id().c_str());
    return r;
}

void describe_ext_attributes(const CORBA::ContainedSeq &list, CORBA::ExtAttrDescriptionSeq &out)
{
    out.length(list.length());
    for (CORBA::ULong i = 0; i < list.length(); ++i) {
        // describe_attribute returns a heap structure that the caller owns. The _var frees it at
        // the end of each turn, and the assignment below copies the contents into the slot before
        // that happens.
        CORBA::ExtAttributeDescription_var d =
            servant<AttributeDef_impl>(list[i], "attribute")->describe_attribute();
        out[i] = d.in();
    }
}

}  // namespace

// ------------------------------------------------------------ attributes

AttributeDef_impl::AttributeDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                                     const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Attribute), Contained_impl(c, r, id, name, version),
      TypedContained_impl("attribute type")
{
}

// The check comes before the assignment, so a refused list leaves the earlier one in place.
// Exceptions for reading and for writing are separate lists, and changing one does not touch the
// other.
void AttributeDef_impl::get_exceptions(const CORBA::ExceptionDefSeq &value)
{
    check_exceptions(value);
    _get_exceptions = value;
}

void AttributeDef_impl::set_exceptions(const CORBA::ExceptionDefSeq &value)
{
    check_exceptions(value);
    _set_exceptions = value;
}

// This plain form carries no exceptions; describe_attribute is the one that adds them. The type is
// asked for at each call, and the structure takes over the reference that type() returns.
CORBA::AttributeDescription AttributeDef_impl::description()
{
    CORBA::AttributeDescription d;
    fill_common(d, this);
    d.type = type();
    d.mode = _mode;
    return d;
}

CORBA::Contained::Description *AttributeDef_impl::describe()
{
    return description_of(CORBA::dk_Attribute, description());
}

CORBA::ExtAttributeDescription *AttributeDef_impl::describe_attribute()
{
    // The _var owns the structure while it is filled, so an exception thrown by one of the later
    // calls does not leak it. _retn then hands ownership to the caller.
    CORBA::ExtAttributeDescription_var d = new CORBA::ExtAttributeDescription;
    fill_common(d.inout(), this);
    d->type = type();
    d->mode = _mode;
    d->get_exceptions = exception_descriptions(_get_exceptions);
    d->set_exceptions = exception_descriptions(_set_exceptions);
    return d._retn();
}

// ------------------------------------------------------------ operations

OperationDef_impl::OperationDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                                     const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Operation), Contained_impl(c, r, id, name, version)
{
}

// The type code is derived from _result_def at each call and is not stored here, so there is no
// cached copy to refresh when the result definition is replaced.
CORBA::TypeCode_ptr OperationDef_impl::result()
{
    return type_of(_result_def.in(), "result type");
}

void OperationDef_impl::result_def(CORBA::IDLType_ptr value)
{
    set_type(_result_def, value, "result type");
}

// Every type_def is looked up before the list is stored, so one bad parameter rejects the whole
// list and keeps the old one. The type fields are stored as the caller gave them; the reading form
// of params() overwrites them.
void OperationDef_impl::params(const CORBA::ParDescriptionSeq &value)
{
    for (CORBA::ULong i = 0; i < value.length(); ++i)
        type_servant(value[i].type_def.in(), "parameter type");
    _params = value;
}

CORBA::ParDescriptionSeq *OperationDef_impl::params()
{
    // The type_def is authoritative and the type beside it is derived. Each read refreshes the
    // stored types from the definitions, so a stale or wrong type supplied by a caller never
    // leaves through this method. The result is a separate heap copy that the caller must free.
    for (CORBA::ULong i = 0; i < _params.length(); ++i)
        _params[i].type = type_servant(_params[i].type_def.in(), "parameter type")->type();
    return new CORBA::ParDescriptionSeq(_params);
}

void OperationDef_impl::exceptions(const CORBA::ExceptionDefSeq &value)
{
    check_exceptions(value);
    _exceptions = value;
}

CORBA::OperationDescription OperationDef_impl::description()
{
    CORBA::OperationDescription d;
    fill_common(d, this);
    // Goes through params() rather than _params so that the parameter types are refreshed first.
    // The _var frees that copy on return, and the assignment to d.parameters below makes its own.
    CORBA::ParDescriptionSeq_var p = params();
    d.result = result();
    d.mode = _mode;
    d.contexts = _contexts;
    d.parameters = p.in();
    d.exceptions = exception_descriptions(_exceptions);
    return d;
}

CORBA::Contained::Description *OperationDef_impl::describe()
{
    return description_of(CORBA::dk_Operation, description());
}

namespace DOVA {
namespace IR {

CORBA::ExtAttributeDef_ptr make_attribute(Container_impl *in, Repository_impl *repo,
                                          const char *id, const char *name, const char *version,
                                          CORBA::IDLType_ptr type, CORBA::AttributeMode mode,
                                          const CORBA::ExceptionDefSeq &get_exceptions,
                                          const CORBA::ExceptionDefSeq &set_exceptions)
{
    // The callback uses the ordinary setters, so a new attribute passes the same checks as a later
    // change to an existing one. activate is reached only when create_in has returned, so a
    // definition whose setters refuse an argument is not activated.
    return activate(create_in<AttributeDef_impl>(in, repo, id, name, version,
                                                 [&](AttributeDef_impl *s) {
                                                     s->type_def(type);
                                                     s->mode(mode);
                                                     s->get_exceptions(get_exceptions);
                                                     s->set_exceptions(set_exceptions);
                                                 }));
}

CORBA::OperationDef_ptr make_operation(Container_impl *in, Repository_impl *repo, const char *id,
                                       const char *name, const char *version,
                                       CORBA::IDLType_ptr result, CORBA::OperationMode mode,
                                       const CORBA::ParDescriptionSeq &params,
                                       const CORBA::ExceptionDefSeq &exceptions,
                                       const CORBA::ContextIdSeq &contexts)
{
    // A one-way call sends no reply, so nothing may travel back: the result must be void, no
    // exceptions may be declared and each parameter must be PARAM_IN. For example, a void
    // operation with one PARAM_INOUT parameter is refused. The tests run before create_in, so a
    // refusal leaves nothing half made in the container.
    if (mode == CORBA::OP_ONEWAY) {
        // type() returns a reference the caller owns; ObjVar releases it at the end of the block,
        // also when a refusal leaves early.
        ObjVar<CORBA::TypeCode> r = type_servant(result, "result type")->type();
        if (r->kind() != CORBA::tk_void)
            refuse_intf_repos(Minor::IrBadOneway, "one-way operation with a result");
        if (exceptions.length() != 0)
            refuse_intf_repos(Minor::IrBadOneway, "one-way operation with exceptions");
        for (CORBA::ULong i = 0; i < params.length(); ++i) {
            if (params[i].mode != CORBA::PARAM_IN)
                refuse_intf_repos(Minor::IrBadOneway, "one-way operation with an out parameter");
        }
    }
    return activate(create_in<OperationDef_impl>(in, repo, id, name, version,
                                                 [&](OperationDef_impl *s) {
                                                     s->result_def(result);
                                                     s->params(params);
                                                     s->mode(mode);
                                                     s->contexts(contexts);
                                                     s->exceptions(exceptions);
                                                 }));
}

}  // namespace IR
}  // namespace DOVA

// ------------------------------------------------------------ interfaces

InterfaceDef_impl::InterfaceDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                                     const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Interface), Container_impl(c, r),
      Contained_impl(c, r, id, name, version)
{
}

// Searches upwards through the direct bases, depth first. An interface counts as deriving from
// itself, which base_interfaces relies on to refuse an interface named as its own base. A base
// shared by two branches may be visited twice, which costs time but does not change the answer.
bool InterfaceDef_impl::derives_from(const InterfaceDef_impl *d) const
{
    Depth depth;
    if (this == d)
        return true;
    for (const InterfaceDef_impl *b : _bases) {
        if (b->derives_from(d))
            return true;
    }
    return false;
}

// Replaces the whole list of bases. The servants are gathered in a local vector while the checks
// run, and both members are assigned only after the last check, so a refusal halfway leaves the
// old bases. _base_interfaces holds the references and _bases the matching servants in the same
// order; they must change together.
void InterfaceDef_impl::base_interfaces(const CORBA::InterfaceDefSeq &value)
{
    std::vector<InterfaceDef_impl *> bases;
    for (CORBA::ULong i = 0; i < value.length(); ++i) {
        InterfaceDef_impl *b = servant<InterfaceDef_impl>(value[i], "base interface");
        CORBA::DefinitionKind k = b->def_kind();
        // The three kind tests leave these combinations: an abstract interface takes only abstract
        // bases, a local one takes plain or local bases, and a plain one takes plain or abstract
        // bases.
        if (_dk == CORBA::dk_AbstractInterface && k != CORBA::dk_AbstractInterface)
            refuse_bad_param(Minor::IrAbstractWithPlainBase,
                             "abstract interface " + _name + " given a base that is not abstract");
        if (_dk == CORBA::dk_LocalInterface && k == CORBA::dk_AbstractInterface)
            refuse_bad_param(Minor::Unspecified,
                             "local interface " + _name + " given an abstract base");
        if (_dk == CORBA::dk_Interface && k == CORBA::dk_LocalInterface)
            refuse_bad_param(Minor::Unspecified, "interface " + _name + " given a local base");
        // The inheritance graph stays acyclic, so every walk over it ends.
        if (b->derives_from(this))
            refuse_bad_param(Minor::Unspecified,
                             "interface " + _name + " would inherit from itself");
        bases.push_back(b);
    }
    _base_interfaces = value;
    _bases = bases;
}

void InterfaceDef_impl::inherited_scopes(std::vector<Container_impl *> &out)
{
    // assign discards whatever the vector held. Only direct bases are listed, in declaration
    // order.
    out.assign(_bases.begin(), _bases.end());
}

// Tries the interface's own id, then the implicit root that belongs to its kind, then each base in
// turn. A null id matches nothing, and the test for it must stay ahead of the comparisons, which
// would read through the pointer.
CORBA::Boolean InterfaceDef_impl::is_a(const char *interface_id)
{
    Depth depth;
    if (!interface_id)
        return false;
    if (_id == interface_id)
        return true;
    std::string want = interface_id;
    // Only a plain interface answers to Object by itself. A local interface with no bases gives
    // false for that id, but one with a plain base gives true, because the search below reaches
    // the base, which matches here.
    if (want == kObjectId && _dk == CORBA::dk_Interface)
        return true;
    if (want == "IDL:omg.org/CORBA/AbstractBase:1.0" && _dk == CORBA::dk_AbstractInterface)
        return true;
    if (want == "IDL:omg.org/CORBA/LocalObject:1.0" && _dk == CORBA::dk_LocalInterface)
        return true;
    for (InterfaceDef_impl *b : _bases) {
        if (b->is_a(interface_id))
            return true;
    }
    return false;
}

CORBA::Contained::Description *InterfaceDef_impl::describe()
{
    CORBA::InterfaceDescription d;
    fill_common(d, this);
    d.base_interfaces = ids_of(_bases);
    // Passes _dk instead of a fixed kind because abstract and local interfaces share this method
    // and must be reported under their own kinds.
    return description_of(_dk, d);
}

namespace {

// The parts both full descriptions share.
template <class F>
void fill_interface(F &f, InterfaceDef_impl *self, const std::vector<InterfaceDef_impl *> &bases)
{
    // Fills what the plain and extended structures have in common; they are separate types with
    // equal field names, hence the template. Attributes are left to the callers because their
    // element types differ. The false given to contents keeps inherited operations in the list.
    fill_common(f, self);
    f.base_interfaces = ids_of(bases);
    f.type = self->type();
    CORBA::ContainedSeq_var ops = self->contents(CORBA::dk_Operation, false);
    describe_each<OperationDef_impl>(ops.in(), f.operations);
}

}  // namespace

CORBA::InterfaceDef::FullInterfaceDescription *InterfaceDef_impl::describe_interface()
{
    CORBA::InterfaceDef::FullInterfaceDescription_var d =
        new CORBA::InterfaceDef::FullInterfaceDescription;
    fill_interface(d.inout(), this, _bases);
    // Inherited attributes are included here too, since the second argument of contents excludes
    // them only when true. These entries carry no exceptions; describe_ext_interface runs the same
    // query but describes each attribute with its exceptions.
    CORBA::ContainedSeq_var attrs = contents(CORBA::dk_Attribute, false);
    describe_each<AttributeDef_impl>(attrs.in(), d->attributes);
    return d._retn();
}

CORBA::InterfaceAttrExtension::ExtFullInterfaceDescription *InterfaceDef_impl::describe_ext_interface()
{
    CORBA::InterfaceAttrExtension::ExtFullInterfaceDescription_var d =
        new CORBA::InterfaceAttrExtension::ExtFullInterfaceDescription;
    fill_interface(d.inout(), this, _bases);
    CORBA::ContainedSeq_var attrs = contents(CORBA::dk_Attribute, false);
    describe_ext_attributes(attrs.in(), d->attributes);
    return d._retn();
}

// An attribute or operation may not share its name with one of this
// interface or of any base.
void InterfaceDef_impl::check_name(const char *name)
{
    // One level limits the search to this interface and what it inherits, without going into
    // nested scopes. The lookup asks for all kinds and the loop filters them, so a type or
    // constant of the same name does not cause a refusal here.
    CORBA::ContainedSeq_var hits = lookup_name(name ? name : "", 1, CORBA::dk_all, false);
    for (CORBA::ULong i = 0; i < hits->length(); ++i) {
        CORBA::DefinitionKind k = hits[i]->def_kind();
        if (k == CORBA::dk_Attribute || k == CORBA::dk_Operation)
            refuse_bad_param(Minor::IrNameTaken,
                             std::string("name ") + name + " clashes with an inherited one");
    }
}

CORBA::TypeCode_ptr InterfaceDef_impl::type()
{
    // Built afresh on each call from the id and name alone, so changing the bases or contents
    // leaves nothing here to invalidate.
    return CORBA::TypeCode::create_interface_tc(_id.c_str(), _name.c_str());
}

// An interface is both an entry in a container and a container itself. Each of those bases has its
// own deactivate, so the override has to run both; dropping one would leave that half of the
// object's shutdown undone.
void InterfaceDef_impl::deactivate()
{
    Contained_impl::deactivate();
    Container_impl::deactivate();
}

// The kind passed to IRObject_impl is what sets this class apart in the shared interface code:
// base_interfaces and is_a branch on _dk, not on the C++ class.
AbstractInterfaceDef_impl::AbstractInterfaceDef_impl(Container_impl *c, Repository_impl *r,
                                                     const char *id, const char *name,
                                                     const char *version)
    : IRObject_impl(CORBA::dk_AbstractInterface), Container_impl(c, r),
      Contained_impl(c, r, id, name, version), InterfaceDef_impl()
{
    // An abstract interface needs its own type code kind. Only the id and name go into it, so it
    // can be built here, before bases or contents are set.
    _type = CORBA::TypeCode::create_abstract_interface_tc(_id.c_str(), _name.c_str());
}

LocalInterfaceDef_impl::LocalInterfaceDef_impl(Container_impl *c, Repository_impl *r,
                                               const char *id, const char *name,
                                               const char *version)
    : IRObject_impl(CORBA::dk_LocalInterface), Container_impl(c, r),
      Contained_impl(c, r, id, name, version), InterfaceDef_impl()
{
    _type = CORBA::TypeCode::create_local_interface_tc(_id.c_str(), _name.c_str());
}

// --------------------------------------------------------- value members

ValueMemberDef_impl::ValueMemberDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                                         const char *name, const char *version)
    : IRObject_impl(CORBA::dk_ValueMember), Contained_impl(c, r, id, name, version),
      TypedContained_impl("member type")
{
}

CORBA::ValueMember ValueMemberDef_impl::description()
{
    CORBA::ValueMember d;
    fill_common(d, this);
    // type() hands over an owned reference, so it is stored as it is. _type_def stays with this
    // member definition, so the next line must duplicate it; otherwise both owners would release
    // the same reference.
    d.type = type();
    d.type_def = CORBA::IDLType::_duplicate(_type_def.in());
    d.access = _access;
    return d;
}

CORBA::Contained::Description *ValueMemberDef_impl::describe()
{
    return description_of(CORBA::dk_ValueMember, description());
}

// ---------------------------------------------------------------- values

ValueDef_impl::ValueDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                             const char *name, const char *version)
    : IRObject_impl(CORBA::dk_Value), Container_impl(c, r), Contained_impl(c, r, id, name, version)
{
}

// Follows the concrete base and the abstract bases, and counts a value as deriving from itself.
// Supported interfaces are left out because they are a different kind of definition and cannot
// lead back to a value. Both base setters use this to keep inheritance free of cycles.
bool ValueDef_impl::derives_from(const ValueDef_impl *d) const
{
    Depth depth;
    if (this == d)
        return true;
    if (_base && _base->derives_from(d))
        return true;
    for (const ValueDef_impl *b : _abstract_bases) {
        if (b->derives_from(d))
            return true;
    }
    return false;
}

void ValueDef_impl::supported_interfaces(const CORBA::InterfaceDefSeq &value)
{
    std::vector<InterfaceDef_impl *> list;
    int plain = 0;
    for (CORBA::ULong i = 0; i < value.length(); ++i) {
        InterfaceDef_impl *s = servant<InterfaceDef_impl>(value[i], "supported interface");
        // Counts only dk_Interface entries and refuses on the second. With a plain A, an abstract
        // B and a plain C, plain goes 1, 1, 2 and C triggers the refusal. The same plain interface
        // listed twice is refused as well, as entries are counted without comparing them.
        if (s->def_kind() == CORBA::dk_Interface && ++plain == 2)
            refuse_bad_param(Minor::IrTwoPlainSupported,
                             "value " + _name + " supporting two non-abstract interfaces");
        list.push_back(s);
    }
    // _dirty is not set because the value's type code, as recursive_type builds it, does not
    // mention supported interfaces. The references and the servant list are replaced together,
    // after the checks.
    _supported_interfaces = value;
    _supported = list;
}

void ValueDef_impl::ext_initializers(const CORBA::ExtInitializerSeq &value)
{
    // The first pass only checks, so a bad member type or exception anywhere in the list is
    // refused before the work on the copy starts.
    for (CORBA::ULong i = 0; i < value.length(); ++i) {
        for (CORBA::ULong j = 0; j < value[i].members.length(); ++j)
            type_servant(value[i].members[j].type_def.in(), "initializer member type");
        check_exceptions(value[i].exceptions_def);
    }
    // Works on a copy because the argument is const and the member types have to be filled in.
    // Each type is taken from its type_def, overriding what the caller put there. Unlike operation
    // parameters, these types are fixed when set and are not refreshed on reading.
    CORBA::ExtInitializerSeq list = value;
    for (CORBA::ULong i = 0; i < list.length(); ++i) {
        for (CORBA::ULong j = 0; j < list[i].members.length(); ++j)
            list[i].members[j].type =
                type_servant(list[i].members[j].type_def.in(), "initializer member type")->type();
    }
    _initializers = list;
}

// Converts the short form to the extended one and lets ext_initializers do the checking and
// storing. The exception lists stay empty, so calling this on a value whose initializers had
// exceptions replaces them with initializers that have none.
void ValueDef_impl::initializers(const CORBA::InitializerSeq &value)
{
    CORBA::ExtInitializerSeq ext;
    ext.length(value.length());
    for (CORBA::ULong i = 0; i < value.length(); ++i) {
        ext[i].name = CORBA::string_dup(value[i].name.in());
        ext[i].members = value[i].members;
    }
    ext_initializers(ext);
}

CORBA::InitializerSeq *ValueDef_impl::initializers()
{
    // Gives the short form, which has no place for exceptions. A caller who reads this and writes
    // it back through the setter above therefore loses them; _initializers keeps the full data.
    CORBA::InitializerSeq_var r = new CORBA::InitializerSeq;
    r->length(_initializers.length());
    for (CORBA::ULong i = 0; i < _initializers.length(); ++i) {
        r[i].name = CORBA::string_dup(_initializers[i].name.in());
        r[i].members = _initializers[i].members;
    }
    return r._retn();
}

// A nil reference removes the base and skips the lookup. Otherwise a base that already derives
// from this value is refused: if B has base A, making B the base of A finds A by walking up from
// B.
void ValueDef_impl::base_value(CORBA::ValueDef_ptr value)
{
    ValueDef_impl *b = nullptr;
    if (!CORBA::is_nil(value)) {
        b = servant<ValueDef_impl>(value, "base value");
        if (b->derives_from(this))
            refuse_bad_param(Minor::Unspecified, "value " + _name + " would inherit from itself");
    }
    // The type code contains the base's type code, so the cached one is out of date. _base_value
    // needs its own duplicate because the caller keeps the reference passed in.
    _dirty = true;
    _base_value = CORBA::ValueDef::_duplicate(value);
    _base = b;
}

void ValueDef_impl::abstract_base_values(const CORBA::ValueDefSeq &value)
{
    std::vector<ValueDef_impl *> list;
    for (CORBA::ULong i = 0; i < value.length(); ++i) {
        ValueDef_impl *b = servant<ValueDef_impl>(value[i], "abstract base value");
        if (b->derives_from(this))
            refuse_bad_param(Minor::Unspecified, "value " + _name + " would inherit from itself");
        list.push_back(b);
    }
    // The type code built in recursive_type names only the concrete base, so changing this list
    // does not set _dirty.
    _abstract_base_values = value;
    _abstract_bases = list;
}

void ValueDef_impl::check_flags(bool custom, bool abstract, bool truncatable)
{
    // A value has one modifier at most.
    if (int(custom) + int(abstract) + int(truncatable) > 1)
        refuse_bad_param(Minor::Unspecified,
                         "value " + _name + " given more than one of custom, abstract, truncatable");
}

// The check uses the new value together with the two stored flags, before storing. Changing a
// custom value to abstract thus takes two calls in order: is_custom(false), then
// is_abstract(true). The other way round, the sum in check_flags is 2 and the call is refused.
void ValueDef_impl::is_abstract(CORBA::Boolean value)
{
    check_flags(_is_custom, value, _is_truncatable);
    _is_abstract = value;
    _dirty = true;
}

void ValueDef_impl::is_custom(CORBA::Boolean value)
{
    check_flags(value, _is_abstract, _is_truncatable);
    _is_custom = value;
    _dirty = true;
}

void ValueDef_impl::is_truncatable(CORBA::Boolean value)
{
    check_flags(_is_custom, _is_abstract, value);
    _is_truncatable = value;
    _dirty = true;
}

CORBA::Boolean ValueDef_impl::is_a(const char *id)
{
    Depth depth;
    if (!id)
        return false;
    // Every value answers to ValueBase, whatever its modifiers. Other ids are searched for in the
    // abstract bases, then the supported interfaces, then the concrete base. Because interfaces
    // are included, a value that supports a plain interface also answers true to the Object id.
    if (_id == id || std::string(id) == "IDL:omg.org/CORBA/ValueBase:1.0")
        return true;
    for (ValueDef_impl *b : _abstract_bases) {
        if (b->is_a(id))
            return true;
    }
    for (InterfaceDef_impl *s : _supported) {
        if (s->is_a(id))
            return true;
    }
    return _base ? _base->is_a(id) : false;
}

void ValueDef_impl::inherited_scopes(std::vector<Container_impl *> &out)
{
    // Scopes are listed as abstract bases, supported interfaces, then the concrete base if there
    // is one. assign clears the vector first and insert then appends, so the order of these two
    // calls matters.
    out.assign(_abstract_bases.begin(), _abstract_bases.end());
    out.insert(out.end(), _supported.begin(), _supported.end());
    if (_base)
        out.push_back(_base);
}

CORBA::ValueDescription ValueDef_impl::description()
{
    CORBA::ValueDescription d;
    fill_common(d, this);
    d.is_abstract = _is_abstract;
    d.is_custom = _is_custom;
    d.is_truncatable = _is_truncatable;
    d.supported_interfaces = ids_of(_supported);
    d.abstract_base_values = ids_of(_abstract_bases);
    // A value with no concrete base reports an empty string, since the field holds an id and not a
    // reference.
    d.base_value = CORBA::string_dup(_base ? _base->own_id().c_str() : "");
    return d;
}

CORBA::Contained::Description *ValueDef_impl::describe()
{
    return description_of(CORBA::dk_Value, description());
}

namespace {

// The parts both full descriptions share.
template <class F>
void fill_value(F &f, const CORBA::ValueDescription &d, CORBA::TypeCode_ptr type,
                Container_impl *self)
{
    // Copies the fields one by one because F is an unrelated structure that merely shares field
    // names with ValueDescription. Initializers and attributes are absent as their types differ
    // between the two full descriptions.
    f.name = CORBA::string_dup(d.name.in());
    f.id = CORBA::string_dup(d.id.in());
    f.defined_in = CORBA::string_dup(d.defined_in.in());
    f.version = CORBA::string_dup(d.version.in());
    f.is_abstract = d.is_abstract;
    f.is_custom = d.is_custom;
    f.is_truncatable = d.is_truncatable;
    f.abstract_base_values = d.abstract_base_values;
    f.supported_interfaces = d.supported_interfaces;
    f.base_value = CORBA::string_dup(d.base_value.in());
    // The caller passes the owned reference returned by type(), and this assignment takes it over
    // without duplicating. A caller passing a borrowed reference would cause it to be released
    // twice.
    f.type = type;
    CORBA::ContainedSeq_var ops = self->contents(CORBA::dk_Operation, false);
    describe_each<OperationDef_impl>(ops.in(), f.operations);
    CORBA::ContainedSeq_var members = self->contents(CORBA::dk_ValueMember, false);
    describe_each<ValueMemberDef_impl>(members.in(), f.members);
}

}  // namespace

CORBA::ValueDef::FullValueDescription *ValueDef_impl::describe_value()
{
    CORBA::ValueDef::FullValueDescription_var f = new CORBA::ValueDef::FullValueDescription;
    fill_value(f.inout(), description(), type(), this);
    // initializers() returns a heap copy without exceptions, which the _var frees after the
    // assignment has copied it. The extended form below can assign _initializers directly because
    // the types match.
    CORBA::InitializerSeq_var init = initializers();
    f->initializers = init.in();
    CORBA::ContainedSeq_var attrs = contents(CORBA::dk_Attribute, false);
    describe_each<AttributeDef_impl>(attrs.in(), f->attributes);
    return f._retn();
}

CORBA::ExtValueDef::ExtFullValueDescription *ValueDef_impl::describe_ext_value()
{
    CORBA::ExtValueDef::ExtFullValueDescription_var f =
        new CORBA::ExtValueDef::ExtFullValueDescription;
    fill_value(f.inout(), description(), type(), this);
    f->initializers = _initializers;
    CORBA::ContainedSeq_var attrs = contents(CORBA::dk_Attribute, false);
    describe_ext_attributes(attrs.in(), f->attributes);
    return f._retn();
}

void ValueDef_impl::check_name(const char *name)
{
    static const CORBA::DefinitionKind kinds[] = {CORBA::dk_Operation, CORBA::dk_Attribute,
                                                  CORBA::dk_ValueMember};
    // The lookup takes one kind at a time, so it runs once for each kind that shares the name
    // space of a value. A nested type of the same name is not among them and does not count as a
    // clash.
    for (CORBA::DefinitionKind k : kinds) {
        CORBA::ContainedSeq_var hits = lookup_name(name ? name : "", 1, k, false);
        if (hits->length() > 0)
            refuse_bad_param(Minor::IrNameTaken,
                             std::string("name ") + name + " clashes with an inherited one");
    }
}

CORBA::ValueMemberDef_ptr ValueDef_impl::create_value_member(const char *id, const char *name,
                                                             const char *version,
                                                             CORBA::IDLType_ptr type,
                                                             CORBA::Visibility access)
{
    // The name is checked before anything is created. _dirty is set only once the member exists,
    // since members are part of the type code, and a refused member leaves the cached type valid.
    check_name(name);
    ValueMemberDef_impl *m = create_in<ValueMemberDef_impl>(this, _containing_repository, id, name,
                                                            version, [&](ValueMemberDef_impl *s) {
                                                                s->type_def(type);
                                                                s->access(access);
                                                            });
    _dirty = true;
    return activate(m);
}

CORBA::TypeCode_ptr ValueDef_impl::type()
{
    // _dirty says whether the stored type code is out of date. Code that changes something
    // recursive_type puts into the type code, such as the base, a modifier or the members, must
    // set it, or callers keep getting the old one.
    return cached_type(_dirty, _in_recursion);
}

CORBA::TypeCode_ptr ValueDef_impl::recursive_type()
{
    return build_type(_in_recursion, _id, [&] {
        ObjVar<CORBA::TypeCode> base;
        // With no concrete base, base stays nil, which is how create_value_tc is told that there
        // is none.
        if (_base)
            base = type_servant(_base_value.in(), "base value")->type();
        CORBA::ValueMemberSeq members;
        // Picks the state members out of the mixed contents and keeps their order, which is part
        // of the type code's meaning. With an operation, member a, an attribute and member b, the
        // result has length 2, with a at 0 and b at 1.
        for (const _name_entry &e : _contents) {
            ValueMemberDef_impl *v = dynamic_cast<ValueMemberDef_impl *>(e.value);
            if (!v)
                continue;
            CORBA::ULong n = members.length();
            members.length(n + 1);
            CORBA::IDLType_var td = v->type_def();
            // A value may have members whose types lead back to it, as in a linked list. Member
            // types are therefore asked for through recursive_type and not type, so that the
            // recursion state handed to build_type comes into play. The _var td keeps the type
            // definition referenced meanwhile.
            members[n].type = type_servant(td.in(), "member type")->recursive_type();
            members[n].name = CORBA::string_dup(v->own_name().c_str());
            members[n].id = CORBA::string_dup(v->own_id().c_str());
            members[n].access = v->access();
        }
        // check_flags lets at most one of the three flags be set, so the order of these tests does
        // not affect the result.
        CORBA::ValueModifier mod = _is_abstract      ? CORBA::VM_ABSTRACT
                                   : _is_custom      ? CORBA::VM_CUSTOM
                                   : _is_truncatable ? CORBA::VM_TRUNCATABLE
                                                     : CORBA::VM_NONE;
        return CORBA::TypeCode::create_value_tc(_id.c_str(), _name.c_str(), mod, base.in(),
                                                members);
    });
}

void ValueDef_impl::deactivate()
{
    Contained_impl::deactivate();
    Container_impl::deactivate();
}

// ------------------------------------------------------------ value boxes

ValueBoxDef_impl::ValueBoxDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                                   const char *name, const char *version)
    : IRObject_impl(CORBA::dk_ValueBox), Contained_impl(c, r, id, name, version)
{
}

void ValueBoxDef_impl::original_type_def(CORBA::IDLType_ptr value)
{
    // The new boxed type is taken before _dirty is set. The type code itself is not built here but
    // on the next call to type().
    _original = hold_type(_original_type_def, value, "boxed type", false);
    _dirty = true;
}

CORBA::TypeCode_ptr ValueBoxDef_impl::type()
{
    Depth depth;
    // Rebuilds only after a change. _dirty is cleared last, so if getting the boxed type or
    // creating the code throws, the next call tries again instead of returning an outdated _type.
    if (_dirty) {
        ObjVar<CORBA::TypeCode> t = type_of(_original_type_def.in(), "boxed type");
        _type = CORBA::TypeCode::create_value_box_tc(_id.c_str(), _name.c_str(), t.in());
        _dirty = false;
    }
    // The cached type code stays owned by this object; the caller gets its own reference to
    // release.
    return CORBA::TypeCode::_duplicate(_type.in());
}
