// Fixed-width CORBA basic types and the few forward declarations every
// other header needs.  Linux `long` is 64 bits, so the IDL 32-bit types are
// spelled with <cstdint> widths.
#ifndef DOVA_TYPES_H
#define DOVA_TYPES_H

#include <cstddef>
#include <cstdint>

namespace CORBA {

typedef int16_t Short;
typedef uint16_t UShort;
typedef int32_t Long;
typedef uint32_t ULong;
typedef int64_t LongLong;
typedef uint64_t ULongLong;
typedef float Float;
typedef double Double;
typedef long double LongDouble;
typedef char Char;
typedef wchar_t WChar;  // one Unicode code point
typedef unsigned char Octet;
typedef unsigned char Boolean;
typedef Char* String;
typedef WChar* WString;

typedef Short& Short_out;
typedef UShort& UShort_out;
typedef Long& Long_out;
typedef ULong& ULong_out;
typedef LongLong& LongLong_out;
typedef ULongLong& ULongLong_out;
typedef Float& Float_out;
typedef Double& Double_out;
typedef LongDouble& LongDouble_out;
typedef Char& Char_out;
typedef WChar& WChar_out;
typedef Octet& Octet_out;
typedef Boolean& Boolean_out;

static_assert(sizeof(Short) == 2 && sizeof(UShort) == 2, "16-bit types");
static_assert(sizeof(Long) == 4 && sizeof(ULong) == 4, "32-bit types");
static_assert(sizeof(LongLong) == 8 && sizeof(ULongLong) == 8, "64-bit types");
static_assert(sizeof(Float) == 4 && sizeof(Double) == 8, "IEEE types");
static_assert(sizeof(WChar) == 4, "a wide character holds any code point");
static_assert(sizeof(Octet) == 1 && sizeof(Boolean) == 1, "octets");

const Boolean TRUE = 1;
const Boolean FALSE = 0;

// Classes that many headers name before their own header is included.
class Any;
class TypeCode;
typedef TypeCode* TypeCode_ptr;
class Object;
typedef Object* Object_ptr;
class ORB;
typedef ORB* ORB_ptr;
class Principal;
class Context;
class ValueBase;
class AbstractBase;
class Exception;
class SystemException;
class UserException;
class Environment;
class Buffer;
class DataEncoder;
class DataDecoder;
class CodeSetCoder;
class IOR;
class IORProfile;
class Address;
class Dispatcher;
class Transport;
class TransportServer;

}  // namespace CORBA

#endif
