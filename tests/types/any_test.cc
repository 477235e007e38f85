/*
 * Tests the Any from its type cursor up to octets a peer may send. The first part walks TypeCodes
 * with TypeCodeChecker, the next ones insert and extract basic and structured values, and the last
 * ones marshal Anys, read them back and feed in cut, altered or oversized input. Structured values
 * are built in a fixed order: a type, a begin call, the elements in the order of the TypeCode,
 * then the end call; reading follows the same steps. Small helpers build the TypeCodes, and
 * encode_any and decode_bytes carry a value to octets and back.
 */
#include <dova/tcmembers.h>
#include <dova/any.h>

#include <dova/cdr.h>
#include <dova/ior.h>
#include <dova/object.h>
#include <dova/minor.h>
#include <dova/orb.h>
#include <dova/orb_excepts.h>
#include <dova/static.h>

#include <gtest/gtest.h>

#include "peer_limits.h"
#include "support/cdr_io.h"
#include "support/corrupt.h"
#include "support/raises.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

// Operators of the shape generated code emits for its own types: free
// functions beside the type, for a struct at file scope and for one inside
// a module.
struct FilePoint {
    CORBA::Long x, y;
};

namespace userapp {
struct Point {
    CORBA::Long x, y;
};
}  // namespace userapp

namespace pointio {

void put(CORBA::Any &a, const char *id, CORBA::Long x, CORBA::Long y)
{
    CORBA::StructMemberSeq m;
    m.length(2);
    m[0].name = CORBA::string_dup("x");
    m[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
    m[1].name = CORBA::string_dup("y");
    m[1].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
    CORBA::TypeCode_var t = CORBA::TypeCode::create_struct_tc(id, "Point", m);
    // The type has to be in place before struct_put_begin, since the steps after it are checked
    // against that TypeCode.
    a.set_type(t);
    a.struct_put_begin();
    a <<= x;
    a <<= y;
    a.struct_put_end();
}

CORBA::Boolean get(const CORBA::Any &a, const char *id, CORBA::Long &x, CORBA::Long &y)
{
    CORBA::TypeCode_var t = a.type();
    // The id is compared first because struct types of the same structure count as equal:
    // FilePoint and Point are both two longs, and just their ids tell them apart. The rest relies
    // on && running from left to right, as each extraction moves on to the next member. A failure
    // half way may leave x already changed.
    return std::strcmp(t->id(), id) == 0 && a.struct_get_begin() && (a >>= x) && (a >>= y) &&
           a.struct_get_end();
}

}  // namespace pointio

void operator<<=(CORBA::Any &a, const FilePoint &p) { pointio::put(a, "IDL:FilePoint:1.0", p.x, p.y); }

CORBA::Boolean operator>>=(const CORBA::Any &a, FilePoint &p)
{
    return pointio::get(a, "IDL:FilePoint:1.0", p.x, p.y);
}

namespace userapp {

void operator<<=(CORBA::Any &a, const Point &p) { pointio::put(a, "IDL:userapp/Point:1.0", p.x, p.y); }

CORBA::Boolean operator>>=(const CORBA::Any &a, Point &p)
{
    return pointio::get(a, "IDL:userapp/Point:1.0", p.x, p.y);
}

// Here the module's own operators hide every outer one from plain lookup;
// the library's and the file-scope type's are found through the operands.
bool round_trip(FilePoint &f, Point &p, CORBA::Long &l)
{
    CORBA::Any a, b, c;
    a <<= FilePoint{1, 2};
    b <<= Point{3, 4};
    c <<= CORBA::Long(5);
    return (a >>= f) && (b >>= p) && (c >>= l);
}

}  // namespace userapp

namespace {

using dovatest::Bytes;
using dovatest::bytes;

ByteOrder other_order()
{
    // The order that is not the machine's own, so that encoding and decoding with it must really
    // swap octets.
    return DOVA::machine_byteorder() == LittleEndian ? BigEndian : LittleEndian;
}

// Turns a short list of names and types into the member sequence a struct or exception TypeCode is
// made from. Names are copied and types duplicated, since the sequence releases what it holds
// while the caller keeps its own references.
StructMemberSeq members(std::initializer_list<std::pair<const char *, TypeCode_ptr>> m)
{
    StructMemberSeq seq;
    seq.length(ULong(m.size()));
    ULong i = 0;
    for (auto &p : m) {
        seq[i].name = string_dup(p.first);
        seq[i].type = TypeCode::_duplicate(p.second);
        ++i;
    }
    return seq;
}

TypeCode_ptr struct_tc(const char *id, std::initializer_list<std::pair<const char *, TypeCode_ptr>> m)
{
    // The caller owns the result. The name is S for every struct, so tests tell these types apart
    // by id or by structure.
    return TypeCode::create_struct_tc(id, "S", members(m));
}

TypeCode_ptr enum_tc(ULong n)
{
    EnumMemberSeq e;
    e.length(n);
    // Members are called E0, E1 and so on, and the valid ordinals run from 0 to n-1.
    for (ULong i = 0; i < n; ++i)
        e[i] = string_dup(("E" + std::to_string(i)).c_str());
    return TypeCode::create_enum_tc("IDL:E:1.0", "E", e);
}

// union U switch (long) { case 1: long a; case 2: string b; default: double c; }
// or without the default member.
TypeCode_ptr union_tc(bool with_default)
{
    UnionMemberSeq m;
    m.length(with_default ? 3 : 2);
    // The position in this sequence is the index that union_selection and union_put_selection
    // expect: 0 for a, 1 for b and, where present, 2 for the default member c.
    m[0].name = string_dup("a");
    m[0].label <<= Long(1);
    m[0].type = TypeCode::_duplicate(_tc_long);
    m[1].name = string_dup("b");
    m[1].label <<= Long(2);
    m[1].type = TypeCode::_duplicate(_tc_string);
    if (with_default) {
        m[2].name = string_dup("c");
        // A label holding the octet 0 marks the default member, as CORBA prescribes, whatever the
        // discriminator type is.
        m[2].label <<= Any::from_octet(0);
        m[2].type = TypeCode::_duplicate(_tc_double);
    }
    return TypeCode::create_union_tc("IDL:U:1.0", "U", _tc_long, m);
}

// ------------------------------------------------------------------ cursor

TEST(TypeCodeChecker, BasicAliasAndDone)
{
    TypeCodeChecker c(_tc_long);
    EXPECT_FALSE(c.completed());
    EXPECT_TRUE(c.basic(_tc_long));
    EXPECT_TRUE(c.completed());
    // After its one element the type is used up: another step is refused and the cursor reports
    // void.
    EXPECT_FALSE(c.basic(_tc_long));
    EXPECT_EQ(c.tc(), _tc_void);

    TypeCode_var al = TypeCode::create_alias_tc("IDL:AL:1.0", "AL", _tc_long);
    c.restart(al);
    // A refused step leaves the cursor where it was, so the right type still passes on the next
    // line. It is checked against what the alias stands for.
    EXPECT_FALSE(c.basic(_tc_short));
    EXPECT_TRUE(c.basic(_tc_long));
}

TEST(TypeCodeChecker, StructSequenceWalk)
{
    TypeCode_var sq = TypeCode::create_sequence_tc(0, _tc_short);
    TypeCode_var st = struct_tc("IDL:S:1.0", {{"a", _tc_long}, {"b", sq}});
    TypeCodeChecker c(st);
    EXPECT_TRUE(c.struct_begin());
    EXPECT_TRUE(c.basic(_tc_long));
    // The count announced here is what the cursor holds the elements to: two shorts are due, a
    // third is refused, and ending after the first is refused too.
    EXPECT_TRUE(c.seq_begin(2));
    EXPECT_TRUE(c.basic(_tc_short));
    EXPECT_FALSE(c.seq_end(FALSE));  // one element still due
    EXPECT_TRUE(c.basic(_tc_short));
    EXPECT_FALSE(c.basic(_tc_short));
    EXPECT_TRUE(c.seq_end(FALSE));
    EXPECT_TRUE(c.struct_end(FALSE));
    EXPECT_TRUE(c.completed());

    c.restart(st);
    EXPECT_TRUE(c.struct_begin());
    EXPECT_TRUE(c.basic(_tc_long));
    EXPECT_FALSE(c.struct_end(FALSE));
    // The argument TRUE lets the struct end although member b has not been visited; FALSE insists
    // on every member.
    EXPECT_TRUE(c.struct_end(TRUE));
    EXPECT_TRUE(c.completed());

    // A copy keeps the TypeCode, not the position.
    c.restart(st);
    EXPECT_TRUE(c.struct_begin());
    TypeCodeChecker d(c);
    // The copy has no open levels and starts with struct_begin again, although the original stands
    // inside the struct.
    EXPECT_EQ(d.level_count(), 0u);
    EXPECT_TRUE(d.struct_begin());
}

TEST(TypeCodeChecker, SequenceBoundsEnumAndUnion)
{
    TypeCode_var b10 = TypeCode::create_sequence_tc(10, _tc_long);
    TypeCodeChecker c(b10);
    // Eleven elements exceed the bound of ten. The refusal does not move the cursor, so a sequence
    // of none can still be begun afterwards and ended at once.
    EXPECT_FALSE(c.seq_begin(11));
    EXPECT_TRUE(c.seq_begin(0));
    EXPECT_TRUE(c.seq_end(FALSE));
    EXPECT_TRUE(c.completed());

    TypeCode_var e = enum_tc(3);
    c.restart(e);
    // Three members allow 0, 1 and 2; both neighbours of that range are refused first and leave
    // the cursor in place.
    EXPECT_FALSE(c.enumeration(3));
    EXPECT_FALSE(c.enumeration(-1));
    EXPECT_TRUE(c.enumeration(2));

    TypeCode_var u = union_tc(true);
    c.restart(u);
    EXPECT_TRUE(c.union_begin());
    EXPECT_TRUE(c.basic(_tc_long));
    EXPECT_FALSE(c.union_selection(3));
    // The index -1 says that no member is selected, so union_end may follow directly. Index 3 is
    // past the three members.
    EXPECT_TRUE(c.union_selection(-1));
    EXPECT_TRUE(c.union_end(FALSE));

    c.restart(u);
    EXPECT_TRUE(c.union_begin());
    EXPECT_TRUE(c.basic(_tc_long));
    EXPECT_TRUE(c.union_selection(1));
    // Index 1 selects member b, which is a string, so a long is refused before the string is
    // taken.
    EXPECT_FALSE(c.basic(_tc_long));
    EXPECT_TRUE(c.basic(_tc_string));
    EXPECT_TRUE(c.union_end(FALSE));
}

TEST(TypeCodeChecker, AbstractInterfaceTakesTheActualType)
{
    TypeCode_var ai = TypeCode::create_abstract_interface_tc("IDL:AI:1.0", "AI");
    TypeCode_var st = struct_tc("IDL:S:1.0", {{"x", ai}, {"y", _tc_long}});
    TypeCodeChecker c(st);
    EXPECT_TRUE(c.struct_begin());
    // The actual type takes the place of the abstract interface as the element due; the following
    // step is then checked against it before the walk goes on to y.
    EXPECT_TRUE(c.abstract_interface(_tc_Object));
    EXPECT_TRUE(c.basic(_tc_Object));
    EXPECT_TRUE(c.basic(_tc_long));
    EXPECT_TRUE(c.struct_end(FALSE));
}

// ---------------------------------------------------------- basic values

// An empty Any is of type null, as the language mapping has it; void is
// the type of an operation's missing result, not of an empty value.
TEST(Any, NewAnyIsNullAndEmpty)
{
    Any a;
    TypeCode_var t = a.type();
    EXPECT_EQ(t->kind(), tk_null);
    EXPECT_EQ(a.length(), 0u);
    EXPECT_EQ(a.value(), nullptr);
    Long l;
    const char *s;
    EXPECT_FALSE(a >>= l);
    EXPECT_FALSE(a >>= s);
}

// Inserts a number, extracts it, tries a wrong type and extracts it once more. The values are
// compared exactly, because insertion and extraction must not convert anything.
template <class T>
void roundtrip(T v, TypeCode_ptr tc)
{
    Any a;
    a <<= v;
    TypeCode_var t = a.type();
    EXPECT_TRUE(t->equal(tc)) << tc->kind();
    T out{};
    EXPECT_TRUE(a >>= out);
    EXPECT_EQ(out, v);
    // The wrong type is refused and the Any stays readable.
    if (tc != _tc_short) {
        Short s;
        EXPECT_FALSE(a >>= s);
    }
    T again{};
    EXPECT_TRUE(a >>= again);
    EXPECT_EQ(again, v);
}

TEST(Any, EveryNumberRoundTrips)
{
    // The values are picked to show narrowing or a lost sign: 4000000000 does not fit a signed
    // long, -(2^62) needs more than 32 bits, and a third in long double loses digits if it passes
    // through a double.
    roundtrip<Short>(-12345, _tc_short);
    roundtrip<UShort>(54321, _tc_ushort);
    roundtrip<Long>(-123456789, _tc_long);
    roundtrip<ULong>(4000000000u, _tc_ulong);
    roundtrip<LongLong>(-(LongLong(1) << 62), _tc_longlong);
    roundtrip<ULongLong>(~ULongLong(0), _tc_ulonglong);
    roundtrip<Float>(1.5f, _tc_float);
    roundtrip<Double>(-2.25e100, _tc_double);
    roundtrip<LongDouble>(1.0L / 3, _tc_longdouble);
}

TEST(Any, CharacterRecords)
{
    Any a;
    Boolean b = 0;
    Octet o = 0;
    Char c = 0;
    WChar w = 0;
    a <<= Any::from_boolean(1);
    EXPECT_TRUE(a >>= Any::to_boolean(b));
    EXPECT_EQ(b, 1);
    // Boolean and octet both take one octet on the wire, so just the type can refuse this.
    EXPECT_FALSE(a >>= Any::to_octet(o));
    a <<= Any::from_octet(0xab);
    EXPECT_TRUE(a >>= Any::to_octet(o));
    EXPECT_EQ(o, 0xab);
    a <<= Any::from_char('x');
    EXPECT_TRUE(a >>= Any::to_char(c));
    EXPECT_EQ(c, 'x');
    a <<= Any::from_wchar(0x263a);
    EXPECT_TRUE(a >>= Any::to_wchar(w));
    EXPECT_EQ(w, 0x263a);
}

// Every insertion form picks its own overload: the Any takes that form's
// TypeCode, and of all the extraction forms only the matching one reads
// the value back.
TEST(Any, EachBasicFormHasItsOwnType)
{
    // Static, so that the lambdas below can use it without capturing anything.
    static const WChar wide[] = {'w', 0x263a, 0};
    // The bound belongs to the type: a string with bound 5 must be read by to_string with 5 and by
    // no other form, the plain string form included.
    TypeCode_var bounded = TypeCode::create_string_tc(5);
    // A nil reference names no interface, so its type is expected to have an empty id and an empty
    // name.
    TypeCode_var nil_iface = TypeCode::create_interface_tc("", "");
    struct Form {
        const char *name;
        TypeCode_ptr tc;
        std::function<void(Any &)> put;
        std::function<bool(const Any &)> get;  // true: read back, value right
    };
    const Form forms[] = {
        {"short", _tc_short, [](Any &a) { a <<= Short(-3); },
         [](const Any &a) { Short v = 0; return (a >>= v) && v == -3; }},
        {"unsigned short", _tc_ushort, [](Any &a) { a <<= UShort(3); },
         [](const Any &a) { UShort v = 0; return (a >>= v) && v == 3; }},
        {"long", _tc_long, [](Any &a) { a <<= Long(-70000); },
         [](const Any &a) { Long v = 0; return (a >>= v) && v == -70000; }},
        {"unsigned long", _tc_ulong, [](Any &a) { a <<= ULong(70000); },
         [](const Any &a) { ULong v = 0; return (a >>= v) && v == 70000; }},
        {"long long", _tc_longlong, [](Any &a) { a <<= -(LongLong(1) << 40); },
         [](const Any &a) { LongLong v = 0; return (a >>= v) && v == -(LongLong(1) << 40); }},
        {"unsigned long long", _tc_ulonglong, [](Any &a) { a <<= ULongLong(1) << 40; },
         [](const Any &a) { ULongLong v = 0; return (a >>= v) && v == ULongLong(1) << 40; }},
        {"float", _tc_float, [](Any &a) { a <<= Float(1.5f); },
         [](const Any &a) { Float v = 0; return (a >>= v) && v == 1.5f; }},
        {"double", _tc_double, [](Any &a) { a <<= Double(2.25); },
         [](const Any &a) { Double v = 0; return (a >>= v) && v == 2.25; }},
        {"long double", _tc_longdouble, [](Any &a) { a <<= LongDouble(3.5L); },
         [](const Any &a) { LongDouble v = 0; return (a >>= v) && v == 3.5L; }},
        {"boolean", _tc_boolean, [](Any &a) { a <<= Any::from_boolean(TRUE); },
         [](const Any &a) { Boolean v = FALSE; return (a >>= Any::to_boolean(v)) && v == TRUE; }},
        {"octet", _tc_octet, [](Any &a) { a <<= Any::from_octet(0xab); },
         [](const Any &a) { Octet v = 0; return (a >>= Any::to_octet(v)) && v == 0xab; }},
        {"char", _tc_char, [](Any &a) { a <<= Any::from_char('x'); },
         [](const Any &a) { Char v = 0; return (a >>= Any::to_char(v)) && v == 'x'; }},
        {"wchar", _tc_wchar, [](Any &a) { a <<= Any::from_wchar(0x263a); },
         [](const Any &a) { WChar v = 0; return (a >>= Any::to_wchar(v)) && v == 0x263a; }},
        {"string", _tc_string, [](Any &a) { a <<= "text"; },
         [](const Any &a) {
             const char *v = nullptr;
             return (a >>= v) && std::strcmp(v, "text") == 0;
         }},
        {"bounded string", bounded, [](Any &a) { a <<= Any::from_string("abc", 5); },
         [](const Any &a) {
             const char *v = nullptr;
             return (a >>= Any::to_string(v, 5)) && std::strcmp(v, "abc") == 0;
         }},
        {"wstring", _tc_wstring, [](Any &a) { a <<= wide; },
         [](const Any &a) {
             const WChar *v = nullptr;
             return (a >>= v) && v[0] == 'w' && v[1] == 0x263a && v[2] == 0;
         }},
        {"any", _tc_any,
         [](Any &a) {
             Any inner;
             inner <<= Long(7);
             a <<= inner;
         },
         [](const Any &a) {
             const Any *v = nullptr;
             Long l = 0;
             return (a >>= v) && (*v >>= l) && l == 7;
         }},
        {"TypeCode", _tc_TypeCode, [](Any &a) { a <<= _tc_double; },
         [](const Any &a) {
             TypeCode_ptr v = nullptr;
             return (a >>= v) && v->kind() == tk_double;
         }},
        {"object", nil_iface, [](Any &a) { a <<= Object::_nil(); },
         [](const Any &a) {
             Object_ptr v = nullptr;
             return (a >>= v) && CORBA::is_nil(v);
         }},
    };
    for (const Form &in : forms) {
        SCOPED_TRACE(in.name);
        Any a;
        in.put(a);
        TypeCode_var t = a.type();
        EXPECT_TRUE(t->equal(in.tc));
        // Every form is tried on every Any, and success is expected just where both are the same
        // entry, which the addresses tell. As the right form is often tried after several wrong
        // ones, this also shows that a refused extraction leaves the value readable.
        for (const Form &out : forms)
            EXPECT_EQ(out.get(a), &in == &out) << "read as " << out.name;
    }
}

// The taking forms insert the pointee and give it up.
TEST(Any, TakingFormsConsumeWhatTheyInsert)
{
    Any a;
    Any *inner = new Any;
    *inner <<= Short(4);
    // The pointer form takes the Any itself, so inner must not be deleted or used from here on.
    a <<= inner;
    const Any *got = nullptr;
    Short s = 0;
    ASSERT_TRUE(a >>= got);
    EXPECT_TRUE((*got >>= s) && s == 4);

    TypeCode_ptr tc = TypeCode::create_string_tc(9);
    // Passing the address lets the insertion set the caller's pointer to null, which keeps the
    // reference it took over from being released twice.
    a <<= &tc;
    EXPECT_EQ(tc, nullptr);
    TypeCode_ptr back = nullptr;
    ASSERT_TRUE(a >>= back);
    EXPECT_EQ(back->length(), 9u);

    Object_ptr o = Object::_nil();
    a <<= &o;
    EXPECT_EQ(o, nullptr);
    TypeCode_var t = a.type();
    EXPECT_EQ(t->kind(), tk_objref);
}

// Held by a base reference, an exception was once copied as that base
// class by the insertion, which then stopped on an assertion: the
// exception's own type must go in.
TEST(Any, ExceptionThroughABaseReferenceKeepsItsType)
{
    const BAD_PARAM bp(OMGVMCID | 9, COMPLETED_MAYBE);
    // The same object is seen through both of its bases, so what goes in must come from the object
    // and not from the static type of the reference.
    const SystemException &se = bp;
    const Exception &ex = bp;
    const std::pair<const char *, std::function<void(Any &)>> forms[] = {
        {"system exception", [&](Any &a) { a <<= se; }},
        {"exception", [&](Any &a) { a <<= ex; }},
        {"taken exception", [&](Any &a) { a <<= ex._clone(); }},
        {"class", [&](Any &a) { a <<= bp; }},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.first);
        Any a;
        f.second(a);
        TypeCode_var t = a.type();
        EXPECT_TRUE(t->equal(_tc_BAD_PARAM));
        const BAD_PARAM *back = nullptr;
        ASSERT_TRUE(a >>= back);
        EXPECT_EQ(back->minor(), OMGVMCID | 9);
        EXPECT_EQ(back->completed(), COMPLETED_MAYBE);
        // Extraction as another system exception fails, although all of them have the same
        // members.
        const MARSHAL *other = nullptr;
        EXPECT_FALSE(a >>= other);
    }

    // A user exception the library has no class for inserts its own value.
    TypeCode_var et = TypeCode::create_exception_tc("IDL:Oops:1.0", "Oops", StructMemberSeq());
    Any *value = new Any(et, nullptr);
    // An exception without members still needs its begin and end calls; until then the Any has a
    // type but no complete value.
    ASSERT_TRUE(value->except_put_begin("IDL:Oops:1.0"));
    ASSERT_TRUE(value->except_put_end());
    const UnknownUserException uue(value);
    const Exception &ue = uue;
    Any a;
    a <<= ue;
    TypeCode_var t = a.type();
    EXPECT_STREQ(t->id(), "IDL:Oops:1.0");
}

TEST(Any, UserOperatorsBesideTheLibrarys)
{
    FilePoint f{};
    userapp::Point p{};
    Long l = 0;
    ASSERT_TRUE(userapp::round_trip(f, p, l));
    EXPECT_EQ(f.x, 1);
    EXPECT_EQ(f.y, 2);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 4);
    EXPECT_EQ(l, 5);

    Any a;
    a <<= userapp::Point{5, 6};
    TypeCode_var t = a.type();
    EXPECT_STREQ(t->id(), "IDL:userapp/Point:1.0");
    // The Any holds a Point with the same two longs as a FilePoint, so the refusal rests on the id
    // alone.
    EXPECT_FALSE(a >>= f);
    a <<= FilePoint{7, 8};
    t = a.type();
    EXPECT_STREQ(t->id(), "IDL:FilePoint:1.0");
    ASSERT_TRUE(a >>= f);
    EXPECT_EQ(f.y, 8);
}

TEST(Any, LaterInsertionReplacesTypeAndValue)
{
    Any a;
    a <<= Long(7);
    a <<= Short(3);
    TypeCode_var t = a.type();
    EXPECT_EQ(t->kind(), tk_short);
    // Two octets are the short alone; nothing of the earlier four-octet long is left.
    EXPECT_EQ(a.length(), 2u);
    Long l;
    EXPECT_FALSE(a >>= l);
}

TEST(Any, AliasIsKeptByInsertion)
{
    TypeCode_var al = TypeCode::create_alias_tc("IDL:AL:1.0", "AL", _tc_long);
    Any a(al, nullptr);
    EXPECT_TRUE(a.insert(Long(5)));
    // Long equals the type the alias stands for, so the operator keeps the alias. Compare the
    // preceding test, where a different type replaces the old one.
    a <<= Long(6);
    TypeCode_var t = a.type();
    EXPECT_EQ(t->kind(), tk_alias);
    Long l;
    EXPECT_TRUE(a >>= l);
    EXPECT_EQ(l, 6);
}

TEST(Any, Strings)
{
    Any a;
    a <<= "hello";
    const char *s = nullptr;
    ASSERT_TRUE(a >>= s);
    EXPECT_STREQ(s, "hello");
    const char *s2 = nullptr;
    ASSERT_TRUE(a >>= s2);
    EXPECT_EQ(s, s2);  // served from the extracted value

    // Bounded: refused before anything changes, accepted within the bound.
    EXPECT_FALSE(a.insert(Any::from_string("abcdef", 5)));
    ASSERT_TRUE(a >>= s);
    EXPECT_STREQ(s, "hello");
    EXPECT_TRUE(a.insert(Any::from_string("abcdef", 6)));
    TypeCode_var t = a.type();
    EXPECT_EQ(t->kind(), tk_string);
    EXPECT_EQ(t->length(), 6u);
    // The Any now has the type string with bound 6, which the plain form, meant for unbounded
    // strings, does not match.
    EXPECT_FALSE(a >>= s);
    EXPECT_TRUE(a >>= Any::to_string(s, 6));
    EXPECT_STREQ(s, "abcdef");

    // A null pointer is accepted and read back as the empty string.
    a <<= static_cast<const char *>(nullptr);
    ASSERT_TRUE(a >>= s);
    EXPECT_STREQ(s, "");

    char *mine = string_dup("taken");
    // The last argument hands mine over, so it is not freed here. The bound 0 means unbounded,
    // which is why the plain extraction works again.
    EXPECT_TRUE(a.insert(Any::from_string(mine, 0, TRUE)));
    ASSERT_TRUE(a >>= s);
    EXPECT_STREQ(s, "taken");
}

TEST(Any, WideStrings)
{
    const WChar text[] = {'w', 0x263a, 'x', 0};
    Any a;
    a <<= static_cast<const WChar *>(text);
    const WChar *w = nullptr;
    ASSERT_TRUE(a >>= w);
    // The size of the array includes the closing zero, so the terminator is compared as well.
    EXPECT_EQ(0, std::memcmp(w, text, sizeof text));
    // The text has three characters: a bound of 2 refuses it and a bound of 3 takes it, so the
    // terminator does not count towards the bound.
    EXPECT_FALSE(a.insert(Any::from_wstring(text, 2)));
    EXPECT_TRUE(a.insert(Any::from_wstring(text, 3)));
    EXPECT_FALSE(a >>= w);
    EXPECT_TRUE(a >>= Any::to_wstring(w, 3));
    EXPECT_EQ(w[1], 0x263a);
}

TEST(Any, FixedKeepsEveryDigit)
{
    FixedBase f("12345678901234567890123456789.01");
    ASSERT_EQ(f.fixed_digits(), 31);
    Any a;
    // The number has 29 digits before the point and 2 after it. With 30 digits and a scale of 2
    // just 28 would be left for the integer part, so the insertion must fail and not drop a digit.
    EXPECT_FALSE(a.insert(Any::from_fixed(f, 30, 2)));
    ASSERT_TRUE(a.insert(Any::from_fixed(f, 31, 2)));

    // A copy, and marshalling through both byte orders.
    Any c(a);
    for (ByteOrder bo : {BigEndian, LittleEndian}) {
        // The encoder is told to own its new Buffer, while the decoder below borrows the same one.
        // The encoder must therefore outlive the decoder.
        CDREncoder ec(new Buffer, true, bo);
        ASSERT_TRUE(c.encode(ec));
        CDRDecoder dc(ec.buffer(), false, bo);
        Any d;
        ASSERT_TRUE(d.decode(dc));
        FixedBase out(31, 2);
        ASSERT_TRUE(d >>= Any::to_fixed(out, 31, 2));
        EXPECT_TRUE(out == f);
        EXPECT_TRUE(d == a);
    }
}

TEST(Any, TypeCodesAndNestedAnys)
{
    TypeCode_var st = struct_tc("IDL:S:1.0", {{"a", _tc_long}});
    Any a;
    a <<= st.in();
    TypeCode_ptr out = nullptr;
    ASSERT_TRUE(a >>= out);
    EXPECT_TRUE(out->equal(st));

    Any inner;
    inner <<= Long(42);
    Any outer;
    outer <<= inner;
    const Any *got = nullptr;
    ASSERT_TRUE(outer >>= got);
    Long l;
    ASSERT_TRUE(*got >>= l);
    EXPECT_EQ(l, 42);

    // An Any inserted into itself holds its old self.
    outer <<= outer;
    // One level more than before: outer holds the old outer, which holds the long 42. Without a
    // copy of the old value made first, the insertion would overwrite what it reads.
    ASSERT_TRUE(outer >>= got);
    const Any *deeper = nullptr;
    ASSERT_TRUE(*got >>= deeper);
    ASSERT_TRUE(*deeper >>= l);
    EXPECT_EQ(l, 42);

    // An Any without its value is not accepted as a nested Any.
    Any typed(_tc_long, nullptr);
    EXPECT_FALSE(outer.insert(typed));
    TypeCode_var t = outer.type();
    EXPECT_EQ(t->kind(), tk_any);
    // The refused insertion has also cost outer the value it held before; its type any remains.
    EXPECT_EQ(outer.length(), 0u);
}

TEST(Any, SetTypeAndType)
{
    Any a;
    a.set_type(_tc_long);
    // After set_type an insertion has to match the type given. The short is refused, and the Any
    // keeps the type long without a value.
    EXPECT_FALSE(a.insert(Short(1)));
    TypeCode_var t = a.type();
    EXPECT_EQ(t->kind(), tk_long);
    EXPECT_EQ(a.length(), 0u);
    Any b;
    b.set_type(_tc_long);
    EXPECT_TRUE(b.insert(Long(1)));
    Long l;
    EXPECT_TRUE(b >>= l);

    TypeCode_var al = TypeCode::create_alias_tc("IDL:AL:1.0", "AL", _tc_long);
    // The type of a finished value may be exchanged for an equal one, here an alias of long, and
    // the value stays readable. A string cannot become a long, so that attempt throws.
    b.type(al);
    t = b.type();
    EXPECT_EQ(t->kind(), tk_alias);
    EXPECT_TRUE(b >>= l);
    EXPECT_EQ(l, 1);

    Any s;
    s <<= "x";
    EXPECT_THROW(s.type(_tc_long), BAD_TYPECODE);

    TypeCode_var st = struct_tc("IDL:S:1.0", {{"a", _tc_long}, {"b", _tc_long}});
    Any c(st, nullptr);
    ASSERT_TRUE(c.struct_put_begin());
    c.set_type(_tc_string);  // ignored during a construction
    t = c.type();
    EXPECT_EQ(t->kind(), tk_struct);
    // Unlike set_type, the setter reports a call during a construction, here as a wrong order of
    // calls.
    EXPECT_THROW(c.type(st), BAD_INV_ORDER);
}

TEST(Any, ReplaceGivesZeroValues)
{
    TypeCode_var e = enum_tc(3);
    Any a;
    a.replace(e);
    // Starts at a value that is no ordinal of the enum, so a get that writes nothing would be
    // noticed.
    ULong v = 9;
    EXPECT_TRUE(a.enum_get(v));
    EXPECT_EQ(v, 0u);
    a.replace(_tc_string);
    const char *s;
    ASSERT_TRUE(a >>= s);
    EXPECT_STREQ(s, "");
    a.replace(_tc_double);
    Double d = 1;
    EXPECT_TRUE(a >>= d);
    EXPECT_EQ(d, 0);
}

// ---------------------------------------------------- structured values

TEST(Any, StructElementByElement)
{
    TypeCode_var st = struct_tc("IDL:S:1.0", {{"a", _tc_long}, {"b", _tc_long}});
    Any a(st, nullptr);
    ASSERT_TRUE(a.struct_put_begin());
    ASSERT_TRUE(a.insert(Long(1)));
    ASSERT_TRUE(a.insert(Long(2)));
    ASSERT_TRUE(a.struct_put_end());

    // The struct steps write no octets: the same value from its CDR form.
    Octet raw[8];
    Long one = 1, two = 2;
    // The constructor takes the octets in the machine's own order. Two longs lie at offsets 0 and
    // 4 without padding, so copying them gives the CDR form directly.
    std::memcpy(raw, &one, 4);
    std::memcpy(raw + 4, &two, 4);
    Any b(st, raw);
    EXPECT_TRUE(a == b);

    ASSERT_TRUE(b.struct_get_begin());
    Long x, y;
    ASSERT_TRUE(b >>= x);
    ASSERT_TRUE(b >>= y);
    ASSERT_TRUE(b.struct_get_end());
    // With x 1 and y 2 this gives 21; members read in the wrong order would give 12.
    EXPECT_EQ(x + 10 * y, 21);

    // Ending early fails and leaves the Any typed and empty.
    Any c(st, nullptr);
    ASSERT_TRUE(c.struct_put_begin());
    ASSERT_TRUE(c.insert(Long(1)));
    EXPECT_FALSE(c.struct_put_end());
    EXPECT_EQ(c.length(), 0u);
    TypeCode_var t = c.type();
    EXPECT_TRUE(t->equal(st));

    // A long where a string is due resets.
    TypeCode_var st2 = struct_tc("IDL:S2:1.0", {{"a", _tc_long}, {"s", _tc_string}});
    Any d(st2, nullptr);
    ASSERT_TRUE(d.struct_put_begin());
    ASSERT_TRUE(d.insert(Long(1)));
    EXPECT_FALSE(d.insert(Long(2)));
    EXPECT_EQ(d.length(), 0u);
}

TEST(Any, BoundedSequenceRefusesTooMany)
{
    TypeCode_var b5 = TypeCode::create_sequence_tc(5, _tc_long);
    Any a(b5, nullptr);
    EXPECT_FALSE(a.seq_put_begin(6));

    // A value of six elements read under a bound of five.
    Octet raw[28] = {};
    // The array holds the count and six longs, 4 + 6 * 4 = 28 octets, with the longs left zero.
    ULong six = 6;
    std::memcpy(raw, &six, 4);
    // Despite its name b6 has the bound 0, which means unbounded.
    TypeCode_var b6 = TypeCode::create_sequence_tc(0, _tc_long);
    Any u(b6, raw);
    Any v(b5, nullptr);
    // The copy is checked against the type of v, so the count of six fails at the bound of five
    // and v stays empty.
    EXPECT_FALSE(v.any_put(u));
    EXPECT_EQ(v.length(), 0u);
    // The source was rewound and still reads.
    ULong n = 0;
    EXPECT_TRUE(u.seq_get_begin(n));
    EXPECT_EQ(n, 6u);
}

TEST(Any, EnumPut)
{
    TypeCode_var e = enum_tc(3);
    Any a(e, nullptr);
    ASSERT_TRUE(a.enum_put(2));
    // A second put on a finished value starts over and replaces it: 1 is read below, not 2.
    EXPECT_TRUE(a.enum_put(1));
    ULong v;
    EXPECT_TRUE(a.enum_get(v));
    EXPECT_EQ(v, 1u);
    EXPECT_FALSE(a.enum_put(3));

    Any l;
    l <<= Long(4);
    // The Any holds a long, so the enum step does not fit. It keeps its type but loses the value
    // 4.
    EXPECT_FALSE(l.enum_put(1));
    TypeCode_var t = l.type();
    EXPECT_EQ(t->kind(), tk_long);
    EXPECT_EQ(l.length(), 0u);
}

TEST(Any, UnionsCopyAndCompare)
{
    TypeCode_var u = union_tc(true);
    Any a(u, nullptr);
    ASSERT_TRUE(a.union_put_begin());
    // The discriminator goes in first and the member index second, and they are different numbers:
    // the label 2 belongs to the member with index 1. The inserted value must then have that
    // member's type.
    ASSERT_TRUE(a.insert(Long(2)));
    ASSERT_TRUE(a.union_put_selection(1));
    ASSERT_TRUE(a.insert("two"));
    ASSERT_TRUE(a.union_put_end());

    // The discriminator 7 selects the default member.
    Any d(u, nullptr);
    ASSERT_TRUE(d.union_put_begin());
    ASSERT_TRUE(d.insert(Long(7)));
    ASSERT_TRUE(d.union_put_selection(2));
    ASSERT_TRUE(d.insert(Double(0.5)));
    ASSERT_TRUE(d.union_put_end());

    for (Any *x : {&a, &d}) {
        CDREncoder ec(new Buffer, true, other_order());
        ASSERT_TRUE(x->encode(ec));
        CDRDecoder dc(ec.buffer(), false, other_order());
        Any y;
        ASSERT_TRUE(y.decode(dc));
        EXPECT_TRUE(y == *x);
        EXPECT_TRUE(y.equivalent(*x));
    }
    EXPECT_FALSE(a.equivalent(d));

    // Without a default member, 9 selects nothing.
    TypeCode_var nd = union_tc(false);
    Any n(nd, nullptr);
    ASSERT_TRUE(n.union_put_begin());
    ASSERT_TRUE(n.insert(Long(9)));
    ASSERT_TRUE(n.union_put_selection(-1));
    ASSERT_TRUE(n.union_put_end());
    // Four octets are the discriminator alone, since no member follows it.
    EXPECT_EQ(n.length(), 4u);
    CDREncoder ec;
    // Marshalling writes the value without its type, so the reader has to be given nd. Encoding,
    // as used above, writes the TypeCode in front.
    ASSERT_TRUE(n.marshal(ec));
    CDRDecoder dc(ec.buffer(), false);
    Any m;
    ASSERT_TRUE(m.demarshal(nd, dc));
    EXPECT_TRUE(m == n);
    EXPECT_TRUE(m.equivalent(n));
}

TEST(Any, UnionLabelsAreConvertedToTheDiscriminator)
{
    UnionMemberSeq m;
    m.length(2);
    m[0].name = string_dup("a");
    m[0].label <<= Long(1);  // converted to short
    m[0].type = TypeCode::_duplicate(_tc_long);
    m[1].name = string_dup("b");
    m[1].label <<= Long(-3);
    m[1].type = TypeCode::_duplicate(_tc_long);
    TypeCode_var u = TypeCode::create_union_tc("IDL:V:1.0", "V", _tc_short, m);
    // The caller owns the Any that member_label returns. It was inserted as a long and must now
    // read as a short, the type of the discriminator.
    std::unique_ptr<Any> lab(u->member_label(1));
    Short s = 0;
    EXPECT_TRUE(*lab >>= s);
    EXPECT_EQ(s, -3);

    // A label that does not fit the discriminator is refused.
    m[1].label <<= Long(70000);
    // 70000 is beyond the largest short, 32767, so converting the label fails and no TypeCode is
    // made.
    EXPECT_THROW(TypeCode::create_union_tc("IDL:V:1.0", "V", _tc_short, m), BAD_PARAM);

    // The TypeCode survives its CDR form with its labels.
    CDREncoder ec;
    u->encode(ec);
    CDRDecoder dc(ec.buffer(), false);
    // Decoding fills an existing TypeCode, so a null one is made first just to be overwritten.
    TypeCode_var back = TypeCode::create_basic_tc(tk_null);
    ASSERT_TRUE(back->decode(dc));
    EXPECT_TRUE(back->equal(u));
}

// The basic sequences' operators travel the static road: the cursor decides.
TEST(Any, BasicSequencesGoThroughTheCursor)
{
    typedef SequenceTmpl<Octet, 3> OctetSeq;
    OctetSeq o;
    o.length(3);
    o[0] = 1;
    o[1] = 2;
    o[2] = 3;
    Any a;
    a <<= o;
    // Four octets of count and three of elements.
    EXPECT_EQ(a.length(), 7u);
    OctetSeq back;
    ASSERT_TRUE(a >>= back);
    ASSERT_EQ(back.length(), 3u);
    EXPECT_EQ(back[2], 3);
    SequenceTmpl<Long, 0> l;
    EXPECT_FALSE(a >>= l);
    EXPECT_TRUE(a >>= back);  // the failed extraction rewound

    const OctetSeq *p1 = nullptr, *p2 = nullptr;
    ASSERT_TRUE(a >>= p1);
    ASSERT_TRUE(a >>= p2);
    // Two extractions by pointer give the same sequence, which belongs to the Any and must not be
    // deleted by the caller.
    EXPECT_EQ(p1, p2);

    // A bounded sequence is another type.
    TypeCode_var b10 = TypeCode::create_sequence_tc(10, _tc_octet);
    Any bnd(b10, nullptr);
    ASSERT_TRUE(bnd.seq_put_begin(1));
    ASSERT_TRUE(bnd.insert(Any::from_octet(9)));
    ASSERT_TRUE(bnd.seq_put_end());
    EXPECT_FALSE(bnd >>= back);

    // Inside a struct the sequence must be the element due.
    TypeCode_var sl = TypeCode::create_sequence_tc(0, _tc_long);
    TypeCode_var st = struct_tc("IDL:S:1.0", {{"n", _tc_long}, {"q", sl}});
    Any s(st, nullptr);
    l.length(2);
    l[0] = 5;
    l[1] = 6;
    ASSERT_TRUE(s.struct_put_begin());
    s <<= l;  // a long is due: refused, the value being built stays as it was
    // The length is still 0 because the struct steps write nothing and no member has gone in yet.
    // The construction stays open, so the long that is due can follow.
    EXPECT_EQ(s.length(), 0u);
    ASSERT_TRUE(s.insert(Long(1)));
    s <<= l;
    ASSERT_TRUE(s.struct_put_end());
    ASSERT_TRUE(s.struct_get_begin());
    Long n;
    ASSERT_TRUE(s >>= n);
    SequenceTmpl<Long, 0> got;
    ASSERT_TRUE(s >>= got);
    ASSERT_TRUE(s.struct_get_end());
    ASSERT_EQ(got.length(), 2u);
    EXPECT_EQ(got[1], 6);
}

// References reach the Any through the core's reference marshaller; it
// writes, copies and compares their IORs without making an object, so no
// ORB is needed or made.
TEST(Any, ObjectReferencesNeedNoOrb)
{
    // A key is a run of octets and not text: it holds a zero and a value above 127, so its length
    // has to be passed along.
    const Octet key[] = {'k', 0, 0xff};
    struct Case {
        const char *what;
        Object_ptr obj;
        const char *id;
    } cases[] = {
        {"nil", nullptr, ""},
        {"reference", new Object(new IOR("IDL:T/Thing:1.0", {new DOVA::IIOPProfile(
                                            key, 3, DOVA::InetAddress("127.0.0.1", 4711))})),
         "IDL:T/Thing:1.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Any a;
        a <<= c.obj;
        TypeCode_var t = a.type();
        EXPECT_EQ(t->kind(), tk_objref);
        EXPECT_STREQ(t->id(), c.id);

        // A byte-order change rewrites the IOR; equality compares IORs.
        CDREncoder ec(new Buffer, true, other_order());
        ASSERT_TRUE(a.encode(ec));
        CDRDecoder dc(ec.buffer(), false, other_order());
        Any b;
        ASSERT_TRUE(b.decode(dc));
        EXPECT_TRUE(b == a);

        // Nested in an Any: copied element by element.
        Any outer;
        outer <<= a;
        const Any *inner = nullptr;
        ASSERT_TRUE(outer >>= inner);
        EXPECT_TRUE(*inner == a);
        // The table holds plain pointers, so each reference is released here; releasing the nil
        // one does nothing.
        release(c.obj);
    }
    Any nil, ref;
    nil <<= static_cast<Object_ptr>(nullptr);
    Object_var o = new Object(new IOR("IDL:T/Thing:1.0", {new DOVA::IIOPProfile(
                                          key, 3, DOVA::InetAddress("127.0.0.1", 4711))}));
    ref <<= o.in();
    EXPECT_FALSE(nil == ref);

    // Without an IOR a reference cannot leave the process: refused.
    Object_var local = new Object;
    Any l;
    EXPECT_FALSE(l.insert(local.in()));
    EXPECT_NE(TypeCode_var(l.type())->kind(), tk_objref);

    // The last argument asks for an existing ORB without making one. Null after all the steps
    // above shows that none of them created it.
    EXPECT_EQ(nullptr, ORB_instance("dova-local-orb", FALSE));
}

// ----------------------------------------------------------- marshalling

TEST(Any, LongMarshalsBigEndian)
{
    Any a;
    a <<= Long(0x01020304);
    CDREncoder ec(new Buffer, true, BigEndian);
    ec.put_octet(9);
    ASSERT_TRUE(a.marshal(ec));
    // The octet 9 stands at offset 0, and a long must start at a multiple of four. Three octets of
    // padding follow, then the long at offset 4 with its highest octet first.
    EXPECT_EQ(bytes(ec), (Bytes{9, 0, 0, 0, 1, 2, 3, 4}));
    CDRDecoder dc(ec.buffer(), false, BigEndian);
    Octet o;
    // The decoder has to pass the same leading octet, or its alignment would differ from the
    // writer's.
    ASSERT_TRUE(dc.get_octet(o));
    Any b;
    ASSERT_TRUE(b.demarshal(_tc_long, dc));
    Long l;
    ASSERT_TRUE(b >>= l);
    EXPECT_EQ(l, 0x01020304);
}

// struct R { long l; double d; string s; sequence<long> q; any x;
//            sequence<octet> o; E e; long arr[3]; }
struct RichValue : ::testing::Test {
    // The parts are declared before rich because members are initialised in the order of their
    // declaration and rich uses all four.
    TypeCode_var seql = TypeCode::create_sequence_tc(0, _tc_long);
    TypeCode_var seqo = TypeCode::create_sequence_tc(0, _tc_octet);
    TypeCode_var en = enum_tc(4);
    TypeCode_var arr = TypeCode::create_array_tc(3, _tc_long);
    TypeCode_var rich = struct_tc("IDL:R:1.0", {{"l", _tc_long},
                                                {"d", _tc_double},
                                                {"s", _tc_string},
                                                {"q", seql},
                                                {"x", _tc_any},
                                                {"o", seqo},
                                                {"e", en},
                                                {"arr", arr}});

    // Builds one complete value of the type rich. The calls must follow the order of its members,
    // since each insertion is checked against the element that is due; each call to make gives an
    // independent Any.
    Any make()
    {
        Any a(rich, nullptr);
        EXPECT_TRUE(a.struct_put_begin());
        EXPECT_TRUE(a.insert(Long(-5)));
        EXPECT_TRUE(a.insert(Double(3.25)));
        EXPECT_TRUE(a.insert("text"));
        EXPECT_TRUE(a.seq_put_begin(3));
        for (Long i = 0; i < 3; ++i)
            EXPECT_TRUE(a.insert(Long(i * 1000)));
        EXPECT_TRUE(a.seq_put_end());
        Any inner;
        inner <<= Short(-2);
        EXPECT_TRUE(a.insert(inner));
        EXPECT_TRUE(a.seq_put_begin(2));
        EXPECT_TRUE(a.insert(Any::from_octet(0xfe)));
        EXPECT_TRUE(a.insert(Any::from_octet(0x01)));
        EXPECT_TRUE(a.seq_put_end());
        EXPECT_TRUE(a.enum_put(3));
        EXPECT_TRUE(a.array_put_begin());
        for (Long i = 0; i < 3; ++i)
            EXPECT_TRUE(a.insert(Long(7 + i)));
        EXPECT_TRUE(a.array_put_end());
        EXPECT_TRUE(a.struct_put_end());
        return a;
    }
};

TEST_F(RichValue, MarshalOtherByteOrderAndBack)
{
    Any a = make();
    for (ByteOrder bo : {BigEndian, LittleEndian}) {
        CDREncoder ec(new Buffer, true, bo);
        ec.put_octet(1);  // an odd start: every element is realigned
        ASSERT_TRUE(a.encode(ec));
        CDRDecoder dc(ec.buffer(), false, bo);
        Octet o;
        ASSERT_TRUE(dc.get_octet(o));
        Any b;
        ASSERT_TRUE(b.decode(dc));
        // Nothing is left over: the decoder took exactly what the encoder wrote.
        EXPECT_EQ(dc.buffer()->length(), 0u);
        EXPECT_TRUE(b == a);
        EXPECT_TRUE(b.equivalent(a));
    }
    // The Any is complete and marshals again.
    CDREncoder ec;
    EXPECT_TRUE(a.marshal(ec));
}

TEST_F(RichValue, EqualityLooksAtEveryMember)
{
    Any a = make();
    Any b = make();
    EXPECT_TRUE(a == b);
    // Beginning again gives up the finished value of b. After one insertion it is still under
    // construction, with -6 where a has -5, and must not compare equal.
    ASSERT_TRUE(b.struct_put_begin());
    ASSERT_TRUE(b.insert(Long(-6)));
    EXPECT_FALSE(a == b);
    // A struct type with other ids but the same structure is equal.
    TypeCode_var other = struct_tc("IDL:Other:1.0", {{"m", _tc_long}});
    TypeCode_var mine = struct_tc("IDL:Mine:1.0", {{"n", _tc_long}});
    Any x(other, nullptr), y(mine, nullptr);
    Long one = 1;
    // The second argument points to the value in its CDR form in the machine's order, so a plain
    // long serves for a struct with one long.
    x.replace(other, &one);
    y.replace(mine, &one);
    EXPECT_TRUE(x == y);
}

// Writes narrow strings in upper case; the rest it leaves to the encoder.
class UpperCoder : public CodeSetCoder {
public:
    // The coder has no state, so a fresh one is as good as a copy.
    DOVA::Owned<CodeSetCoder> clone() override { return DOVA::Owned<CodeSetCoder>(new UpperCoder); }
    bool isok() override { return true; }
    bool get_char(DataDecoder &dc, Char &c) override { return dc.get_char_raw(c); }
    bool get_chars(DataDecoder &dc, Char *s, ULong n) override { return dc.get_chars_raw(s, n); }
    bool get_string(DataDecoder &dc, String_out s, ULong) override { return dc.get_string_raw(s); }
    // Wide characters are not supported: these functions report failure and leave their results
    // unset.
    bool get_wchar(DataDecoder &, WChar &) override { return false; }
    bool get_wchars(DataDecoder &, WChar *, ULong) override { return false; }
    bool get_wstring(DataDecoder &, WString_out, ULong) override { return false; }
    bool put_char(DataEncoder &ec, Char c) override
    {
        // The raw form writes the character as it is. The encoder's ordinary calls go through the
        // coder, so they are not used from inside it.
        ec.put_char_raw(Char(toupper(c)));
        return true;
    }
    bool put_chars(DataEncoder &ec, const Char *s, ULong n) override
    {
        for (ULong i = 0; i < n; ++i)
            put_char(ec, s[i]);
        return true;
    }
    bool put_string(DataEncoder &ec, const char *s, ULong) override
    {
        // The caller's string is const, so the change is made in a copy. Upper case keeps the
        // length, so the length argument is not needed.
        std::string u(s);
        for (char &c : u)
            c = char(toupper(c));
        ec.put_string_raw(u.c_str());
        return true;
    }
    bool put_wchar(DataEncoder &, WChar) override { return false; }
    bool put_wchars(DataEncoder &, const WChar *, ULong) override { return false; }
    bool put_wstring(DataEncoder &, const WChar *, ULong) override { return false; }
};

TEST(Any, MarshalTranslatesThroughTheWireCoder)
{
    Any a;
    a <<= "mixed Case";
    CDREncoder ec(new Buffer, true, DefaultEndian, new UpperCoder);
    ASSERT_TRUE(a.marshal(ec));
    // This decoder has no special coder and shows the characters as they stand in the buffer.
    CDRDecoder dc(ec.buffer(), false);
    String_var s;
    ASSERT_TRUE(dc.get_string(s.out()));
    EXPECT_STREQ(s.in(), "MIXED CASE");
    const char *mine;
    // The translation applies to what is written; the text held by the Any keeps its case.
    ASSERT_TRUE(a >>= mine);
    EXPECT_STREQ(mine, "mixed Case");
}

// A pointer taken from a member while walking a struct is not served
// later as if it were the whole value.
TEST(Any, ExtractedMemberIsNotTheWholeValue)
{
    TypeCode_var st = struct_tc("IDL:Str:1.0", {{"s", _tc_string}});
    Any a(st, nullptr);
    ASSERT_TRUE(a.struct_put_begin());
    ASSERT_TRUE(a.insert("inner"));
    ASSERT_TRUE(a.struct_put_end());
    ASSERT_TRUE(a.struct_get_begin());
    const char *m;
    ASSERT_TRUE(a >>= m);
    ASSERT_TRUE(a.struct_get_end());
    const char *whole;
    EXPECT_FALSE(a >>= whole);
}

TEST(Any, AliasSurvivesTheWire)
{
    TypeCode_var al = TypeCode::create_alias_tc("IDL:AL:1.0", "AL", _tc_long);
    Any a(al, nullptr);
    ASSERT_TRUE(a.insert(Long(77)));
    CDREncoder ec(new Buffer, true, other_order());
    ASSERT_TRUE(a.encode(ec));
    CDRDecoder dc(ec.buffer(), false, other_order());
    Any b;
    ASSERT_TRUE(b.decode(dc));
    TypeCode_var t = b.type();
    EXPECT_EQ(t->kind(), tk_alias);
    EXPECT_STREQ(t->id(), "IDL:AL:1.0");
    EXPECT_TRUE(b == a);

    Any plain;
    plain <<= Long(77);
    // The two types differ in the alias, which equality looks through; the value decides.
    EXPECT_TRUE(plain == a);
}

TEST(Any, EncodeOfTypeWithoutValueWritesNothing)
{
    Any a(_tc_long, nullptr);  // typed, waiting for its value
    CDREncoder ec;
    ec.put_octet(5);
    EXPECT_FALSE(a.encode(ec));
    // The position is still 1, after the octet written first. The missing value must be noticed
    // before the TypeCode goes out, or the stream would carry half an Any.
    EXPECT_EQ(ec.buffer()->wpos(), 1u);
    // The encoder's own call reports by an exception what encode reports by its result, and it too
    // leaves the buffer as it was.
    EXPECT_THROW(ec.put_any(a), MARSHAL);
    EXPECT_EQ(ec.buffer()->wpos(), 1u);

    // After a failed insertion too.
    Any b;
    b <<= Long(1);
    b.set_type(_tc_long);
    EXPECT_FALSE(b.insert(Short(1)));
    EXPECT_FALSE(b.encode(ec));
    EXPECT_EQ(ec.buffer()->wpos(), 1u);
}

TEST(Any, DecodeOfTypeCodeWithoutValueFails)
{
    CDREncoder ec;
    _tc_long->encode(ec);
    CDRDecoder dc(ec.buffer(), false);
    Any a;
    EXPECT_FALSE(a.decode(dc));
    // The TypeCode was read before the value was missed, yet the position is back at the start, so
    // a failed decode takes nothing from the buffer.
    EXPECT_EQ(dc.buffer()->rpos(), 0u);
}

// An Any read with a basic type holds the library's constant as its type;
// one of a constructed type a TypeCode of its own.
TEST(Any, DecodedBasicTypeIsTheSharedConstant)
{
    Any l, s, q;
    l <<= Long(7);
    s <<= "seven";
    SequenceTmpl<Long, 0> longs;
    longs.length(2);
    q <<= longs;
    struct Case {
        const char *what;
        const Any *written;
        TypeCode_ptr shared;  // null: a TypeCode of its own
    } cases[] = {{"long", &l, _tc_long}, {"string", &s, _tc_string}, {"sequence", &q, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CDREncoder ec;
        ASSERT_TRUE(c.written->encode(ec));
        CDRDecoder dc(ec.buffer(), false);
        Any b;
        ASSERT_TRUE(b.decode(dc));
        EXPECT_EQ(0u, dc.buffer()->length());
        EXPECT_TRUE(b == *c.written);
        TypeCode_var t = b.type();
        // The pointers are compared and not the types by equal(): the decoded Any must refer to
        // the very constant.
        if (c.shared)
            EXPECT_EQ(c.shared, t.in());
        else
            EXPECT_FALSE(t->is_constant());
    }
}

TEST(Any, TruncatedOctetSequenceFailsToCopy)
{
    TypeCode_var so = TypeCode::create_sequence_tc(0, _tc_octet);
    CDREncoder ec;
    // The count promises three octets, but two follow. The copy must fail, rewind the decoder and
    // leave the Any empty.
    ec.put_ulong(3);
    ec.put_octet(1);
    ec.put_octet(2);
    CDRDecoder dc(ec.buffer(), false);
    Any a;
    EXPECT_FALSE(a.demarshal(so, dc));
    EXPECT_EQ(dc.buffer()->rpos(), 0u);
    EXPECT_EQ(a.length(), 0u);
}

// An exception in an Any goes out as its repository id and its members;
// the members alone, as some ORBs send them, are read too.  A value that
// fits neither form is refused with its own minor code.
TEST(Any, ExceptionInAnAnyReadsInEitherForm)
{
    TypeCode_var failure = TypeCode::create_exception_tc(
        "IDL:Failure:1.0", "Failure", members({{"code", _tc_long}, {"reason", _tc_string}}));
    TypeCode_var empty = TypeCode::create_exception_tc("IDL:Empty:1.0", "Empty", StructMemberSeq());
    Any full(failure, nullptr);
    // The steps are chained by && because their order matters: the id, then the members as
    // declared, then the end.
    ASSERT_TRUE(full.except_put_begin("IDL:Failure:1.0") && full.insert(Long(5)) &&
                full.insert("why") && full.except_put_end());
    Any none(empty, nullptr);
    ASSERT_TRUE(none.except_put_begin("IDL:Empty:1.0") && none.except_put_end());

    const ULong refused = DOVA::Minor::UnreadableExceptionInAny;
    struct Case {
        const char *what;
        TypeCode_ptr tc;
        std::function<void(DataEncoder &)> value;
        const Any *read;  // what it reads as; null: refused
    } cases[] = {
        {"id and members", failure,
         [](DataEncoder &ec) {
             ec.except_begin("IDL:Failure:1.0");
             ec.put_long(5);
             ec.put_string("why");
         },
         &full},
        {"members alone", failure,
         [](DataEncoder &ec) {
             // Here the long 5 stands where the other form has the length of its id, so a reader
             // that tries the id first must find that it does not fit and go back.
             ec.put_long(5);
             ec.put_string("why");
         },
         &full},
        {"no members, id", empty, [](DataEncoder &ec) { ec.except_begin("IDL:Empty:1.0"); }, &none},
        {"no members, nothing", empty, [](DataEncoder &) {}, &none},
        {"another exception's id", failure,
         [](DataEncoder &ec) {
             ec.except_begin("IDL:Other:1.0");
             ec.put_long(5);
             ec.put_string("why");
         },
         nullptr},
        {"members cut short", failure, [](DataEncoder &ec) { ec.put_long(5); }, nullptr},
        {"id and members cut short", failure,
         [](DataEncoder &ec) {
             ec.except_begin("IDL:Failure:1.0");
             ec.put_long(5);
         },
         nullptr},
    };
    for (ByteOrder bo : {LittleEndian, BigEndian}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (bo == BigEndian ? ", big-endian" : ""));
            CDREncoder ec(new Buffer, true, bo);
            // Type and value are written by hand, because the library's own encoder would produce
            // just the form with the id.
            ec.put_typecode(*c.tc);
            c.value(ec);
            // The octet also shows reading too far. In the case without members and without id it
            // follows the TypeCode directly and must not be taken for the start of an id.
            ec.put_octet(0x77);  // what follows the Any
            CDRDecoder dc(ec.buffer(), false, bo);
            Any got;
            if (!c.read) {
                // The refusal is an exception and not a false result, so that it can carry its
                // minor code.
                EXPECT_EQ(dovatest::minor_raised<MARSHAL>([&] { got.decode(dc); }), refused);
                EXPECT_EQ(got.length(), 0u);
                continue;
            }
            ASSERT_TRUE(got.decode(dc));
            EXPECT_TRUE(got == *c.read);
            Octet after = 0;
            EXPECT_TRUE(dc.get_octet(after));
            EXPECT_EQ(after, 0x77);
            // Written again, it carries the id.
            CDREncoder out(new Buffer, true, bo);
            ASSERT_TRUE(got.marshal(out));
            CDRDecoder back(out.buffer(), false, bo);
            std::string id;
            EXPECT_TRUE(back.except_begin(id));
            // Whichever form was read, the id written is that of the TypeCode, also where the
            // input had none.
            EXPECT_EQ(id, c.tc->id());
        }
    }
    // The library's own value reads its id as before.
    String_var id;
    ASSERT_TRUE(full.except_get_begin(id));
    EXPECT_STREQ(id.in(), "IDL:Failure:1.0");
}

TEST(Any, SystemExceptionInsideAnAny)
{
    Any a(_tc_TRANSIENT, nullptr);
    ASSERT_TRUE(a.except_put_begin("IDL:omg.org/CORBA/TRANSIENT:1.0"));
    // A system exception has two members, the minor code and the completion status. The status is
    // an enum and goes in and out by the enum calls, not by a plain number.
    ASSERT_TRUE(a.insert(ULong(7)));
    ASSERT_TRUE(a.enum_put(COMPLETED_MAYBE));
    ASSERT_TRUE(a.except_put_end());
    String_var id;
    ASSERT_TRUE(a.except_get_begin(id));
    EXPECT_STREQ(id.in(), "IDL:omg.org/CORBA/TRANSIENT:1.0");
    ULong minor;
    ASSERT_TRUE(a >>= minor);
    EXPECT_EQ(minor, 7u);
    ULong c;
    ASSERT_TRUE(a.enum_get(c));
    ASSERT_TRUE(a.except_get_end());
    EXPECT_EQ(c, ULong(COMPLETED_MAYBE));
}

// ------------------------------------------------------------ peer input

Bytes encode_any(const Any &a, ByteOrder bo = DefaultEndian)
{
    // Gives the octets of the TypeCode followed by the value, which is the form decode expects.
    CDREncoder ec(new Buffer, true, bo);
    EXPECT_TRUE(a.encode(ec));
    return bytes(ec);
}

bool decode_bytes(const unsigned char *p, size_t n, Any &out)
{
    Buffer b(p, ULong(n));
    // The decoder borrows the local Buffer and reads in its default order, so the octets must have
    // been written in the default order too. Tests that use the other order make their own
    // decoder.
    CDRDecoder dc(&b, false);
    return out.decode(dc);
}

TEST_F(RichValue, EveryCorruptionFailsCleanlyOrDecodes)
{
    Any a = make();
    Bytes valid = encode_any(a);
    // Each shortened form must fail, as every octet of the full one is needed to complete the last
    // array.
    DOVATest::for_each_truncation(valid, [&](const unsigned char *p, size_t n) {
        Any out;
        EXPECT_FALSE(decode_bytes(p, n, out)) << n;
    });
    size_t ok = 0, bad = 0;
    DOVATest::for_each_mutation(valid, [&](const unsigned char *p, size_t n) {
        Any out;
        if (decode_bytes(p, n, out)) {
            ++ok;
            // Whatever was accepted is a complete, marshallable value.
            CDREncoder ec;
            EXPECT_TRUE(out.encode(ec));
        } else {
            ++bad;
        }
    });
    // Both counts must be above zero. Otherwise the mutations would all be refused or all be
    // accepted, and one of the branches above would have tested nothing.
    EXPECT_GT(bad, 0u);
    EXPECT_GT(ok, 0u);
}

TEST(AnyPeer, CorruptUnionsAndNestedAnys)
{
    TypeCode_var u = union_tc(true);
    TypeCode_var sa = TypeCode::create_sequence_tc(0, _tc_any);
    TypeCode_var st = struct_tc("IDL:W:1.0", {{"u", u}, {"anys", sa}});
    Any a(st, nullptr);
    ASSERT_TRUE(a.struct_put_begin());
    ASSERT_TRUE(a.union_put_begin());
    ASSERT_TRUE(a.insert(Long(2)));
    ASSERT_TRUE(a.union_put_selection(1));
    ASSERT_TRUE(a.insert("member"));
    ASSERT_TRUE(a.union_put_end());
    ASSERT_TRUE(a.seq_put_begin(2));
    Any x, y;
    x <<= Double(1.5);
    // y is an Any that holds the Any x, so the sequence contains nesting of two depths.
    y <<= x;
    ASSERT_TRUE(a.insert(x));
    ASSERT_TRUE(a.insert(y));
    ASSERT_TRUE(a.seq_put_end());
    ASSERT_TRUE(a.struct_put_end());
    Bytes valid = encode_any(a, other_order());
    DOVATest::for_each_truncation(valid, [&](const unsigned char *p, size_t n) {
        Buffer b(p, ULong(n));
        CDRDecoder dc(&b, false, other_order());
        Any out;
        EXPECT_FALSE(out.decode(dc)) << n;
    });
    size_t ok = 0;
    DOVATest::for_each_mutation(valid, [&](const unsigned char *p, size_t n) {
        Buffer b(p, ULong(n));
        CDRDecoder dc(&b, false, other_order());
        Any out;
        // Whatever was accepted is a complete, marshallable value (a
        // sequence of elements without octets is refused).
        if (out.decode(dc)) {
            ++ok;
            CDREncoder ec;
            EXPECT_TRUE(out.encode(ec));
        }
    });
    EXPECT_GT(ok, 0u);
}

// A union TypeCode whose default label is a lone octet, as an earlier
// dova-idl wrote it: under a long long discriminator the label cannot be
// read as one, so an Any of it is refused (never an abort).
TEST(AnyPeer, UnionWithALoneOctetDefaultLabelIsRefused)
{
    for (TCKind k : {tk_longlong, tk_ulonglong}) {
        SCOPED_TRACE(k);
        CDREncoder ec;
        // Writes the TypeCode octet by octet as CDR lays it out: the kind, then an encapsulation
        // with id, name, discriminator type, default index and member count, and for each member
        // its label, name and type.
        ec.enumeration(tk_union);
        DataEncoder::EncapsState st;
        ec.encaps_begin(st);
        ec.put_string("IDL:U:1.0");
        ec.put_string("U");
        ec.enumeration(k);
        ec.put_long(1);  // default index
        ec.put_ulong(2);
        // This ordinary label takes the full eight octets of the discriminator type, in contrast
        // to the default label below with its one octet.
        ec.put_longlong(5);
        ec.put_string("l");
        ec.enumeration(tk_long);
        ec.put_octet(0);  // the default label, one octet
        ec.put_string("o");
        ec.enumeration(tk_octet);
        ec.encaps_end(st);
        // 42 equals no label, so this value would select the default member, the octet 7. Reading
        // must not get that far.
        ec.put_longlong(42);
        ec.put_octet(7);
        Bytes b = bytes(ec);
        Any out;
        EXPECT_FALSE(decode_bytes(b.data(), b.size(), out));
        TypeCode_var t = out.type();
        // The refused decode must not leave the union type behind in the Any.
        EXPECT_NE(tk_union, t->kind());
    }
}

TEST(AnyPeer, SequenceCountPastTheData)
{
    TypeCode_var sl = TypeCode::create_sequence_tc(0, _tc_long);
    TypeCode_var ss = TypeCode::create_sequence_tc(0, _tc_string);
    // Both kinds of element are tried: longs of fixed size, and strings, each of which needs at
    // least the four octets of its length.
    for (TypeCode_ptr t : {sl.in(), ss.in()}) {
        CDREncoder ec;
        t->encode(ec);
        ec.put_ulong(0x7ffffff0);  // a count no data backs
        ec.put_ulong(0);
        ec.put_ulong(0);
        Bytes b = bytes(ec);
        Any out;
        EXPECT_FALSE(decode_bytes(b.data(), b.size(), out));
    }
}

// Sequences and arrays of elements that take no octets, as a peer may
// describe them: the TypeCode alone, and an Any of it, are refused.
TEST(AnyPeer, CountsOverElementsWithoutOctetsAreRefused)
{
    TypeCode_var empty = struct_tc("IDL:Empty:1.0", {});
    TypeCode_var nothing = TypeCode::create_alias_tc("IDL:N:1.0", "N", _tc_null);
    TypeCode_var none = TypeCode::create_array_tc(0, _tc_long);
    struct Case {
        const char *what;
        TypeCode_var tc;
        ULong count;  // written after the TypeCode for a sequence
    } cases[] = {
        {"array of null", TypeCode::create_array_tc(0x7fffffff, _tc_null), 0},
        {"sequence of void", TypeCode::create_sequence_tc(0, _tc_void), 8},
        {"array of empty structs", TypeCode::create_array_tc(1000000, empty), 0},
        {"sequence of empty arrays", TypeCode::create_sequence_tc(0, none), 8},
        {"array of an alias of null", TypeCode::create_array_tc(0x10000, nothing), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CDREncoder ec;
        c.tc->encode(ec);
        // Kept apart so that the size of the TypeCode is known: the octets of b after that point
        // are the value, which is read on its own further down.
        Bytes t = bytes(ec);
        if (c.tc->kind() == tk_sequence)
            ec.put_ulong(c.count);
        for (int i = 0; i < 8; ++i)
            ec.put_octet(0);
        Bytes b = bytes(ec);
        Buffer tb(t.data(), ULong(t.size()));
        CDRDecoder tdc(&tb, false);
        // An empty TypeCode to decode into; the description must be refused before any value is
        // looked at.
        TypeCode d;
        EXPECT_FALSE(d.decode(tdc));
        // A 21-octet Any of the first case once looped 2^31 times.
        Any out;
        EXPECT_FALSE(decode_bytes(b.data(), b.size(), out));
        // The library's own TypeCode over peer octets: refused as well.
        Buffer vb(b.data() + t.size(), ULong(b.size() - t.size()));
        CDRDecoder vdc(&vb, false);
        EXPECT_FALSE(out.demarshal(c.tc, vdc));
    }
    // An array longer than the octets left is refused before it is walked.
    TypeCode_var big = TypeCode::create_array_tc(0x7fffffff, _tc_long);
    Bytes eight(8, 0);
    Buffer vb(eight.data(), ULong(eight.size()));
    CDRDecoder vdc(&vb, false);
    Any out;
    // The array would need four times 0x7fffffff octets, and eight are there.
    EXPECT_FALSE(out.demarshal(big, vdc));
    TypeCode_var two = TypeCode::create_array_tc(2, _tc_long);
    // Back to the start, as the same eight octets now serve as an array of two longs, which fits
    // exactly.
    vb.rseek_beg(0);
    EXPECT_TRUE(out.demarshal(two, vdc));
}

TEST(AnyPeer, DeepNestingIsBounded)
{
    // 10,000 Anys, each holding the next, then a long.
    CDREncoder ec;
    // Each TypeCode announces an Any whose own content is the next TypeCode, so a few octets per
    // level are enough to drive the depth.
    for (int i = 0; i < 10000; ++i)
        _tc_any->encode(ec);
    _tc_long->encode(ec);
    ec.put_long(1);
    Bytes b = bytes(ec);
    Any out;
    EXPECT_FALSE(decode_bytes(b.data(), b.size(), out));

    // Within the bound it decodes, and in time linear in the nesting: a
    // nested Any is walked once per copy, not once per enclosing level.
    CDREncoder ok;
    for (int i = 0; i < 60; ++i)
        _tc_any->encode(ok);
    _tc_long->encode(ok);
    ok.put_long(1);
    Bytes g = bytes(ok);
    ASSERT_TRUE(decode_bytes(g.data(), g.size(), out));
    CDREncoder again;
    EXPECT_TRUE(out.encode(again));
    // Writing the decoded value again must give the same octets, which shows that no level was
    // lost or added.
    EXPECT_EQ(bytes(again), g);
}

// The bound is the shared limit, not a constant of the Any: lowered, it
// refuses what the default takes.
TEST(AnyPeer, NestingFollowsTheLimits)
{
    struct Lowered {
        // Initialised before the body of the constructor runs, so it holds the limits as they
        // were. The destructor puts them back however the test ends, because the limits are shared
        // with the other tests.
        DOVA::Limits saved = DOVA::limits();
        Lowered()
        {
            DOVA::Limits l = saved;
            l.nesting = 8;
            DOVA::set_limits(l);
        }
        ~Lowered() { DOVA::set_limits(saved); }
    } lowered;
    for (int depth : {5, 60}) {
        CDREncoder ec;
        for (int i = 0; i < depth; ++i)
            _tc_any->encode(ec);
        _tc_long->encode(ec);
        ec.put_long(1);
        Bytes b = bytes(ec);
        Any out;
        // With the limit at 8 a depth of 5 passes and 60 fails. The preceding test decodes the
        // same 60 levels under the limits in force there.
        EXPECT_EQ(depth < 8, decode_bytes(b.data(), b.size(), out)) << depth;
    }
}

TEST(AnyPeer, RecursiveValueNestingIsBounded)
{
    // struct Node { sequence<Node> kids; }, 1,000 levels deep.
    TypeCode_var rs = TypeCode::create_recursive_tc("IDL:Node:1.0");
    TypeCode_var sq = TypeCode::create_sequence_tc(0, rs);
    TypeCode_var node = struct_tc("IDL:Node:1.0", {{"kids", sq}});
    CDREncoder ec;
    node->encode(ec);
    // Each 1 is the count of one kids sequence, whose single element is again a Node. The 0 after
    // the loop ends the chain with a Node without children.
    for (int i = 0; i < 1000; ++i)
        ec.put_ulong(1);
    ec.put_ulong(0);
    Bytes b = bytes(ec);
    Any out;
    EXPECT_FALSE(decode_bytes(b.data(), b.size(), out));

    // A shallow one is an ordinary value.
    CDREncoder ok;
    node->encode(ok);
    // Five counts of 1 and a final 0 describe six nodes, one inside the other.
    for (int i = 0; i < 5; ++i)
        ok.put_ulong(1);
    ok.put_ulong(0);
    Bytes g = bytes(ok);
    ASSERT_TRUE(decode_bytes(g.data(), g.size(), out));
    CDREncoder again;
    EXPECT_TRUE(out.encode(again));
    EXPECT_EQ(bytes(again), g);
}

}  // namespace
