// An options file: lines of options and values, comments, blanks and
// quotes, read by the parser every component uses.  The input is the
// file's content (held in memory, reached by its /proc name).
#include "fuzz.h"

#include <dova/getopt.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    static const DOVAGetOpt::OptMap table = {
        {"-ORBIIOPAddr", "<address>"}, {"-ORBInitRef", "<name>=<ior>"},
        {"-ORBNoCodeSets", ""},         {"-ORBGIOPVersion", "<version>"},
        {"-ORBDebug", "<level>"},       {"-v", ""}};
    static int fd = memfd_create("dova-fuzz-options", 0);
    if (fd < 0)
        return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, p, n, 0) != ssize_t(n))
        return 0;
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    for (bool ignore : {false, true}) {
        DOVAGetOpt opts(table);
        try {
            (void)opts.parse(name, ignore);
        } catch (const CORBA::SystemException &) {
        }
    }
    return 0;
}
