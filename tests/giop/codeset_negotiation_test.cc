// Code-set negotiation: the code-sets component, the client's choice of
// the transmission code sets, and the start-up options.
#include "codeset_component.h"
#include "giop_fixture.h"

#include <dova/cdr.h>
#include <dova/logger.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace dovatest;
using CORBA::Codeset;
using CORBA::ULong;
using DOVA::CodesetComponent;
using DOVA::CodesetIdList;

namespace {

struct Args {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    int argc;
    explicit Args(std::vector<std::string> w) : words(std::move(w))
    {
        for (auto &s : words)
            ptrs.push_back(&s[0]);
        ptrs.push_back(nullptr);
        argc = int(words.size());
    }
};

// Start-up with these options (no ORB: nothing is published).
bool startup(std::vector<std::string> opts)
{
    opts.insert(opts.begin(), "prog");
    Args a(opts);
    return DOVA::codeset_startup(nullptr, a.argc, a.ptrs.data());
}

struct CodesetTest : ::testing::Test {
    void TearDown() override
    {
        // Back to the defaults for the next test.
        ASSERT_TRUE(startup({}));
    }
};

}  // namespace

TEST_F(CodesetTest, StartUpOptions)
{
    ASSERT_TRUE(startup({}));
    EXPECT_EQ(DOVA::special_codeset_id(Codeset::NativeCS), Codeset::ISO8859_1);
    EXPECT_EQ(DOVA::special_codeset_id(Codeset::NativeWCS), Codeset::UTF16);
    EXPECT_EQ(DOVA::special_codeset_id(Codeset::FallbackCS), Codeset::UTF8);
    EXPECT_FALSE(Codeset::disabled());

    // The last one wins.
    ASSERT_TRUE(startup({"-ORBNativeCS", "*UTF-8*", "-ORBNativeCS", "*8859-2*"}));
    EXPECT_EQ(DOVA::special_codeset_id(Codeset::NativeCS), 0x00010002u);

    ASSERT_TRUE(startup({"-ORBNoCodeSets"}));
    EXPECT_TRUE(Codeset::disabled());
    EXPECT_EQ(DOVA::published_codeset_component(), nullptr);

    EXPECT_FALSE(startup({"-ORBNativeWCS", "*no such code set*"}));
    EXPECT_FALSE(startup({"-ORBNativeCS"}));  // argument missing
}

TEST_F(CodesetTest, ComponentWireFormAndDecoding)
{
    std::unique_ptr<CodesetComponent> c(DOVA::published_codeset_component());
    ASSERT_NE(c, nullptr);
    DOVA::CDREncoder ec(new CORBA::Buffer, true, CORBA::LittleEndian);
    c->encode(ec);
    EXPECT_EQ(octets(*ec.buffer()),
              Octets({0x01, 0, 0x01, 0, 0, 0, 0, 0, 0x09, 0x01, 0x01, 0, 0, 0, 0, 0}));

    CodesetComponent full(0x05010001, 0x00010109, {0x00010001, 0x00010020}, {0x00010100});
    DOVA::CDREncoder ec2(new CORBA::Buffer, true, CORBA::BigEndian);
    full.encode(ec2);
    DOVA::CDRDecoder dc(new CORBA::Buffer(*ec2.buffer()), true, CORBA::BigEndian);
    std::unique_ptr<CORBA::Component> back(
        CORBA::Component::decode_body(dc, CORBA::Component::TAG_CODE_SETS, ec2.buffer()->length()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->compare(full), 0);

    // A list that promises more ids than there are octets gives nothing.
    Octets bad = {0, 1, 0, 1, 0, 0, 0, 9, 0, 0};
    CORBA::Buffer b;
    b.put(bad.data(), ULong(bad.size()));
    DOVA::CDRDecoder dc2(&b, false, CORBA::BigEndian);
    EXPECT_EQ(CORBA::Component::decode_body(dc2, CORBA::Component::TAG_CODE_SETS, 10), nullptr);

    std::ostringstream o;
    full.print(o);
    EXPECT_NE(o.str().find("Native Codesets:"), std::string::npos);
    EXPECT_NE(o.str().find("Other Codesets:"), std::string::npos);
}

TEST_F(CodesetTest, ComparisonOfComponentsAndLists)
{
    using L = DOVA::CodesetIdList;
    EXPECT_EQ(DOVA::dova_vec_compare(L{1, 2}, L{1, 2, 3}), -1);
    EXPECT_EQ(DOVA::dova_vec_compare(L{1, 3}, L{1, 2, 3}), 1);
    EXPECT_EQ(DOVA::dova_vec_compare(L{0xFFFFFFFF}, L{1}), 1);  // unsigned
    CodesetComponent a(1, 2, {3}, {}), b(1, 2, {3}, {}), c(1, 2, {3, 4}, {});
    EXPECT_EQ(a.compare(b), 0);
    EXPECT_LT(a.compare(c), 0);
}

TEST_F(CodesetTest, ClientSelection)
{
    struct Case {
        const char *native;  // -ORBNativeCS pattern
        ULong server_native;
        CodesetIdList server_conv;
        ULong expect;
    } cases[] = {
        // Nothing published: as if the server used ISO 8859-1.
        {"*8859-1*", 0, {}, Codeset::ISO8859_1},
        // The client converts to the server's UTF-8.
        {"*8859-1*", Codeset::UTF8, {}, Codeset::UTF8},
        // JIS X0201 is not convertible, but the server converts from ours.
        {"*8859-1*", 0x00030001, {Codeset::ISO8859_1}, Codeset::ISO8859_1},
        // Neither: the fallback.
        {"*8859-1*", 0x00030001, {}, Codeset::UTF8},
        {"*8859-2*", 0x00010002, {}, 0x00010002},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect);
        ASSERT_TRUE(startup({"-ORBNativeCS", c.native}));
        CodesetComponent comp(c.server_native, Codeset::UTF16, c.server_conv, {});
        EXPECT_EQ(comp.selected_cs(), c.expect);
        EXPECT_EQ(comp.selected_wcs(), Codeset::UTF16);
    }
    // The choice is cached.
    ASSERT_TRUE(startup({}));
    CodesetComponent comp(Codeset::UTF8, 0, {}, {});
    EXPECT_EQ(comp.selected_cs(), Codeset::UTF8);
    ASSERT_TRUE(startup({"-ORBNativeCS", "*UTF-8*"}));
    EXPECT_EQ(comp.selected_cs(), Codeset::UTF8);
}

// Other ORBs publish the code sets inside their IIOP profile only; the
// multiple-components profile, when present, has the last word.
TEST_F(CodesetTest, ComponentFoundInEitherProfile)
{
    CORBA::MultiComponent in_iiop;
    in_iiop.add_component(new CodesetComponent(Codeset::UTF8, Codeset::UTF16, {}, {}));
    CORBA::Object_var t = target_with_key("k", in_iiop);
    CodesetComponent *found = DOVA::find_codeset_component(t.in());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->native_cs(), Codeset::UTF8);

    CORBA::MultiComponent mc;
    mc.add_component(new CodesetComponent(Codeset::ISO8859_1, Codeset::UTF16, {}, {}));
    t->_ior()->add_profile(new DOVA::MultiCompProfile(mc));
    found = DOVA::find_codeset_component(t.in());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->native_cs(), Codeset::ISO8859_1);

    CORBA::Object_var none = target_with_key("k");
    EXPECT_EQ(DOVA::find_codeset_component(none.in()), nullptr);

    // The codec takes TCS-C from what it finds.
    DOVA::GIOPCodec *codec = make_codec(0x0102);
    CORBA::Object_var utf8 = target_with_key("k", in_iiop);
    ASSERT_TRUE(codec->setup_codeset_ids(utf8.in()));
    EXPECT_EQ(codec->tcs_c(), Codeset::UTF8);
    EXPECT_EQ(codec->tcs_w(), Codeset::UTF16);
    DOVA::release(codec);
}
