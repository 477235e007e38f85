// CORBA::Fixed as the mapping defines it.
#include <CORBA.h>
#include <cstring>
#include <sstream>
#include "check.h"

// Fixed results are compared as text, so the scale counts as well as the value: 1.50 + 2 must give
// 3.50, not 3.5. text_is prints a mismatch, and the CHECK around it counts the failure.
static bool text_is(const CORBA::Fixed& f, const char* want)
{
    CORBA::String_var s = f.to_string();
    if (std::strcmp(s.in(), want) != 0) {
        std::cerr << "got " << s.in() << ", want " << want << "\n";
        return false;
    }
    return true;
}

int main()
{
    CORBA::Fixed zero;
    CHECK(text_is(zero, "0"));
    CORBA::Fixed a("1.50"), b(CORBA::Long(2)), c(2.25);
    CHECK(a.fixed_digits() == 3 && a.fixed_scale() == 2);
    CHECK(text_is(a + b, "3.50"));
    CHECK(text_is(a * b, "3.00"));
    CHECK(text_is(b - c, "-0.25"));
    // The quotient never ends, so it is cut at the 31 digits a Fixed can hold.
    CHECK(text_is(CORBA::Fixed(1) / CORBA::Fixed(3), "0.3333333333333333333333333333333"));
    CORBA::Fixed r("2.345");
    CHECK(text_is(r.round(2), "2.35"));
    CHECK(text_is(r.truncate(2), "2.34"));
    // Comparison goes by value, so 1.50 equals 1.5 despite the different scales.
    CHECK(a < b && b > a && a != b && a == CORBA::Fixed("1.5"));
    CORBA::Fixed big(CORBA::LongLong(123456789012345678LL));
    CHECK(CORBA::LongLong(big) == 123456789012345678LL);
    std::ostringstream os;
    os << a;
    CHECK(os.str() == "1.50");
    std::istringstream is("12.75");
    CORBA::Fixed in;
    is >> in;
    CHECK(text_is(in, "12.75"));
    CORBA::Any any;
    // Digits and scale belong to the type in the Any, so extraction names the same 5 and 2.
    any <<= CORBA::Any::from_fixed(a, 5, 2);
    CORBA::Fixed out;
    CHECK(any >>= CORBA::Any::to_fixed(out, 5, 2));
    CHECK(out == a);
    return mapping_failures ? 1 : 0;
}
