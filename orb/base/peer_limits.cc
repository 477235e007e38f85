// The limits in force, built on first use.
#include "peer_limits.h"

namespace DOVA {

namespace {

Limits &current()
{
    static Limits l;
    return l;
}

}  // namespace

const Limits &limits()
{
    return current();
}

void set_limits(const Limits &l)
{
    current() = l;
}

}  // namespace DOVA
