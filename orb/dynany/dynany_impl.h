// The DynAny implementations: the common base with the cursor, the insert
// and get families and the ownership of components, the factory, and one
// class per kind of value.
//
// Ownership.  Every DynAny holds its own creation reference until it is
// given up: by destroy() for a DynAny the application made, by its parent
// for a component (when the parent drops the component, is destroyed or is
// deleted).  A component list entry holds one more reference.  So a
// component lives as long as its parent keeps it or anyone else holds a
// reference to it; a reference handed out stays usable after the parent
// dropped the component.  destroy() acts once, and only on a DynAny that is
// nobody's component.
//
// Every DynAny holds a complete value at all times: an Any handed in is
// first copied whole (which fails for an Any without a complete value),
// and every step of every walk is checked; a failed step raises
// InconsistentTypeCode while a DynAny is made and TypeMismatch afterwards.
#ifndef DOVA_DYNANY_IMPL_H
#define DOVA_DYNANY_IMPL_H

#include <vector>

#include <dova/dynany.h>

namespace DOVA {

typedef DynamicAny::DynAny::TypeMismatch TypeMismatch;
typedef DynamicAny::DynAny::InvalidValue InvalidValue;
typedef DynamicAny::DynAnyFactory::InconsistentTypeCode InconsistentTypeCode;

// Rewinds an Any being read when the walk over it ends, however it ends.
struct AnyRewind {
    const CORBA::Any &a;
    ~AnyRewind() { a.rewind(); }
};

class DynAny_impl : public virtual DynamicAny::DynAny {
public:
    typedef DynamicAny::DynAny_ptr DynAny_ptr;

    CORBA::TypeCode_ptr type() override;
    void assign(DynAny_ptr dyn_any) override;
    CORBA::Boolean equal(DynAny_ptr dyn_any) override;
    void destroy() override;
    DynAny_ptr copy() override;

    void insert_boolean(CORBA::Boolean value) override;
    void insert_octet(CORBA::Octet value) override;
    void insert_char(CORBA::Char value) override;
    void insert_short(CORBA::Short value) override;
    void insert_ushort(CORBA::UShort value) override;
    void insert_long(CORBA::Long value) override;
    void insert_ulong(CORBA::ULong value) override;
    void insert_float(CORBA::Float value) override;
    void insert_double(CORBA::Double value) override;
    void insert_string(const char *value) override;
    void insert_reference(CORBA::Object_ptr value) override;
    void insert_typecode(CORBA::TypeCode_ptr value) override;
    void insert_longlong(CORBA::LongLong value) override;
    void insert_ulonglong(CORBA::ULongLong value) override;
    void insert_longdouble(CORBA::LongDouble value) override;
    void insert_wchar(CORBA::WChar value) override;
    void insert_wstring(const CORBA::WChar *value) override;
    void insert_any(const CORBA::Any &value) override;
    void insert_dyn_any(DynAny_ptr value) override;
    void insert_val(CORBA::ValueBase *value) override;
    void insert_abstract(CORBA::AbstractBase *value) override;

    CORBA::Boolean get_boolean() override;
    CORBA::Octet get_octet() override;
    CORBA::Char get_char() override;
    CORBA::Short get_short() override;
    CORBA::UShort get_ushort() override;
    CORBA::Long get_long() override;
    CORBA::ULong get_ulong() override;
    CORBA::Float get_float() override;
    CORBA::Double get_double() override;
    char *get_string() override;
    CORBA::Object_ptr get_reference() override;
    CORBA::TypeCode_ptr get_typecode() override;
    CORBA::LongLong get_longlong() override;
    CORBA::ULongLong get_ulonglong() override;
    CORBA::LongDouble get_longdouble() override;
    CORBA::WChar get_wchar() override;
    CORBA::WChar *get_wstring() override;
    CORBA::Any *get_any() override;
    DynAny_ptr get_dyn_any() override;
    CORBA::ValueBase *get_val() override;
    CORBA::AbstractBase *get_abstract() override;

    CORBA::Boolean seek(CORBA::Long index) override;
    void rewind() override;
    CORBA::Boolean next() override;
    CORBA::ULong component_count() override;
    DynAny_ptr current_component() override;

    // The implementation behind a DynAny of this process, or null.
    static DynAny_impl *impl(DynAny_ptr d);

protected:
    DynAny_impl();
    ~DynAny_impl() override;

    // Brings component idx up to date before the base touches it.
    virtual void update_element(CORBA::Long idx);
    // The number of components and one of them (not duplicated; may be nil
    // where a class makes components on first use), without any update.
    // The basic kinds are their own single component.
    virtual CORBA::ULong ncomp();
    virtual DynAny_ptr comp(CORBA::ULong i);

    // The factory every DynAny makes its components with; not duplicated.
    static DynamicAny::DynAnyFactory_ptr _factory();

    // Component list changes.  adopt() appends a new component (taking the
    // reference the factory returned); set_comp() puts one at i, giving up
    // what was there; drop_from() gives up the components from n on.
    void adopt(DynAny_ptr c);
    void set_comp(CORBA::ULong i, DynAny_ptr c);
    void drop_from(CORBA::ULong n);

    std::vector<DynamicAny::DynAny_var> _elements;
    CORBA::Long _index;
    CORBA::TypeCode_var _type;

private:
    // The component the insert and get families work on.
    DynAny_ptr cursor_target();
    template <class Put>
    void insert_with(Put put);
    // The component's value for a get; the caller deletes it.
    CORBA::Any *get_value_any(CORBA::TypeCode_var *ctype = nullptr);

    static void give_up(DynAny_ptr c);
    void release_creation();

    bool _creation_given_up;
    bool _is_component;
};

// A DynAny made from an Any (the Any already checked complete) or a
// TypeCode, through the class the kind chooses.  The result carries one
// reference for the caller beside the DynAny's creation reference.
DynamicAny::DynAny_ptr make_dyn_any(const CORBA::Any &value);
DynamicAny::DynAny_ptr make_dyn_any(CORBA::TypeCode_ptr type);

// The refusal of a walk step that failed: InconsistentTypeCode while a
// DynAny is made (construct), TypeMismatch afterwards.  why goes to the log.
[[noreturn]] void dynany_refuse(bool construct, const char *why);
inline void dynany_check(bool ok, bool construct, const char *why)
{
    if (!ok)
        dynany_refuse(construct, why);
}

// A whole copy of value: what every walk reads.  Refused (as above) when
// value holds no complete value of its TypeCode.
void dynany_whole_copy(const CORBA::Any &value, CORBA::Any &out, bool construct);

// One element read in a walk: the next value of src, retyped to t.
void dynany_read_element(const CORBA::Any &src, CORBA::TypeCode_ptr t, CORBA::Any &out,
                         bool construct);

class DynAnyFactory_impl : public virtual DynamicAny::DynAnyFactory {
public:
    DynAnyFactory_impl();
    ~DynAnyFactory_impl() override;
    DynamicAny::DynAny_ptr create_dyn_any(const CORBA::Any &value) override;
    DynamicAny::DynAny_ptr create_dyn_any_from_type_code(CORBA::TypeCode_ptr type) override;
};

// Basic kinds: numbers, characters, boolean, octet, any, TypeCode,
// object reference, strings, null and void.
class DynBasic_impl : public virtual DynAny_impl, public virtual DynamicAny::DynBasic {
public:
    explicit DynBasic_impl(CORBA::TypeCode_ptr tc);
    explicit DynBasic_impl(const CORBA::Any &a);
    ~DynBasic_impl() override;
    void from_any(const CORBA::Any &value) override;
    CORBA::Any *to_any() override;

protected:
    CORBA::ULong ncomp() override { return 1; }
    DynAny_ptr comp(CORBA::ULong) override { return this; }

private:
    void take(const CORBA::Any &value, bool construct);
    CORBA::Any _value;
};

class DynFixed_impl : public virtual DynAny_impl, public virtual DynamicAny::DynFixed {
public:
    explicit DynFixed_impl(CORBA::TypeCode_ptr tc);
    explicit DynFixed_impl(const CORBA::Any &a);
    ~DynFixed_impl() override;
    void from_any(const CORBA::Any &value) override;
    CORBA::Any *to_any() override;
    char *get_value() override;
    CORBA::Boolean set_value(const char *val) override;

protected:
    CORBA::ULong ncomp() override { return 1; }
    DynAny_ptr comp(CORBA::ULong) override { return this; }

private:
    void take(const CORBA::Any &value, bool construct);
    FixedBase _fixed;  // the stored type's digits and scale
};

class DynEnum_impl : public virtual DynAny_impl, public virtual DynamicAny::DynEnum {
public:
    explicit DynEnum_impl(CORBA::TypeCode_ptr tc);
    explicit DynEnum_impl(const CORBA::Any &a);
    ~DynEnum_impl() override;
    void from_any(const CORBA::Any &value) override;
    CORBA::Any *to_any() override;
    char *get_as_string() override;
    void set_as_string(const char *value) override;
    CORBA::ULong get_as_ulong() override;
    void set_as_ulong(CORBA::ULong value) override;

protected:
    CORBA::ULong ncomp() override { return 1; }
    DynAny_ptr comp(CORBA::ULong) override { return this; }

private:
    void take(const CORBA::Any &value, bool construct);
    CORBA::ULong _number;
};

class DynStruct_impl : public virtual DynAny_impl, public virtual DynamicAny::DynStruct {
public:
    explicit DynStruct_impl(CORBA::TypeCode_ptr tc);
    explicit DynStruct_impl(const CORBA::Any &a);
    ~DynStruct_impl() override;
    void from_any(const CORBA::Any &value) override;
    CORBA::Any *to_any() override;
    char *current_member_name() override;
    CORBA::TCKind current_member_kind() override;
    DynamicAny::NameValuePairSeq *get_members() override;
    void set_members(const DynamicAny::NameValuePairSeq &value) override;
    DynamicAny::NameDynAnyPairSeq *get_members_as_dyn_any() override;
    void set_members_as_dyn_any(const DynamicAny::NameDynAnyPairSeq &value) override;

private:
    void read(const CORBA::Any &whole, bool construct);
    bool _exception;
};

class DynUnion_impl : public virtual DynAny_impl, public virtual DynamicAny::DynUnion {
public:
    explicit DynUnion_impl(CORBA::TypeCode_ptr tc);
    explicit DynUnion_impl(const CORBA::Any &a);
    ~DynUnion_impl() override;
    void from_any(const CORBA::Any &value) override;
    CORBA::Any *to_any() override;
    CORBA::ULong component_count() override;

    DynAny_ptr get_discriminator() override;
    void set_discriminator(DynAny_ptr d) override;
    void set_to_default_member() override;
    void set_to_no_active_member() override;
    CORBA::Boolean has_no_active_member() override;
    CORBA::TCKind discriminator_kind() override;
    DynAny_ptr member() override;
    char *member_name() override;
    CORBA::TCKind member_kind() override;

protected:
    void update_element(CORBA::Long idx) override;

private:
    void read(const CORBA::Any &whole, bool construct);
    // The member index the discriminator's value selects.
    CORBA::Long selected();
    // Whether two member indexes are entries of one member: a case with
    // several labels has an entry per label, of the same name and type.
    bool same_member(CORBA::Long a, CORBA::Long b);
    // Sets the discriminator to the first candidate value whose member
    // index satisfies want; false when none does.
    bool search_label(bool want_default);
    CORBA::Long _active;
};

class DynSequence_impl : public virtual DynAny_impl, public virtual DynamicAny::DynSequence {
public:
    explicit DynSequence_impl(CORBA::TypeCode_ptr tc);
    explicit DynSequence_impl(const CORBA::Any &a);
    ~DynSequence_impl() override;
    void from_any(const CORBA::Any &value) override;
    CORBA::Any *to_any() override;
    CORBA::ULong get_length() override;
    void set_length(CORBA::ULong len) override;
    DynamicAny::AnySeq *get_elements() override;
    void set_elements(const DynamicAny::AnySeq &value) override;
    DynamicAny::DynAnySeq *get_elements_as_dyn_any() override;
    void set_elements_as_dyn_any(const DynamicAny::DynAnySeq &value) override;

private:
    void read(const CORBA::Any &whole, bool construct);
    void replace_all(std::vector<DynamicAny::DynAny_var> &made);
};

class DynArray_impl : public virtual DynAny_impl, public virtual DynamicAny::DynArray {
public:
    explicit DynArray_impl(CORBA::TypeCode_ptr tc);
    explicit DynArray_impl(const CORBA::Any &a);
    ~DynArray_impl() override;
    void from_any(const CORBA::Any &value) override;
    CORBA::Any *to_any() override;
    DynamicAny::AnySeq *get_elements() override;
    void set_elements(const DynamicAny::AnySeq &value) override;
    DynamicAny::DynAnySeq *get_elements_as_dyn_any() override;
    void set_elements_as_dyn_any(const DynamicAny::DynAnySeq &value) override;

private:
    void read(const CORBA::Any &whole, bool construct);
};

class DynValueCommon_impl : public virtual DynAny_impl,
                            public virtual DynamicAny::DynValueCommon {
public:
    CORBA::Boolean is_null() override;
    void set_to_null() override;
    void set_to_value() override;

protected:
    DynValueCommon_impl();
    ~DynValueCommon_impl() override;
    bool _null;
};

class DynValue_impl : public virtual DynValueCommon_impl, public virtual DynamicAny::DynValue {
public:
    explicit DynValue_impl(CORBA::TypeCode_ptr tc);
    explicit DynValue_impl(const CORBA::Any &a);
    ~DynValue_impl() override;
    void from_any(const CORBA::Any &value) override;
    CORBA::Any *to_any() override;
    char *current_member_name() override;
    CORBA::TCKind current_member_kind() override;
    DynamicAny::NameValuePairSeq *get_members() override;
    void set_members(const DynamicAny::NameValuePairSeq &value) override;
    DynamicAny::NameDynAnyPairSeq *get_members_as_dyn_any() override;
    void set_members_as_dyn_any(const DynamicAny::NameDynAnyPairSeq &value) override;

protected:
    void update_element(CORBA::Long idx) override;

private:
    void read(const CORBA::Any &whole, bool construct);
    CORBA::TypeCode_ptr vtc() { return _type->unalias(); }
};

class DynValueBox_impl : public virtual DynValueCommon_impl,
                         public virtual DynamicAny::DynValueBox {
public:
    explicit DynValueBox_impl(CORBA::TypeCode_ptr tc);
    explicit DynValueBox_impl(const CORBA::Any &a);
    ~DynValueBox_impl() override;
    void from_any(const CORBA::Any &value) override;
    CORBA::Any *to_any() override;
    CORBA::Any *get_boxed_value() override;
    void set_boxed_value(const CORBA::Any &boxed) override;
    DynAny_ptr get_boxed_value_as_dyn_any() override;
    void set_boxed_value_as_dyn_any(DynAny_ptr boxed) override;

private:
    void read(const CORBA::Any &whole, bool construct);
};

}  // namespace DOVA

#endif
