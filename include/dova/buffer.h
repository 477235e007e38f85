// The byte store under all marshalling: a growable octet array with
// independent read and write cursors and an alignment base for each.
// It pads, copies and checks bounds; byte order and CDR rules belong to the
// coders.
//
// Gathering (off unless gather() turns it on): a put of at least the
// threshold octets records a reference to the caller's memory instead of
// copying it, so a large block goes from the caller to the transport
// without passing through the buffer.  Write positions and alignment count
// the referenced octets as if they were held; seeking back and writing
// again behaves as for a flat buffer (blocks behind the new octets are
// dropped, a patch before them keeps them).  The referenced memory must
// stay unchanged until the buffer is sent, flattened or reset.  The read
// side (data(), length(), get...) sees only the octets held here: a
// gathered buffer is read with pieces() or after flatten().
#ifndef DOVA_BUFFER_H
#define DOVA_BUFFER_H

#include <dova/types.h>
#include <dova/logger.h>

#include <cstdlib>
#include <cstring>
#include <iosfwd>
#include <vector>

namespace CORBA {

class Buffer {
public:
    enum { MINSIZE = 128 };

    // A run of octets, held here or referenced.
    struct Piece {
        const Octet *data;
        ULong len;
    };

    // Owning, empty buffer of at least MINSIZE octets.
    explicit Buffer(ULong sz = 0);
    // Read-only view of len octets of caller memory.  The length is
    // recorded, so nothing ever reads past the viewed data.  Inline, as is
    // the destructor: a view is mostly made for one message.
    Buffer(const void *data, ULong len)
        : _readonly(true), _lendable(false), _lent(false), _rptr(0), _wptr(len), _ralignbase(0),
          _walignbase(0), _len(len),
          _buf(static_cast<Octet *>(const_cast<void *>(data))), _gather_min(~ULong(0)),
          _gather_lo(nullptr), _gather_span(0), _nbefore(0), _wshift(0), _wlimit(len),
          _skew(0) {}
    // Always an owning copy (also of a view): whole storage and positions.
    Buffer(const Buffer &b);
    Buffer &operator=(const Buffer &b);
    ~Buffer() {
        if (!_readonly)
            std::free(_buf - _skew);
    }

    // Same unread octets; the positions themselves are not compared.
    bool operator==(const Buffer &b) const;
    bool operator!=(const Buffer &b) const { return !(*this == b); }

    bool readonly() const { return _readonly; }
    ULong capacity() const { return _len; }

    // Lending: the owner of a received message that is read once allows
    // it, and a reader may then take the whole storage for a large block
    // it would otherwise copy out (a sequence of a basic type).  The taker
    // frees the storage with std::free(base); this buffer keeps reading it
    // as a view until its next reset, which takes fresh storage of the
    // same capacity, so the next message of the size needs no growth.
    // Allowing lasts until the next reset.
    void lendable(bool on) { _lendable = on && !_readonly && _blocks.empty(); }
    bool lendable() const { return _lendable; }
    // The storage's base for the taker, or null when lending is not
    // allowed; at most once.
    Octet *lend()
    {
        if (!_lendable)
            return nullptr;
        _lendable = false;
        _lent = true;
        _readonly = true;
        return _buf - _skew;
    }
    bool lent() const { return _lent; }

    ULong rpos() const { return _rptr; }
    ULong wpos() const { return _wptr + _wshift; }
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

    // Forced inline, like resize: the generated marshallers' direct runs
    // call both once per run, also in units compiled for size.
    __attribute__((always_inline)) void wseek_beg(ULong pos) {
        DOVA_ASSERT(!_readonly);
        if (!_blocks.empty()) {
            wseek_gathered(pos);
            return;
        }
        DOVA_ASSERT(pos >= _rptr && pos <= _len);
        _wptr = pos;
    }
    void wseek_rel(Long delta) { wseek_beg(wpos() + ULong(delta)); }

    // Gathering (see above): puts of at least min octets are referenced; 0
    // turns it off (and drops a range set by gather_within).  Kept across
    // reset().
    void gather(ULong min)
    {
        _gather_min = min ? min : ~ULong(0);
        _gather_lo = nullptr;
        _gather_span = 0;
    }
    // Gathering of memory known to outlive the buffer's sending: only puts
    // of at least min octets that lie wholly within the len octets at lo are
    // referenced; others are copied.
    void gather_within(const void *lo, ULong len, ULong min)
    {
        gather(min);
        _gather_lo = static_cast<const Octet *>(lo);
        _gather_span = len;
    }
    // While one lives, every put is copied: for a writer whose sources do
    // not outlive the buffer's sending (temporaries, scratch space).
    class HoldAll {
    public:
        explicit HoldAll(Buffer &b) : _b(b), _min(b._gather_min) { b._gather_min = ~ULong(0); }
        ~HoldAll() { _b._gather_min = _min; }
        HoldAll(const HoldAll &) = delete;
        HoldAll &operator=(const HoldAll &) = delete;

    private:
        Buffer &_b;
        ULong _min;
    };
    // Any memory's large puts are referenced (gather_within's are not).
    bool gathering() const { return _gather_min != ~ULong(0) && !_gather_lo; }
    // A put of n octets may be referenced (gather or gather_within).
    bool may_reference(ULong n) const { return n >= _gather_min; }
    // Octets referenced before the write position (0 for a flat buffer).
    ULong gathered() const { return _wshift; }
    // The unread octets up to the write position, in order, appended to
    // out as at most 2 * blocks + 1 pieces; the count appended.
    ULong pieces(Piece *out, ULong max) const;
    ULong piece_count() const { return 2 * _nbefore + 1; }
    // The octets pieces() gives: the unread ones with the referenced
    // blocks among them.
    ULong unread() const {
        if (_nbefore == 0 || _blocks[0].at >= _rptr)
            return _wptr - _rptr + _wshift;
        return unread_past_blocks();
    }
    // The pieces of a buffer, held on the stack when they are few (as a
    // message's mostly are).
    class PieceList {
    public:
        explicit PieceList(const Buffer &b)
        {
            const ULong max = b.piece_count();
            if (max > Local) {
                _more.resize(max);
                _v = _more.data();
            }
            _n = b.pieces(_v, max);
        }
        const Piece *data() const { return _v; }
        ULong size() const { return _n; }
        const Piece &operator[](ULong i) const { return _v[i]; }

    private:
        enum { Local = 16 };
        Piece _local[Local];
        std::vector<Piece> _more;
        Piece *_v = _local;
        ULong _n = 0;
    };
    // Copies the referenced blocks in: a flat buffer with the same content.
    void flatten();
    // Where the n octets written at position pos are held, when they lie
    // before every referenced block (a length patched in a message's
    // header); null otherwise.
    Octet *held_at(ULong pos, ULong n) {
        const ULong end = _blocks.empty() ? _wptr : _blocks[0].at;
        return n <= end && pos <= end - n ? _buf + pos : nullptr;
    }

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
        DOVA_ASSERT(wpos() >= _walignbase);
        ULong r = modulo(wpos() - _walignbase, n);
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
        if (n >= _gather_min) {
            put_ref(p, n);
            return;
        }
        if (n > _wlimit - _wptr)
            doresize(n, p);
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

    // Moves all of src's unread octets behind the write position and
    // leaves src empty.  When both are flat, owning buffers and src's
    // unread octets lie at the offset of this buffer's write position, the
    // block is not copied: this buffer takes src's storage (its own octets
    // before the write position are copied in front) and src gets this
    // buffer's old storage.
    void append_from(Buffer &src);

    // Empty the buffer and write exactly the given data.
    void replace(const void *p, ULong n);
    void replace(Octet o);

    // n more octets fit after the write position of a buffer that
    // references nothing: writing them needs no call.
    bool fits(ULong n) const { return _blocks.empty() && n <= _wlimit - _wptr; }
    // Make room for n more octets after the write position.
    __attribute__((always_inline)) void resize(ULong n) {
        // _wlimit is the capacity, or where a referenced block lies ahead.
        if (n > _wlimit - _wptr)
            doresize(n);
    }
    // Rewind everything; an owning buffer also drops its data and gets fresh
    // storage when it has less than max(sz, MINSIZE) octets.  Inline for a
    // buffer reused message after message.
    void reset(ULong sz = 0) {
        _rptr = 0;
        _ralignbase = 0;
        _walignbase = 0;
        _lendable = false;
        if (_readonly) {
            if (_lent)
                regain_storage(sz);
            return;
        }
        if (!_blocks.empty() || _len < sz || _len < ULong(MINSIZE)) {
            reset_storage(sz);
            return;
        }
        _nbefore = 0;
        _wshift = 0;
        _wptr = 0;
        _wlimit = _len;
    }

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
    // The next n unread octets where they lie, read past; null (nothing
    // moved) when fewer are left.  A reader can alias them instead of
    // copying, while the buffer lives and is not written.
    const Octet *get_view(ULong n) {
        if (n > _wptr - _rptr)
            return nullptr;
        const Octet *p = _buf + _rptr;
        _rptr += n;
        return p;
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
        DOVA_ASSERT(wpos() >= _walignbase);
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
    // A referenced block: len octets at data, lying before the held octet
    // at offset at.
    struct Block {
        ULong at;
        ULong len;
        const Octet *data;
    };

    // src: where the n octets to be written come from, when known.
    void doresize(ULong n, const void *src = nullptr);
    void reset_storage(ULong sz);
    void regain_storage(ULong sz);
    void put_ref(const void *p, ULong n);
    void wseek_gathered(ULong pos);
    void drop_ahead();
    void set_wlimit() {
        _wlimit = _nbefore < _blocks.size() && _blocks[_nbefore].at < _len
                      ? _blocks[_nbefore].at
                      : _len;
    }
    ULong unread_past_blocks() const;
    void copy_flat(const Buffer &b);
    static Octet *alloc(size_t sz);
    static Octet *realloc(Octet *p, size_t sz);
    void free_storage() { std::free(_buf - _skew); }
    void grow_placed(ULong nlen, const void *src);

    bool _readonly;
    bool _lendable;
    bool _lent;  // the storage went to a taker (see lend): a view of it
    ULong _rptr;
    ULong _wptr;
    ULong _ralignbase;
    ULong _walignbase;
    ULong _len;
    Octet *_buf;
    // Gathering: the threshold (all ones when off), the referenced blocks
    // in stream order, how many of them lie before the write position and
    // their octets, and the write limit (see resize).
    ULong _gather_min;
    const Octet *_gather_lo;  // gather_within's range, or null
    ULong _gather_span;
    std::vector<Block> _blocks;
    ULong _nbefore;
    ULong _wshift;
    ULong _wlimit;
    // Octets of the allocation before _buf (see doresize).
    ULong _skew;
};

}  // namespace CORBA

#endif
