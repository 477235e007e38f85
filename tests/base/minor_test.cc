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

// A raise site must be able to tell its reason apart, and a reader of a
// minor code must find one reason for it: no two rows share an exception
// and a value, only Unspecified is 0 (and the only row any exception may
// carry), every other row names a standard system exception, and its code
// is the OMG's or the library's own (or one of the repository's plain
// INTF_REPOS numbers).
TEST(MinorTable, RowsAreDistinct)
{
    std::set<std::pair<std::string, ULong>> seen;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(seen.insert({r.repoid, r.value}).second) << "exception and value taken";
        EXPECT_TRUE(CORBA::SystemException::_is_sysex(r.repoid));
        const bool unspecified = std::string(r.name) == "Unspecified";
        EXPECT_EQ(unspecified, r.value == 0);
        EXPECT_EQ(unspecified, std::string(r.repoid) == "IDL:omg.org/CORBA/SystemException:1.0");
        // The OMG's code set leaves the low 12 bits for the code.
        if ((r.value & 0xFFFFF000u) == CORBA::OMGVMCID) {
            EXPECT_NE(0u, r.value & 0xFFFu);
        }
        // Codes the OMG does not give come from the library's own set,
        // but for the Interface Repository's INTF_REPOS codes, plain
        // numbers below 4096 that its clients know as they are.
        const bool repository_code = std::string(r.repoid) == "IDL:omg.org/CORBA/INTF_REPOS:1.0" &&
                                     r.value < 0x1000u;
        if (!unspecified && !repository_code) {
            EXPECT_TRUE((r.value & 0xFFFFF000u) == CORBA::OMGVMCID ||
                        (r.value & 0xFFFFF000u) == DOVA::VMCID);
        }
        EXPECT_STREQ(r.reason, DOVA::minor_reason(r.repoid, r.value));
    }
    EXPECT_EQ(0x4F4D0000u, CORBA::OMGVMCID);
}

// The standard's minor codes for the situations the library reports,
// written out apart from the table: each carries OMGVMCID | n and belongs
// to the exception the standard raises it with.
TEST(MinorTable, StandardCodesAreOmgCoded)
{
    struct Standard {
        const char *name;
        ULong value;
        const char *repoid;
        ULong n;
    };
#define STD(name, exception, n) {#name, DOVA::Minor::name, DOVA_SYSEX_REPOID(exception), n}
    const Standard standard[] = {
        STD(UnlistedUserException, UNKNOWN, 1),
        STD(ValueFactoryFailure, BAD_PARAM, 1),
        STD(BadObjrefScheme, BAD_PARAM, 7),
        STD(BadObjrefAddress, BAD_PARAM, 8),
        STD(BadObjrefSyntax, BAD_PARAM, 9),
        STD(ObjrefNotResolved, BAD_PARAM, 10),
        STD(DuplicateUnionLabel, BAD_PARAM, 18),
        STD(IncompatibleUnionLabel, BAD_PARAM, 19),
        STD(NilInitialReference, BAD_PARAM, 27),
        STD(ContextNotFound, BAD_CONTEXT, 1),
        STD(NoMatchingContextProperty, BAD_CONTEXT, 2),
        STD(OrbShutDown, BAD_INV_ORDER, 4),
        STD(RequestAlreadySent, BAD_INV_ORDER, 10),
        STD(PolicyFactoryExists, BAD_INV_ORDER, 16),
        STD(UnknownOperation, BAD_OPERATION, 2),
        STD(NoValueFactory, MARSHAL, 1),
        STD(LocalObjectMarshal, MARSHAL, 4),
        STD(DiiOnLocalObject, NO_IMPLEMENT, 4),
        STD(LocalObjectOperation, NO_IMPLEMENT, 8),
    };
#undef STD
    for (const Standard &s : standard) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(CORBA::OMGVMCID | s.n, s.value);
        const Row *row = nullptr;
        for (const Row &r : rows)
            if (std::string(r.name) == s.name)
                row = &r;
        ASSERT_NE(nullptr, row);
        EXPECT_STREQ(s.repoid, row->repoid);
    }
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
        {"IDL:omg.org/CORBA/TRANSIENT:1.0", 0x4F4D0003, nullptr},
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
