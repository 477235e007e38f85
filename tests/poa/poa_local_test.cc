// The POA of a process without an IIOP server: its references carry a
// local profile behind the key-less code-sets profile, and the process
// still calls its own objects by them.
#include <gtest/gtest.h>

#include "iiop.h"
#include "orb_services.h"
#include "poa_fixture.h"
#include "support/process_orb.h"

using namespace poatest;

namespace {

TEST(PoaWithoutIiopServer, ObjectsOfTheRootPoaAreCalledFromTheirOwnProcess)
{
    // The first ORB of the process is made here, with these options.
    dovatest::process_orb({"-ORBNoIIOPServer"});
    ASSERT_EQ(nullptr, DOVA::process_iiop_server());
    PortableServer::POAManager_var m = root()->the_POAManager();
    m->activate();
    EchoImpl *e = new EchoImpl;
    PortableServer::ObjectId_var id = root()->activate_object(e);
    e->_remove_ref();
    CORBA::Object_var ref = root()->id_to_reference(id.in());
    // Once the POA read the key of the first profile, which has none here.
    ASSERT_EQ(CORBA::IORProfile::TAG_MULTIPLE_COMPONENTS, ref->_ior()->get_profile(0)->id());
    PortableServer::ObjectId_var back;
    ASSERT_NO_THROW(back = root()->reference_to_id(ref.in()));
    EXPECT_EQ(text(id.in()), text(back.in()));
    PortableServer::ServantBase_var s = root()->reference_to_servant(ref.in());
    EXPECT_EQ(e, s.in());
    EXPECT_EQ(42, dii_ping(ref.in(), 41));
    // From the reference's string form too.
    CORBA::String_var str = orb()->object_to_string(ref.in());
    CORBA::Object_var again = orb()->string_to_object(str.in());
    EXPECT_EQ(3, dii_ping(again.in(), 2));
    PoaTest::Echo_var echo = PoaTest::Echo::_narrow(again.in());
    ASSERT_FALSE(CORBA::is_nil(echo.in()));
    EXPECT_EQ(6, echo->ping(5));
}

}  // namespace
