// The Any's compiled value walk against the element-by-element road: the
// same octets out, the same values and refusals in, in both byte orders
// and at every alignment phase.  Coders that call themselves something
// other than "cdr" send an Any down the element-by-element road.
#include <dova/tcmembers.h>
#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/typecode.h>

#include <gtest/gtest.h>

#include "support/cdr_io.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

typedef std::vector<Octet> Bytes;

typedef dovatest::ElementwiseEncoder SlowEncoder;
typedef dovatest::ElementwiseDecoder SlowDecoder;

// Picks whichever order the host does not use, so the swapped path is exercised on big- and
// little-endian machines alike.
ByteOrder other_order()
{
    return DOVA::machine_byteorder() == LittleEndian ? BigEndian : LittleEndian;
}

// Copies the octets out, so a result can still be compared after the Buffer that held them is
// gone.
Bytes bytes_of(const Buffer &b) { return Bytes(b.data(), b.data() + b.length()); }

// Builds a struct type from name and type pairs, in wire order. The caller keeps its own member
// references: each one is duplicated because the member sequence releases what it holds. The
// returned reference belongs to the caller. Every struct is named "S", so only the id tells them
// apart.
TypeCode_ptr struct_of(const char *id, std::vector<std::pair<const char *, TypeCode_ptr>> ms)
{
    StructMemberSeq m;
    m.length(ULong(ms.size()));
    for (ULong i = 0; i < m.length(); ++i) {
        m[i].name = string_dup(ms[i].first);
        m[i].type = TypeCode::_duplicate(ms[i].second);
    }
    return TypeCode::create_struct_tc(id, "S", m);
}

// One type with a sample value. The writer must put exactly the primitives that tc describes, in
// order, since its octets are taken as the Any's value as they are.
struct Case {
    const char *what;
    TypeCode_var tc;
    // Writes one value of tc in the host's order (the Any's own form).
    std::function<void(DataEncoder &)> value;
};

// Builds the table afresh on each call. The local type codes drop their references on return, so a
// case that shares one takes a duplicate, while a type code created in place is handed straight to
// the case.
std::vector<Case> cases()
{
    TypeCode_var rec = struct_of("IDL:Rec:1.0", {{"l", _tc_long}, {"d", _tc_double}, {"s", _tc_string}});
    // Mixes one-octet members with aligned ones around a string, so the padding changes from
    // element to element.
    TypeCode_var small =
        struct_of("IDL:Small:1.0", {{"s", _tc_short}, {"o", _tc_octet}, {"t", _tc_string},
                                    {"b", _tc_boolean}, {"c", _tc_char}});
    EnumMemberSeq en;
    en.length(3);
    en[0] = string_dup("a");
    en[1] = string_dup("b");
    en[2] = string_dup("c");
    TypeCode_var color = TypeCode::create_enum_tc("IDL:Color:1.0", "Color", en);
    TypeCode_var longs = TypeCode::create_sequence_tc(0, _tc_long);
    TypeCode_var wide = struct_of("IDL:Wide:1.0", {{"f", _tc_float}, {"x", _tc_longdouble},
                                                    {"u", _tc_ulonglong}, {"e", color}});
    TypeCode_var recs = TypeCode::create_sequence_tc(0, rec);
    TypeCode_var alias = TypeCode::create_alias_tc("IDL:Recs:1.0", "Recs", recs);
    TypeCode_var bounded = TypeCode::create_string_tc(5);

    std::vector<Case> c;
    c.push_back({"struct of long, double, string", TypeCode::_duplicate(rec), [](DataEncoder &ec) {
                     ec.put_long(-7);
                     ec.put_double(2.5);
                     ec.put_string("text");
                 }});
    c.push_back({"sequence of small structs", TypeCode::create_sequence_tc(0, small),
                 [](DataEncoder &ec) {
                     ec.put_ulong(5);
                     for (int i = 0; i < 5; ++i) {
                         ec.put_short(Short(i - 2));
                         ec.put_octet(Octet(0xf0 + i));
                         // Strings of 0, 3, 6, 9 and 12 characters move the start of the following
                         // struct. With the count at offset 0, the first four elements start at
                         // offsets 4, 16, 30 and 50, so a padding computed once for the struct
                         // would not fit them all.
                         ec.put_string(std::string(size_t(i * 3), 'a' + char(i)).c_str());
                         ec.put_boolean(Boolean(i & 1));
                         ec.put_char(Char('A' + i));
                     }
                 }});
    c.push_back({"sequence of long", TypeCode::_duplicate(longs), [](DataEncoder &ec) {
                     ec.put_ulong(7);
                     for (Long i = 0; i < 7; ++i)
                         ec.put_long(i * 1000003);
                 }});
    c.push_back({"sequence of double", TypeCode::create_sequence_tc(0, _tc_double),
                 [](DataEncoder &ec) {
                     // The count takes four octets and a double aligns to eight. At phase 0 that
                     // leaves a gap of four octets before the first element; at phase 4 there is
                     // none.
                     ec.put_ulong(3);
                     for (int i = 0; i < 3; ++i)
                         ec.put_double(i / 7.0);
                 }});
    c.push_back({"sequence of short", TypeCode::create_sequence_tc(0, _tc_short),
                 [](DataEncoder &ec) {
                     ec.put_ulong(3);
                     for (int i = 0; i < 3; ++i)
                         ec.put_short(Short(-300 * i));
                 }});
    c.push_back({"sequence of octet", TypeCode::create_sequence_tc(0, _tc_octet),
                 [](DataEncoder &ec) {
                     ec.put_ulong(9);
                     for (int i = 0; i < 9; ++i)
                         ec.put_octet(Octet(i * 29));
                 }});
    c.push_back({"empty sequence of long", TypeCode::_duplicate(longs),
                 [](DataEncoder &ec) { ec.put_ulong(0); }});
    c.push_back({"array of ulonglong", TypeCode::create_array_tc(3, _tc_ulonglong),
                 [](DataEncoder &ec) {
                     // No octet carries into the next even at the factor 3, which gives 03 06 09
                     // 0c 0f 12 15 18. All eight octets differ, so a wrong swap shows up.
                     for (int i = 0; i < 3; ++i)
                         ec.put_ulonglong(0x0102030405060708ULL * ULongLong(i + 1));
                 }});
    c.push_back({"sequence of sequence of long", TypeCode::create_sequence_tc(0, longs),
                 [](DataEncoder &ec) {
                     // The inner sequences are {}, {10} and {20, 21}: an empty one comes first,
                     // and each has its own count in the stream.
                     ec.put_ulong(3);
                     for (ULong i = 0; i < 3; ++i) {
                         ec.put_ulong(i);
                         for (ULong k = 0; k < i; ++k)
                             ec.put_long(Long(k + 10 * i));
                     }
                 }});
    c.push_back({"struct of float, long double, ulonglong, enum", TypeCode::_duplicate(wide),
                 [](DataEncoder &ec) {
                     ec.put_float(1.5f);
                     ec.put_longdouble(LongDouble(1) / 3);
                     ec.put_ulonglong(42);
                     // The last enumerator of color, so the highest ordinal that must still be
                     // accepted.
                     ec.enumeration(2);
                 }});
    c.push_back({"alias of a sequence of structs", TypeCode::_duplicate(alias),
                 [](DataEncoder &ec) {
                     ec.put_ulong(2);
                     for (int i = 0; i < 2; ++i) {
                         ec.put_long(i);
                         ec.put_double(i * 0.25);
                         ec.put_string(i ? "x" : "");
                     }
                 }});
    c.push_back({"bounded string", TypeCode::_duplicate(bounded),
                 [](DataEncoder &ec) { ec.put_string("12345"); }});
    c.push_back({"bounded sequence", TypeCode::create_sequence_tc(4, _tc_long),
                 [](DataEncoder &ec) {
                     // Fills the bound of 4 exactly, as "12345" does for the bounded string above;
                     // the refusal test covers one past the bound.
                     ec.put_ulong(4);
                     for (Long i = 0; i < 4; ++i)
                         ec.put_long(i);
                 }});
    c.push_back({"enum", TypeCode::_duplicate(color), [](DataEncoder &ec) { ec.enumeration(1); }});
    return c;
}

// The Any of a case, built from its host-order octets.
Any make_any(const Case &c)
{
    // Nothing is written ahead of the value, so it is laid out from offset 0. The length check
    // guards against an empty Any, with which the later comparisons would prove nothing; even the
    // empty sequence has its four-octet count.
    CDREncoder ec;
    c.value(ec);
    Bytes v = bytes_of(*ec.buffer());
    Any a(c.tc.in(), v.data());
    EXPECT_GT(a.length(), 0u) << c.what;
    return a;
}

// What marshal writes after phase octets of prefix.
Bytes marshalled(const Any &a, ByteOrder bo, ULong phase, bool slow)
{
    // The prefix moves the position at which the value starts and so changes its padding. It stays
    // in the returned octets, which is harmless because both roads get the same one.
    Buffer b;
    for (ULong i = 0; i < phase; ++i)
        b.put(Octet(0xee));
    std::unique_ptr<DataEncoder> ec(slow ? static_cast<DataEncoder *>(new SlowEncoder(&b, bo))
                                         : new CDREncoder(&b, false, bo));
    EXPECT_TRUE(a.marshal(*ec));
    return bytes_of(b);
}

// Demarshals wire octets (after phase octets of prefix) into a; the result
// and what the Any holds afterwards.
Boolean demarshalled(TypeCode_ptr t, const Bytes &wire, ByteOrder bo, bool slow, Any &a)
{
    // The type comes from the caller, as the wire holds only the value. On failure the Any is left
    // as demarshal leaves it, so that callers can compare that state too.
    Buffer b(wire.data(), ULong(wire.size()));
    std::unique_ptr<DataDecoder> dc(slow ? static_cast<DataDecoder *>(new SlowDecoder(&b, bo))
                                         : new CDRDecoder(&b, false, bo));
    return a.demarshal(t, *dc);
}

// The Any's stored octets, or an empty vector when it has no value. Comparing these also catches
// differences in padding or byte order that a comparison by value could hide.
Bytes held(const Any &a)
{
    const Octet *p = static_cast<const Octet *>(a.value());
    return p ? Bytes(p, p + a.length()) : Bytes();
}

}  // namespace

TEST(ValuePlan, MarshalWritesWhatTheElementwiseRoadWrites)
{
    for (const Case &c : cases()) {
        Any a = make_any(c);
        // Eight phases cover every start position relative to the largest CDR alignment, which is
        // eight.
        for (ByteOrder bo : {DOVA::machine_byteorder(), other_order()})
            for (ULong phase = 0; phase < 8; ++phase) {
                SCOPED_TRACE(std::string(c.what) + ", phase " + std::to_string(phase) +
                             (bo == DOVA::machine_byteorder() ? ", host order" : ", swapped"));
                EXPECT_EQ(marshalled(a, bo, phase, true), marshalled(a, bo, phase, false));
            }
    }
}

TEST(ValuePlan, DemarshalReadsWhatTheElementwiseRoadReads)
{
    for (const Case &c : cases()) {
        Any a = make_any(c);
        for (ByteOrder bo : {DOVA::machine_byteorder(), other_order()}) {
            SCOPED_TRACE(std::string(c.what) +
                         (bo == DOVA::machine_byteorder() ? ", host order" : ", swapped"));
            // Written by the element-by-element road, so a mistake in the walk's marshalling
            // cannot cancel out one in its demarshalling.
            Bytes wire = marshalled(a, bo, 0, true);
            Any fast, slow;
            ASSERT_TRUE(demarshalled(c.tc, wire, bo, false, fast));
            ASSERT_TRUE(demarshalled(c.tc, wire, bo, true, slow));
            // Whatever order the wire used, the stored form must come out in host order, equal to
            // that of the Any the wire was made from.
            EXPECT_EQ(held(slow), held(fast));
            EXPECT_EQ(held(a), held(fast));
            EXPECT_TRUE(fast == a);
            // Every truncation is refused by both roads alike.
            for (size_t n = 0; n < wire.size(); ++n) {
                // The sequence of seven longs is 32 octets on the wire, so it is cut at 0 to 31:
                // inside the count, between elements and within an element. Both Anys are new for
                // each cut, so nothing is left over from the one before.
                Bytes cut(wire.begin(), wire.begin() + long(n));
                Any f, s;
                EXPECT_EQ(demarshalled(c.tc, cut, bo, true, s), demarshalled(c.tc, cut, bo, false, f))
                    << "cut at " << n;
                EXPECT_EQ(held(s), held(f)) << "cut at " << n;
            }
        }
    }
}

// Peer data the Any must refuse, through both roads.
TEST(ValuePlan, RefusesWhatTheElementwiseRoadRefuses)
{
    EnumMemberSeq en;
    en.length(2);
    en[0] = string_dup("a");
    en[1] = string_dup("b");
    TypeCode_var color = TypeCode::create_enum_tc("IDL:Color:1.0", "Color", en);
    TypeCode_var bounded = TypeCode::create_string_tc(3);
    TypeCode_var bseq = TypeCode::create_sequence_tc(2, _tc_long);
    // The writers put raw primitives, which lets them form data that the type forbids. The type
    // pointers are borrowed from the variables above, which must outlive the array. Ordinal 2 is
    // the first one past a two-member enum, and 0x80000000 would look negative, and so below the
    // limit, in a signed comparison.
    struct Refusal {
        const char *what;
        TypeCode_ptr tc;
        std::function<void(CDREncoder &)> wire;
    } refusals[] = {
        {"enumerator out of range", color, [](CDREncoder &ec) { ec.put_ulong(2); }},
        {"enumerator beyond 2^31", color, [](CDREncoder &ec) { ec.put_ulong(0x80000000UL); }},
        {"string longer than its bound", bounded, [](CDREncoder &ec) { ec.put_string("abcd"); }},
        {"string without its terminator", _tc_string,
         [](CDREncoder &ec) {
             // A CDR string length includes the terminating zero, so 3 promises two characters and
             // a zero. Here the third octet is a letter. For the same reason a length of zero is
             // invalid: even an empty string has length 1.
             ec.put_ulong(3);
             ec.put_octet('a');
             ec.put_octet('b');
             ec.put_octet('c');
         }},
        {"string of length zero", _tc_string, [](CDREncoder &ec) { ec.put_ulong(0); }},
        {"sequence longer than its bound", bseq,
         [](CDREncoder &ec) {
             // All three elements are present, so only the bound of 2 can cause the refusal. The
             // last entry is the reverse: a count within the bound, but data for one element only.
             ec.put_ulong(3);
             for (int i = 0; i < 3; ++i)
                 ec.put_long(i);
         }},
        {"count beyond the data", bseq, [](CDREncoder &ec) { ec.put_ulong(2); ec.put_long(1); }},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        CDREncoder ec;
        r.wire(ec);
        Bytes wire = bytes_of(*ec.buffer());
        Any f, s;
        EXPECT_FALSE(demarshalled(r.tc, wire, DOVA::machine_byteorder(), false, f));
        EXPECT_FALSE(demarshalled(r.tc, wire, DOVA::machine_byteorder(), true, s));
        // A refused value must not leave a partly read one behind.
        EXPECT_EQ(0u, f.length());
    }
    // Text with a zero octet inside ends there on both roads.
    CDREncoder ec;
    // The length of 4 matches the data and the last octet is zero, so the string is well formed
    // apart from the zero in the middle. It is written raw because put_string would stop at that
    // first zero.
    ec.put_ulong(4);
    const char text[4] = {'a', 0, 'b', 0};
    ec.put_chars_raw(reinterpret_cast<const Char *>(text), 4);
    Bytes wire = bytes_of(*ec.buffer());
    Any f, s;
    ASSERT_TRUE(demarshalled(_tc_string, wire, DOVA::machine_byteorder(), false, f));
    ASSERT_TRUE(demarshalled(_tc_string, wire, DOVA::machine_byteorder(), true, s));
    EXPECT_EQ(held(s), held(f));
    // The extracted pointer refers to text that f still owns, so it is not freed here.
    const char *out = nullptr;
    ASSERT_TRUE(f >>= out);
    EXPECT_STREQ("a", out);
}

// A copy of an Any taken while its value was being built holds no complete
// value: marshalling it fails on both roads instead of writing a part.
TEST(ValuePlan, IncompleteValueIsNotMarshalled)
{
    TypeCode_var rec =
        struct_of("IDL:Rec:1.0", {{"l", _tc_long}, {"d", _tc_double}, {"s", _tc_string}});
    Any a;
    a.set_type(rec);
    // The struct is opened and given only its first member; d and s are missing and it is never
    // closed when the copy is taken.
    ASSERT_TRUE(a.struct_put_begin());
    ASSERT_TRUE(a.insert(Long(1)));
    Any part(a);
    for (bool slow : {false, true}) {
        Buffer b;
        std::unique_ptr<DataEncoder> ec(
            slow ? static_cast<DataEncoder *>(new SlowEncoder(&b, DOVA::machine_byteorder()))
                 : new CDREncoder(&b, false));
        EXPECT_FALSE(part.marshal(*ec)) << (slow ? "element-wise" : "walk");
        // The refusal has to come before the first octet: the long that was inserted must not
        // reach the buffer either.
        EXPECT_EQ(0u, b.length());
    }
}
