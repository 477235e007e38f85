// The key adapter finds a call's servant by the target's key, and follows
// every change of its table at once (it remembers its last lookup).
#include <gtest/gtest.h>

#include <CORBA.h>
#include <dova/key_adapter.h>
#include <dova/minor.h>

#include <functional>
#include "support/process_orb.h"

namespace {

// A dynamic servant that counts its calls.
class Counter : public CORBA::DynamicImplementation {
public:
    void invoke(CORBA::ServerRequest_ptr req, CORBA::Environment &) override
    {
        CORBA::NVList_ptr args;
        orb->create_list(0, args);
        req->params(args);
        ++calls;
    }
    CORBA::ORB_ptr orb = nullptr;
    int calls = 0;
};

CORBA::ORB_ptr the_orb()
{
    return dovatest::process_orb();
}

// The system exception's minor code a call of "tick" ended with; -1: none.
long call(CORBA::Object_ptr obj)
{
    CORBA::Request_var r = obj->_request("tick");
    try {
        r->invoke();
    } catch (const CORBA::OBJECT_NOT_EXIST &ex) {
        return long(ex.minor());
    } catch (const CORBA::SystemException &ex) {
        ADD_FAILURE() << ex._repoid() << " minor " << ex.minor();
        return -2;
    }
    return -1;
}

TEST(KeyAdapter, EveryChangeOfTheTableReachesTheNextCall)
{
    CORBA::ORB_ptr orb = the_orb();
    DOVA::KeyAdapter oa(orb);
    Counter first, second, other;
    first.orb = second.orb = other.orb = orb;
    CORBA::Object_var a = oa.serve("a", "IDL:Counter:1.0", &first);
    CORBA::Object_var b = oa.serve("b", "IDL:Counter:1.0", &other);
    // Each step changes the table after calls on "a" (found and
    // remembered); the next call on "a" must see the change.
    const struct {
        const char *step;
        std::function<void()> change;
        long minor;  // of OBJECT_NOT_EXIST; -1: served
        const Counter *by;
    } steps[] = {
        {"served", [] {}, -1, &first},
        {"withdrawn", [&] { oa.withdraw("a"); }, long(DOVA::Minor::Unspecified), nullptr},
        {"served by another", [&] { CORBA::release(oa.serve("a", "IDL:Counter:1.0", &second)); },
         -1, &second},
        {"withdrawn again", [&] { oa.withdraw("a"); }, long(DOVA::Minor::Unspecified), nullptr},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        s.change();
        const int before = s.by ? s.by->calls : 0;
        EXPECT_EQ(s.minor, call(a.in()));
        if (s.by) {
            EXPECT_EQ(before + 1, s.by->calls);
        }
        // A call on another object between two on "a".
        EXPECT_EQ(-1, call(b.in()));
        EXPECT_EQ(s.minor, call(a.in()));
    }
    EXPECT_EQ(0u, orb->pending_records());
}

}  // namespace
