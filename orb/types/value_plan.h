// The Any's fast road between its own encoding and a wire coder.  A
// TypeCode built only of numbers, octets, booleans, characters, strings,
// enumerations, structs, sequences and arrays is compiled into a short list
// of steps; the value then moves by walking that list over the octets,
// without the type cursor, one block per sequence of a basic type, and as a
// single copy when the wire's byte order and alignment phase are the Any's.
// Every other type (and every coder that is not CDR, or that is inside a
// chunked value) takes the element-by-element road; both write the same
// octets and accept the same data.
#ifndef DOVA_TYPES_VALUE_PLAN_H
#define DOVA_TYPES_VALUE_PLAN_H

#include <dova/codec.h>
#include <dova/typecode.h>

namespace DOVA {

class ValuePlan {
public:
    enum Op : unsigned char {
        Prim,        // size octets aligned to size (1, 2, 4 or 8)
        LongDouble,  // 16 octets aligned to 8, converted through the host type
        Char,        // one octet, through the coder's code sets when it has them
        String,      // length word and text; arg: bound (0 none)
        Enum,        // one word; arg: number of enumerators
        Seq,         // count word, then the body; arg: bound; end: index after the body
        Array        // the body arg times; end: index after the body
    };
    struct Step {
        Op op;
        unsigned char size;  // Prim: octets; Seq/Array: a lone Prim body's octets, else 0
        bool flat;           // Seq/Array: no Seq or Array in the body
        CORBA::ULong arg;
        unsigned short end;
    };
    enum { MaxSteps = 48 };

    // False (the plan unusable) for any other kind, a recursion, a type
    // deeper than max_depth levels or longer than MaxSteps.
    bool compile(CORBA::TypeCode_ptr t, CORBA::ULong max_depth);

    // The Any's own octets (host order, alignment base 0) onto ec.  Returns
    // 1 when done, 0 when the octets hold no complete value (nothing is
    // written), -1 when ec is no CDR encoder (nothing is written).
    int marshal(const CORBA::Octet *src, CORBA::ULong len, CORBA::DataEncoder &ec) const;
    // Peer data from dc onto the Any's own encoder (host order, no code
    // sets).  Returns 1 when done, 0 when the data is refused (the same data
    // the element-by-element road refuses), -1 when the walk cannot be
    // used and nothing was read.
    int demarshal(CORBA::DataDecoder &dc, CORBA::DataEncoder &own) const;

private:
    bool add(CORBA::TypeCode_ptr t, CORBA::ULong depth, CORBA::ULong max_depth);
    bool push(Op op, unsigned size, CORBA::ULong arg);

    Step _steps[MaxSteps];
    unsigned _n = 0;
    unsigned _align = 1;  // the largest alignment of any item
    bool _text = false;   // characters or strings inside
};

}  // namespace DOVA

#endif
