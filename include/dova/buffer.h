// The byte store under all marshalling: a growable octet array with
// independent read and write cursors and an alignment base for each.
// It pads, copies and checks bounds; byte order and CDR rules belong to the
// coders.
#ifndef DOVA_BUFFER_H
#define DOVA_BUFFER_H

#include <dova/types.h>
#include <dova/logger.h>

#include <cstring>
#include <iosfwd>

namespace CORBA {

class Buffer {
public:
    enum { MINSIZE = 128 };

    // Owning, empty buffer of at least MINSIZE octets.
    explicit Buffer(ULong sz = 0);
    // Read-only view of len octets of caller memory.  The length is
    // recorded, so nothing ever reads past the viewed data.
    Buffer(const void *data, ULong len);
    // Always an owning copy (also of a view): whole storage and positions.
    Buffer(const Buffer &b);
    Buffer &operator=(const Buffer &b);
    ~Buffer();

    // Same unread octets; the positions themselves are not compared.
    bool operator==(const Buffer &b) const;
    bool operator!=(const Buffer &b) const { return !(*this == b); }

    bool readonly() const { return _readonly; }
    ULong capacity() const { return _len; }

    ULong rpos() const { return _rptr; }
    ULong wpos() const { return _wptr; }
    ULong ralign_base() const { return _ralignbase; }
    void ralign_base(ULong b) { _ralignbase = b; }
    ULong walign_base() const { return _walignbase; }
    void walign_base(ULong b) { _walignbase = b; }

    // Unread octets.
    ULong length() const { return _wptr - _rptr; }
    Octet *data() { return _buf + _rptr; }
    const Octet *data() const { return _buf + _rptr; }
    Octet *wdata() { return _buf + _wptr; }
    Octet *buffer() { return _buf; }
    const Octet *buffer() const { return _buf; }

    // Read cursor moves; false (nothing changed) beyond the written data.
    bool rseek_beg(ULong pos) {
        if (pos > _wptr)
            return false;
        _rptr = pos;
        return true;
    }
    bool rseek_rel(Long delta) { return rseek_beg(_rptr + ULong(delta)); }

    void wseek_beg(ULong pos) {
        DOVA_ASSERT(!_readonly);
        DOVA_ASSERT(pos >= _rptr && pos <= _len);
        _wptr = pos;
    }
    void wseek_rel(Long delta) { wseek_beg(_wptr + ULong(delta)); }

    // Skip read padding up to a multiple of n from the read alignment base.
    bool ralign(ULong n) {
        DOVA_ASSERT(n != 0);
        DOVA_ASSERT(_rptr >= _ralignbase);
        ULong r = modulo(_rptr - _ralignbase, n);
        if (r != 0) {
            ULong pad = n - r;
            if (pad > _wptr - _rptr)
                return false;
            _rptr += pad;
        }
        return true;
    }
    // Append zero octets up to a multiple of n from the write alignment base.
    void walign(ULong n) {
        DOVA_ASSERT(!_readonly);
        DOVA_ASSERT(n != 0);
        DOVA_ASSERT(_wptr >= _walignbase);
        ULong r = modulo(_wptr - _walignbase, n);
        if (r != 0) {
            ULong pad = n - r;
            resize(pad);
            std::memset(_buf + _wptr, 0, pad);
            _wptr += pad;
        }
    }

    // Writing.  Multi-octet items are copied as they lie in memory.
    void put(const void *p, ULong n) {
        DOVA_ASSERT(!_readonly);
        resize(n);
        if (n)
            std::memcpy(_buf + _wptr, p, n);
        _wptr += n;
    }
    void put(Octet o) {
        DOVA_ASSERT(!_readonly);
        resize(1);
        _buf[_wptr++] = o;
    }
    void put1(const void *p) { put(*static_cast<const Octet *>(p)); }
    void put2(const void *p) { putn<2>(p); }
    void put4(const void *p) { putn<4>(p); }
    void put8(const void *p) { putn<8>(p); }
    void put16(const void *p) { putn<16>(p); }

    // Empty the buffer and write exactly the given data.
    void replace(const void *p, ULong n);
    void replace(Octet o);

    // Make room for n more octets after the write position.
    void resize(ULong n) {
        if (n > _len - _wptr)
            doresize(n);
    }
    // Rewind everything; an owning buffer also drops its data and gets fresh
    // storage when it has less than max(sz, MINSIZE) octets.
    void reset(ULong sz = 0);

    // Reading; a failed read moves nothing.
    bool get(Octet &o) {
        if (_rptr >= _wptr)
            return false;
        o = _buf[_rptr++];
        return true;
    }
    bool get1(void *p) { return get(*static_cast<Octet *>(p)); }
    bool peek(Octet &o) const {
        if (_rptr >= _wptr)
            return false;
        o = _buf[_rptr];
        return true;
    }
    bool get(void *p, ULong n) {
        if (n > _wptr - _rptr)
            return false;
        if (n)
            std::memcpy(p, _buf + _rptr, n);
        _rptr += n;
        return true;
    }
    bool peek(void *p, ULong n) const {
        if (n > _wptr - _rptr)
            return false;
        if (n)
            std::memcpy(p, _buf + _rptr, n);
        return true;
    }
    bool get2(void *p) { return getn<2>(p); }
    bool get4(void *p) { return getn<4>(p); }
    bool get8(void *p) { return getn<8>(p); }
    bool get16(void *p) { return getn<16>(p); }

    // Hex dump of the unread octets, 16 per line, the title on the first.
    void dump(const char *title, std::ostream &o) const;

private:
    static ULong modulo(ULong v, ULong n) {
        // Alignments are powers of two in practice; avoid the division.
        return (n & (n - 1)) == 0 ? (v & (n - 1)) : v % n;
    }
    template <unsigned N>
    void putn(const void *p) {
        DOVA_ASSERT(!_readonly);
        DOVA_ASSERT(_wptr >= _walignbase);
        resize(N);
        // A fixed-size memcpy compiles to whole-word moves.
        std::memcpy(_buf + _wptr, p, N);
        _wptr += N;
    }
    template <unsigned N>
    bool getn(void *p) {
        if (N > _wptr - _rptr)
            return false;
        std::memcpy(p, _buf + _rptr, N);
        _rptr += N;
        return true;
    }
    void doresize(ULong n);
    static Octet *alloc(ULong sz);
    static Octet *realloc(Octet *p, ULong sz);

    bool _readonly;
    ULong _rptr;
    ULong _wptr;
    ULong _ralignbase;
    ULong _walignbase;
    ULong _len;
    Octet *_buf;
};

}  // namespace CORBA

#endif
