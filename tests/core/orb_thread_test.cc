// The ORB runs on one thread at a time: a second thread's call while the
// first is inside the ORB is refused cleanly, and the first call completes.
#include <CORBA.h>
#include <dova/static_request.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/raw_peer.h"

using namespace CORBA;
using dovatest::FakePeer;

namespace {

ORB_ptr orb()
{
    // Built on the first call and shared from then on; a function-local static is initialised once
    // even when two threads arrive together. The argument strings are static, writable arrays
    // because ORB_init takes argc and argv as in-out parameters, and argv ends with a null entry
    // that argc does not count.
    static ORB_ptr o = [] {
        static char a0[] = "orb_thread_test", a1[] = "-ORBGIOPVersion", a2[] = "1.2",
                    a3[] = "-ORBNoIIOPServer";
        static char *argv[] = {a0, a1, a2, a3, nullptr};
        int argc = 4;
        return ORB_init(argc, argv, "");
    }();
    return o;
}

// A server that holds each request until the test lets it answer.
class HeldPeer {
public:
    HeldPeer()
        : peer([this](const std::vector<Octet> &m) {
              std::vector<std::vector<Octet>> out;
              if (m[7] != 0)  // not a Request
                  return out;
              std::unique_lock<std::mutex> l(mu);
              ++arrived;
              cv.notify_all();
              // The handler parks here, so release() has to come from another thread. released
              // stays true once set: a request that arrives later is answered without waiting, and
              // a spurious wake-up goes back to sleep.
              cv.wait(l, [this] { return released; });
              out.push_back(dovatest::reply(dovatest::req_id(m)));
              return out;
          })
    {
    }
    // Wakes a handler that is still waiting, so that none is left asleep while peer is torn down.
    ~HeldPeer() { release(); }
    void wait_arrived(int n)
    {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return arrived >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(mu);
        released = true;
        cv.notify_all();
    }

    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    bool released = false;
    // Has to stay the last member: it is built after mu, cv and the flags its handler uses, and
    // destroyed before them.
    FakePeer peer;
};

// What a second thread meets while the first one waits in a call.
struct Refusal {
    const char *what;
    void (*act)(Object_ptr);
};

// The lambdas capture nothing, so they convert to the plain function pointers of Refusal::act.
const Refusal refusals[] = {
    {"a static call", [](Object_ptr o) {
         StaticRequest req(o, "ping");
         req.invoke();
     }},
    {"a dynamic call", [](Object_ptr o) {
         Request_var r = o->_request("ping");
         r->invoke();
     }},
    {"a turn of the loop", [](Object_ptr) { orb()->perform_work(); }},
    {"a look for work", [](Object_ptr) { orb()->work_pending(); }},
    {"a locate", [](Object_ptr o) { o->_non_existent(); }},
};

}  // namespace

TEST(OneThread, ASecondThreadIsRefusedWhileTheFirstIsInsideAndTheFirstCallCompletes)
{
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        HeldPeer held;
        Object_var obj = held.peer.ref(orb());
        std::atomic<bool> first_ok{false};
        std::thread first([&] {
            StaticRequest req(obj.in(), "ping");
            req.invoke();
            first_ok = req.exception() == nullptr;
        });
        // Without this wait the second call could enter the ORB before the first one and be served
        // in its place.
        held.wait_arrived(1);

        ULong minor = 0;
        CompletionStatus completed = COMPLETED_MAYBE;
        bool refused = false;
        try {
            r.act(obj.in());
        } catch (const BAD_INV_ORDER &e) {
            refused = true;
            minor = e.minor();
            completed = e.completed();
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(DOVA::Minor::OrbOtherThread, minor);
        EXPECT_EQ(COMPLETED_NO, completed);

        // The order matters: join() before release() would wait for a call whose answer is still
        // held back.
        held.release();
        first.join();
        EXPECT_TRUE(first_ok);
        EXPECT_EQ(1, held.arrived) << "the refused call reached the server";
    }
}

TEST(OneThread, TwoThreadsCallingOneObjectCorruptNothing)
{
    FakePeer peer([](const std::vector<Octet> &m) {
        std::vector<std::vector<Octet>> out;
        if (m[7] == 0)
            out.push_back(dovatest::reply(dovatest::req_id(m)));
        return out;
    });
    Object_var obj = peer.ref(orb());
    std::atomic<int> done{0}, refused{0}, other{0};
    auto caller = [&] {
        // Each round that ends normally or in BAD_INV_ORDER adds one to exactly one counter, so
        // two threads of 300 rounds give 600. An exception of another type would leave the thread
        // function and terminate the program.
        for (int i = 0; i < 300; ++i) {
            try {
                StaticRequest req(obj.in(), "ping");
                req.invoke();
                if (req.exception())
                    ++other;
                else
                    ++done;
            } catch (const BAD_INV_ORDER &e) {
                if (e.minor() == DOVA::Minor::OrbOtherThread)
                    ++refused;
                else
                    ++other;
            }
        }
    };
    std::thread a(caller), b(caller);
    a.join();
    b.join();
    EXPECT_EQ(0, other.load());
    EXPECT_EQ(600, done + refused);
    // Rules out a run in which every call was refused, which the sum above would accept.
    EXPECT_GT(done.load(), 0);
    // Once both have stopped, this thread may call again.
    StaticRequest req(obj.in(), "ping");
    req.invoke();
    EXPECT_EQ(nullptr, req.exception());
}
