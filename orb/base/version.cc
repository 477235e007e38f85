// The library's version text, handed to loadable modules at start.
#include <dova/types.h>

namespace DOVA {
const char* version() { return DOVA_VERSION; }
}
