// The root POA's end: destroyed with every POA below it, and what the
// requests that still reach it get.
#include <gtest/gtest.h>

#include "poa_fixture.h"
#include "poa_impl.h"

using namespace poatest;

namespace {

TEST(RootPoa, DestroyTakesEveryPoaAndAnswersLateRequests)
{
    PortableServer::POAManager_var m = root()->the_POAManager();
    m->activate();
    PortableServer::POA_var a = child(root(), "a", "");
    PortableServer::POA_var b = child(a.in(), "b", "");
    EchoImpl *s = new EchoImpl;
    CORBA::Object_var ref = root()->servant_to_reference(s);
    CORBA::Object_var target = plain(ref.in());
    auto *impl = dynamic_cast<DOVAPOA::POA_impl *>(root());
    ASSERT_NE(nullptr, impl);
    const size_t adapters = orb()->adapters().size();

    root()->destroy(CORBA::TRUE, CORBA::FALSE);
    EXPECT_EQ(adapters - 1, orb()->adapters().size());
    EXPECT_TRUE(dynamic_cast<DOVAPOA::POA_impl *>(b.in())->destroyed());
    EXPECT_EQ(1, s->_refcount());
    // A request that still reaches the destroyed root once waited for ever
    // in a queue nobody ran, and the root's destructor asserted on it.
    dovatest::TestRequest *req = new dovatest::TestRequest("ping");
    CORBA::ORBInvokeRec *rec = orb()->new_orbid();
    rec->init_invoke(orb(), target.in(), req, nullptr, CORBA::TRUE, nullptr, impl);
    impl->invoke(rec, target.in(), req, nullptr, CORBA::TRUE);
    EXPECT_EQ(CORBA::InvSysEx, collect(rec));
    EXPECT_EQ("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", req->exception_id());
    EXPECT_EQ(DOVA::Minor::PoaDestroyed, req->minor());
    CORBA::release(req);
    // Nobody serves the object any more.
    req = new dovatest::TestRequest("ping");
    EXPECT_EQ(CORBA::InvSysEx, collect(send(target.in(), req)));
    EXPECT_EQ("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", req->exception_id());
    CORBA::release(req);
    s->_remove_ref();
}

}  // namespace
