// The generated DynamicAny module: TypeCode constants, the marshallers and
// Any operators of the types that travel in an Any, the exceptions, and the
// narrowing of the interfaces.
//
// Written by hand in the form of the IDL compiler's output, to be replaced
// by it; the declarations are the generated block of <dova/dynany.h>.
#include <dova/dynany.h>

#include <cstring>

#include <dova/any.h>
#include <dova/static.h>

#include "gen_marshal.h"

// ---------------------------------------------------------------------------
// Stored TypeCodes: hex of a little-endian CDR encapsulation of one TypeCode.

namespace {

// 92 octets
const char text_InvalidValue[] =
    "010000001600000050000000010000002f00000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e416e792f496e76616c696456616c75653a312e3000000d000000"
    "496e76616c696456616c75650000000000000000";
// 92 octets
const char text_TypeMismatch[] =
    "010000001600000050000000010000002f00000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e416e792f547970654d69736d617463683a312e3000000d000000"
    "547970654d69736d617463680000000000000000";
// 67 octets
const char text_DynAny[] =
    "010000000e00000037000000010000002200000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e416e793a312e300000000700000044796e416e7900";
// 69 octets
const char text_DynBasic[] =
    "010000000e00000039000000010000002400000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e42617369633a312e30000900000044796e426173696300";
// 69 octets
const char text_DynFixed[] =
    "010000000e00000039000000010000002400000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e46697865643a312e30000900000044796e466978656400";
// 68 octets
const char text_DynEnum[] =
    "010000000e00000038000000010000002300000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e456e756d3a312e3000000800000044796e456e756d00";
// 74 octets
const char text_DynStruct[] =
    "010000000e0000003e000000010000002500000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e5374727563743a312e30000000000a00000044796e5374727563"
    "7400";
// 69 octets
const char text_DynUnion[] =
    "010000000e00000039000000010000002400000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e556e696f6e3a312e30000900000044796e556e696f6e00";
// 76 octets
const char text_DynSequence[] =
    "010000000e00000040000000010000002700000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e53657175656e63653a312e3000000c00000044796e5365717565"
    "6e636500";
// 69 octets
const char text_DynArray[] =
    "010000000e00000039000000010000002400000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e41727261793a312e30000900000044796e417272617900";
// 83 octets
const char text_DynValueCommon[] =
    "010000000e00000047000000010000002a00000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e56616c7565436f6d6d6f6e3a312e300000000f00000044796e56"
    "616c7565436f6d6d6f6e00";
// 69 octets
const char text_DynValue[] =
    "010000000e00000039000000010000002400000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e56616c75653a312e30000900000044796e56616c756500";
// 76 octets
const char text_DynValueBox[] =
    "010000000e00000040000000010000002700000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e56616c7565426f783a312e3000000c00000044796e56616c7565"
    "426f7800";
// 82 octets
const char text_DynAnyFactory[] =
    "010000000e00000046000000010000002900000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e416e79466163746f72793a312e30000000000e00000044796e41"
    "6e79466163746f727900";
// 84 octets
const char text_FieldName[] =
    "010000001500000048000000010000002500000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f4669656c644e616d653a312e30000000000a0000004669656c644e616d"
    "650000001200000000000000";
// 192 octets
const char text_NameValuePair[] =
    "010000000f000000b4000000010000002900000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f4e616d6556616c7565506169723a312e30000000000e0000004e616d65"
    "56616c756550616972000000020000000300000069640000150000004800000001000000"
    "2500000049444c3a6f6d672e6f72672f44796e616d6963416e792f4669656c644e616d65"
    "3a312e30000000000a0000004669656c644e616d65000000120000000000000006000000"
    "76616c75650000000b000000";
// 208 octets
const char text_seq_NameValuePair[] =
    "0100000013000000c4000000010000000f000000b4000000010000002900000049444c3a"
    "6f6d672e6f72672f44796e616d6963416e792f4e616d6556616c7565506169723a312e30"
    "000000000e0000004e616d6556616c756550616972000000020000000300000069640000"
    "1500000048000000010000002500000049444c3a6f6d672e6f72672f44796e616d696341"
    "6e792f4669656c644e616d653a312e30000000000a0000004669656c644e616d65000000"
    "12000000000000000600000076616c75650000000b00000000000000";
// 292 octets
const char text_NameValuePairSeq[] =
    "010000001500000018010000010000002c00000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f4e616d6556616c7565506169725365713a312e3000110000004e616d65"
    "56616c7565506169725365710000000013000000c4000000010000000f000000b4000000"
    "010000002900000049444c3a6f6d672e6f72672f44796e616d6963416e792f4e616d6556"
    "616c7565506169723a312e30000000000e0000004e616d6556616c756550616972000000"
    "0200000003000000696400001500000048000000010000002500000049444c3a6f6d672e"
    "6f72672f44796e616d6963416e792f4669656c644e616d653a312e30000000000a000000"
    "4669656c644e616d6500000012000000000000000600000076616c75650000000b000000"
    "00000000";
// 251 octets
const char text_NameDynAnyPair[] =
    "010000000f000000ef000000010000002a00000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f4e616d6544796e416e79506169723a312e300000000f0000004e616d65"
    "44796e416e79506169720000020000000300000069640000150000004800000001000000"
    "2500000049444c3a6f6d672e6f72672f44796e616d6963416e792f4669656c644e616d65"
    "3a312e30000000000a0000004669656c644e616d65000000120000000000000006000000"
    "76616c75650000000e00000037000000010000002200000049444c3a6f6d672e6f72672f"
    "44796e616d6963416e792f44796e416e793a312e300000000700000044796e416e7900";
// 356 octets
const char text_NameDynAnyPairSeq[] =
    "010000001500000058010000010000002d00000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f4e616d6544796e416e79506169725365713a312e300000000012000000"
    "4e616d6544796e416e79506169725365710000001300000000010000010000000f000000"
    "ef000000010000002a00000049444c3a6f6d672e6f72672f44796e616d6963416e792f4e"
    "616d6544796e416e79506169723a312e300000000f0000004e616d6544796e416e795061"
    "697200000200000003000000696400001500000048000000010000002500000049444c3a"
    "6f6d672e6f72672f44796e616d6963416e792f4669656c644e616d653a312e3000000000"
    "0a0000004669656c644e616d6500000012000000000000000600000076616c7565000000"
    "0e00000037000000010000002200000049444c3a6f6d672e6f72672f44796e616d696341"
    "6e792f44796e416e793a312e300000000700000044796e416e79000000000000";
// 88 octets
const char text_AnySeq[] =
    "01000000150000004c000000010000002200000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f416e795365713a312e3000000007000000416e79536571000013000000"
    "0c000000010000000b00000000000000";
// 156 octets
const char text_DynAnySeq[] =
    "010000001500000090000000010000002500000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e416e795365713a312e30000000000a00000044796e416e795365"
    "710000001300000048000000010000000e00000037000000010000002200000049444c3a"
    "6f6d672e6f72672f44796e616d6963416e792f44796e416e793a312e3000000007000000"
    "44796e416e79000000000000";
// 116 octets
const char text_InconsistentTypeCode[] =
    "010000001600000068000000010000003e00000049444c3a6f6d672e6f72672f44796e61"
    "6d6963416e792f44796e416e79466163746f72792f496e636f6e73697374656e74547970"
    "65436f64653a312e3000000015000000496e636f6e73697374656e7454797065436f6465"
    "0000000000000000";

}  // namespace

// ---------------------------------------------------------------------------
// TypeCode constants: constant-initialised with their text, each TypeCode
// built on first use.

CORBA::TypeCodeConst DynamicAny::DynAny::_tc_InvalidValue(text_InvalidValue);
// The address of this constant goes to the exception's marshaller in __tc_init_DYNANY, which only
// stores it. Code that runs before the default priority can therefore refer to the constant
// without causing its TypeCode to be built.
CORBA::TypeCodeConst DynamicAny::DynAny::_tc_TypeMismatch(text_TypeMismatch);
// For the interfaces this unit supplies a TypeCode constant but no marshaller and no Any
// operators. Narrowing does not consult these constants: _narrow and _narrow_helper work on the
// _repoid_ strings passed to DOVA_DYNANY_IFACE_DEF, so an interface id that changes must change
// there as well as in the stored text.
CORBA::TypeCodeConst DynamicAny::_tc_DynAny(text_DynAny);
CORBA::TypeCodeConst DynamicAny::_tc_DynBasic(text_DynBasic);
CORBA::TypeCodeConst DynamicAny::_tc_DynFixed(text_DynFixed);
CORBA::TypeCodeConst DynamicAny::_tc_DynEnum(text_DynEnum);
CORBA::TypeCodeConst DynamicAny::_tc_FieldName(text_FieldName);
// NameValuePair is the one struct here with a marshaller, and that marshaller is handed the
// address of this constant. The struct's TypeCode and the field list of
// _Marshaller_DynamicAny_NameValuePair describe the same members and have to be changed together.
CORBA::TypeCodeConst DynamicAny::_tc_NameValuePair(text_NameValuePair);
// The sequence marshaller is not built from this constant. It gets text_seq_NameValuePair
// directly, so a change to the element type has to be made in both texts, and in
// text_NameValuePair too.
CORBA::TypeCodeConst DynamicAny::_tc_NameValuePairSeq(text_NameValuePairSeq);
// The pairs that hold a DynAny get a TypeCode constant but, unlike NameValuePair, no marshaller
// and no Any operators in this unit. DynAny derives from CORBA::LocalObject, and CORBA does not
// let references to local objects be marshalled.
CORBA::TypeCodeConst DynamicAny::_tc_NameDynAnyPair(text_NameDynAnyPair);
CORBA::TypeCodeConst DynamicAny::_tc_NameDynAnyPairSeq(text_NameDynAnyPairSeq);
CORBA::TypeCodeConst DynamicAny::_tc_DynStruct(text_DynStruct);
CORBA::TypeCodeConst DynamicAny::_tc_DynUnion(text_DynUnion);
CORBA::TypeCodeConst DynamicAny::_tc_AnySeq(text_AnySeq);
CORBA::TypeCodeConst DynamicAny::_tc_DynAnySeq(text_DynAnySeq);
CORBA::TypeCodeConst DynamicAny::_tc_DynSequence(text_DynSequence);
CORBA::TypeCodeConst DynamicAny::_tc_DynArray(text_DynArray);
CORBA::TypeCodeConst DynamicAny::_tc_DynValueCommon(text_DynValueCommon);
// DynValue has the deepest interface chain here. Asked for the DynAny id, its _narrow_helper
// compares its own id, passes on to DynValueCommon, then to DynAny, where the strings match. The
// cast to X * is made in the class that matched because the result travels as void *: the address
// must already be that of the DynAny part, since the receiver can no longer adjust it.
CORBA::TypeCodeConst DynamicAny::_tc_DynValue(text_DynValue);
CORBA::TypeCodeConst DynamicAny::_tc_DynValueBox(text_DynValueBox);
CORBA::TypeCodeConst DynamicAny::DynAnyFactory::_tc_InconsistentTypeCode(
    text_InconsistentTypeCode);
CORBA::TypeCodeConst DynamicAny::_tc_DynAnyFactory(text_DynAnyFactory);

// The marshaller pointers have no initialiser, so they are null from program start until
// __init_DYNANY is constructed. The Any operators pass their current value on, and the exceptions'
// _encode calls through them without a test, so neither may run before that point. The objects are
// made with new and not deleted in this unit, which keeps them usable by destructors of other
// static objects at program exit.
CORBA::StaticTypeInfo *_marshaller_DynamicAny_DynAny_InvalidValue;
CORBA::StaticTypeInfo *_marshaller_DynamicAny_DynAny_TypeMismatch;
// The sequence marshaller takes the address of this variable as a template argument. The address
// is a constant expression while the pointer's value is not known until run time, so the variable
// must keep static storage and cannot be replaced by a local or by the marshaller object itself.
CORBA::StaticTypeInfo *_marshaller_DynamicAny_NameValuePair;
CORBA::StaticTypeInfo *_marshaller_DynamicAny_DynAnyFactory_InconsistentTypeCode;
CORBA::StaticTypeInfo *_marshaller__seq_DynamicAny_NameValuePair;

// ---------------------------------------------------------------------------
// The marshaller classes.

namespace {

// A user exception without members: its header (the repository id) and
// its end.  On the way in the id must be the exception's own, so that an
// Any holding another exception of the same (empty) shape is not taken.
template <class E>
class ExceptInfo : public DOVA::TCHeapValue<E> {
public:
    // The base class depends on E, so an unqualified StaticValueType would not be looked up in it.
    // The typedef brings the name into this class for the two signatures below.
    typedef CORBA::StaticTypeInfo::StaticValueType StaticValueType;

    // Both pointers are stored as they are and nothing behind them is copied or read. What is
    // passed in must outlive the marshaller; the callers below pass static constants and static
    // strings. Leaving tc unread also means that constructing a marshaller does not build a
    // TypeCode.
    constexpr ExceptInfo(CORBA::TypeCodeConst *tc, const char *repoid) : _tc(tc), _repoid(repoid)
    {
    }
    ~ExceptInfo() override {}

    // The value pointer is left unnamed because an exception without members has nothing to fill
    // in: success means just that the right id was read and the encoding ended properly. For
    // example, when the InvalidValue marshaller meets the id of TypeMismatch, except_begin
    // succeeds, the comparison fails, and the result is false without except_end being called.
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType) override
    {
        std::string id;
        // The order matters: except_begin fills id, so it must come before the comparison, and &&
        // stops at the first failure. The comparison is std::string against a C string, hence by
        // content and not by address.
        return dc.except_begin(id) && id == _repoid && dc.except_end();
    }
    // The value is ignored, so the const_cast in the exceptions' _encode does not lead to a write
    // to a const object. The repository id alone tells the receiver which exception this is.
    void marshal(CORBA::DataEncoder &ec, StaticValueType) override
    {
        // The begin and end calls mirror those in demarshal. Dropping either one, or writing
        // something between them, would produce an encoding that the reading side above does not
        // expect.
        ec.except_begin(_repoid);
        ec.except_end();
    }
    // The TypeCodeConst is converted to a TypeCode_ptr here, at the call, and not in the
    // constructor. That keeps the building of the TypeCode off the start-up path.
    CORBA::TypeCode_ptr typecode() override { return *_tc; }

private:
    // Borrowed, as is the id below: the destructor releases neither.
    CORBA::TypeCodeConst *_tc;
    const char *_repoid;
};

// One string serves four places: the header that marshal writes, the check in demarshal, the
// exception's _repoid() and its _downcast. Sharing the constant keeps them in agreement. The ids
// are also what other ORBs send and expect, so changing a single character would make this side
// refuse their exceptions and them refuse ours.
const char repoid_InvalidValue[] = "IDL:omg.org/DynamicAny/DynAny/InvalidValue:1.0";
const char repoid_TypeMismatch[] = "IDL:omg.org/DynamicAny/DynAny/TypeMismatch:1.0";
// The scope in the id is DynAnyFactory, not DynAny, matching the class the exception is nested in.
const char repoid_InconsistentTypeCode[] =
    "IDL:omg.org/DynamicAny/DynAnyFactory/InconsistentTypeCode:1.0";

}  // namespace

// Adds no behaviour to the template; the inherited constructor takes the TypeCode constant and the
// id. The two arguments must belong to the same exception as the template argument, and the
// compiler cannot check this because the types of tc and repoid are the same for all three
// exceptions.
class _Marshaller_DynamicAny_DynAny_InvalidValue
    : public ExceptInfo<DynamicAny::DynAny::InvalidValue> {
public:
    using ExceptInfo::ExceptInfo;
};
class _Marshaller_DynamicAny_DynAny_TypeMismatch
    : public ExceptInfo<DynamicAny::DynAny::TypeMismatch> {
public:
    using ExceptInfo::ExceptInfo;
};
class _Marshaller_DynamicAny_DynAnyFactory_InconsistentTypeCode
    : public ExceptInfo<DynamicAny::DynAnyFactory::InconsistentTypeCode> {
public:
    using ExceptInfo::ExceptInfo;
};
// The fields are listed as id, then value, which is the order in which CDR carries the members of
// the struct. Reordering them would still compile but would no longer fit the TypeCode or what a
// peer sends. The any member is handled through the address of CORBA::_stc_any, so here too the
// marshaller is named by its variable and not by its value.
class _Marshaller_DynamicAny_NameValuePair
    : public DOVA::Gen::StructInfo<
          DynamicAny::NameValuePair, DOVA::Gen::StringField<&DynamicAny::NameValuePair::id>,
          DOVA::Gen::Field<&DynamicAny::NameValuePair::value, &CORBA::_stc_any> > {
public:
    using StructInfo::StructInfo;
};
// Element minimum on the wire: a string length and an Any's TypeCode kind.
class _Marshaller__seq_DynamicAny_NameValuePair
    : public DOVA::Gen::SeqInfo<SequenceTmpl<DynamicAny::NameValuePair, 0>,
                                &_marshaller_DynamicAny_NameValuePair, 8> {
public:
    using SeqInfo::SeqInfo;
};

// ---------------------------------------------------------------------------
// Unit initialiser.  It runs before the load-time code of units at the
// default priority, so their constructors may use these types.

class __tc_init_DYNANY {
public:
    // Takes addresses of the TypeCode constants before any default-priority initialiser has run.
    // This relies on those constants being constant-initialised: if they needed a constructor at
    // load time, it would run after this one. A new marshaller has to be added here as well as
    // declared above, or its pointer stays null.
    __tc_init_DYNANY()
    {
        _marshaller_DynamicAny_DynAny_InvalidValue = new _Marshaller_DynamicAny_DynAny_InvalidValue(
            &DynamicAny::DynAny::_tc_InvalidValue, repoid_InvalidValue);
        _marshaller_DynamicAny_DynAny_TypeMismatch = new _Marshaller_DynamicAny_DynAny_TypeMismatch(
            &DynamicAny::DynAny::_tc_TypeMismatch, repoid_TypeMismatch);
        // Set before the sequence marshaller, which refers to this pointer for its elements, so
        // the element marshaller already exists when the sequence one is constructed.
        _marshaller_DynamicAny_NameValuePair =
            new _Marshaller_DynamicAny_NameValuePair(&DynamicAny::_tc_NameValuePair);
        _marshaller_DynamicAny_DynAnyFactory_InconsistentTypeCode =
            new _Marshaller_DynamicAny_DynAnyFactory_InconsistentTypeCode(
                &DynamicAny::DynAnyFactory::_tc_InconsistentTypeCode, repoid_InconsistentTypeCode);
        // Gets the TypeCode as stored text, where the others get the address of a TypeCodeConst,
        // because no constant is defined for the plain sequence type. The element minimum of 8 in
        // the class is two CDR unsigned longs of 4 octets, 4 + 4; by that measure a sequence
        // announcing 1000 elements needs at least 8000 octets of input.
        _marshaller__seq_DynamicAny_NameValuePair =
            new _Marshaller__seq_DynamicAny_NameValuePair(text_seq_NameValuePair);
    }
};

// With GCC's init_priority lower numbers are constructed first, and objects without the attribute
// come last, so 120 puts this object ahead of ordinary static objects in the same linked image.
// Without it the order between units would be unspecified, and a static constructor elsewhere that
// inserts a NameValuePair into an Any could pass on a null marshaller. Anything with a number
// below 120 still runs too early to use these types.
static __tc_init_DYNANY __init_DYNANY __attribute__((init_priority(120)));

// ---------------------------------------------------------------------------
// Any operators.

#define DOVA_DYNANY_ANY_DEF(M, ...)                                              \
    void operator<<=(CORBA::Any &a, const __VA_ARGS__ &v)                        \
    {                                                                            \
        DOVA::Gen::any_insert(a, M, v);                                          \
    }                                                                            \
    void operator<<=(CORBA::Any &a, __VA_ARGS__ *v) { DOVA::Gen::any_take(a, M, v); } \
    CORBA::Boolean operator>>=(const CORBA::Any &a, __VA_ARGS__ &v)              \
    {                                                                            \
        return DOVA::Gen::any_extract(a, M, v);                                  \
    }                                                                            \
    CORBA::Boolean operator>>=(const CORBA::Any &a, const __VA_ARGS__ *&v)       \
    {                                                                            \
        return DOVA::Gen::any_extract_ptr(a, M, v);                              \
    }
// Each use defines four operators. Insertion by const reference leaves v with the caller;
// insertion by pointer hands the object over, so under the CORBA mapping the caller must not
// delete it afterwards. Extraction by reference fills the caller's object, while extraction by
// const pointer yields a value that the Any still owns. The type is the variadic part because
// SequenceTmpl<DynamicAny::NameValuePair, 0> contains a comma, which the preprocessor would split
// into two arguments. The exceptions' _encode_any uses the const reference form, since *this is
// const there.
DOVA_DYNANY_ANY_DEF(_marshaller_DynamicAny_DynAny_InvalidValue, DynamicAny::DynAny::InvalidValue)
DOVA_DYNANY_ANY_DEF(_marshaller_DynamicAny_DynAny_TypeMismatch, DynamicAny::DynAny::TypeMismatch)
DOVA_DYNANY_ANY_DEF(_marshaller_DynamicAny_DynAnyFactory_InconsistentTypeCode,
                    DynamicAny::DynAnyFactory::InconsistentTypeCode)
DOVA_DYNANY_ANY_DEF(_marshaller_DynamicAny_NameValuePair, DynamicAny::NameValuePair)
DOVA_DYNANY_ANY_DEF(_marshaller__seq_DynamicAny_NameValuePair,
                    SequenceTmpl<DynamicAny::NameValuePair, 0>)
#undef DOVA_DYNANY_ANY_DEF

// ---------------------------------------------------------------------------
// Exceptions.  They marshal like every user exception, so an operation may
// declare them (encoding one once asserted).

#define DOVA_DYNANY_EXCEPTION_DEF(S, X, M, repoid)                               \
    S::X::~X() {}                                                                \
    void S::X::_encode(CORBA::DataEncoder &ec) const { M->marshal(ec, const_cast<X *>(this)); } \
    void S::X::_encode_any(CORBA::Any &a) const { a <<= *this; }                 \
    const char *S::X::_repoid() const { return repoid; }                         \
    CORBA::Exception *S::X::_clone() const { return new X(*this); }              \
    void S::X::_throwit() const { throw X(*this); }                              \
    S::X *S::X::_downcast(CORBA::Exception *ex) { return DOVA::exception_downcast<X>(ex, repoid); } \
    const S::X *S::X::_downcast(const CORBA::Exception *ex)                      \
    {                                                                            \
        return DOVA::exception_downcast<const X>(ex, repoid);                    \
    }
DOVA_DYNANY_EXCEPTION_DEF(DynamicAny::DynAny, InvalidValue,
                          _marshaller_DynamicAny_DynAny_InvalidValue, repoid_InvalidValue)
DOVA_DYNANY_EXCEPTION_DEF(DynamicAny::DynAny, TypeMismatch,
                          _marshaller_DynamicAny_DynAny_TypeMismatch, repoid_TypeMismatch)
DOVA_DYNANY_EXCEPTION_DEF(DynamicAny::DynAnyFactory, InconsistentTypeCode,
                          _marshaller_DynamicAny_DynAnyFactory_InconsistentTypeCode,
                          repoid_InconsistentTypeCode)
#undef DOVA_DYNANY_EXCEPTION_DEF

// ---------------------------------------------------------------------------
// Interfaces: narrowing by repository id, no stub, no remote _is_a.

#define DOVA_DYNANY_IFACE_DEF(X, Base, repoid)                                   \
    const char *const DynamicAny::X::_repoid_##X = repoid;                       \
    DynamicAny::X::~X() {}                                                       \
    DynamicAny::X *DynamicAny::X::_narrow(CORBA::Object_ptr o)                   \
    {                                                                            \
        return DOVA::narrow_ref<X>(o, _repoid_##X);                              \
    }                                                                            \
    DynamicAny::X *DynamicAny::X::_narrow(CORBA::AbstractBase *a)                \
    {                                                                            \
        if (!a)                                                                  \
            return nullptr;                                                      \
        CORBA::Object_var o = a->_to_object();                                   \
        return _narrow(o.in());                                                  \
    }                                                                            \
    void *DynamicAny::X::_narrow_helper(const char *id)                          \
    {                                                                            \
        if (id && std::strcmp(id, _repoid_##X) == 0)                             \
            return static_cast<X *>(this);                                       \
        return Base::_narrow_helper(id);                                         \
    }
DOVA_DYNANY_IFACE_DEF(DynAny, CORBA::LocalObject, "IDL:omg.org/DynamicAny/DynAny:1.0")
DOVA_DYNANY_IFACE_DEF(DynBasic, DynAny, "IDL:omg.org/DynamicAny/DynBasic:1.0")
DOVA_DYNANY_IFACE_DEF(DynFixed, DynAny, "IDL:omg.org/DynamicAny/DynFixed:1.0")
DOVA_DYNANY_IFACE_DEF(DynEnum, DynAny, "IDL:omg.org/DynamicAny/DynEnum:1.0")
DOVA_DYNANY_IFACE_DEF(DynStruct, DynAny, "IDL:omg.org/DynamicAny/DynStruct:1.0")
DOVA_DYNANY_IFACE_DEF(DynUnion, DynAny, "IDL:omg.org/DynamicAny/DynUnion:1.0")
DOVA_DYNANY_IFACE_DEF(DynSequence, DynAny, "IDL:omg.org/DynamicAny/DynSequence:1.0")
DOVA_DYNANY_IFACE_DEF(DynArray, DynAny, "IDL:omg.org/DynamicAny/DynArray:1.0")
DOVA_DYNANY_IFACE_DEF(DynValueCommon, DynAny, "IDL:omg.org/DynamicAny/DynValueCommon:1.0")
DOVA_DYNANY_IFACE_DEF(DynValue, DynValueCommon, "IDL:omg.org/DynamicAny/DynValue:1.0")
DOVA_DYNANY_IFACE_DEF(DynValueBox, DynValueCommon, "IDL:omg.org/DynamicAny/DynValueBox:1.0")
DOVA_DYNANY_IFACE_DEF(DynAnyFactory, CORBA::LocalObject,
                      "IDL:omg.org/DynamicAny/DynAnyFactory:1.0")
#undef DOVA_DYNANY_IFACE_DEF
