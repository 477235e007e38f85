// Holders of the language mapping: _var for object references, valuetypes,
// heap sequences and variable-length values, and the _out adaptors that
// bind a callee's result to the caller's variable.
#ifndef DOVA_TEMPLATE_H
#define DOVA_TEMPLATE_H

#include <dova/types.h>
#include <dova/logger.h>

namespace DOVA {

// Defined with the valuetypes: a value gained a holder.
void value_graph_grew();

namespace var_detail {

// The release of a reference is found by argument-dependent lookup at the
// point of use, so every CORBA::release overload declared by then (objects,
// TypeCodes, pseudo-objects ...) is a candidate, and types in other
// namespaces reach CORBA's through their base classes.
template <class T>
inline void release_ref(T *p)
{
    if (p)
        release(p);
}

template <class T>
inline T *duplicate_ref(T *p)
{
    return p ? T::_duplicate(p) : p;
}

// How a reference holder counts: object references with _duplicate and
// release, valuetypes and servants with _add_ref and _remove_ref.
struct ObjCount {
    template <class T> static T *dup(T *p) { return duplicate_ref(p); }
    template <class T> static void rel(T *p) { release_ref(p); }
    template <class T> static void adopt(T *) {}
};

struct ValueCount {
    template <class T> static T *dup(T *p)
    {
        if (p)
            p->_add_ref();
        return p;
    }
    template <class T> static void rel(T *p)
    {
        if (p)
            p->_remove_ref();
    }
    // A holder that takes a reference over (no _add_ref) may add an edge
    // between values all the same: the cycle tests must know.
    template <class T> static void adopt(T *p)
    {
        if (p)
            value_graph_grew();
    }
};

}  // namespace var_detail

// Holder of one counted reference: the common body of ObjVar and ValueVar.
template <class T, class Count>
class TRefVar {
public:
    typedef T *T_ptr;

    TRefVar() : _ptr(nullptr) {}
    // Takes over the reference; no duplicate.
    TRefVar(T *p) : _ptr(p) { Count::adopt(p); }
    TRefVar(const TRefVar &o) : _ptr(Count::dup(o._ptr)) {}
    TRefVar(TRefVar &&o) noexcept : _ptr(o._ptr) { o._ptr = nullptr; }
    ~TRefVar() { free(); }

    TRefVar &operator=(T *p)
    {
        if (p != _ptr) {
            free();
            _ptr = p;
            Count::adopt(p);
        }
        return *this;
    }
    TRefVar &operator=(const TRefVar &o)
    {
        if (this != &o) {
            T *n = Count::dup(o._ptr);
            free();
            _ptr = n;
        }
        return *this;
    }
    TRefVar &operator=(TRefVar &&o) noexcept
    {
        if (this != &o) {
            free();
            _ptr = o._ptr;
            o._ptr = nullptr;
        }
        return *this;
    }

    operator T *() const { return _ptr; }
    T *operator->() const
    {
        if (!_ptr)
            ::dova_assert(__FILE__, __LINE__);
        return _ptr;
    }

    T *in() const { return _ptr; }
    T *&inout() { return _ptr; }
    // Releases the held reference and offers the slot for the callee.
    T *&out()
    {
        free();
        return _ptr;
    }
    // Same, for a decoder that stores a new reference into the slot.
    T *&_for_demarshal() { return out(); }
    // Hands the reference to the caller; the holder keeps nil.
    T *_retn()
    {
        T *p = _ptr;
        _ptr = nullptr;
        return p;
    }

private:
    void free()
    {
        T *p = _ptr;
        _ptr = nullptr;
        Count::rel(p);
    }

    T *_ptr;
};

}  // namespace DOVA

// Holder of one object reference.
template <class T>
using ObjVar = DOVA::TRefVar<T, DOVA::var_detail::ObjCount>;

// Holder of a valuetype or servant pointer, counted with _add_ref and
// _remove_ref.
template <class T>
using ValueVar = DOVA::TRefVar<T, DOVA::var_detail::ValueCount>;

// Out-parameter adaptor of an object reference.
template <class T>
class ObjOut {
public:
    ObjOut(T *&p) : _ptr(p) { _ptr = nullptr; }
    // Drops the holder's reference and binds to its slot.
    ObjOut(ObjVar<T> &v) : _ptr(v.out()) {}
    ObjOut(const ObjOut &o) : _ptr(o._ptr) {}

    ObjOut &operator=(const ObjOut &o)
    {
        _ptr = o._ptr;
        return *this;
    }
    // The callee's reference goes to the caller.
    ObjOut &operator=(T *p)
    {
        _ptr = p;
        return *this;
    }
    ObjOut &operator=(const ObjVar<T> &v)
    {
        _ptr = DOVA::var_detail::duplicate_ref(v.in());
        return *this;
    }

    operator T *&() { return _ptr; }
    T *&ptr() { return _ptr; }
    T *operator->()
    {
        if (!_ptr)
            ::dova_assert(__FILE__, __LINE__);
        return _ptr;
    }

private:
    T *&_ptr;
};

namespace DOVA {

// Owner of a heap value (sequence, variable-length struct, Any); the common
// body of TSeqVar and TVarVar, which it names as Self so that assignment
// returns the holder itself.
template <class T, class Self>
class THeapVar {
public:
    THeapVar() : _ptr(nullptr) {}
    THeapVar(T *p) : _ptr(p) {}
    // A copy owns a copy of the value, never the same object.
    THeapVar(const THeapVar &o) : _ptr(o._ptr ? new T(*o._ptr) : nullptr) {}
    THeapVar(THeapVar &&o) noexcept : _ptr(o._ptr) { o._ptr = nullptr; }
    ~THeapVar() { delete _ptr; }

    Self &operator=(T *p)
    {
        if (p != _ptr) {
            delete _ptr;
            _ptr = p;
        }
        return static_cast<Self &>(*this);
    }
    THeapVar &operator=(const THeapVar &o)
    {
        if (this != &o) {
            T *n = o._ptr ? new T(*o._ptr) : nullptr;
            delete _ptr;
            _ptr = n;
        }
        return *this;
    }
    THeapVar &operator=(THeapVar &&o) noexcept
    {
        if (this != &o) {
            delete _ptr;
            _ptr = o._ptr;
            o._ptr = nullptr;
        }
        return *this;
    }

    T *operator->() { return _ptr; }
    const T *operator->() const { return _ptr; }

    operator T &() { return deref(); }
    operator const T &() const { return deref(); }
    operator T *&() { return _ptr; }

    const T &in() const { return deref(); }
    T &inout() { return deref(); }
    // Deletes the held value and offers the slot for the callee.
    T *&out()
    {
        delete _ptr;
        _ptr = nullptr;
        return _ptr;
    }
    T *&_for_demarshal() { return out(); }
    T *_retn()
    {
        T *p = _ptr;
        _ptr = nullptr;
        return p;
    }
    T *ptr() const { return _ptr; }

protected:
    T &deref() const
    {
        if (!_ptr)
            ::dova_assert(__FILE__, __LINE__);
        return *_ptr;
    }

    T *_ptr;
};

}  // namespace DOVA

// Holder of a heap sequence.
template <class S>
class TSeqVar : public DOVA::THeapVar<S, TSeqVar<S>> {
    typedef DOVA::THeapVar<S, TSeqVar<S>> Base;

public:
    using Base::Base;
    using Base::operator=;

    decltype(auto) operator[](CORBA::ULong i) { return this->deref()[i]; }
    decltype(auto) operator[](CORBA::ULong i) const
    {
        return static_cast<const S &>(this->deref())[i];
    }
};

// Holder of a heap variable-length struct or Any.
template <class T>
class TVarVar : public DOVA::THeapVar<T, TVarVar<T>> {
    typedef DOVA::THeapVar<T, TVarVar<T>> Base;

public:
    using Base::Base;
    using Base::operator=;
};

// Out-parameter adaptor of a value held on the heap by its Var holder: the
// callee's new value goes to the caller.
template <class T, class Var>
class THeapOut {
public:
    THeapOut(T *&p) : _ptr(p) { _ptr = nullptr; }
    // Deletes the holder's value and binds to its slot.
    THeapOut(Var &v) : _ptr(v.out()) {}
    THeapOut(const THeapOut &o) : _ptr(o._ptr) {}

    THeapOut &operator=(const THeapOut &o)
    {
        _ptr = o._ptr;
        return *this;
    }
    THeapOut &operator=(T *p)
    {
        _ptr = p;
        return *this;
    }

    operator T *&() { return _ptr; }
    T *&ptr() { return _ptr; }
    T *operator->()
    {
        if (!_ptr)
            ::dova_assert(__FILE__, __LINE__);
        return _ptr;
    }

private:
    T *&_ptr;
};

// Out-parameter adaptor of a heap sequence, indexable like the sequence.
template <class S>
class TSeqOut : public THeapOut<S, TSeqVar<S>> {
    typedef THeapOut<S, TSeqVar<S>> Base;

public:
    using Base::Base;
    using Base::operator=;
    decltype(auto) operator[](CORBA::ULong i) { return (*this->operator->())[i]; }
};

// Out-parameter adaptor of a variable-length struct, union or Any.
template <class T>
using TVarOut = THeapOut<T, TVarVar<T>>;

// The mapping's T_forany of an array: a slice pointer for the Any
// operators.  It never frees what it points to: inserting copies the array
// (or adopts it when made with nocopy), extracting points into the Any's
// own value.  Free makes each array's holder a type of its own, so that two
// arrays of the same shape have their own Any operators.
template <class Slice, void (*Free)(Slice *)>
class TArrayForAny {
public:
    TArrayForAny() : _p(nullptr), _nocopy(CORBA::FALSE) {}
    TArrayForAny(Slice *p, CORBA::Boolean nocopy = CORBA::FALSE) : _p(p), _nocopy(nocopy) {}
    TArrayForAny(const TArrayForAny &) = default;
    TArrayForAny &operator=(const TArrayForAny &) = default;
    TArrayForAny &operator=(Slice *p)
    {
        _p = p;
        _nocopy = CORBA::FALSE;
        return *this;
    }

    Slice &operator[](CORBA::ULong i) { return _p[i]; }
    const Slice &operator[](CORBA::ULong i) const { return _p[i]; }
    operator Slice *() { return _p; }
    operator const Slice *() const { return _p; }
    const Slice *in() const { return _p; }
    Slice *inout() { return _p; }
    Slice *&out() { return _p; }
    Slice *_retn()
    {
        Slice *p = _p;
        _p = nullptr;
        return p;
    }
    CORBA::Boolean nocopy() const { return _nocopy; }
    // What an adopting insertion does with the array once copied.
    static void _free(Slice *p) { Free(p); }

private:
    Slice *_p;
    CORBA::Boolean _nocopy;
};

namespace DOVA {

// Sole owner of one heap object, deleted when replaced or destroyed.  The
// public headers use it instead of std::unique_ptr because <memory> brings
// the platform's thread headers into every application.
template <class T>
class Owned {
public:
    Owned() = default;
    explicit Owned(T *p) : _p(p) {}
    Owned(std::nullptr_t) {}
    ~Owned() { delete _p; }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    // Handed on whole: what a function returns to its caller.
    Owned(Owned &&o) noexcept : _p(o.release()) {}
    Owned &operator=(Owned &&o) noexcept
    {
        reset(o.release());
        return *this;
    }

    void reset(T *p = nullptr)
    {
        T *old = _p;
        _p = p;
        if (old != p)
            delete old;
    }
    T *get() const { return _p; }
    T *release()
    {
        T *p = _p;
        _p = nullptr;
        return p;
    }
    T *operator->() const { return _p; }
    T &operator*() const { return *_p; }
    explicit operator bool() const { return _p != nullptr; }

private:
    T *_p = nullptr;
};

}  // namespace DOVA

#endif
