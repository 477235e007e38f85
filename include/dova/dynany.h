// The DynamicAny module: values of any IDL type built, inspected and changed
// at run time, component by component, and converted to and from
// CORBA::Any.  Applications reach the factory through the ORB's initial
// reference "DynAnyFactory".
//
// Every interface of the module is locality-constrained: an abstract class
// over CORBA::LocalObject, no stub, no skeleton.  The implementations live
// in orb/dynany/.
#ifndef DOVA_DYNANY_H
#define DOVA_DYNANY_H

#include <dova/types.h>
#include <dova/any.h>
#include <dova/except.h>
#include <dova/object.h>
#include <dova/sequence.h>
#include <dova/string.h>
#include <dova/template.h>
#include <dova/typecode.h>
#include <dova/value.h>

// ===========================================================================
// Generated module DynamicAny (IDL "DynamicAny.idl").
//
// Written by hand in the form the IDL compiler gives a module of local
// interfaces; this block, from here to the matching end marker, is to be
// replaced by the compiler's output unchanged.  Its definitions are in
// orb/dynany/dynany_gen.cc.
// ===========================================================================

namespace CORBA {
// The marshaller variables declared at the end of this block are pointers, so an incomplete type
// is enough here.
class StaticTypeInfo;
}

namespace DynamicAny {

// The forward declarations and their _ptr and _var names come before the class bodies because
// DynAny's own operations already use DynAny_ptr. A _ptr is a plain pointer that owns nothing; a
// _var releases its reference when it goes out of scope.
class DynAny;
typedef DynAny *DynAny_ptr;
typedef ObjVar<DynAny> DynAny_var;
typedef ObjOut<DynAny> DynAny_out;
class DynBasic;
typedef DynBasic *DynBasic_ptr;
typedef ObjVar<DynBasic> DynBasic_var;
class DynFixed;
typedef DynFixed *DynFixed_ptr;
typedef ObjVar<DynFixed> DynFixed_var;
class DynEnum;
typedef DynEnum *DynEnum_ptr;
typedef ObjVar<DynEnum> DynEnum_var;
class DynStruct;
typedef DynStruct *DynStruct_ptr;
typedef ObjVar<DynStruct> DynStruct_var;
class DynUnion;
typedef DynUnion *DynUnion_ptr;
typedef ObjVar<DynUnion> DynUnion_var;
class DynSequence;
typedef DynSequence *DynSequence_ptr;
typedef ObjVar<DynSequence> DynSequence_var;
class DynArray;
typedef DynArray *DynArray_ptr;
typedef ObjVar<DynArray> DynArray_var;
class DynValueCommon;
typedef DynValueCommon *DynValueCommon_ptr;
typedef ObjVar<DynValueCommon> DynValueCommon_var;
class DynValue;
typedef DynValue *DynValue_ptr;
typedef ObjVar<DynValue> DynValue_var;
class DynValueBox;
typedef DynValueBox *DynValueBox_ptr;
typedef ObjVar<DynValueBox> DynValueBox_var;
class DynAnyFactory;
typedef DynAnyFactory *DynAnyFactory_ptr;
typedef ObjVar<DynAnyFactory> DynAnyFactory_var;

// An alias of char *, not a distinct type: it frees nothing by itself, while FieldName_var owns
// its string.
typedef char *FieldName;
typedef CORBA::String_var FieldName_var;
extern CORBA::TypeCodeConst _tc_FieldName;

// One member as name and value. Both fields own their contents, so the implicit copy of a pair is
// independent of the original.
struct NameValuePair {
    CORBA::String_var id;
    CORBA::Any value;
};
extern CORBA::TypeCodeConst _tc_NameValuePair;
// Only a typedef, so the Any operators declared below for SequenceTmpl<NameValuePair, 0> apply to
// this name too.
typedef SequenceTmpl<NameValuePair, 0> NameValuePairSeq;
typedef TSeqVar<NameValuePairSeq> NameValuePairSeq_var;
extern CORBA::TypeCodeConst _tc_NameValuePairSeq;

typedef SequenceTmpl<CORBA::Any, 0> AnySeq;
typedef TSeqVar<AnySeq> AnySeq_var;
extern CORBA::TypeCodeConst _tc_AnySeq;

// The members of the module's interfaces every generated interface class
// carries: the repository id, narrowing, duplication and nil.
#define DOVA_DYNANY_IFACE(X)                                        \
public:                                                             \
    static const char *const _repoid_##X;                           \
    static X *_narrow(CORBA::Object_ptr o);                         \
    static X *_narrow(CORBA::AbstractBase *a);                      \
    static X *_duplicate(X *p)                                      \
    {                                                               \
        if (p)                                                      \
            p->_ref();                                              \
        return p;                                                   \
    }                                                               \
    static X *_nil() { return nullptr; }                            \
    void *_narrow_helper(const char *repoid) override;              \
    ~X() override;                                                  \
                                                                    \
protected:                                                          \
    X() {}                                                          \
                                                                    \
private:                                                            \
    X(const X &) = delete;                                          \
    X &operator=(const X &) = delete;                               \
                                                                    \
public:

// A user exception of the module, without members.
#define DOVA_DYNANY_EXCEPTION(X)                                    \
    class X : public CORBA::UserException {                         \
    public:                                                         \
        X() {}                                                      \
        X(const X &e) : CORBA::UserException(e) {}                  \
        X &operator=(const X &e)                                    \
        {                                                           \
            CORBA::UserException::operator=(e);                     \
            return *this;                                           \
        }                                                           \
        ~X() override;                                              \
        void _encode(CORBA::DataEncoder &ec) const override;        \
        void _encode_any(CORBA::Any &a) const override;             \
        const char *_repoid() const override;                       \
        CORBA::Exception *_clone() const override;                  \
        void _throwit() const override;                             \
        static X *_downcast(CORBA::Exception *ex);                  \
        static const X *_downcast(const CORBA::Exception *ex);      \
    };                                                              \
    static CORBA::TypeCodeConst _tc_##X;

// Root of the value interfaces. A constructed value is a tree whose components are DynAnys
// themselves, with a current position that is -1 when it points at no component. The insert_ and
// get_ operations act on the value itself or, for a constructed value, on the component at that
// position; TypeMismatch reports a wrong type, InvalidValue a position of -1. Inheritance is
// virtual throughout, so an implementation joining several interfaces has a single DynAny
// subobject, and a downcast needs _narrow because static_cast cannot leave a virtual base.
class DynAny : public virtual CORBA::LocalObject {
    DOVA_DYNANY_IFACE(DynAny)

    DOVA_DYNANY_EXCEPTION(InvalidValue)
    DOVA_DYNANY_EXCEPTION(TypeMismatch)

    virtual CORBA::TypeCode_ptr type() = 0;
    // Takes over the other's value, not its identity; the types must be equivalent, otherwise
    // TypeMismatch. The position returns to 0, or to -1 when there are no components.
    virtual void assign(DynAny_ptr dyn_any) = 0;
    // Same rules as assign with an Any as the source; an Any without a proper value raises
    // InvalidValue.
    virtual void from_any(const CORBA::Any &value) = 0;
    // The result is a copy of the whole value that the caller deletes; later changes to this
    // object do not reach it.
    virtual CORBA::Any *to_any() = 0;
    // Compares type and value, component by component; the current positions play no part.
    virtual CORBA::Boolean equal(DynAny_ptr dyn_any) = 0;
    // Ends the value itself, which is separate from releasing a reference to it. Destroying a
    // top-level object takes its components with it, while the call on a component obtained from
    // current_component does nothing. Later use of a destroyed object raises OBJECT_NOT_EXIST.
    virtual void destroy() = 0;
    // A deep copy: the new tree shares no component with this one and needs its own destroy.
    virtual DynAny_ptr copy() = 0;
    // This and the following insert_ operations leave the current position where it was, so
    // filling a struct takes a next() between two inserts.
    virtual void insert_boolean(CORBA::Boolean value) = 0;
    virtual void insert_octet(CORBA::Octet value) = 0;
    virtual void insert_char(CORBA::Char value) = 0;
    virtual void insert_short(CORBA::Short value) = 0;
    virtual void insert_ushort(CORBA::UShort value) = 0;
    virtual void insert_long(CORBA::Long value) = 0;
    virtual void insert_ulong(CORBA::ULong value) = 0;
    virtual void insert_float(CORBA::Float value) = 0;
    virtual void insert_double(CORBA::Double value) = 0;
    // A string longer than the bound of a bounded string type raises InvalidValue.
    virtual void insert_string(const char *value) = 0;
    virtual void insert_reference(CORBA::Object_ptr value) = 0;
    virtual void insert_typecode(CORBA::TypeCode_ptr value) = 0;
    virtual void insert_longlong(CORBA::LongLong value) = 0;
    virtual void insert_ulonglong(CORBA::ULongLong value) = 0;
    virtual void insert_longdouble(CORBA::LongDouble value) = 0;
    virtual void insert_wchar(CORBA::WChar value) = 0;
    virtual void insert_wstring(const CORBA::WChar *value) = 0;
    // Stores the Any as the content of a value whose own type is any; from_any instead replaces
    // this object's value by what the Any holds.
    virtual void insert_any(const CORBA::Any &value) = 0;
    // Like insert_any, with the content given as a DynAny.
    virtual void insert_dyn_any(DynAny_ptr value) = 0;
    virtual void insert_val(CORBA::ValueBase *value) = 0;
    virtual CORBA::Boolean get_boolean() = 0;
    virtual CORBA::Octet get_octet() = 0;
    virtual CORBA::Char get_char() = 0;
    virtual CORBA::Short get_short() = 0;
    virtual CORBA::UShort get_ushort() = 0;
    virtual CORBA::Long get_long() = 0;
    virtual CORBA::ULong get_ulong() = 0;
    virtual CORBA::Float get_float() = 0;
    virtual CORBA::Double get_double() = 0;
    // The caller owns the copy and frees it with CORBA::string_free.
    virtual char *get_string() = 0;
    // The caller owns the returned reference and must release it.
    virtual CORBA::Object_ptr get_reference() = 0;
    virtual CORBA::TypeCode_ptr get_typecode() = 0;
    virtual CORBA::LongLong get_longlong() = 0;
    virtual CORBA::ULongLong get_ulonglong() = 0;
    virtual CORBA::LongDouble get_longdouble() = 0;
    virtual CORBA::WChar get_wchar() = 0;
    // Freed by the caller with CORBA::wstring_free.
    virtual CORBA::WChar *get_wstring() = 0;
    // Yields the Any stored inside a value of type any, whereas to_any wraps the whole value.
    virtual CORBA::Any *get_any() = 0;
    virtual DynAny_ptr get_dyn_any() = 0;
    virtual CORBA::ValueBase *get_val() = 0;
    // Valid indexes run from 0 to component_count() - 1. With three components seek(2) returns
    // true, while seek(3) or seek(-1) returns false and leaves the position at -1.
    virtual CORBA::Boolean seek(CORBA::Long index) = 0;
    // Equivalent to seek(0).
    virtual void rewind() = 0;
    // Returns false and sets the position to -1 after the last component. With three components,
    // starting at 0, the calls give true (1), true (2), then false (-1), so a loop must handle the
    // first component before calling next().
    virtual CORBA::Boolean next() = 0;
    // Counts direct components, not nested ones; 0 for basic types, enums and empty sequences.
    virtual CORBA::ULong component_count() = 0;
    // Returns the component itself, not a copy: changing it changes this value. The position does
    // not move. The result is nil at position -1, and a type that cannot have components raises
    // TypeMismatch.
    virtual DynAny_ptr current_component() = 0;
    // An abstract interface value may be either an object reference or a valuetype, hence the
    // common AbstractBase parameter.
    virtual void insert_abstract(CORBA::AbstractBase *value) = 0;
    virtual CORBA::AbstractBase *get_abstract() = 0;
};
extern CORBA::TypeCodeConst _tc_DynAny;

// Adds no operations: the value is reached through the inherited insert_ and get_ operations.
class DynBasic : public virtual DynAny {
    DOVA_DYNANY_IFACE(DynBasic)
};
extern CORBA::TypeCodeConst _tc_DynBasic;

class DynFixed : public virtual DynAny {
    DOVA_DYNANY_IFACE(DynFixed)

    virtual char *get_value() = 0;
    // Takes the number as text in the form of an IDL fixed literal. Nothing is returned, so a
    // refusal can reach the caller only as an exception.
    virtual void set_value(const char *val) = 0;
};
extern CORBA::TypeCodeConst _tc_DynFixed;

// Name and ordinal are two views of one value. For enum { red, green, blue }, set_as_ulong(2)
// makes get_as_string return "blue".
class DynEnum : public virtual DynAny {
    DOVA_DYNANY_IFACE(DynEnum)

    virtual char *get_as_string() = 0;
    // A name that is not an enumerator of the type raises InvalidValue.
    virtual void set_as_string(const char *value) = 0;
    virtual CORBA::ULong get_as_ulong() = 0;
    // Ordinals start at 0; one at or beyond the number of enumerators raises InvalidValue.
    virtual void set_as_ulong(CORBA::ULong value) = 0;
};
extern CORBA::TypeCodeConst _tc_DynEnum;

// The value is a counted reference, so copying a pair shares the DynAny, unlike NameValuePair,
// whose copy duplicates the value.
struct NameDynAnyPair {
    CORBA::String_var id;
    DynAny_var value;
};
extern CORBA::TypeCodeConst _tc_NameDynAnyPair;
typedef SequenceTmpl<NameDynAnyPair, 0> NameDynAnyPairSeq;
typedef TSeqVar<NameDynAnyPairSeq> NameDynAnyPairSeq_var;
extern CORBA::TypeCodeConst _tc_NameDynAnyPairSeq;

// Serves IDL structs and also exceptions, with the members as components in declaration order.
class DynStruct : public virtual DynAny {
    DOVA_DYNANY_IFACE(DynStruct)

    virtual char *current_member_name() = 0;
    virtual CORBA::TCKind current_member_kind() = 0;
    virtual NameValuePairSeq *get_members() = 0;
    // Needs one pair per member, in declaration order; a different count raises InvalidValue. A
    // name must match its member or be empty, and a wrong name or type raises TypeMismatch.
    virtual void set_members(const NameValuePairSeq &value) = 0;
    virtual NameDynAnyPairSeq *get_members_as_dyn_any() = 0;
    virtual void set_members_as_dyn_any(const NameDynAnyPairSeq &value) = 0;
};
extern CORBA::TypeCodeConst _tc_DynStruct;

// Component 0 is the discriminator and component 1 the active member, so component_count is 2, or
// 1 when no member is active.
class DynUnion : public virtual DynAny {
    DOVA_DYNANY_IFACE(DynUnion)

    virtual DynAny_ptr get_discriminator() = 0;
    // A value that selects the member already active keeps its content; one that selects another
    // member activates that one with a default value. The position becomes 1, or 0 if the value
    // selects no member.
    virtual void set_discriminator(DynAny_ptr d) = 0;
    // Raises TypeMismatch if the union has no explicit default case.
    virtual void set_to_default_member() = 0;
    // Possible only if some discriminator value is left without a case. A boolean union with just
    // case TRUE can do it through FALSE; one with a default case raises TypeMismatch.
    virtual void set_to_no_active_member() = 0;
    virtual CORBA::Boolean has_no_active_member() = 0;
    virtual CORBA::TCKind discriminator_kind() = 0;
    // Raises InvalidValue while no member is active. Activating a different member makes an
    // earlier result stale, so fetch it again after set_discriminator.
    virtual DynAny_ptr member() = 0;
    virtual char *member_name() = 0;
    virtual CORBA::TCKind member_kind() = 0;
};
extern CORBA::TypeCodeConst _tc_DynUnion;

typedef IfaceSequenceTmpl<DynAny_var, DynAny_ptr> DynAnySeq;
typedef TSeqVar<DynAnySeq> DynAnySeq_var;
extern CORBA::TypeCodeConst _tc_DynAnySeq;

class DynSequence : public virtual DynAny {
    DOVA_DYNANY_IFACE(DynSequence)

    virtual CORBA::ULong get_length() = 0;
    // Growing appends default-valued elements, and a position of -1 moves to the first of them:
    // from length 3 to 5 it becomes 3. Shrinking drops elements from the end, and a position on a
    // dropped element becomes -1. Exceeding the bound raises InvalidValue.
    virtual void set_length(CORBA::ULong len) = 0;
    virtual AnySeq *get_elements() = 0;
    // Replaces the length together with the elements; the position becomes 0, or -1 for an empty
    // sequence.
    virtual void set_elements(const AnySeq &value) = 0;
    virtual DynAnySeq *get_elements_as_dyn_any() = 0;
    virtual void set_elements_as_dyn_any(const DynAnySeq &value) = 0;
};
extern CORBA::TypeCodeConst _tc_DynSequence;

// The length is part of the type, so there is no set_length.
class DynArray : public virtual DynAny {
    DOVA_DYNANY_IFACE(DynArray)

    virtual AnySeq *get_elements() = 0;
    // The sequence must have exactly as many elements as the array, otherwise InvalidValue.
    virtual void set_elements(const AnySeq &value) = 0;
    virtual DynAnySeq *get_elements_as_dyn_any() = 0;
    virtual void set_elements_as_dyn_any(const DynAnySeq &value) = 0;
};
extern CORBA::TypeCodeConst _tc_DynArray;

// Common part of valuetypes and value boxes: both can be null, a state without components.
class DynValueCommon : public virtual DynAny {
    DOVA_DYNANY_IFACE(DynValueCommon)

    virtual CORBA::Boolean is_null() = 0;
    virtual void set_to_null() = 0;
    // Turns a null into a default-initialized value; a value that is not null stays as it is.
    virtual void set_to_value() = 0;
};
extern CORBA::TypeCodeConst _tc_DynValueCommon;

// Repeats DynStruct's member operations without deriving from it, so a DynValue cannot be passed
// as a DynStruct. Reading the members of a null value raises InvalidValue.
class DynValue : public virtual DynValueCommon {
    DOVA_DYNANY_IFACE(DynValue)

    virtual char *current_member_name() = 0;
    virtual CORBA::TCKind current_member_kind() = 0;
    virtual NameValuePairSeq *get_members() = 0;
    // Also makes a null value non-null.
    virtual void set_members(const NameValuePairSeq &value) = 0;
    virtual NameDynAnyPairSeq *get_members_as_dyn_any() = 0;
    virtual void set_members_as_dyn_any(const NameDynAnyPairSeq &value) = 0;
};
extern CORBA::TypeCodeConst _tc_DynValue;

class DynValueBox : public virtual DynValueCommon {
    DOVA_DYNANY_IFACE(DynValueBox)

    virtual CORBA::Any *get_boxed_value() = 0;
    // Also makes a null box non-null; content of another type than the boxed one raises
    // TypeMismatch.
    virtual void set_boxed_value(const CORBA::Any &boxed) = 0;
    virtual DynAny_ptr get_boxed_value_as_dyn_any() = 0;
    virtual void set_boxed_value_as_dyn_any(DynAny_ptr boxed) = 0;
};
extern CORBA::TypeCodeConst _tc_DynValueBox;

// Results come back as DynAny_ptr; the caller narrows them to the interface that fits the type,
// such as DynStruct, and calls destroy when done with the value.
class DynAnyFactory : public virtual CORBA::LocalObject {
    DOVA_DYNANY_IFACE(DynAnyFactory)

    DOVA_DYNANY_EXCEPTION(InconsistentTypeCode)

    virtual DynAny_ptr create_dyn_any(const CORBA::Any &value) = 0;
    // Starts from the type's default value: zero numbers, FALSE, empty strings and sequences, the
    // first enumerator, a union's first member, a null valuetype.
    virtual DynAny_ptr create_dyn_any_from_type_code(CORBA::TypeCode_ptr type) = 0;
};
extern CORBA::TypeCodeConst _tc_DynAnyFactory;

#undef DOVA_DYNANY_IFACE
#undef DOVA_DYNANY_EXCEPTION

}  // namespace DynamicAny

// Marshallers of the types that travel in an Any; set while the library
// loads, never destroyed.
extern CORBA::StaticTypeInfo *_marshaller_DynamicAny_DynAny_InvalidValue;
extern CORBA::StaticTypeInfo *_marshaller_DynamicAny_DynAny_TypeMismatch;
// NameDynAnyPair has no counterpart here: it holds a reference to a local object, which cannot be
// marshalled.
extern CORBA::StaticTypeInfo *_marshaller_DynamicAny_NameValuePair;
extern CORBA::StaticTypeInfo *_marshaller_DynamicAny_DynAnyFactory_InconsistentTypeCode;
extern CORBA::StaticTypeInfo *_marshaller__seq_DynamicAny_NameValuePair;

// Any operators: copying and consuming insertion, copying extraction, and
// extraction of a pointer to the value the Any holds (valid until the Any
// changes).  The sequence travels under the anonymous sequence TypeCode.
#define DOVA_DYNANY_ANY_DECL(...)                                            \
    void operator<<=(CORBA::Any &a, const __VA_ARGS__ &v);                   \
    void operator<<=(CORBA::Any &a, __VA_ARGS__ *v);                         \
    CORBA::Boolean operator>>=(const CORBA::Any &a, __VA_ARGS__ &v);         \
    CORBA::Boolean operator>>=(const CORBA::Any &a, const __VA_ARGS__ *&v);
// The macro is variadic because the sequence type in the last use has a comma in its template
// arguments, which the preprocessor would otherwise split into two arguments.
DOVA_DYNANY_ANY_DECL(DynamicAny::DynAny::InvalidValue)
DOVA_DYNANY_ANY_DECL(DynamicAny::DynAny::TypeMismatch)
DOVA_DYNANY_ANY_DECL(DynamicAny::DynAnyFactory::InconsistentTypeCode)
DOVA_DYNANY_ANY_DECL(DynamicAny::NameValuePair)
DOVA_DYNANY_ANY_DECL(SequenceTmpl<DynamicAny::NameValuePair, 0>)
#undef DOVA_DYNANY_ANY_DECL

// Argument-dependent lookup finds the operators from any scope.
namespace DynamicAny {
using ::operator<<=;
using ::operator>>=;
}  // namespace DynamicAny

// ===========================================================================
// End of generated module DynamicAny.
// ===========================================================================

#endif
