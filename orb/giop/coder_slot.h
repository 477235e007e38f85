// A coder owned by a message context or request: the library's own CDR
// coder is built in place (one per message, so no allocation for it),
// any other kind is a clone on the heap; either is dropped the same way.
#ifndef DOVA_GIOP_CODER_SLOT_H
#define DOVA_GIOP_CODER_SLOT_H

#include <new>
#include <utility>

namespace DOVA {

template <class Base, class Own>
class CoderSlot {
public:
    CoderSlot() = default;
    ~CoderSlot() { drop(); }
    CoderSlot(const CoderSlot &) = delete;
    CoderSlot &operator=(const CoderSlot &) = delete;

    // An Own built in place from args.
    template <class... Args>
    Own *make(Args &&...args)
    {
        drop();
        Own *p = new (_room) Own(std::forward<Args>(args)...);
        _p = p;
        _inline = true;
        return p;
    }
    // A coder made elsewhere with new, owned from now on.
    Base *adopt(Base *p)
    {
        drop();
        _p = p;
        _inline = false;
        return p;
    }
    bool held() const { return _p != nullptr; }
    void drop()
    {
        if (!_p)
            return;
        // Built in place as an Own: its destructor needs no virtual call.
        if (_inline)
            static_cast<Own *>(_p)->Own::~Own();
        else
            delete _p;
        _p = nullptr;
        _inline = false;
    }

private:
    Base *_p = nullptr;
    bool _inline = false;
    alignas(Own) unsigned char _room[sizeof(Own)];
};

}  // namespace DOVA

#endif
