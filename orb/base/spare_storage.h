// One block of storage kept per thread for a class made and freed once per
// call: the storage of the last one freed on a thread serves the next one
// made there, so a warm call allocates none.  The class's operator new and
// delete forward to take and give.
#ifndef DOVA_SPARE_STORAGE_H
#define DOVA_SPARE_STORAGE_H

#include <cstddef>
#include <new>

namespace DOVA {

template <class T>
class SpareStorage {
public:
    static void *take(std::size_t n)
    {
        State &st = s_state;
        if (n == sizeof(T) && st.spare) {
            void *p = st.spare;
            st.spare = nullptr;
            return p;
        }
        return ::operator new(n);
    }
    static void give(void *p, std::size_t n)
    {
        State &st = s_state;
        if (p && n == sizeof(T) && !st.spare && !st.closed) {
            if (!st.kept) {
                // Made on the thread's first keep, so it frees the block
                // when the thread ends; nothing is kept after that.
                static thread_local Keeper keeper;
                (void)keeper;
                st.kept = true;
            }
            st.spare = p;
            return;
        }
        ::operator delete(p);
    }

private:
    // One thread-local object, found once per call (each thread-local of
    // a shared library costs a lookup).
    struct State {
        void *spare;
        bool closed;
        bool kept;
    };
    struct Keeper {
        ~Keeper()
        {
            State &st = s_state;
            ::operator delete(st.spare);
            st.spare = nullptr;
            st.closed = true;
        }
    };
    static inline thread_local State s_state = {nullptr, false, false};
};

}  // namespace DOVA

#endif
