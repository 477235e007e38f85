// The poll-based dispatcher, its timers, and CORBA::Timeout.
#include "select_dispatcher.h"

#include "os-misc.h"

#include <dova/logger.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/eventfd.h>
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

// Which poll results count as ready for each kind; the same sets the kernel
// uses to answer select(), so callbacks see select's semantics.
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

const size_t kMaxSpare = 64;
const int kIdleSleep = 1000;  // ms per turn without timers
const size_t kProbeMin = 64;  // descriptors from which a turn probes first

}  // namespace

bool SelectDispatcher::_isblocking = false;

SelectDispatcher::SelectDispatcher()
    : _head(nullptr), _tail(nullptr), _lockdepth(0), _seq(0), _now(0),
      _last(0), _noclock(true), _wakefd(-1), _wakerd(-1), _polling(false),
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
    // Slot 0 is the wake-up descriptor (ignored by poll when negative); it
    // has no registrations, so it is never removed and never moves.
    struct pollfd pfd;
    pfd.fd = _wakerd;
    pfd.events = POLLIN;
    pfd.revents = 0;
    _pfds.push_back(pfd);
    _slots.push_back(Slot{nullptr, {0, 0, 0}, false});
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

void SelectDispatcher::update_time() const {
    CORBA::LongLong r = clock_ms();
    if (!_noclock && r >= _last)
        _now += r - _last;
    _last = r;
    _noclock = false;
}

int SelectDispatcher::sleeptime() const {
    if (_timers.empty())
        return kIdleSleep;
    update_time();
    CORBA::LongLong d = _timers.begin()->first.due - _now;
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

void SelectDispatcher::slot_changed(size_t idx) {
    Slot &s = _slots[idx];
    struct pollfd &p = _pfds[idx];
    p.events = short((s.count[0] ? POLLIN : 0) | (s.count[1] ? POLLOUT : 0) |
                     (s.count[2] ? POLLPRI : 0));
    if (s.muted) {  // registrations changed: watch it again
        s.muted = false;
        p.fd = ~p.fd;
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

    if (fd < 0)  // poll ignores negative descriptors; so do we
        return;
    std::pair<std::unordered_map<CORBA::Long, size_t>::iterator, bool> ins =
        _fdslot.emplace(fd, _pfds.size());
    const size_t idx = ins.first->second;
    if (ins.second) {
        struct pollfd pfd;
        pfd.fd = fd;
        pfd.events = 0;
        pfd.revents = 0;
        _pfds.push_back(pfd);
        _slots.push_back(Slot{nullptr, {0, 0, 0}, false});
    }
    Slot &s = _slots[idx];
    e->fd_next = s.head;
    s.head = e;
    s.count[kind_index(kind)]++;
    slot_changed(idx);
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
        std::unordered_map<CORBA::Long, size_t>::iterator fi =
            _fdslot.find(e->fd);
        DOVA_ASSERT(fi != _fdslot.end());
        const size_t idx = fi->second;
        Slot &s = _slots[idx];
        FileEvent **pp = &s.head;
        while (*pp != e)
            pp = &(*pp)->fd_next;
        *pp = e->fd_next;
        s.count[kind_index(e->kind)]--;
        if (s.head) {
            slot_changed(idx);
        } else {
            // Last registration of the descriptor: move the last slot into
            // the hole.  Slot 0 (wake-up) has none, so it never moves.
            size_t last = _pfds.size() - 1;
            if (idx != last) {
                _pfds[idx] = _pfds[last];
                _slots[idx] = _slots[last];
                _fdslot[_slots[idx].head->fd] = idx;
            }
            _pfds.pop_back();
            _slots.pop_back();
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
    // From another thread while the owner waits: make it look again.
    if (_polling.load(std::memory_order_relaxed))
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
}

void SelectDispatcher::fire_timers() {
    SignalBlocker sb;
    if (_timers.empty())
        return;
    update_time();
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
    int timeout;
    {
        SignalBlocker sb;
        timeout = sleeptime();
        _polling.store(true, std::memory_order_relaxed);
    }
    // With many descriptors, probe without waiting first: a waiting poll()
    // hooks itself into every descriptor's wait queue up to the first ready
    // one, which costs several times the plain scan when something is ready
    // anyway (the busy case).  With few, that hooking is cheaper than the
    // extra call, which a caller awaiting one reply would pay every time.
    const bool probe = timeout != 0 && _pfds.size() >= kProbeMin;
    int n = probe ? ::poll(_pfds.data(), nfds_t(_pfds.size()), 0) : 0;
    if (!probe || n == 0)
        n = ::poll(_pfds.data(), nfds_t(_pfds.size()), timeout);
    _polling.store(false, std::memory_order_relaxed);
    if (n < 0) {
        // Interrupted or short of resources: nothing is ready.  Still wait
        // out the turn's sleep so that a persistent failure cannot spin.
        if (errno != EINTR && errno != EAGAIN)
            ::poll(nullptr, 0, timeout);
        n = 0;
    }
    if (n > 0)
        handle_ready(n);
    fire_timers();
}

void SelectDispatcher::handle_ready(int n) {
    const size_t depth = size_t(_lockdepth);
    std::vector<FileEvent *> &ready = *ready_buffer(depth);
    ready.clear();

    int found = 0;
    for (size_t i = 0; i < _pfds.size() && found < n; ++i) {
        short re = _pfds[i].revents;
        if (!re)
            continue;
        ++found;
        if (i == 0) {
            drain_wakeup();
            continue;
        }
        unsigned kinds = ready_kinds(re);
        bool taken = false;
        for (FileEvent *e = _slots[i].head; e; e = e->fd_next) {
            if (kinds & (1u << kind_index(e->kind))) {
                ready.push_back(e);
                taken = true;
            }
        }
        // A hang-up, error or closed descriptor that no registration takes
        // would make every poll return at once; select would not report
        // it, so stop watching until the registrations change.  A closed
        // descriptor is told once and then left alone too.
        if ((re & kConditions) && (!taken || (re & POLLNVAL))) {
            _slots[i].muted = true;
            _pfds[i].fd = ~_pfds[i].fd;
        }
    }
    if (ready.empty())
        return;
    if (ready.size() > 1)
        std::sort(ready.begin(), ready.end(),
                  [](const FileEvent *a, const FileEvent *b) {
                      return a->seq < b->seq;
                  });

    // Ends the callback pass even when a callback throws.
    struct Pass {
        SelectDispatcher *d;
        explicit Pass(SelectDispatcher *x) : d(x) { d->_lockdepth++; }
        ~Pass() {
            d->_lockdepth--;
            DOVA_ASSERT(d->_lockdepth >= 0);
            if (d->_lockdepth == 0)
                d->free_graveyard();
        }
    } pass(this);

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
    if (_pfds.size() > 1) {
        int n = ::poll(_pfds.data() + 1, nfds_t(_pfds.size() - 1), 0);
        for (size_t i = 1; n > 0 && i < _pfds.size(); ++i) {
            short re = _pfds[i].revents;
            if (!re)
                continue;
            --n;
            unsigned kinds = ready_kinds(re);
            const Slot &s = _slots[i];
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
