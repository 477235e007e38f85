// The one-thread rule of the ORB, as the calls into it keep it.
#ifndef DOVA_ORB_THREAD_H
#define DOVA_ORB_THREAD_H

namespace DOVA {

// The ORB runs on one thread at a time: the thread inside it (in a call, a
// wait, a turn of its loop) holds it, and may enter again as deeply as it
// likes.  Another thread that enters meanwhile is refused with
// BAD_INV_ORDER (minor OrbOtherThread) before it touches anything, and the
// holder's call goes on undisturbed.  Entering costs one compare for the
// holder and one compare-and-swap for a thread that finds the ORB free.
class OrbEntry {
public:
    OrbEntry() { enter(); }
    ~OrbEntry() { leave(); }
    OrbEntry(const OrbEntry &) = delete;
    OrbEntry &operator=(const OrbEntry &) = delete;

    static void enter();
    static void leave() noexcept;
};

}  // namespace DOVA

#endif
