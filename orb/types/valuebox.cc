// The valuetype module of the CORBA namespace: the boxed string values with
// their factories, the abstract valuetypes of custom marshalling, their
// TypeCode constants, marshallers and Any operators.
#include <dova/value.h>

#include <dova/any.h>
#include <dova/except.h>

#include <cstring>

namespace CORBA {

// These ids tie the module together: the narrowing helpers compare against them, the marshal info
// puts them on the wire, and the two string ids are also the keys under which the factories are
// registered. A changed id therefore changes what peers must send and what a downcast accepts.
const char *const StringValue::_repoid = "IDL:omg.org/CORBA/StringValue:1.0";
const char *const WStringValue::_repoid = "IDL:omg.org/CORBA/WStringValue:1.0";
const char *const DataInputStream::_repoid = "IDL:omg.org/CORBA/DataInputStream:1.0";
const char *const DataOutputStream::_repoid = "IDL:omg.org/CORBA/DataOutputStream:1.0";
const char *const CustomMarshal::_repoid = "IDL:omg.org/CORBA/CustomMarshal:1.0";

// Stringified TypeCodes (little-endian encapsulations).
TypeCodeConst _tc_StringValue(
    "010000001e00000044000000010000002200000049444c3a6f6d672e6f72672f434f5242412f537472696e67"
    "56616c75653a312e300000000c000000537472696e6756616c7565001200000000000000");
TypeCodeConst _tc_WStringValue(
    "010000001e00000048000000010000002300000049444c3a6f6d672e6f72672f434f5242412f5753747269"
    "6e6756616c75653a312e3000000d00000057537472696e6756616c7565000000001b00000000000000");
TypeCodeConst _tc_DataInputStream(
    "010000001d00000050000000010000002600000049444c3a6f6d672e6f72672f434f5242412f4461746149"
    "6e70757453747265616d3a312e300000001000000044617461496e70757453747265616d00020000000000"
    "000000000000");
TypeCodeConst _tc_DataOutputStream(
    "010000001d00000050000000010000002700000049444c3a6f6d672e6f72672f434f5242412f446174614f"
    "757470757453747265616d3a312e30000011000000446174614f757470757453747265616d00000200000000"
    "0000000000");
TypeCodeConst _tc_CustomMarshal(
    "010000001d00000048000000010000002400000049444c3a6f6d672e6f72672f434f5242412f437573746f"
    "6d4d61727368616c3a312e30000e000000437573746f6d4d61727368616c0002000000000000000000");

// ------------------------------------------------ StringValue, WStringValue

namespace {

// Overload resolution on the character type picks the marshaller; the argument itself is never
// read, so a null pointer will do. This lets one template body serve both string widths.
StaticTypeInfo *string_marshaller(const char *) { return _stc_string; }
StaticTypeInfo *string_marshaller(const WChar *) { return _stc_wstring; }

}  // namespace

// Narrowing is by exact id: a null id, or one that names anything but Self, gives null.
template <class Self, class C, class V>
void *BoxedStringBase<Self, C, V>::_narrow_helper(const char *repoid)
{
    // The cast to Self comes before the conversion to void *, because the base subobject may lie
    // at another address than the whole object. The receiver must cast back to that same class.
    return repoid && std::strcmp(repoid, Self::_repoid) == 0 ? static_cast<Self *>(this)
                                                             : nullptr;
}

// The copy is a new object that the caller owns, made through the copy constructor of the concrete
// class so that its text is copied along with it.
template <class Self, class C, class V>
ValueBase *BoxedStringBase<Self, C, V>::_copy_value()
{
    return new Self(static_cast<const Self &>(*this));
}

// Adds the one id of the concrete class to the caller's list and asks for unchunked encoding, so
// the string state follows without chunk framing.
template <class Self, class C, class V>
void BoxedStringBase<Self, C, V>::_get_marshal_info(std::vector<std::string> &repoids,
                                                    Boolean &chunked)
{
    repoids.push_back(Self::_repoid);
    chunked = FALSE;
}

// The marshaller wants the address of a string pointer, not the text, so a local pointer is
// passed. Ownership stays with _val throughout.
template <class Self, class C, class V>
void BoxedStringBase<Self, C, V>::_marshal_members(DataEncoder &ec)
{
    C *s = _val.inout();
    string_marshaller(s)->marshal(ec, &s);
}

// The null argument serves only to select the overload. out() releases the string held so far and
// gives the marshaller an empty slot, so the old text is gone even when decoding fails; the
// marshaller's result goes back to the caller unchanged.
template <class Self, class C, class V>
Boolean BoxedStringBase<Self, C, V>::_demarshal_members(DataDecoder &dc)
{
    return string_marshaller(static_cast<const C *>(nullptr))->demarshal(dc, &_val.out());
}

// The member bodies above exist only in this source file, so other files link against these two
// instantiations. A further boxed string type needs its own line here and, for a new character
// type, its own string_marshaller overload.
template class BoxedStringBase<StringValue, char, String_var>;
template class BoxedStringBase<WStringValue, WChar, WString_var>;

// Only the text is taken from the source. The reference-counting base is default-constructed, so
// the copy starts with a count of its own rather than the source's.
StringValue::StringValue(const StringValue &o)
    : ValueBase(), ServerlessObject(), DefaultValueRefCountBase(), BoxedStringBase(o._val)
{
}

StringValue::~StringValue() {}

WStringValue::WStringValue(const WStringValue &o)
    : ValueBase(), ServerlessObject(), DefaultValueRefCountBase(), BoxedStringBase(o._val)
{
}

WStringValue::~WStringValue() {}

// -------------------------------------------------------------- factories

ValueBase *StringValue_Factory::create_for_unmarshal() { return new StringValue; }

// Yields an empty value with a reference for the caller; its text arrives later through
// _demarshal_members.
ValueBase *WStringValue_Factory::create_for_unmarshal() { return new WStringValue; }

// -------------------------------------- abstract custom-marshal valuetypes

namespace {

// Installed by the ORB, which knows the configured Interface Repository.
DOVA::ValueDefLookup s_lookup = nullptr;
void *s_lookup_ctx = nullptr;

}  // namespace

// Defines the common members of one abstract valuetype T. The narrowing helper returns a T * as
// void *, and _downcast casts it straight back, so an override in a derived class must return a T
// * for this id too. _downcast takes a null ValueBase but asserts on a null AbstractBase. T has no
// state of its own: marshalling its members writes nothing, and demarshalling reads nothing and
// succeeds.
#define DOVA_ABSTRACT_VALUE_DEFS(T)                                           \
    void *T::_narrow_helper(const char *repoid)                               \
    {                                                                         \
        return repoid && std::strcmp(repoid, _repoid) == 0 ? this : nullptr;  \
    }                                                                         \
    T *T::_downcast(ValueBase *v)                                             \
    {                                                                         \
        return v ? static_cast<T *>(v->_narrow_helper(_repoid)) : nullptr;    \
    }                                                                         \
    T *T::_downcast(AbstractBase *a)                                          \
    {                                                                         \
        DOVA_ASSERT(a != nullptr);                                            \
        return _downcast(a->_to_value());                                     \
    }                                                                         \
    ValueDef_ptr T::get_value_def() { return DOVA::lookup_value_def(_repoid); } \
    void T::_get_marshal_info(std::vector<std::string> &repoids, Boolean &chunked) \
    {                                                                         \
        repoids.push_back(_repoid);                                           \
        chunked = FALSE;                                                      \
    }                                                                         \
    void T::_marshal_members(DataEncoder &) {}                                \
    Boolean T::_demarshal_members(DataDecoder &) { return TRUE; }

DOVA_ABSTRACT_VALUE_DEFS(DataInputStream)
DOVA_ABSTRACT_VALUE_DEFS(DataOutputStream)
DOVA_ABSTRACT_VALUE_DEFS(CustomMarshal)
#undef DOVA_ABSTRACT_VALUE_DEFS

}  // namespace CORBA

// Replaces any earlier lookup. Passing a null function uninstalls it and drops the context too, so
// no stale pointer is kept.
void DOVA::set_value_def_lookup(ValueDefLookup f, void *ctx)
{
    CORBA::s_lookup = f;
    CORBA::s_lookup_ctx = f ? ctx : nullptr;
}

// Null when no lookup is installed or the id is null; otherwise the lookup's own result, passed on
// as it is.
CORBA::ValueDef_ptr DOVA::lookup_value_def(const char *repoid)
{
    return CORBA::s_lookup && repoid ? CORBA::s_lookup(CORBA::s_lookup_ctx, repoid) : nullptr;
}

// ------------------------------------------------------------ marshallers

namespace {

using CORBA::StaticTypeInfo;
using CORBA::ValueBase;

// Holds an object whose destructor never runs. Static destructors in other files may still use a
// marshaller at exit, for example through an Any, and find it intact whatever the order of
// destruction.
template <class T>
union Immortal {
    T obj;
    // A union activates no member by itself, so the constructor has to build obj explicitly.
    constexpr Immortal() : obj() {}
    ~Immortal() {}
};

// Each marshaller is bound to the address of its TypeCode constant, not to its contents, so
// forming the type does not depend on that constant being constructed already.
Immortal<DOVA::TCValue<CORBA::StringValue, &CORBA::_tc_StringValue> > m_stringvalue;
Immortal<DOVA::TCValue<CORBA::WStringValue, &CORBA::_tc_WStringValue> > m_wstringvalue;
Immortal<DOVA::TCValue<CORBA::DataInputStream, &CORBA::_tc_DataInputStream> > m_input;
Immortal<DOVA::TCValue<CORBA::DataOutputStream, &CORBA::_tc_DataOutputStream> > m_output;
Immortal<DOVA::TCValue<CORBA::CustomMarshal, &CORBA::_tc_CustomMarshal> > m_custom;

}  // namespace

// The Any operators below paste the type name onto _marshaller_CORBA_, so these names must keep
// that exact form.
StaticTypeInfo *_marshaller_CORBA_StringValue = &m_stringvalue.obj;
StaticTypeInfo *_marshaller_CORBA_WStringValue = &m_wstringvalue.obj;
StaticTypeInfo *_marshaller_CORBA_DataInputStream = &m_input.obj;
StaticTypeInfo *_marshaller_CORBA_DataOutputStream = &m_output.obj;
StaticTypeInfo *_marshaller_CORBA_CustomMarshal = &m_custom.obj;

// ---------------------------------------------------------- Any operators

namespace CORBA {

// Inserting a T * leaves the caller's reference alone, while the T ** form consumes it: a caller
// holding one reference holds none afterwards, and its pointer is not cleared. A null value can be
// inserted, and then there is nothing to release. Extraction adds no reference, so the caller must
// not release the result; on a type mismatch it returns FALSE and leaves v as it was.
#define DOVA_VALUE_ANY_DEFS(T)                                                \
    void operator<<=(Any &a, const T *v)                                      \
    {                                                                         \
        T *p = const_cast<T *>(v);                                            \
        StaticAny sa(_marshaller_CORBA_##T, &p);                              \
        a.from_static_any(sa);                                                \
    }                                                                         \
    void operator<<=(Any &a, T *v) { a <<= static_cast<const T *>(v); }       \
    void operator<<=(Any &a, T **v)                                           \
    {                                                                         \
        a <<= static_cast<const T *>(*v);                                     \
        if (*v)                                                               \
            (*v)->_remove_ref();                                              \
    }                                                                         \
    Boolean operator>>=(const Any &a, T *&v)                                  \
    {                                                                         \
        void *p = nullptr;                                                    \
        if (!a.to_static_any(_marshaller_CORBA_##T, p))                       \
            return FALSE;                                                     \
        v = *static_cast<T **>(p);                                            \
        return TRUE;                                                          \
    }

DOVA_VALUE_ANY_DEFS(StringValue)
DOVA_VALUE_ANY_DEFS(WStringValue)
DOVA_VALUE_ANY_DEFS(DataInputStream)
DOVA_VALUE_ANY_DEFS(DataOutputStream)
DOVA_VALUE_ANY_DEFS(CustomMarshal)
#undef DOVA_VALUE_ANY_DEFS

}  // namespace CORBA

namespace DOVA {

// Registers a factory for each boxed string under the id its values marshal with.
void register_boxed_string_factories()
{
    CORBA::ValueFactoryBase_var s = new CORBA::StringValue_Factory;
    CORBA::ValueFactoryBase_var w = new CORBA::WStringValue_Factory;
    // The previous factory, if there was one, comes back from the call and is released by its _var
    // on return, as are the creating references in s and w.
    CORBA::ValueFactoryBase_var old1 = register_value_factory(CORBA::StringValue::_repoid, s);
    CORBA::ValueFactoryBase_var old2 = register_value_factory(CORBA::WStringValue::_repoid, w);
}

}  // namespace DOVA
