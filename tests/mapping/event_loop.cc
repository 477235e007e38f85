// The event loop: work_pending/perform_work, run, and shutdown from another thread.
#include <CORBA.h>
#include <chrono>
#include <thread>
#include "check.h"

// Performs at most three pending pieces of work, then blocks in run() until a second thread shuts
// the ORB down.
int main(int argc, char* argv[])
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    for (int i = 0; i < 3 && orb->work_pending(); ++i)
        orb->perform_work();

    auto start = std::chrono::steady_clock::now();
    std::thread stopper([&orb] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        orb->shutdown(false);
    });
    orb->run();
    // Destroying a thread that is still joinable would terminate the program.
    stopper.join();
    auto took = std::chrono::steady_clock::now() - start;
    CHECK(took < std::chrono::seconds(5));
    orb->destroy();
    return mapping_failures ? 1 : 0;
}
