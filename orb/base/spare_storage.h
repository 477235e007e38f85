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
        if (n == sizeof(T) && s_spare) {
            void *p = s_spare;
            s_spare = nullptr;
            return p;
        }
        return ::operator new(n);
    }
    static void give(void *p, std::size_t n)
    {
        if (p && n == sizeof(T) && !s_spare && !s_closed) {
            // Made on the thread's first keep, so it frees the block when
            // the thread ends; nothing is kept after that.
            static thread_local Keeper keeper;
            (void)keeper;
            s_spare = p;
            return;
        }
        ::operator delete(p);
    }

private:
    struct Keeper {
        ~Keeper()
        {
            ::operator delete(s_spare);
            s_spare = nullptr;
            s_closed = true;
        }
    };
    static inline thread_local void *s_spare = nullptr;
    static inline thread_local bool s_closed = false;
};

}  // namespace DOVA

#endif
