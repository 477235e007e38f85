// The standard sequence of TypeCodes (CORBA::TypeCodeSeq) with its
// TypeCode constant, marshaller and Any operators, and the two structures
// of the Time Service's TimeBase module with their marshallers.
#ifndef DOVA_TIMEBASE_H
#define DOVA_TIMEBASE_H

#include <dova/types.h>
#include <dova/sequence.h>
#include <dova/static.h>
#include <dova/template.h>
#include <dova/typecode.h>

namespace CORBA {

class Any;

// Each element owns one TypeCode reference.
typedef SequenceTmpl<TypeCode_var, 0> TypeCodeSeq;
typedef TSeqVar<TypeCodeSeq> TypeCodeSeq_var;

// Alias "IDL:omg.org/CORBA/TypeCodeSeq:1.0" of sequence<TypeCode>.
extern TypeCodeConst _tc_TypeCodeSeq;

}  // namespace CORBA

namespace TimeBase {

typedef CORBA::ULongLong TimeT;
typedef TimeT InaccuracyT;
typedef CORBA::Short TdfT;

// Universal time: 100 ns units since 15 October 1582, the inaccuracy in
// 48 bits split in two, and the time zone as minutes east of Greenwich.
// Zeroed when made, as generated structures are.
struct UtcT {
    TimeT time{};
    CORBA::ULong inacclo{};
    CORBA::UShort inacchi{};
    TdfT tdf{};
};

struct IntervalT {
    TimeT lower_bound{};
    TimeT upper_bound{};
};

static_assert(sizeof(UtcT) == 16, "UtcT has no gaps");
static_assert(sizeof(IntervalT) == 16, "IntervalT has no gaps");

}  // namespace TimeBase

// The marshallers; never deleted.  The TimeBase ones report no TypeCode.
extern CORBA::StaticTypeInfo *_marshaller__seq_TypeCode;
extern CORBA::StaticTypeInfo *_marshaller_TimeBase_UtcT;
extern CORBA::StaticTypeInfo *_marshaller_TimeBase_IntervalT;

// The TypeCode such an Any holds is the anonymous sequence<TypeCode>, not
// the alias.  The pointer extraction points into the Any's value, valid
// until the Any changes.
void operator<<=(CORBA::Any &a, const CORBA::TypeCodeSeq &s);
void operator<<=(CORBA::Any &a, CORBA::TypeCodeSeq *s);  // takes s
CORBA::Boolean operator>>=(const CORBA::Any &a, CORBA::TypeCodeSeq &s);
CORBA::Boolean operator>>=(const CORBA::Any &a, const CORBA::TypeCodeSeq *&s);

#endif
