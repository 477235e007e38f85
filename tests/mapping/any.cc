// Any insertion and extraction of every basic form.
#include <CORBA.h>
#include <cstring>
#include "check.h"

// Values go into an Any and come back through the extraction for their type, with failures counted
// in mapping_failures, which decides the exit status. Plain numeric types go through round_trip,
// each with a fresh Any; main then reuses one Any, where every insertion replaces the previous
// value.
template <class T>
static bool round_trip(T v)
{
    CORBA::Any a;
    a <<= v;
    T out{};
    return (a >>= out) && out == v;
}

int main()
{
    CORBA::Any empty;
    CORBA::TypeCode_var t = empty.type();
    CHECK(t->kind() == CORBA::tk_null);

    CHECK(round_trip(CORBA::Short(-3)));
    CHECK(round_trip(CORBA::UShort(3)));
    CHECK(round_trip(CORBA::Long(-70000)));
    CHECK(round_trip(CORBA::ULong(70000)));
    // 1 << 40 has its low 32 bits all zero, so a value cut to 32 bits would come back as 0 and
    // fail.
    CHECK(round_trip(-(CORBA::LongLong(1) << 40)));
    CHECK(round_trip(CORBA::ULongLong(1) << 40));
    CHECK(round_trip(CORBA::Float(1.5f)));
    CHECK(round_trip(CORBA::Double(2.25)));
    CHECK(round_trip(CORBA::LongDouble(3.5L)));

    CORBA::Any a;
    // Boolean, Octet and Char may be the same C++ type, so the wrappers name the IDL type that
    // overloading cannot tell apart.
    a <<= CORBA::Any::from_boolean(true);
    CORBA::Boolean b = false;
    CHECK(a >>= CORBA::Any::to_boolean(b));
    CHECK(b);
    a <<= CORBA::Any::from_octet(0xAB);
    CORBA::Octet o = 0;
    CHECK(a >>= CORBA::Any::to_octet(o));
    CHECK(o == 0xAB);
    a <<= CORBA::Any::from_char('x');
    CORBA::Char c = 0;
    CHECK(a >>= CORBA::Any::to_char(c));
    CHECK(c == 'x');
    CORBA::Long wrong = 0;
    // The Any holds a Char, and extraction does not convert.
    CHECK(!(a >>= wrong));

    a <<= CORBA::Any::from_string("bounded", 10);
    const char* s = nullptr;
    CHECK(a >>= CORBA::Any::to_string(s, 10));
    CHECK(s && std::strcmp(s, "bounded") == 0);

    CORBA::Any inner;
    inner <<= CORBA::Long(7);
    a <<= inner;
    // Extraction yields a pointer into a, good only until a's next insertion.
    const CORBA::Any* got = nullptr;
    CHECK(a >>= got);
    CORBA::Long seven = 0;
    CHECK(got && (*got >>= seven) && seven == 7);

    a <<= CORBA::_tc_string;
    CORBA::TypeCode_ptr tc = CORBA::TypeCode::_nil();
    CHECK(a >>= tc);
    CHECK(tc->kind() == CORBA::tk_string);

    a <<= CORBA::Object::_nil();
    CORBA::Object_ptr obj = nullptr;
    CHECK(a >>= CORBA::Any::to_object(obj));

    CORBA::Any copy(a);
    CORBA::TypeCode_var ct = copy.type(), at = a.type();
    CHECK(ct->equal(at.in()));
    return mapping_failures ? 1 : 0;
}
