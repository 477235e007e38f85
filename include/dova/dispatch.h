// The event loop of the library: sockets waiting for input, for room to
// write or for out-of-band data, and one-shot timers, each registered with a
// callback object.  One turn waits for the registered descriptors or for the
// first timer, calls the callbacks of the ready descriptors, then fires the
// timers that are due.
#ifndef DOVA_DISPATCH_H
#define DOVA_DISPATCH_H

#include <dova/types.h>

namespace CORBA {

class DispatcherCallback;

class Dispatcher {
public:
    enum Event {
        EvTimer = 0,   // a timer is due
        EvRead = 1,    // a descriptor is readable
        EvWrite = 2,   // a descriptor is writable
        EvExcept = 3,  // a descriptor has an exceptional condition
        EvAll = 4,     // in remove(): every registration of the callback
        EvRemove = 5,  // the dispatcher is destroyed with the callback registered
        EvMoved = 6    // registrations moved; the dispatcher argument is the new one
    };

    // Register interest in a descriptor until removed.  Registrations are
    // never merged: the same pair twice is called twice per turn.
    virtual void rd_event(DispatcherCallback *cb, Long fd) = 0;
    virtual void wr_event(DispatcherCallback *cb, Long fd) = 0;
    virtual void ex_event(DispatcherCallback *cb, Long fd) = 0;
    // One-shot timer: cb hears EvTimer once, about tmout milliseconds later.
    virtual void tm_event(DispatcherCallback *cb, ULong tmout) = 0;
    // EvTimer: every timer of cb; EvRead/EvWrite/EvExcept: every descriptor
    // registration of that kind; EvAll: both.  Safe from inside callbacks.
    virtual void remove(DispatcherCallback *cb, Event e) = 0;
    // One turn, or turns for ever when infinite.
    virtual void run(Boolean infinite = TRUE) = 0;
    // Hand every registration over to another dispatcher.
    virtual void move(Dispatcher *other) = 0;
    // True when no descriptor is ready (probed without waiting) and no timer
    // is due.
    virtual Boolean idle() const = 0;
    virtual ~Dispatcher();

    // The process-wide blocking flag read by the connections; the dispatcher
    // itself does not use it.
    virtual void block(Boolean b);
    virtual Boolean isblocking();

    // Make a turn that is waiting (or the next one to wait) return at once.
    // May be called from any thread and from a signal handler; the other
    // operations belong to the dispatcher's own thread unless the
    // implementation says otherwise.  A dispatcher that never waits needs
    // no wake-up.
    virtual void wakeup();
};

class DispatcherCallback {
public:
    virtual void callback(Dispatcher *d, Dispatcher::Event ev) = 0;
    virtual ~DispatcherCallback();
};

// Bounds a wait: done once the time-out has passed.  0 is done at once, a
// negative time-out never.  Lives on the stack of the waiting operation.
class Timeout : public DispatcherCallback {
public:
    Timeout(Dispatcher *d, Long tm);
    ~Timeout() override;

    Boolean done() const { return _done; }
    void callback(Dispatcher *d, Dispatcher::Event ev) override;

private:
    Timeout(const Timeout &) = delete;
    Timeout &operator=(const Timeout &) = delete;

    Boolean _done;
    Dispatcher *_disp;
    Boolean _armed;  // a timer is registered with _disp
};

}  // namespace CORBA

#endif
