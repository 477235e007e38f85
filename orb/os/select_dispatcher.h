// The epoll(7) dispatcher behind CORBA::Dispatcher: what the ORB and the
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
#include <sys/epoll.h>

namespace DOVA {

// The dispatcher of the ORB, built on epoll(7) with select's semantics: any
// descriptor number works and there is no limit on the number watched.  The
// registrations live in the kernel and change only when ours do, and timers
// are held in due order, so a turn costs the ready descriptors and the due
// timers, not the open ones.  Descriptors epoll refuses (regular files,
// ones already closed) are polled beside the epoll set, as select would.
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

    // What is registered on one distinct descriptor.
    struct Slot {
        FileEvent *head;
        CORBA::ULong count[3];  // registrations for read, write, except
        CORBA::ULong gen;       // tells a stale kernel report from this slot
        CORBA::ULong events;    // what the kernel watches, when inkernel
        bool inkernel;          // in the epoll set
        bool muted;             // reports a condition nobody takes
        long rindex;            // index in _rpfds when epoll refused it
        CORBA::Long fd;
        CORBA::ULong index;     // in _byindex, which kernel reports name
    };
    typedef std::unordered_map<CORBA::Long, Slot> SlotMap;

    void turn();
    void handle_ready(int nev, bool refused);
    void handle_reports(int nev, bool refused);
    unsigned take(Slot &s, CORBA::ULong re, std::vector<FileEvent *> &ready);
    // The slot a kernel report names, or null for a stale report.
    Slot *reported(uint64_t key) const;
    void fire_timers();
    int sleeptime() const;
    void update_time() const { update_time(clock_ms()); }
    // The same with a reading already taken.
    void update_time(CORBA::LongLong reading) const;
    // Records where the first timer is due on the clock itself (see
    // _due_clock); after every change of the first timer or the timeline.
    void note_first_due() const;
    // Runs the callbacks of a pass; ends the pass even when one throws.
    struct Pass;

    void add_file(Event kind, CORBA::DispatcherCallback *cb, CORBA::Long fd);
    void drop_file(FileEvent *e);
    void slot_changed(CORBA::Long fd, Slot &s, bool added);
    void refuse(CORBA::Long fd, Slot &s);
    void unrefuse(Slot &s);
    void mute(CORBA::Long fd, Slot &s);
    void rebuild();
    void drop_timer(TimerMap::iterator it);
    CbInfo &cbinfo(CORBA::DispatcherCallback *cb);
    void cbinfo_release(CbMap::iterator it);
    void free_graveyard();
    std::vector<FileEvent *> *ready_buffer(size_t depth);
    void drain_wakeup();

    // Descriptors: registration list, the epoll set and the slots.
    FileEvent *_head, *_tail;
    int _epfd;
    SlotMap _fdslot;                          // descriptor -> slot
    // Slots by the index their kernel reports carry, so a report finds its
    // slot without hashing; a freed index holds null until reused.
    std::vector<Slot *> _byindex;
    std::vector<CORBA::ULong> _freeindex;
    CORBA::ULong _slotgen;
    size_t _inkernel;                         // slots in the epoll set
    std::vector<struct epoll_event> _evs;     // one turn's reports
    // Refused descriptors, polled beside the epoll set ([0] is _epfd).
    mutable std::vector<struct pollfd> _rpfds;
    std::vector<std::pair<CORBA::Long, Slot *>> _rslots;  // parallel, [0] unused
    std::vector<FileEvent *> _graveyard;       // removed during a pass
    std::vector<std::unique_ptr<std::vector<FileEvent *>>> _ready;  // per depth
    CORBA::Long _lockdepth;                    // callback passes under way

    // Timers and the per-callback index.
    TimerMap _timers;
    // How many _timers holds, written under the process mutex and read
    // without it: a turn without timers neither takes the mutex to see
    // that nor reads the clock (see turn() for why a timer another thread
    // adds meanwhile is not missed).
    std::atomic<size_t> _ntimers;
    std::vector<TimerMap::node_type> _spare_timers;
    CbMap _cbs;
    std::vector<CbMap::node_type> _spare_cbs;
    CORBA::ULongLong _seq;

    // The timeline: advanced by the clock's forward steps only.
    mutable CORBA::LongLong _now;
    mutable CORBA::LongLong _last;
    mutable bool _noclock;
    // The first timer's due time as a reading of the clock, and the
    // reading it was worked out from (LLONG_MAX / LLONG_MIN: no timer).
    // A reading from _due_from up to below _due_clock proves that no timer
    // is due, without the mutex or the timeline; a lower reading (the
    // clock went back) or a later one takes the full road.  Written under
    // the process mutex whenever the first timer or the timeline changes.
    mutable std::atomic<CORBA::LongLong> _due_clock;
    mutable std::atomic<CORBA::LongLong> _due_from;

    int _wakefd;  // eventfd (or the write end of a pipe, see _wakerd)
    int _wakerd;  // read end; equal to _wakefd for an eventfd
    std::atomic<bool> _polling;  // a turn is waiting: timers must wake it
    bool _dying;

    static bool _isblocking;
};

}  // namespace DOVA

#endif
