// Umbrella header: everything an application or generated code needs.
#ifndef DOVA_CORBA_H
#define DOVA_CORBA_H

#include <dova/types.h>
#include <dova/string.h>
#include <dova/orb_excepts.h>
#include <dova/fixed.h>
#include <dova/dispatch.h>
#include <dova/cdr.h>

#include <dova/typecode.h>
#include <dova/static.h>
#include <dova/object.h>
#include <dova/any.h>
#include <dova/static_request.h>
#include <dova/orb.h>
#include <dova/intercept.h>
#include <dova/codeset.h>
#include <dova/dsi.h>
#include <dova/value.h>
#include <dova/transport.h>
#endif
