// The minor code table and its reason texts.
#include <dova/minor.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

using CORBA::ULong;

namespace {

struct Row {
    const char *name;
    const char *repoid;
    ULong value;
    const char *reason;
};

#define ROW(name, exception, value, reason) \
    {#name, DOVA_SYSEX_REPOID(exception), DOVA::Minor::name, reason},
const Row rows[] = {DOVA_MINOR_LIST(ROW)};
#undef ROW

// A raise site must be able to tell its reason apart: no two rows share an
// exception and a value, and only Unspecified is 0.  Every code the
// library raises today is either 0 or one of the OMG's.
TEST(MinorTable, RowsAreDistinctAndOmgCoded)
{
    std::set<std::pair<std::string, ULong>> seen;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(seen.insert({r.repoid, r.value}).second);
        EXPECT_TRUE(CORBA::SystemException::_is_sysex(r.repoid) ||
                    std::string(r.name) == "Unspecified");
        if (r.value == 0) {
            EXPECT_STREQ("Unspecified", r.name);
        } else if ((r.value & 0xFFFFF000u) == CORBA::OMGVMCID) {
            EXPECT_NE(0u, r.value & 0xFFFu);  // the library's own codes are plain numbers
        }
        EXPECT_STREQ(r.reason, DOVA::minor_reason(r.repoid, r.value));
    }
    EXPECT_EQ(0x4F4D0000u, CORBA::OMGVMCID);
}

TEST(MinorTable, ReasonDependsOnTheException)
{
    struct Case {
        const char *repoid;
        ULong minor;
        const char *reason;  // null: not in the table
    } cases[] = {
        {"IDL:omg.org/CORBA/BAD_INV_ORDER:1.0", 0x4F4D0004, "ORB has shut down"},
        {"IDL:omg.org/CORBA/MARSHAL:1.0", 0x4F4D0004, "attempt to marshal local object"},
        {"IDL:omg.org/CORBA/TRANSIENT:1.0", 0x4F4D0004, nullptr},
        {"IDL:omg.org/CORBA/BAD_PARAM:1.0", 4, nullptr},
        {"IDL:omg.org/CORBA/TRANSIENT:1.0", 0, "no further detail"},
        {nullptr, 0, "no further detail"},
        {nullptr, 0x4F4D0004, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.repoid ? c.repoid : "(null)");
        const char *r = DOVA::minor_reason(c.repoid, c.minor);
        if (c.reason)
            EXPECT_STREQ(c.reason, r);
        else
            EXPECT_EQ(nullptr, r);
    }
    CORBA::BAD_INV_ORDER ex(DOVA::Minor::OrbShutDown, CORBA::COMPLETED_NO);
    EXPECT_STREQ("ORB has shut down", DOVA::minor_reason(ex));
}

}  // namespace
