/*
 * Checks how TypeCodes are built, queried, compared, bound to themselves through recursion, and
 * carried through CDR octets and hex text, including malformed input. Small builders make the
 * TypeCodes, encode turns them into octets and decode reads octets back, so most wire tests are
 * round trips or hand-built octets with one chosen defect. Hand-built encapsulations are written
 * with a zero length word first, which is patched once the content is complete. The one state
 * shared between tests is the global table of union label operations: the fixture and NoLabels
 * swap it and put the former table back, and labels made under one table must be destroyed by that
 * same table. A failed decode is expected to leave the target as tk_null, and many tests check
 * this after the false result.
 */
#include <dova/tcmembers.h>
#include <dova/typecode.h>

#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/except.h>
#include <dova/orb_excepts.h>

#include <gtest/gtest.h>

#include "peer_limits.h"
#include "support/cdr_io.h"
#include "support/corrupt.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

using dovatest::Bytes;
using dovatest::bytes;

// ---------------------------------------------------------------------------
// Union labels are Anys; until the Any exists the tests stand in a small
// record of their own behind the label operations (never used as an Any).

struct FakeLabel {
    // Holds a counted reference, which the destroy operation releases, so whatever fills it must
    // duplicate the TypeCode first unless it is one of the constants.
    TypeCode_ptr tc;
    LongLong v;
    std::string s;
};

// These casts only carry a FakeLabel through interfaces typed as Any. The result of as_any must go
// back through fl before anything is read from it, and must not meet code that treats it as a real
// Any.
FakeLabel *fl(Any *a) { return reinterpret_cast<FakeLabel *>(a); }
const FakeLabel *fl(const Any *a) { return reinterpret_cast<const FakeLabel *>(a); }
Any *as_any(FakeLabel *f) { return reinterpret_cast<Any *>(f); }

// The caller owns the result and must hand it to fake_ops.destroy or to mk_union. A plain delete
// would run the destructor of Any on a FakeLabel.
Any *mk_label(TypeCode_ptr tc, LongLong v)
{
    return as_any(new FakeLabel{TypeCode::_duplicate(tc), v, ""});
}

// Tells whether v fits the discriminator kind k. For tk_short, 70000 is above 32767 and gives
// false, which makes the coerce operation return null and union creation raise BAD_PARAM.
bool in_range(TCKind k, LongLong v)
{
    switch (k) {
    case tk_short: return v >= -32768 && v <= 32767;
    case tk_ushort: return v >= 0 && v <= 65535;
    case tk_long: return v >= INT32_MIN && v <= INT32_MAX;
    case tk_ulong: return v >= 0 && v <= LongLong(UINT32_MAX);
    // v is signed, so a non-negative value is the only condition that can be tested here. Kinds
    // without a case, such as tk_longlong, accept every v.
    case tk_ulonglong: return v >= 0;
    default: return true;
    }
}

// The table is filled by position, so the order of the lambdas has to follow the order of the
// fields in TypeCodeLabelOps.
const DOVA::TypeCodeLabelOps fake_ops = {
    // copy
    [](const Any &a) -> Any * {
        // The copy duplicates the type, so original and copy can be destroyed in either order.
        const FakeLabel *f = fl(&a);
        return as_any(new FakeLabel{TypeCode::_duplicate(f->tc), f->v, f->s});
    },
    // destroy
    [](Any *a) {
        release(fl(a)->tc);
        delete fl(a);
    },
    // equal
    [](const Any &a, const Any &b) {
        // Uses equivalent rather than equal, so labels whose types differ only by an alias still
        // match. The text in s takes no part.
        return fl(&a)->tc->equivalent(fl(&b)->tc) && fl(&a)->v == fl(&b)->v;
    },
    // type
    [](const Any &a) { return fl(&a)->tc; },
    // coerce
    [](TypeCode_ptr disc, const Any &a) -> Any * {
        // The discriminator is unaliased first, so an alias of short is held to the range of
        // short. Null means refusal; the kind of the incoming label is not looked at here, only
        // its value.
        if (!in_range(disc->unalias()->kind(), fl(&a)->v))
            return nullptr;
        // The new label takes disc as passed in, alias included, and not the type the label had
        // before. This is why a long label 1 on a short discriminator reads back as tk_short.
        return mk_label(disc, fl(&a)->v);
    },
    // default_marker
    []() { return mk_label(_tc_octet, 0); },
    // marshal
    [](DataEncoder &ec, const Any *label, TypeCode_ptr disc) {
        // A null label stands for the value 0, so a label without a value still takes up the full
        // width of the discriminator.
        LongLong v = label ? fl(label)->v : 0;
        // The discriminator's kind, not the label's own type, decides the width written. The
        // demarshal operation switches over the same kinds, and the two lists have to stay in step
        // for unions to round trip.
        switch (disc->unalias()->kind()) {
        case tk_short: ec.put_short(Short(v)); break;
        case tk_ushort: ec.put_ushort(UShort(v)); break;
        case tk_long: ec.put_long(Long(v)); break;
        case tk_ulong: ec.put_ulong(ULong(v)); break;
        case tk_longlong: ec.put_longlong(v); break;
        case tk_ulonglong: ec.put_ulonglong(ULongLong(v)); break;
        case tk_boolean: ec.put_boolean(Boolean(v)); break;
        case tk_char: ec.put_char(Char(v)); break;
        case tk_enum: ec.enumeration(ULong(v)); break;
        default: return false;
        }
        return true;
    },
    // demarshal
    [](DataDecoder &dc, TypeCode_ptr disc) -> Any * {
        LongLong v = 0;
        bool ok = false;
        switch (disc->unalias()->kind()) {
        case tk_short: { Short x; ok = dc.get_short(x); v = x; break; }
        case tk_ushort: { UShort x; ok = dc.get_ushort(x); v = x; break; }
        case tk_long: { Long x; ok = dc.get_long(x); v = x; break; }
        case tk_ulong: { ULong x; ok = dc.get_ulong(x); v = x; break; }
        case tk_longlong: { LongLong x; ok = dc.get_longlong(x); v = x; break; }
        // A value above the signed maximum becomes negative in v. The marshal operation casts it
        // back to ULongLong, which restores the same bits.
        case tk_ulonglong: { ULongLong x; ok = dc.get_ulonglong(x); v = LongLong(x); break; }
        case tk_boolean: { Boolean x; ok = dc.get_boolean(x); v = x; break; }
        case tk_char: { Char x; ok = dc.get_char(x); v = x; break; }
        case tk_enum: { ULong x; ok = dc.enumeration(x); v = x; break; }
        default: break;
        }
        // Null reports both a kind that cannot be a discriminator and data that ran out. On
        // success the caller owns the label.
        return ok ? mk_label(disc, v) : nullptr;
    },
    // make
    [](TCKind k, const void *p) -> Any * {
        // What p points to depends on k: characters for tk_string, a number of the matching width
        // for the three integer kinds, and for other kinds the TypeCode itself.
        FakeLabel *f = new FakeLabel{nullptr, 0, ""};
        switch (k) {
        // The constants are stored without _duplicate, although destroy will release them. That
        // balances because releasing a constant has no effect, as
        // ReleaseAndDuplicateLeaveThemAlone checks.
        case tk_string: f->tc = _tc_string; f->s = static_cast<const char *>(p); break;
        case tk_ulong: f->tc = _tc_ulong; f->v = *static_cast<const ULong *>(p); break;
        case tk_ushort: f->tc = _tc_ushort; f->v = *static_cast<const UShort *>(p); break;
        case tk_short: f->tc = _tc_short; f->v = *static_cast<const Short *>(p); break;
        default:
            // Here p is the TypeCode itself and not the address of a pointer to it. It still
            // belongs to the caller, so the label takes a reference of its own.
            f->tc = TypeCode::_duplicate(
                static_cast<TypeCode_ptr>(const_cast<void *>(p)));
            return as_any(f);
        }
        return as_any(f);
    },
};

// Removes the label operations (the Any's, when it is linked) for a scope.
struct NoLabels {
    // The swap happens in the member's initializer, so declaring the object is enough. The
    // destructor puts the old table back even when an ASSERT leaves the test early.
    const DOVA::TypeCodeLabelOps *old = DOVA::set_typecode_label_ops(nullptr);
    ~NoLabels() { DOVA::set_typecode_label_ops(old); }
};

// Installs the stand-in label operations for one test.
class TypeCodeLabels : public ::testing::Test {
protected:
    void SetUp() override { old_ = DOVA::set_typecode_label_ops(&fake_ops); }
    // Runs after the locals of the test body are gone, so unions holding FakeLabels are destroyed
    // while fake_ops is still installed. Tests that rely on the Any's own operations need the
    // former table back.
    void TearDown() override { DOVA::set_typecode_label_ops(old_); }
    const DOVA::TypeCodeLabelOps *old_ = nullptr;
};

// ---------------------------------------------------------------------------
// Builders

StructMemberSeq members(std::initializer_list<std::pair<const char *, TypeCode_ptr> > l)
{
    // Grows the sequence by one element for each pair, so the members keep the order of the list
    // and an empty list gives an empty sequence.
    StructMemberSeq s;
    for (auto &m : l) {
        ULong n = s.length();
        s.length(n + 1);
        s[n].name = m.first;
        // The sequence element takes over one reference, while the pointer in the list still
        // belongs to the caller. Without the duplicate both would release the same one.
        s[n].type = TypeCode::_duplicate(m.second);
    }
    return s;
}

// The result is a reference owned by the caller, which the tests put into a TypeCode_var. The
// member TypeCodes stay owned by whoever passed them.
TypeCode_ptr mk_struct(const char *id, const char *name,
                       std::initializer_list<std::pair<const char *, TypeCode_ptr> > l)
{
    return TypeCode::create_struct_tc(id, name, members(l));
}

// All enumerations built here are named "E", so two of them can differ only in their id and their
// enumerators, which is what the comparison table needs.
TypeCode_ptr mk_enum(const char *id, std::initializer_list<const char *> l)
{
    EnumMemberSeq s;
    for (const char *n : l) {
        ULong i = s.length();
        s.length(i + 1);
        s[i] = n;
    }
    return TypeCode::create_enum_tc(id, "E", s);
}

// A null base makes a value without a concrete base. All members are public and the modifier is
// VM_NONE, so tests of visibility expect PUBLIC_MEMBER throughout.
TypeCode_ptr mk_value(const char *id, TypeCode_ptr base,
                      std::initializer_list<std::pair<const char *, TypeCode_ptr> > l)
{
    ValueMemberSeq s;
    for (auto &m : l) {
        ULong n = s.length();
        s.length(n + 1);
        s[n].name = m.first;
        s[n].type = TypeCode::_duplicate(m.second);
        s[n].access = PUBLIC_MEMBER;
    }
    return TypeCode::create_value_tc(id, "V", VM_NONE, base, s);
}

// struct S { sequence<S> next; } through an offset-1 recursive sequence.
TypeCode_ptr mk_recursive_struct(const char *id)
{
    // Bound 0 means unbounded. Offset 1 counts one level outwards from the sequence, which is the
    // struct created next; until then the sequence has nothing to refer to.
    TypeCode_var seq = TypeCode::create_recursive_sequence_tc(0, 1);
    return mk_struct(id, "S", {{"next", seq}});
}

// union U switch (long) { case 1: long a; case 2: string b; default: short c; }
TypeCode_ptr mk_union(TypeCode_ptr disc, std::vector<Any *> labels)
{
    // Member i takes the i-th label, type and name, so at most four labels may be passed. Which
    // member is the default depends only on the labels: an octet label marks it.
    TypeCode_ptr types[] = {_tc_long, _tc_string, _tc_short, _tc_octet};
    const char *names[] = {"a", "b", "c", "d"};
    std::vector<TypeCode::UnionMemberRef> refs;
    for (size_t i = 0; i < labels.size(); ++i)
        refs.push_back({names[i], labels[i], types[i]});
    // Takes charge of the labels and destroys them on return and also when creation throws, so the
    // BAD_PARAM tests need no cleanup. The union must therefore hold labels of its own. It calls
    // fake_ops directly, so only labels from mk_label may be passed.
    struct Free {
        std::vector<Any *> &l;
        ~Free() { for (Any *a : l) fake_ops.destroy(a); }
    } f{labels};
    return TypeCode::_create_union_tc("IDL:U:1.0", "U", disc, ULong(refs.size()),
                                      refs.data());
}

Bytes encode(const TypeCode &tc, ByteOrder bo)
{
    // The true flag hands the new Buffer to the encoder, which frees it. The octets are returned
    // by value and outlive both.
    CDREncoder ec(new Buffer, true, bo);
    tc.encode(ec);
    return bytes(ec);
}

// Decodes a TypeCode from octets in the given order.
bool decode(const Bytes &data, ByteOrder bo, TypeCode &out, ULong *end = nullptr)
{
    dovatest::Reader r(data, bo);
    bool ok = out.decode(r.dc);
    // The position is stored on failure too. Callers compare it with the size of the data to see
    // that the decoder consumed exactly what was written.
    if (end)
        *end = r.pos();
    return ok;
}

// Alignment is counted from the start of b, so b has to start where the stream starts. The same
// padding is right inside encapsulations, because each begins directly after a length word and so
// at a multiple of 4.
void put_u32(Bytes &b, ULong v)  // aligned, little-endian
{
    while (b.size() % 4)
        b.push_back(0);
    for (int i = 0; i < 4; ++i)
        b.push_back(Octet(v >> (8 * i)));
}

// The length word counts the terminating zero: "S" is written as 2 followed by two octets. The end
// is left unaligned, so a position taken from b.size() straight after this call may lie in padding
// that the next put_u32 adds.
void put_str(Bytes &b, const char *s)
{
    while (b.size() % 4)
        b.push_back(0);
    put_u32(b, ULong(std::strlen(s) + 1));
    b.insert(b.end(), s, s + std::strlen(s) + 1);
}

// Reads little-endian whatever the host, and does not check the size: pos + 3 must lie inside b.
ULong u32_at(const Bytes &b, size_t pos)
{
    return ULong(b[pos]) | ULong(b[pos + 1]) << 8 | ULong(b[pos + 2]) << 16 |
           ULong(b[pos + 3]) << 24;
}

}  // namespace

// ---------------------------------------------------------------------------
// Constants

TEST(TypeCodeConstants, BasicKinds)
{
    struct { TypeCode_ptr tc; TCKind k; } table[] = {
        {_tc_null, tk_null}, {_tc_void, tk_void}, {_tc_short, tk_short},
        {_tc_long, tk_long}, {_tc_longlong, tk_longlong}, {_tc_ushort, tk_ushort},
        {_tc_ulong, tk_ulong}, {_tc_ulonglong, tk_ulonglong}, {_tc_float, tk_float},
        {_tc_double, tk_double}, {_tc_longdouble, tk_longdouble},
        {_tc_boolean, tk_boolean}, {_tc_char, tk_char}, {_tc_wchar, tk_wchar},
        {_tc_octet, tk_octet}, {_tc_any, tk_any}, {_tc_TypeCode, tk_TypeCode},
        {_tc_Principal, tk_Principal}, {_tc_Object, tk_objref},
        {_tc_ValueBase, tk_value}, {_tc_string, tk_string}, {_tc_wstring, tk_wstring},
        {_tc_Context, tk_sequence}, {_tc_AbstractBase, tk_abstract_interface},
        {_tc_NamedValue, tk_struct},
    };
    for (auto &e : table) {
        ASSERT_NE(e.tc, nullptr);
        EXPECT_EQ(e.tc->kind(), e.k);
        EXPECT_TRUE(e.tc->is_constant());
    }
    EXPECT_STREQ(_tc_Object->id(), "IDL:omg.org/CORBA/Object:1.0");
    EXPECT_TRUE(_tc_Object->is_object());
    EXPECT_EQ(_tc_Context->length(), 0u);
    // Accessors that return a TypeCode give away a reference. Wrapping the result in a temporary
    // TypeCode_var releases it at the end of the expression, after kind has been read.
    EXPECT_EQ(TypeCode_var(_tc_Context->content_type())->kind(), tk_string);
    EXPECT_EQ(_tc_ValueBase->member_count(), 0u);
    EXPECT_EQ(_tc_ValueBase->concrete_base_type(), nullptr);
    ASSERT_EQ(_tc_NamedValue->member_count(), 4u);
    EXPECT_STREQ(_tc_NamedValue->member_name(3), "arg_modes");
    EXPECT_EQ(TypeCode_var(_tc_NamedValue->member_type(1))->kind(), tk_any);
}

TEST(TypeCodeConstants, SystemExceptions)
{
    EXPECT_EQ(_tc_BAD_PARAM->kind(), tk_except);
    EXPECT_STREQ(_tc_BAD_PARAM->id(), "IDL:omg.org/CORBA/BAD_PARAM:1.0");
    EXPECT_STREQ(_tc_BAD_PARAM->name(), "BAD_PARAM");
    ASSERT_EQ(_tc_BAD_PARAM->member_count(), 2u);
    EXPECT_STREQ(_tc_BAD_PARAM->member_name(1), "completed");
    TypeCode_var cs = _tc_BAD_PARAM->member_type(1);
    EXPECT_STREQ(cs->member_name(2), "COMPLETED_MAYBE");
    EXPECT_STREQ(cs->id(), "IDL:omg.org/CORBA/CompletionStatus:1.0");
    // Exceptions are expected to count as fixed-size whatever they hold;
    // ArraysAliasesAndPredicates checks the same for an exception with a string member.
    EXPECT_FALSE(_tc_BAD_PARAM->is_variable());
// Runs for each system exception in the list. They all have different ids, yet each must be
// equivalent to BAD_PARAM, since equivalence looks at the structure and passes over differing ids
// and names.
#define CHECK_SYSEX(X)                                 \
    ASSERT_NE(_tc_##X, nullptr);                       \
    EXPECT_STREQ(_tc_##X->id(), DOVA_SYSEX_REPOID(X)); \
    EXPECT_STREQ(_tc_##X->name(), #X);                 \
    EXPECT_TRUE(_tc_##X->equivalent(_tc_BAD_PARAM));
    DOVA_SYSEX_LIST(CHECK_SYSEX)
#undef CHECK_SYSEX
    EXPECT_STREQ(_tc_CODESET_INCOMPATIBLE->name(), "CODESET_INCOMPATIBLE");
}

TEST(TypeCodeConstants, ReleaseAndDuplicateLeaveThemAlone)
{
    // Releases more often than the test ever acquired a reference. For a counted TypeCode this
    // would free it; a constant must ignore the count, as code everywhere holds these pointers
    // without duplicating them.
    for (int i = 0; i < 5; ++i)
        release(_tc_long);
    EXPECT_EQ(TypeCode::_duplicate(_tc_long), _tc_long);
    EXPECT_EQ(_tc_long->kind(), tk_long);
    EXPECT_EQ(TypeCode::_duplicate(nullptr), nullptr);
}

TEST(TypeCodeConstants, TypeCodeConstBuildsOnceFromFirstText)
{
    static TypeCodeConst c;  // trivially constructed: nothing runs at load
    // The text is kept in a local that outlives the first use of c, so the test holds whether c
    // copies the text or only remembers the pointer until the TypeCode is built.
    std::string seq_text = TypeCode_var(TypeCode::create_sequence_tc(0, _tc_long))->stringify();
    c = seq_text.c_str();
    c = _tc_string->stringify().c_str();  // ignored: the first text wins
    // The conversion yields the built TypeCode. Converting twice has to give the same address, so
    // that it can be compared and held like the library's own constants.
    TypeCode_ptr a = c;
    TypeCode_ptr b = c;
    EXPECT_EQ(a, b);
    EXPECT_EQ(c->kind(), tk_sequence);
    EXPECT_TRUE(a->is_constant());
    release(a);
    EXPECT_EQ(c->kind(), tk_sequence);

    // The first eight digits are the byte-order octet with its padding and the next eight the kind
    // word: 03000000 read little-endian is 3, tk_long.
    static TypeCodeConst d("01000000" "03000000");
    EXPECT_EQ(d->kind(), tk_long);
}

// ---------------------------------------------------------------------------
// Accessors: BadKind and Bounds

TEST(TypeCodeAccessors, BadKindTable)
{
    // One TypeCode of each shape is asked every accessor, and the outcome must be BadKind exactly
    // where the table does not list it: 8 rows times 14 accessors give 112 checks. Each composite
    // has a member at index 0, so member_name(0) cannot fail for its bounds instead.
    TypeCode_var st = mk_struct("IDL:S:1.0", "S", {{"a", _tc_long}});
    TypeCode_var en = mk_enum("IDL:E:1.0", {"x", "y", "z"});
    TypeCode_var sq = TypeCode::create_sequence_tc(5, _tc_long);
    TypeCode_var fx = TypeCode::create_fixed_tc(10, 2);
    TypeCode_var va = mk_value("IDL:V:1.0", nullptr, {{"m", _tc_long}});
    TypeCode_var al = TypeCode::create_alias_tc("IDL:A:1.0", "A", _tc_long);
    // A placeholder not yet enclosed by anything with its id. It can answer only id, and its kind
    // is tk_recursive.
    TypeCode_var rc = TypeCode::create_recursive_tc("IDL:R:1.0");

    typedef std::function<void(TypeCode_ptr)> Op;
    struct Acc { const char *name; Op op; } ops[] = {
        {"id", [](TypeCode_ptr t) { t->id(); }},
        {"name", [](TypeCode_ptr t) { t->name(); }},
        {"member_count", [](TypeCode_ptr t) { t->member_count(); }},
        {"member_name", [](TypeCode_ptr t) { t->member_name(0); }},
        {"member_type", [](TypeCode_ptr t) { release(t->member_type(0)); }},
        {"length", [](TypeCode_ptr t) { t->length(); }},
        {"content_type", [](TypeCode_ptr t) { release(t->content_type()); }},
        {"fixed_digits", [](TypeCode_ptr t) { t->fixed_digits(); }},
        {"member_visibility", [](TypeCode_ptr t) { t->member_visibility(0); }},
        {"type_modifier", [](TypeCode_ptr t) { t->type_modifier(); }},
        {"member_index", [](TypeCode_ptr t) { t->member_index("a"); }},
        {"discriminator_type", [](TypeCode_ptr t) { release(t->discriminator_type()); }},
        {"default_index", [](TypeCode_ptr t) { t->default_index(); }},
        {"member_count_inherited", [](TypeCode_ptr t) { t->member_count_inherited(); }},
    };
    // Which accessors each TypeCode answers (the rest raise BadKind).
    struct Row { TypeCode_ptr tc; std::vector<std::string> ok; } rows[] = {
        {_tc_long, {}},
        {st, {"id", "name", "member_count", "member_name", "member_type", "member_index"}},
        {en, {"id", "name", "member_count", "member_name", "member_index"}},
        {sq, {"length", "content_type"}},
        {fx, {"fixed_digits"}},
        {va, {"id", "name", "member_count", "member_name", "member_type",
              "member_visibility", "type_modifier", "member_index",
              "member_count_inherited"}},
        {al, {"id", "name", "content_type"}},
        {rc, {"id"}},
    };
    for (auto &r : rows) {
        for (auto &a : ops) {
            bool expect_ok = false;
            for (auto &n : r.ok)
                expect_ok |= n == a.name;
            bool bad_kind = false;
            try {
                a.op(r.tc);
            } catch (const TypeCode_BadKind &) {
                // Only BadKind is caught. Any other exception escapes and fails the whole test, so
                // a wrong exception type cannot pass for a missing answer.
                bad_kind = true;
            }
            EXPECT_EQ(bad_kind, !expect_ok) << a.name << " on kind " << r.tc->kind();
        }
    }
    EXPECT_EQ(rc->kind(), tk_recursive);
}

TEST(TypeCodeAccessors, BoundsAndIndexes)
{
    TypeCode_var st = mk_struct("IDL:S:1.0", "S", {{"a", _tc_long}, {"b", _tc_string}});
    // With two members, index 2 is the first one out of range. An index past the end raises
    // Bounds, while an unknown name only gives -1.
    EXPECT_THROW(st->member_name(2), TypeCode_Bounds);
    EXPECT_THROW(st->member_type(2), TypeCode_Bounds);
    EXPECT_EQ(st->member_index("b"), 1);
    EXPECT_EQ(st->member_index("zz"), -1);
    TypeCode_var en = mk_enum("IDL:E:1.0", {"x", "y", "z"});
    EXPECT_EQ(en->member_index("y"), 1);
    EXPECT_EQ(en->member_index("w"), -1);
    TypeCode_var va = mk_value("IDL:V:1.0", nullptr, {{"m", _tc_long}});
    EXPECT_THROW(va->member_visibility(1), TypeCode_Bounds);
    EXPECT_EQ(va->member_visibility(0), PUBLIC_MEMBER);
    TypeCode_var sq = TypeCode::create_sequence_tc(0, _tc_long);
    EXPECT_THROW(sq->member_index("a"), TypeCode_BadKind);
    EXPECT_EQ(TypeCode_var(TypeCode::create_string_tc(0))->length(), 0u);
    EXPECT_EQ(TypeCode_var(TypeCode::create_wstring_tc(7))->length(), 7u);
}

TEST(TypeCodeCreation, InvalidArgumentsRaiseBadParam)
{
    EXPECT_THROW(TypeCode::create_recursive_tc(nullptr), BAD_PARAM);
    EXPECT_THROW(TypeCode::create_abstract_interface_tc("IDL:X:1.0", nullptr), BAD_PARAM);
    EXPECT_THROW(TypeCode::create_local_interface_tc(nullptr, "X"), BAD_PARAM);
    EXPECT_THROW(TypeCode::create_sequence_tc(0, nullptr), BAD_PARAM);
    EXPECT_THROW(TypeCode::create_alias_tc("IDL:A:1.0", "A", nullptr), BAD_PARAM);
    // The member gets a name but no type, so its TypeCode is null, which creation must refuse.
    StructMemberSeq s;
    s.length(1);
    s[0].name = "a";
    EXPECT_THROW(TypeCode::create_struct_tc("IDL:S:1.0", "S", s), BAD_PARAM);
    // A null id or name is stored as empty text.
    TypeCode_var o = TypeCode::create_interface_tc(nullptr, nullptr);
    EXPECT_STREQ(o->id(), "");
    EXPECT_STREQ(o->name(), "");
}

TEST(TypeCodeHelpers, ArraysAliasesAndPredicates)
{
    TypeCode_var inner = TypeCode::create_array_tc(3, _tc_double);
    TypeCode_var al = TypeCode::create_alias_tc("IDL:A:1.0", "A", inner);
    TypeCode_var outer = TypeCode::create_array_tc(4, al);
    // The size is the product over all nested dimensions, seen through the alias: 4 times 3 gives
    // 12. array_type likewise goes down to the innermost element, double.
    EXPECT_EQ(outer->array_size(), 12u);
    EXPECT_EQ(TypeCode_var(outer->array_type())->kind(), tk_double);
    // unalias returns a borrowed pointer, unlike content_type, so it is not wrapped in a
    // TypeCode_var.
    EXPECT_EQ(al->unalias(), inner.in());
    EXPECT_TRUE(al->is_alias());
    EXPECT_TRUE(al->is_array());
    EXPECT_FALSE(outer->is_variable());

    TypeCode_var sv = mk_struct("IDL:S:1.0", "S", {{"a", _tc_long}, {"s", _tc_string}});
    TypeCode_var ex = TypeCode::create_exception_tc("IDL:X:1.0", "X",
                                                    members({{"s", _tc_string}}));
    // The string member makes the struct variable, and an array of that struct as well, while the
    // same member in an exception does not.
    EXPECT_TRUE(sv->is_variable());
    EXPECT_FALSE(ex->is_variable());
    EXPECT_TRUE(TypeCode_var(TypeCode::create_array_tc(2, sv))->is_variable());
    EXPECT_TRUE(_tc_string->is_base_type());
    EXPECT_FALSE(_tc_any->is_base_type());
    EXPECT_TRUE(_tc_AbstractBase->is_objref());
    EXPECT_TRUE(_tc_ValueBase->is_valuetype());
}

TEST(TypeCodeHelpers, CompactTypeCodeDropsNamesKeepsIds)
{
    TypeCode_var inner = mk_struct("IDL:I:1.0", "I", {{"x", _tc_short}});
    TypeCode_var st = mk_struct("IDL:S:1.0", "S", {{"a", _tc_long}, {"i", inner}});
    TypeCode_var c = st->get_compact_typecode();
    EXPECT_STREQ(c->name(), "");
    EXPECT_STREQ(c->member_name(0), "");
    EXPECT_STREQ(c->id(), "IDL:S:1.0");
    TypeCode_var ci = c->member_type(1);
    EXPECT_STREQ(ci->name(), "");
    EXPECT_STREQ(ci->member_name(0), "");
    EXPECT_STREQ(st->member_name(0), "a");  // the original is untouched
    // Member names do not count in equal for structs, so dropping them keeps the types equal. The
    // ids do count, which is why compaction has to keep them.
    EXPECT_TRUE(c->equal(st));
    // Enumerator names do count when two enumerations are compared, as the "enum names" row of the
    // comparison table shows, so that a compact enumeration is still equivalent to its source
    // needs a check of its own.
    TypeCode_var e = mk_enum("IDL:E:1.0", {"x", "y"});
    EXPECT_TRUE(TypeCode_var(e->get_compact_typecode())->equivalent(e));
}

// ---------------------------------------------------------------------------
// Recursion

TEST(TypeCodeRecursion, RecursiveSequenceBindsByDepth)
{
    TypeCode_var s = mk_recursive_struct("IDL:S:1.0");
    TypeCode_var seq = s->member_type(0);
    EXPECT_TRUE(seq->is_recursive_seq());
    // Compares addresses: the content of the sequence has to be the enclosing struct itself and
    // not a copy of it.
    EXPECT_EQ(TypeCode_var(seq->content_type()).in(), s.in());

    // Offset 0 makes the sequence its own element. Its content is then a sequence, which has no
    // id, so asking for one raises BadKind.
    TypeCode_var self = TypeCode::create_recursive_sequence_tc(0, 0);
    EXPECT_EQ(TypeCode_var(self->content_type()).in(), self.in());
    EXPECT_THROW(TypeCode_var(self->content_type())->id(), TypeCode_BadKind);
    EXPECT_FALSE(self->is_recursive_seq());
}

TEST(TypeCodeRecursion, PlaceholderByIdBindsToNearestMatchingEnclosing)
{
    TypeCode_var ph = TypeCode::create_recursive_tc("IDL:S:1.0");
    EXPECT_STREQ(ph->id(), "IDL:S:1.0");
    EXPECT_THROW(ph->name(), TypeCode_BadKind);
    // The placeholder sits inside M, whose id does not match, so the search has to pass M and go
    // on outwards to S.
    TypeCode_var seq = TypeCode::create_sequence_tc(0, ph);
    TypeCode_var mid = mk_struct("IDL:M:1.0", "M", {{"l", seq}});
    {
        // The inner scope destroys S while the placeholder lives on through mid. Had the binding
        // stayed, the struct created afterwards would find the placeholder pointing at freed
        // memory.
        TypeCode_var s = mk_struct("IDL:S:1.0", "S", {{"m", mid}});
        TypeCode_var m = s->member_type(0);
        TypeCode_var l = m->member_type(0);
        EXPECT_EQ(TypeCode_var(l->content_type()).in(), s.in());
        EXPECT_TRUE(s->equal(TypeCode_var(l->content_type())));
    }
    // Freeing S unbinds the placeholder again; a new S binds it anew.
    TypeCode_var s2 = mk_struct("IDL:S:1.0", "S2", {{"m", mid}});
    TypeCode_var l2 = TypeCode_var(s2->member_type(0))->member_type(0);
    EXPECT_EQ(TypeCode_var(l2->content_type()).in(), s2.in());
}

TEST(TypeCodeRecursion, DepthBoundPlaceholderKeepsDepthWhenFreed)
{
    TypeCode_var seq = TypeCode::create_recursive_sequence_tc(0, 1);
    {
        TypeCode_var s = mk_struct("IDL:S:1.0", "S", {{"next", seq}});
        // Reads the binding through seq itself, so it also relies on the struct holding this very
        // sequence and not a copy.
        EXPECT_EQ(TypeCode_var(seq->content_type()).in(), s.in());
    }
    // The new struct has a different id, which must not matter: a sequence made with an offset
    // binds by counting levels only.
    TypeCode_var u = mk_struct("IDL:U:1.0", "U", {{"next", seq}});
    EXPECT_EQ(TypeCode_var(seq->content_type()).in(), u.in());
}

TEST(TypeCodeRecursion, CopyRebindsToTheCopy)
{
    TypeCode_var s = mk_recursive_struct("IDL:S:1.0");
    // The copied sequence must refer to the copy. If it still pointed at s, comparing or freeing
    // either one would reach into the other.
    TypeCode_var c = new TypeCode(*s);
    TypeCode_var seq = c->member_type(0);
    EXPECT_EQ(TypeCode_var(seq->content_type()).in(), c.in());
    EXPECT_TRUE(c->equivalent(s));
}

TEST(TypeCodeRecursion, InheritedValueMembersAndFreestanding)
{
    TypeCode_var a = mk_value("IDL:A:1.0", nullptr, {{"a1", _tc_long}});
    TypeCode_var b = mk_value("IDL:B:1.0", a, {{"b1", _tc_short}, {"b2", _tc_string}});
    // Inherited counting starts with the base's members: a1 gets index 0, then b1 and b2 get 1 and
    // 2, so index 3 is the first out of bounds.
    ASSERT_EQ(b->member_count_inherited(), 3u);
    EXPECT_STREQ(b->member_name_inherited(0), "a1");
    EXPECT_STREQ(b->member_name_inherited(1), "b1");
    EXPECT_STREQ(b->member_name_inherited(2), "b2");
    EXPECT_EQ(TypeCode_var(b->member_type_inherited(2))->kind(), tk_string);
    EXPECT_EQ(b->member_visibility_inherited(0), PUBLIC_MEMBER);
    EXPECT_THROW(b->member_name_inherited(3), TypeCode_Bounds);
    EXPECT_EQ(TypeCode_var(b->concrete_base_type()).in(), a.in());

    // struct T { struct U { sequence<U> s; } u1; struct V { sequence<T> t; } v; }
    TypeCode_var u = mk_recursive_struct("IDL:U:1.0");
    // Counting outwards from the sequence, level 1 is V and level 2 is T, so the recursion stays
    // inside T.
    TypeCode_var vs = TypeCode::create_recursive_sequence_tc(0, 2);
    TypeCode_var v = mk_struct("IDL:V:1.0", "V", {{"t", vs}});
    TypeCode_var t = mk_struct("IDL:T:1.0", "T", {{"u1", u}, {"v", v}});
    EXPECT_TRUE(t->is_freestanding());
    // V alone refers to something outside itself.
    TypeCode_var vs2 = TypeCode::create_recursive_sequence_tc(0, 2);
    TypeCode_var v2 = mk_struct("IDL:V:1.0", "V", {{"t", vs2}});
    TypeCode_var t2 = mk_struct("IDL:T:1.0", "T", {{"v", v2}});
    // V is checked after T2 has been built, so the sequence is bound; even so it leads to a
    // TypeCode outside V, which makes V unable to stand alone.
    EXPECT_FALSE(v2->is_freestanding());
    EXPECT_TRUE(t2->is_freestanding());
}

// ---------------------------------------------------------------------------
// Comparison

TEST(TypeCodeCompare, EqualAndEquivalentTable)
{
    TypeCode_var s1 = mk_struct("IDL:S1:1.0", "S", {{"a", _tc_long}});
    TypeCode_var s2 = mk_struct("IDL:S2:1.0", "S", {{"a", _tc_long}});
    TypeCode_var s1b = mk_struct("IDL:S1:1.0", "Other", {{"zz", _tc_long}});
    TypeCode_var al = TypeCode::create_alias_tc("IDL:L:1.0", "L", _tc_long);
    TypeCode_var b10 = TypeCode::create_string_tc(10);
    TypeCode_var e1 = mk_enum("IDL:E1:1.0", {"x", "y"});
    TypeCode_var e2 = mk_enum("IDL:E2:1.0", {"x", "y"});
    TypeCode_var e3 = mk_enum("IDL:E1:1.0", {"x", "z"});
    TypeCode_var r1 = mk_recursive_struct("IDL:R:1.0");
    TypeCode_var r2 = mk_recursive_struct("IDL:R:1.0");
    // Each value needs its own placeholder, as a placeholder binds to one enclosing TypeCode. A
    // value may hold itself without a sequence in between, while a struct doing so is refused
    // among the malformed cases.
    TypeCode_var vph1 = TypeCode::create_recursive_tc("IDL:RV:1.0");
    TypeCode_var vph2 = TypeCode::create_recursive_tc("IDL:RV:1.0");
    TypeCode_var v1 = mk_value("IDL:RV:1.0", nullptr, {{"next", vph1}});
    TypeCode_var v2 = mk_value("IDL:RV:1.0", nullptr, {{"next", vph2}});
    TypeCode_var f1 = TypeCode::create_fixed_tc(5, 2);
    TypeCode_var f2 = TypeCode::create_fixed_tc(5, 3);
    TypeCode_var q5 = TypeCode::create_sequence_tc(5, _tc_long);
    TypeCode_var q5b = TypeCode::create_sequence_tc(5, _tc_long);
    TypeCode_var q0 = TypeCode::create_sequence_tc(0, _tc_long);
    TypeCode_var a3 = TypeCode::create_array_tc(3, _tc_long);
    TypeCode_var a4 = TypeCode::create_array_tc(4, _tc_long);

    // The four flags are the expected results of equal as it is, equal with its second argument
    // set (which sees through aliases), equal with its third set (which passes over string
    // bounds), and equivalent. Equivalence passes over aliases and ids, but not bounds or
    // enumerator names.
    struct Row { const char *what; TypeCode_ptr a, b; bool eq, eq_ra, eq_isb, equiv; } rows[] = {
        {"different ids", s1, s2, false, false, false, true},
        {"member names", s1, s1b, true, true, true, true},
        {"alias of long", al, _tc_long, false, true, false, true},
        {"string bounds", b10, _tc_string, false, false, true, false},
        {"enum ids", e1, e2, false, false, false, true},
        {"enum names", e1, e3, false, false, false, false},
        {"recursive structs", r1, r2, true, true, true, true},
        {"recursive values", v1, v2, true, true, true, true},
        {"fixed scale", f1, f2, false, false, false, false},
        {"same sequence bounds", q5, q5b, true, true, true, true},
        // Bounds of sequences and arrays are never string bounds.
        {"sequence bounds", q5, q0, false, false, false, false},
        {"array lengths", a3, a4, false, false, false, false},
        {"kinds", _tc_long, _tc_short, false, false, false, false},
    };
    for (auto &r : rows) {
        EXPECT_EQ(bool(r.a->equal(r.b)), r.eq) << r.what;
        EXPECT_EQ(bool(r.a->equal(r.b, TRUE, FALSE)), r.eq_ra) << r.what;
        EXPECT_EQ(bool(r.a->equal(r.b, FALSE, TRUE)), r.eq_isb) << r.what;
        EXPECT_EQ(bool(r.a->equivalent(r.b)), r.equiv) << r.what;
        // Equivalence is asked both ways round. This matters most for the alias row, where only
        // one side has to be unaliased.
        EXPECT_EQ(bool(r.b->equivalent(r.a)), r.equiv) << r.what;
    }
    EXPECT_THROW(s1->equal(nullptr), BAD_PARAM);
}

// ---------------------------------------------------------------------------
// Unions (with the stand-in labels)

TEST_F(TypeCodeLabels, UnionLabelsAreConvertedToTheDiscriminator)
{
    // The first two labels are long and must be converted to short. The octet label is no value
    // but the mark of the default member, so it stays an octet and gives default_index 2.
    TypeCode_var u = mk_union(_tc_short, {mk_label(_tc_long, 1), mk_label(_tc_long, 2),
                                          mk_label(_tc_octet, 0)});
    EXPECT_EQ(u->member_count(), 3u);
    EXPECT_EQ(u->default_index(), 2);
    // member_label returns a label owned by the caller, which is why each one is destroyed below.
    Any *l0 = u->member_label(0);
    EXPECT_EQ(fl(l0)->tc->kind(), tk_short);
    EXPECT_EQ(fl(l0)->v, 1);
    fake_ops.destroy(l0);
    Any *ld = u->member_label(2);
    EXPECT_EQ(fl(ld)->tc->kind(), tk_octet);
    fake_ops.destroy(ld);
    EXPECT_THROW(u->member_label(3), TypeCode_Bounds);
    EXPECT_EQ(TypeCode_var(u->discriminator_type())->kind(), tk_short);

    Any *probe = mk_label(_tc_short, 2);
    EXPECT_EQ(u->member_index(*probe), 1);
    // The value is changed inside the probe in place. No member has label 9, so the lookup falls
    // back to the default member at 2; the union without a default gives -1 instead.
    fl(probe)->v = 9;
    EXPECT_EQ(u->member_index(*probe), 2);  // no match: the default member
    fake_ops.destroy(probe);

    TypeCode_var nodef = mk_union(_tc_long, {mk_label(_tc_long, 1)});
    Any *p9 = mk_label(_tc_long, 9);
    EXPECT_EQ(nodef->member_index(*p9), -1);
    EXPECT_EQ(nodef->default_index(), -1);
    fake_ops.destroy(p9);

    // Two parameters for the union as a whole plus three for each of its three members: 2 + 3 * 3
    // = 11. Index 2 is thus the first member's label.
    EXPECT_EQ(u->param_count(), 11);
    Any *p = u->parameter(2);  // the first label itself
    EXPECT_EQ(fl(p)->v, 1);
    fake_ops.destroy(p);
}

TEST_F(TypeCodeLabels, BadUnionLabelsRaiseBadParam)
{
    // In order: a value out of range for short, two default members, a long label on a boolean
    // discriminator, a char label on a long one, and no discriminator at all. Apart from the
    // first, these cannot be caught by the range check in coerce.
    EXPECT_THROW(mk_union(_tc_short, {mk_label(_tc_long, 70000)}), BAD_PARAM);
    EXPECT_THROW(mk_union(_tc_long, {mk_label(_tc_octet, 0), mk_label(_tc_octet, 0)}),
                 BAD_PARAM);
    EXPECT_THROW(mk_union(_tc_boolean, {mk_label(_tc_long, 1)}), BAD_PARAM);
    EXPECT_THROW(mk_union(_tc_long, {mk_label(_tc_char, 1)}), BAD_PARAM);
    EXPECT_THROW(mk_union(nullptr, {}), BAD_PARAM);
}

TEST(TypeCodeUnion, WithoutLabelOperationsUnionsAreUnavailable)
{
    NoLabels none;
    ASSERT_EQ(DOVA::typecode_label_ops(), nullptr);
    // Even a union without members is refused, so the check for the operations does not depend on
    // there being a label to copy.
    EXPECT_THROW(TypeCode::_create_union_tc("IDL:U:1.0", "U", _tc_long, 0, nullptr),
                 NO_IMPLEMENT);
}

TEST_F(TypeCodeLabels, UnionWireFormWritesZeroForTheDefault)
{
    // Differs from u0 below only in the value inside the default marker, 5 against 0. That value
    // has no meaning and must not reach the octets or the text.
    TypeCode_var u = mk_union(_tc_long, {mk_label(_tc_long, 7), mk_label(_tc_octet, 5)});
    for (ByteOrder bo : {LittleEndian, BigEndian}) {
        Bytes b = encode(*u, bo);
        TypeCode d;
        ASSERT_TRUE(decode(b, bo, d));
        EXPECT_TRUE(d.equal(u));
        // The decoder takes the default member from the index on the wire and gives it an octet
        // label again, not the long 0 that was written.
        EXPECT_EQ(d.default_index(), 1);
        Any *l1 = d.member_label(1);
        EXPECT_EQ(fl(l1)->tc->kind(), tk_octet);
        EXPECT_EQ(fl(l1)->v, 0);
        fake_ops.destroy(l1);
    }
    // The label of the default member is written as 0, not as the marker 5.
    TypeCode_var u0 = mk_union(_tc_long, {mk_label(_tc_long, 7), mk_label(_tc_octet, 0)});
    EXPECT_EQ(encode(*u, LittleEndian), encode(*u0, LittleEndian));
    EXPECT_EQ(u->stringify(), u0->stringify());
    TypeCode t(u->stringify());
    EXPECT_TRUE(t.equivalent(u));
}

// The same with the Any's own label operations.
TEST(TypeCodeUnion, AnyLabelsAreCoercedToTheDiscriminator)
{
    // Needs the Any's own table to be installed, and so depends on the fixture and NoLabels having
    // restored it after earlier tests.
    ASSERT_NE(DOVA::typecode_label_ops(), nullptr);
    UnionMemberSeq m;
    m.length(3);
    const char *names[] = {"a", "b", "c"};
    for (ULong i = 0; i < 3; ++i) {
        m[i].name = names[i];
        m[i].type = TypeCode::_duplicate(_tc_long);
    }
    m[0].label <<= Long(1);
    m[1].label <<= Long(2);
    m[2].label <<= Any::from_octet(0);
    TypeCode_var u = TypeCode::create_union_tc("IDL:U:1.0", "U", _tc_short, m);
    EXPECT_EQ(u->default_index(), 2);
    for (ULong i = 0; i < 2; ++i) {
        Any *l = u->member_label(i);
        Short v = 0;
        // Extracting a Short works only if the label now has type short, so this shows that the
        // long labels were really converted.
        EXPECT_TRUE(*l >>= v);
        EXPECT_EQ(v, Short(i + 1));
        // These are real Anys, so delete is right here, in contrast to the FakeLabels above.
        delete l;
    }
    TypeCode t(u->stringify());
    EXPECT_TRUE(t.equal(u));
    EXPECT_EQ(t.default_index(), 2);

    m[1].label <<= Long(70000);
    EXPECT_THROW(TypeCode::create_union_tc("IDL:U:1.0", "U", _tc_short, m), BAD_PARAM);
    // Puts back a valid label first. Otherwise the 70000 could be the reason for the next
    // BAD_PARAM instead of the boolean discriminator.
    m[1].label <<= Long(2);
    EXPECT_THROW(TypeCode::create_union_tc("IDL:U:1.0", "U", _tc_boolean, m), BAD_PARAM);
    // Together with the third member there are now two octet labels, and so two defaults.
    m[0].label <<= Any::from_octet(0);
    EXPECT_THROW(TypeCode::create_union_tc("IDL:U:1.0", "U", _tc_short, m), BAD_PARAM);
}

// ---------------------------------------------------------------------------
// Wire and text forms

// A label that the decoder refuses by raising (a lone UTF-16 surrogate
// as a wide character) fails the decode like any other malformed label:
// false and tk_null, at the top and further down, never an exception or
// a union left half read.
TEST(TypeCodeUnion, LabelRefusedByAnExceptionFailsTheDecode)
{
    UnionMemberSeq m;
    m.length(2);
    m[0].name = "a";
    m[0].type = TypeCode::_duplicate(_tc_long);
    // The first label stays intact, so the refusal comes when one member has already been read and
    // has to be cleaned up.
    m[0].label <<= Any::from_wchar(WChar(0x2603));
    m[1].name = "b";
    m[1].type = TypeCode::_duplicate(_tc_string);
    m[1].label <<= Any::from_wchar(WChar(0x2604));
    TypeCode_var u = TypeCode::create_union_tc("IDL:W:1.0", "W", _tc_wchar, m);
    StructMemberSeq sm;
    sm.length(1);
    sm[0].name = "w";
    sm[0].type = TypeCode::_duplicate(u);
    TypeCode_var holder = TypeCode::create_struct_tc("IDL:H:1.0", "H", sm);
    TypeCode_var seq = TypeCode::create_sequence_tc(0, holder);
    const ByteOrder bo = DOVA::machine_byteorder();
    const struct {
        const char *what;
        TypeCode_ptr tc;
    } cases[] = {{"the union", u}, {"a struct member", holder}, {"a sequence's element", seq}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes wire = encode(*c.tc, bo);
        TypeCode back;
        // The unchanged octets must decode first, so that the later failure can only be due to the
        // changed label.
        ASSERT_TRUE(decode(wire, bo, back));
        // Without a code-set coder a wide character is one 16-bit unit in
        // the host's order: the second label becomes a lone surrogate.
        const Octet label[2] = {0x04, 0x26};
        auto at = std::search(wire.begin(), wire.end(), label, label + 2);
        ASSERT_NE(at, wire.end());
        // Turns the octets 04 26 (0x2604, little-endian) into 00 d8, which is 0xd800: the first
        // half of a surrogate pair with no second half. The length is unchanged, so nothing else
        // becomes invalid.
        at[0] = 0x00;
        at[1] = 0xd8;
        TypeCode t;
        // Starts as true, so that a decode which raises, and therefore never assigns, also fails
        // the check below.
        bool ok = true;
        EXPECT_NO_THROW(ok = decode(wire, bo, t));
        EXPECT_FALSE(ok);
        EXPECT_EQ(t.kind(), tk_null);
        EXPECT_THROW(t.member_count(), TypeCode::BadKind);
    }
}

TEST(TypeCodeWire, StringifiedForms)
{
    TypeCode_var seq = TypeCode::create_sequence_tc(0, _tc_TypeCode);
    // Word by word, little-endian: byte order 1, kind 0x13 (19, sequence), encapsulation length
    // 12, its own byte order 1, kind 0x0c (12, TypeCode), bound 0. The length covers the three
    // words after it.
    EXPECT_EQ(seq->stringify(), "01000000130000000c000000010000000c00000000000000");
    EXPECT_EQ(_tc_long->stringify(), "0100000003000000");

    TypeCode t;
    EXPECT_TRUE(t.from_string("01000000130000000C000000010000000C00000000000000"));
    EXPECT_TRUE(t.equal(seq));
    // Fifteen digits leave half an octet at the end. The target held a sequence before, so the
    // check after this also shows that a failure clears the old content.
    EXPECT_FALSE(t.from_string("010000000300000"));
    EXPECT_EQ(t.kind(), tk_null);
    EXPECT_FALSE(t.from_string(""));
    EXPECT_FALSE(t.from_string("01000000030000zz"));
    EXPECT_FALSE(t.from_string("01"));
    // A leading 00 selects big-endian, so the kind word is now written 00000003.
    EXPECT_TRUE(t.from_string("0000000000000003"));
    EXPECT_EQ(t.kind(), tk_long);
}

TEST_F(TypeCodeLabels, EveryKindRoundTripsInBothByteOrders)
{
    TypeCode_var st = mk_struct("IDL:S:1.0", "S", {{"a", _tc_long}, {"b", _tc_string}});
    TypeCode_var base = mk_value("IDL:B:1.0", nullptr, {{"x", _tc_short}});
    // Each TypeCode_var in the vector takes over the reference pushed into it. That is why st,
    // which is still used further down, is duplicated first.
    std::vector<TypeCode_var> all;
    for (Long k = tk_null; k <= tk_Principal; ++k)
        if (k != tk_objref)
            all.push_back(TypeCode::create_basic_tc(TCKind(k)));
    for (Long k = tk_longlong; k <= tk_wchar; ++k)
        all.push_back(TypeCode::create_basic_tc(TCKind(k)));
    all.push_back(TypeCode::create_interface_tc("IDL:I:1.0", "I"));
    all.push_back(TypeCode::_duplicate(st));
    all.push_back(TypeCode::create_exception_tc("IDL:X:1.0", "X", members({{"m", st}})));
    all.push_back(mk_union(_tc_ulonglong, {mk_label(_tc_long, 3), mk_label(_tc_octet, 0)}));
    all.push_back(mk_enum("IDL:E:1.0", {"x", "y", "z"}));
    all.push_back(TypeCode::create_string_tc(9));
    all.push_back(TypeCode::create_wstring_tc(0));
    all.push_back(TypeCode::create_sequence_tc(4, st));
    all.push_back(TypeCode::create_array_tc(3, _tc_double));
    all.push_back(TypeCode::create_alias_tc("IDL:A:1.0", "A", st));
    // A negative scale checks that the sign survives being written and read.
    all.push_back(TypeCode::create_fixed_tc(12, -3));
    all.push_back(mk_value("IDL:V:1.0", base, {{"s", st}, {"l", _tc_long}}));
    all.push_back(mk_value("IDL:W:1.0", nullptr, {}));
    all.push_back(TypeCode::create_value_box_tc("IDL:VB:1.0", "VB", _tc_string));
    all.push_back(TypeCode::create_native_tc("IDL:N:1.0", "N"));
    all.push_back(TypeCode::create_abstract_interface_tc("IDL:AI:1.0", "AI"));
    all.push_back(TypeCode::create_local_interface_tc("IDL:LI:1.0", "LI"));
    all.push_back(mk_recursive_struct("IDL:R:1.0"));

    for (auto &tc : all) {
        TypeCode a(tc->stringify());
        EXPECT_TRUE(a.equal(tc)) << tc->kind();
        EXPECT_EQ(a.stringify(), tc->stringify());
        for (ByteOrder bo : {LittleEndian, BigEndian}) {
            Bytes b = encode(*tc, bo);
            TypeCode d;
            ULong end = 0;
            ASSERT_TRUE(decode(b, bo, d, &end)) << tc->kind() << " order " << bo;
            // The decoder must stop exactly at the end: too short would leave octets for the next
            // value, too far would eat into it.
            EXPECT_EQ(end, b.size());
            EXPECT_TRUE(d.equal(tc)) << tc->kind();
            EXPECT_TRUE(d.equivalent(tc)) << tc->kind();
            // Read in the wrong order it must not be taken for the same type.
            TypeCode w;
            // A bare kind word is left out because tk_null is 0 and reads the same in both orders,
            // so it would rightly compare equal.
            if (b.size() > 4 && decode(b, bo == LittleEndian ? BigEndian : LittleEndian, w)) {
                EXPECT_FALSE(w.kind() == tc->kind() && w.equal(tc)) << tc->kind();
            }
        }
    }
}

TEST(TypeCodeWire, ValueWithoutBaseWritesNullKind)
{
    TypeCode_var v = mk_value("IDL:V:1.0", nullptr, {});
    Bytes b = encode(*v, LittleEndian);
    TypeCode d;
    ASSERT_TRUE(decode(b, LittleEndian, d));
    EXPECT_EQ(d.concrete_base_type(), nullptr);
    // id "IDL:V:1.0" (4 + 10 octets from offset 12), name "V" at 28..33,
    // modifier at 34, base kind word at 36.
    EXPECT_EQ(u32_at(b, 36), ULong(tk_null));
}

TEST(TypeCodeWire, RecursionIsWrittenAsIndirection)
{
    TypeCode_var s = mk_recursive_struct("IDL:S:1.0");
    Bytes b = encode(*s, LittleEndian);
    // struct kind at P = 0; the indirection word is the last but two words
    // before the sequence bound.
    size_t q = b.size() - 12;
    ASSERT_EQ(u32_at(b, q), 0xffffffffu);
    // The offset counts from its own position. The word at 68 holds -68, which leads back to 0,
    // the kind word of the struct.
    EXPECT_EQ(Long(u32_at(b, q + 4)), 0 - Long(q + 4));
    TypeCode d;
    ASSERT_TRUE(decode(b, LittleEndian, d));
    TypeCode_var seq = d.member_type(0);
    // The decoded sequence refers to d itself, a local object, so the decoder has to bind to the
    // target it was given and not to a temporary.
    EXPECT_EQ(TypeCode_var(seq->content_type()).in(), &d);

    // The coders' own TypeCode operations write and read the same octets.
    CDREncoder ec(new Buffer, true, LittleEndian);
    ec.put_typecode(*s);
    EXPECT_EQ(bytes(ec), b);
    // The decoder works on a copy of the buffer and owns it, so the encoder keeps its own.
    CDRDecoder dc(new Buffer(*ec.buffer()), true, LittleEndian);
    TypeCode g;
    ASSERT_TRUE(dc.get_typecode(g));
    EXPECT_TRUE(g.equivalent(s));

    // A shared, non-recursive member is written twice in full.
    TypeCode_var in = mk_struct("IDL:I:1.0", "I", {{"x", _tc_long}});
    TypeCode_var two = mk_struct("IDL:T:1.0", "T", {{"a", in}, {"b", in}});
    Bytes t = encode(*two, LittleEndian);
    // The marker is always aligned to 4, so stepping by whole words would find it wherever it
    // stood.
    for (size_t i = 0; i + 4 <= t.size(); i += 4)
        EXPECT_NE(u32_at(t, i), 0xffffffffu);
}

// Builds the octets of struct S { sequence<S> } with the indirection offset
// chosen by the caller (relative to the offset word's position).
static Bytes recursive_with_offset(std::function<Long(size_t q)> offset)
{
    Bytes b;
    put_u32(b, tk_struct);  // P = 0
    // The length words are written as 0 and their positions kept, as the content has to be
    // complete before its size is known.
    size_t len1 = b.size();
    put_u32(b, 0);
    size_t start1 = b.size();
    b.push_back(1);
    put_str(b, "IDL:S:1.0");
    put_str(b, "S");
    put_u32(b, 1);
    put_str(b, "next");
    put_u32(b, tk_sequence);
    size_t len2 = b.size();
    put_u32(b, 0);
    size_t start2 = b.size();
    b.push_back(1);
    while (b.size() % 4)
        b.push_back(0);
    put_u32(b, 0xffffffffu);
    size_t q = b.size();
    // The caller gets q, the position of the offset word, because the offset is counted from
    // there. With these names q is 68.
    put_u32(b, ULong(offset(q)));
    put_u32(b, 0);  // bound
    // Lengths count from just after the length word: 76 - 60 = 16 for the sequence and 76 - 8 = 68
    // for the struct. Both end at the end of the data, so both are taken only now.
    ULong l2 = ULong(b.size() - start2);
    ULong l1 = ULong(b.size() - start1);
    for (int i = 0; i < 4; ++i) {
        b[len2 + i] = Octet(l2 >> (8 * i));
        b[len1 + i] = Octet(l1 >> (8 * i));
    }
    return b;
}

TEST(TypeCodeWire, IndirectionTargets)
{
    // With q at 68 the targets are 0 (accepted), 64 (the marker itself), 68 (the offset word), 76
    // (past the end), -8 and 17 (inside the id text). Only the start of an enclosing TypeCode
    // already being read may be a target.
    struct Row { const char *what; std::function<Long(size_t)> off; bool ok; } rows[] = {
        {"kind word of S", [](size_t q) { return -Long(q); }, true},
        {"its own kind word", [](size_t) { return Long(-4); }, false},
        {"itself (offset word)", [](size_t) { return Long(0); }, false},
        {"forward", [](size_t) { return Long(8); }, false},
        {"before the stream", [](size_t q) { return -Long(q) - 8; }, false},
        {"inside a string", [](size_t q) { return -Long(q) + 17; }, false},
    };
    for (auto &r : rows) {
        Bytes b = recursive_with_offset(r.off);
        TypeCode d;
        EXPECT_EQ(bool(decode(b, LittleEndian, d)), r.ok) << r.what;
        if (!r.ok) {
            EXPECT_EQ(d.kind(), tk_null);
        }
    }
}

TEST(TypeCodeWire, IndirectionToPaddingMeansTheKindWordBehindIt)
{
    // An octet, then padding, then the struct: offsets pointing at the
    // padding resolve to the struct's kind word.
    for (int into = 1; into <= 3; ++into) {
        // The offset given here is a dummy that is overwritten below. The prefix is 4 octets long,
        // so the alignment inside the struct is unchanged.
        Bytes inner = recursive_with_offset([](size_t) { return 0; });
        Bytes b;
        b.push_back(0x55);
        b.insert(b.end(), 3, 0);
        b.insert(b.end(), inner.begin(), inner.end());
        size_t q = b.size() - 8;
        // Comes down to into - q. The offset word is now at 72, so for into = 2 the offset is -70
        // and lands on octet 2, while the kind word is at 4.
        ULong off = ULong(1 + into - 1 - Long(q));  // at octet 1..3 (padding)
        for (int i = 0; i < 4; ++i)
            b[q + i] = Octet(off >> (8 * i));
        Buffer view(b.data(), ULong(b.size()));
        CDRDecoder dc(&view, false, LittleEndian);
        Octet o;
        // Reading one octet leaves the decoder at position 1, so it has to skip the padding itself
        // before the kind word.
        ASSERT_TRUE(dc.get_octet(o));
        TypeCode d;
        ASSERT_TRUE(d.decode(dc)) << into;
        TypeCode_var seq = d.member_type(0);
        EXPECT_EQ(TypeCode_var(seq->content_type()).in(), &d);
    }
}

TEST(TypeCodeWire, EncapsulationRestIsSkipped)
{
    // sequence<long, 5> whose encapsulation carries 4 extra octets, then a
    // long TypeCode: the second is read after the whole encapsulation.
    Bytes b;
    put_u32(b, tk_sequence);
    // Byte order, padding, element kind, bound and 4 surplus octets make 16. The encapsulation
    // starts at 8, so the next TypeCode begins at 24; a decoder that stopped after the bound would
    // read 0xdeadbeef as a kind.
    put_u32(b, 1 + 3 + 4 + 4 + 4);
    b.push_back(1);
    b.insert(b.end(), 3, 0);
    put_u32(b, tk_long);
    put_u32(b, 5);
    put_u32(b, 0xdeadbeef);
    put_u32(b, tk_short);
    Buffer view(b.data(), ULong(b.size()));
    CDRDecoder dc(&view, false, LittleEndian);
    TypeCode s, t;
    ASSERT_TRUE(s.decode(dc));
    EXPECT_EQ(s.length(), 5u);
    ASSERT_TRUE(t.decode(dc));
    EXPECT_EQ(t.kind(), tk_short);
}

TEST(TypeCodeWire, EncapsulationInTheOtherByteOrder)
{
    // Little-endian stream, big-endian encapsulation inside, then the
    // stream goes on little-endian.
    Bytes b;
    put_u32(b, tk_sequence);
    put_u32(b, 12);
    b.insert(b.end(), {0, 0, 0, 0});       // byte order: big-endian, padding
    b.insert(b.end(), {0, 0, 0, 3});       // tk_long
    // Read in the stream's order these octets would be 65536, so the length check below tells the
    // two orders apart.
    b.insert(b.end(), {0, 0, 1, 0});       // bound 256
    put_u32(b, tk_string);
    // The bound 7 is right only if the decoder went back to little-endian after leaving the
    // encapsulation.
    put_u32(b, 7);
    Buffer view(b.data(), ULong(b.size()));
    CDRDecoder dc(&view, false, LittleEndian);
    TypeCode s, t;
    ASSERT_TRUE(s.decode(dc));
    EXPECT_EQ(s.length(), 256u);
    EXPECT_EQ(TypeCode_var(s.content_type())->kind(), tk_long);
    ASSERT_TRUE(t.decode(dc));
    EXPECT_EQ(t.length(), 7u);
}

// ---------------------------------------------------------------------------
// Hostile input

TEST(TypeCodeHostile, MalformedTypeCodesFailCleanly)
{
    std::vector<std::pair<const char *, Bytes> > cases;
    // Each case starts from an empty vector and writes its own octets, so no case depends on
    // another.
    auto add = [&](const char *what, std::function<void(Bytes &)> f) {
        Bytes b;
        f(b);
        cases.push_back({what, b});
    };
    add("kind 34", [](Bytes &b) { put_u32(b, 34); });
    add("kind 0x7fffffff", [](Bytes &b) { put_u32(b, 0x7fffffff); });
    add("short kind word", [](Bytes &b) { b = {3, 0, 0}; });
    add("empty", [](Bytes &) {});
    add("encapsulation past the data", [](Bytes &b) {
        put_u32(b, tk_objref);
        put_u32(b, 1000);
        b.push_back(1);
    });
    add("string past the encapsulation", [](Bytes &b) {
        put_u32(b, tk_objref);
        // The encapsulation ends at 12, just after the byte order and its padding. The id is there
        // in the data, but outside what the length allows, so the limit must be the encapsulation
        // and not the buffer.
        put_u32(b, 4);
        b.push_back(1);
        put_str(b, "IDL:X:1.0");
        put_str(b, "X");
    });
    add("member count 2^31", [](Bytes &b) {
        put_u32(b, tk_enum);
        put_u32(b, 40);
        b.push_back(1);
        put_str(b, "IDL:E:1.0");
        put_str(b, "E");
        // Only 8 octets follow this count. It can be refused by comparing it with what is left,
        // without making room for 2^31 names.
        put_u32(b, 0x80000000u);
        b.resize(48, 0);
    });
    add("struct count beyond data", [](Bytes &b) {
        put_u32(b, tk_struct);
        put_u32(b, 32);
        b.push_back(1);
        put_str(b, "IDL:S:1.0");
        put_str(b, "S");
        put_u32(b, 0xffffffffu);
        b.resize(40, 0);
    });
    add("top-level indirection", [](Bytes &b) {
        put_u32(b, 0xffffffffu);
        // Offset -4 from position 4 leads to the marker itself at 0. At the top level nothing
        // encloses the TypeCode, so no target could be valid.
        put_u32(b, ULong(-4));
    });
    add("alias of itself", [](Bytes &b) {
        put_u32(b, tk_alias);
        put_u32(b, 0);
        size_t s = b.size();
        b.push_back(1);
        put_str(b, "IDL:A:1.0");
        put_str(b, "A");
        put_u32(b, 0xffffffffu);
        // Taken after the marker, so b.size() is the position of the offset word: 40 here, giving
        // -40 and so the alias's own kind word. Such an alias would never unalias to anything.
        Long off = -Long(b.size());
        put_u32(b, ULong(off));
        ULong l = ULong(b.size() - s);
        for (int i = 0; i < 4; ++i)
            b[4 + i] = Octet(l >> (8 * i));
    });
    add("struct holding itself directly", [](Bytes &b) {
        put_u32(b, tk_struct);
        put_u32(b, 0);
        size_t s = b.size();
        b.push_back(1);
        put_str(b, "IDL:S:1.0");
        put_str(b, "S");
        put_u32(b, 1);
        put_str(b, "me");
        // The same target that is accepted through a sequence is refused here, since a struct that
        // directly contains itself would have no finite size.
        put_u32(b, 0xffffffffu);
        Long off = -Long(b.size());
        put_u32(b, ULong(off));
        ULong l = ULong(b.size() - s);
        for (int i = 0; i < 4; ++i)
            b[4 + i] = Octet(l >> (8 * i));
    });
    add("union without label operations", [](Bytes &b) {
        put_u32(b, tk_union);
        put_u32(b, 40);
        b.push_back(1);
        put_str(b, "IDL:U:1.0");
        put_str(b, "U");
        put_u32(b, tk_long);
        put_u32(b, ULong(-1));
        put_u32(b, 0);
        b.resize(48, 0);
    });
    // Declared after the cases are built and before the loop. The last case depends on it, as its
    // octets are a complete union header with zero members.
    NoLabels none;
    for (auto &c : cases) {
        TypeCode d;
        EXPECT_FALSE(decode(c.second, LittleEndian, d)) << c.first;
        EXPECT_EQ(d.kind(), tk_null) << c.first;
    }
}

// struct { V v; long x; W w; } where V is a value without a base and w is
// an indirection: to V itself (to_base false) or to V's tk_null base word.
// (x takes the memory the dropped base had, as an allocator may give it.)
static Bytes indirection_after_value(bool to_base)
{
    // Writes the number of octets from `from` to the end of b into the length word at `at`. It
    // must be called when that encapsulation is complete and before anything after it is written,
    // so V is patched first and the outer struct last.
    auto patch = [](Bytes &b, size_t at, size_t from) {
        ULong l = ULong(b.size() - from);
        for (int i = 0; i < 4; ++i)
            b[at + i] = Octet(l >> (8 * i));
    };
    Bytes b;
    put_u32(b, tk_struct);
    put_u32(b, 0);
    b.push_back(1);
    put_str(b, "IDL:O:1.0");
    put_str(b, "O");
    put_u32(b, 3);
    put_str(b, "v");
    // This is 46, just behind the name, whereas put_u32 pads and puts the kind word at 48. An
    // offset to here therefore lands in padding and means the kind word behind it.
    const size_t vpos = b.size();
    put_u32(b, tk_value);
    const size_t vlen = b.size();
    put_u32(b, 0);
    b.push_back(1);
    put_str(b, "IDL:V:1.0");
    put_str(b, "V");
    b.insert(b.end(), {0, 0});  // modifier
    while (b.size() % 4)
        b.push_back(0);
    const size_t base = b.size();
    put_u32(b, tk_null);
    put_u32(b, 0);  // members
    patch(b, vlen, vlen + 4);
    put_str(b, "x");
    put_u32(b, tk_long);
    put_str(b, "w");
    put_u32(b, 0xffffffffu);
    // The offset word is at 116. The target is 46 for V, giving -70, or 84 for the base word,
    // giving -32.
    put_u32(b, ULong(Long(to_base ? base : vpos) - Long(b.size())));
    patch(b, 4, 8);
    return b;
}

TEST(TypeCodeHostile, IndirectionToDroppedValueBaseFails)
{
    TypeCode d;
    // The same octets with the other target decode well, so the failure below can only come from
    // where the indirection points.
    ASSERT_TRUE(decode(indirection_after_value(false), LittleEndian, d));
    EXPECT_EQ(TypeCode_var(d.member_type(2))->kind(), tk_value);
    // The dropped base once stayed in the position table, and the
    // indirection copied the freed TypeCode.
    EXPECT_FALSE(decode(indirection_after_value(true), LittleEndian, d));
    EXPECT_EQ(d.kind(), tk_null);
}

TEST_F(TypeCodeLabels, UnionWithBadDiscriminatorOrDefaultFails)
{
    // Builds a union with one member labelled 1 and the given discriminator kind and default
    // index. The length is taken from octet 8, where the encapsulation starts.
    auto mk = [](ULong disc, Long def) {
        Bytes b;
        put_u32(b, tk_union);
        put_u32(b, 0);
        b.push_back(1);
        put_str(b, "IDL:U:1.0");
        put_str(b, "U");
        put_u32(b, disc);
        put_u32(b, ULong(def));
        put_u32(b, 1);
        put_u32(b, 1);  // label
        put_str(b, "a");
        put_u32(b, tk_long);
        ULong l = ULong(b.size() - 8);
        for (int i = 0; i < 4; ++i)
            b[4 + i] = Octet(l >> (8 * i));
        return b;
    };
    TypeCode d;
    EXPECT_TRUE(decode(mk(tk_long, -1), LittleEndian, d));
    // A float has the same width as the long label, so only its kind, which cannot be a
    // discriminator, is wrong.
    EXPECT_FALSE(decode(mk(tk_float, -1), LittleEndian, d));
    // With one member the default index may be -1 or 0, so 1 already points past the end.
    EXPECT_FALSE(decode(mk(tk_long, 1), LittleEndian, d));
    EXPECT_TRUE(decode(mk(tk_long, 0), LittleEndian, d));
    EXPECT_EQ(d.default_index(), 0);
}

// sequence<sequence<...<long>...>> nested n levels, little-endian.
static Bytes nested_sequences(ULong n)
{
    Bytes b;
    b.reserve(4 + 16 * size_t(n));
    // k counts the levels still to write, this one included. Each level adds 16 octets, 12 in
    // front and 4 for the bound behind: at k = 1 the length is 12 and at k = 2 it is 28.
    for (ULong k = n; k >= 1; --k) {
        put_u32(b, tk_sequence);
        put_u32(b, 4 + 16 * (k - 1) + 4 + 4);  // byte order + pad, inner, bound
        put_u32(b, 1);
    }
    put_u32(b, tk_long);
    // The bounds come after all the inner content, so they gather at the end, innermost first.
    for (ULong k = 0; k < n; ++k)
        put_u32(b, 0);
    return b;
}

TEST(TypeCodeHostile, NestingIsBounded)
{
    TypeCode d;
    // These two calls fix the edge: one sequence fewer than the limit is accepted, and as many as
    // the limit is refused. The third shows that depth far beyond it ends in a plain failure.
    EXPECT_TRUE(decode(nested_sequences(DOVA::limits().nesting - 1), LittleEndian, d));
    EXPECT_FALSE(decode(nested_sequences(DOVA::limits().nesting), LittleEndian, d));
    EXPECT_FALSE(decode(nested_sequences(10000), LittleEndian, d));
    EXPECT_EQ(d.kind(), tk_null);
    EXPECT_FALSE(d.from_string(("01000000" + std::string()).c_str()));
}

// struct { M0; M1 = struct{ind M0, ind M0}; M2 = struct{ind M1, ind M1}; ... }:
// every member doubles the tree of the one before.
static Bytes doubling_struct(int levels)
{
    Bytes b;
    put_u32(b, tk_struct);
    put_u32(b, 0);
    size_t s = b.size();
    b.push_back(1);
    put_str(b, "IDL:O:1.0");
    put_str(b, "O");
    put_u32(b, levels);
    // Start of each member, kept so that the next level can refer back to it. The value is taken
    // right after the name and so points at the padding before the kind word, which resolves to
    // that word.
    std::vector<size_t> kind_pos;
    for (int lv = 0; lv < levels; ++lv) {
        put_str(b, "m");
        kind_pos.push_back(b.size());
        put_u32(b, tk_struct);
        size_t lp = b.size();
        put_u32(b, 0);
        size_t ls = b.size();
        b.push_back(1);
        put_str(b, "IDL:M:1.0");
        put_str(b, "M");
        // The first level is a plain struct with one long. Written out in full, the levels would
        // hold 2, 5, 11 and so on, or 3 * 2^lv - 1 TypeCodes, while each takes only a fixed number
        // of octets here.
        if (lv == 0) {
            put_u32(b, 1);
            put_str(b, "x");
            put_u32(b, tk_long);
        } else {
            put_u32(b, 2);
            for (int j = 0; j < 2; ++j) {
                put_str(b, "y");
                put_u32(b, 0xffffffffu);
                Long off = Long(kind_pos[lv - 1]) - Long(b.size());
                put_u32(b, ULong(off));
            }
        }
        ULong l = ULong(b.size() - ls);
        for (int i = 0; i < 4; ++i)
            b[lp + i] = Octet(l >> (8 * i));
    }
    ULong l = ULong(b.size() - s);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = Octet(l >> (8 * i));
    return b;
}

TEST(TypeCodeHostile, CopiesOfEarlierTypeCodesAreBounded)
{
    // A few hundred octets would otherwise expand into 2^40 nodes.
    TypeCode d;
    EXPECT_FALSE(decode(doubling_struct(40), LittleEndian, d));
    EXPECT_EQ(d.kind(), tk_null);
    // Nor may copies of one wide enumeration add up to many megabytes.
    auto wide = [](int copies) {
        Bytes w;
        put_u32(w, tk_struct);
        put_u32(w, 0);
        w.push_back(1);
        put_str(w, "IDL:W:1.0");
        put_str(w, "W");
        // The enumeration itself is the first member, hence one more than the copies.
        put_u32(w, ULong(copies + 1));
        put_str(w, "e");
        size_t epos = w.size();
        put_u32(w, tk_enum);
        size_t elen = w.size();
        put_u32(w, 0);
        size_t estart = w.size();
        w.push_back(1);
        put_str(w, "IDL:E:1.0");
        put_str(w, "E");
        put_u32(w, 1000);
        for (int i = 0; i < 1000; ++i)
            put_str(w, "enumerator_with_a_long_name");
        ULong el = ULong(w.size() - estart);
        for (int i = 0; i < 4; ++i)
            w[elen + i] = Octet(el >> (8 * i));
        for (int i = 0; i < copies; ++i) {
            put_str(w, "c");
            put_u32(w, 0xffffffffu);
            Long off = Long(epos) - Long(w.size());
            put_u32(w, ULong(off));
        }
        ULong wl = ULong(w.size() - 8);
        for (int i = 0; i < 4; ++i)
            w[4 + i] = Octet(wl >> (8 * i));
        return w;
    };
    EXPECT_FALSE(decode(wide(2000), LittleEndian, d));
    // Twenty copies come to 560000 octets of names, which is accepted, so the limit concerns the
    // total and not the use of indirections as such.
    EXPECT_TRUE(decode(wide(20), LittleEndian, d));
    // A moderate number of copies of earlier siblings is accepted.
    ASSERT_TRUE(decode(doubling_struct(8), LittleEndian, d));
    TypeCode_var m7 = d.member_type(7);
    // Member 7 holds two copies of member 6, which itself has two members.
    EXPECT_EQ(TypeCode_var(m7->member_type(1))->member_count(), 2u);
}

// Every truncation and every single-octet change of valid encodings either
// decodes or fails; nothing may crash, assert or hang.
TEST_F(TypeCodeLabels, CorruptedEncodingsNeverCrash)
{
    TypeCode_var st = mk_struct("IDL:S:1.0", "S", {{"a", _tc_long}, {"b", _tc_string}});
    TypeCode_var r = mk_recursive_struct("IDL:R:1.0");
    TypeCode_var u = mk_union(_tc_long, {mk_label(_tc_long, 3), mk_label(_tc_octet, 0)});
    TypeCode_var base = mk_value("IDL:B:1.0", nullptr, {{"x", _tc_short}});
    TypeCode_var v = mk_value("IDL:V:1.0", base, {{"s", st}, {"r", r}});
    // Puts a union, a value with a base, a shared recursive struct and strings into one encoding,
    // so that changes hit as many decoding paths as possible.
    TypeCode_var outer = mk_struct("IDL:O:1.0", "O", {{"u", u}, {"v", v}, {"r", r}});
    for (ByteOrder bo : {LittleEndian, BigEndian}) {
        Bytes good = encode(*outer, bo);
        size_t accepted = 0;
        DOVATest::for_each_truncation(good, [&](const unsigned char *p, size_t n) {
            Buffer view(p, ULong(n));
            CDRDecoder dc(&view, false, bo);
            TypeCode d;
            // Every truncation must fail, not merely be survived: the outer length word promises
            // octets that are no longer there.
            EXPECT_FALSE(d.decode(dc)) << n;
            EXPECT_EQ(d.kind(), tk_null);
        });
        DOVATest::for_each_mutation(good, [&](const unsigned char *p, size_t n) {
            Buffer view(p, ULong(n));
            CDRDecoder dc(&view, false, bo);
            TypeCode d;
            if (d.decode(dc)) {
                // Whatever is accepted is a usable TypeCode.
                ++accepted;
                // The results are ignored on purpose, as a changed TypeCode may or may not match.
                // The calls only have to return, which a cycle made by a changed offset could
                // prevent.
                d.equivalent(outer);
                d.equal(outer);
                TypeCode again(d);
                TypeCode back(again.stringify());
                // Compares with the accepted TypeCode and not with outer: what was decoded must
                // survive a copy and a trip through the text form.
                EXPECT_TRUE(back.equal(&again));
            } else {
                EXPECT_EQ(d.kind(), tk_null);
            }
        });
        EXPECT_GT(accepted, 0u);  // name octets, for one, may change freely
    }
}

// A decoded TypeCode's members of basic kinds are the library's constants,
// so a type cursor finds them equal by address; everything else about the
// TypeCode stays as it was encoded.
TEST(TypeCodeDecode, BasicMembersAreTheSharedConstants)
{
    CORBA::TypeCode_var bounded = CORBA::TypeCode::create_string_tc(7);
    CORBA::TypeCode_var longs = CORBA::TypeCode::create_sequence_tc(0, CORBA::_tc_long);
    CORBA::StructMemberSeq m;
    m.length(5);
    const char *names[] = {"a", "b", "c", "d", "e"};
    CORBA::TypeCode_ptr types[] = {CORBA::_tc_long, CORBA::_tc_string, bounded.in(), longs.in(),
                                   CORBA::_tc_double};
    for (CORBA::ULong i = 0; i < 5; ++i) {
        m[i].name = CORBA::string_dup(names[i]);
        m[i].type = CORBA::TypeCode::_duplicate(types[i]);
    }
    CORBA::TypeCode_var st = CORBA::TypeCode::create_struct_tc("IDL:Shared:1.0", "Shared", m);
    DOVA::CDREncoder ec;
    st->encode(ec);
    // Built straight over the encoder's octets, so ec has to live at least as long as the
    // decoding.
    CORBA::Buffer b(ec.buffer()->data(), ec.buffer()->length());
    DOVA::CDRDecoder dc(&b, false);
    CORBA::TypeCode_var d = CORBA::TypeCode::create_basic_tc(CORBA::tk_null);
    ASSERT_TRUE(d->decode(dc));
    EXPECT_TRUE(d->equal(st));
    struct Member {
        CORBA::ULong idx;
        CORBA::TypeCode_ptr shared;  // null: a TypeCode of its own
    } expect[] = {{0, CORBA::_tc_long}, {1, CORBA::_tc_string}, {2, nullptr}, {3, nullptr},
                  {4, CORBA::_tc_double}};
    for (const Member &e : expect) {
        // member_type returns a reference to the member itself, which is why its address can be
        // compared with that of the constant.
        CORBA::TypeCode_var t = d->member_type(e.idx);
        if (e.shared)
            EXPECT_EQ(e.shared, t.in()) << "member " << e.idx;
        else
            EXPECT_FALSE(t->is_constant()) << "member " << e.idx;
    }
    CORBA::TypeCode_var seq = d->member_type(3);
    CORBA::TypeCode_var el = seq->content_type();
    EXPECT_EQ(CORBA::_tc_long, el.in());
    // Compacting a copy leaves the shared constants as they are.
    CORBA::TypeCode_var compact = d->get_compact_typecode();
    EXPECT_STREQ("", compact->member_name(0));
    EXPECT_STREQ("a", d->member_name(0));
    EXPECT_EQ(CORBA::tk_long, CORBA::_tc_long->kind());
    // Drops d with its references to the constants, which have to outlive every TypeCode that used
    // them.
    d = CORBA::TypeCode::_nil();
    EXPECT_EQ(CORBA::tk_string, CORBA::_tc_string->kind());
}

// A TypeCode read for a slot of its own (an operation's result type, a
// parameter's type) is the library's constant when its kind has no
// parameters or is an unbounded string; every other TypeCode is a new one,
// equal to what was written.  A failed read leaves an empty TypeCode.
TEST(TypeCodeDecode, SlotsOfBasicKindsHoldTheSharedConstants)
{
    CORBA::TypeCode_var bounded = CORBA::TypeCode::create_string_tc(7);
    CORBA::TypeCode_var longs = CORBA::TypeCode::create_sequence_tc(0, CORBA::_tc_long);
    // Not the constant but a separate TypeCode of the same kind. It has to come back as _tc_long,
    // which shows that sharing depends on what was read and not on the object that was written.
    CORBA::TypeCode_var built_long = CORBA::TypeCode::create_basic_tc(CORBA::tk_long);
    struct Case {
        CORBA::TypeCode_ptr written;
        CORBA::TypeCode_ptr shared;  // null: a TypeCode of its own
    } cases[] = {
        {CORBA::_tc_null, CORBA::_tc_null},       {CORBA::_tc_void, CORBA::_tc_void},
        {built_long.in(), CORBA::_tc_long},       {CORBA::_tc_double, CORBA::_tc_double},
        {CORBA::_tc_TypeCode, CORBA::_tc_TypeCode}, {CORBA::_tc_string, CORBA::_tc_string},
        {CORBA::_tc_wstring, CORBA::_tc_wstring}, {CORBA::_tc_Object, nullptr},
        {bounded.in(), nullptr},                  {longs.in(), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written->kind());
        const Bytes data = encode(*c.written, CORBA::LittleEndian);
        dovatest::Reader r(data);
        CORBA::TypeCode_var slot;
        // The slot starts empty, and demarshal puts a TypeCode there itself, unlike decode, which
        // fills an existing object. Only this way can the slot hold a constant.
        ASSERT_TRUE(CORBA::_stc_TypeCode->demarshal(r.dc, &slot._for_demarshal()));
        EXPECT_EQ(data.size(), r.pos());
        EXPECT_TRUE(slot->equal(c.written));
        if (c.shared)
            EXPECT_EQ(c.shared, slot.in());
        else
            EXPECT_FALSE(slot->is_constant());
        // The slot's TypeCode writes the octets it was read from.
        EXPECT_EQ(data, encode(*slot, CORBA::LittleEndian));
    }
    struct Bad {
        const char *what;
        Bytes data;
    } bad[] = {
        {"no kind", {1, 0}},
        {"unknown kind", {0x63, 0, 0, 0}},
        {"string without its bound", {CORBA::Octet(CORBA::tk_string), 0, 0, 0, 1}},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        dovatest::Reader r(b.data);
        // A raw pointer shows what demarshal stores on failure. It must be a new tk_null TypeCode,
        // neither null nor the _tc_null constant, and the caller has to release it.
        CORBA::TypeCode_ptr slot = nullptr;
        EXPECT_FALSE(CORBA::_stc_TypeCode->demarshal(r.dc, &slot));
        // Ends the test here if the slot is null, because the checks that follow go through it.
        ASSERT_NE(nullptr, slot);
        EXPECT_EQ(CORBA::tk_null, slot->kind());
        EXPECT_FALSE(slot->is_constant());
        CORBA::release(slot);
    }
}
