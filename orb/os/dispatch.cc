// The epoll-based dispatcher, its timers, and CORBA::Timeout.
#include "select_dispatcher.h"

#include "os-misc.h"

#include <dova/logger.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ostream>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace CORBA {

Dispatcher::~Dispatcher() {}
void Dispatcher::block(Boolean) {}
Boolean Dispatcher::isblocking() { return FALSE; }
void Dispatcher::wakeup() {}

DispatcherCallback::~DispatcherCallback() {}

Timeout::Timeout(Dispatcher *d, Long tm)
    : _done(tm == 0), _disp(d), _armed(FALSE) {
    if (tm > 0) {
        _armed = TRUE;
        _disp->tm_event(this, ULong(tm));
    }
}

Timeout::~Timeout() {
    if (_armed)
        _disp->remove(this, Dispatcher::EvTimer);
}

void Timeout::callback(Dispatcher *d, Dispatcher::Event ev) {
    switch (ev) {
    case Dispatcher::EvTimer:
        _armed = FALSE;
        _done = TRUE;
        break;
    case Dispatcher::EvMoved:
        _disp = d;
        break;
    case Dispatcher::EvRemove:
        // The dispatcher is going away with our timer: there is nothing
        // left to remove, and it must not be touched again.
        _armed = FALSE;
        break;
    default:
        break;
    }
}

}  // namespace CORBA

namespace DOVA {

namespace {

// A callback's files and its timers are each a doubly linked list through
// cb_prev / cb_next, newest first.
template <class E> inline void cb_push(E *e, E *&head) {
    e->cb_prev = nullptr;
    e->cb_next = head;
    if (head)
        head->cb_prev = e;
    head = e;
}

template <class E> inline void cb_unlink(E *e, E *&head) {
    if (e->cb_prev)
        e->cb_prev->cb_next = e->cb_next;
    else
        head = e->cb_next;
    if (e->cb_next)
        e->cb_next->cb_prev = e->cb_prev;
}

// Which reports count as ready for each kind; the same sets the kernel uses
// to answer select(), so callbacks see select's semantics.  epoll's bits are
// poll's.
const short kReadSet = POLLIN | POLLHUP | POLLERR;
const short kWriteSet = POLLOUT | POLLERR;
const short kExceptSet = POLLPRI;
const short kConditions = POLLHUP | POLLERR | POLLNVAL;

inline unsigned kind_index(CORBA::Dispatcher::Event k) {
    return unsigned(k) - unsigned(CORBA::Dispatcher::EvRead);
}

// Kinds (bit per kind_index) that a poll result makes ready.
inline unsigned ready_kinds(short re) {
    if (re & POLLNVAL)
        re |= POLLERR;  // a closed descriptor: let its owners find out
    return ((re & kReadSet) ? 1u : 0u) | ((re & kWriteSet) ? 2u : 0u) |
           ((re & kExceptSet) ? 4u : 0u);
}

static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT &&
                  EPOLLPRI == POLLPRI && EPOLLERR == POLLERR &&
                  EPOLLHUP == POLLHUP,
              "epoll reports in poll's bits");

inline CORBA::ULong want_events(const CORBA::ULong count[3]) {
    return (count[0] ? EPOLLIN : 0u) | (count[1] ? EPOLLOUT : 0u) |
           (count[2] ? EPOLLPRI : 0u);
}

// A kernel report names its slot by index and generation: a report left
// from a description closed under us (its duplicate keeps it in the set)
// then never reaches a later slot, on the same number or the same index.
const uint64_t kWakeKey = ~uint64_t(0);
inline uint64_t slot_key(CORBA::ULong index, CORBA::ULong gen) {
    return (uint64_t(gen) << 32) | index;
}

// The wait of a turn as the system call itself: the C library's
// epoll_wait is a cancellation point, which in a process with threads
// costs two more calls per turn, and the ORB never cancels a thread.
inline int wait_reports(int epfd, struct epoll_event *evs, int n, int ms) {
#if DOVA_DIRECT_SYSCALLS
    return int(::syscall(SYS_epoll_wait, epfd, evs, n, ms));
#else
    return ::epoll_wait(epfd, evs, n, ms);
#endif
}

const size_t kMaxSpare = 64;
const int kIdleSleep = 1000;  // ms per turn without timers
const size_t kMinReports = 64;

}  // namespace

bool SelectDispatcher::_isblocking = false;

SelectDispatcher::SelectDispatcher()
    : _head(nullptr), _tail(nullptr), _epfd(-1), _slotgen(0), _inkernel(0),
      _lockdepth(0), _ntimers(0), _seq(0), _now(0),
      _last(0), _noclock(true), _due_clock(LLONG_MAX), _due_from(LLONG_MIN),
      _wakefd(-1), _wakerd(-1), _polling(false),
      _dying(false) {
    _wakefd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_wakefd >= 0) {
        _wakerd = _wakefd;
    } else {
        int p[2];
        if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
            _wakerd = p[0];
            _wakefd = p[1];
        }
    }
    _epfd = ::epoll_create1(EPOLL_CLOEXEC);
    if (_epfd < 0 && Logger::IsLogged(Logger::Error))
        Logger::Stream(Logger::Error)
            << "Error: dispatcher: epoll_create1 failed (errno " << errno
            << ")" << std::endl;
    if (_epfd >= 0 && _wakerd >= 0) {
        struct epoll_event ev;
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeKey;
        ::epoll_ctl(_epfd, EPOLL_CTL_ADD, _wakerd, &ev);
    }
    _evs.resize(kMinReports);
    // [0] stands for the epoll set when refused descriptors are polled.
    struct pollfd pfd;
    pfd.fd = _epfd;
    pfd.events = POLLIN;
    pfd.revents = 0;
    _rpfds.push_back(pfd);
    _rslots.emplace_back(-1, nullptr);
}

SelectDispatcher::~SelectDispatcher() {
    // Every callback still registered hears EvRemove: descriptors first, in
    // registration order, then timers in due order.  A callback may remove
    // other registrations (or delete other callbacks that do) meanwhile, so
    // each entry is taken off before its callback runs.
    SignalBlocker sb;
    _dying = true;
    while (_head) {
        CORBA::DispatcherCallback *cb = _head->cb;
        drop_file(_head);
        sb.unblock();
        cb->callback(this, EvRemove);
        sb.block();
    }
    while (!_timers.empty()) {
        CORBA::DispatcherCallback *cb = _timers.begin()->second.cb;
        drop_timer(_timers.begin());
        sb.unblock();
        cb->callback(this, EvRemove);
        sb.block();
    }
    _lockdepth = 0;
    free_graveyard();
    if (_wakerd >= 0 && _wakerd != _wakefd)
        ::close(_wakerd);
    if (_wakefd >= 0)
        ::close(_wakefd);
    if (_epfd >= 0)
        ::close(_epfd);
}

CORBA::LongLong SelectDispatcher::clock_ms() const {
    return OSMisc::monotonic_ms();
}

void SelectDispatcher::block(CORBA::Boolean b) { _isblocking = b; }
CORBA::Boolean SelectDispatcher::isblocking() { return _isblocking; }

// ---------------------------------------------------------------- wake-up

void SelectDispatcher::wakeup() {
    // write() is async-signal-safe and thread-safe; a full pipe or a
    // saturated counter already means "wake up".
    if (_wakefd < 0)
        return;
    int saved = errno;
    if (_wakefd == _wakerd) {
        uint64_t one = 1;
        ssize_t r = ::write(_wakefd, &one, sizeof one);
        (void)r;
    } else {
        char c = 1;
        ssize_t r = ::write(_wakefd, &c, 1);
        (void)r;
    }
    errno = saved;
}

void SelectDispatcher::drain_wakeup() {
    char buf[64];
    if (_wakefd == _wakerd) {
        ssize_t r = ::read(_wakerd, buf, sizeof(uint64_t));
        (void)r;
    } else {
        while (::read(_wakerd, buf, sizeof buf) > 0) {
        }
    }
}

// ---------------------------------------------------------------- time

void SelectDispatcher::update_time(CORBA::LongLong r) const {
    if (!_noclock && r >= _last)
        _now += r - _last;
    _last = r;
    _noclock = false;
    note_first_due();
}

void SelectDispatcher::note_first_due() const {
    if (_timers.empty()) {
        _due_clock.store(LLONG_MAX, std::memory_order_relaxed);
        _due_from.store(LLONG_MIN, std::memory_order_relaxed);
        return;
    }
    // Until the next update the timeline moves with the clock one to one.
    _due_from.store(_last, std::memory_order_relaxed);
    _due_clock.store(_timers.begin()->first.due - _now + _last,
                     std::memory_order_relaxed);
}

int SelectDispatcher::sleeptime() const {
    // The first timer's due time as a reading (see _due_clock) gives the
    // sleep without the mutex; when the clock went back, or another thread
    // is changing the timers just now, the timeline is brought up to date
    // under the mutex.  A timer another thread adds meanwhile wakes the
    // wait (see turn()).
    const CORBA::LongLong r = clock_ms();
    CORBA::LongLong d;
    const CORBA::LongLong due = _due_clock.load(std::memory_order_relaxed);
    if (r >= _due_from.load(std::memory_order_relaxed) && due != LLONG_MAX) {
        d = due - r;
    } else {
        SignalBlocker sb;
        if (_timers.empty())
            return kIdleSleep;
        update_time(r);
        d = _timers.begin()->first.due - _now;
    }
    if (d <= 0)
        return 0;
    return d > INT_MAX ? INT_MAX : int(d);
}

// ---------------------------------------------------------------- index

SelectDispatcher::CbInfo &SelectDispatcher::cbinfo(
    CORBA::DispatcherCallback *cb) {
    CbMap::iterator it = _cbs.find(cb);
    if (it != _cbs.end())
        return it->second;
    if (!_spare_cbs.empty()) {
        CbMap::node_type nh = std::move(_spare_cbs.back());
        _spare_cbs.pop_back();
        nh.key() = cb;
        nh.mapped() = CbInfo();
        return _cbs.insert(std::move(nh)).position->second;
    }
    return _cbs.emplace(cb, CbInfo()).first->second;
}

void SelectDispatcher::cbinfo_release(CbMap::iterator it) {
    if (it->second.files || it->second.timers)
        return;
    if (_spare_cbs.size() < kMaxSpare)
        _spare_cbs.push_back(_cbs.extract(it));
    else
        _cbs.erase(it);
}

// ---------------------------------------------------------------- files

void SelectDispatcher::rd_event(CORBA::DispatcherCallback *cb, CORBA::Long fd) {
    add_file(EvRead, cb, fd);
}

void SelectDispatcher::wr_event(CORBA::DispatcherCallback *cb, CORBA::Long fd) {
    add_file(EvWrite, cb, fd);
}

void SelectDispatcher::ex_event(CORBA::DispatcherCallback *cb, CORBA::Long fd) {
    add_file(EvExcept, cb, fd);
}

// Brings the kernel's view of one descriptor up to date.  A new
// registration always tells the kernel, even when the events watched stay
// the same: the number may have been closed and reused under its older
// registrations, and only the kernel knows.
void SelectDispatcher::slot_changed(CORBA::Long fd, Slot &s, bool added) {
    const CORBA::ULong want = want_events(s.count);
    if (s.rindex > 0) {
        // Refused before: the number may name something epoll takes now.
        struct epoll_event ev;
        ev.events = want;
        ev.data.u64 = slot_key(s.index, s.gen);
        if (::epoll_ctl(_epfd, EPOLL_CTL_ADD, fd, &ev) == 0) {
            unrefuse(s);
            s.inkernel = true;
            s.events = want;
            s.muted = false;
            ++_inkernel;
            return;
        }
        struct pollfd &p = _rpfds[size_t(s.rindex)];
        p.events = short(want);
        p.fd = fd;
        s.muted = false;
        return;
    }
    if (s.inkernel && !added && want == s.events)
        return;
    struct epoll_event ev;
    ev.events = want;
    ev.data.u64 = slot_key(s.index, s.gen);
    int r;
    if (s.inkernel) {
        r = ::epoll_ctl(_epfd, EPOLL_CTL_MOD, fd, &ev);
        if (r < 0 && errno == ENOENT)
            r = ::epoll_ctl(_epfd, EPOLL_CTL_ADD, fd, &ev);
    } else {
        r = ::epoll_ctl(_epfd, EPOLL_CTL_ADD, fd, &ev);
        if (r < 0 && errno == EEXIST)
            r = ::epoll_ctl(_epfd, EPOLL_CTL_MOD, fd, &ev);
    }
    s.muted = false;
    if (r == 0) {
        if (!s.inkernel)
            ++_inkernel;
        s.inkernel = true;
        s.events = want;
        return;
    }
    if (s.inkernel)
        --_inkernel;
    s.inkernel = false;
    refuse(fd, s);
}

// epoll takes neither regular files nor closed descriptors; poll does
// (always ready, or told once as closed), so those are polled instead.
void SelectDispatcher::refuse(CORBA::Long fd, Slot &s) {
    struct pollfd p;
    p.fd = fd;
    p.events = short(want_events(s.count));
    p.revents = 0;
    s.rindex = long(_rpfds.size());
    _rpfds.push_back(p);
    _rslots.emplace_back(fd, &s);
}

void SelectDispatcher::unrefuse(Slot &s) {
    const size_t idx = size_t(s.rindex);
    const size_t last = _rpfds.size() - 1;
    if (idx != last) {
        _rpfds[idx] = _rpfds[last];
        _rslots[idx] = _rslots[last];
        _rslots[idx].second->rindex = long(idx);
    }
    _rpfds.pop_back();
    _rslots.pop_back();
    s.rindex = 0;
}

// Stops watching a descriptor whose condition nobody takes, until its
// registrations change.
void SelectDispatcher::mute(CORBA::Long fd, Slot &s) {
    s.muted = true;
    if (s.rindex > 0) {
        _rpfds[size_t(s.rindex)].fd = ~fd;
    } else if (s.inkernel) {
        ::epoll_ctl(_epfd, EPOLL_CTL_DEL, fd, nullptr);
        s.inkernel = false;
        --_inkernel;
    }
}

// The kernel reported a description we no longer know (closed under its
// registration while a duplicate keeps it open).  Such an entry cannot be
// named to remove it, so the set is made afresh from the slots.
void SelectDispatcher::rebuild() {
    if (Logger::IsLogged(Logger::Warning))
        Logger::Stream(Logger::Warning)
            << "Warning: dispatcher: a descriptor was closed while "
               "registered; rebuilding the epoll set" << std::endl;
    int fresh = ::epoll_create1(EPOLL_CLOEXEC);
    if (fresh < 0)
        return;
    ::close(_epfd);
    _epfd = fresh;
    _rpfds[0].fd = _epfd;
    if (_wakerd >= 0) {
        struct epoll_event ev;
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeKey;
        ::epoll_ctl(_epfd, EPOLL_CTL_ADD, _wakerd, &ev);
    }
    for (SlotMap::iterator it = _fdslot.begin(); it != _fdslot.end(); ++it) {
        Slot &s = it->second;
        if (!s.inkernel)
            continue;
        s.inkernel = false;
        --_inkernel;
        if (s.head)
            slot_changed(it->first, s, true);
    }
}

void SelectDispatcher::add_file(Event kind, CORBA::DispatcherCallback *cb,
                                CORBA::Long fd) {
    DOVA_ASSERT(kind == EvRead || kind == EvWrite || kind == EvExcept);
    SignalBlocker sb;
    if (_dying)
        return;
    FileEvent *e = new FileEvent;
    e->kind = kind;
    e->fd = fd;
    e->cb = cb;
    e->deleted = false;
    e->seq = _seq++;
    e->fd_next = nullptr;

    e->prev = _tail;
    e->next = nullptr;
    if (_tail)
        _tail->next = e;
    else
        _head = e;
    _tail = e;

    cb_push(e, cbinfo(cb).files);

    if (fd < 0)  // select ignores negative descriptors; so do we
        return;
    std::pair<SlotMap::iterator, bool> ins = _fdslot.emplace(fd, Slot());
    Slot &s = ins.first->second;
    if (ins.second) {
        s.head = nullptr;
        s.count[0] = s.count[1] = s.count[2] = 0;
        s.gen = ++_slotgen;
        s.events = 0;
        s.inkernel = false;
        s.muted = false;
        s.rindex = 0;
        s.fd = fd;
        if (_freeindex.empty()) {
            s.index = CORBA::ULong(_byindex.size());
            _byindex.push_back(&s);
        } else {
            s.index = _freeindex.back();
            _freeindex.pop_back();
            _byindex[s.index] = &s;
        }
    }
    e->fd_next = s.head;
    s.head = e;
    s.count[kind_index(kind)]++;
    slot_changed(fd, s, true);
    if (_evs.size() <= _inkernel)
        _evs.resize(_inkernel * 2);
}

// Takes an entry out of every structure.  During a callback pass the entry
// itself stays allocated (marked deleted) until the pass ends, because the
// pass still holds it in its ready list.
void SelectDispatcher::drop_file(FileEvent *e) {
    if (e->prev)
        e->prev->next = e->next;
    else
        _head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        _tail = e->prev;

    CbMap::iterator ci = _cbs.find(e->cb);
    DOVA_ASSERT(ci != _cbs.end());
    cb_unlink(e, ci->second.files);
    cbinfo_release(ci);

    if (e->fd >= 0) {
        SlotMap::iterator fi = _fdslot.find(e->fd);
        DOVA_ASSERT(fi != _fdslot.end());
        Slot &s = fi->second;
        FileEvent **pp = &s.head;
        while (*pp != e)
            pp = &(*pp)->fd_next;
        *pp = e->fd_next;
        s.count[kind_index(e->kind)]--;
        if (s.head) {
            slot_changed(e->fd, s, false);
        } else {
            // Last registration: the descriptor may be closed already (the
            // kernel then dropped it itself), so failure is no news.
            if (s.inkernel) {
                ::epoll_ctl(_epfd, EPOLL_CTL_DEL, e->fd, nullptr);
                --_inkernel;
            }
            if (s.rindex > 0)
                unrefuse(s);
            _byindex[s.index] = nullptr;
            _freeindex.push_back(s.index);
            _fdslot.erase(fi);
        }
    }

    if (_lockdepth > 0) {
        e->deleted = true;
        _graveyard.push_back(e);
    } else {
        delete e;
    }
}

void SelectDispatcher::free_graveyard() {
    for (FileEvent *e : _graveyard)
        delete e;
    _graveyard.clear();
}

std::vector<SelectDispatcher::FileEvent *> *SelectDispatcher::ready_buffer(
    size_t depth) {
    while (_ready.size() <= depth)
        _ready.emplace_back(new std::vector<FileEvent *>);
    return _ready[depth].get();
}

// ---------------------------------------------------------------- timers

void SelectDispatcher::tm_event(CORBA::DispatcherCallback *cb,
                                CORBA::ULong tmout) {
    SignalBlocker sb;
    DOVA_ASSERT(tmout <= CORBA::ULong(INT32_MAX));
    if (_dying)
        return;
    update_time();
    TimerKey key{_now + CORBA::LongLong(tmout), _seq++};
    TimerEvent te{cb, key, nullptr, nullptr};
    TimerEvent *t;
    if (!_spare_timers.empty()) {
        TimerMap::node_type nh = std::move(_spare_timers.back());
        _spare_timers.pop_back();
        nh.key() = key;
        nh.mapped() = te;
        t = &_timers.insert(std::move(nh)).position->second;
    } else {
        t = &_timers.emplace(key, te).first->second;
    }
    cb_push(t, cbinfo(cb).timers);
    note_first_due();
    // From another thread while the owner waits: make it look again.  The
    // count goes up before _polling is read, and turn() sets _polling
    // before it reads the count: one of the two sees the other.
    _ntimers.store(_timers.size(), std::memory_order_seq_cst);
    if (_polling.load(std::memory_order_seq_cst))
        wakeup();
}

void SelectDispatcher::drop_timer(TimerMap::iterator it) {
    TimerEvent *t = &it->second;
    CbMap::iterator ci = _cbs.find(t->cb);
    DOVA_ASSERT(ci != _cbs.end());
    cb_unlink(t, ci->second.timers);
    cbinfo_release(ci);
    if (_spare_timers.size() < kMaxSpare)
        _spare_timers.push_back(_timers.extract(it));
    else
        _timers.erase(it);
    note_first_due();
    _ntimers.store(_timers.size(), std::memory_order_relaxed);
}

void SelectDispatcher::fire_timers() {
    // A timer another thread adds just now waits for the next turn, as
    // one added just after this pass would.
    if (_ntimers.load(std::memory_order_acquire) == 0)
        return;
    // Mostly the first timer is far off (a reply's deadline): one reading
    // shows that without the mutex.  Values another thread writes just now
    // may be missed here; its timer then fires in the next turn, as above.
    const CORBA::LongLong r = clock_ms();
    if (r >= _due_from.load(std::memory_order_relaxed) &&
        r < _due_clock.load(std::memory_order_relaxed))
        return;
    SignalBlocker sb;
    if (_timers.empty())
        return;
    update_time(r);
    // Only timers that existed when the pass began: one re-arming itself
    // with delay 0 fires in the next turn instead of holding this one.
    const CORBA::ULongLong limit = _seq;
    while (!_timers.empty()) {
        TimerMap::iterator it = _timers.begin();
        if (it->first.due > _now || it->first.seq >= limit)
            break;
        CORBA::DispatcherCallback *cb = it->second.cb;
        drop_timer(it);
        sb.unblock();
        cb->callback(this, EvTimer);
        sb.block();
        update_time();
    }
}

// ---------------------------------------------------------------- remove

void SelectDispatcher::remove(CORBA::DispatcherCallback *cb, Event e) {
    SignalBlocker sb;
    if (e != EvTimer && e != EvRead && e != EvWrite && e != EvExcept &&
        e != EvAll)
        return;
    CbMap::iterator ci = _cbs.find(cb);
    if (ci == _cbs.end())
        return;
    if (e == EvTimer || e == EvAll) {
        // Due times are absolute, so removing one moves no other.
        while ((ci = _cbs.find(cb)) != _cbs.end() && ci->second.timers)
            drop_timer(_timers.find(ci->second.timers->key));
    }
    if (e != EvTimer) {
        for (;;) {
            ci = _cbs.find(cb);
            if (ci == _cbs.end())
                break;
            FileEvent *f = ci->second.files;
            while (f && e != EvAll && f->kind != e)
                f = f->cb_next;
            if (!f)
                break;
            drop_file(f);
        }
    }
}

// ---------------------------------------------------------------- turn

void SelectDispatcher::run(CORBA::Boolean infinite) {
    do {
        turn();
    } while (infinite);
}

void SelectDispatcher::turn() {
    int timeout = kIdleSleep;
    // Without timers the mutex is not needed to know it: _polling is set
    // before the count is read, and tm_event raises the count before it
    // reads _polling, so a timer added meanwhile is either counted here
    // or wakes the wait.
    _polling.store(true, std::memory_order_seq_cst);
    if (_ntimers.load(std::memory_order_seq_cst) != 0)
        timeout = sleeptime();
    bool refused = _rpfds.size() > 1;
    int n;
    if (refused) {
        // Wait on the refused descriptors and the epoll set together, then
        // collect the set's reports without waiting.
        n = ::poll(_rpfds.data(), nfds_t(_rpfds.size()), timeout);
        if (n >= 0)
            n = (_rpfds[0].revents & POLLIN)
                    ? ::epoll_wait(_epfd, _evs.data(), int(_evs.size()), 0)
                    : 0;
    } else {
        n = wait_reports(_epfd, _evs.data(), int(_evs.size()), timeout);
    }
    _polling.store(false, std::memory_order_relaxed);
    if (n < 0) {
        // Interrupted or short of resources: nothing is ready.  Still wait
        // out the turn's sleep so that a persistent failure cannot spin.
        if (errno != EINTR && errno != EAGAIN)
            ::poll(nullptr, 0, timeout);
        n = 0;
        refused = false;  // their results are not this turn's
    }
    if (n > 0 || refused)
        handle_ready(n, refused);
    fire_timers();
}

inline SelectDispatcher::Slot *SelectDispatcher::reported(uint64_t key) const {
    const CORBA::ULong index = CORBA::ULong(key);
    Slot *s = index < _byindex.size() ? _byindex[index] : nullptr;
    if (!s || s->gen != CORBA::ULong(key >> 32))
        return nullptr;
    return s;
}

// Adds the registrations of a slot that a report makes ready; returns the
// kinds it made ready that somebody took.
inline unsigned SelectDispatcher::take(Slot &s, CORBA::ULong re,
                                std::vector<FileEvent *> &ready) {
    unsigned kinds = ready_kinds(short(re));
    unsigned taken = 0;
    for (FileEvent *e = s.head; e; e = e->fd_next) {
        unsigned bit = 1u << kind_index(e->kind);
        if (kinds & bit) {
            ready.push_back(e);
            taken |= bit;
        }
    }
    return taken;
}

struct SelectDispatcher::Pass {
    SelectDispatcher *d;
    explicit Pass(SelectDispatcher *x) : d(x) { d->_lockdepth++; }
    ~Pass() {
        d->_lockdepth--;
        DOVA_ASSERT(d->_lockdepth >= 0);
        if (d->_lockdepth == 0 && !d->_graveyard.empty())
            d->free_graveyard();
    }
};

__attribute__((always_inline)) inline void SelectDispatcher::handle_ready(
    int nev, bool refused) {
    // Mostly one descriptor with one registration is ready: its callback
    // runs at once, without the ready list.  Anything else (the wake-up,
    // a stale report, more registrations, a report nobody takes) goes the
    // general way.  epoll never reports POLLNVAL, so a kind's set is all
    // that ready_kinds would look at.
    if (nev == 1 && !refused) {
        static const CORBA::ULong kSets[3] = {CORBA::ULong(kReadSet),
                                              CORBA::ULong(kWriteSet),
                                              CORBA::ULong(kExceptSet)};
        const struct epoll_event &ev = _evs[0];
        Slot *s = ev.data.u64 != kWakeKey ? reported(ev.data.u64) : nullptr;
        FileEvent *e = s && s->inkernel ? s->head : nullptr;
        if (e && !e->fd_next && (ev.events & kSets[kind_index(e->kind)])) {
            Pass pass(this);
            e->cb->callback(this, e->kind);
            return;
        }
    }
    handle_reports(nev, refused);
}

void SelectDispatcher::handle_reports(int nev, bool refused) {
    const size_t depth = size_t(_lockdepth);
    std::vector<FileEvent *> &ready =
        depth < _ready.size() ? *_ready[depth] : *ready_buffer(depth);
    ready.clear();

    bool stale = false;
    for (int i = 0; i < nev; ++i) {
        const uint64_t key = _evs[size_t(i)].data.u64;
        if (key == kWakeKey) {
            drain_wakeup();
            continue;
        }
        Slot *s = reported(key);
        if (!s || !s->inkernel) {
            stale = true;
            continue;
        }
        const CORBA::ULong re = _evs[size_t(i)].events;
        // A hang-up or error that no registration takes would make every
        // wait return at once; select would not report it.
        if (!take(*s, re, ready) && (re & (EPOLLHUP | EPOLLERR)))
            mute(s->fd, *s);
    }
    if (refused) {
        for (size_t i = 1; i < _rpfds.size(); ++i) {
            short re = _rpfds[i].revents;
            if (!re)
                continue;
            Slot &s = *_rslots[i].second;
            // A closed descriptor is told once and then left alone.
            if (!take(s, CORBA::ULong(re), ready) && (re & kConditions))
                mute(_rslots[i].first, s);
            else if (re & POLLNVAL)
                mute(_rslots[i].first, s);
        }
    }
    if (stale)
        rebuild();
    if (_evs.size() <= _inkernel)
        _evs.resize(_inkernel * 2);
    if (ready.empty())
        return;
    if (ready.size() > 1)
        std::sort(ready.begin(), ready.end(),
                  [](const FileEvent *a, const FileEvent *b) {
                      return a->seq < b->seq;
                  });

    Pass pass(this);
    for (size_t k = 0; k < ready.size(); ++k) {
        FileEvent *e = ready[k];
        if (!e->deleted)
            e->cb->callback(this, e->kind);
    }
    ready.clear();
}

// ---------------------------------------------------------------- idle

CORBA::Boolean SelectDispatcher::idle() const {
    SignalBlocker sb;
    // Whether a report is one a registration takes.
    auto wanted = [this](const struct epoll_event &ev) {
        if (ev.data.u64 == kWakeKey)
            return false;
        const Slot *sp = reported(ev.data.u64);
        if (!sp)
            return false;
        const Slot &s = *sp;
        const unsigned kinds = (s.count[0] ? 1u : 0u) |
                               (s.count[1] ? 2u : 0u) | (s.count[2] ? 4u : 0u);
        return (ready_kinds(short(ev.events)) & kinds) != 0;
    };
    // A few reports answer almost always; only when that many came and
    // none is wanted are all of them asked for.
    struct epoll_event few[16];
    int n = ::epoll_wait(_epfd, few, 16, 0);
    for (int i = 0; i < n; ++i)
        if (wanted(few[i]))
            return CORBA::FALSE;
    if (n == 16 && _inkernel + 1 > 16) {
        std::vector<struct epoll_event> all(_inkernel + 1);
        n = ::epoll_wait(_epfd, all.data(), int(all.size()), 0);
        for (int i = 0; i < n; ++i)
            if (wanted(all[size_t(i)]))
                return CORBA::FALSE;
    }
    if (_rpfds.size() > 1) {
        n = ::poll(_rpfds.data() + 1, nfds_t(_rpfds.size() - 1), 0);
        for (size_t i = 1; n > 0 && i < _rpfds.size(); ++i) {
            short re = _rpfds[i].revents;
            if (!re)
                continue;
            --n;
            unsigned kinds = ready_kinds(re);
            const Slot &s = *_rslots[i].second;
            for (unsigned k = 0; k < 3; ++k)
                if ((kinds & (1u << k)) && s.count[k])
                    return CORBA::FALSE;
        }
    }
    if (!_timers.empty()) {
        update_time();
        if (_timers.begin()->first.due <= _now)
            return CORBA::FALSE;
    }
    return CORBA::TRUE;
}

// ---------------------------------------------------------------- move

void SelectDispatcher::move(CORBA::Dispatcher *other) {
    DOVA_ASSERT(_lockdepth == 0);
    if (!other || other == this)
        return;
    SignalBlocker sb;
    while (_head) {
        FileEvent *e = _head;
        CORBA::DispatcherCallback *cb = e->cb;
        Event kind = e->kind;
        CORBA::Long fd = e->fd;
        drop_file(e);
        sb.unblock();
        cb->callback(other, EvMoved);
        switch (kind) {
        case EvRead: other->rd_event(cb, fd); break;
        case EvWrite: other->wr_event(cb, fd); break;
        default: other->ex_event(cb, fd); break;
        }
        sb.block();
    }
    update_time();
    while (!_timers.empty()) {
        TimerMap::iterator it = _timers.begin();
        CORBA::LongLong rest = it->first.due - _now;
        if (rest < 0)
            rest = 0;
        CORBA::DispatcherCallback *cb = it->second.cb;
        drop_timer(it);
        sb.unblock();
        cb->callback(other, EvMoved);
        other->tm_event(cb, CORBA::ULong(rest));
        sb.block();
    }
}

}  // namespace DOVA
