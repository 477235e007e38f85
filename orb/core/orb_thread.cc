/*
 * Admits one thread at a time into the ORB and lets that thread nest its entries. enter() claims
 * s_holder with the caller's key or goes one level deeper, and a second thread gets an exception
 * instead of waiting. Each enter() that returns needs one leave() on the same thread, and the last
 * one frees the holder.
 */
#include <dova/orb_thread.h>

#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb_excepts.h>

#include <atomic>
#include <ostream>

#include "thread_key.h"

namespace DOVA {

unsigned long long this_thread_key()
{
    // Keys start at 1, so 0 stays free to mean that no thread is inside.
    static std::atomic<unsigned long long> next{1};
    thread_local unsigned long long key = next.fetch_add(1);
    return key;
}

namespace {

// The thread inside the ORB (0: none), and how deeply; the depth is
// touched only by that thread.
std::atomic<unsigned long long> s_holder{0};
unsigned s_depth = 0;

[[noreturn]] void refuse()
{
    if (Logger::IsLogged(Logger::Warning)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Warning)
            << "Warning: call refused: only one thread may call into the ORB, and another "
               "thread is inside it"
            << std::endl;
    }
    throw CORBA::BAD_INV_ORDER(Minor::OrbOtherThread, CORBA::COMPLETED_NO);
}

}  // namespace

void OrbEntry::enter()
{
    const unsigned long long me = this_thread_key();
    // Relaxed order is enough here, since only this thread ever stores its own key.
    if (s_holder.load(std::memory_order_relaxed) == me) {
        ++s_depth;
        return;
    }
    unsigned long long none = 0;
    if (!s_holder.compare_exchange_strong(none, me, std::memory_order_acquire,
                                          std::memory_order_relaxed))
        refuse();
    s_depth = 1;
}

void OrbEntry::leave() noexcept
{
    if (--s_depth == 0)
        s_holder.store(0, std::memory_order_release);
}

}  // namespace DOVA
