// The sequence templates of the language mapping.  Elements live in one
// contiguous std::vector, so a sequence of a basic type can be marshalled
// with a single block copy from get_buffer().
#ifndef DOVA_SEQUENCE_H
#define DOVA_SEQUENCE_H

#include <vector>

#include <dova/types.h>
#include <dova/logger.h>
#include <dova/string.h>

// Sequence of T.  K keeps apart element types that share a representation:
// 1 boolean, 2 char, 3 octet, 4 wchar, 0 everything else.
template <class T, int K>
class SequenceTmpl {
public:
    typedef T ElementType;
    enum { Kind = K };

    SequenceTmpl() {}
    // Empty, with room reserved for max elements.
    explicit SequenceTmpl(CORBA::ULong max) { vec.reserve(max); }
    // Copies length elements of value; with release the sequence disposes of
    // the caller's buffer (which must come from allocbuf or new[]).
    SequenceTmpl(CORBA::ULong max, CORBA::ULong length, T *value, CORBA::Boolean release = 0)
    {
        replace(max, length, value, release);
    }

    // Replaces the contents the same way the buffer constructor fills them.
    void replace(CORBA::ULong max, CORBA::ULong length, T *value, CORBA::Boolean release = 0)
    {
        if (max < length)
            ::dova_assert(__FILE__, __LINE__);
        std::vector<T> n;
        n.reserve(max);
        n.assign(value, value + length);
        vec.swap(n);
        if (release)
            delete[] value;
    }

    CORBA::ULong maximum() const { return CORBA::ULong(vec.capacity()); }
    CORBA::ULong length() const { return CORBA::ULong(vec.size()); }
    // Surplus elements are destroyed; new ones are default (value)
    // initialised.
    void length(CORBA::ULong n) { vec.resize(n); }

    // No bounds check: the caller keeps i below length().
    T &operator[](CORBA::ULong i) { return vec[i]; }
    const T &operator[](CORBA::ULong i) const { return vec[i]; }

    // The contiguous element storage (length() elements), for block copies.
    T *get_buffer() { return vec.data(); }
    const T *get_buffer() const { return vec.data(); }

    static T *allocbuf(CORBA::ULong n) { return new T[n]; }
    static void freebuf(T *b) { delete[] b; }

    bool operator==(const SequenceTmpl &o) const { return vec == o.vec; }
    bool operator!=(const SequenceTmpl &o) const { return vec != o.vec; }

private:
    std::vector<T> vec;
};

// Sequence of object references; elements are ObjVar<...> holders.
template <class T_var, class T_ptr>
class IfaceSequenceTmpl : public SequenceTmpl<T_var, 0> {
public:
    typedef SequenceTmpl<T_var, 0> Base;
    using Base::Base;
};

// Sequence of string holders (CORBA::String_var or CORBA::WString_var).
// A default holder is null, but an element a sequence grows by is an empty
// string of its own, as the mapping asks.
template <class S_var>
class TextSequenceTmpl : public SequenceTmpl<S_var, 0> {
public:
    typedef SequenceTmpl<S_var, 0> Base;
    using Base::Base;
    using Base::length;
    void length(CORBA::ULong n)
    {
        CORBA::ULong old = Base::length();
        Base::length(n);
        for (CORBA::ULong i = old; i < n; ++i)
            (*this)[i] = empty_text(static_cast<S_var *>(nullptr));
    }

private:
    static char *empty_text(CORBA::String_var *) { return CORBA::string_dup(""); }
    static CORBA::WChar *empty_text(CORBA::WString_var *) { return CORBA::wstring_alloc(0); }
};

template <class S_var>
class StringSequenceTmpl : public TextSequenceTmpl<S_var> {
public:
    using TextSequenceTmpl<S_var>::TextSequenceTmpl;
};

template <class S_var>
class WStringSequenceTmpl : public TextSequenceTmpl<S_var> {
public:
    using TextSequenceTmpl<S_var>::TextSequenceTmpl;
};

#endif
