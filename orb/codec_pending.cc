// Composite operations of the data coders whose encoding belongs to a type
// that has no unit of its own yet.  Each definition here is a placeholder
// that the named type's unit replaces: encoders write nothing, decoders
// fail.
#include <dova/codec.h>

namespace CORBA {

}  // namespace CORBA
