// The custom-marshal streams over a data coder: each operation is one call
// of the coder or of the marshaller of the item's type.
#include <dova/value.h>

#include <dova/any.h>

#include <memory>

namespace CORBA {

// ------------------------------------------------------------------ writes

#define DOVA_WRITE_SCALAR(name, T, put) \
    void DataOutputStream_impl::write_##name(T v) { _ec.put(v); }

// Gives custom marshalling code typed read and write calls on top of a data encoder and decoder.
// Writes go to the encoder, or to a marshaller for objects, values, abstract interfaces and
// TypeCodes; all but the scalar writes first make the buffer hold copies of what they are given.
// Reads report failure through the shared _ok flag: a failed read clears it, nothing here sets it
// again, and a returned value means nothing until the flag has been checked. Array reads test the
// requested length against the remaining data before the sequence grows.
DOVA_WRITE_SCALAR(boolean, Boolean, put_boolean)
DOVA_WRITE_SCALAR(char, Char, put_char)
DOVA_WRITE_SCALAR(wchar, WChar, put_wchar)
DOVA_WRITE_SCALAR(octet, Octet, put_octet)
DOVA_WRITE_SCALAR(short, Short, put_short)
DOVA_WRITE_SCALAR(ushort, UShort, put_ushort)
DOVA_WRITE_SCALAR(long, Long, put_long)
DOVA_WRITE_SCALAR(ulong, ULong, put_ulong)
DOVA_WRITE_SCALAR(longlong, LongLong, put_longlong)
DOVA_WRITE_SCALAR(ulonglong, ULongLong, put_ulonglong)
DOVA_WRITE_SCALAR(float, Float, put_float)
DOVA_WRITE_SCALAR(double, Double, put_double)
DOVA_WRITE_SCALAR(longdouble, LongDouble, put_longdouble)
#undef DOVA_WRITE_SCALAR

// What custom-marshal code hands a stream may be gone once the call
// returns (a temporary string, sequence or Any), so a buffer that
// references large blocks copies whatever is written through a stream.
#define DOVA_HELD Buffer::HoldAll hold(*_ec.buffer())

void DataOutputStream_impl::write_any(const Any &a)
{
    // The hold is a local object that lasts until the function returns, so it must be declared
    // before the put it covers.
    DOVA_HELD;
    _ec.put_any(a);
}

void DataOutputStream_impl::write_string(const char *s)
{
    DOVA_HELD;
    _ec.put_string(s);
}

void DataOutputStream_impl::write_wstring(const WChar *s)
{
    DOVA_HELD;
    _ec.put_wstring(s);
}

void DataOutputStream_impl::write_Object(Object_ptr o)
{
    StaticTypeInfo *om = DOVA::object_marshaller();
    // A missing object marshaller is a programming error when writing, whereas read_Object only
    // reports a failed read.
    DOVA_ASSERT(om != nullptr);
    DOVA_HELD;
    // Marshallers take the address of the item, which here is the pointer itself, so &o is passed
    // rather than o.
    om->marshal(_ec, &o);
}

void DataOutputStream_impl::write_Abstract(AbstractBase *a)
{
    DOVA_HELD;
    _stc_AbstractBase->marshal(_ec, &a);
}

void DataOutputStream_impl::write_Value(ValueBase *v)
{
    DOVA_HELD;
    _stc_ValueBase->marshal(_ec, &v);
}

void DataOutputStream_impl::write_TypeCode(TypeCode_ptr t)
{
    DOVA_HELD;
    _stc_TypeCode->marshal(_ec, &t);
}

void DataOutputStream_impl::write_any_array(const AnySeq &s, ULong offset, ULong length)
{
    // Elements go one at a time through write_any, which sets the hold for each; offset + length
    // must not exceed the sequence's length.
    for (ULong i = 0; i < length; ++i)
        write_any(s[offset + i]);
}

// The caller guarantees offset + length <= the sequence's length.
#define DOVA_WRITE_ARRAY(name, Seq, put)                                                \
    void DataOutputStream_impl::write_##name##_array(const Seq &s, ULong offset,        \
                                                     ULong length)                      \
    {                                                                                   \
        DOVA_HELD;                                                                      \
        if (length)                                                                     \
            _ec.put(s.get_buffer() + offset, length);                                   \
    }

// Each array goes to the encoder in one call on the sequence's own buffer. A zero length writes
// nothing and does not touch that buffer.
DOVA_WRITE_ARRAY(boolean, BooleanSeq, put_booleans)
DOVA_WRITE_ARRAY(char, CharSeq, put_chars)
DOVA_WRITE_ARRAY(wchar, WCharSeq, put_wchars)
DOVA_WRITE_ARRAY(octet, OctetSeq, put_octets)
DOVA_WRITE_ARRAY(short, ShortSeq, put_shorts)
DOVA_WRITE_ARRAY(ushort, UShortSeq, put_ushorts)
DOVA_WRITE_ARRAY(long, LongSeq, put_longs)
DOVA_WRITE_ARRAY(ulong, ULongSeq, put_ulongs)
DOVA_WRITE_ARRAY(longlong, LongLongSeq, put_longlongs)
DOVA_WRITE_ARRAY(ulonglong, ULongLongSeq, put_ulonglongs)
DOVA_WRITE_ARRAY(float, FloatSeq, put_floats)
DOVA_WRITE_ARRAY(double, DoubleSeq, put_doubles)
#undef DOVA_WRITE_ARRAY
#undef DOVA_HELD

// ------------------------------------------------------------------- reads

#define DOVA_READ_SCALAR(name, T, get)          \
    T DataInputStream_impl::read_##name()       \
    {                                           \
        T v = T();                              \
        if (!_dc.get(v))                        \
            _ok = FALSE;                        \
        return v;                               \
    }

DOVA_READ_SCALAR(boolean, Boolean, get_boolean)
DOVA_READ_SCALAR(char, Char, get_char)
DOVA_READ_SCALAR(wchar, WChar, get_wchar)
DOVA_READ_SCALAR(octet, Octet, get_octet)
DOVA_READ_SCALAR(short, Short, get_short)
DOVA_READ_SCALAR(ushort, UShort, get_ushort)
DOVA_READ_SCALAR(long, Long, get_long)
DOVA_READ_SCALAR(ulong, ULong, get_ulong)
DOVA_READ_SCALAR(longlong, LongLong, get_longlong)
DOVA_READ_SCALAR(ulonglong, ULongLong, get_ulonglong)
DOVA_READ_SCALAR(float, Float, get_float)
DOVA_READ_SCALAR(double, Double, get_double)
DOVA_READ_SCALAR(longdouble, LongDouble, get_longdouble)
#undef DOVA_READ_SCALAR

Any *DataInputStream_impl::read_any()
{
    // Held until handed out: a coder may refuse the value by raising.
    std::unique_ptr<Any> a(new Any);
    if (!_dc.get_any(*a))
        _ok = FALSE;
    // An Any is handed to the caller even when decoding failed, so a non-null result proves
    // nothing; the caller owns it either way.
    return a.release();
}

char *DataInputStream_impl::read_string()
{
    // Starting from null gives the caller a defined pointer if the decoder fails without setting
    // it.
    char *s = nullptr;
    if (!_dc.get_string(s))
        _ok = FALSE;
    return s;
}

WChar *DataInputStream_impl::read_wstring()
{
    WChar *s = nullptr;
    if (!_dc.get_wstring(s))
        _ok = FALSE;
    return s;
}

Object_ptr DataInputStream_impl::read_Object()
{
    StaticTypeInfo *om = DOVA::object_marshaller();
    Object_ptr o = nullptr;
    // om is tested first, so a missing marshaller counts as a failed read and is not dereferenced.
    if (!om || !om->demarshal(_dc, &o))
        _ok = FALSE;
    return o;
}

AbstractBase *DataInputStream_impl::read_Abstract()
{
    AbstractBase *a = nullptr;
    if (!_stc_AbstractBase->demarshal(_dc, &a))
        _ok = FALSE;
    return a;
}

ValueBase *DataInputStream_impl::read_Value()
{
    // Null can also be a legitimate value in the stream, so only _ok tells a null value from a
    // failed read.
    ValueBase *v = nullptr;
    if (!_stc_ValueBase->demarshal(_dc, &v))
        _ok = FALSE;
    return v;
}

TypeCode_ptr DataInputStream_impl::read_TypeCode()
{
    TypeCode_ptr t = nullptr;
    if (!_stc_TypeCode->demarshal(_dc, &t))
        _ok = FALSE;
    return t;
}

namespace {

// Only ever lengthens the sequence, so elements outside the range being read survive: with 10
// elements, offset 4 and length 3 keep all 10, while offset 8 and length 5 make it 13. The sum
// must have passed range_ok first, or it could wrap to a small number.
template <class Seq>
void grow(Seq &s, ULong offset, ULong length)
{
    if (s.length() < offset + length)
        s.length(offset + length);
}

// An offset and length that overflow the index range cannot be filled.
bool range_ok(ULong offset, ULong length) { return length <= ~ULong(0) - offset; }

}  // namespace

void DataInputStream_impl::read_any_array(AnySeq &s, ULong offset, ULong length)
{
    // Every Any takes at least its TypeCode's kind word.
    if (!range_ok(offset, length) || length > _dc.buffer()->length() / 4) {
        // Refused before grow runs, so s is unchanged. With 40 octets left, at most 10 Anys are
        // accepted, whatever length was asked for.
        _ok = FALSE;
        return;
    }
    // Even with a length of zero the sequence may grow, up to offset.
    grow(s, offset, length);
    for (ULong i = 0; i < length; ++i)
        if (!_dc.get_any(s[offset + i]))
            _ok = FALSE;
}

// The sequence grows only as far as the remaining data could fill it, so a
// length from the stream cannot ask for a huge allocation.
#define DOVA_READ_ARRAY(name, Seq, get, T)                                              \
    void DataInputStream_impl::read_##name##_array(Seq &s, ULong offset, ULong length)  \
    {                                                                                   \
        if (!range_ok(offset, length) ||                                                \
            (length && length > _dc.buffer()->length() / sizeof(T))) {                  \
            _ok = FALSE;                                                                \
            return;                                                                     \
        }                                                                               \
        grow(s, offset, length);                                                        \
        if (length && !_dc.get(s.get_buffer() + offset, length))                        \
            _ok = FALSE;                                                                \
    }

// The last argument sets how many octets each element is assumed to need. With 100 octets left, up
// to 25 longs or 12 doubles are accepted, but up to 100 wide characters, which are counted at one
// octet each because their encoded size depends on the code set and not on sizeof(WChar).
DOVA_READ_ARRAY(boolean, BooleanSeq, get_booleans, Boolean)
DOVA_READ_ARRAY(char, CharSeq, get_chars, Char)
DOVA_READ_ARRAY(wchar, WCharSeq, get_wchars, Octet)
DOVA_READ_ARRAY(octet, OctetSeq, get_octets, Octet)
DOVA_READ_ARRAY(short, ShortSeq, get_shorts, Short)
DOVA_READ_ARRAY(ushort, UShortSeq, get_ushorts, UShort)
DOVA_READ_ARRAY(long, LongSeq, get_longs, Long)
DOVA_READ_ARRAY(ulong, ULongSeq, get_ulongs, ULong)
DOVA_READ_ARRAY(longlong, LongLongSeq, get_longlongs, LongLong)
DOVA_READ_ARRAY(ulonglong, ULongLongSeq, get_ulonglongs, ULongLong)
DOVA_READ_ARRAY(float, FloatSeq, get_floats, Float)
DOVA_READ_ARRAY(double, DoubleSeq, get_doubles, Double)
#undef DOVA_READ_ARRAY

}  // namespace CORBA
