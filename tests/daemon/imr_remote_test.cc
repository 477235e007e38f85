// A client of an Implementation Repository in another process (imr_host),
// through the generated stubs over IIOP.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <CORBA.h>

#include "remote/spawn.h"
#include "support/raw_peer.h"
#include "support/process_orb.h"
#include "support/raises.h"

using CORBA::ImplementationDef;

namespace {

// Port 0 leaves the system to pick a free port, so test programs that run at the same time do not
// compete for one number.
CORBA::ORB_ptr orb()
{
    return dovatest::process_orb({"-ORBIIOPAddr", "inet:127.0.0.1:0"});
}

// Gives nil when the host does not start, which the callers catch with ASSERT_NE. The reference
// arrives as a string the child process published under "repo"; the narrowed result belongs to the
// caller.
CORBA::ImplRepository_ptr start(dovatest::ServerProcess &host)
{
    if (!host.start(IMR_HOST, {"-ORBIIOPAddr", "inet:127.0.0.1:0"}))
        return nullptr;
    CORBA::Object_var o = orb()->string_to_object(host.refs["repo"].c_str());
    return CORBA::ImplRepository::_narrow(o.in());
}

ImplementationDef::ObjectInfoList objs(const char *id, const char *tag)
{
    ImplementationDef::ObjectInfoList l;
    l.length(1);
    l[0].repoid = id;
    // string_to_tag returns a heap object the caller owns, so the tag is copied into the list and
    // then deleted.
    ImplementationDef::ObjectTag *t = CORBA::ORB::string_to_tag(tag);
    l[0].tag = *t;
    delete t;
    return l;
}

TEST(ImplRepoRemote, RegistersFindsChangesAndDestroys)
{
    dovatest::ServerProcess host, fresh;
    CORBA::ImplRepository_var repo = start(host);
    ASSERT_NE(nullptr, repo.in());
    CORBA::ImplementationDef_var a =
        repo->create(ImplementationDef::ActivateShared, objs("IDL:A:1.0", ""), "srv", "/bin/srv -v");
    CORBA::ImplementationDef_var b =
        repo->create(ImplementationDef::ActivateLibrary, objs("IDL:B:*", "k1"), "lib", "/lib/x.so");
    // The pattern IDL:B:* covers version 2.0 while IDL:A:1.0 does not, so one entry comes back.
    // Equivalence is asked of the reference, since the stub found need not be the same pointer as
    // b.
    CORBA::ImplRepository::ImplDefSeq_var found = repo->find_by_repoid("IDL:B:2.0");
    ASSERT_EQ(1u, found->length());
    EXPECT_TRUE(found[0]->_is_equivalent(b.in()));
    a->command("/bin/srv -q");
    a->mode(ImplementationDef::ActivatePersistent);
    // Read back from the servant after both changes: name, new mode, quoted command, repository
    // id. The empty tag adds nothing to the text.
    CORBA::String_var text = a->tostring();
    EXPECT_STREQ("srv persistent '/bin/srv -q' IDL:A:1.0", text.in());
    // A refusal of the servant reaches the client as it was raised.
    EXPECT_EQ(0u, dovatest::minor_raised<CORBA::BAD_PARAM>([&] { a->command("x\ny"); }));

    // Every entry, written and read back in a fresh repository.
    CORBA::ImplRepository_var other = start(fresh);
    ASSERT_NE(nullptr, other.in());
    CORBA::ImplRepository::ImplDefSeq_var all = repo->find_all();
    ASSERT_EQ(2u, all->length());
    // Text restored in the second process must print as the same text, and mode and tag must
    // survive as well. One entry has an empty tag and the other has k1.
    for (CORBA::ULong i = 0; i < all->length(); ++i) {
        CORBA::String_var t = all[i]->tostring();
        CORBA::ImplementationDef_var back = other->restore(t.in());
        CORBA::String_var t2 = back->tostring();
        EXPECT_STREQ(t.in(), t2.in());
        EXPECT_EQ(all[i]->mode(), back->mode());
        ImplementationDef::ObjectInfoList_var o1 = all[i]->objs(), o2 = back->objs();
        ASSERT_EQ(o1->length(), o2->length());
        EXPECT_TRUE(o1[0].tag == o2[0].tag);
    }

    repo->destroy(a.in());
    found = repo->find_by_name("srv");
    EXPECT_EQ(0u, found->length());
    // Assigning to found frees the sequence it held; of the two entries, b is left.
    found = repo->find_all();
    EXPECT_EQ(1u, found->length());
    host.stop();
    fresh.stop();
}

}  // namespace

namespace {

// The daemon's one-way operations go out without waiting: a peer that
// takes the connection and never answers does not hold them.
TEST(ImplRepoRemote, OneWayOperationsDoNotWait)
{
    CORBA::UShort port = 0;
    int fd = dovatest::listener(port);
    ASSERT_GE(fd, 0);
    const std::string loc = "corbaloc::127.0.0.1:" + std::to_string(port) + "/Mediator";
    CORBA::Object_var o = orb()->string_to_object(loc.c_str());
    // With the interface's id in the reference, _narrow can accept it without asking the peer,
    // which would not answer.
    o->_ior()->objid("IDL:omg.org/CORBA/OAMediator:1.0");
    CORBA::OAMediator_var med = CORBA::OAMediator::_narrow(o.in());
    ASSERT_NE(nullptr, med.in());
    med->activate_obj(CORBA::Object::_nil(), 1);
    med->deactivate_impl(1);
    // A second reference to the same address, because the id of the first now names OAMediator.
    CORBA::Object_var so = orb()->string_to_object(loc.c_str());
    so->_ior()->objid("IDL:omg.org/CORBA/OAServer:1.0");
    CORBA::OAServer_var server = CORBA::OAServer::_narrow(so.in());
    ASSERT_NE(nullptr, server.in());
    server->impl_inactive();
    close(fd);
}

}  // namespace

// A user exception the repository's interface does not declare, from a
// peer that answers every request with one: the stubs raise UNKNOWN minor
// 0, COMPLETED_NO.
TEST(ImplRepoRemote, APeersUndeclaredUserExceptionIsUnknownNotCompleted)
{
    using CORBA::Octet;
    using CORBA::ULong;
    dovatest::FakePeer peer([](const std::vector<Octet> &m) {
        std::vector<std::vector<Octet>> out;
        // In a GIOP message byte 5 is the minor version, byte 7 the message type (0 is Request),
        // and the body starts at byte 12. Anything but a Request gets no answer.
        if (m[7] != 0)
            return out;
        ULong id = 0, word = 0;
        std::vector<ULong> head;
        if (m[5] == 0) {
            // GIOP 1.0: no service contexts before the request id.
            std::memcpy(&word, &m[12], 4);
            // A service context would move the request id away from byte 16.
            if (word != 0)
                return out;
            std::memcpy(&id, &m[16], 4);
            // Status 1 is a user exception; 1.0 puts the context count before the request id, 1.2
            // puts it last.
            head = {0, id, 1};
        } else {
            std::memcpy(&id, &m[12], 4);
            head = {id, 1, 0};
        }
        std::vector<Octet> r = dovatest::msg12(1, head);
        r[5] = m[5];
        const std::string ex = "IDL:Other/Oops:1.0";
        // A CDR string counts its NUL: 18 characters give a length of 19.
        const ULong len = ULong(ex.size() + 1);
        const Octet *lp = reinterpret_cast<const Octet *>(&len);
        r.insert(r.end(), lp, lp + 4);
        r.insert(r.end(), ex.begin(), ex.end());
        r.push_back(0);
        // The size field leaves out the 12-byte header and can be set once the exception id is
        // appended.
        const ULong size = ULong(r.size() - 12);
        std::memcpy(&r[8], &size, 4);
        out.push_back(r);
        return out;
    });
    CORBA::Object_var o = peer.ref(orb());
    o->_ior()->objid("IDL:omg.org/CORBA/ImplRepository:1.0");
    CORBA::ImplRepository_var repo = CORBA::ImplRepository::_unchecked_narrow(o.in());
    ASSERT_NE(nullptr, repo.in());
    try {
        CORBA::ImplRepository::ImplDefSeq_var found = repo->find_by_name("x");
        ADD_FAILURE() << "the call succeeded";
    } catch (const CORBA::UNKNOWN &u) {
        EXPECT_EQ(0u, u.minor());
        EXPECT_EQ(CORBA::COMPLETED_NO, u.completed());
    }
    // The call was served over one connection; a retry on a new one would raise the count.
    EXPECT_EQ(1, peer.accepted());
}
