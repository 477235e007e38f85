#include <dova/sequence.h>
#include <dova/logger.h>
#include <dova/minor.h>

#include <cstdlib>
#include <ostream>

namespace DOVA {

void seq_bound_exceeded(CORBA::ULong length, CORBA::ULong bound)
{
    if (Logger::IsLogged(Logger::Warning)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Warning)
            << "bounded sequence: length " << length << " past the bound " << bound << std::endl;
    }
    throw CORBA::BAD_PARAM(Minor::SequenceBound, CORBA::COMPLETED_NO);
}

// Out of line: the block comes from the message storage's malloc, which a
// compiler that inlined the sequence's own new[] could not tell apart.
void free_lent(void *base)
{
    std::free(base);
}

}  // namespace DOVA
