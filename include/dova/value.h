// Valuetypes: the value base class and its reference-counting mix-ins, value
// factories and their registry, abstract interfaces, the boxed string
// values, and the custom-marshal stream interfaces with their
// implementations over the data coders.
#ifndef DOVA_VALUE_H
#define DOVA_VALUE_H

#include <dova/types.h>
#include <dova/codec.h>
#include <dova/magic.h>
#include <dova/sequence.h>
#include <dova/static.h>
#include <dova/string.h>
#include <dova/template.h>
#include <dova/typecode.h>

#include <set>
#include <string>
#include <vector>

namespace CORBA {

class ValueDef;
typedef ValueDef *ValueDef_ptr;

// ------------------------------------------------------------ ValueBase

class ValueBase {
public:
    virtual void _add_ref() = 0;
    virtual void _remove_ref() = 0;
    virtual ULong _refcount_value() = 0;
    // A deep copy (count 1, owned by the caller); by default the value is
    // written and read back, which needs a registered factory.
    virtual ValueBase *_copy_value();
    virtual ValueDef_ptr get_value_def() = 0;
    virtual void *_narrow_helper(const char *repoid);

    static ValueBase *_downcast(ValueBase *v) { return v; }

    // The coders must carry a valuetype state.
    static void _marshal(DataEncoder &ec, ValueBase *v);
    // A value, a shared reference to one already read (one reference
    // added), or null.  Raises MARSHAL (NoValueFactory) when no factory is
    // registered for the value's ids; every other failure is false.
    static Boolean _demarshal(DataDecoder &dc, ValueBase *&v, const std::string &repoid);

    // Ids for the header, most derived first, and whether the state is
    // written in chunks.
    virtual void _get_marshal_info(std::vector<std::string> &repoids, Boolean &chunked);
    virtual void _marshal_members(DataEncoder &ec);
    virtual Boolean _demarshal_members(DataDecoder &dc);
    // -1: every remaining reference to this value comes from values
    // reachable from it, so the group can be freed.
    virtual Long _count_refs(std::set<ValueBase *> *visited = nullptr);
    // Drops the references this value holds to other values.
    virtual void _release_members();
    // Appends the values this one holds references to, once per reference
    // (what the cycle test walks); nothing by default.
    virtual void _get_value_members(std::vector<ValueBase *> &members);

protected:
    ValueBase() : _destructing(FALSE) {}
    ValueBase(const ValueBase &) : _destructing(FALSE) {}
    ValueBase &operator=(const ValueBase &) { return *this; }
    virtual ~ValueBase();

    // The factory search over the header's ids (the expected id only when
    // the header has none).
    static ValueBase *_create(const std::vector<std::string> &repoids,
                              const std::string &repoid);

    // The cycle test for value classes that list their members: walks the
    // values reachable from this one (without recursion) and answers -1
    // when each value that reaches back to this one is referred to only by
    // such values; otherwise 0.  The walked values go into visited when it
    // is given.
    Long _cycle_refs(std::set<ValueBase *> *visited);

    // While set, DefaultValueRefCountBase::_remove_ref skips its cycle test.
    Boolean _destructing;

private:
    // What the last cycle test that walked this value learnt, valid while
    // no value has gained a reference since (the graph only lost edges):
    // values with different groups never reach each other both ways.
    ULongLong _cycle_epoch = 0;
    ULongLong _cycle_group = 0;

    // Deletes v, or (while another deletion or release is under way on
    // this thread) queues it for the outermost one, so that freeing a long
    // chain of values does not recurse once per value.
    static void _destroy(ValueBase *v);

    friend class DefaultValueRefCountBase;
    friend class SimpleValueRefCountBase;
};

typedef ValueVar<ValueBase> ValueBase_var;

// Reference counting with the cycle rule of _count_refs/_release_members.
class DefaultValueRefCountBase : public virtual ServerlessObject, public virtual ValueBase {
public:
    void _add_ref() override;
    void _remove_ref() override;
    ULong _refcount_value() override;

protected:
    DefaultValueRefCountBase() {}
    DefaultValueRefCountBase(const DefaultValueRefCountBase &)
        : ServerlessObject(), ValueBase()
    {
    }
    ~DefaultValueRefCountBase() override;
};

// Reference counting that never frees a cycle.
class SimpleValueRefCountBase : public virtual ServerlessObject, public virtual ValueBase {
public:
    void _add_ref() override;
    void _remove_ref() override;
    ULong _refcount_value() override;

protected:
    SimpleValueRefCountBase() {}
    SimpleValueRefCountBase(const SimpleValueRefCountBase &)
        : ServerlessObject(), ValueBase()
    {
    }
    ~SimpleValueRefCountBase() override;
};

// ------------------------------------------------------- value factories

class ValueFactoryBase : public ServerlessObject {
public:
    ~ValueFactoryBase() override;
    virtual void _add_ref();
    virtual void _remove_ref();
    virtual void *_narrow_helper(const char *repoid);
    // A new, empty value with one reference for the caller.
    virtual ValueBase *create_for_unmarshal() = 0;

    static ValueFactoryBase *_downcast(ValueFactoryBase *f) { return f; }

protected:
    ValueFactoryBase() {}
};

typedef ValueFactoryBase *ValueFactory;
typedef ValueVar<ValueFactoryBase> ValueFactoryBase_var;

}  // namespace CORBA

namespace DOVA {

// The marshaller of object references, or null in a program that does not
// link it (abstract interfaces and custom streams work without).
CORBA::StaticTypeInfo *object_marshaller();

// The registry of value factories by repository id (ids compared as
// bytes; only exact ids match).  The map holds one reference to each
// factory.  CORBA::ORB's register_value_factory, unregister_value_factory
// and lookup_value_factory are these operations.
//
// Stores f (one reference added) and returns the factory it replaces (its
// reference now the caller's) or null.  A null factory is refused:
// BAD_PARAM (minor 0).
CORBA::ValueFactoryBase *register_value_factory(const char *repoid,
                                                CORBA::ValueFactoryBase *f);
// Drops the entry; an unknown id is ignored.
void unregister_value_factory(const char *repoid);
// The factory with one reference added, or null.
CORBA::ValueFactoryBase *lookup_value_factory(const char *repoid);
// Drops every entry (for the ORB's destruction).
void clear_value_factories();
// Registers the factories of CORBA::StringValue and CORBA::WStringValue
// (called by ORB_init).
void register_boxed_string_factories();

// Where get_value_def of the library's abstract valuetypes looks a type up
// in the Interface Repository: the process ORB installs its lookup (ctx is
// that ORB) and removes it (null) when it goes.  Without one the answer is
// nil.
typedef CORBA::ValueDef_ptr (*ValueDefLookup)(void *ctx, const char *repoid);
void set_value_def_lookup(ValueDefLookup f, void *ctx);
// The definition of the value type repoid in the Interface Repository the
// process ORB is configured with (the installed lookup); nil without one or
// when it does not know the id.  get_value_def of every value class.
CORBA::ValueDef_ptr lookup_value_def(const char *repoid);

// A value gained a reference (an edge of the value graph may have been
// added): what earlier cycle tests learnt no longer holds.
void value_graph_grew();
// Drops a reference to v that a holder has just taken one of its own on
// (a decoder handing a value it read to a member), without the cycle test:
// v stays held, and a test per value read would walk the graph read so far.
void release_passed_value(CORBA::ValueBase *v);

}  // namespace DOVA

namespace CORBA {

// --------------------------------------------------- abstract interfaces

class AbstractBase {
public:
    virtual ~AbstractBase();
    // Neither adds a reference.
    virtual Object_ptr _to_object();
    virtual ValueBase *_to_value();
    virtual void *_narrow_helper(const char *repoid);

    static AbstractBase *_nil() { return nullptr; }
    // One reference added to the object or value a denotes; returns a.
    static AbstractBase *_duplicate(AbstractBase *a);
    static AbstractBase *_narrow(AbstractBase *a) { return _duplicate(a); }

    static void _marshal(DataEncoder &ec, AbstractBase *a);
    // A new UnknownAbstract owned by the caller, or nil.
    static Boolean _demarshal(DataDecoder &dc, AbstractBase *&a);

protected:
    AbstractBase() {}
    AbstractBase(const AbstractBase &) {}
};

typedef AbstractBase *AbstractBase_ptr;

// Drops one reference of the object or value a denotes; the holder itself
// is not freed.
void release(AbstractBase *a);
inline Boolean is_nil(AbstractBase *a) { return a == nullptr; }

// What the library builds when it reads an abstract interface without a
// more specific type.  It takes over the reference of each part.
class UnknownAbstract : public virtual AbstractBase {
public:
    UnknownAbstract(Object_ptr obj, ValueBase *val);
    Object_ptr _to_object() override;
    ValueBase *_to_value() override;
    void *_narrow_helper(const char *repoid) override;

    // The holder's own count (AbstractBase::_duplicate and release); the
    // last _unref frees the holder and answers true.
    void _ref() { ++_count; }
    bool _unref();

protected:
    ~UnknownAbstract() override;

private:
    ObjVar<Object> _obj;
    ValueVar<ValueBase> _val;
    ULong _count;
};

// --------------------------------------------------- boxed string values

// What StringValue and WStringValue share: a boxed string of C characters
// held in a V.  Self is the boxed type, with its own repository id.
template <class Self, class C, class V>
class BoxedStringBase : public virtual ValueBase, public virtual DefaultValueRefCountBase {
public:
    Self &operator=(C *s) { return set(s); }
    Self &operator=(const C *s) { return set(s); }
    Self &operator=(const V &s) { return set(s); }

    const C *_value() const { return _val; }
    void _value(C *s) { _val = s; }
    void _value(const C *s) { _val = s; }
    void _value(const V &s) { _val = s; }

    C &operator[](ULong i) { return _val[i]; }
    C operator[](ULong i) const { return _val[i]; }

    const C *_boxed_in() const { return _val.in(); }
    C *&_boxed_inout() { return _val.inout(); }
    C *&_boxed_out() { return _val.out(); }

    void *_narrow_helper(const char *repoid) override;
    static Self *_downcast(ValueBase *v)
    {
        return v ? static_cast<Self *>(v->_narrow_helper(Self::_repoid)) : nullptr;
    }
    static Self *_downcast(AbstractBase *) { return nullptr; }
    ValueDef_ptr get_value_def() override { return DOVA::lookup_value_def(Self::_repoid); }
    ValueBase *_copy_value() override;

    void _get_marshal_info(std::vector<std::string> &repoids, Boolean &chunked) override;
    void _marshal_members(DataEncoder &ec) override;
    Boolean _demarshal_members(DataDecoder &dc) override;

protected:
    // A new box holds an empty string of its own.
    BoxedStringBase() : _val(_empty) {}
    explicit BoxedStringBase(C *s) : _val(s) {}
    explicit BoxedStringBase(const C *s) : _val(s) {}
    explicit BoxedStringBase(const V &s) : _val(s) {}
    ~BoxedStringBase() override {}

    V _val;

private:
    static constexpr C _empty[1] = {};
    template <class T>
    Self &set(T s)
    {
        _val = s;
        return static_cast<Self &>(*this);
    }
};

class StringValue : public BoxedStringBase<StringValue, char, String_var> {
public:
    static const char *const _repoid;  // "IDL:omg.org/CORBA/StringValue:1.0"

    StringValue() {}
    StringValue(char *s) : BoxedStringBase(s) {}
    StringValue(const char *s) : BoxedStringBase(s) {}
    StringValue(const String_var &s) : BoxedStringBase(s) {}
    StringValue(const StringValue &o);

    using BoxedStringBase::operator=;

protected:
    ~StringValue() override;
};

class WStringValue : public BoxedStringBase<WStringValue, WChar, WString_var> {
public:
    static const char *const _repoid;  // "IDL:omg.org/CORBA/WStringValue:1.0"

    WStringValue() {}
    WStringValue(WChar *s) : BoxedStringBase(s) {}
    WStringValue(const WChar *s) : BoxedStringBase(s) {}
    WStringValue(const WString_var &s) : BoxedStringBase(s) {}
    WStringValue(const WStringValue &o);

    using BoxedStringBase::operator=;

protected:
    ~WStringValue() override;
};

// Both are instantiated once, in the library.
extern template class BoxedStringBase<StringValue, char, String_var>;
extern template class BoxedStringBase<WStringValue, WChar, WString_var>;

typedef ValueVar<StringValue> StringValue_var;
typedef ValueVar<WStringValue> WStringValue_var;

class StringValue_Factory : public virtual ValueFactoryBase {
public:
    ValueBase *create_for_unmarshal() override;
};

class WStringValue_Factory : public virtual ValueFactoryBase {
public:
    ValueBase *create_for_unmarshal() override;
};

// ------------------------------------------ custom-marshal stream types

// The sequences of the basic types, each with its _var and _out.
#define DOVA_BASIC_SEQ(Name, ...)      \
    typedef __VA_ARGS__ Name;          \
    typedef TSeqVar<Name> Name##_var; \
    typedef TSeqOut<Name> Name##_out;
DOVA_BASIC_SEQ(AnySeq, SequenceTmpl<Any, 0>)
DOVA_BASIC_SEQ(BooleanSeq, SequenceTmpl<Boolean, 1>)
DOVA_BASIC_SEQ(CharSeq, SequenceTmpl<Char, 2>)
DOVA_BASIC_SEQ(WCharSeq, SequenceTmpl<WChar, 4>)
DOVA_BASIC_SEQ(OctetSeq, SequenceTmpl<Octet, 3>)
DOVA_BASIC_SEQ(ShortSeq, SequenceTmpl<Short, 0>)
DOVA_BASIC_SEQ(UShortSeq, SequenceTmpl<UShort, 0>)
DOVA_BASIC_SEQ(LongSeq, SequenceTmpl<Long, 0>)
DOVA_BASIC_SEQ(ULongSeq, SequenceTmpl<ULong, 0>)
DOVA_BASIC_SEQ(LongLongSeq, SequenceTmpl<LongLong, 0>)
DOVA_BASIC_SEQ(ULongLongSeq, SequenceTmpl<ULongLong, 0>)
DOVA_BASIC_SEQ(FloatSeq, SequenceTmpl<Float, 0>)
DOVA_BASIC_SEQ(DoubleSeq, SequenceTmpl<Double, 0>)
DOVA_BASIC_SEQ(LongDoubleSeq, SequenceTmpl<LongDouble, 0>)
DOVA_BASIC_SEQ(StringSeq, StringSequenceTmpl<String_var>)
DOVA_BASIC_SEQ(WStringSeq, WStringSequenceTmpl<WString_var>)
#undef DOVA_BASIC_SEQ

// The three abstract valuetypes of custom marshalling share their narrowing,
// repository lookup and (empty) marshalling hooks.
#define DOVA_ABSTRACT_VALUE_COMMON(T)                                             \
public:                                                                           \
    static const char *const _repoid;                                            \
    void *_narrow_helper(const char *repoid) override;                            \
    static T *_downcast(ValueBase *v);                                            \
    static T *_downcast(AbstractBase *a);                                         \
    ValueDef_ptr get_value_def() override;                                        \
    void _get_marshal_info(std::vector<std::string> &repoids, Boolean &chunked) override; \
    void _marshal_members(DataEncoder &ec) override;                              \
    Boolean _demarshal_members(DataDecoder &dc) override;                         \
                                                                                  \
protected:                                                                        \
    T() {}                                                                        \
    ~T() override {}

class DataOutputStream : public virtual ValueBase {
    DOVA_ABSTRACT_VALUE_COMMON(DataOutputStream)

public:
    virtual void write_any(const Any &a) = 0;
    virtual void write_boolean(Boolean b) = 0;
    virtual void write_char(Char c) = 0;
    virtual void write_wchar(WChar c) = 0;
    virtual void write_octet(Octet o) = 0;
    virtual void write_short(Short s) = 0;
    virtual void write_ushort(UShort s) = 0;
    virtual void write_long(Long l) = 0;
    virtual void write_ulong(ULong l) = 0;
    virtual void write_longlong(LongLong l) = 0;
    virtual void write_ulonglong(ULongLong l) = 0;
    virtual void write_float(Float f) = 0;
    virtual void write_double(Double d) = 0;
    virtual void write_longdouble(LongDouble d) = 0;
    virtual void write_string(const char *s) = 0;
    virtual void write_wstring(const WChar *s) = 0;
    virtual void write_Object(Object_ptr o) = 0;
    virtual void write_Abstract(AbstractBase *a) = 0;
    virtual void write_Value(ValueBase *v) = 0;
    virtual void write_TypeCode(TypeCode_ptr t) = 0;
    virtual void write_any_array(const AnySeq &s, ULong offset, ULong length) = 0;
    virtual void write_boolean_array(const BooleanSeq &s, ULong offset, ULong length) = 0;
    virtual void write_char_array(const CharSeq &s, ULong offset, ULong length) = 0;
    virtual void write_wchar_array(const WCharSeq &s, ULong offset, ULong length) = 0;
    virtual void write_octet_array(const OctetSeq &s, ULong offset, ULong length) = 0;
    virtual void write_short_array(const ShortSeq &s, ULong offset, ULong length) = 0;
    virtual void write_ushort_array(const UShortSeq &s, ULong offset, ULong length) = 0;
    virtual void write_long_array(const LongSeq &s, ULong offset, ULong length) = 0;
    virtual void write_ulong_array(const ULongSeq &s, ULong offset, ULong length) = 0;
    virtual void write_longlong_array(const LongLongSeq &s, ULong offset, ULong length) = 0;
    virtual void write_ulonglong_array(const ULongLongSeq &s, ULong offset, ULong length) = 0;
    virtual void write_float_array(const FloatSeq &s, ULong offset, ULong length) = 0;
    virtual void write_double_array(const DoubleSeq &s, ULong offset, ULong length) = 0;
};

class DataInputStream : public virtual ValueBase {
    DOVA_ABSTRACT_VALUE_COMMON(DataInputStream)

public:
    // A new Any owned by the caller.
    virtual Any *read_any() = 0;
    virtual Boolean read_boolean() = 0;
    virtual Char read_char() = 0;
    virtual WChar read_wchar() = 0;
    virtual Octet read_octet() = 0;
    virtual Short read_short() = 0;
    virtual UShort read_ushort() = 0;
    virtual Long read_long() = 0;
    virtual ULong read_ulong() = 0;
    virtual LongLong read_longlong() = 0;
    virtual ULongLong read_ulonglong() = 0;
    virtual Float read_float() = 0;
    virtual Double read_double() = 0;
    virtual LongDouble read_longdouble() = 0;
    // New strings owned by the caller; null after a failed read.
    virtual char *read_string() = 0;
    virtual WChar *read_wstring() = 0;
    virtual Object_ptr read_Object() = 0;
    virtual AbstractBase *read_Abstract() = 0;
    virtual ValueBase *read_Value() = 0;
    virtual TypeCode_ptr read_TypeCode() = 0;
    virtual void read_any_array(AnySeq &s, ULong offset, ULong length) = 0;
    virtual void read_boolean_array(BooleanSeq &s, ULong offset, ULong length) = 0;
    virtual void read_char_array(CharSeq &s, ULong offset, ULong length) = 0;
    virtual void read_wchar_array(WCharSeq &s, ULong offset, ULong length) = 0;
    virtual void read_octet_array(OctetSeq &s, ULong offset, ULong length) = 0;
    virtual void read_short_array(ShortSeq &s, ULong offset, ULong length) = 0;
    virtual void read_ushort_array(UShortSeq &s, ULong offset, ULong length) = 0;
    virtual void read_long_array(LongSeq &s, ULong offset, ULong length) = 0;
    virtual void read_ulong_array(ULongSeq &s, ULong offset, ULong length) = 0;
    virtual void read_longlong_array(LongLongSeq &s, ULong offset, ULong length) = 0;
    virtual void read_ulonglong_array(ULongLongSeq &s, ULong offset, ULong length) = 0;
    virtual void read_float_array(FloatSeq &s, ULong offset, ULong length) = 0;
    virtual void read_double_array(DoubleSeq &s, ULong offset, ULong length) = 0;
};

class CustomMarshal : public virtual ValueBase {
    DOVA_ABSTRACT_VALUE_COMMON(CustomMarshal)

public:
    virtual void marshal(DataOutputStream *os) = 0;
    virtual void unmarshal(DataInputStream *is) = 0;
};

#undef DOVA_ABSTRACT_VALUE_COMMON

// The streams over a data coder (not owned).
class DataOutputStream_impl : public virtual DataOutputStream,
                              public virtual ValueBase,
                              public virtual DefaultValueRefCountBase {
public:
    explicit DataOutputStream_impl(DataEncoder &ec) : _ec(ec) {}

    void write_any(const Any &a) override;
    void write_boolean(Boolean b) override;
    void write_char(Char c) override;
    void write_wchar(WChar c) override;
    void write_octet(Octet o) override;
    void write_short(Short s) override;
    void write_ushort(UShort s) override;
    void write_long(Long l) override;
    void write_ulong(ULong l) override;
    void write_longlong(LongLong l) override;
    void write_ulonglong(ULongLong l) override;
    void write_float(Float f) override;
    void write_double(Double d) override;
    void write_longdouble(LongDouble d) override;
    void write_string(const char *s) override;
    void write_wstring(const WChar *s) override;
    void write_Object(Object_ptr o) override;
    void write_Abstract(AbstractBase *a) override;
    void write_Value(ValueBase *v) override;
    void write_TypeCode(TypeCode_ptr t) override;
    void write_any_array(const AnySeq &s, ULong offset, ULong length) override;
    void write_boolean_array(const BooleanSeq &s, ULong offset, ULong length) override;
    void write_char_array(const CharSeq &s, ULong offset, ULong length) override;
    void write_wchar_array(const WCharSeq &s, ULong offset, ULong length) override;
    void write_octet_array(const OctetSeq &s, ULong offset, ULong length) override;
    void write_short_array(const ShortSeq &s, ULong offset, ULong length) override;
    void write_ushort_array(const UShortSeq &s, ULong offset, ULong length) override;
    void write_long_array(const LongSeq &s, ULong offset, ULong length) override;
    void write_ulong_array(const ULongSeq &s, ULong offset, ULong length) override;
    void write_longlong_array(const LongLongSeq &s, ULong offset, ULong length) override;
    void write_ulonglong_array(const ULongLongSeq &s, ULong offset, ULong length) override;
    void write_float_array(const FloatSeq &s, ULong offset, ULong length) override;
    void write_double_array(const DoubleSeq &s, ULong offset, ULong length) override;

protected:
    ~DataOutputStream_impl() override {}

private:
    DataEncoder &_ec;
};

class DataInputStream_impl : public virtual DataInputStream,
                             public virtual ValueBase,
                             public virtual DefaultValueRefCountBase {
public:
    explicit DataInputStream_impl(DataDecoder &dc) : _dc(dc), _ok(TRUE) {}

    // The AND of every read's result since construction.
    Boolean is_okay() const { return _ok; }

    Any *read_any() override;
    Boolean read_boolean() override;
    Char read_char() override;
    WChar read_wchar() override;
    Octet read_octet() override;
    Short read_short() override;
    UShort read_ushort() override;
    Long read_long() override;
    ULong read_ulong() override;
    LongLong read_longlong() override;
    ULongLong read_ulonglong() override;
    Float read_float() override;
    Double read_double() override;
    LongDouble read_longdouble() override;
    char *read_string() override;
    WChar *read_wstring() override;
    Object_ptr read_Object() override;
    AbstractBase *read_Abstract() override;
    ValueBase *read_Value() override;
    TypeCode_ptr read_TypeCode() override;
    void read_any_array(AnySeq &s, ULong offset, ULong length) override;
    void read_boolean_array(BooleanSeq &s, ULong offset, ULong length) override;
    void read_char_array(CharSeq &s, ULong offset, ULong length) override;
    void read_wchar_array(WCharSeq &s, ULong offset, ULong length) override;
    void read_octet_array(OctetSeq &s, ULong offset, ULong length) override;
    void read_short_array(ShortSeq &s, ULong offset, ULong length) override;
    void read_ushort_array(UShortSeq &s, ULong offset, ULong length) override;
    void read_long_array(LongSeq &s, ULong offset, ULong length) override;
    void read_ulong_array(ULongSeq &s, ULong offset, ULong length) override;
    void read_longlong_array(LongLongSeq &s, ULong offset, ULong length) override;
    void read_ulonglong_array(ULongLongSeq &s, ULong offset, ULong length) override;
    void read_float_array(FloatSeq &s, ULong offset, ULong length) override;
    void read_double_array(DoubleSeq &s, ULong offset, ULong length) override;

protected:
    ~DataInputStream_impl() override {}

private:
    DataDecoder &_dc;
    Boolean _ok;
};

// TypeCode constants of the valuetype module.
extern TypeCodeConst _tc_StringValue;
extern TypeCodeConst _tc_WStringValue;
extern TypeCodeConst _tc_DataInputStream;
extern TypeCodeConst _tc_DataOutputStream;
extern TypeCodeConst _tc_CustomMarshal;

// Any operators of the five value types: <<= of a pointer copies the
// value; <<= of the address of a pointer copies it and drops one reference
// of the pointed-to value; >>= yields the value the Any holds (no
// reference added, valid while the Any holds it).
#define DOVA_VALUE_ANY_DECL(T)                          \
    void operator<<=(Any &a, const T *v);               \
    void operator<<=(Any &a, T *v);                     \
    void operator<<=(Any &a, T **v);                    \
    Boolean operator>>=(const Any &a, T *&v);
DOVA_VALUE_ANY_DECL(StringValue)
DOVA_VALUE_ANY_DECL(WStringValue)
DOVA_VALUE_ANY_DECL(DataInputStream)
DOVA_VALUE_ANY_DECL(DataOutputStream)
DOVA_VALUE_ANY_DECL(CustomMarshal)
#undef DOVA_VALUE_ANY_DECL

}  // namespace CORBA

// Marshallers of the valuetype module.
extern CORBA::StaticTypeInfo *_marshaller_CORBA_StringValue;
extern CORBA::StaticTypeInfo *_marshaller_CORBA_WStringValue;
extern CORBA::StaticTypeInfo *_marshaller_CORBA_DataInputStream;
extern CORBA::StaticTypeInfo *_marshaller_CORBA_DataOutputStream;
extern CORBA::StaticTypeInfo *_marshaller_CORBA_CustomMarshal;

namespace DOVA {

// Marshaller of value type V (generated value classes and the library's
// own), held as a V pointer in a heap slot; TC is its TypeCode constant.
template <class V, CORBA::TypeCodeConst *TC>
class TCValue : public CORBA::StaticTypeInfo {
public:
    constexpr TCValue() {}
    StaticValueType create() override { return new V *(nullptr); }
    void assign(StaticValueType dst, const StaticValueType src) override
    {
        V *n = *static_cast<V *const *>(src);
        V *&d = *static_cast<V **>(dst);
        if (n)
            n->_add_ref();
        V *old = d;
        d = n;
        if (old)
            old->_remove_ref();
    }
    void free(StaticValueType v) override
    {
        V **p = static_cast<V **>(v);
        if (*p)
            (*p)->_remove_ref();
        delete p;
    }
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        CORBA::ValueBase *vb = nullptr;
        if (!CORBA::ValueBase::_demarshal(dc, vb, V::_repoid)) {
            if (vb)
                vb->_remove_ref();
            return CORBA::FALSE;
        }
        V *t = V::_downcast(vb);
        if (vb && !t) {
            vb->_remove_ref();
            return CORBA::FALSE;
        }
        // An inout slot gives up the value it held.
        V *&slot = *static_cast<V **>(v);
        V *old = slot;
        slot = t;
        if (old)
            old->_remove_ref();
        return CORBA::TRUE;
    }
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        CORBA::ValueBase::_marshal(ec, *static_cast<V **>(v));
    }
    CORBA::TypeCode_ptr typecode() override { return *TC; }
};

// The factory of box type B: boxes need none from the application.
template <class B>
class TBoxFactory : public CORBA::ValueFactoryBase {
public:
    CORBA::ValueBase *create_for_unmarshal() override { return new B; }
};

// Marshaller of box type B.  Its factory is put in place whenever it is
// missing (the ORB's end drops every factory), so reading never lacks one.
template <class B, CORBA::TypeCodeConst *TC>
class TCValueBox : public TCValue<B, TC> {
public:
    constexpr TCValueBox() {}
    static void ensure()
    {
        if (CORBA::ValueFactoryBase *f = lookup_value_factory(B::_repoid)) {
            f->_remove_ref();
            return;
        }
        CORBA::ValueFactoryBase *mine = new TBoxFactory<B>;
        CORBA::ValueFactoryBase *old = register_value_factory(B::_repoid, mine);
        mine->_remove_ref();
        if (old)
            old->_remove_ref();
    }
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, void *v) override
    {
        ensure();
        return TCValue<B, TC>::demarshal(dc, v);
    }
};

}  // namespace DOVA

#endif
