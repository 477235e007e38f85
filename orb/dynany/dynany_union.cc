// DynUnion_impl: the discriminator as component 0 and, when the
// discriminator selects one, the active member as component 1.  The member
// follows the discriminator lazily: it is brought up to date whenever
// component 1 or the component count is about to be used.
#include "dynany_impl.h"

#include <algorithm>
#include <cstring>

namespace DOVA {

using CORBA::Any;
using CORBA::Long;
using CORBA::TypeCode_ptr;
using CORBA::TypeCode_var;
using CORBA::ULong;
using CORBA::ULongLong;

DynUnion_impl::DynUnion_impl(TypeCode_ptr tc) : _active(-1)
{
    if (tc->unalias()->kind() != CORBA::tk_union)
        throw InconsistentTypeCode();
    _type = CORBA::TypeCode::_duplicate(tc);
    TypeCode_ptr u = _type->unalias();
    TypeCode_var dt = u->discriminator_type();
    adopt(make_dyn_any(dt.in()));
    _active = selected();
    if (_active >= 0) {
        TypeCode_var mt = u->member_type(ULong(_active));
        adopt(make_dyn_any(mt.in()));
    }
}

DynUnion_impl::DynUnion_impl(const Any &a) : _active(-1)
{
    _type = a.type();
    if (_type->unalias()->kind() != CORBA::tk_union)
        throw InconsistentTypeCode();
    read(a, true);
}

DynUnion_impl::~DynUnion_impl() {}

Long DynUnion_impl::selected()
{
    CORBA::Any_var d = _elements[0]->to_any();
    return _type->unalias()->member_index(*d);
}

void DynUnion_impl::read(const Any &whole, bool construct)
{
    AnyRewind rewind_at_end{whole};
    TypeCode_var t = whole.type();
    TypeCode_ptr u = t->unalias();
    dynany_check(whole.union_get_begin(), construct, "no union");
    TypeCode_var dt = u->discriminator_type();
    Any d;
    dynany_read_element(whole, dt, d, construct);
    Long idx;
    if (construct) {
        adopt(make_dyn_any(d));
        _active = idx = _type->unalias()->member_index(d);
    } else {
        _elements[0]->from_any(d);
        update_element(1);
        idx = _active;
    }
    if (idx >= 0) {
        dynany_check(whole.union_get_selection(idx), construct, "no such union member");
        TypeCode_var mt = u->member_type(ULong(idx));
        Any m;
        dynany_read_element(whole, mt, m, construct);
        if (construct)
            adopt(make_dyn_any(m));
        else
            _elements[1]->from_any(m);
    }
    dynany_check(whole.union_get_end(), construct, "no union end");
}

bool DynUnion_impl::same_member(Long a, Long b)
{
    if (a == b)
        return true;
    if (a < 0 || b < 0)
        return false;
    // Names tell the members apart; a TypeCode without them (a compact
    // one) gives no such proof, so its entries stay apart.
    TypeCode_ptr u = _type->unalias();
    const char *na = u->member_name(ULong(a));
    if (!*na || std::strcmp(na, u->member_name(ULong(b))) != 0)
        return false;
    TypeCode_var ta = u->member_type(ULong(a));
    TypeCode_var tb = u->member_type(ULong(b));
    return ta->equal(tb.in());
}

void DynUnion_impl::update_element(Long idx)
{
    if (idx != 1)
        return;
    Long n = selected();
    if (same_member(n, _active)) {
        // Another label of the same member: the member and its value stay.
        _active = n;
        return;
    }
    // The member dropped gives up its creation reference (once it was
    // never freed); a reference handed out for it stays usable.
    drop_from(1);
    if (n >= 0) {
        TypeCode_var mt = _type->unalias()->member_type(ULong(n));
        adopt(make_dyn_any(mt.in()));
    }
    _active = n;
    if (_index >= Long(_elements.size()))
        _index = Long(_elements.size()) - 1;
}

void DynUnion_impl::from_any(const Any &value)
{
    TypeCode_var t = value.type();
    if (!_type->equaltype(t))
        throw TypeMismatch();
    Any whole;
    dynany_whole_copy(value, whole, false);
    read(whole, false);
}

Any *DynUnion_impl::to_any()
{
    // The discriminator is written as held and nothing here changes: once
    // a value selecting the default member was rewritten (7 became 0) and
    // the cursor moved, so comparing two DynAnys changed them.
    TypeCode_ptr u = _type->unalias();
    CORBA::Any_var a = new Any;
    a->set_type(_type);
    bool ok = a->union_put_begin();
    CORBA::Any_var d = _elements[0]->to_any();
    ok = ok && a->any_put(*d, CORBA::TRUE);
    Long idx = u->member_index(*d);
    if (ok && idx >= 0) {
        ok = a->union_put_selection(idx);
        CORBA::Any_var m;
        if (same_member(idx, _active) && _elements.size() == 2) {
            m = _elements[1]->to_any();
        } else {
            // The discriminator was changed behind the union's back: the
            // member it selects now has its default value, as the next
            // update will give it, without making that update here.
            TypeCode_var mt = u->member_type(ULong(idx));
            DynamicAny::DynAny_var fresh = make_dyn_any(mt.in());
            m = fresh->to_any();
            fresh->destroy();
        }
        ok = ok && a->any_put(*m, CORBA::TRUE);
    }
    ok = ok && a->union_put_end();
    dynany_check(ok, false, "the union cannot be written");
    return a._retn();
}

CORBA::ULong DynUnion_impl::component_count()
{
    update_element(1);
    return ULong(_elements.size());
}

DynamicAny::DynAny_ptr DynUnion_impl::get_discriminator()
{
    return DynamicAny::DynAny::_duplicate(_elements[0].in());
}

void DynUnion_impl::set_discriminator(DynamicAny::DynAny_ptr d) { _elements[0]->assign(d); }

// The candidate values of a discriminator kind, in order: 0 upward, for a
// signed kind wrapping from the largest to the most negative value and
// ending at -1 (the unsigned count reinterpreted, so nothing overflows).
bool DynUnion_impl::search_label(bool want_default)
{
    TypeCode_ptr u = _type->unalias();
    TypeCode_var dt = u->discriminator_type();
    const CORBA::TCKind k = dt->unalias()->kind();
    const Long def = u->default_index();
    ULongLong total;
    switch (k) {
    case CORBA::tk_enum:
        total = dt->unalias()->member_count();
        break;
    case CORBA::tk_boolean:
        total = 2;
        break;
    case CORBA::tk_char:
        total = 256;
        break;
    case CORBA::tk_wchar:
    case CORBA::tk_short:
    case CORBA::tk_ushort:
        total = 65536;
        break;
    case CORBA::tk_long:
    case CORBA::tk_ulong:
        total = ULongLong(1) << 32;
        break;
    case CORBA::tk_longlong:
    case CORBA::tk_ulonglong:
        total = ~ULongLong(0);
        break;
    default:
        return true;  // no candidates: nothing changes
    }
    // At most member_count values are labels, so among that many plus one
    // candidates one is none: the search ends there or at the last value.
    const ULongLong tries = std::min<ULongLong>(total, ULongLong(u->member_count()) + 1);
    for (ULongLong c = 0; c < tries; ++c) {
        Any cand;
        cand.set_type(dt);
        bool ok;
        switch (k) {
        case CORBA::tk_enum:
            ok = cand.enum_put(ULong(c));
            break;
        case CORBA::tk_boolean:
            ok = cand.insert(Any::from_boolean(c == 0 ? 1 : 0));
            break;
        case CORBA::tk_char:
            ok = cand.insert(Any::from_char(CORBA::Char(c)));
            break;
        case CORBA::tk_wchar:
            ok = cand.insert(Any::from_wchar(CORBA::WChar(c)));
            break;
        case CORBA::tk_short:
            ok = cand.insert(CORBA::Short(CORBA::UShort(c)));
            break;
        case CORBA::tk_ushort:
            ok = cand.insert(CORBA::UShort(c));
            break;
        case CORBA::tk_long:
            ok = cand.insert(CORBA::Long(CORBA::ULong(c)));
            break;
        case CORBA::tk_ulong:
            ok = cand.insert(CORBA::ULong(c));
            break;
        case CORBA::tk_longlong:
            ok = cand.insert(CORBA::LongLong(c));
            break;
        default:
            ok = cand.insert(ULongLong(c));
            break;
        }
        if (!ok)
            continue;
        Long idx = u->member_index(cand);
        if (want_default ? idx == def : idx < 0) {
            _elements[0]->from_any(cand);
            _index = 0;
            return true;
        }
    }
    return false;
}

void DynUnion_impl::set_to_default_member()
{
    if (!search_label(true))
        throw TypeMismatch();
}

void DynUnion_impl::set_to_no_active_member()
{
    if (_type->unalias()->default_index() >= 0)
        throw TypeMismatch();
    if (!search_label(false))
        throw TypeMismatch();
}

CORBA::Boolean DynUnion_impl::has_no_active_member()
{
    if (_type->unalias()->default_index() >= 0)
        return CORBA::FALSE;
    update_element(1);
    return _elements.size() == 1;
}

CORBA::TCKind DynUnion_impl::discriminator_kind()
{
    TypeCode_var t = _elements[0]->type();
    return t->kind();
}

DynamicAny::DynAny_ptr DynUnion_impl::member()
{
    update_element(1);
    if (_elements.size() < 2)
        throw InvalidValue();
    return DynamicAny::DynAny::_duplicate(_elements[1].in());
}

char *DynUnion_impl::member_name()
{
    if (component_count() < 2)
        throw InvalidValue();
    Long n = selected();
    if (n < 0)
        throw InvalidValue();
    return CORBA::string_dup(_type->unalias()->member_name(ULong(n)));
}

CORBA::TCKind DynUnion_impl::member_kind()
{
    update_element(1);
    if (_elements.size() < 2)
        throw InvalidValue();
    TypeCode_var t = _elements[1]->type();
    return t->kind();
}

}  // namespace DOVA
