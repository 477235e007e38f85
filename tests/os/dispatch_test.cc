// The dispatcher: timer order, removal during callbacks, real
// descriptor events, descriptors above FD_SETSIZE, one-turn semantics,
// wake-up from another thread, move and destruction, Timeout, OS layer.
#include "os-misc.h"
#include "select_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using CORBA::Dispatcher;
using CORBA::DispatcherCallback;
using DOVA::SelectDispatcher;

namespace {

// Timers run on a clock the test moves by hand.
class FakeClockDispatcher : public SelectDispatcher {
public:
    CORBA::LongLong now = 0;

protected:
    CORBA::LongLong clock_ms() const override { return now; }
};

struct Log {
    std::vector<std::string> entries;
    void add(const std::string &s) { entries.push_back(s); }
};

const char *event_name(Dispatcher::Event ev) {
    static const char *names[] = {"timer", "read", "write", "except",
                                  "all", "remove", "moved"};
    return names[ev];
}

// Records "<name>:<event>" and then runs an optional action.
class Recorder : public DispatcherCallback {
public:
    Recorder(Log &log, std::string name) : _log(log), _name(std::move(name)) {}
    void callback(Dispatcher *d, Dispatcher::Event ev) override {
        last_dispatcher = d;
        ++calls;
        _log.add(_name + ":" + event_name(ev));
        if (action)
            action(d, ev);
    }
    std::function<void(Dispatcher *, Dispatcher::Event)> action;
    Dispatcher *last_dispatcher = nullptr;
    int calls = 0;

private:
    Log &_log;
    std::string _name;
};

struct Pipe {
    int rd = -1, wr = -1;
    Pipe() {
        int p[2];
        EXPECT_EQ(0, ::pipe(p));
        rd = p[0];
        wr = p[1];
    }
    ~Pipe() {
        if (rd >= 0) ::close(rd);
        if (wr >= 0) ::close(wr);
    }
    void fill() { ASSERT_EQ(1, ::write(wr, "x", 1)); }
};

struct SockPair {
    int a = -1, b = -1;
    SockPair() {
        int s[2];
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, s));
        a = s[0];
        b = s[1];
    }
    ~SockPair() {
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
    }
};

long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - since)
                    .count());
}

// Raise the descriptor limit so that descriptors above 1024 can be made.
bool raise_fd_limit(rlim_t want) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    if (rl.rlim_cur >= want)
        return true;
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want)
        return false;
    rl.rlim_cur = want;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// Turns d until a timer of ms, armed now for t, fires (at most 100 turns):
// how many turns that took, so a loop that spins on some descriptor shows.
int turns_until_timer(Dispatcher &d, Recorder &t, CORBA::ULong ms)
{
    d.tm_event(&t, ms);
    int turns = 0;
    while (t.calls == 0 && turns < 100) {
        d.run(false);
        ++turns;
    }
    return turns;
}

}  // namespace

// ------------------------------------------------------------------ timers

TEST(DispatchTimers, FireInDueOrderAndEqualDelaysInRegistrationOrder) {
    Log log;
    Recorder a(log, "a"), b(log, "b"), c(log, "c"), e(log, "e"), z(log, "z");
    FakeClockDispatcher d;
    d.tm_event(&a, 30);
    d.tm_event(&b, 10);
    d.tm_event(&c, 10);
    d.tm_event(&e, 10);
    d.tm_event(&z, 0);
    d.run(false);
    EXPECT_EQ((std::vector<std::string>{"z:timer"}), log.entries);
    d.now = 10;
    d.run(false);
    d.now = 30;
    d.run(false);
    EXPECT_EQ((std::vector<std::string>{"z:timer", "b:timer", "c:timer",
                                        "e:timer", "a:timer"}),
              log.entries);
    EXPECT_TRUE(d.idle());
}

TEST(DispatchTimers, RemovingOneTimerKeepsTheOthersDueTimes) {
    Log log;
    Recorder a(log, "a"), b(log, "b");
    FakeClockDispatcher d;
    d.tm_event(&a, 10);
    d.tm_event(&a, 15);
    d.tm_event(&b, 20);
    d.remove(&a, Dispatcher::EvTimer);  // every timer of a
    d.now = 19;
    EXPECT_TRUE(d.idle());
    d.now = 20;
    EXPECT_FALSE(d.idle());
    d.run(false);
    EXPECT_EQ((std::vector<std::string>{"b:timer"}), log.entries);
}

TEST(DispatchTimers, ClockGoingBackChargesNoTime) {
    Log log;
    Recorder a(log, "a");
    FakeClockDispatcher d;
    d.now = 1000;
    d.tm_event(&a, 50);
    d.now = 500;  // clock set back
    EXPECT_TRUE(d.idle());
    d.now = 549;
    EXPECT_TRUE(d.idle());
    d.now = 550;  // 50 ms counted from the new reading
    EXPECT_FALSE(d.idle());
}

// The turn knows when the first timer is due as a clock reading; every
// change of the first timer or of the clock's course must move that.
TEST(DispatchTimers, FirstDueTimeFollowsTimersAndTheClock) {
    struct Step {
        char op;          // 'a' arm name/ms, 'r' remove name, 'c' clock ms,
                          // 'd' clock ms from a ready descriptor's callback,
                          // 't' one turn
        const char *name;
        CORBA::LongLong ms;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<std::string> fired;
    };
    const std::vector<Case> cases = {
        {"clock set back, then forward by the delay",
         {{'c', "", 1000}, {'a', "a", 50}, {'c', "", 500}, {'t', "", 0},
          {'c', "", 549}, {'t', "", 0}, {'c', "", 550}, {'t', "", 0}},
         {"a:timer"}},
        {"an earlier timer armed after a later one",
         {{'a', "a", 50}, {'a', "b", 10}, {'c', "", 10}, {'t', "", 0}},
         {"b:timer"}},
        {"the first timer removed",
         {{'a', "a", 10}, {'a', "b", 20}, {'r', "a", 0}, {'c', "", 10},
          {'t', "", 0}, {'c', "", 20}, {'t', "", 0}},
         {"b:timer"}},
        {"the clock passes the due time during the socket callbacks",
         {{'a', "t", 30}, {'d', "", 30}, {'t', "", 0}},
         {"r:read", "t:timer"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Log log;
        Recorder a(log, "a"), b(log, "b"), t(log, "t"), r(log, "r");
        auto by_name = [&](const std::string &n) -> Recorder & {
            return n == "a" ? a : n == "b" ? b : t;
        };
        Pipe p;
        FakeClockDispatcher d;
        for (const Step &s : c.steps) {
            switch (s.op) {
            case 'a': d.tm_event(&by_name(s.name), CORBA::ULong(s.ms)); break;
            case 'r': d.remove(&by_name(s.name), Dispatcher::EvTimer); break;
            case 'c': d.now = s.ms; break;
            case 'd': {
                const CORBA::LongLong to = s.ms;
                p.fill();
                r.action = [&d, &r, to](Dispatcher *disp, Dispatcher::Event) {
                    d.now = to;
                    disp->remove(&r, Dispatcher::EvAll);
                };
                d.rd_event(&r, p.rd);
                break;
            }
            default: d.run(false); break;
            }
        }
        EXPECT_EQ(c.fired, log.entries);
        d.remove(&a, Dispatcher::EvAll);
        d.remove(&b, Dispatcher::EvAll);
        d.remove(&t, Dispatcher::EvAll);
        d.remove(&r, Dispatcher::EvAll);
    }
}

TEST(DispatchTimers, ZeroDelayTimerRearmedFromItsCallbackEndsTheTurn) {
    Log log;
    Recorder a(log, "a");
    SelectDispatcher d;
    a.action = [&](Dispatcher *disp, Dispatcher::Event) {
        disp->tm_event(&a, 0);
    };
    d.tm_event(&a, 0);
    d.run(false);
    EXPECT_EQ(1, a.calls);
    d.run(false);
    EXPECT_EQ(2, a.calls);
    d.remove(&a, Dispatcher::EvAll);
}

TEST(DispatchTimers, ZeroDelayTimerFiresAfterTheTurnsSocketCallbacks) {
    Log log;
    Recorder t(log, "t"), r(log, "r");
    Pipe p;
    p.fill();
    SelectDispatcher d;
    d.tm_event(&t, 0);
    d.rd_event(&r, p.rd);
    d.run(false);
    EXPECT_EQ((std::vector<std::string>{"r:read", "t:timer"}), log.entries);
    d.remove(&r, Dispatcher::EvAll);
}

TEST(DispatchTimers, RealClockTimerEndsTheWait) {
    Log log;
    Recorder a(log, "a");
    SelectDispatcher d;
    auto start = std::chrono::steady_clock::now();
    d.tm_event(&a, 30);
    while (a.calls == 0)
        d.run(false);
    long ms = elapsed_ms(start);
    EXPECT_GE(ms, 25);
    EXPECT_LT(ms, 900);  // far less than the one-second idle turn
}

TEST(DispatchTimers, RemoveWithNonRegistrationKindsRemovesNothing) {
    Log log;
    Recorder a(log, "a");
    Pipe p;
    p.fill();
    FakeClockDispatcher d;
    d.tm_event(&a, 0);
    d.rd_event(&a, p.rd);
    d.remove(&a, Dispatcher::EvRemove);
    d.remove(&a, Dispatcher::EvMoved);
    d.remove(&a, Dispatcher::EvWrite);  // a has no write registration
    d.run(false);
    EXPECT_EQ((std::vector<std::string>{"a:read", "a:timer"}), log.entries);
    d.remove(&a, Dispatcher::EvAll);
}

// ------------------------------------------------------- descriptor events

TEST(DispatchFiles, ReadWriteAndHangUpOnRealDescriptors) {
    Log log;
    Recorder r(log, "r"), w(log, "w");
    SockPair sp;
    SelectDispatcher d;
    d.rd_event(&r, sp.a);
    EXPECT_TRUE(d.idle());  // nothing to read yet
    d.wr_event(&w, sp.a);
    EXPECT_FALSE(d.idle());  // room to write
    d.run(false);
    EXPECT_EQ((std::vector<std::string>{"w:write"}), log.entries);
    d.remove(&w, Dispatcher::EvWrite);
    EXPECT_TRUE(d.idle());

    ASSERT_EQ(1, ::write(sp.b, "x", 1));
    EXPECT_FALSE(d.idle());
    d.run(false);
    EXPECT_EQ(1, r.calls);
    char c;
    ASSERT_EQ(1, ::read(sp.a, &c, 1));

    // End of file is readable, as select reports it.
    ::close(sp.b);
    sp.b = -1;
    d.run(false);
    EXPECT_EQ(2, r.calls);
    d.remove(&r, Dispatcher::EvAll);
}

TEST(DispatchFiles, OutOfBandDataIsAnExceptionEvent) {
    int lst = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(lst, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(0, ::bind(lst, reinterpret_cast<sockaddr *>(&sa), len));
    ASSERT_EQ(0, ::listen(lst, 1));
    ASSERT_EQ(0, ::getsockname(lst, reinterpret_cast<sockaddr *>(&sa), &len));
    int cl = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, ::connect(cl, reinterpret_cast<sockaddr *>(&sa), len));
    int sv = ::accept(lst, nullptr, nullptr);
    ASSERT_GE(sv, 0);

    Log log;
    Recorder x(log, "x");
    SelectDispatcher d;
    d.ex_event(&x, sv);
    EXPECT_TRUE(d.idle());
    ASSERT_EQ(1, ::send(cl, "!", 1, MSG_OOB));
    for (int i = 0; i < 50 && x.calls == 0; ++i)
        d.run(false);  // loopback delivery is quick but not synchronous
    EXPECT_EQ(1, x.calls);
    EXPECT_EQ("x:except", log.entries.at(0));
    d.remove(&x, Dispatcher::EvExcept);
    ::close(cl);
    ::close(sv);
    ::close(lst);
}

TEST(DispatchFiles, SamePairRegisteredTwiceIsCalledTwice) {
    Log log;
    Recorder r(log, "r");
    Pipe p;
    p.fill();
    SelectDispatcher d;
    d.rd_event(&r, p.rd);
    d.rd_event(&r, p.rd);
    d.run(false);
    EXPECT_EQ(2, r.calls);
    d.remove(&r, Dispatcher::EvRead);
    d.wakeup();  // nothing is watched: do not wait the idle second
    d.run(false);
    EXPECT_EQ(2, r.calls);
}

// Callbacks of one turn are called in registration order; one that removes
// itself and another ready one stops the other from being called, and both
// entries are gone (ASan checks the entries are not freed under the pass).
TEST(DispatchFiles, CallbackRemovesItselfAndAnotherReadyOne) {
    Log log;
    Pipe p1, p2, p3;
    p1.fill();
    p2.fill();
    p3.fill();
    Recorder first(log, "first"), killer(log, "killer"), victim(log, "victim");
    SelectDispatcher d;
    d.rd_event(&first, p3.rd);
    d.rd_event(&killer, p1.rd);
    d.rd_event(&victim, p2.rd);
    killer.action = [&](Dispatcher *disp, Dispatcher::Event) {
        disp->remove(&killer, Dispatcher::EvRead);
        disp->remove(&victim, Dispatcher::EvAll);
    };
    d.run(false);
    EXPECT_EQ((std::vector<std::string>{"first:read", "killer:read"}),
              log.entries);
    d.run(false);
    EXPECT_EQ(2, first.calls);
    EXPECT_EQ(1, killer.calls);
    EXPECT_EQ(0, victim.calls);
    d.remove(&first, Dispatcher::EvAll);
}

// A callback object that deletes itself after removing its registration.
TEST(DispatchFiles, CallbackDeletingItselfDuringThePass) {
    struct SelfDeleting : DispatcherCallback {
        int *calls;
        void callback(Dispatcher *d, Dispatcher::Event) override {
            ++*calls;
            d->remove(this, Dispatcher::EvAll);
            delete this;
        }
    };
    Pipe p;
    p.fill();
    int calls = 0;
    SelectDispatcher d;
    for (int i = 0; i < 3; ++i) {
        SelfDeleting *s = new SelfDeleting;
        s->calls = &calls;
        d.rd_event(s, p.rd);
        d.wr_event(s, p.wr);  // also ready in the same turn
    }
    d.run(false);
    EXPECT_EQ(3, calls);  // each object once: its second entry was removed
    d.wakeup();
    d.run(false);
    EXPECT_EQ(3, calls);
}

// A callback that turns the loop itself (a nested wait) while the outer pass
// is under way; the inner pass removes an entry the outer pass still holds.
TEST(DispatchFiles, NestedTurnInsideACallback) {
    Log log;
    Pipe p1, p2;
    p1.fill();
    p2.fill();
    Recorder outer(log, "outer"), other(log, "other");
    SelectDispatcher d;
    outer.action = [&](Dispatcher *disp, Dispatcher::Event) {
        disp->remove(&outer, Dispatcher::EvAll);
        other.action = [&](Dispatcher *dd, Dispatcher::Event) {
            dd->remove(&other, Dispatcher::EvAll);
        };
        disp->run(false);  // calls other, which removes itself
    };
    d.rd_event(&outer, p1.rd);
    d.rd_event(&other, p2.rd);
    d.run(false);
    EXPECT_EQ((std::vector<std::string>{"outer:read", "other:read"}),
              log.entries);
    d.wakeup();
    d.run(false);
    EXPECT_EQ(1, other.calls);
}

TEST(DispatchFiles, RegistrationMadeDuringThePassWaitsForTheNextTurn) {
    Log log;
    Pipe p1, p2;
    p1.fill();
    p2.fill();
    Recorder a(log, "a"), b(log, "b");
    SelectDispatcher d;
    a.action = [&](Dispatcher *disp, Dispatcher::Event) {
        if (a.calls == 1)
            disp->rd_event(&b, p2.rd);
    };
    d.rd_event(&a, p1.rd);
    d.run(false);
    EXPECT_EQ(0, b.calls);
    d.run(false);
    EXPECT_EQ(1, b.calls);
    d.remove(&a, Dispatcher::EvAll);
    d.remove(&b, Dispatcher::EvAll);
}

// More than 64 descriptors of one kind, and descriptors above 1024: with
// select the 65th was silently unwatched and fd_set overflowed past 1023.
TEST(DispatchFiles, ManyDescriptorsAndDescriptorsAbove1024) {
    if (!raise_fd_limit(2100))
        GTEST_SKIP() << "cannot raise the descriptor limit";
    Log log;
    std::vector<Pipe> pipes(70);
    std::vector<int> high;
    std::vector<std::unique_ptr<Recorder>> recs;
    SelectDispatcher d;
    for (size_t i = 0; i < pipes.size(); ++i) {
        int fd = pipes[i].rd;
        if (i % 2) {  // half of them far above FD_SETSIZE
            fd = ::fcntl(pipes[i].rd, F_DUPFD, 1500 + int(i));
            ASSERT_GE(fd, 1500);
            high.push_back(fd);
        }
        pipes[i].fill();
        recs.emplace_back(new Recorder(log, std::to_string(i)));
        d.rd_event(recs.back().get(), fd);
    }
    d.run(false);
    for (size_t i = 0; i < recs.size(); ++i)
        EXPECT_EQ(1, recs[i]->calls) << i;
    // Registration order is call order, whatever the descriptor numbers.
    for (size_t i = 0; i < recs.size(); ++i)
        EXPECT_EQ(std::to_string(i) + ":read", log.entries[i]);
    for (auto &r : recs)
        d.remove(r.get(), Dispatcher::EvAll);
    for (int fd : high)
        ::close(fd);
}

// Below and above the size from which a turn probes before it waits: data
// that arrives while the turn waits ends the wait with its callback, and a
// turn with nothing ready waits for its timer instead of returning at once.
TEST(DispatchFiles, WaitingTurnEndsOnDataAndOnItsTimerAtAnySize) {
    for (size_t idle_count : {size_t(0), size_t(10), size_t(200)}) {
        SCOPED_TRACE(idle_count);
        Log log;
        std::vector<Pipe> idle(idle_count);
        Recorder quiet(log, "quiet"), r(log, "r"), t(log, "t");
        Pipe p;
        SelectDispatcher d;
        for (Pipe &q : idle)
            d.rd_event(&quiet, q.rd);
        d.rd_event(&r, p.rd);

        d.tm_event(&t, 60);
        auto t0 = std::chrono::steady_clock::now();
        d.run(false);
        EXPECT_GE(elapsed_ms(t0), 50);
        EXPECT_EQ((std::vector<std::string>{"t:timer"}), log.entries);

        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            p.fill();
        });
        t0 = std::chrono::steady_clock::now();
        d.run(false);  // no timer: would wait the idle second
        writer.join();
        EXPECT_LT(elapsed_ms(t0), 900);
        EXPECT_EQ(1, r.calls);
        EXPECT_EQ(0, quiet.calls);
        d.remove(&quiet, Dispatcher::EvAll);
        d.remove(&r, Dispatcher::EvAll);
    }
}

// Unregistering a descriptor during a pass moves the last poll entry into
// its place: the moved descriptor's ready callback still runs in that pass,
// and it stays watched afterwards, as do the ones that did not move.
TEST(DispatchFiles, UnregisteringDuringThePassKeepsTheMovedEntryWatched) {
    for (size_t idle_count : {size_t(0), size_t(100)}) {
        SCOPED_TRACE(idle_count);
        Log log;
        Pipe first, gone, last;
        std::vector<Pipe> idle(idle_count);
        Recorder a(log, "a"), b(log, "b"), c(log, "c"), quiet(log, "quiet");
        SelectDispatcher d;
        d.rd_event(&a, first.rd);
        d.rd_event(&b, gone.rd);
        for (Pipe &q : idle)
            d.rd_event(&quiet, q.rd);
        d.rd_event(&c, last.rd);  // the last entry: it moves
        a.action = [&](Dispatcher *disp, Dispatcher::Event) {
            disp->remove(&b, Dispatcher::EvAll);
            if (idle_count)
                disp->remove(&quiet, Dispatcher::EvAll);
        };
        first.fill();
        gone.fill();
        last.fill();
        d.run(false);
        EXPECT_EQ((std::vector<std::string>{"a:read", "c:read"}), log.entries);
        char x;
        ASSERT_EQ(1, ::read(first.rd, &x, 1));
        ASSERT_EQ(1, ::read(last.rd, &x, 1));
        a.action = nullptr;
        log.entries.clear();
        last.fill();
        d.run(false);
        ASSERT_EQ(1, ::read(last.rd, &x, 1));
        first.fill();
        d.run(false);
        EXPECT_EQ((std::vector<std::string>{"c:read", "a:read"}), log.entries);
        EXPECT_EQ(0, b.calls);
        d.remove(&a, Dispatcher::EvAll);
        d.remove(&c, Dispatcher::EvAll);
    }
}

// A closed descriptor left registered is told once and then not polled, so
// the loop goes on waiting instead of spinning.
TEST(DispatchFiles, ClosedDescriptorIsToldOnceAndDoesNotSpin) {
    Log log;
    Recorder r(log, "r"), t(log, "t");
    SelectDispatcher d;
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    ::close(fds[0]);
    ::close(fds[1]);
    d.rd_event(&r, fds[0]);
    auto start = std::chrono::steady_clock::now();
    const int turns = turns_until_timer(d, t, 40);
    EXPECT_EQ(1, r.calls);
    EXPECT_LE(turns, 3);
    EXPECT_GE(elapsed_ms(start), 35);
    d.remove(&r, Dispatcher::EvAll);
}

// A hang-up on a descriptor watched only for exceptions is reported by poll
// but wanted by nobody (select would not report it): no spinning either.
TEST(DispatchFiles, UnwantedHangUpDoesNotSpin) {
    Log log;
    Recorder x(log, "x"), t(log, "t");
    SockPair sp;
    SelectDispatcher d;
    ::close(sp.b);
    sp.b = -1;
    d.ex_event(&x, sp.a);
    EXPECT_TRUE(d.idle());
    const int turns = turns_until_timer(d, t, 40);
    EXPECT_EQ(0, x.calls);
    EXPECT_LE(turns, 3);
    // Registering again watches it again: the hang-up is readable.
    Recorder r(log, "r");
    d.rd_event(&r, sp.a);
    d.run(false);
    EXPECT_EQ(1, r.calls);
    d.remove(&x, Dispatcher::EvAll);
    d.remove(&r, Dispatcher::EvAll);
}

// A registration on a number that was closed and reused under an older
// registration watches the new descriptor: the kernel forgot the old one
// when it was closed, and only a fresh registration tells it of the new.
TEST(DispatchFiles, NumberReusedUnderAnOlderRegistrationIsWatched) {
    Log log;
    Recorder old_owner(log, "old"), r(log, "r");
    Pipe a, b;
    SelectDispatcher d;
    const int n = a.rd;
    d.rd_event(&old_owner, n);
    ASSERT_EQ(n, ::dup2(b.rd, n));  // closes a's read end, reuses its number
    d.rd_event(&r, n);
    b.fill();
    d.run(false);
    EXPECT_EQ((std::vector<std::string>{"old:read", "r:read"}), log.entries);
    d.remove(&old_owner, Dispatcher::EvAll);
    d.remove(&r, Dispatcher::EvAll);
}

// A descriptor closed while registered whose duplicate keeps it open stays
// in the kernel's set where nothing can name it: its reports must not reach
// a later registration on the same number, nor make the loop spin.
TEST(DispatchFiles, ClosedWhileRegisteredWithALiveDuplicate) {
    Log log;
    Recorder gone(log, "gone"), r(log, "r"), t(log, "t");
    Pipe a, c;
    SelectDispatcher d;
    const int n = a.rd;
    const int dup = ::dup(a.rd);
    ASSERT_GE(dup, 0);
    d.rd_event(&gone, n);
    ::close(a.rd);
    d.remove(&gone, Dispatcher::EvAll);
    ASSERT_EQ(n, ::dup2(c.rd, n));
    d.rd_event(&r, n);
    a.fill();  // the forgotten description becomes readable
    const int turns = turns_until_timer(d, t, 40);
    EXPECT_EQ(0, r.calls);
    EXPECT_EQ(0, gone.calls);
    EXPECT_LE(turns, 3);
    c.fill();  // the descriptor registered now is still watched
    d.run(false);
    EXPECT_EQ(1, r.calls);
    d.remove(&r, Dispatcher::EvAll);
    ::close(dup);
}

// The same forgotten description, while another descriptor's registration
// takes the place its slot had in the dispatcher: the old reports still
// reach nobody, and the new descriptor is watched.
TEST(DispatchFiles, ForgottenDescriptionMissesTheSlotThatTakesItsPlace) {
    Log log;
    Recorder gone(log, "gone"), r(log, "r"), t(log, "t");
    Pipe a, c;
    SelectDispatcher d;
    const int dup = ::dup(a.rd);
    ASSERT_GE(dup, 0);
    d.rd_event(&gone, a.rd);
    ::close(a.rd);
    a.rd = -1;
    d.remove(&gone, Dispatcher::EvAll);
    d.rd_event(&r, c.rd);
    a.fill();
    const int turns = turns_until_timer(d, t, 40);
    EXPECT_EQ(0, r.calls);
    EXPECT_EQ(0, gone.calls);
    EXPECT_LE(turns, 3);
    c.fill();
    d.run(false);
    EXPECT_EQ(1, r.calls);
    d.remove(&r, Dispatcher::EvAll);
    ::close(dup);
}

// Descriptors epoll does not take are watched as select watches them: a
// regular file is always readable and writable.
TEST(DispatchFiles, RegularFileIsAlwaysReady) {
    Log log;
    Recorder r(log, "r"), w(log, "w");
    char name[] = "/tmp/dispatch_testXXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    SelectDispatcher d;
    d.rd_event(&r, fd);
    d.wr_event(&w, fd);
    EXPECT_FALSE(d.idle());
    d.run(false);
    d.run(false);
    EXPECT_EQ(2, r.calls);
    EXPECT_EQ(2, w.calls);
    d.remove(&r, Dispatcher::EvAll);
    d.remove(&w, Dispatcher::EvAll);
    ::close(fd);
}

// Many idle registrations and one ready descriptor, the ready one on the
// highest number the descriptor limit allows: one callback, on that one.
TEST(DispatchFiles, ManyIdleAndOneReadyOnTheHighestNumber) {
    struct rlimit rl;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
    if (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > 1u << 20)
        rl.rlim_max = 1u << 20;
    if (!raise_fd_limit(rl.rlim_max) || rl.rlim_max < 5000)
        GTEST_SKIP() << "cannot raise the descriptor limit";
    Log log;
    Recorder quiet(log, "quiet"), r(log, "r");
    std::vector<Pipe> idle(2000);
    Pipe p;
    const int high = int(rl.rlim_max) - 1;
    ASSERT_EQ(high, ::dup2(p.rd, high));
    SelectDispatcher d;
    for (Pipe &q : idle)
        d.rd_event(&quiet, q.rd);
    d.rd_event(&r, high);
    p.fill();
    d.run(false);
    EXPECT_EQ((std::vector<std::string>{"r:read"}), log.entries);
    d.remove(&quiet, Dispatcher::EvAll);
    d.remove(&r, Dispatcher::EvAll);
    ::close(high);
}

// ------------------------------------------------------------ threads

TEST(DispatchWakeup, WakeupFromAnotherThreadEndsTheWait) {
    SelectDispatcher d;
    auto start = std::chrono::steady_clock::now();
    std::thread th([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        d.wakeup();
    });
    d.run(false);  // would otherwise sleep one second
    th.join();
    EXPECT_LT(elapsed_ms(start), 700);
    // A wake-up is not work.
    EXPECT_TRUE(d.idle());
}

TEST(DispatchWakeup, WakeupBeforeTheTurnIsNotLost) {
    SelectDispatcher d;
    d.wakeup();
    auto start = std::chrono::steady_clock::now();
    d.run(false);
    EXPECT_LT(elapsed_ms(start), 700);
}

TEST(DispatchWakeup, TimerFromAWatcherThreadRunsOnTheOwnersThread) {
    Log log;
    Recorder r(log, "r");
    SelectDispatcher d;
    std::thread::id seen;
    r.action = [&](Dispatcher *, Dispatcher::Event) {
        seen = std::this_thread::get_id();
    };
    auto start = std::chrono::steady_clock::now();
    std::thread th([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        d.tm_event(&r, 0);  // wakes the waiting turn by itself
    });
    while (r.calls == 0 && elapsed_ms(start) < 5000)
        d.run(false);
    th.join();
    EXPECT_EQ(1, r.calls);
    EXPECT_EQ(std::this_thread::get_id(), seen);
    EXPECT_LT(elapsed_ms(start), 700);
}

// The child-process watcher's pattern: drop and re-arm zero-delay timers
// from another thread while the owner turns.  Every timer must fire exactly
// once on the owner's thread, and no wake-up may be lost (a lost one would
// cost an idle second).
TEST(DispatchWakeup, ManyTimersFromAnotherThreadWhileTurning) {
    struct Count : DispatcherCallback {
        std::atomic<int> calls{0};
        void callback(Dispatcher *, Dispatcher::Event ev) override {
            if (ev == Dispatcher::EvTimer)
                ++calls;
        }
    } fired, dropped;
    SelectDispatcher d;
    const int n = 500;
    std::thread th([&] {
        for (int i = 0; i < n; ++i) {
            d.tm_event(&dropped, 0);
            d.remove(&dropped, Dispatcher::EvTimer);
            d.tm_event(&fired, 0);
            if (i % 50 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto start = std::chrono::steady_clock::now();
    while (fired.calls < n && elapsed_ms(start) < 5000)
        d.run(false);
    th.join();
    EXPECT_EQ(n, fired.calls.load());
    EXPECT_LT(elapsed_ms(start), 2500);
    d.remove(&dropped, Dispatcher::EvTimer);
}

// ------------------------------------------------- move and destruction

TEST(DispatchLifecycle, DestructorTellsDescriptorsThenTimers) {
    Log log;
    Recorder t(log, "t"), a(log, "a"), b(log, "b");
    Pipe p;
    {
        SelectDispatcher d;
        d.tm_event(&t, 1000);
        d.rd_event(&a, p.rd);
        d.wr_event(&b, p.wr);
        d.rd_event(&b, p.rd);
        // a, told first, removes b's registrations: b hears nothing of them.
        a.action = [&](Dispatcher *disp, Dispatcher::Event) {
            disp->remove(&b, Dispatcher::EvAll);
        };
    }
    EXPECT_EQ((std::vector<std::string>{"a:remove", "t:remove"}), log.entries);
}

TEST(DispatchLifecycle, MoveHandsEverythingOver) {
    FakeClockDispatcher from, to;
    Log log;
    Recorder r(log, "r"), t(log, "t");
    Pipe p;
    p.fill();
    from.now = 100;
    from.tm_event(&t, 30);
    from.rd_event(&r, p.rd);
    from.now = 110;  // 20 ms left
    from.move(&to);
    EXPECT_EQ((std::vector<std::string>{"r:moved", "t:moved"}), log.entries);
    EXPECT_EQ(&to, r.last_dispatcher);
    EXPECT_TRUE(from.idle());
    from.wakeup();
    from.run(false);  // the pipe is ready, but no longer watched here
    EXPECT_EQ(2, r.calls + t.calls);

    to.now = 19;
    to.run(false);
    EXPECT_EQ(2, r.calls);  // read on the new dispatcher
    EXPECT_EQ(1, t.calls);
    to.now = 20;
    to.run(false);
    EXPECT_EQ(2, t.calls);
    EXPECT_EQ("t:timer", log.entries.back());
    to.remove(&r, Dispatcher::EvAll);
}

TEST(DispatchLifecycle, BlockingFlagBelongsToTheProcess) {
    SelectDispatcher a, b;
    bool old = a.isblocking();
    a.block(true);
    EXPECT_TRUE(b.isblocking());
    b.block(false);
    EXPECT_FALSE(a.isblocking());
    a.block(old);
}

// ------------------------------------------------------------- Timeout

TEST(DispatchTimeout, ZeroNegativeAndPositive) {
    FakeClockDispatcher d;
    CORBA::Timeout zero(&d, 0);
    EXPECT_TRUE(zero.done());
    EXPECT_TRUE(d.idle());  // registers nothing

    CORBA::Timeout never(&d, -1);
    EXPECT_FALSE(never.done());
    EXPECT_TRUE(d.idle());

    CORBA::Timeout fifty(&d, 50);
    EXPECT_FALSE(fifty.done());
    d.now = 49;
    d.run(false);
    EXPECT_FALSE(fifty.done());
    d.now = 50;
    d.run(false);
    EXPECT_TRUE(fifty.done());
    EXPECT_FALSE(never.done());
}

TEST(DispatchTimeout, DestroyedEarlyRemovesItsTimer) {
    FakeClockDispatcher d;
    {
        CORBA::Timeout t(&d, 10);
    }
    d.now = 100;
    EXPECT_TRUE(d.idle());
    d.wakeup();
    d.run(false);  // ASan: no call into the destroyed timeout
}

TEST(DispatchTimeout, FollowsAMoveAndOutlivesItsDispatcher) {
    FakeClockDispatcher to;
    std::unique_ptr<CORBA::Timeout> t;
    {
        FakeClockDispatcher from;
        t.reset(new CORBA::Timeout(&from, 10));
        from.move(&to);
    }
    to.now = 10;
    to.run(false);
    EXPECT_TRUE(t->done());

    std::unique_ptr<CORBA::Timeout> orphan;
    {
        FakeClockDispatcher gone;
        orphan.reset(new CORBA::Timeout(&gone, 10));
    }
    orphan.reset();  // must not touch the destroyed dispatcher
}

// ------------------------------------------------------------- OS layer

TEST(DispatchOS, TimeOfDayHasMillisecondResolution) {
    OSMisc::_init();
    OSMisc::_init();
    struct timeval tv = OSMisc::gettime();
    time_t now = ::time(nullptr);
    EXPECT_LE(std::labs(long(tv.tv_sec - now)), 2L);
    EXPECT_EQ(0, tv.tv_usec % 1000);
    EXPECT_LT(tv.tv_usec, 1000000);
    CORBA::LongLong m1 = OSMisc::monotonic_ms();
    CORBA::LongLong m2 = OSMisc::monotonic_ms();
    EXPECT_LE(m1, m2);
    EXPECT_EQ(CORBA::Long(::getpid()), OSMisc::getpid());
}

// Threads that contend take turns: every increment made under the mutex
// (and under a second, nested hold) survives, and none waits forever.
TEST(DispatchOS, ProcessMutexSerialisesContendingThreads) {
    const int threads = 4, rounds = 20000;
    long count = 0;
    std::vector<std::thread> th;
    for (int t = 0; t < threads; ++t)
        th.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                SignalBlocker outer;
                SignalBlocker inner;
                const long seen = count;
                if (i % 64 == 0)
                    std::this_thread::yield();  // hold it while others wait
                count = seen + 1;
            }
        });
    for (std::thread &t : th)
        t.join();
    EXPECT_EQ(long(threads) * rounds, count);
    EXPECT_TRUE(OSMisc::SignalMutex.try_lock());
    OSMisc::SignalMutex.unlock();
}

TEST(DispatchOS, ProcessMutexIsRecursiveAndExcludesOtherThreads) {
    SignalBlocker outer;
    {
        SignalBlocker inner;  // same thread: no deadlock
        inner.unblock();
        inner.unblock();  // releasing twice releases once
    }
    bool other_got_it = true;
    std::thread th([&] {
        other_got_it = OSMisc::SignalMutex.try_lock();
        if (other_got_it)
            OSMisc::SignalMutex.unlock();
    });
    th.join();
    EXPECT_FALSE(other_got_it);
    outer.unblock();
    std::thread th2([&] {
        other_got_it = OSMisc::SignalMutex.try_lock();
        if (other_got_it)
            OSMisc::SignalMutex.unlock();
    });
    th2.join();
    EXPECT_TRUE(other_got_it);
}
