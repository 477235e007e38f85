#include <dova/sequence.h>
#include <dova/logger.h>
#include <dova/minor.h>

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

}  // namespace DOVA
