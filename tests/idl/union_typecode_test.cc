// The union TypeCodes the IDL compiler stores, against the ones the
// TypeCode factory builds from the same members: the same octets and
// equal, for every discriminator type, with and without a default, with
// cases of one label and of several.  Then the generated unions against
// their TypeCodes: the default member through an Any and a DynAny.
#include "fake_servant.h"

#include "unions.h"

#include <CORBA.h>
#include <dova/tcmembers.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace CORBA;

namespace {

// The stored form of every TypeCode constant of the generated unit, read
// from its source: the text the library builds the constant from.
const std::map<std::string, std::string> &stored_texts()
{
    static const std::map<std::string, std::string> texts = [] {
        std::map<std::string, std::string> m;
        std::ifstream in(UNIONS_SOURCE);
        std::string line, name, text;
        const std::string head = "const char _tc_text_Uni_";
        while (std::getline(in, line)) {
            if (line.compare(0, head.size(), head) == 0) {
                name = line.substr(head.size(), line.find('[') - head.size());
                text.clear();
            } else if (!name.empty() && line.find('"') != std::string::npos) {
                size_t a = line.find('"'), b = line.rfind('"');
                text += line.substr(a + 1, b - a - 1);
                if (line.back() == ';') {
                    m[name] = text;
                    name.clear();
                }
            }
        }
        return m;
    }();
    return texts;
}

const LongLong Default = -1000;  // stands for the default label in a case

struct Case {
    std::vector<LongLong> labels;
    const char *name;
    TypeCode_ptr type;
};

// A label of the discriminator's own type, or the octet default marker.
Any label_of(TypeCode_ptr disc, LongLong v)
{
    Any a;
    if (v == Default) {
        a <<= Any::from_octet(0);
        return a;
    }
    switch (disc->unalias()->kind()) {
    case tk_short: a <<= Short(v); break;
    case tk_long: a <<= Long(v); break;
    case tk_longlong: a <<= LongLong(v); break;
    case tk_ushort: a <<= UShort(v); break;
    case tk_ulong: a <<= ULong(v); break;
    case tk_ulonglong: a <<= ULongLong(v); break;
    case tk_char: a <<= Any::from_char(Char(v)); break;
    case tk_wchar: a <<= Any::from_wchar(WChar(v)); break;
    case tk_boolean: a <<= Any::from_boolean(Boolean(v)); break;
    case tk_enum: a <<= Uni::Color(v); break;
    default: ADD_FAILURE() << "no label for this kind";
    }
    return a;
}

// What the factory builds: one member entry per label.
TypeCode_ptr factory_union(const std::string &name, TypeCode_ptr disc, const std::vector<Case> &cases)
{
    UnionMemberSeq s;
    for (const Case &c : cases)
        for (LongLong l : c.labels) {
            ULong i = s.length();
            s.length(i + 1);
            s[i].name = c.name;
            s[i].label = label_of(disc, l);
            s[i].type = TypeCode::_duplicate(c.type);
        }
    std::string id = "IDL:dova.test/Uni/" + name + ":1.0";
    return TypeCode::create_union_tc(id.c_str(), name.c_str(), disc, s);
}

struct Row {
    std::string name;
    TypeCode_ptr generated;
    TypeCode_ptr disc;
    std::vector<Case> cases;
};

std::vector<Row> matrix()
{
    struct Disc {
        const char *prefix;
        TypeCode_ptr tc;
        LongLong a, b, c;
        TypeCode_ptr d, n, s;  // the generated D, N and S unions
    };
    const Disc discs[] = {
        {"Short", _tc_short, -1, 2, 3, Uni::_tc_ShortD, Uni::_tc_ShortN, Uni::_tc_ShortS},
        {"Long", _tc_long, 1, 2, 3, Uni::_tc_LongD, Uni::_tc_LongN, Uni::_tc_LongS},
        {"LongLong", _tc_longlong, 1, 2, 3, Uni::_tc_LongLongD, Uni::_tc_LongLongN, Uni::_tc_LongLongS},
        {"UShort", _tc_ushort, 1, 2, 3, Uni::_tc_UShortD, Uni::_tc_UShortN, Uni::_tc_UShortS},
        {"ULong", _tc_ulong, 1, 2, 3, Uni::_tc_ULongD, Uni::_tc_ULongN, Uni::_tc_ULongS},
        {"ULongLong", _tc_ulonglong, 1, 2, 3, Uni::_tc_ULongLongD, Uni::_tc_ULongLongN, Uni::_tc_ULongLongS},
        {"Char", _tc_char, 'a', 'b', 'c', Uni::_tc_CharD, Uni::_tc_CharN, Uni::_tc_CharS},
        {"WChar", _tc_wchar, 'a', 'b', 'c', Uni::_tc_WCharD, Uni::_tc_WCharN, Uni::_tc_WCharS},
        {"Enum", Uni::_tc_Color, Uni::green, Uni::blue, Uni::black, Uni::_tc_EnumD, Uni::_tc_EnumN,
         Uni::_tc_EnumS},
    };
    std::vector<Row> rows;
    for (const Disc &d : discs) {
        std::string p = d.prefix;
        rows.push_back({p + "D", d.d, d.tc,
                        {{{d.a}, "t", Uni::_tc_Tone}, {{d.b, d.c}, "s", _tc_string},
                         {{Default}, "p", Uni::_tc_Pair}}});
        rows.push_back({p + "N", d.n, d.tc, {{{d.a}, "t", Uni::_tc_Tone}, {{d.b, d.c}, "l", _tc_long}}});
        rows.push_back({p + "S", d.s, d.tc,
                        {{{d.a}, "t", Uni::_tc_Tone}, {{d.b, Default, d.c}, "s", _tc_string}}});
    }
    rows.push_back({"BoolD", Uni::_tc_BoolD, _tc_boolean,
                    {{{TRUE}, "t", Uni::_tc_Tone}, {{Default}, "p", Uni::_tc_Pair}}});
    rows.push_back({"BoolN", Uni::_tc_BoolN, _tc_boolean,
                    {{{FALSE}, "t", Uni::_tc_Tone}, {{TRUE}, "l", _tc_long}}});
    rows.push_back({"BoolM", Uni::_tc_BoolM, _tc_boolean, {{{TRUE, FALSE}, "s", _tc_string}}});
    return rows;
}

}  // namespace

// A case with several labels once counted as one entry when the default
// index was worked out, and the default label was one octet whatever the
// discriminator (a long long one could not even be read back).
TEST(UnionTypeCodes, StoredFormIsTheFactoryOneForEveryDiscriminator)
{
    for (const Row &r : matrix()) {
        SCOPED_TRACE(r.name);
        auto text = stored_texts().find(r.name);
        ASSERT_NE(text, stored_texts().end());
        TypeCode_var want = factory_union(r.name, r.disc, r.cases);
        EXPECT_EQ(want->stringify(), text->second) << "octet for octet";
        EXPECT_TRUE(want->equal(r.generated));
        EXPECT_EQ(want->default_index(), r.generated->default_index());
    }
}

namespace {

DynamicAny::DynAnyFactory_ptr factory()
{
    static DynamicAny::DynAnyFactory_ptr f = [] {
        int argc = 2;
        static char a0[] = "union_typecode_test", a1[] = "-ORBNoIIOPServer";
        static char *argv[] = {a0, a1, nullptr};
        ORB_ptr orb = ORB_init(argc, argv, "");
        Object_var o = orb->resolve_initial_references("DynAnyFactory");
        return DynamicAny::DynAnyFactory::_narrow(o.in());
    }();
    return f;
}

// A union set to its default member, through an Any and a DynAny and back.
template <class U>
void default_member_round_trip(TypeCode_ptr tc)
{
    U u;
    Uni::Pair p = {4, 5};
    u.p(p);
    Any a;
    a <<= u;
    EXPECT_TRUE(a.type()->equal(tc));
    DynamicAny::DynAny_var dyn = factory()->create_dyn_any(a);
    DynamicAny::DynUnion_var du = DynamicAny::DynUnion::_narrow(dyn.in());
    String_var name = du->member_name();
    EXPECT_STREQ("p", name.in());
    DynamicAny::DynAny_var disc = du->get_discriminator();
    Any_var da = disc->to_any();
    EXPECT_EQ(tc->default_index(), tc->member_index(*da)) << "_d() selects the default entry";
    Any_var back = dyn->to_any();
    const U *out = nullptr;
    ASSERT_TRUE(*back >>= out);
    EXPECT_TRUE(u._d() == out->_d());
    EXPECT_EQ(5, out->p().b);
    // The default member found from the TypeCode keeps the value.
    du->set_to_default_member();
    DynamicAny::DynAny_var m = du->member();
    DynamicAny::DynAny_var b = m->seek(1) ? m->current_component() : nullptr;
    ASSERT_TRUE(b.in());
    EXPECT_EQ(5, b->get_long());
    dyn->destroy();
}

}  // namespace

// The generated union, its TypeCode and DynAny agree on the default member:
// discriminator 42 selected a label of the multi-label member, and an Any
// holding the union on its default member could not become a DynAny.
TEST(UnionTypeCodes, DefaultMemberAgreesWithTheTypeCode)
{
    Any d42;
    d42 <<= Long(42);
    EXPECT_EQ(3, Uni::_tc_LongD->member_index(d42));
    EXPECT_STREQ("p", Uni::_tc_LongD->member_name(3));

    default_member_round_trip<Uni::ShortD>(Uni::_tc_ShortD);
    default_member_round_trip<Uni::LongD>(Uni::_tc_LongD);
    default_member_round_trip<Uni::LongLongD>(Uni::_tc_LongLongD);
    default_member_round_trip<Uni::UShortD>(Uni::_tc_UShortD);
    default_member_round_trip<Uni::ULongD>(Uni::_tc_ULongD);
    default_member_round_trip<Uni::ULongLongD>(Uni::_tc_ULongLongD);
    default_member_round_trip<Uni::CharD>(Uni::_tc_CharD);
    default_member_round_trip<Uni::WCharD>(Uni::_tc_WCharD);
    default_member_round_trip<Uni::EnumD>(Uni::_tc_EnumD);
    default_member_round_trip<Uni::BoolD>(Uni::_tc_BoolD);
}
