// The DynAnys without components of their own: basic values, fixed-point
// decimals and enumerations.  Each is its own single component, so the
// base's insert and get families act on the value itself.
#include "dynany_impl.h"

#include <cstring>
#include <string>

namespace DOVA {

using CORBA::Any;
using CORBA::Boolean;
using CORBA::Long;
using CORBA::TypeCode_ptr;
using CORBA::TypeCode_var;
using CORBA::ULong;

namespace {

bool basic_kind(CORBA::TCKind k)
{
    switch (k) {
    case CORBA::tk_null:
    case CORBA::tk_void:
    case CORBA::tk_short:
    case CORBA::tk_long:
    case CORBA::tk_ushort:
    case CORBA::tk_ulong:
    case CORBA::tk_float:
    case CORBA::tk_double:
    case CORBA::tk_boolean:
    case CORBA::tk_char:
    case CORBA::tk_octet:
    case CORBA::tk_any:
    case CORBA::tk_TypeCode:
    case CORBA::tk_objref:
    case CORBA::tk_string:
    case CORBA::tk_longlong:
    case CORBA::tk_ulonglong:
    case CORBA::tk_longdouble:
    case CORBA::tk_wchar:
    case CORBA::tk_wstring:
        return true;
    default:
        return false;
    }
}

// The zero value of a basic type, inserted into an Any already given the
// type with set_type.
bool put_default(Any &a, TypeCode_ptr u)
{
    switch (u->kind()) {
    case CORBA::tk_null:
    case CORBA::tk_void:
        return true;
    case CORBA::tk_short:
        return a.insert(CORBA::Short(0));
    case CORBA::tk_long:
        return a.insert(CORBA::Long(0));
    case CORBA::tk_ushort:
        return a.insert(CORBA::UShort(0));
    case CORBA::tk_ulong:
        return a.insert(CORBA::ULong(0));
    case CORBA::tk_longlong:
        return a.insert(CORBA::LongLong(0));
    case CORBA::tk_ulonglong:
        return a.insert(CORBA::ULongLong(0));
    case CORBA::tk_float:
        return a.insert(CORBA::Float(0));
    case CORBA::tk_double:
        return a.insert(CORBA::Double(0));
    case CORBA::tk_longdouble:
        return a.insert(CORBA::LongDouble(0));
    case CORBA::tk_boolean:
        return a.insert(Any::from_boolean(0));
    case CORBA::tk_char:
        return a.insert(Any::from_char(0));
    case CORBA::tk_octet:
        return a.insert(Any::from_octet(0));
    case CORBA::tk_wchar:
        return a.insert(Any::from_wchar(0));
    case CORBA::tk_any:
        return a.insert(Any());
    case CORBA::tk_TypeCode:
        return a.insert(CORBA::_tc_null);
    case CORBA::tk_objref:
        return a.insert(Any::from_object(nullptr, ""));
    case CORBA::tk_string:
        return a.insert(Any::from_string("", u->length()));
    case CORBA::tk_wstring: {
        static const CORBA::WChar empty[1] = {0};
        return a.insert(Any::from_wstring(empty, u->length()));
    }
    default:
        return false;
    }
}

}  // namespace

// ------------------------------------------------------------ DynBasic_impl

DynBasic_impl::DynBasic_impl(TypeCode_ptr tc)
{
    _type = CORBA::TypeCode::_duplicate(tc);
    TypeCode_ptr u = _type->unalias();
    if (!basic_kind(u->kind()))
        throw InconsistentTypeCode();
    _value.set_type(_type);
    dynany_check(put_default(_value, u), true, "no default value for the type");
}

DynBasic_impl::DynBasic_impl(const Any &a)
{
    _type = a.type();
    if (!basic_kind(_type->unalias()->kind()))
        throw InconsistentTypeCode();
    take(a, true);
}

DynBasic_impl::~DynBasic_impl() {}

void DynBasic_impl::take(const Any &value, bool construct)
{
    Any whole;
    dynany_whole_copy(value, whole, construct);
    TypeCode_var t = value.type();
    if (_type->unalias()->kind() == CORBA::tk_objref) {
        // A reference of any interface is taken, but held under the type
        // this DynAny was made for: a parent writing this component into
        // its own value must find the member's declared TypeCode (once the
        // other interface's TypeCode was kept and the parent's to_any
        // asserted).
        CORBA::Object_ptr o = nullptr;
        dynany_check(whole >>= Any::to_object(o), construct, "no object reference in the Any");
        Any v;
        v.set_type(_type);
        bool ok = v.insert(Any::from_object(o, ""));
        CORBA::release(o);
        dynany_check(ok, construct, "the reference cannot be held");
        _value = v;
        return;
    }
    _value = whole;
}

void DynBasic_impl::from_any(const Any &value)
{
    TypeCode_var t = value.type();
    bool refs = _type->unalias()->kind() == CORBA::tk_objref &&
                t->unalias()->kind() == CORBA::tk_objref;
    if (!refs && !_type->equaltype(t))
        throw TypeMismatch();
    take(value, false);
}

Any *DynBasic_impl::to_any() { return new Any(_value); }

// ------------------------------------------------------------ DynFixed_impl

namespace {

// A zero of the type's digits and scale.  FixedBase's assignment keeps the
// target's shape, so the member is built with the shape from the start.
FixedBase fixed_zero(TypeCode_ptr t)
{
    TypeCode_ptr u = t->unalias();
    if (u->kind() != CORBA::tk_fixed)
        throw InconsistentTypeCode();
    // The exact arithmetic holds at most that many digits.
    if (u->fixed_digits() > FixedBase::MaxDigits)
        throw InconsistentTypeCode();
    return FixedBase(u->fixed_digits(), u->fixed_scale());
}

FixedBase fixed_zero(const Any &a)
{
    TypeCode_var t = a.type();
    return fixed_zero(t.in());
}

}  // namespace

DynFixed_impl::DynFixed_impl(TypeCode_ptr tc) : _fixed(fixed_zero(tc))
{
    _type = CORBA::TypeCode::_duplicate(tc);
    _index = -1;
}

DynFixed_impl::DynFixed_impl(const Any &a) : _fixed(fixed_zero(a))
{
    _type = a.type();
    take(a, true);
    _index = -1;
}

DynFixed_impl::~DynFixed_impl() {}

void DynFixed_impl::take(const Any &value, bool construct)
{
    Any whole;
    dynany_whole_copy(value, whole, construct);
    FixedBase f(_fixed.fixed_digits(), _fixed.fixed_scale());
    dynany_check(whole >>= Any::to_fixed(f, f.fixed_digits(), f.fixed_scale()), construct,
                 "no fixed value in the Any");
    _fixed = f;
}

void DynFixed_impl::from_any(const Any &value)
{
    TypeCode_var t = value.type();
    if (!_type->equaltype(t))
        throw TypeMismatch();
    take(value, false);
}

Any *DynFixed_impl::to_any()
{
    Any *a = new Any;
    a->set_type(_type);
    bool ok = a->insert(Any::from_fixed(_fixed, _fixed.fixed_digits(), _fixed.fixed_scale()));
    if (!ok) {
        delete a;
        dynany_refuse(false, "the fixed value cannot be written");
    }
    return a;
}

char *DynFixed_impl::get_value()
{
    // All digits of the type, leading zeros kept, never an exponent.
    const int d = _fixed.fixed_digits();
    const int s = _fixed.fixed_scale();
    FixedBase::FixedValue *v = _fixed.to_digits();
    std::string digits;
    bool nonzero = false;
    for (int i = 0; i < d; ++i) {
        digits += char('0' + (*v)[CORBA::ULong(i)]);
        nonzero = nonzero || (*v)[CORBA::ULong(i)] != 0;
    }
    bool neg = (*v)[CORBA::ULong(d)] != 0 && nonzero;
    delete v;
    std::string text = neg ? "-" : "";
    if (s > d) {
        text += "." + std::string(size_t(s - d), '0') + digits;
    } else if (s > 0) {
        text += digits.substr(0, size_t(d - s)) + "." + digits.substr(size_t(d - s));
    } else {
        text += digits.empty() ? std::string("0") : digits;
        if (s < 0)
            text += std::string(size_t(-s), '0');
    }
    return CORBA::string_dup(text.c_str());
}

CORBA::Boolean DynFixed_impl::set_value(const char *val)
{
    // Read exactly: a fixed literal (blanks around it, a sign, digits with
    // at most one point, an optional d or D) and nothing else.  Once any
    // text was read as far as it looked like a number and high digits were
    // dropped silently.
    if (!val)
        throw TypeMismatch();
    const char *p = val;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    std::string ip, fp;
    while (*p >= '0' && *p <= '9')
        ip += *p++;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9')
            fp += *p++;
    }
    if (ip.empty() && fp.empty())
        throw TypeMismatch();
    if (*p == 'd' || *p == 'D')
        ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p)
        throw TypeMismatch();

    const int d = _fixed.fixed_digits();
    const int s = _fixed.fixed_scale();
    // kept: the digits of value * 10^s down to the units; next: the digit
    // after them, which rounds half away from zero.
    // dropped: the digits below the scale, which the caller is told of.
    std::string kept, dropped;
    char next = '0';
    if (s >= 0) {
        std::string f = fp;
        if (f.size() < size_t(s) + 1)
            f.append(size_t(s) + 1 - f.size(), '0');
        kept = ip + f.substr(0, size_t(s));
        next = f[size_t(s)];
        dropped = f.substr(size_t(s));
    } else {
        const size_t k = size_t(-s);
        if (ip.size() >= k) {
            kept = ip.substr(0, ip.size() - k);
            next = ip[ip.size() - k];
            dropped = ip.substr(ip.size() - k) + fp;
        } else {
            dropped = ip + fp;
        }
    }
    const bool exact = dropped.find_first_not_of('0') == std::string::npos;
    size_t z = kept.find_first_not_of('0');
    kept = z == std::string::npos ? std::string() : kept.substr(z);
    if (kept.size() > size_t(d))
        throw InvalidValue();
    FixedBase::ValueType n = 0;
    for (char c : kept)
        n = n * 10 + (c - '0');
    if (next >= '5')
        ++n;
    FixedBase::ValueType limit = 1;
    for (int i = 0; i < d; ++i)
        limit *= 10;
    if (n >= limit)
        throw InvalidValue();

    FixedBase::FixedValue v;
    v.length(CORBA::ULong(d) + 1);
    for (int i = d; i-- > 0;) {
        v[CORBA::ULong(i)] = CORBA::Octet(n % 10);
        n /= 10;
    }
    bool any = false;
    for (int i = 0; i < d; ++i)
        any = any || v[CORBA::ULong(i)] != 0;
    // A value that rounds to zero has no sign.
    v[CORBA::ULong(d)] = neg && any ? 1 : 0;
    FixedBase f{CORBA::UShort(d), CORBA::Short(s)};
    f.from_digits(v);
    _fixed = f;
    return exact;
}

// ------------------------------------------------------------ DynEnum_impl

DynEnum_impl::DynEnum_impl(TypeCode_ptr tc) : _number(0)
{
    TypeCode_ptr u = tc->unalias();
    if (u->kind() != CORBA::tk_enum || u->member_count() == 0)
        throw InconsistentTypeCode();
    _type = CORBA::TypeCode::_duplicate(tc);
    _index = -1;
}

DynEnum_impl::DynEnum_impl(const Any &a) : _number(0)
{
    _type = a.type();
    if (_type->unalias()->kind() != CORBA::tk_enum)
        throw InconsistentTypeCode();
    take(a, true);
    _index = -1;
}

DynEnum_impl::~DynEnum_impl() {}

void DynEnum_impl::take(const Any &value, bool construct)
{
    Any whole;
    dynany_whole_copy(value, whole, construct);
    ULong n = 0;
    dynany_check(whole.enum_get(n), construct, "no enumerator in the Any");
    _number = n;
}

void DynEnum_impl::from_any(const Any &value)
{
    TypeCode_var t = value.type();
    if (!_type->equaltype(t))
        throw TypeMismatch();
    take(value, false);
}

Any *DynEnum_impl::to_any()
{
    Any *a = new Any;
    a->set_type(_type);
    if (!a->enum_put(_number)) {
        delete a;
        dynany_refuse(false, "the enumerator cannot be written");
    }
    return a;
}

char *DynEnum_impl::get_as_string()
{
    return CORBA::string_dup(_type->unalias()->member_name(get_as_ulong()));
}

void DynEnum_impl::set_as_string(const char *value)
{
    Long i = value ? _type->unalias()->member_index(value) : -1;
    if (i < 0)
        throw InvalidValue();
    _number = ULong(i);
}

ULong DynEnum_impl::get_as_ulong() { return _number; }

void DynEnum_impl::set_as_ulong(ULong value)
{
    if (value >= _type->unalias()->member_count())
        throw InvalidValue();
    _number = value;
}

}  // namespace DOVA
