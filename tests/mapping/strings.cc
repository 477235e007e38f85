// Strings and wide strings as portable code uses them.
#include <CORBA.h>
#include <cstring>
#include <cwchar>
#include "check.h"

// Checks who owns the memory when narrow and wide strings are assigned, passed out and put into an
// Any. fill and wfill hand a new string to the caller's _var, which frees its old one.
static void fill(CORBA::String_out out) { out = CORBA::string_dup("filled"); }
static void wfill(CORBA::WString_out out) { out = CORBA::wstring_dup(L"wide filled"); }

int main()
{
    CORBA::String_var empty;
    CHECK(empty.in() == nullptr);
    CORBA::WString_var wempty;
    CHECK(wempty.in() == nullptr);

    CORBA::String_var s = CORBA::string_dup("hello");
    CORBA::String_var t = s;            // deep copy
    t[0] = 'j';
    CHECK(std::strcmp(s.in(), "hello") == 0);
    CHECK(std::strcmp(t.in(), "jello") == 0);
    s = (const char*)"assigned";        // const char* is copied
    CHECK(std::strcmp(s.in(), "assigned") == 0);
    // string_alloc adds room for the terminator, so the four bytes of "abc" fit.
    char* raw = CORBA::string_alloc(3);
    std::strcpy(raw, "abc");
    s = raw;                            // char* is adopted
    CHECK(s.in() == raw);
    fill(s.out());
    CHECK(std::strcmp(s.in(), "filled") == 0);
    char* given = s._retn();
    CHECK(s.in() == nullptr);
    // _retn gave up ownership and left s null, so the string must be freed by hand.
    CORBA::string_free(given);

    CORBA::WChar wc = L'\u00e9';
    CHECK(sizeof(CORBA::WChar) == sizeof(wchar_t));
    CORBA::WString_var w = CORBA::wstring_dup(L"gr\u00fc\u00dfe \U0001F600");
    // Five letters, a space and the emoji make 7; with 16-bit units the emoji would take two and
    // the length would be 8.
    CHECK(std::wcslen(w.in()) == 7);     // one code point per unit
    CHECK(w[6] == L'\U0001F600');
    wfill(w.out());
    CHECK(std::wcscmp(w.in(), L"wide filled") == 0);

    CORBA::Any a;
    a <<= CORBA::Any::from_wchar(wc);
    CORBA::WChar back = 0;
    CHECK(a >>= CORBA::Any::to_wchar(back));
    CHECK(back == wc);
    a <<= L"inserted";
    const CORBA::WChar* wout = nullptr;
    // wout points into the Any, which still owns the string, so it is not freed and must be read
    // before a takes its next value.
    CHECK(a >>= wout);
    CHECK(wout && std::wcscmp(wout, L"inserted") == 0);
    a <<= "narrow";
    const char* out = nullptr;
    CHECK(a >>= out);
    CHECK(out && std::strcmp(out, "narrow") == 0);
    return mapping_failures ? 1 : 0;
}
