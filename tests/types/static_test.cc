// CORBA::StaticAny: ownership of its value, copying, assignment, the
// direction flags, and marshalling through its marshaller.
#include <dova/cdr.h>
#include <dova/static.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

typedef std::vector<Octet> Bytes;

// Counts what it creates and frees, over values held as Long.
class CountingLong : public StaticTypeInfo {
public:
    int live = 0;
    StaticValueType create() override
    {
        ++live;
        return new Long(0);
    }
    void assign(StaticValueType d, const StaticValueType s) override
    {
        *static_cast<Long *>(d) = *static_cast<const Long *>(s);
    }
    void free(StaticValueType v) override
    {
        --live;
        delete static_cast<Long *>(v);
    }
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        return dc.get_long(*static_cast<Long *>(v));
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        ec.put_long(*static_cast<Long *>(v));
    }
    ~CountingLong() override {}
};

Long get(const StaticAny &sa)
{
    return *static_cast<Long *>(sa.value());
}

}  // namespace

TEST(StaticAny, UnsetValueIsMarshalledAsDefaultAndThenOwned)
{
    CountingLong m;
    {
        StaticAny sa(&m);
        EXPECT_EQ(sa.value(), nullptr);
        CDREncoder ec(new Buffer, true, LittleEndian);
        EXPECT_TRUE(sa.marshal(ec));
        EXPECT_EQ(ec.buffer()->length(), 4u);
        EXPECT_EQ(*reinterpret_cast<const Long *>(ec.buffer()->data()), 0);
        ASSERT_NE(sa.value(), nullptr);
        EXPECT_EQ(m.live, 1);
    }
    EXPECT_EQ(m.live, 0);  // owned, so freed
}

TEST(StaticAny, DemarshalCreatesAnOwnedValue)
{
    CountingLong m;
    {
        StaticAny sa(&m);
        Long five = 5;
        Buffer b(&five, 4);
        CDRDecoder dc(&b, false);
        EXPECT_TRUE(sa.demarshal(dc));
        EXPECT_EQ(get(sa), 5);
        EXPECT_FALSE(sa.demarshal(dc));  // nothing left; the value stays owned
    }
    EXPECT_EQ(m.live, 0);
}

TEST(StaticAny, CallersValueIsNotFreed)
{
    Long mine = 9;
    {
        StaticAny sa(_stc_long, &mine);
        Long seven = 7;
        Buffer b(&seven, 4);
        CDRDecoder dc(&b, false);
        EXPECT_TRUE(sa.demarshal(dc));
        EXPECT_EQ(sa.value(), &mine);
    }
    EXPECT_EQ(mine, 7);
}

TEST(StaticAny, CopyConstruction)
{
    CountingLong m;
    {
        Long v = 3;
        StaticAny a(&m, &v);
        a.flags(4);
        StaticAny b(a);
        EXPECT_EQ(b.type(), &m);
        EXPECT_NE(b.value(), &v);
        EXPECT_EQ(get(b), 3);
        EXPECT_EQ(b.flags(), 0u);  // flags are not copied
        EXPECT_EQ(m.live, 1);

        StaticAny empty(&m);
        StaticAny c(empty);
        EXPECT_EQ(c.value(), nullptr);
        CDREncoder ec;
        c.marshal(ec);  // makes a value that c owns
        EXPECT_EQ(m.live, 2);
    }
    EXPECT_EQ(m.live, 0);
}

TEST(StaticAny, Assignment)
{
    CountingLong m;
    {
        Long five = 5, six = 6;
        StaticAny a(&m, &five);
        StaticAny b(&m, &six);
        a = b;  // both have values: assigned in place
        EXPECT_EQ(a.value(), &five);
        EXPECT_EQ(five, 6);

        StaticAny none(&m);
        a = none;  // reset to the default
        EXPECT_EQ(a.value(), &five);
        EXPECT_EQ(five, 0);
        EXPECT_EQ(m.live, 0);

        StaticAny c(&m);
        c = b;  // copy, owned
        EXPECT_NE(c.value(), &six);
        EXPECT_EQ(get(c), 6);
        EXPECT_EQ(m.live, 1);

        StaticAny d(&m);
        d = none;  // nothing on either side
        EXPECT_EQ(d.value(), nullptr);
        d = d;
        c = c;
        EXPECT_EQ(get(c), 6);
    }
    EXPECT_EQ(m.live, 0);
}

TEST(StaticAnyDeathTest, AssignmentAcrossMarshallersIsAnInternalError)
{
    Long l = 1;
    Short s = 2;
    StaticAny a(_stc_long, &l);
    StaticAny b(_stc_short, &s);
    EXPECT_DEATH(a = b, "");
}

TEST(StaticAny, RetnHandsTheValueOver)
{
    CountingLong m;
    void *v;
    {
        StaticAny sa(&m);
        CDREncoder ec;
        sa.marshal(ec);
        v = sa._retn();
        EXPECT_EQ(sa.value(), nullptr);
    }
    EXPECT_EQ(m.live, 1);  // not freed with the StaticAny
    EXPECT_EQ(*static_cast<Long *>(v), 0);
    m.free(v);
}

TEST(StaticAny, ValueReplacementFreesAnOwnedValue)
{
    CountingLong m;
    StaticAny sa(&m, m.create(), TRUE);
    EXPECT_EQ(m.live, 1);
    sa.value(&m, m.create(), TRUE);
    EXPECT_EQ(m.live, 1);
    Long mine = 1;
    sa.value(&m, &mine, FALSE);
    EXPECT_EQ(m.live, 0);
    sa.value(&m, m.create(), TRUE);
    EXPECT_EQ(m.live, 1);
    sa.value(_stc_long, nullptr);
    EXPECT_EQ(m.live, 0);
    EXPECT_EQ(sa.type(), _stc_long);

    // With strings: the owned slot and its string go together.
    StaticAny st(_stc_string);
    char *text = string_dup("old");
    void *slot = _stc_string->copy(&text);
    string_free(text);
    st.value(_stc_string, slot, TRUE);
    st.value(_stc_string, _stc_string->create(), TRUE);
    EXPECT_EQ(*static_cast<char **>(st.value()), nullptr);
}

TEST(StaticAny, ReleaseDropsTheHeldString)
{
    char *s = string_dup("in and out");
    StaticAny sa(_stc_string, &s);
    sa.flags(4);
    EXPECT_EQ(sa.flags(), 4u);
    sa.release();
    EXPECT_EQ(s, nullptr);  // dropped; the slot is the caller's and stays

    Long l = 4;
    StaticAny sl(_stc_long, &l);
    sl.release();  // plain values: nothing
    EXPECT_EQ(l, 4);
    StaticAny unset(_stc_string);
    unset.release();
}

TEST(StaticAny, TypeCodeIsTheMarshallers)
{
    StaticAny a(_stc_long);
    EXPECT_EQ(a.typecode(), _tc_long);
    CountingLong m;
    StaticAny b(&m);
    EXPECT_EQ(b.typecode(), nullptr);  // the base reports nil
}

TEST(StaticAny, BaseCopyIsCreateThenAssign)
{
    CountingLong m;
    Long v = 42;
    void *c = m.copy(&v);
    EXPECT_EQ(*static_cast<Long *>(c), 42);
    EXPECT_EQ(m.live, 1);
    m.release(c);  // the base does nothing
    EXPECT_EQ(*static_cast<Long *>(c), 42);
    m.free(c);
}

// Assigning into an owned string slot replaces the string without losing
// the old one (the sanitiser build reports a leak otherwise).
TEST(StaticAny, AssignmentOverAnOwnedString)
{
    char *one = string_dup("one");
    char *two = string_dup("two");
    StaticAny a(_stc_string, _stc_string->copy(&one), TRUE);
    StaticAny b(_stc_string, &two);
    a = b;
    EXPECT_STREQ(*static_cast<char **>(a.value()), "two");
    EXPECT_NE(*static_cast<char **>(a.value()), two);
    StaticAny none(_stc_string);
    a = none;
    EXPECT_EQ(*static_cast<char **>(a.value()), nullptr);  // the default: null
    string_free(one);
    string_free(two);
}
