// A table of pointers with stable slot indices: a slot keeps its index
// while it is used, and the most recently freed slot is reused first.
#ifndef DOVA_FAST_ARRAY_H
#define DOVA_FAST_ARRAY_H

#include <ostream>

#include <dova/types.h>
#include <dova/logger.h>

namespace DOVA {

// The untyped body; does not own the stored pointers.
class __void_array {
public:
    struct Slot {
        void *ptr;
        CORBA::Long next;  // next free slot, or next used slot of the ring
        CORBA::Long prev;  // previous used slot of the ring
    };

    __void_array(CORBA::Long capacity, CORBA::Long increment);
    ~__void_array();

    // Stores p in a slot and returns its index.
    CORBA::Long __fast_insert(void *p);
    CORBA::Long __back_insert(void *p) { return __fast_insert(p); }
    void remove(CORBA::Long idx);
    CORBA::Long count() const { return _capacity - _free_left; }

protected:
    void *get(CORBA::Long idx) const { return _slots[idx].ptr; }

private:
    __void_array(const __void_array &) = delete;
    __void_array &operator=(const __void_array &) = delete;

    Slot *_slots;
    CORBA::Long _capacity;
    CORBA::Long _increment;
    CORBA::Long _free_head;
    CORBA::Long _high_water;
    CORBA::Long _first;  // first slot of the ring of used slots; -1 when none
    CORBA::Long _free_left;
};

template <class T>
class FastArray : public __void_array {
public:
    FastArray(CORBA::Long capacity, CORBA::Long increment) : __void_array(capacity, increment) {}

    CORBA::Long __fast_insert(T *p) { return __void_array::__fast_insert(p); }
    CORBA::Long __back_insert(T *p) { return __void_array::__fast_insert(p); }

    T *operator[](CORBA::Long idx) const
    {
        T *p = static_cast<T *>(get(idx));
        if (Logger::IsLogged(Logger::Thread)) {
            DOVAMT::AutoDebugLock lock;
            Logger::Stream(Logger::Thread)
                << "T *operator[](" << idx << "): returns " << (const void *)p << std::endl;
        }
        return p;
    }
};

}  // namespace DOVA

#endif
