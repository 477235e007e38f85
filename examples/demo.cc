// Placeholder demo: replaced as the library grows.
#include <CORBA.h>
#include <cstdio>

int main() {
    std::printf("DOVA demo: nothing to show yet\n");
    return 0;
}
