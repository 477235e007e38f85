// Slot table with stable indices.

#include "fast_array.h"

#include <cstdlib>

namespace DOVA {

// Hands out slots of one malloc'd array by index. Free slots form a stack threaded through next,
// with slots never used yet lying from _high_water up; used slots form a circular doubly linked
// list in insertion order, starting at _first. Insertion moves a slot from the first group to the
// second, and removal moves it back.
__void_array::__void_array(CORBA::Long capacity, CORBA::Long increment)
    : _slots(nullptr),
      _capacity(capacity < 0 ? 0 : capacity),
      _increment(increment),
      _free_head(0),
      _high_water(0),
      _first(-1),
      _free_left(capacity < 0 ? 0 : capacity)
{
    // malloc(0) may return null, which would pass for a failure, so one slot is requested while
    // _capacity stays 0.
    _slots = static_cast<Slot *>(std::malloc(sizeof(Slot) * size_t(_capacity ? _capacity : 1)));
    if (!_slots)
        ::dova_assert(__FILE__, __LINE__);
}

__void_array::~__void_array() { std::free(_slots); }

CORBA::Long __void_array::__fast_insert(void *p)
{
    if (Logger::IsLogged(Logger::Support)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Support) << "void_array::__fast_insert (" << p << "): " << std::endl;
    }
    if (_free_left == 0) {
        // A table made with no increment still grows, one slot at a time.
        CORBA::Long inc = _increment > 0 ? _increment : 1;
        Slot *n = static_cast<Slot *>(std::realloc(_slots, sizeof(Slot) * size_t(_capacity + inc)));
        if (!n)
            ::dova_assert(__FILE__, __LINE__);
        _slots = n;
        _capacity += inc;
        _free_left += inc;
    }
    CORBA::Long idx = _free_head;
    // Equality means no freed slot is waiting. After inserts 0, 1, 2 and remove(1), _free_head is
    // 1 and slot 1's next is 3, so the next insert takes 1 and restores 3.
    if (_free_head == _high_water) {
        ++_free_head;
        ++_high_water;
    } else {
        _free_head = _slots[idx].next;
    }
    --_free_left;

    // Bound only after growth, as realloc may move the array.
    Slot &s = _slots[idx];
    s.ptr = p;
    if (_first < 0) {
        _first = idx;
        s.next = s.prev = idx;
    } else {
        // Linked in just before the first slot: at the end of the ring.
        CORBA::Long last = _slots[_first].prev;
        s.next = _first;
        s.prev = last;
        _slots[last].next = idx;
        _slots[_first].prev = idx;
    }
    if (Logger::IsLogged(Logger::Support)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Support) << "   return " << idx << std::endl;
    }
    return idx;
}

void __void_array::remove(CORBA::Long idx)
{
    if (Logger::IsLogged(Logger::Support)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Support) << "void_array::remove (" << idx << ")" << std::endl;
    }
    ++_free_left;
    Slot &s = _slots[idx];
    // A slot linked to itself is the ring's only one.
    if (s.next == idx) {
        _first = -1;
    } else {
        _slots[s.prev].next = s.next;
        _slots[s.next].prev = s.prev;
        if (_first == idx)
            _first = s.next;
    }
    s.ptr = nullptr;
    // Pushed on the free list: the slot freed last is taken first.
    s.next = _free_head;
    s.prev = -1;
    _free_head = idx;
}

}  // namespace DOVA
