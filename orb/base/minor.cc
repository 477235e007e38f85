// Reason texts of the minor code table.
#include <dova/minor.h>

#include <cstring>

namespace {

struct Entry {
    const char *repoid;
    CORBA::ULong minor;
    const char *reason;
};

#define DOVA_MINOR_ENTRY(name, exception, value, reason) \
    {DOVA_SYSEX_REPOID(exception), DOVA::Minor::name, reason},
const Entry table[] = {DOVA_MINOR_LIST(DOVA_MINOR_ENTRY)};
#undef DOVA_MINOR_ENTRY

}  // namespace

namespace DOVA {

const char *minor_reason(const char *repoid, CORBA::ULong minor)
{
    // Unspecified is the one entry of value 0, and any exception may carry it.
    for (const Entry &e : table)
        if (e.minor == minor &&
            (minor == Minor::Unspecified || (repoid && std::strcmp(e.repoid, repoid) == 0)))
            return e.reason;
    return nullptr;
}

const char *minor_reason(const CORBA::SystemException &ex)
{
    return minor_reason(ex._repoid(), ex.minor());
}

}  // namespace DOVA
