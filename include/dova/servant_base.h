// The POA's servant bases for generated headers whose skeletons and
// collocated stubs must compile wherever the header is included; a
// program that brings its own bases defines DOVA_NO_SERVANT_BASE first.
#ifndef DOVA_SERVANT_BASE_H
#define DOVA_SERVANT_BASE_H

#ifndef DOVA_NO_SERVANT_BASE
#include <dova/poa.h>
#endif

#endif
