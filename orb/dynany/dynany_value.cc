// The valuetype DynAnys: the null flag they share, DynValue_impl (one
// component per state member, base members first, each made on first use so
// that a recursive valuetype costs nothing until it is visited) and
// DynValueBox_impl (one component, the boxed content).
//
// The component model is a tree: a value that the Any shares with another
// place of the same Any, or that refers back to itself, has no
// representation and is refused, as is a value whose repository ids do not
// include the TypeCode's (a more derived value under a base TypeCode).
#include "dynany_impl.h"

#include <cstring>

namespace DOVA {

using CORBA::Any;
using CORBA::Long;
using CORBA::TypeCode_ptr;
using CORBA::TypeCode_var;
using CORBA::ULong;

// ------------------------------------------------------------ common

DynValueCommon_impl::DynValueCommon_impl() : _null(true) { _index = -1; }

DynValueCommon_impl::~DynValueCommon_impl() {}

CORBA::Boolean DynValueCommon_impl::is_null() { return _null; }

// Only the flag and the position change. The components stay in _elements, so to_any and the
// accessors go by _null and not by the number of components.
void DynValueCommon_impl::set_to_null()
{
    _null = true;
    _index = -1;
}

void DynValueCommon_impl::set_to_value()
{
    _null = false;
    _index = _elements.empty() ? -1 : 0;
}

// ------------------------------------------------------------ value

DynValue_impl::DynValue_impl(TypeCode_ptr tc)
{
    // The kind is tested behind any typedef, but _type keeps the TypeCode as it was given, and
    // to_any puts that one into its result.
    if (tc->unalias()->kind() != CORBA::tk_value)
        throw InconsistentTypeCode();
    _type = CORBA::TypeCode::_duplicate(tc);
    // This makes empty slots, one per member with the inherited ones counted. Building the
    // components here would never end for a valuetype that contains itself. The value starts null,
    // as the base constructor left it.
    _elements.resize(vtc()->member_count_inherited());
}

DynValue_impl::DynValue_impl(const Any &a)
{
    _type = a.type();
    if (_type->unalias()->kind() != CORBA::tk_value)
        throw InconsistentTypeCode();
    read(a, true);
}

DynValue_impl::~DynValue_impl() {}

// Makes the component of slot idx from the member's TypeCode if the slot is still empty; the
// methods here call it before they use a slot that may be nil. An index of -1 or one past the end
// has no effect, and the sign is tested before the cast to ULong.
void DynValue_impl::update_element(Long idx)
{
    if (idx < 0 || ULong(idx) >= _elements.size() || _elements[size_t(idx)].in())
        return;
    TypeCode_var mt = vtc()->member_type_inherited(ULong(idx));
    set_comp(ULong(idx), make_dyn_any(mt.in()));
}

// Serves both the constructor from an Any and from_any. With construct set, components are built
// from the data and added in member order; without it, the present ones are overwritten in place
// and remain the same objects.
void DynValue_impl::read(const Any &whole, bool construct)
{
    AnyRewind rewind_at_end{whole};
    TypeCode_var t = whole.type();
    TypeCode_ptr u = t->unalias();
    Long id = 0;
    CORBA::Boolean is_ref = CORBA::FALSE;
    // Refused once with an assertion: a value whose ids leave out the
    // TypeCode's, and a value shared within the Any.
    dynany_check(whole.value_get_begin(id, is_ref), construct,
                 "the value is not of the TypeCode's valuetype");
    const ULong n = u->member_count_inherited();
    // A reference with id 0 is the null value, the form that to_any writes with value_put_ref(0).
    // Any other id points to a value met elsewhere in the Any.
    if (is_ref) {
        if (id != 0)
            dynany_refuse(construct, "a value shared within the Any has no DynAny form");
        if (construct) {
            // A null carries no member data, so the slots stay empty as in the TypeCode
            // constructor; set_members can still turn the object into a value later.
            _elements.resize(n);
            _index = -1;
        }
        _null = true;
        return;
    }
    if (construct)
        _elements.reserve(n);
    for (ULong i = 0; i < n; ++i) {
        TypeCode_var mt = u->member_type_inherited(i);
        Any m;
        dynany_read_element(whole, mt, m, construct);
        if (construct) {
            adopt(make_dyn_any(m));
        } else {
            update_element(Long(i));
            _elements[i]->from_any(m);
        }
    }
    dynany_check(whole.value_get_end(id, is_ref), construct, "no value end");
    // The flag is cleared only after the end has been read, so input refused part way does not
    // turn a null into a value.
    _null = false;
    if (construct)
        _index = _elements.empty() ? -1 : 0;
}

void DynValue_impl::from_any(const Any &value)
{
    TypeCode_var t = value.type();
    if (!_type->equaltype(t))
        throw TypeMismatch();
    Any whole;
    dynany_whole_copy(value, whole, false);
    read(whole, false);
}

Any *DynValue_impl::to_any()
{
    CORBA::Any_var a = new Any;
    a->set_type(_type);
    bool ok;
    if (_null) {
        ok = a->value_put_ref(0);
    } else {
        Long id = 0;
        ok = a->value_put_begin(id);
        // The first failed put ends the loop, and the single check below reports it. A nested
        // DynValue_impl made here from its TypeCode starts null and is written as a zero
        // reference, so a recursive type does not expand without end.
        for (ULong i = 0; ok && i < _elements.size(); ++i) {
            update_element(Long(i));
            CORBA::Any_var m = _elements[i]->to_any();
            ok = a->any_put(*m, CORBA::TRUE);
        }
        ok = ok && a->value_put_end(id);
    }
    dynany_check(ok, false, "the value cannot be written");
    return a._retn();
}

char *DynValue_impl::current_member_name()
{
    // A value without members also has position -1; without this test the cast would ask for
    // member 4294967295.
    if (_null || _index < 0)
        throw TypeMismatch();
    return CORBA::string_dup(vtc()->member_name_inherited(ULong(_index)));
}

CORBA::TCKind DynValue_impl::current_member_kind()
{
    if (_null || _index < 0)
        throw TypeMismatch();
    TypeCode_var mt = vtc()->member_type_inherited(ULong(_index));
    return mt->kind();
}

DynamicAny::NameValuePairSeq *DynValue_impl::get_members()
{
    if (_null)
        throw InvalidValue();
    DynamicAny::NameValuePairSeq_var s = new DynamicAny::NameValuePairSeq;
    s->length(ULong(_elements.size()));
    for (ULong i = 0; i < s->length(); ++i) {
        update_element(Long(i));
        (*s)[i].id = CORBA::string_dup(vtc()->member_name_inherited(i));
        CORBA::Any_var m = _elements[i]->to_any();
        (*s)[i].value = *m;
    }
    return s._retn();
}

DynamicAny::NameDynAnyPairSeq *DynValue_impl::get_members_as_dyn_any()
{
    if (_null)
        throw InvalidValue();
    DynamicAny::NameDynAnyPairSeq_var s = new DynamicAny::NameDynAnyPairSeq;
    s->length(ULong(_elements.size()));
    for (ULong i = 0; i < s->length(); ++i) {
        update_element(Long(i));
        (*s)[i].id = CORBA::string_dup(vtc()->member_name_inherited(i));
        (*s)[i].value = _elements[i]->copy();
    }
    return s._retn();
}

namespace {

// A missing or empty name matches whatever member stands at that position, so names may be left
// out; a name that is given must be equal, case included.
bool name_matches(const char *given, const char *member)
{
    return !given || !*given || std::strcmp(given, member) == 0;
}

}  // namespace

// Works on a null value too: the slots were sized at construction, update_element makes the
// missing components, and the flag is cleared once the last pair has been accepted. Pairs go by
// position, inherited members first.
void DynValue_impl::set_members(const DynamicAny::NameValuePairSeq &value)
{
    if (value.length() != _elements.size())
        throw TypeMismatch();
    for (ULong i = 0; i < value.length(); ++i) {
        if (!name_matches(value[i].id.in(), vtc()->member_name_inherited(i)))
            throw TypeMismatch();
        update_element(Long(i));
        _elements[i]->from_any(value[i].value);
    }
    _index = _elements.empty() ? -1 : 0;
    _null = false;
}

void DynValue_impl::set_members_as_dyn_any(const DynamicAny::NameDynAnyPairSeq &value)
{
    if (value.length() != _elements.size())
        throw TypeMismatch();
    for (ULong i = 0; i < value.length(); ++i) {
        if (!name_matches(value[i].id.in(), vtc()->member_name_inherited(i)))
            throw TypeMismatch();
        update_element(Long(i));
        _elements[i]->assign(value[i].value.in());
    }
    _index = _elements.empty() ? -1 : 0;
    _null = false;
}

// ------------------------------------------------------------ value box

DynValueBox_impl::DynValueBox_impl(TypeCode_ptr tc)
{
    if (tc->unalias()->kind() != CORBA::tk_value_box)
        throw InconsistentTypeCode();
    _type = CORBA::TypeCode::_duplicate(tc);
    TypeCode_var ct = _type->unalias()->content_type();
    // The content component is made at once, unlike the members of DynValue_impl. From here on
    // _elements[0] exists even while the box is null, and the other methods use it without a test.
    adopt(make_dyn_any(ct.in()));
}

DynValueBox_impl::DynValueBox_impl(const Any &a)
{
    _type = a.type();
    if (_type->unalias()->kind() != CORBA::tk_value_box)
        throw InconsistentTypeCode();
    read(a, true);
}

DynValueBox_impl::~DynValueBox_impl() {}

void DynValueBox_impl::read(const Any &whole, bool construct)
{
    AnyRewind rewind_at_end{whole};
    TypeCode_var t = whole.type();
    TypeCode_var ct = t->unalias()->content_type();
    Long id = 0;
    CORBA::Boolean is_ref = CORBA::FALSE;
    dynany_check(whole.valuebox_get_begin(id, is_ref), construct,
                 "the value is not of the TypeCode's box");
    if (is_ref) {
        if (id != 0)
            dynany_refuse(construct, "a value shared within the Any has no DynAny form");
        if (construct) {
            adopt(make_dyn_any(ct.in()));
            _index = -1;
        }
        _null = true;
        return;
    }
    Any m;
    dynany_read_element(whole, ct, m, construct);
    if (construct)
        adopt(make_dyn_any(m));
    else
        _elements[0]->from_any(m);
    dynany_check(whole.valuebox_get_end(id, is_ref), construct, "no value box end");
    _null = false;
    if (construct)
        _index = 0;
}

void DynValueBox_impl::from_any(const Any &value)
{
    TypeCode_var t = value.type();
    if (!_type->equaltype(t))
        throw TypeMismatch();
    Any whole;
    dynany_whole_copy(value, whole, false);
    read(whole, false);
}

Any *DynValueBox_impl::to_any()
{
    CORBA::Any_var a = new Any;
    a->set_type(_type);
    bool ok;
    if (_null) {
        ok = a->value_put_ref(0);
    } else {
        Long id = 0;
        CORBA::Any_var m = _elements[0]->to_any();
        // The chain runs left to right and stops at the first failure; the id passes from the
        // begin call to the end call, so the order is fixed.
        ok = a->valuebox_put_begin(id) && a->any_put(*m, CORBA::TRUE) && a->valuebox_put_end(id);
    }
    dynany_check(ok, false, "the value box cannot be written");
    return a._retn();
}

CORBA::Any *DynValueBox_impl::get_boxed_value()
{
    if (_null)
        throw InvalidValue();
    return _elements[0]->to_any();
}

void DynValueBox_impl::set_boxed_value(const Any &boxed)
{
    // from_any comes first: if it throws, a null box stays null and the position is unchanged.
    _elements[0]->from_any(boxed);
    _null = false;
    _index = 0;
}

DynamicAny::DynAny_ptr DynValueBox_impl::get_boxed_value_as_dyn_any()
{
    if (_null)
        throw InvalidValue();
    // The caller gets a copy; a change made to it comes back through set_boxed_value_as_dyn_any.
    return _elements[0]->copy();
}

void DynValueBox_impl::set_boxed_value_as_dyn_any(DynamicAny::DynAny_ptr boxed)
{
    _elements[0]->assign(boxed);
    _null = false;
    _index = 0;
}

}  // namespace DOVA
