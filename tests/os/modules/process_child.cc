// A server for the process tests.  "exit N" ends with code N at once;
// "serve" starts an ORB, watches the shut-down semaphore the parent made
// for it, runs the ORB until it is shut down and then ends with code 7.
#include <dova/orb.h>

#include "process.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "exit") == 0)
        return std::atoi(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) {
        int oargc = 3;
        char a0[] = "process_child", a1[] = "-ORBNoIIOPServer", a2[] = "-ORBNoIIOPProxy";
        char *oargv[] = {a0, a1, a2, nullptr};
        // ORB_init starts the watcher.
        CORBA::ORB_ptr orb = CORBA::ORB_init(oargc, oargv, "");
        if (!DOVA::UnixProcess::_watching())
            return 2;
        orb->run();
        orb->destroy();
        CORBA::release(orb);
        return 7;
    }
    return 1;
}
