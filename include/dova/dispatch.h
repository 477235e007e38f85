// The event loop of the library: sockets waiting for input, for room to
// write or for out-of-band data, and one-shot timers, each registered with a
// callback object.  One turn waits for the registered descriptors or for the
// first timer, calls the callbacks of the ready descriptors, then fires the
// timers that are due.
#ifndef DOVA_DISPATCH_H
#define DOVA_DISPATCH_H

#include <dova/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <poll.h>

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

namespace DOVA {

// The dispatcher of the ORB, built on poll(2): any descriptor number works
// and there is no limit on the number watched.  The poll array is kept up to
// date as registrations change, and timers are held in due order, so a turn
// costs the poll itself plus the ready descriptors and the due timers.
//
// Threads: everything is for the dispatcher's own thread, except
// wakeup(), tm_event() and remove(cb, EvTimer), which take the process mutex
// (OSMisc::SignalMutex) and may be called from a watcher thread; a timer
// added that way wakes a turn that is waiting, so its callback runs soon on
// the dispatcher's thread.
class SelectDispatcher : public CORBA::Dispatcher {
public:
    SelectDispatcher();
    ~SelectDispatcher() override;

    void rd_event(CORBA::DispatcherCallback *cb, CORBA::Long fd) override;
    void wr_event(CORBA::DispatcherCallback *cb, CORBA::Long fd) override;
    void ex_event(CORBA::DispatcherCallback *cb, CORBA::Long fd) override;
    void tm_event(CORBA::DispatcherCallback *cb, CORBA::ULong tmout) override;
    void remove(CORBA::DispatcherCallback *cb, Event e) override;
    void run(CORBA::Boolean infinite = CORBA::TRUE) override;
    void move(CORBA::Dispatcher *other) override;
    CORBA::Boolean idle() const override;

    void block(CORBA::Boolean b) override;
    CORBA::Boolean isblocking() override;

    void wakeup() override;

protected:
    // Milliseconds of the clock the timers run on (monotonic by default);
    // only differences matter.  A reading below the previous one charges no
    // time to the timers.
    virtual CORBA::LongLong clock_ms() const;

private:
    SelectDispatcher(const SelectDispatcher &) = delete;
    SelectDispatcher &operator=(const SelectDispatcher &) = delete;

    struct FileEvent {
        Event kind;
        CORBA::Long fd;
        CORBA::DispatcherCallback *cb;
        bool deleted;            // removed during a callback pass
        CORBA::ULongLong seq;    // registration order
        FileEvent *prev, *next;  // every entry, in registration order
        FileEvent *fd_next;      // entries on the same descriptor
        FileEvent *cb_prev, *cb_next;  // entries of the same callback
    };

    struct TimerKey {
        CORBA::LongLong due;  // on the dispatcher's timeline
        CORBA::ULongLong seq; // equal due times fire in registration order
        bool operator<(const TimerKey &o) const {
            return due < o.due || (due == o.due && seq < o.seq);
        }
    };
    struct TimerEvent {
        CORBA::DispatcherCallback *cb;
        TimerKey key;
        TimerEvent *cb_prev, *cb_next;  // timers of the same callback
    };
    typedef std::map<TimerKey, TimerEvent> TimerMap;

    // What is registered for one callback, so remove() touches only its
    // own entries.
    struct CbInfo {
        FileEvent *files = nullptr;
        TimerEvent *timers = nullptr;
    };
    typedef std::unordered_map<CORBA::DispatcherCallback *, CbInfo> CbMap;

    // One poll entry per distinct descriptor.
    struct Slot {
        FileEvent *head;
        CORBA::ULong count[3];  // registrations for read, write, except
        bool muted;             // poll reports a condition nobody takes
    };

    void turn();
    void handle_ready(int n);
    void fire_timers();
    int sleeptime() const;
    void update_time() const;

    void add_file(Event kind, CORBA::DispatcherCallback *cb, CORBA::Long fd);
    void drop_file(FileEvent *e);
    void slot_changed(size_t idx);
    void drop_timer(TimerMap::iterator it);
    CbInfo &cbinfo(CORBA::DispatcherCallback *cb);
    void cbinfo_release(CbMap::iterator it);
    void free_graveyard();
    std::vector<FileEvent *> *ready_buffer(size_t depth);
    void drain_wakeup();

    // Descriptors: registration list, poll array and its slots.
    FileEvent *_head, *_tail;
    mutable std::vector<struct pollfd> _pfds;  // [0] is the wake-up descriptor
    std::vector<Slot> _slots;                  // parallel to _pfds
    std::unordered_map<CORBA::Long, size_t> _fdslot;  // descriptor -> slot
    std::vector<FileEvent *> _graveyard;       // removed during a pass
    std::vector<std::unique_ptr<std::vector<FileEvent *>>> _ready;  // per depth
    CORBA::Long _lockdepth;                    // callback passes under way

    // Timers and the per-callback index.
    TimerMap _timers;
    std::vector<TimerMap::node_type> _spare_timers;
    CbMap _cbs;
    std::vector<CbMap::node_type> _spare_cbs;
    CORBA::ULongLong _seq;

    // The timeline: advanced by the clock's forward steps only.
    mutable CORBA::LongLong _now;
    mutable CORBA::LongLong _last;
    mutable bool _noclock;

    int _wakefd;  // eventfd (or the write end of a pipe, see _wakerd)
    int _wakerd;  // read end; equal to _wakefd for an eventfd
    std::atomic<bool> _polling;  // a turn is in poll(): timers must wake it
    bool _dying;

    static bool _isblocking;
};

}  // namespace DOVA

#endif
