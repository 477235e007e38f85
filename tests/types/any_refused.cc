// Compiled, never run, by the refusal checks of CMakeLists.txt: with no
// REFUSE_* macro it must compile; with one, the marked line must be refused
// at the call itself (the operator and both operand types named, no
// backtrace from inside a template of the library).
#include <CORBA.h>

#include <string>

struct NotAnIdlType {
    int x;
};

void use(CORBA::Any &a, const CORBA::Any &c)
{
    CORBA::Long l = 1;
    a <<= l;
    (void)(c >>= l);
#if defined(REFUSE_INSERT)
    a <<= NotAnIdlType{1};
#elif defined(REFUSE_EXTRACT)
    std::string s;
    (void)(c >>= s);
#elif defined(REFUSE_MUTABLE_TEXT)
    // Strings come out as const char*: the text belongs to the Any.
    char *p = nullptr;
    (void)(c >>= p);
#endif
}
