// The poll(2) dispatcher behind CORBA::Dispatcher: what the ORB and the
// tests construct.  Private to the library; applications see only the
// interface in <dova/dispatch.h>.
#ifndef DOVA_OS_SELECT_DISPATCHER_H
#define DOVA_OS_SELECT_DISPATCHER_H

#include <dova/dispatch.h>

#include <atomic>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <poll.h>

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
