// Anys of every kind of value as a request carries them: written into a
// buffer that references large blocks (as a GIOP message does), through
// each GIOP version's code-set coder, sent over the in-memory transport in
// slices and read back.  What arrives is, octet for octet, what the
// element-by-element road writes into a flat buffer, below and above the
// size from which blocks are referenced, and reads back as the Any sent.
#include <dova/tcmembers.h>
#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/ior.h>
#include <dova/object.h>

#include <gtest/gtest.h>

#include "codeset.h"
#include "giop_codec.h"
#include "support/cdr_io.h"
#include "support/memory_transport.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

typedef std::vector<Octet> Bytes;
// Taken from the GIOP context itself, so the sizes tried below move along when the threshold
// changes.
const ULong GatherMin = DOVA::GIOPOutContext::GatherMin;

// The element-by-element road.
typedef dovatest::ElementwiseEncoder SlowEncoder;

// Opposite of the host's order, whichever that is. With it every value wider than an octet has to
// be swapped on writing and again on reading.
ByteOrder other_order()
{
    return DOVA::machine_byteorder() == LittleEndian ? BigEndian : LittleEndian;
}

// A code-set coder under test. It holds a factory rather than a coder, because each case installs
// a new one four times: in the flat encoder, in both gathering encoders and in the decoder.
struct Coder {
    const char *what;
    bool wide;  // wide characters can travel
    std::function<CodeSetCoder *()> make;
};

// Code-set identifiers from the OSF registry, the numbers by which CORBA names code sets.
const ULong ISO1 = 0x00010001, UTF8 = 0x05010001, UTF16 = 0x00010109;

// The first entry makes a null coder, so characters are written without any conversion. Three of
// the six entries have wide set; kinds holding wide characters are tried with those alone.
std::vector<Coder> coders()
{
    return {
        {"no code-set coder", true, []() -> CodeSetCoder * { return nullptr; }},
        {"GIOP 1.0", false, [] { return new DOVA::GIOP_1_0_CodeSetCoder; }},
        {"GIOP 1.1, ISO 8859-1", false, [] { return new DOVA::GIOP_1_1_CodeSetCoder(ISO1); }},
        {"GIOP 1.1, UTF-8", false, [] { return new DOVA::GIOP_1_1_CodeSetCoder(UTF8); }},
        {"GIOP 1.2, ISO 8859-1 and UTF-16", true,
         [] { return new DOVA::GIOP_1_2_CodeSetCoder(ISO1, UTF16); }},
        {"GIOP 1.2, UTF-8 and UTF-16", true,
         [] { return new DOVA::GIOP_1_2_CodeSetCoder(UTF8, UTF16); }},
    };
}

// Letters in a cycle of 26: text(5) is "abcde" and text(28) ends in "zab". There is no NUL inside,
// so c_str() passes on all n characters, and all are ASCII, so ISO 8859-1 and UTF-8 both take one
// octet for each.
std::string text(ULong n)
{
    std::string s(n, ' ');
    for (ULong i = 0; i < n; ++i)
        s[i] = char('a' + i % 26);
    return s;
}

// Greek letters from 0x3b1 to 0x3c8, in a cycle of 24. None exists in ISO 8859-1, and each is a
// single UTF-16 unit, so n characters stay n units.
std::wstring wide_text(ULong n)
{
    std::wstring s(n, L' ');
    for (ULong i = 0; i < n; ++i)
        s[i] = wchar_t(0x3b1 + i % 24);
    return s;
}

// Builds a struct or an exception TypeCode from borrowed member types. The caller owns the result.
TypeCode_ptr struct_tc(const char *id, std::vector<std::pair<const char *, TypeCode_ptr>> ms,
                       bool exception = false)
{
    StructMemberSeq m;
    m.length(ULong(ms.size()));
    for (ULong i = 0; i < m.length(); ++i) {
        m[i].name = string_dup(ms[i].first);
        // The member releases its type when m goes, so it gets a reference of its own and the
        // caller's stays valid.
        m[i].type = TypeCode::_duplicate(ms[i].second);
    }
    return exception ? TypeCode::create_exception_tc(id, "E", m)
                     : TypeCode::create_struct_tc(id, "S", m);
}

// union U switch (long) { case 1: string s; case 2: long l; }
TypeCode_ptr union_tc()
{
    UnionMemberSeq m;
    m.length(2);
    m[0].name = "s";
    m[0].type = TypeCode::_duplicate(_tc_string);
    // Labels are Anys and must hold the discriminator's type, here long. Value 1 selects member 0
    // and value 2 selects member 1.
    m[0].label <<= Long(1);
    m[1].name = "l";
    m[1].type = TypeCode::_duplicate(_tc_long);
    m[1].label <<= Long(2);
    return TypeCode::create_union_tc("IDL:U:1.0", "U", _tc_long, m);
}

// valuetype V { public string s; public sequence<octet> o; }, and a
// chunked (truncatable) one of the same members.
TypeCode_ptr value_tc(bool chunked)
{
    ValueMemberSeq m;
    m.length(2);
    m[0].name = "s";
    m[0].type = TypeCode::_duplicate(_tc_string);
    m[0].access = PUBLIC_MEMBER;
    m[1].name = "o";
    // A new TypeCode goes straight into the member, which takes over its only reference; the
    // shared _tc_string above has to be duplicated first. Bound 0 means unbounded.
    m[1].type = TypeCode::create_sequence_tc(0, _tc_octet);
    m[1].access = PUBLIC_MEMBER;
    // The two variants differ in repository id as well as in modifier, so they are distinct types
    // although their members are the same. There is no concrete base.
    return TypeCode::create_value_tc(chunked ? "IDL:VT:1.0" : "IDL:V:1.0", "V",
                                     chunked ? VM_TRUNCATABLE : VM_NONE, nullptr, m);
}

// One kind of value with a size: n characters, elements or octets.
struct Kind {
    const char *what;
    bool wide;
    // Puts a value of size n into an empty Any and returns false as soon as the Any refuses a
    // part.
    std::function<bool(Any &, ULong n)> fill;
};

// Simple kinds are inserted whole. The others set the type first and then insert the parts between
// a begin and an end call, in the order in which the TypeCode lists them; the && chains stop at
// the first part refused.
std::vector<Kind> kinds()
{
    std::vector<Kind> k;
    k.push_back({"basic types", false, [](Any &a, ULong n) {
                     // Here n changes only the values, not the size. Members of 1, 2, 4, 8 and 16
                     // octets are mixed so that padding has to be right between them.
                     TypeCode_var t = struct_tc(
                         "IDL:B:1.0", {{"s", _tc_short}, {"l", _tc_ulonglong}, {"d", _tc_double},
                                       {"x", _tc_longdouble}, {"b", _tc_boolean}, {"c", _tc_char},
                                       {"o", _tc_octet}, {"f", _tc_float}});
                     a.set_type(t);
                     // The shift puts data into the upper half alone: for n = 5 the upper 32 bits
                     // hold 10 and the lower ones 0, so halves in the wrong order would show.
                     return a.struct_put_begin() && a.insert(Short(-Short(n % 1000))) &&
                            a.insert(ULongLong(n) << 33) && a.insert(Double(n) / 7) &&
                            a.insert(LongDouble(n) / 3) && a.insert(Any::from_boolean(TRUE)) &&
                            a.insert(Any::from_char('q')) && a.insert(Any::from_octet(0xa5)) &&
                            a.insert(Float(1.5)) && a.struct_put_end();
                 }});
    k.push_back({"string", false, [](Any &a, ULong n) { return a.insert(text(n).c_str()); }});
    k.push_back({"bounded string", false, [](Any &a, ULong n) {
                     // The bound equals the length, so the string fills its type exactly.
                     return a.insert(Any::from_string(text(n).c_str(), n));
                 }});
    k.push_back({"wide string", true,
                 [](Any &a, ULong n) { return a.insert(wide_text(n).c_str()); }});
    k.push_back({"wide characters", true, [](Any &a, ULong n) {
                     TypeCode_var t = TypeCode::create_sequence_tc(0, _tc_wchar);
                     a.set_type(t);
                     if (!a.seq_put_begin(n))
                         return false;
                     // Each character is inserted singly, unlike the wide string above. The values
                     // run from 0x430 to 0x44f and repeat after 32.
                     for (ULong i = 0; i < n; ++i)
                         if (!a.insert(Any::from_wchar(WChar(0x430 + i % 32))))
                             return false;
                     return bool(a.seq_put_end());
                 }});
    k.push_back({"octets", false, [](Any &a, ULong n) {
                     OctetSeq o;
                     o.length(n);
                     // The cast keeps the low octet, so i = 37 gives 259 - 256 = 3. As 7 is odd,
                     // all 256 values occur before the pattern repeats.
                     for (ULong i = 0; i < n; ++i)
                         o[i] = Octet(i * 7);
                     a <<= o;
                     return true;
                 }});
    k.push_back({"longs", false, [](Any &a, ULong n) {
                     LongSeq l;
                     // The elements take 4 * (n / 4 + 1) octets, which is more than n and at most
                     // n + 4: for n = 5 there are two longs, 8 octets. There is always at least
                     // one element.
                     l.length(n / 4 + 1);
                     for (ULong i = 0; i < l.length(); ++i)
                         l[i] = Long(i * 1000003);
                     a <<= l;
                     return true;
                 }});
    k.push_back({"strings", false, [](Any &a, ULong n) {
                     TypeCode_var t = TypeCode::create_sequence_tc(0, _tc_string);
                     a.set_type(t);
                     // The sized string stands between a short and an empty one, so the writer has
                     // to go on correctly after a large block. Even the empty string takes a
                     // length and its NUL on the wire.
                     return a.seq_put_begin(3) && a.insert("x") && a.insert(text(n).c_str()) &&
                            a.insert("") && a.seq_put_end();
                 }});
    k.push_back({"array of strings", false, [](Any &a, ULong n) {
                     TypeCode_var t = TypeCode::create_array_tc(2, _tc_string);
                     a.set_type(t);
                     // No count is given here, unlike for a sequence: the TypeCode fixes it at 2.
                     return a.array_put_begin() && a.insert(text(n).c_str()) && a.insert("y") &&
                            a.array_put_end();
                 }});
    k.push_back({"struct", false, [](Any &a, ULong n) {
                     // The octet ahead of the string and the long behind it make alignment matter
                     // on both sides of the large block.
                     TypeCode_var t = struct_tc(
                         "IDL:R:1.0", {{"o", _tc_octet}, {"s", _tc_string}, {"l", _tc_long}});
                     a.set_type(t);
                     return a.struct_put_begin() && a.insert(Any::from_octet(1)) &&
                            a.insert(text(n).c_str()) && a.insert(Long(-5)) && a.struct_put_end();
                 }});
    k.push_back({"union", false, [](Any &a, ULong n) {
                     TypeCode_var t = union_tc();
                     a.set_type(t);
                     // The discriminator comes first, then the index of the chosen member, then
                     // its value. Index 0 is the string, whose label is the 1 just inserted.
                     return a.union_put_begin() && a.insert(Long(1)) &&
                            a.union_put_selection(0) && a.insert(text(n).c_str()) &&
                            a.union_put_end();
                 }});
    k.push_back({"exception", false, [](Any &a, ULong n) {
                     TypeCode_var t =
                         struct_tc("IDL:X:1.0", {{"code", _tc_long}, {"why", _tc_string}}, true);
                     a.set_type(t);
                     // The id passed here repeats the one in the TypeCode; the members follow it
                     // as in a struct.
                     return a.except_put_begin("IDL:X:1.0") && a.insert(Long(3)) &&
                            a.insert(text(n).c_str()) && a.except_put_end();
                 }});
    k.push_back({"enum and fixed", false, [](Any &a, ULong n) {
                     EnumMemberSeq e;
                     e.length(3);
                     e[0] = string_dup("r");
                     e[1] = string_dup("g");
                     e[2] = string_dup("b");
                     TypeCode_var color = TypeCode::create_enum_tc("IDL:C:1.0", "C", e);
                     // Seven digits and no scale, so 1234567 uses every digit. With the sign that
                     // makes eight half octets, four octets on the wire.
                     TypeCode_var money = TypeCode::create_fixed_tc(7, 0);
                     TypeCode_var t = struct_tc(
                         "IDL:EF:1.0", {{"c", color}, {"m", money}, {"s", _tc_string}});
                     a.set_type(t);
                     FixedBase f(1234567);
                     // Enum values are given by position from 0, so 2 is "b", the last one.
                     return a.struct_put_begin() && a.enum_put(2) &&
                            a.insert(Any::from_fixed(f, 7, 0)) && a.insert(text(n).c_str()) &&
                            a.struct_put_end();
                 }});
    k.push_back({"TypeCode", false, [](Any &a, ULong n) {
                     // The value is itself a TypeCode, and its repository id makes it large: the
                     // long string lies within the TypeCode's encoding instead of in plain data.
                     const std::string id = "IDL:" + text(n) + ":1.0";
                     TypeCode_var t = struct_tc(id.c_str(), {{"l", _tc_long}});
                     return bool(a.insert(t.in()));
                 }});
    k.push_back({"nested Any", false, [](Any &a, ULong n) {
                     // The inner Any brings its own TypeCode, so two TypeCodes go out before the
                     // string.
                     Any inner;
                     inner <<= text(n).c_str();
                     a <<= inner;
                     return true;
                 }});
    k.push_back({"object reference", false, [](Any &a, ULong n) {
                     // The object key gives the reference its size. The test only writes, reads
                     // and compares the reference; it makes no call on it.
                     std::vector<Octet> key(n, 0x6b);
                     Object_var o = new Object(new IOR(
                         "IDL:T/Thing:1.0", {new DOVA::IIOPProfile(key.data(), n,
                                                 DOVA::InetAddress("127.0.0.1", 4711))}));
                     return bool(a.insert(o.in()));
                 }});
    for (bool chunked : {false, true}) {
        // chunked is captured by value, because the filler runs long after this loop has ended.
        k.push_back({chunked ? "chunked value" : "value", false, [chunked](Any &a, ULong n) {
                         TypeCode_var t = value_tc(chunked);
                         a.set_type(t);
                         // The same id has to go to value_put_begin and value_put_end, which pair
                         // up through it.
                         Long id = 0;
                         if (!a.value_put_begin(id) || !a.insert(text(n).c_str()) ||
                             !a.seq_put_begin(n))
                             return false;
                         // Octets go in one by one here, whereas the "octets" kind inserts a
                         // complete sequence.
                         for (ULong i = 0; i < n; ++i)
                             if (!a.insert(Any::from_octet(Octet(i))))
                                 return false;
                         // The inner sequence must be closed before the value that holds it.
                         return a.seq_put_end() && a.value_put_end(id);
                     }});
    }
    k.push_back({"boxed string", false, [](Any &a, ULong n) {
                     TypeCode_var t = TypeCode::create_value_box_tc("IDL:Box:1.0", "Box", _tc_string);
                     a.set_type(t);
                     Long id = 0;
                     return a.valuebox_put_begin(id) && a.insert(text(n).c_str()) &&
                            a.valuebox_put_end(id);
                 }});
    return k;
}

// What written() gives back. It fills in ok alone; the octets stay in the encoder's buffer, and
// the caller copies them if it needs them.
struct Wire {
    Bytes octets;
    bool ok;
};

// The Any with its TypeCode (as an argument goes) after phase octets.
Wire written(const Any &a, DataEncoder &ec, ULong phase)
{
    // The encoder refers to this local state while it writes values. It outlives this function, so
    // the state is taken away from it again before the return.
    DataEncoder::ValueState vs;
    ec.valuestate(&vs, false);
    // The leading octets shift the start of the Any: with phase 1 it begins at position 1, and
    // what follows has to be padded differently from phase 0.
    for (ULong i = 0; i < phase; ++i)
        ec.put_octet(Octet(0xe0 + i));
    Wire w;
    // Both are asked, so an error the encoder noted counts even where encode() returned true.
    w.ok = a.encode(ec) && !ec.failed();
    ec.valuestate(nullptr, false);
    return w;
}

// Sends the buffer's pieces in one gathered write and reads them back in
// slices at the other end.
Bytes sent(const Buffer &b)
{
    dovatest::MemoryPair p = dovatest::memory_pair();
    // An odd slice length, so the cuts do not keep falling on word boundaries; read() below still
    // has to deliver all n octets.
    p.second->slices({4093});
    const Buffer::PieceList pl(b);
    const Long n = p.first->writev(pl.data(), pl.size());
    // EXPECT rather than ASSERT, as ASSERT can only be used in functions returning void. After a
    // failed write the result is empty, and the caller's comparison of sizes then fails.
    EXPECT_EQ(n, Long(b.unread()));
    // A negative n must not reach the conversion to size_t, where it would become a huge length.
    Bytes got(n > 0 ? size_t(n) : 0);
    if (n > 0) {
        EXPECT_EQ(p.second->read(got.data(), n), n);
    }
    return got;
}

}  // namespace

// For each Any a flat element-wise encoding gives the expected octets; both encoders then have to
// match it through the transport, and the octets received are decoded. A kind without wide
// characters runs through 6 coders, 2 byte orders and 2 phases, 24 cases for each size.
TEST(AnyOnTheWire, EveryKindArrivesAsTheElementwiseRoadWritesIt)
{
    for (const Kind &k : kinds()) {
        // Counting its NUL, a string of GatherMin - 2 characters takes GatherMin - 1 octets, and
        // one of GatherMin - 1 takes exactly GatherMin.
        for (ULong n : {5u, GatherMin - 2, GatherMin - 1, 3 * GatherMin}) {
            // Filled once and then encoded many times, so encoding must leave the value as it was.
            Any a;
            ASSERT_TRUE(k.fill(a, n)) << k.what;
            for (const Coder &c : coders()) {
                if (k.wide && !c.wide)
                    continue;
                for (ByteOrder bo : {DOVA::machine_byteorder(), other_order()}) {
                    for (ULong phase : {0u, 1u}) {
                        SCOPED_TRACE(std::string(k.what) + " of " + std::to_string(n) + ", " +
                                     c.what + (bo == DOVA::machine_byteorder() ? "" : ", swapped") +
                                     ", phase " + std::to_string(phase));
                        // gather() is not called on this buffer, so its content is contiguous and
                        // can be copied from data() in one go.
                        Buffer flat;
                        SlowEncoder slow(&flat, bo);
                        slow.converter(c.make(), true);
                        Wire want = written(a, slow, phase);
                        want.octets.assign(flat.data(), flat.data() + flat.length());
                        ASSERT_TRUE(want.ok);

                        // Both roads into a buffer that references large
                        // blocks: what they reference must outlive the write.
                        Bytes got;
                        for (bool elementwise : {false, true}) {
                            SCOPED_TRACE(elementwise ? "element-wise road" : "compiled road");
                            Buffer gathered;
                            // Has to be set before anything is written, since it decides how
                            // blocks are stored as they are put.
                            gathered.gather(GatherMin);
                            std::unique_ptr<DataEncoder> ec(
                                elementwise ? new SlowEncoder(&gathered, bo)
                                            : new CDREncoder(&gathered, false, bo));
                            ec->converter(c.make(), true);
                            ASSERT_TRUE(written(a, *ec, phase).ok);
                            got = sent(gathered);
                            // Sizes come first: std::mismatch below steps through both ranges by
                            // the length of the first and would run past a shorter second one.
                            ASSERT_EQ(got.size(), want.octets.size());
                            ASSERT_TRUE(got == want.octets)
                                << "first difference at "
                                << std::mismatch(got.begin(), got.end(), want.octets.begin()).first -
                                       got.begin();
                        }

                        // got holds what the last pass, the element-wise one, delivered. The
                        // compiled road gave the same octets, so one decoding serves for both.
                        Buffer in(got.data(), ULong(got.size()));
                        CDRDecoder dc(&in, false, bo);
                        dc.converter(c.make(), true);
                        DataDecoder::ValueState vs;
                        dc.valuestate(&vs, false);
                        // The phase octets are read from the same buffer rather than cut off,
                        // because alignment counts from its start.
                        for (ULong i = 0; i < phase; ++i) {
                            Octet o;
                            ASSERT_TRUE(dc.get_octet(o));
                        }
                        Any back;
                        ASSERT_TRUE(back.decode(dc));
                        // Nothing may be left over: a decoder that stopped early could still have
                        // built an equal value.
                        EXPECT_EQ(in.length(), 0u);
                        EXPECT_TRUE(back == a);
                    }
                }
            }
        }
    }
}
