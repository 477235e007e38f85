// DynSequence_impl and DynArray_impl: one component per element.  A
// sequence's length changes with set_length, set_elements and from_any; an
// array's is its TypeCode's for the object's whole life.
#include "dynany_impl.h"

namespace DOVA {

using CORBA::Any;
using CORBA::Long;
using CORBA::TypeCode_ptr;
using CORBA::TypeCode_var;
using CORBA::ULong;

namespace {

// The elements of both kinds, as Anys and as copies.
DynamicAny::AnySeq *elements_of(std::vector<DynamicAny::DynAny_var> &el)
{
    // The _var owns the sequence while it is filled, so a to_any that throws midway frees it;
    // _retn then passes ownership to the caller.
    DynamicAny::AnySeq_var s = new DynamicAny::AnySeq;
    s->length(ULong(el.size()));
    for (ULong i = 0; i < s->length(); ++i) {
        // to_any returns a new Any that this function owns; the _var frees it once its value is
        // assigned to the slot.
        CORBA::Any_var a = el[i]->to_any();
        (*s)[i] = *a;
    }
    return s._retn();
}

DynamicAny::DynAnySeq *copies_of(std::vector<DynamicAny::DynAny_var> &el)
{
    // The slots receive the result of copy() and not the components themselves, so the caller gets
    // DynAnys of its own.
    DynamicAny::DynAnySeq_var s = new DynamicAny::DynAnySeq;
    s->length(ULong(el.size()));
    for (ULong i = 0; i < s->length(); ++i)
        (*s)[i] = el[i]->copy();
    return s._retn();
}

// Every element is written after the header the caller wrote.
bool put_elements(Any &a, std::vector<DynamicAny::DynAny_var> &el)
{
    // Stops at the first element that cannot be written. Both callers chain this with &&, so the
    // end of the value is then not written either.
    for (DynamicAny::DynAny_var &c : el) {
        CORBA::Any_var m = c->to_any();
        if (!a.any_put(*m, CORBA::TRUE))
            return false;
    }
    return true;
}

}  // namespace

// ------------------------------------------------------------ sequence

DynSequence_impl::DynSequence_impl(TypeCode_ptr tc)
{
    // The kind is tested behind any typedefs, while _type keeps the TypeCode as given, alias
    // included.
    if (tc->unalias()->kind() != CORBA::tk_sequence)
        throw InconsistentTypeCode();
    _type = CORBA::TypeCode::_duplicate(tc);
    // A sequence made from a TypeCode alone starts without elements, so there is no current
    // component.
    _index = -1;
}

DynSequence_impl::DynSequence_impl(const Any &a)
{
    _type = a.type();
    if (_type->unalias()->kind() != CORBA::tk_sequence)
        throw InconsistentTypeCode();
    read(a, true);
    if (_elements.empty())
        _index = -1;
}

DynSequence_impl::~DynSequence_impl() {}

// Serves both the constructor, which adopts a new component for each element read, and from_any,
// which writes into the components already there.
void DynSequence_impl::read(const Any &whole, bool construct)
{
    // Being a local object, its destructor also runs when a check or an element below throws.
    AnyRewind rewind_at_end{whole};
    TypeCode_var t = whole.type();
    TypeCode_var ct = t->unalias()->content_type();
    ULong n = 0;
    dynany_check(whole.seq_get_begin(n), construct, "no sequence");
    // The component count must match before the loop, which indexes _elements up to n. With 2
    // components and 5 incoming elements, three default ones are added first and then all five are
    // overwritten.
    if (!construct && n != _elements.size())
        set_length(n);
    for (ULong i = 0; i < n; ++i) {
        Any e;
        dynany_read_element(whole, ct, e, construct);
        if (construct)
            adopt(make_dyn_any(e));
        else
            _elements[i]->from_any(e);
    }
    dynany_check(whole.seq_get_end(), construct, "no sequence end");
}

void DynSequence_impl::from_any(const Any &value)
{
    TypeCode_var t = value.type();
    // A value of another type is refused before any element is touched.
    if (!_type->equaltype(t))
        throw TypeMismatch();
    // read walks this copy, not the caller's Any.
    Any whole;
    dynany_whole_copy(value, whole, false);
    read(whole, false);
}

Any *DynSequence_impl::to_any()
{
    CORBA::Any_var a = new Any;
    a->set_type(_type);
    // The && chain ends at the first failed step. The check comes afterwards, and the _var frees
    // the half-written Any if it throws.
    bool ok = a->seq_put_begin(ULong(_elements.size())) && put_elements(*a, _elements) &&
              a->seq_put_end();
    dynany_check(ok, false, "the sequence cannot be written");
    return a._retn();
}

ULong DynSequence_impl::get_length() { return ULong(_elements.size()); }

void DynSequence_impl::set_length(ULong len)
{
    TypeCode_ptr u = _type->unalias();
    // A bound of 0 means unbounded. With a bound of 5, length 5 passes and 6 throws before
    // anything has changed.
    if (u->length() != 0 && len > u->length())
        throw InvalidValue();
    const ULong old = ULong(_elements.size());
    if (len < old) {
        // The elements cut off give up their creation reference (once they
        // were never freed); references handed out stay usable.
        drop_from(len);
        // The cursor survives only if it still points at a kept element: cutting to 3 leaves index
        // 2 alone but turns index 4 into -1.
        if (len == 0 || _index >= Long(len))
            _index = -1;
    } else if (len > old) {
        TypeCode_var ct = u->content_type();
        for (ULong i = old; i < len; ++i)
            adopt(make_dyn_any(ct.in()));
        // A cursor that pointed nowhere moves to the first added element, so growing from 2 to 5
        // gives index 2; a valid cursor stays put.
        if (_index < 0)
            _index = Long(old);
    }
}

// Takes over the references in made and leaves its entries nil. Callers must have checked the
// bound and the element types already, as nothing here does.
void DynSequence_impl::replace_all(std::vector<DynamicAny::DynAny_var> &made)
{
    // The old elements give up their creation reference as they go.
    drop_from(0);
    for (DynamicAny::DynAny_var &c : made)
        adopt(c._retn());
    _index = _elements.empty() ? -1 : 0;
}

void DynSequence_impl::set_elements(const DynamicAny::AnySeq &value)
{
    TypeCode_ptr u = _type->unalias();
    if (u->length() != 0 && value.length() > u->length())
        throw InvalidValue();
    TypeCode_var ct = u->content_type();
    // The new elements are built to one side, and the old ones are dropped only after all have
    // accepted their values.
    std::vector<DynamicAny::DynAny_var> made;
    try {
        for (ULong i = 0; i < value.length(); ++i) {
            // Each element takes what an element takes (a reference of a
            // derived interface too, held under the content type); one it
            // refuses leaves the sequence as it was.
            made.push_back(DynamicAny::DynAny_var(make_dyn_any(ct.in())));
            made.back()->from_any(value[i]);
        }
    } catch (...) {
        // This includes the element whose from_any threw, because it was pushed before that call.
        for (DynamicAny::DynAny_var &c : made)
            c->destroy();
        throw;
    }
    replace_all(made);
}

DynamicAny::AnySeq *DynSequence_impl::get_elements() { return elements_of(_elements); }

DynamicAny::DynAnySeq *DynSequence_impl::get_elements_as_dyn_any()
{
    return copies_of(_elements);
}

void DynSequence_impl::set_elements_as_dyn_any(const DynamicAny::DynAnySeq &value)
{
    TypeCode_ptr u = _type->unalias();
    if (u->length() != 0 && value.length() > u->length())
        throw InvalidValue();
    TypeCode_var ct = u->content_type();
    // Everything is checked before the first copy is made. A nil entry is refused here, and
    // equivalent looks through typedefs, so an alias of the content type is accepted.
    for (ULong i = 0; i < value.length(); ++i) {
        if (!value[i].in())
            throw TypeMismatch();
        TypeCode_var et = value[i]->type();
        if (!et->equivalent(ct))
            throw TypeMismatch();
    }
    // Copying comes before replace_all drops the old elements, which matters when value holds
    // components of this same sequence.
    std::vector<DynamicAny::DynAny_var> made;
    try {
        for (ULong i = 0; i < value.length(); ++i)
            made.push_back(DynamicAny::DynAny_var(value[i]->copy()));
    } catch (...) {
        for (DynamicAny::DynAny_var &c : made)
            c->destroy();
        throw;
    }
    replace_all(made);
}

// ------------------------------------------------------------ array

DynArray_impl::DynArray_impl(TypeCode_ptr tc)
{
    if (tc->unalias()->kind() != CORBA::tk_array)
        throw InconsistentTypeCode();
    _type = CORBA::TypeCode::_duplicate(tc);
    TypeCode_ptr u = _type->unalias();
    TypeCode_var ct = u->content_type();
    // An array has all its components from the start, each with its default value; later code
    // relies on the count matching the TypeCode's length.
    for (ULong i = 0; i < u->length(); ++i)
        adopt(make_dyn_any(ct.in()));
    // Only an array of length 0 has no current component.
    if (_elements.empty())
        _index = -1;
}

DynArray_impl::DynArray_impl(const Any &a)
{
    _type = a.type();
    if (_type->unalias()->kind() != CORBA::tk_array)
        throw InconsistentTypeCode();
    read(a, true);
    if (_elements.empty())
        _index = -1;
}

DynArray_impl::~DynArray_impl() {}

void DynArray_impl::read(const Any &whole, bool construct)
{
    AnyRewind rewind_at_end{whole};
    TypeCode_var t = whole.type();
    TypeCode_ptr u = t->unalias();
    TypeCode_var ct = u->content_type();
    dynany_check(whole.array_get_begin(), construct, "no array");
    // The length comes from the TypeCode, not from the value. When updating, it equals the
    // component count because from_any has compared the types first.
    for (ULong i = 0; i < u->length(); ++i) {
        Any e;
        dynany_read_element(whole, ct, e, construct);
        if (construct)
            adopt(make_dyn_any(e));
        else
            _elements[i]->from_any(e);
    }
    dynany_check(whole.array_get_end(), construct, "no array end");
}

void DynArray_impl::from_any(const Any &value)
{
    TypeCode_var t = value.type();
    if (!_type->equaltype(t))
        throw TypeMismatch();
    Any whole;
    dynany_whole_copy(value, whole, false);
    read(whole, false);
}

Any *DynArray_impl::to_any()
{
    CORBA::Any_var a = new Any;
    a->set_type(_type);
    // Begin, elements and end must follow in this order; a failure skips the rest and is reported
    // by the check below.
    bool ok = a->array_put_begin() && put_elements(*a, _elements) && a->array_put_end();
    dynany_check(ok, false, "the array cannot be written");
    return a._retn();
}

DynamicAny::AnySeq *DynArray_impl::get_elements() { return elements_of(_elements); }

void DynArray_impl::set_elements(const DynamicAny::AnySeq &value)
{
    // The count must match exactly, since an array cannot grow or shrink: two values for an array
    // of three are refused before any element changes.
    if (value.length() != _elements.size())
        throw TypeMismatch();
    // Values go into the existing components, so a reference to an element stays attached to the
    // array, whereas a sequence replaces its elements.
    for (ULong i = 0; i < value.length(); ++i)
        _elements[i]->from_any(value[i]);
}

DynamicAny::DynAnySeq *DynArray_impl::get_elements_as_dyn_any() { return copies_of(_elements); }

void DynArray_impl::set_elements_as_dyn_any(const DynamicAny::DynAnySeq &value)
{
    if (value.length() != _elements.size())
        throw TypeMismatch();
    // The existing components are kept and take over the values; the caller's DynAnys are not
    // adopted.
    for (ULong i = 0; i < value.length(); ++i)
        _elements[i]->assign(value[i].in());
}

}  // namespace DOVA
