// The library's own handler for a call through a pure virtual slot.  Every
// abstract class's vtable names it in each such slot: defined here, hidden,
// those slots bind when the library is linked instead of each costing a
// symbol lookup in libstdc++ when it is loaded (some fifteen thousand).
// It does what the runtime's does: says so and terminates.
#include <cstdio>
#include <exception>

extern "C" __attribute__((visibility("hidden"), noreturn)) void __cxa_pure_virtual()
{
    std::fputs("pure virtual method called\n", stderr);
    std::terminate();
}
