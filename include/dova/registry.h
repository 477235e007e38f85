// A process-wide list of handlers (address parsers, profile and component
// decoders) that register themselves, searched in order of registration.
#ifndef DOVA_REGISTRY_H
#define DOVA_REGISTRY_H

#include <algorithm>
#include <vector>

namespace DOVA {

template <class H>
class Registry {
public:
    // The one list of H handlers.  Built on first use, so handlers
    // registering from any unit's static initialiser find it; never freed,
    // so unregistering late in shutdown is safe.
    static Registry &instance()
    {
        static Registry *r = new Registry;
        return *r;
    }

    void add(H *h) { _handlers.push_back(h); }
    void remove(H *h)
    {
        _handlers.erase(std::remove(_handlers.begin(), _handlers.end(), h), _handlers.end());
    }
    // The first handler that accepts, null when none does.
    template <class Accepts>
    H *find(Accepts accepts) const
    {
        for (H *h : _handlers) {
            if (accepts(*h))
                return h;
        }
        return nullptr;
    }

private:
    Registry() {}
    std::vector<H *> _handlers;
};

}  // namespace DOVA

#endif
