// Includes the one header named by PROBE_HEADER, so that the compiler's -H
// lists every header it pulls in (a forced -include is not listed).
#include PROBE_HEADER
