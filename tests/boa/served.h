// A generated POA skeleton served through the key adapter's static entry,
// for the BOA tests' processes that have no POA of their own in play.
#ifndef DOVA_TESTS_BOA_SERVED_H
#define DOVA_TESTS_BOA_SERVED_H

#include <cstring>

#include <CORBA.h>

namespace boatest {

class Served : public CORBA::StaticImplementation {
public:
    explicit Served(PortableServer::StaticImplementation *s) : _s(s) {}
    void invoke(CORBA::StaticServerRequest *req, CORBA::Environment &) override
    {
        // A POA answers this one itself; the key adapter hands it on.
        if (std::strcmp(req->op_name(), "_non_existent") == 0) {
            CORBA::Boolean no = CORBA::FALSE;
            CORBA::StaticAny res(CORBA::_stc_boolean, &no);
            req->set_result(&res);
            if (req->read_args())
                req->write_results();
            return;
        }
        _s->invoke(req);
    }

private:
    PortableServer::StaticImplementation *_s;
};

}  // namespace boatest

#endif
