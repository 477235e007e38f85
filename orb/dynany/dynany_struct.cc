// DynStruct_impl: a struct or exception value, one component per member.
#include "dynany_impl.h"

#include <cstring>

namespace DOVA {

using CORBA::Any;
using CORBA::Long;
using CORBA::TypeCode_ptr;
using CORBA::TypeCode_var;
using CORBA::ULong;

namespace {

// Looks through typedefs. The exception flag is written even when the result is false, so it means
// something only after a true result.
bool struct_kind(TypeCode_ptr t, bool &exception)
{
    CORBA::TCKind k = t->unalias()->kind();
    exception = k == CORBA::tk_except;
    return k == CORBA::tk_struct || k == CORBA::tk_except;
}

}  // namespace

DynStruct_impl::DynStruct_impl(TypeCode_ptr tc) : _exception(false)
{
    // Besides checking the kind, this sets _exception, which read and to_any use to choose between
    // the struct and exception calls.
    if (!struct_kind(tc, _exception))
        throw InconsistentTypeCode();
    _type = CORBA::TypeCode::_duplicate(tc);
    TypeCode_ptr u = _type->unalias();
    // Component i stands for member i of the TypeCode. Every method that pairs a name or type with
    // a component depends on this order.
    for (ULong i = 0; i < u->member_count(); ++i) {
        TypeCode_var mt = u->member_type(i);
        adopt(make_dyn_any(mt.in()));
    }
    // A struct or exception without members has no current component.
    if (_elements.empty())
        _index = -1;
}

DynStruct_impl::DynStruct_impl(const Any &a) : _exception(false)
{
    _type = a.type();
    if (!struct_kind(_type, _exception))
        throw InconsistentTypeCode();
    // _exception must be set by now, because read selects its begin and end calls by it.
    read(a, true);
    if (_elements.empty())
        _index = -1;
}

DynStruct_impl::~DynStruct_impl() {}

// The walk of a whole value: new components while the DynAny is made,
// from_any of the existing ones afterwards.
void DynStruct_impl::read(const Any &whole, bool construct)
{
    AnyRewind rewind_at_end{whole};
    TypeCode_var t = whole.type();
    TypeCode_ptr u = t->unalias();
    // An exception value starts with its repository id, which has to be read to reach the members.
    // It is not used further, and the String_var frees it.
    if (_exception) {
        CORBA::String_var id;
        dynany_check(whole.except_get_begin(id.out()), construct, "no exception header");
    } else {
        dynany_check(whole.struct_get_begin(), construct, "no struct");
    }
    // When updating, member_count equals the component count, as from_any has already matched the
    // types, so _elements[i] exists.
    for (ULong i = 0; i < u->member_count(); ++i) {
        TypeCode_var mt = u->member_type(i);
        Any m;
        dynany_read_element(whole, mt, m, construct);
        if (construct)
            adopt(make_dyn_any(m));
        else
            _elements[i]->from_any(m);
    }
    if (_exception)
        dynany_check(whole.except_get_end(), construct, "no exception end");
    else
        dynany_check(whole.struct_get_end(), construct, "no struct end");
}

void DynStruct_impl::from_any(const Any &value)
{
    TypeCode_var t = value.type();
    // The types are compared before anything is read, so a mismatch leaves all members as they
    // were.
    if (!_type->equaltype(t))
        throw TypeMismatch();
    Any whole;
    dynany_whole_copy(value, whole, false);
    read(whole, false);
}

Any *DynStruct_impl::to_any()
{
    CORBA::Any_var a = new Any;
    a->set_type(_type);
    // For an exception the id written comes from the TypeCode, since the components hold members
    // only.
    bool ok = _exception ? a->except_put_begin(_type->unalias()->id()) : a->struct_put_begin();
    // Testing ok in the loop condition stops the walk at the first member that fails, and the end
    // call below is then skipped too.
    for (size_t i = 0; ok && i < _elements.size(); ++i) {
        CORBA::Any_var m = _elements[i]->to_any();
        ok = a->any_put(*m, CORBA::TRUE);
    }
    ok = ok && (_exception ? a->except_put_end() : a->struct_put_end());
    dynany_check(ok, false, "the struct cannot be written");
    return a._retn();
}

char *DynStruct_impl::current_member_name()
{
    // Without this test, an index of -1 would become 4294967295 when converted to ULong for the
    // lookup.
    if (_index < 0)
        throw TypeMismatch();
    // The name belongs to the TypeCode, so the caller gets a copy to free.
    return CORBA::string_dup(_type->unalias()->member_name(ULong(_index)));
}

CORBA::TCKind DynStruct_impl::current_member_kind()
{
    if (_index < 0)
        throw TypeMismatch();
    // The kind is that of the declared type: a member declared through a typedef reports tk_alias,
    // not the kind behind it.
    TypeCode_var mt = _type->unalias()->member_type(ULong(_index));
    return mt->kind();
}

DynamicAny::NameValuePairSeq *DynStruct_impl::get_members()
{
    TypeCode_ptr u = _type->unalias();
    DynamicAny::NameValuePairSeq_var s = new DynamicAny::NameValuePairSeq;
    s->length(ULong(_elements.size()));
    for (ULong i = 0; i < s->length(); ++i) {
        (*s)[i].id = CORBA::string_dup(u->member_name(i));
        CORBA::Any_var m = _elements[i]->to_any();
        (*s)[i].value = *m;
    }
    return s._retn();
}

void DynStruct_impl::set_members(const DynamicAny::NameValuePairSeq &value)
{
    TypeCode_ptr u = _type->unalias();
    // A wrong number of members gives InvalidValue, while a wrong name gives TypeMismatch.
    if (value.length() != u->member_count())
        throw InvalidValue();
    for (ULong i = 0; i < value.length(); ++i) {
        // A null id is treated as an empty string, as strcmp must not be given a null pointer.
        const char *id = value[i].id.in() ? value[i].id.in() : "";
        // Names are compared by position, not searched for: for members a, b the pairs b, a fail
        // at the first one.
        if (std::strcmp(id, u->member_name(i)) != 0)
            throw TypeMismatch();
        _elements[i]->from_any(value[i].value);
    }
    // After a successful set the cursor returns to the first member.
    _index = _elements.empty() ? -1 : 0;
}

DynamicAny::NameDynAnyPairSeq *DynStruct_impl::get_members_as_dyn_any()
{
    TypeCode_ptr u = _type->unalias();
    DynamicAny::NameDynAnyPairSeq_var s = new DynamicAny::NameDynAnyPairSeq;
    s->length(ULong(_elements.size()));
    // Each value is a copy, so changing it does not alter this struct.
    for (ULong i = 0; i < s->length(); ++i) {
        (*s)[i].id = CORBA::string_dup(u->member_name(i));
        (*s)[i].value = _elements[i]->copy();
    }
    return s._retn();
}

void DynStruct_impl::set_members_as_dyn_any(const DynamicAny::NameDynAnyPairSeq &value)
{
    TypeCode_ptr u = _type->unalias();
    if (value.length() != u->member_count())
        throw InvalidValue();
    for (ULong i = 0; i < value.length(); ++i) {
        const char *id = value[i].id.in() ? value[i].id.in() : "";
        // An empty or null id skips the name check here and the pair is matched by position alone,
        // whereas set_members compares even an empty id.
        if (*id && std::strcmp(id, u->member_name(i)) != 0)
            throw TypeMismatch();
        _elements[i]->assign(value[i].value.in());
    }
    _index = _elements.empty() ? -1 : 0;
}

}  // namespace DOVA
