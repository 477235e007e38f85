// What union TypeCodes need of the Any: label copies, comparison, the
// conversion of a label to the discriminator type, and label marshalling.
// Installed into the TypeCode unit when the library is loaded, right after
// the core TypeCode constants exist.
#include <dova/any.h>

#include <memory>

namespace {

using namespace CORBA;

Any *label_copy(const Any &a) { return new Any(a); }

void label_destroy(Any *a) { delete a; }

bool label_equal(const Any &a, const Any &b) { return a == b; }

TypeCode_ptr label_type(const Any &a)
{
    // The Any keeps its own reference; the caller only borrows it.
    TypeCode_ptr t = a.type();
    release(t);
    return t;
}

Any *label_coerce(TypeCode_ptr disc, const Any &a)
{
    Any *r = new Any;
    r->set_type(disc);
    if (!a.coerce(*r)) {
        delete r;
        return nullptr;
    }
    return r;
}

Any *label_default_marker()
{
    Any *r = new Any;
    *r <<= Any::from_octet(0);
    return r;
}

bool label_marshal(DataEncoder &ec, const Any *label, TypeCode_ptr disc)
{
    if (label)
        return label->marshal(ec);
    // The default member's label: any value of the discriminator type.
    switch (disc->unalias()->kind()) {
    case tk_short:
    case tk_long:
    case tk_ushort:
    case tk_ulong:
    case tk_longlong:
    case tk_ulonglong:
    case tk_boolean:
    case tk_char:
    case tk_wchar:
    case tk_enum:
        break;
    default:
        return false;
    }
    Any z;
    z.replace(disc);
    return z.marshal(ec);
}

Any *label_demarshal(DataDecoder &dc, TypeCode_ptr disc)
{
    std::unique_ptr<Any> r(new Any);
    if (!r->demarshal(disc, dc))
        return nullptr;
    return r.release();
}

Any *label_make(TCKind kind, const void *value)
{
    Any *r = new Any;
    switch (kind) {
    case tk_string:
        *r <<= static_cast<const char *>(value);
        break;
    case tk_ulong:
        *r <<= *static_cast<const ULong *>(value);
        break;
    case tk_ushort:
        *r <<= *static_cast<const UShort *>(value);
        break;
    case tk_short:
        *r <<= *static_cast<const Short *>(value);
        break;
    case tk_TypeCode:
        *r <<= const_cast<TypeCode_ptr>(static_cast<const TypeCode *>(value));
        break;
    default:
        delete r;
        return nullptr;
    }
    return r;
}

const DOVA::TypeCodeLabelOps label_ops = {
    label_copy,    label_destroy,        label_equal,   label_type, label_coerce,
    label_default_marker, label_marshal, label_demarshal, label_make,
};

// Never removed: union TypeCodes that outlive the other static objects
// still need them when they are freed.
struct InstallLabelOps {
    InstallLabelOps() { DOVA::set_typecode_label_ops(&label_ops); }
};

// After the core TypeCode constants (110), before every ordinary unit.
InstallLabelOps install_label_ops __attribute__((init_priority(112)));

}  // namespace
