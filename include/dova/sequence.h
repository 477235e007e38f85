// The sequence templates of the language mapping.
//
// A sequence is a buffer pointer, a length, a maximum and a release flag.
// The buffer holds maximum() elements, every one of them constructed (it
// comes from allocbuf), so a sequence of a basic type is one contiguous
// block that is marshalled with a single copy from get_buffer().  With the
// release flag set the sequence owns the buffer and frees it with freebuf;
// without it the sequence only aliases the caller's buffer: writes go to
// the caller's elements and nothing is freed.  Whenever the sequence has to
// allocate (growing past the maximum, copying, assignment into an alias) the
// new buffer is its own and the flag becomes true.
//
// A sequence of a basic type read from a received message may instead own
// a block of the message's storage (_adopt_lent): the block is freed with
// the storage's own allocator, and a caller that orphans the buffer gets
// an allocbuf copy, so freebuf stays right.
#ifndef DOVA_SEQUENCE_H
#define DOVA_SEQUENCE_H

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include <dova/types.h>
#include <dova/logger.h>
#include <dova/string.h>

namespace DOVA {

// Refuses (BAD_PARAM, minor SequenceBound) a length past the bound of a
// bounded sequence.  Out of line so this header needs no exception classes.
[[noreturn]] void seq_bound_exceeded(CORBA::ULong length, CORBA::ULong bound);
// Frees a block lent by a message's storage (see _adopt_lent).
void free_lent(void *base);

namespace seq_detail {

// Elements stored as themselves.  A buffer is new T[n] and freed with
// delete[], so a buffer made by the caller with new[] may be handed over too.
template <class T>
struct Plain {
    typedef T Slot;
    typedef T &Ref;
    typedef const T &ConstRef;

    static T *alloc(CORBA::ULong n) { return new T[n]; }
    static void free(T *b)
    {
        // Deleting an incomplete element type compiles but skips the
        // element destructors; demand the complete type.
        static_assert(sizeof(T) > 0, "sequence element type must be complete here");
        delete[] b;
    }

    static Ref at(T *b, CORBA::ULong i, bool) { return b[i]; }
    static ConstRef at(const T *b, CORBA::ULong i) { return b[i]; }

    // Element-wise assignment; the destination elements exist.  Basic
    // elements go as one block (the compiler cannot see that n fits the
    // destination and warns about a loop it widens); the source may be the
    // destination itself (an alias of the sequence's own buffer).
    static void assign(T *dst, const T *src, CORBA::ULong n, bool)
    {
        if constexpr (std::is_trivially_copyable<T>::value) {
            if (n)
                std::memmove(static_cast<void *>(dst), src, size_t(n) * sizeof(T));
        } else {
            for (CORBA::ULong i = 0; i < n; ++i)
                dst[i] = src[i];
        }
    }
    // Into a fresh buffer: moved when the old one was ours, else copied.
    static void transfer(T *dst, T *src, CORBA::ULong n, bool owned)
    {
        if (std::is_trivially_copyable<T>::value || !owned) {
            assign(dst, src, n, true);
        } else {
            for (CORBA::ULong i = 0; i < n; ++i)
                dst[i] = std::move(src[i]);
        }
    }
    // Gives elements the default value (dropping what they hold).  A basic
    // element grown into the sequence has no specified value, so nothing is
    // written for those.
    static void reset(T *b, CORBA::ULong n, bool)
    {
        if constexpr (!std::is_trivially_copyable<T>::value) {
            for (CORBA::ULong i = 0; i < n; ++i)
                b[i] = T();
        }
    }
    static bool equal(const T &a, const T &b) { return a == b; }
};

// What a string element needs of its holder type.
template <class S_var>
struct TextOf;
template <>
struct TextOf<CORBA::String_var> {
    typedef char Char;
    static char *dup(const char *s) { return CORBA::string_dup(s); }
    static void free(char *s) { CORBA::string_free(s); }
};
template <>
struct TextOf<CORBA::WString_var> {
    typedef CORBA::WChar Char;
    static CORBA::WChar *dup(const CORBA::WChar *s) { return CORBA::wstring_dup(s); }
    static void free(CORBA::WChar *s) { CORBA::wstring_free(s); }
};

// One element of a string sequence: it stands for the slot in the buffer
// and behaves like the holder S_var, except that with the release flag
// false it never frees the string it replaces (the caller owns those).
template <class S_var>
class TextElem {
    typedef TextOf<S_var> Text;

public:
    typedef typename Text::Char Char;

    TextElem(Char **slot, bool release) : _slot(slot), _release(release) {}
    // The proxy is made fresh by operator[]; copying it names the same slot.
    TextElem(const TextElem &) = default;

    TextElem &operator=(Char *s)
    {
        if (s != *_slot) {
            drop();
            *_slot = s;
        }
        return *this;
    }
    TextElem &operator=(const Char *s) { return operator=(Text::dup(s)); }
    TextElem &operator=(const S_var &v) { return operator=(Text::dup(v.in())); }
    // Between elements: the string is copied, the proxy still names its slot.
    TextElem &operator=(const TextElem &o) { return operator=(Text::dup(*o._slot)); }

    operator const Char *() const { return *_slot; }
    operator Char *&() { return *_slot; }
    Char &operator[](CORBA::ULong i) { return (*_slot)[i]; }
    Char operator[](CORBA::ULong i) const { return (*_slot)[i]; }

    const Char *in() const { return *_slot; }
    Char *&inout() { return *_slot; }
    // Drops the string (when ours) and offers the slot for the callee.
    Char *&out()
    {
        drop();
        *_slot = nullptr;
        return *_slot;
    }
    Char *&_for_demarshal() { return out(); }
    // Hands the string to the caller; the element becomes empty.
    Char *_retn()
    {
        Char *r = *_slot;
        static const Char empty[1] = {0};
        *_slot = Text::dup(empty);
        return r;
    }

private:
    void drop()
    {
        if (_release)
            Text::free(*_slot);
    }

    Char **_slot;
    bool _release;
};

// Elements that are strings: the buffer holds the string pointers.  allocbuf
// gives every slot an empty string and freebuf frees every slot's string,
// so the buffer records its own size just before the first slot.
template <class S_var>
struct Text {
    typedef TextOf<S_var> Of;
    typedef typename Of::Char Char;
    typedef Char *Slot;
    typedef TextElem<S_var> Ref;
    typedef const TextElem<S_var> ConstRef;
    typedef std::size_t Header;
    static_assert(sizeof(Header) % alignof(Slot) == 0, "slots follow the header aligned");

    static Char *empty() {
        static const Char e[1] = {0};
        return Of::dup(e);
    }

    static Slot *alloc(CORBA::ULong n)
    {
        void *raw = ::operator new(sizeof(Header) + std::size_t(n) * sizeof(Slot));
        Header *h = new (raw) Header(0);
        Slot *b = reinterpret_cast<Slot *>(h + 1);
        // The count grows with the slots filled, so a failing dup leaves a
        // buffer that free() can take apart.
        try {
            for (CORBA::ULong i = 0; i < n; ++i) {
                new (b + i) Slot(empty());
                ++*h;
            }
        } catch (...) {
            free(b);
            throw;
        }
        return b;
    }
    static void free(Slot *b)
    {
        if (!b)
            return;
        Header *h = reinterpret_cast<Header *>(b) - 1;
        for (Header i = 0; i < *h; ++i)
            Of::free(b[i]);
        ::operator delete(h);
    }

    static Ref at(Slot *b, CORBA::ULong i, bool release) { return Ref(b + i, release); }
    static ConstRef at(const Slot *b, CORBA::ULong i)
    {
        return ConstRef(const_cast<Slot *>(b + i), false);
    }

    static void assign(Slot *dst, const Slot *src, CORBA::ULong n, bool release)
    {
        for (CORBA::ULong i = 0; i < n; ++i)
            Ref(dst + i, release) = static_cast<const Char *>(src[i]);
    }
    // An owned buffer gives its strings to the new one (which keeps their
    // former empty strings in exchange, to be freed with the old buffer).
    static void transfer(Slot *dst, Slot *src, CORBA::ULong n, bool owned)
    {
        if (owned) {
            for (CORBA::ULong i = 0; i < n; ++i)
                std::swap(dst[i], src[i]);
        } else {
            assign(dst, src, n, true);
        }
    }
    static void reset(Slot *b, CORBA::ULong n, bool release)
    {
        for (CORBA::ULong i = 0; i < n; ++i)
            Ref(b + i, release) = empty();
    }
    static bool equal(const Char *a, const Char *b)
    {
        if (!a || !b)
            return a == b;
        while (*a && *a == *b) {
            ++a;
            ++b;
        }
        return *a == *b;
    }
};

template <CORBA::ULong Bound>
using IfUnbounded = std::enable_if_t<Bound == 0, int>;
template <CORBA::ULong Bound>
using IfBounded = std::enable_if_t<Bound != 0, int>;

}  // namespace seq_detail

// The body every sequence template shares.  Ops says how elements are held
// (seq_detail::Plain or seq_detail::Text); Bound is 0 for an unbounded
// sequence.  A bounded sequence's maximum is its bound: its buffer, made the
// first time an element is needed, has room for the bound.
template <class Ops, CORBA::ULong Bound>
class SeqBody {
public:
    typedef typename Ops::Slot Slot;

    SeqBody() : _buf(nullptr), _len(0), _max(Bound), _rel(true), _lent(0) {}

    // Empty, with room for max elements.
    template <CORBA::ULong B = Bound, seq_detail::IfUnbounded<B> = 0>
    explicit SeqBody(CORBA::ULong max)
        : _buf(max ? Ops::alloc(max) : nullptr), _len(0), _max(max), _rel(true), _lent(0)
    {
    }
    // Over the caller's buffer of max elements, length of them in use: with
    // release the sequence adopts it (it must come from allocbuf), without
    // it the sequence aliases it.
    template <CORBA::ULong B = Bound, seq_detail::IfUnbounded<B> = 0>
    SeqBody(CORBA::ULong max, CORBA::ULong length, Slot *data, CORBA::Boolean release = 0)
        : SeqBody()
    {
        replace(max, length, data, release);
    }
    template <CORBA::ULong B = Bound, seq_detail::IfBounded<B> = 0>
    SeqBody(CORBA::ULong length, Slot *data, CORBA::Boolean release = 0) : SeqBody()
    {
        replace(length, data, release);
    }

    // An owning copy with the same maximum and length, whatever the source's
    // release flag.
    SeqBody(const SeqBody &o)
        : _buf(nullptr), _len(o._len), _max(o._max), _rel(true), _lent(0)
    {
        if (o._buf) {
            _buf = Ops::alloc(_max);
            Ops::assign(_buf, o._buf, _len, true);
        }
    }
    SeqBody(SeqBody &&o) noexcept
        : _buf(o._buf), _len(o._len), _max(o._max), _rel(o._rel), _lent(o._lent)
    {
        o._buf = nullptr;
        o._len = 0;
        o._max = Bound;
        o._rel = true;
        o._lent = 0;
    }
    ~SeqBody() { drop(); }

    // Deep copy.  An owned buffer with room is reused; otherwise (too small,
    // or the caller's) the sequence makes a buffer of its own.
    SeqBody &operator=(const SeqBody &o)
    {
        if (this == &o)
            return *this;
        if (!Bound && !o._len && !o._max && !_buf) {
            // Empty over empty (most context lists): nothing to make or free.
            _len = 0;
            _max = 0;
            _rel = true;
            return *this;
        }
        if (_buf && _rel && capacity() >= o._len) {
            Ops::assign(_buf, o._buf, o._len, true);
            if (_len > o._len)
                Ops::reset(_buf + o._len, _len - o._len, true);
            _len = o._len;
            return *this;
        }
        const CORBA::ULong m = Bound ? Bound : (o._max > o._len ? o._max : o._len);
        Slot *n = m ? Ops::alloc(m) : nullptr;
        if (n)
            Ops::assign(n, o._buf, o._len, true);
        drop();
        _buf = n;
        _len = o._len;
        _max = m;
        _rel = true;
        return *this;
    }
    SeqBody &operator=(SeqBody &&o) noexcept
    {
        if (this != &o) {
            drop();
            _buf = o._buf;
            _len = o._len;
            _max = o._max;
            _rel = o._rel;
            _lent = o._lent;
            o._buf = nullptr;
            o._len = 0;
            o._max = Bound;
            o._rel = true;
            o._lent = 0;
        }
        return *this;
    }

    // Takes the caller's buffer the way the buffer constructor does; the
    // old buffer is freed when it was the sequence's own.
    template <CORBA::ULong B = Bound, seq_detail::IfUnbounded<B> = 0>
    void replace(CORBA::ULong max, CORBA::ULong length, Slot *data, CORBA::Boolean release = 0)
    {
        if (max < length)
            ::dova_assert(__FILE__, __LINE__);
        take(max, length, data, release);
    }
    template <CORBA::ULong B = Bound, seq_detail::IfBounded<B> = 0>
    void replace(CORBA::ULong length, Slot *data, CORBA::Boolean release = 0)
    {
        if (length > Bound)
            seq_bound_exceeded(length, Bound);
        take(Bound, length, data, release);
    }

    CORBA::ULong maximum() const { return _max; }
    CORBA::ULong length() const { return _len; }
    CORBA::Boolean release() const { return _rel; }

    // New elements are default elements (empty strings, nil references,
    // default-constructed structs; a basic element's value is unspecified);
    // surplus elements of an owned buffer are reset.  Growing past the
    // maximum moves the elements to a new buffer of the sequence's own, at
    // least twice as large, so a sequence grown one by one copies each
    // element a bounded number of times.
    void length(CORBA::ULong n)
    {
        if (Bound && n > Bound)
            seq_bound_exceeded(n, Bound);
        if (n > capacity()) {
            CORBA::ULong m = Bound;
            if (!m)
                m = _max > n / 2 && _max <= 0x7fffffffu ? 2 * _max : n;
            Slot *nb = Ops::alloc(m);
            Ops::transfer(nb, _buf, _len, _rel);
            drop();
            _buf = nb;
            _max = m;
            _rel = true;
        } else if (n < _len) {
            if (_rel)
                Ops::reset(_buf + n, _len - n, true);
        } else if (n > _len && _rel) {
            Ops::reset(_buf + _len, n - _len, true);
        }
        _len = n;
    }

    // No bounds check: the caller keeps i below length().
    typename Ops::Ref operator[](CORBA::ULong i) { return Ops::at(_buf, i, _rel); }
    typename Ops::ConstRef operator[](CORBA::ULong i) const { return Ops::at(_buf, i); }

    // The contiguous element storage, for block copies.  A sequence without
    // a buffer yet gets one of maximum() elements.  With orphan the caller
    // takes the buffer (freeing it with freebuf) and the sequence is left as
    // a default-constructed one; a sequence that does not own its buffer
    // cannot give it away and returns null.
    Slot *get_buffer(CORBA::Boolean orphan = 0)
    {
        if (orphan && !_rel)
            return nullptr;
        if (!_buf) {
            _buf = Ops::alloc(_max);
            _rel = true;
        }
        if (!orphan)
            return _buf;
        Slot *b = _buf;
        if (_lent) {
            // The caller frees with freebuf: hand over an allocbuf copy.
            b = Ops::alloc(_max);
            Ops::assign(b, _buf, _len, true);
            drop();
        }
        _buf = nullptr;
        _len = 0;
        _max = Bound;
        _rel = true;
        return b;
    }
    // Null while the sequence has no buffer.
    const Slot *get_buffer() const { return _buf; }

    // Owns n elements at data, which lie offset octets into a block taken
    // with std::malloc (a received message's storage) that is freed with
    // the sequence's buffer.  Only for elements that need no destruction.
    void _adopt_lent(CORBA::ULong n, Slot *data, CORBA::ULong offset)
    {
        static_assert(std::is_trivially_destructible<Slot>::value,
                      "only a block of basic elements can be lent");
        drop();
        _buf = data;
        _len = n;
        _max = n;
        _rel = true;
        _lent = offset;
    }

    static Slot *allocbuf(CORBA::ULong n) { return Ops::alloc(n); }
    static void freebuf(Slot *b) { Ops::free(b); }

    bool operator==(const SeqBody &o) const
    {
        if (_len != o._len)
            return false;
        for (CORBA::ULong i = 0; i < _len; ++i) {
            if (!Ops::equal(_buf[i], o._buf[i]))
                return false;
        }
        return true;
    }
    bool operator!=(const SeqBody &o) const { return !(*this == o); }

private:
    CORBA::ULong capacity() const { return _buf ? _max : 0; }

    void drop()
    {
        if (_rel) {
            if (_lent)
                free_lent(reinterpret_cast<char *>(_buf) - _lent);
            else
                Ops::free(_buf);
        }
        _buf = nullptr;
        _lent = 0;
    }

    void take(CORBA::ULong max, CORBA::ULong length, Slot *data, CORBA::Boolean release)
    {
        if (data != _buf)
            drop();
        _buf = data;
        _len = length;
        _max = max;
        _rel = release != 0;
    }

    Slot *_buf;
    CORBA::ULong _len;
    CORBA::ULong _max;
    bool _rel;
    // Non-zero: _buf lies this many octets into a lent block (see above).
    CORBA::ULong _lent;
};

}  // namespace DOVA

// Sequence of T.  K keeps apart element types that share a representation:
// 1 boolean, 2 char, 3 octet, 4 wchar, 0 everything else.
template <class T, int K>
class SequenceTmpl : public DOVA::SeqBody<DOVA::seq_detail::Plain<T>, 0> {
    typedef DOVA::SeqBody<DOVA::seq_detail::Plain<T>, 0> Body;

public:
    typedef T ElementType;
    enum { Kind = K };
    using Body::Body;
};

// Sequence of T bounded to N elements; K as for SequenceTmpl.
template <class T, int K, CORBA::ULong N>
class BoundedSequenceTmpl : public DOVA::SeqBody<DOVA::seq_detail::Plain<T>, N> {
    typedef DOVA::SeqBody<DOVA::seq_detail::Plain<T>, N> Body;
    static_assert(N > 0, "a bound of 0 is the unbounded SequenceTmpl");

public:
    typedef T ElementType;
    enum { Kind = K };
    using Body::Body;
};

// Sequence of object references; elements are ObjVar<...> holders.
template <class T_var, class T_ptr>
class IfaceSequenceTmpl : public SequenceTmpl<T_var, 0> {
public:
    typedef SequenceTmpl<T_var, 0> Base;
    using Base::Base;
};

template <class T_var, class T_ptr, CORBA::ULong N>
class BoundedIfaceSequenceTmpl : public BoundedSequenceTmpl<T_var, 0, N> {
public:
    typedef BoundedSequenceTmpl<T_var, 0, N> Base;
    using Base::Base;
};

// Sequence of strings, S_var being CORBA::String_var.  The buffer holds
// char pointers; an element behaves like S_var and follows the release flag.
template <class S_var>
class StringSequenceTmpl : public DOVA::SeqBody<DOVA::seq_detail::Text<S_var>, 0> {
    typedef DOVA::SeqBody<DOVA::seq_detail::Text<S_var>, 0> Body;

public:
    using Body::Body;
};

template <class S_var, CORBA::ULong N>
class BoundedStringSequenceTmpl : public DOVA::SeqBody<DOVA::seq_detail::Text<S_var>, N> {
    typedef DOVA::SeqBody<DOVA::seq_detail::Text<S_var>, N> Body;

public:
    using Body::Body;
};

// Sequence of wide strings, S_var being CORBA::WString_var.
template <class S_var>
class WStringSequenceTmpl : public DOVA::SeqBody<DOVA::seq_detail::Text<S_var>, 0> {
    typedef DOVA::SeqBody<DOVA::seq_detail::Text<S_var>, 0> Body;

public:
    using Body::Body;
};

template <class S_var, CORBA::ULong N>
class BoundedWStringSequenceTmpl : public DOVA::SeqBody<DOVA::seq_detail::Text<S_var>, N> {
    typedef DOVA::SeqBody<DOVA::seq_detail::Text<S_var>, N> Body;

public:
    using Body::Body;
};

#endif
