// The small operating-system layer the ORB core needs: the process-wide
// mutex that guards the dispatcher's timers against the library's watcher
// threads, the scope guard that takes it, clocks and the process id.
#ifndef DOVA_OS_MISC_H
#define DOVA_OS_MISC_H

#include <dova/logger.h>
#include <dova/types.h>

#include <sys/time.h>

#include <atomic>

// The socket and wait calls go to the kernel straight, past the C
// library's cancellation wrappers (the ORB never cancels a thread), except
// under ThreadSanitizer: it learns the order a socket or an epoll set
// gives two threads only from the C library's calls it intercepts.
#if defined(__SANITIZE_THREAD__)
#define DOVA_DIRECT_SYSCALLS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DOVA_DIRECT_SYSCALLS 0
#endif
#endif
#ifndef DOVA_DIRECT_SYSCALLS
#define DOVA_DIRECT_SYSCALLS 1
#endif

// A mutex its owning thread may take again.  One word the threads agree
// on with atomic operations, waited on with futexes only when contended:
// taking it free is one compare-and-swap and giving it back one exchange,
// less than half of what a recursive pthread mutex costs, and the
// dispatcher takes it twice per turn while timers exist.  Taking it again
// is one compare of the owner.
class ProcessMutex {
public:
    constexpr ProcessMutex() = default;
    ProcessMutex(const ProcessMutex &) = delete;
    ProcessMutex &operator=(const ProcessMutex &) = delete;

    // Inline: the dispatcher takes it on every turn, and the free case is
    // a handful of instructions.
    void lock()
    {
        if (try_lock())
            return;
        wait_for_it();
        _owner.store(self(), std::memory_order_relaxed);
        _depth = 1;
    }
    void unlock()
    {
        DOVA_ASSERT(_owner.load(std::memory_order_relaxed) == self() && _depth > 0);
        if (--_depth > 0)
            return;
        _owner.store(nullptr, std::memory_order_relaxed);
        if (_state.exchange(0, std::memory_order_release) == 2)
            wake_one();
    }
    // Takes it unless another thread holds it.
    bool try_lock()
    {
        const void *me = self();
        if (_owner.load(std::memory_order_relaxed) == me) {
            ++_depth;
            return true;
        }
        int free = 0;
        if (!_state.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            return false;
        _owner.store(me, std::memory_order_relaxed);
        _depth = 1;
        return true;
    }

private:
    void wait_for_it();
    void wake_one();
    // Names the calling thread: its thread pointer, distinct for every
    // live thread and one instruction to read (a thread_local's address in
    // a shared library costs a call).
    static const void *self() { return __builtin_thread_pointer(); }

    // 0 free, 1 held, 2 held and maybe waited for.
    std::atomic<int> _state{0};
    // Set and cleared only by the owner, so a thread that reads itself here
    // owns the mutex; any other value means it does not.
    std::atomic<const void *> _owner{nullptr};
    unsigned _depth = 0;
};

class OSMisc {
public:
    // Process-wide mutex, recursive for its owning thread.  It is
    // constant-initialised, so it exists before any static constructor runs
    // and every thread of the process uses the same one.
    static ProcessMutex SignalMutex;

    // Makes sure the process mutex exists; called by every ORB_init.  Safe
    // to call any number of times from any thread.
    static void _init();

    // Take and release the process mutex.  The state word is not used on
    // this platform.
    static void block_sigs(CORBA::Short &) { SignalMutex.lock(); }
    static void restore_sigs(CORBA::Short &) { SignalMutex.unlock(); }

    // Time of day with millisecond resolution (microseconds are whole
    // milliseconds times 1000).
    static struct timeval gettime();

    // Milliseconds of a clock that never jumps (unaffected by changes of
    // the time of day); only differences of two readings mean anything.
    static CORBA::LongLong monotonic_ms();

    static CORBA::Long getpid();

private:
    OSMisc() = delete;
};

// Holds the process mutex for its scope (or until unblock()).
class SignalBlocker {
public:
    SignalBlocker() : _state(0), _held(false) { block(); }
    ~SignalBlocker() { unblock(); }

    void block() {
        if (!_held) {
            OSMisc::block_sigs(_state);
            _held = true;
        }
    }
    void unblock() {
        if (_held) {
            _held = false;
            OSMisc::restore_sigs(_state);
        }
    }

private:
    SignalBlocker(const SignalBlocker &) = delete;
    SignalBlocker &operator=(const SignalBlocker &) = delete;

    CORBA::Short _state;
    bool _held;
};

namespace DOVA {
using ::OSMisc;
using ::SignalBlocker;
}  // namespace DOVA

#endif
