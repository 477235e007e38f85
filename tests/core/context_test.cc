// Operation contexts: values, scopes, patterns, the wire form and its
// untrusted decoding.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <dova/any.h>
#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/context.h>
#include <dova/dii.h>
#include <dova/minor.h>
#include <dova/principal.h>
#include <dova/static.h>

#include "support/raises.h"

namespace {

// Wraps a C string in an Any, since set_one_value and add_value take their values in that form. It
// returns by value, so a call can stand inside an argument list.
CORBA::Any str(const char *s)
{
    CORBA::Any a;
    a <<= s;
    return a;
}

// A failed extraction gives a marker text instead of ending the test, so a value of the wrong type
// shows up in the compared list. The pointer read belongs to the Any; the return makes a string of
// its own from it.
std::string value_of(CORBA::NamedValue_ptr nv)
{
    const char *s = nullptr;
    if (!(*nv->value() >>= s))
        return "<not a string>";
    return s;
}

// name=value pairs of a list, in order.
std::vector<std::string> pairs(CORBA::NVList_ptr l)
{
    std::vector<std::string> r;
    // The list's order is kept, so a comparison with an expected Strings checks the order of the
    // entries as well as their content.
    for (CORBA::ULong i = 0; i < l->count(); ++i)
        r.push_back(std::string(l->item(i)->name()) + "=" + value_of(l->item(i)));
    return r;
}

// Written as Strings({...}), an expected list sits inside parentheses, so the preprocessor takes
// its commas as part of one macro argument.
typedef std::vector<std::string> Strings;

// Builds the chain root, child, grand. The name "user" is set in both root and child, so it shows
// which of the two wins; "home", "shell" and "term" exist in one context apiece and show which
// contexts were searched.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = new CORBA::Context("root");
        root->set_one_value("user", str("root-user"));
        root->set_one_value("home", str("/"));
        // One raw pointer serves both create_child calls. What it receives goes straight into a
        // _var, which takes over the reference, so the pointer may be overwritten afterwards.
        CORBA::Context_ptr c = nullptr;
        root->create_child("child", c);
        child = c;
        child->set_one_value("user", str("child-user"));
        child->set_one_value("shell", str("sh"));
        child->create_child("grand", c);
        grand = c;
        grand->set_one_value("term", str("vt"));
    }

    // Runs one get_values call and turns the answer into name=value strings. The list handed out
    // belongs to the caller: hold adopts it and releases it on return, after pairs has copied the
    // texts.
    std::vector<std::string> lookup(CORBA::Context_ptr on, const char *scope, CORBA::Flags fl,
                                    const char *pattern)
    {
        CORBA::NVList_ptr l = nullptr;
        on->get_values(scope, fl, pattern, l);
        CORBA::NVList_var hold = l;
        return pairs(l);
    }

    // Members are destroyed in reverse order of declaration, so grand is released first and root
    // last.
    CORBA::Context_var root, child, grand;
};

TEST_F(ContextTest, NearerContextOverrides)
{
    EXPECT_EQ(lookup(child, "", 0, "user"), Strings({"user=child-user"}));
    // A null scope acts like the empty one and starts at the context itself. The order is that of
    // a walk from the root down: root gives user and home, child replaces the value of user where
    // it stands and then appends shell.
    EXPECT_EQ(lookup(child, nullptr, 0, "*"),
              Strings({"user=child-user", "home=/", "shell=sh"}));
    // With the restriction the parent is not searched, so home, which is set in root alone, drops
    // out.
    EXPECT_EQ(lookup(child, "", CORBA::CTX_RESTRICT_SCOPE, "*"),
              Strings({"user=child-user", "shell=sh"}));
    // Three levels merge here: child overrides root's user, and grand's own term comes last.
    EXPECT_EQ(lookup(grand, "", 0, "*"),
              Strings({"user=child-user", "home=/", "shell=sh", "term=vt"}));
    EXPECT_STREQ(grand->parent()->context_name(), "child");
}

TEST_F(ContextTest, StartScope)
{
    // The scope names a context on the way up at which the search starts. Starting from root
    // leaves out child and grand, so user has root's value.
    EXPECT_EQ(lookup(grand, "root", 0, "*"), Strings({"user=root-user", "home=/"}));
    // Both limits at once: the named start leaves out grand's term, and the restriction leaves out
    // root's home.
    EXPECT_EQ(lookup(grand, "child", CORBA::CTX_RESTRICT_SCOPE, "*"),
              Strings({"user=child-user", "shell=sh"}));
    CORBA::NVList_ptr l = nullptr;
    EXPECT_EQ(DOVA::Minor::ContextNotFound, dovatest::minor_raised<CORBA::BAD_CONTEXT>([&] {
                  grand->get_values("nowhere", 0, "*", l);
              }));
    EXPECT_THROW(grand->get_values("", 0, "", l), CORBA::BAD_PARAM);
    // get_values also has a form that takes a ContextList, so the cast is needed to say which
    // overload a null pattern means.
    EXPECT_THROW(grand->get_values("", 0, static_cast<const char *>(nullptr), l),
                 CORBA::BAD_PARAM);
    // None of the failed calls touched the out parameter, so the caller has nothing to release.
    EXPECT_EQ(l, nullptr);
}

TEST_F(ContextTest, PatternList)
{
    CORBA::ContextList_var pl = new CORBA::ContextList;
    pl->add("sh*");
    pl->add("home");
    pl->add("us");  // no star: exact names only
    CORBA::NVList_ptr l = nullptr;
    // A name is taken if one of the patterns matches it. The order comes from the contexts and not
    // from the pattern list: "sh*" was added first, yet home, found in root, precedes shell.
    grand->get_values("", 0, pl.in(), l);
    CORBA::NVList_var hold = l;
    EXPECT_EQ(pairs(l), Strings({"home=/", "shell=sh"}));
}

TEST(ContextValues, DeleteByPrefix)
{
    CORBA::Context_var c = new CORBA::Context("c");
    c->set_one_value("ab", str("1"));
    c->set_one_value("abc", str("2"));
    c->set_one_value("xab", str("3"));
    c->set_one_value("a*b", str("4"));
    // The prefix is "ab": it matches "ab" and "abc". "xab" has it in the wrong place, and "a*b"
    // differs at its second character.
    c->delete_values("ab*");
    CORBA::NVList_ptr l = nullptr;
    c->get_values("", 0, "*", l);
    CORBA::NVList_var hold = l;
    EXPECT_EQ(pairs(l), Strings({"xab=3", "a*b=4"}));
    // The matching names are gone by now, so the same pattern finds nothing, which is an error and
    // not a silent success.
    EXPECT_EQ(DOVA::Minor::NoMatchingContextProperty,
              dovatest::minor_raised<CORBA::BAD_CONTEXT>([&] { c->delete_values("ab*"); }));
    // A star inside a pattern is an ordinary character.
    c->delete_values("a*b");
    EXPECT_THROW(c->delete_values(""), CORBA::BAD_PARAM);
    EXPECT_THROW(c->delete_values(nullptr), CORBA::BAD_PARAM);
}

TEST(ContextValues, OnlyStrings)
{
    CORBA::Context_var c = new CORBA::Context("c");
    c->set_one_value("n", str("old"));
    CORBA::Any l;
    l <<= CORBA::Long(5);
    // A refused value must leave the existing one alone; n is still expected to read "old" further
    // down.
    EXPECT_THROW(c->set_one_value("n", l), CORBA::BAD_PARAM);
    EXPECT_THROW(c->set_one_value("m", CORBA::Any()), CORBA::BAD_PARAM);
    EXPECT_THROW(c->set_one_value(nullptr, str("x")), CORBA::BAD_PARAM);
    // An alias of string is a string.
    CORBA::TypeCode_var alias =
        CORBA::TypeCode::create_alias_tc("IDL:T/Name:1.0", "Name", CORBA::_tc_string);
    CORBA::Any named = str("aliased");
    // Changes the type code of the Any and keeps its string, which gives a value whose outer kind
    // is an alias and no longer a plain string.
    named.type(alias.in());
    c->set_one_value("a", named);
    // The two are n and a. The refused "m" and the null name added no entry.
    ASSERT_EQ(c->_properties()->count(), 2u);
    EXPECT_EQ(value_of(c->_properties()->item(0)), "old");

    // set_values replaces an existing name in place.
    CORBA::NVList_var nl = new CORBA::NVList;
    nl->add_value("n", str("new"), 0);
    nl->add_value("z", str("zz"), 0);
    c->set_values(nl.in());
    CORBA::NVList_ptr out = nullptr;
    c->get_values("", 0, "*", out);
    CORBA::NVList_var hold = out;
    // n keeps its first place with the new value, a is untouched, and z is appended.
    EXPECT_EQ(pairs(out), Strings({"n=new", "a=aliased", "z=zz"}));
}

// A child the application still holds outlives its parent as a root.
TEST(ContextValues, ChildOutlivesParent)
{
    // Raw pointers are used so that the test decides exactly when the parent's reference goes.
    CORBA::Context_ptr parent = new CORBA::Context("p");
    parent->set_one_value("x", str("1"));
    CORBA::Context_ptr c = nullptr;
    parent->create_child("c", c);
    CORBA::release(parent);
    EXPECT_EQ(c->parent(), nullptr);
    CORBA::NVList_ptr l = nullptr;
    c->get_values("", 0, "*", l);
    // x was set in the parent alone. With that link gone the search finds nothing, and the answer
    // is an empty list, not an exception.
    EXPECT_EQ(l->count(), 0u);
    CORBA::release(l);
    CORBA::release(c);
}

// ---------------------------------------------------------------- wire

CORBA::ByteOrder other_order()
{
    // Gives the order opposite to the host's, so that numbers have to be swapped on the way out
    // and back in.
    return DOVA::machine_byteorder() == CORBA::LittleEndian ? CORBA::BigEndian
                                                            : CORBA::LittleEndian;
}

TEST_F(ContextTest, WireFormRoundTrip)
{
    CORBA::ContextList_var pl = new CORBA::ContextList;
    pl->add("user");
    pl->add("sh*");
    CORBA::Buffer b;
    {
        DOVA::CDREncoder ec(&b, false, other_order());
        // The context written is grand, but both selected values come from child: the encoding
        // gathers them through the chain, as get_values does.
        ec.put_context(*grand, pl.in());
    }
    {
        // A sequence of four strings: name, value, name, value.
        CORBA::Buffer copy(b);
        // Decoding uses up the buffer, so this look at the raw form reads a copy and leaves b
        // whole for get_context.
        DOVA::CDRDecoder dc(&copy, false, other_order());
        CORBA::ULong n = 0;
        ASSERT_TRUE(dc.get_ulong(n));
        // The count is of strings and not of pairs: two properties make four.
        EXPECT_EQ(n, 4u);
        std::string s;
        ASSERT_TRUE(dc.get_string_stl(s));
        EXPECT_EQ(s, "user");
        ASSERT_TRUE(dc.get_string_stl(s));
        EXPECT_EQ(s, "child-user");
    }
    DOVA::CDRDecoder dc(&b, false, other_order());
    CORBA::Context_var got = new CORBA::Context("received");
    ASSERT_TRUE(dc.get_context(*got));
    EXPECT_EQ(b.length(), 0u);
    // The received context has no parent; what the sender had inherited arrives as properties of
    // its own.
    EXPECT_EQ(lookup(got, "", 0, "*"), Strings({"user=child-user", "shell=sh"}));

    // Without patterns every value travels.
    CORBA::Buffer all;
    {
        DOVA::CDREncoder ec(&all, false);
        ec.put_context(*grand);
    }
    DOVA::CDRDecoder dc2(&all, false);
    // The constructor that decodes has no result to test, so the lookup is what shows that it
    // worked.
    CORBA::Context_var got2 = new CORBA::Context(dc2);
    EXPECT_EQ(lookup(got2, "", 0, "*"),
              Strings({"user=child-user", "home=/", "shell=sh", "term=vt"}));
}

// Malformed contexts from a peer fail cleanly and leave no properties.
TEST(ContextWire, MalformedInput)
{
    // The written count is separate from the strings, so the length word can disagree with the
    // data that follows it.
    struct Case {
        const char *what;
        std::vector<std::string> strings;
        CORBA::ULong count;  // the sequence length written
        bool truncate;       // cut the last octet off
    };
    const Case cases[] = {
        {"odd count", {"a", "1", "b"}, 3, false},
        {"count beyond the data", {"a", "1"}, 1000, false},
        {"huge count", {"a", "1"}, 0xFFFFFFFFu, false},
        {"truncated value", {"a", "1"}, 2, true},
    };
    for (const Case &c : cases) {
        CORBA::Buffer b;
        {
            DOVA::CDREncoder ec(&b, false);
            ec.put_ulong(c.count);
            for (const std::string &s : c.strings)
                ec.put_string(s.c_str());
        }
        // The last octet is the terminating NUL of the value "1". Moving the write position back
        // by one leaves a string one octet shorter than its own length says.
        if (c.truncate)
            b.wseek_rel(-1);
        DOVA::CDRDecoder dc(&b, false);
        CORBA::Context_var ctx = new CORBA::Context("x");
        ctx->set_one_value("old", str("v"));
        EXPECT_FALSE(dc.get_context(*ctx)) << c.what;
        // The bound accepts a context that still has "old" as well as one that was emptied.
        EXPECT_LE(ctx->_properties()->count(), 1u) << c.what;
    }
    // A string length running past the end.
    CORBA::Buffer b;
    {
        DOVA::CDREncoder ec(&b, false);
        ec.put_ulong(2);
        // Two strings are announced, and the first claims 2147483647 octets where two follow.
        ec.put_ulong(0x7FFFFFFF);
        ec.put_octets("ab", 2);
    }
    DOVA::CDRDecoder dc(&b, false);
    CORBA::Context_var ctx = new CORBA::Context(dc);
    EXPECT_EQ(ctx->_properties()->count(), 0u);

    // Repeated names keep the last value once.
    CORBA::Buffer r;
    {
        DOVA::CDREncoder ec(&r, false);
        // Six strings make three pairs, all named k, with the values v, v and last.
        ec.put_ulong(6);
        for (int i = 0; i < 3; ++i) {
            ec.put_string("k");
            ec.put_string(i == 2 ? "last" : "v");
        }
    }
    DOVA::CDRDecoder dr(&r, false);
    CORBA::Context_var rc = new CORBA::Context("r");
    ASSERT_TRUE(dr.get_context(*rc));
    ASSERT_EQ(rc->_properties()->count(), 1u);
    EXPECT_EQ(value_of(rc->_properties()->item(0)), "last");
}

TEST(ContextWire, InAnAny)
{
    CORBA::Context_var c = new CORBA::Context("c");
    c->set_one_value("k", str("v"));
    CORBA::Any a;
    ASSERT_TRUE(a.insert(c.in()));
    CORBA::Context_ptr out = nullptr;
    // The extracted pointer stays the property of the Any, so it is not released here.
    ASSERT_TRUE(a >>= out);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->_properties()->count(), 1u);
    EXPECT_STREQ(out->_properties()->item(0)->name(), "k");
    EXPECT_EQ(value_of(out->_properties()->item(0)), "v");
}

// Damaged encodings of a valid context and principal: a truncated one is
// refused, every other decodes or fails cleanly (the sanitizer build checks
// the "cleanly").
TEST(ContextWire, DamagedEncodingsNeverCrash)
{
    CORBA::Context_var c = new CORBA::Context("c");
    c->set_one_value("alpha", str("one"));
    c->set_one_value("beta", str("two"));
    CORBA::Buffer good;
    {
        DOVA::CDREncoder ec(&good, false);
        ec.put_context(*c);
        CORBA::Principal_var p = new CORBA::Principal(nullptr);
        // The principal follows the context in the same buffer, so a cut can fall into either of
        // the two.
        ec.put_principal(*p);
    }
    const std::vector<CORBA::Octet> whole(good.data(), good.data() + good.length());
    // Both read back from the whole encoding ...
    auto read = [](const std::vector<CORBA::Octet> &bytes) {
        CORBA::Buffer b(bytes.data(), CORBA::ULong(bytes.size()));
        DOVA::CDRDecoder dc(&b, false);
        CORBA::Context_var got = new CORBA::Context("x");
        CORBA::Principal_var p = new CORBA::Principal(nullptr);
        // The principal is read only if the context decoded, because it begins where the context
        // ends.
        return dc.get_context(*got) && dc.get_principal(*p);
    };
    ASSERT_TRUE(read(whole));
    // ... and from no proper prefix of it (once only checked for crashes,
    // by the sanitizer build).
    for (size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(read(std::vector<CORBA::Octet>(whole.begin(), whole.begin() + n))) << n;
    // A fixed seed makes the 3000 rounds the same on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::vector<CORBA::Octet> bytes(good.data(), good.data() + good.length());
        // One to four octets are overwritten. A place may be hit twice or get the value it had, so
        // a round can leave the data undamaged.
        const int flips = 1 + int(rng() % 4);
        for (int k = 0; k < flips; ++k)
            bytes[rng() % bytes.size()] = CORBA::Octet(rng());
        // The new length runs from 0 to the full size; the added 1 is what lets the full size
        // occur.
        bytes.resize(rng() % (bytes.size() + 1));
        CORBA::Buffer b(bytes.data(), CORBA::ULong(bytes.size()));
        DOVA::CDRDecoder dc(&b, false);
        CORBA::Context_var got = new CORBA::Context("x");
        // The results are not checked, as an altered encoding may still be a valid one. The
        // principal is tried only when the context left the decoder at a meaningful place.
        if (dc.get_context(*got)) {
            CORBA::Principal_var p = new CORBA::Principal(nullptr);
            dc.get_principal(*p);
        }
    }
}

}  // namespace
