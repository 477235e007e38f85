// What tests of transports need around a dispatcher: a callback that counts
// the events it hears, and one short dispatcher turn.
#ifndef DOVA_TEST_TRANSPORT_EVENTS_H
#define DOVA_TEST_TRANSPORT_EVENTS_H

#include <dova/dispatch.h>
#include <dova/transport.h>

namespace dovatest {

// Counts the events reported to it and remembers the last transport.
struct Counter : CORBA::TransportCallback {
    int reads = 0, writes = 0, removes = 0;
    CORBA::Transport *last = nullptr;
    void callback(CORBA::Transport *t, Event ev) override
    {
        last = t;
        if (ev == Read)
            ++reads;
        else if (ev == Write)
            ++writes;
        else
            ++removes;
    }
};

// One dispatcher turn that waits at most ms milliseconds.
inline void one_turn(CORBA::Dispatcher &d, CORBA::ULong ms = 20)
{
    struct Tick : CORBA::DispatcherCallback {
        void callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event) override {}
    } t;
    d.tm_event(&t, ms);
    d.run(CORBA::FALSE);
    d.remove(&t, CORBA::Dispatcher::EvTimer);
}

}  // namespace dovatest

#endif
