// String memory and the string holders of the language mapping.
#ifndef DOVA_STRING_H
#define DOVA_STRING_H

#include <iosfwd>

#include <dova/types.h>

namespace CORBA {

// Every string whose ownership crosses an interface comes from these.
char *string_alloc(ULong len);
char *string_dup(const char *s);
char *string_ndup(const char *s, ULong len);
void string_free(char *s);

WChar *wstring_alloc(ULong len);
WChar *wstring_dup(const WChar *s);
WChar *wstring_ndup(const WChar *s, ULong len);
void wstring_free(WChar *s);

class String_out;
class WString_out;

}  // namespace CORBA

namespace DOVA {

// The one empty string (and wide string) that holders may start with
// instead of one of their own, so that a default struct costs no
// allocation per string member.  string_free / wstring_free recognise it
// and never free it; only its terminator may be written (with a zero).
extern char empty_text_[1];
extern CORBA::WChar empty_wtext_[1];
inline char *empty_string() { return empty_text_; }
inline CORBA::WChar *empty_wstring() { return empty_wtext_; }

}  // namespace DOVA

namespace CORBA {

// Owns one string.  A default holder holds null; every string a holder
// points at is its own, so writing through one never reaches another.
class String_var {
public:
    String_var() : _str(nullptr) {}
    String_var(char *s) : _str(s) {}
    String_var(const char *s) : _str(string_dup(s)) {}
    String_var(const String_var &o);
    ~String_var() { release(); }

    String_var &operator=(char *s);
    String_var &operator=(const char *s);
    String_var &operator=(const String_var &o);

    bool operator==(const String_var &o) const;
    bool operator!=(const String_var &o) const { return !(*this == o); }

    char &operator[](ULong i) { return _str[i]; }
    char operator[](ULong i) const { return _str[i]; }

    operator char *&() { return _str; }
    operator const char *() const { return _str; }

    const char *in() const { return _str; }
    char *&out();
    char *&inout() { return _str; }
    // For a decoder that stores a freshly allocated string.
    char *&_for_demarshal() { return out(); }
    char *_retn();

private:
    void release() { string_free(_str); }

    char *_str;

    friend class String_out;
};

// Out-parameter adaptor: binds to the caller's pointer and nulls it.
class String_out {
public:
    String_out(char *&p) : _ref(p) { _ref = nullptr; }
    String_out(String_var &v);
    String_out(const String_out &o) : _ref(o._ref) {}

    String_out &operator=(const String_out &o)
    {
        _ref = o._ref;
        return *this;
    }
    String_out &operator=(char *s)
    {
        _ref = s;
        return *this;
    }
    String_out &operator=(const char *s)
    {
        _ref = string_dup(s);
        return *this;
    }

    operator char *&() { return _ref; }
    char *&ptr() { return _ref; }

private:
    String_out &operator=(const String_var &) = delete;
    char *&_ref;
};

// Owns one wide string (one code point per unit); a default holder holds
// null.
class WString_var {
public:
    WString_var() : _str(nullptr) {}
    WString_var(WChar *s) : _str(s) {}
    WString_var(const WChar *s) : _str(wstring_dup(s)) {}
    WString_var(const WString_var &o) : _str(wstring_dup(o._str)) {}
    ~WString_var() { wstring_free(_str); }

    WString_var &operator=(WChar *s);
    WString_var &operator=(const WChar *s);
    WString_var &operator=(const WString_var &o);

    bool operator==(const WString_var &o) const;
    bool operator!=(const WString_var &o) const { return !(*this == o); }

    WChar &operator[](ULong i) { return _str[i]; }
    WChar operator[](ULong i) const { return _str[i]; }

    operator WChar *&() { return _str; }
    operator const WChar *() const { return _str; }

    const WChar *in() const { return _str; }
    WChar *&out();
    WChar *&inout() { return _str; }
    WChar *&_for_demarshal() { return out(); }
    WChar *_retn();

private:
    WChar *_str;
};

class WString_out {
public:
    WString_out(WChar *&p) : _ref(p) { _ref = nullptr; }
    WString_out(WString_var &v) : _ref(v.out()) {}
    WString_out(const WString_out &o) : _ref(o._ref) {}

    WString_out &operator=(const WString_out &o)
    {
        _ref = o._ref;
        return *this;
    }
    WString_out &operator=(WChar *s)
    {
        _ref = s;
        return *this;
    }
    WString_out &operator=(const WChar *s)
    {
        _ref = wstring_dup(s);
        return *this;
    }

    operator WChar *&() { return _ref; }
    WChar *&ptr() { return _ref; }

private:
    WString_out &operator=(const WString_var &) = delete;
    WChar *&_ref;
};

// Prints the text; a null holder prints nothing.
std::ostream &operator<<(std::ostream &os, const String_var &s);

}  // namespace CORBA

#endif
