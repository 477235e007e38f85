// CORBA::Any: one value of any IDL type with the TypeCode that describes
// it.  The value is held CDR-encoded in the Any's own buffer, in the
// machine's byte order and without code-set translation; a type cursor
// (CORBA::TypeCodeChecker) tests every insertion and extraction, element
// by element inside structured values.
//
// Insertion and extraction report a mismatch by a false result, never by
// an exception: a failed extraction rewinds the Any, a failed insertion
// leaves it typed but without value octets.
#ifndef DOVA_ANY_H
#define DOVA_ANY_H

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include <dova/types.h>
#include <dova/except.h>
#include <dova/cdr.h>
#include <dova/codec.h>
#include <dova/fixed.h>
#include <dova/string.h>
#include <dova/template.h>
#include <dova/tccursor.h>
#include <dova/typecode.h>

namespace CORBA {

class StaticAny;
class StaticTypeInfo;

// The numeric types that travel as themselves, without an argument record.
#define DOVA_ANY_NUMBERS(X) \
    X(Short) X(Long) X(LongLong) X(UShort) X(ULong) X(ULongLong) X(Float) X(Double) X(LongDouble)

class Any {
public:
    // Argument records of the language mapping: they tell the ambiguous
    // basic types apart and carry bounds, digits and names.
    struct from_boolean {
        from_boolean(Boolean b) : val(b) {}
        Boolean val;
    };
    struct from_octet {
        from_octet(Octet o) : val(o) {}
        Octet val;
    };
    struct from_char {
        from_char(Char c) : val(c) {}
        Char val;
    };
    struct from_wchar {
        from_wchar(WChar c) : val(c) {}
        WChar val;
    };
    struct from_string {
        from_string(const char *s, ULong b) : val(const_cast<char *>(s)), bound(b), nocopy(FALSE) {}
        from_string(char *s, ULong b, Boolean nc) : val(s), bound(b), nocopy(nc) {}
        char *val;
        ULong bound;
        Boolean nocopy;
    };
    struct from_wstring {
        from_wstring(const WChar *s, ULong b)
            : val(const_cast<WChar *>(s)), bound(b), nocopy(FALSE)
        {
        }
        from_wstring(WChar *s, ULong b, Boolean nc) : val(s), bound(b), nocopy(nc) {}
        WChar *val;
        ULong bound;
        Boolean nocopy;
    };
    struct from_fixed {
        from_fixed(const FixedBase &f, UShort d, Short s) : fixed(f), digits(d), scale(s) {}
        // The value rounded to fixed<d,s>; one that does not fit is refused.
        from_fixed(const Fixed &f, UShort d, UShort s)
            : fixed(DOVA::fixed_shaped(f, d, Short(s))), digits(d), scale(Short(s))
        {
        }
        FixedBase fixed;
        UShort digits;
        Short scale;
    };
    struct from_object {
        from_object(Object_ptr o, const char *n) : val(o), name(n) {}
        Object_ptr val;
        const char *name;
    };

    struct to_boolean {
        to_boolean(Boolean &b) : ref(b) {}
        Boolean &ref;
    };
    struct to_octet {
        to_octet(Octet &o) : ref(o) {}
        Octet &ref;
    };
    struct to_char {
        to_char(Char &c) : ref(c) {}
        Char &ref;
    };
    struct to_wchar {
        to_wchar(WChar &c) : ref(c) {}
        WChar &ref;
    };
    struct to_string {
        to_string(const char *&s, ULong b) : ref(s), bound(b) {}
        const char *&ref;
        ULong bound;
    };
    struct to_wstring {
        to_wstring(const WChar *&s, ULong b) : ref(s), bound(b) {}
        const WChar *&ref;
        ULong bound;
    };
    struct to_fixed {
        to_fixed(FixedBase &f, UShort d, Short s) : fixed(f), digits(d), scale(s) {}
        to_fixed(Fixed &f, UShort d, UShort s) : fixed(f), digits(d), scale(Short(s)) {}
        DOVA::FixedTarget fixed;
        UShort digits;
        Short scale;
    };
    // The caller owns the reference it receives; the name is never written.
    struct to_object {
        to_object(Object_ptr &o) : ref(o), name(nullptr) {}
        to_object(Object_ptr &o, char *&n) : ref(o), name(&n) {}
        Object_ptr &ref;
        char **name;
    };
    struct to_abstract_base {
        to_abstract_base(AbstractBase *&a) : ref(a) {}
        AbstractBase *&ref;
    };

    // Value-id map of one top-level copy or comparison (source id ->
    // target id).  The values an abstract interface element brought in are
    // held until the walk ends, so that later indirections to them resolve;
    // then the coders' value states forget them before they are freed.
    struct MapLL : std::map<Long, Long> {
        MapLL() {}
        MapLL(const MapLL &) = delete;
        MapLL &operator=(const MapLL &) = delete;
        ~MapLL();
        std::vector<ValueBase *> held;
        std::vector<std::pair<std::map<Long, ValueBase *> *, Long>> read;
        std::vector<std::pair<std::map<ValueBase *, Long> *, ValueBase *>> written;
    };

    Any();
    Any(const Any &a);
    // value: CDR encoding of a value of tc in the machine's byte order
    // (what value() returns), freed with delete[] when release is set.
    Any(TypeCode_ptr tc, void *value, Boolean release = FALSE);
    ~Any();
    Any &operator=(const Any &a);

    Boolean operator==(const Any &a) const;
    Boolean operator!=(const Any &a) const { return !(*this == a); }
    Boolean equivalent(const Any &a) const;

    // Type.
    TypeCode_ptr type() const;  // duplicated
    // Relabels the held value with an equivalent TypeCode; BAD_INV_ORDER
    // during a construction, BAD_TYPECODE when not equivalent.
    void type(TypeCode_ptr tc);
    // Empties the Any and waits for a value of type tc.
    void set_type(TypeCode_ptr tc);
    // The zero value of tc.
    void replace(TypeCode_ptr tc);
    void replace(TypeCode_ptr tc, void *value, Boolean release = FALSE);

    ULong length() const;
    const void *value() const;

    void reset();
    void rewind() const;

    // Wire form: the value alone (marshal / demarshal), or the TypeCode and
    // the value (encode / decode, what put_any and get_any use).
    Boolean marshal(DataEncoder &ec) const;
    Boolean demarshal(TypeCode_ptr tc, DataDecoder &dc);
    Boolean encode(DataEncoder &ec) const;
    Boolean decode(DataDecoder &dc);

    // Insertion: the implementation of every <<= form.  The argument
    // records have their operators here, as the language mapping has them;
    // every other type has a free operator beside the class.
    Boolean insert(Short v);
    Boolean insert(Long v);
    Boolean insert(LongLong v);
    Boolean insert(UShort v);
    Boolean insert(ULong v);
    Boolean insert(ULongLong v);
    Boolean insert(Float v);
    Boolean insert(Double v);
    Boolean insert(LongDouble v);
    Boolean insert(from_boolean v);
    Boolean insert(from_octet v);
    Boolean insert(from_char v);
    Boolean insert(from_wchar v);
    Boolean insert(from_string v);
    Boolean insert(from_wstring v);
    Boolean insert(from_fixed v);
    Boolean insert(from_object v);
    Boolean insert(const Any &a);
    Boolean insert(Any *a);  // takes a
    Boolean insert(const char *s);
    Boolean insert(const WChar *s);
    Boolean insert(TypeCode_ptr tc);
    Boolean insert(TypeCode_ptr *tc);  // takes *tc
    Boolean insert(Object_ptr o);
    Boolean insert(Object_ptr *o);  // takes *o
    Boolean insert(Context *c);
    Boolean insert(Principal *p);
    Boolean insert(AbstractBase *ab);
    // The exception's own _encode_any runs, whatever static type the
    // caller holds it by.
    Boolean insert(const Exception &e);
    Boolean insert(Exception *e);  // takes e

    void operator<<=(from_boolean v) { insert(v); }
    void operator<<=(from_octet v) { insert(v); }
    void operator<<=(from_char v) { insert(v); }
    void operator<<=(from_wchar v) { insert(v); }
    void operator<<=(from_string v) { insert(v); }
    void operator<<=(from_wstring v) { insert(v); }
    void operator<<=(from_fixed v) { insert(v); }
    void operator<<=(from_object v) { insert(v); }

    Boolean operator>>=(to_boolean v) const;
    Boolean operator>>=(to_octet v) const;
    Boolean operator>>=(to_char v) const;
    Boolean operator>>=(to_wchar v) const;
    Boolean operator>>=(to_string v) const;
    Boolean operator>>=(to_wstring v) const;
    Boolean operator>>=(to_fixed v) const;
    Boolean operator>>=(to_object v) const;
    Boolean operator>>=(to_abstract_base v) const;

    // The static road of every generated operator.
    Boolean from_static_any(const StaticAny &sa, TypeCode_ptr tc);
    Boolean from_static_any(const StaticAny &sa);
    Boolean to_static_any(StaticAny &sa, TypeCode_ptr tc) const;
    Boolean to_static_any(StaticAny &sa) const;
    Boolean to_static_any(StaticTypeInfo *info, TypeCode_ptr tc, void *&out) const;
    Boolean to_static_any(StaticTypeInfo *info, void *&out) const;

    // Structured values, one element at a time: write side.
    Boolean struct_put_begin();
    Boolean struct_put_end();
    Boolean except_put_begin(const char *repoid);
    Boolean except_put_end();
    Boolean union_put_begin();
    Boolean union_put_selection(Long idx);
    Boolean union_put_end();
    Boolean enum_put(ULong val);
    Boolean seq_put_begin(ULong len);
    Boolean seq_put_end();
    Boolean array_put_begin();
    Boolean array_put_end();
    Boolean value_put_begin(Long &value_id);
    Boolean value_put_end(Long value_id);
    Boolean value_put_ref(Long value_id);
    Boolean valuebox_put_begin(Long &value_id);
    Boolean valuebox_put_end(Long value_id);
    Boolean valuebox_put_ref(Long value_id);
    Boolean any_put(Any &src, Boolean recurse = TRUE);

    // Read side.
    Boolean struct_get_begin() const;
    Boolean struct_get_end() const;
    Boolean except_get_begin(String_out repoid) const;
    Boolean except_get_end() const;
    Boolean union_get_begin() const;
    Boolean union_get_selection(Long idx) const;
    Boolean union_get_end() const;
    Boolean enum_get(ULong &val) const;
    Boolean seq_get_begin(ULong &len) const;
    Boolean seq_get_end() const;
    Boolean array_get_begin() const;
    Boolean array_get_end() const;
    Boolean value_get_begin(Long &value_id, Boolean &is_ref) const;
    Boolean value_get_end(Long value_id, Boolean is_ref) const;
    Boolean valuebox_get_begin(Long &value_id, Boolean &is_ref) const;
    Boolean valuebox_get_end(Long value_id, Boolean is_ref) const;
    Boolean any_get(Any &dst, Boolean recurse = TRUE) const;

    // Converts this Any's value into dst's type and inserts it there.
    Boolean coerce(Any &dst) const;

private:
    // The free extractions of the numbers read through get_step.
#define DOVA_ANY_GET_FRIEND(T) friend Boolean operator>>=(const Any &a, T &v);
    DOVA_ANY_NUMBERS(DOVA_ANY_GET_FRIEND)
#undef DOVA_ANY_GET_FRIEND

    Any(TypeCode_ptr tc, Buffer *buf, Boolean release, int);
    Any(TypeCode_ptr tc, DataDecoder *dc, DataEncoder *ec);

    // What the value holds, released; free() also empties the Any.
    void drop();
    void free();
    void copy(const Any &a);
    // The value is held in this Any's own buffer in the host's CDR form
    // (what the compiled walks of marshal and demarshal need).
    bool own_coding() const;
    void empty_buffer();
    void prepare_write();
    void prepare_read() const;
    void reset_extracted_value() const;
    void tc(TypeCode_ptr t);
    void tc_if_changed(TypeCode_ptr t);
    // The cursor and TypeCode part of every insertion of a value of type
    // t (a reference the call takes over when take is set).
    Boolean begin_insert(TypeCode_ptr t, Boolean take);
    Boolean get_step(TypeCode_ptr t, bool (*read)(DataDecoder &, void *), void *out) const;
    Boolean put_fail();
    template <class Emit>
    Boolean put_step(bool ok, Emit emit);
    Boolean get_fail() const;
    Boolean value_header_get(Long &value_id, Boolean &is_ref, bool box) const;

    // Reading one element of type t for the copy and the comparison.
    Boolean src_step(TypeCode_ptr t) const;
    template <class C, class Var>
    Boolean read_text(TypeCode_ptr t, Var &s) const;
    Boolean read_string(TypeCode_ptr t, String_var &s) const;
    Boolean read_wstring(TypeCode_ptr t, WString_var &s) const;
    Boolean read_fixed(TypeCode_ptr t, FixedBase::FixedValue &digits) const;
    Boolean read_any(TypeCode_ptr t, Any &a) const;
    Boolean read_typecode(TypeCode_ptr t, TypeCode_var &out) const;
    Boolean read_ior(TypeCode_ptr t, IOR &ior) const;
    Boolean write_ior(const IOR &ior, const char *name = "");
    // An abstract interface element: the union's Boolean, then an IOR into
    // ior (TRUE) or a value into v, held by map (FALSE).
    Boolean read_abstract(TypeCode_ptr t, MapLL &map, Boolean &is_obj, IOR *ior,
                          ValueBase *&v) const;
    Boolean write_abstract(TypeCode_ptr t, MapLL &map, Boolean is_obj, const IOR *ior,
                           ValueBase *v);
    Boolean get_ref(StaticTypeInfo *info, TCKind k, void *&p) const;

    // The members of an exception read from a peer do not fit either
    // form: raises MARSHAL; false for an Any's own value.
    Boolean except_refused(TypeCode_ptr t) const;
    Boolean copy_any(Any &src, Boolean recurse);
    Boolean copy_any(Any &src, MapLL &map, Boolean recurse);
    Boolean copy_block(Any &src, TypeCode_ptr content, ULong n);
    Boolean copy_nested_any(Any &src, TypeCode_ptr t);
    Boolean compare_any(Any &other);
    Boolean compare_any(Any &other, MapLL &map);

    // The buffer and coders of a value held in the host's CDR form, kept
    // inside the Any so that a plain value costs one allocation (its
    // octets); the temporaries over wire coders and copies of them hold
    // theirs on the heap instead.
    struct OwnCoders {
        Buffer buf;
        DOVA::CDREncoder ec;
        DOVA::CDRDecoder dc;
        // A copy of from's storage and positions, or a new buffer.
        OwnCoders(const Buffer *from, DataEncoder::ValueState *evs, DataDecoder::ValueState *dvs);
    };
    OwnCoders *own() { return reinterpret_cast<OwnCoders *>(_own); }
    const OwnCoders *const_own() const { return reinterpret_cast<const OwnCoders *>(_own); }
    void make_own(const Buffer *from = nullptr);

    TypeCodeChecker *_checker = &_cursor;
    DataEncoder *_ec;
    DataDecoder *_dc;
    TypeCode_ptr _tc;
    mutable DataEncoder::ValueState _vs_ec;
    mutable DataDecoder::ValueState _vs_dc;
    mutable TypeCodeChecker _cursor;
    bool _own_used = false;
    alignas(OwnCoders) unsigned char _own[sizeof(OwnCoders)];
    mutable StaticAny *_extracted_value;
    mutable Boolean _extracted_top;  // read as the whole value, not a member
    // Over a wire coder (the temporaries of marshal and demarshal): the
    // value starts at these positions and emptying it never touches what
    // lies before.
    Boolean _wire;
    ULong _rstart;
    ULong _wstart;
};

// The free operators of the language mapping: the ones of generated types
// and of the sequences are declared the same way, beside their types, so
// that overload resolution sees every form together and refuses a type
// without one at the call.  Insertion copies the value (the pointer forms
// take it over); a pointer extraction hands out what the Any holds, valid
// until the Any changes.
#define DOVA_ANY_PUT_NUMBER(T) \
    inline void operator<<=(Any &a, T v) { a.insert(v); }
DOVA_ANY_NUMBERS(DOVA_ANY_PUT_NUMBER)
#undef DOVA_ANY_PUT_NUMBER
inline void operator<<=(Any &a, const Any &v) { a.insert(v); }
inline void operator<<=(Any &a, Any *v) { a.insert(v); }  // takes v
inline void operator<<=(Any &a, const char *s) { a.insert(s); }
inline void operator<<=(Any &a, const WChar *s) { a.insert(s); }
inline void operator<<=(Any &a, TypeCode_ptr tc) { a.insert(tc); }
inline void operator<<=(Any &a, TypeCode_ptr *tc) { a.insert(tc); }  // takes *tc
inline void operator<<=(Any &a, Object_ptr o) { a.insert(o); }
inline void operator<<=(Any &a, Object_ptr *o) { a.insert(o); }  // takes *o
inline void operator<<=(Any &a, Context *c) { a.insert(c); }
inline void operator<<=(Any &a, Principal *p) { a.insert(p); }
inline void operator<<=(Any &a, AbstractBase *ab) { a.insert(ab); }
inline void operator<<=(Any &a, const Exception &e) { a.insert(e); }
inline void operator<<=(Any &a, Exception *e) { a.insert(e); }  // takes e

#define DOVA_ANY_GET_NUMBER(T) Boolean operator>>=(const Any &a, T &v);
DOVA_ANY_NUMBERS(DOVA_ANY_GET_NUMBER)
#undef DOVA_ANY_GET_NUMBER
Boolean operator>>=(const Any &a, const Any *&v);
Boolean operator>>=(const Any &a, const char *&s);
Boolean operator>>=(const Any &a, const WChar *&s);
Boolean operator>>=(const Any &a, TypeCode_ptr &tc);  // not duplicated
// The reference stays the Any's (to_object gives the caller a duplicate).
Boolean operator>>=(const Any &a, Object_ptr &o);
Boolean operator>>=(const Any &a, Context *&c);
Boolean operator>>=(const Any &a, Principal *&p);

typedef TVarVar<Any> Any_var;
typedef TVarOut<Any> Any_out;

// A user exception whose type the receiving code does not know
// statically: held as an Any or as a private copy of the undecoded reply
// data (a decoder standing at the exception's repository id).  Callers
// compare _except_repoid() with the ids they know and take the value out
// by type with exception().
class UnknownUserException : public UserException {
public:
    UnknownUserException();
    explicit UnknownUserException(Any *a);          // takes a
    explicit UnknownUserException(DataDecoder *dc);  // takes dc
    UnknownUserException(const UnknownUserException &e);
    UnknownUserException &operator=(const UnknownUserException &e);
    virtual ~UnknownUserException();

    virtual void _print(std::ostream &os) const override;
    // Raises MARSHAL when undecoded data cannot be written unchanged to ec
    // (another representation, byte order or alignment phase).
    virtual void _encode(DataEncoder &ec) const override;
    virtual void _encode_any(Any &a) const override;
    virtual const char *_repoid() const override;
    virtual Exception *_clone() const override;
    virtual void _throwit() const override;

    // The carried exception's id; empty when the data cannot be read.
    virtual const char *_except_repoid();

    // The carried exception as a value of the given type; the first type
    // asked for wins.  Data that cannot be read as that type raises
    // MARSHAL (minor 0, COMPLETED_MAYBE) and leaves nothing stored.
    Any &exception(TypeCode_ptr tc);
    StaticAny &exception(StaticTypeInfo *sti);

    static UnknownUserException *_downcast(Exception *ex);
    static const UnknownUserException *_downcast(const Exception *ex);
    static UnknownUserException *_narrow(Exception *ex) { return _downcast(ex); }

private:
    void free_values();
    void copy_values(const UnknownUserException &e);

    Any *_excpt;
    StaticAny *_static_except;
    DataDecoder *_dc;
    std::string _ex_repoid;
};

}  // namespace CORBA

namespace DOVA {

// A number read for a conversion, with the kind that holds it.
class ConstValue {
public:
    enum Kind { Signed = 0, Unsigned = 1, Floating = 2 };

    ConstValue() : _u(0), _s(0), _f(0), _kind(Signed) {}

    void from_signed(CORBA::LongLong v)
    {
        _s = v;
        _kind = Signed;
    }
    void from_unsigned(CORBA::ULongLong v)
    {
        _u = v;
        _kind = Unsigned;
    }
    void from_float(double v)
    {
        _f = v;
        _kind = Floating;
    }
    Kind kind() const { return _kind; }

    CORBA::LongLong to_signed() const;
    double to_float() const;
    bool signed_range(CORBA::LongLong min, CORBA::LongLong max) const;
    bool unsigned_range(CORBA::ULongLong max) const;
    bool float_range(double min, double max) const;

private:
    CORBA::ULongLong _u;
    CORBA::LongLong _s;
    double _f;
    Kind _kind;
};

}  // namespace DOVA

#endif
