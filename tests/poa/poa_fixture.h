// What the POA tests share: the process ORB and root POA, a servant of the
// test interface that counts its life, POAs made from policy lists, and a
// way to send a request through the ORB and collect its refusal.
#ifndef DOVA_TESTS_POA_FIXTURE_H
#define DOVA_TESTS_POA_FIXTURE_H

#include <string>
#include <vector>

#include <CORBA.h>

#include "echo.h"
#include "support/test_adapter.h"

namespace poatest {

CORBA::ORB_ptr orb();
PortableServer::POA_ptr root();  // not duplicated

class EchoImpl : public virtual POA_PoaTest::Echo, public virtual PortableServer::RefCountServantBase {
public:
    EchoImpl() { ++alive; }
    ~EchoImpl() override { --alive; }

    CORBA::Long ping(CORBA::Long x) override;
    void note(CORBA::Long x) override { notes.push_back(x); }
    char *who() override;
    CORBA::Boolean deactivate_self() override;
    void fail(CORBA::Long how) override;

    static int alive;
    std::vector<CORBA::Long> notes;
};

// Policies by letter: T transient, P persistent, U unique, M multiple id,
// u user id, s system id, I implicit, i no implicit, R retain, N non-retain,
// A map only, D default servant, S servant manager.
CORBA::PolicyList *policies(PortableServer::POA_ptr poa, const char *letters);
PortableServer::POA_ptr child(PortableServer::POA_ptr parent, const char *name,
                              const char *letters, PortableServer::POAManager_ptr mgr = nullptr);

PortableServer::ObjectId *oid(const char *s);
std::string text(const PortableServer::ObjectId &id);

// Sends op through the ORB as a plain request; the record when it waits.
CORBA::ORBInvokeRec *send(CORBA::Object_ptr target, dovatest::TestRequest *req,
                          CORBA::Boolean response = CORBA::TRUE);
// Collects an answered record: the status.
CORBA::InvokeStatus collect(CORBA::ORBInvokeRec *rec);

// A reference of the same key without any collocated stub.
CORBA::Object_ptr plain(CORBA::Object_ptr obj);
// Echo::ping(x) on obj through the dynamic interface, so the ORB picks
// the adapter by the reference's key.
CORBA::Long dii_ping(CORBA::Object_ptr obj, CORBA::Long x);

}  // namespace poatest

#endif
