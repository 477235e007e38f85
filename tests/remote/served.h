// The static servant the key adapter calls, handing each request to a
// generated skeleton (on the stand-in servant bases), for the test servers.
#ifndef DOVA_TESTS_REMOTE_SERVED_H
#define DOVA_TESTS_REMOTE_SERVED_H

#include <CORBA.h>

namespace dovatest {

class Served : public CORBA::StaticImplementation {
public:
    explicit Served(PortableServer::StaticImplementation *s) : _s(s) {}
    void invoke(CORBA::StaticServerRequest *req, CORBA::Environment &) override
    {
        _s->invoke(req);
    }

private:
    PortableServer::StaticImplementation *_s;
};

}  // namespace dovatest

#endif
