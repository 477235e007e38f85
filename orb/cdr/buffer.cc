// Storage management and diagnostics of CORBA::Buffer.
#include <dova/buffer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>

namespace CORBA {

namespace {
// The cache line, and the blocks and heads whose storage is placed (see
// doresize).
const ULong kLine = 64;
const ULong kPlacedMin = 4096;
const ULong kPlacedHead = 4096;
}  // namespace

Octet *Buffer::alloc(size_t sz) {
    Octet *p = static_cast<Octet *>(std::malloc(sz ? sz : 1));
    DOVA_ASSERT(p != nullptr);
    return p;
}

Octet *Buffer::realloc(Octet *p, size_t sz) {
    Octet *q = static_cast<Octet *>(std::realloc(p, sz ? sz : 1));
    DOVA_ASSERT(q != nullptr);
    return q;
}

Buffer::Buffer(ULong sz)
    : _readonly(false), _lendable(false), _lent(false), _rptr(0), _wptr(0), _ralignbase(0), _walignbase(0),
      _len(sz < MINSIZE ? ULong(MINSIZE) : sz), _buf(alloc(_len)), _gather_min(~ULong(0)), _gather_lo(nullptr), _gather_span(0),
      _nbefore(0), _wshift(0), _wlimit(_len), _skew(0) {}

Buffer::Buffer(const Buffer &b)
    : _readonly(false), _lendable(false), _lent(false), _rptr(b._rptr), _wptr(b._wptr), _ralignbase(b._ralignbase),
      _walignbase(b._walignbase), _len(0), _buf(nullptr), _gather_min(~ULong(0)), _gather_lo(nullptr), _gather_span(0),
      _nbefore(0), _wshift(0), _wlimit(0), _skew(0) {
    copy_flat(b);
}

Buffer &Buffer::operator=(const Buffer &b) {
    if (this == &b)
        return *this;
    DOVA_ASSERT(!_readonly || _lent);
    Octet *old = _lent ? nullptr : _buf - _skew;
    _readonly = false;
    _lendable = false;
    _lent = false;
    _blocks.clear();
    _nbefore = 0;
    _wshift = 0;
    _rptr = b._rptr;
    _wptr = b._wptr;
    _ralignbase = b._ralignbase;
    _walignbase = b._walignbase;
    copy_flat(b);
    std::free(old);
    return *this;
}

// The held octets with the referenced ones in their places: the content up
// to the write position.  Positions and bases are b's, counted the same.
void Buffer::copy_flat(const Buffer &b) {
    if (b._blocks.empty()) {
        // A view has exactly its data as capacity, so this never reads
        // beyond it.
        _len = b._len < MINSIZE ? ULong(MINSIZE) : b._len;
        _buf = alloc(_len);
        _skew = 0;
        if (b._len)
            std::memcpy(_buf, b._buf, b._len);
        _rptr = b._rptr;
        _wptr = b._wptr;
        set_wlimit();
        return;
    }
    const ULong end = b.wpos();
    _len = end < MINSIZE ? ULong(MINSIZE) : end;
    _buf = alloc(_len);
    _skew = 0;
    ULong cur = 0, out = 0, rshift = 0;
    for (ULong i = 0; i < b._nbefore; ++i) {
        const Block &k = b._blocks[i];
        std::memcpy(_buf + out, b._buf + cur, k.at - cur);
        out += k.at - cur;
        std::memcpy(_buf + out, k.data, k.len);
        out += k.len;
        cur = k.at;
        if (k.at < b._rptr)
            rshift += k.len;
    }
    std::memcpy(_buf + out, b._buf + cur, b._wptr - cur);
    _rptr = b._rptr + rshift;
    _wptr = end;
    set_wlimit();
}

void Buffer::flatten() {
    if (_blocks.empty())
        return;
    Buffer flat(*this);
    free_storage();
    _buf = flat._buf;
    _skew = flat._skew;
    _len = flat._len;
    _rptr = flat._rptr;
    _wptr = flat._wptr;
    flat._buf = nullptr;
    flat._skew = 0;
    _blocks.clear();
    _nbefore = 0;
    _wshift = 0;
    set_wlimit();
}

ULong Buffer::pieces(Piece *out, ULong max) const {
    ULong n = 0, cur = _rptr;
    for (ULong i = 0; i < _nbefore; ++i) {
        const Block &k = _blocks[i];
        // Reading stays before the blocks; one behind it counts as read.
        if (k.at < _rptr)
            continue;
        if (k.at > cur) {
            DOVA_ASSERT(n < max);
            out[n++] = Piece{_buf + cur, k.at - cur};
        }
        DOVA_ASSERT(n < max);
        out[n++] = Piece{k.data, k.len};
        cur = k.at;
    }
    if (_wptr > cur) {
        DOVA_ASSERT(n < max);
        out[n++] = Piece{_buf + cur, _wptr - cur};
    }
    return n;
}

void Buffer::put_ref(const void *p, ULong n) {
    if (_gather_lo) {
        const uintptr_t o = reinterpret_cast<uintptr_t>(p),
                        lo = reinterpret_cast<uintptr_t>(_gather_lo);
        if (o < lo || n > _gather_span || o - lo > _gather_span - n) {
            resize(n);
            std::memcpy(_buf + _wptr, p, n);
            _wptr += n;
            return;
        }
    }
    // Octets written where blocks lay ahead replace them, as on a flat
    // buffer.
    if (_nbefore < _blocks.size())
        drop_ahead();
    DOVA_ASSERT(uint64_t(wpos()) + n <= 0xFFFFFFFFu);
    _blocks.push_back(Block{_wptr, n, static_cast<const Octet *>(p)});
    ++_nbefore;
    _wshift += n;
    set_wlimit();
}

void Buffer::wseek_gathered(ULong pos) {
    // Blocks that end at or before pos lie behind it.
    ULong shift = 0, i = 0;
    for (; i < _blocks.size(); ++i) {
        const Block &k = _blocks[i];
        const ULong start = k.at + shift;
        if (pos <= start)
            break;
        // Inside a referenced block nothing can be written.
        DOVA_ASSERT(pos - start >= k.len);
        shift += k.len;
    }
    const ULong at = pos - shift;
    DOVA_ASSERT(at >= _rptr && at <= _len);
    _wptr = at;
    _nbefore = i;
    _wshift = shift;
    set_wlimit();
}

void Buffer::drop_ahead() {
    _blocks.resize(_nbefore);
    set_wlimit();
}

// Blocks lying before the read position count as read (see pieces).
ULong Buffer::unread_past_blocks() const {
    ULong n = _wptr - _rptr;
    for (ULong i = 0; i < _nbefore; ++i)
        if (_blocks[i].at >= _rptr)
            n += _blocks[i].len;
    return n;
}

bool Buffer::operator==(const Buffer &b) const {
    if (!_blocks.empty() || !b._blocks.empty())
        return Buffer(*this) == Buffer(b);
    ULong n = length();
    return n == b.length() && (n == 0 || std::memcmp(data(), b.data(), n) == 0);
}

void Buffer::append_from(Buffer &src) {
    DOVA_ASSERT(!_readonly && &src != this);
    const ULong n = src.length();
    if (n > 0 && !src._readonly && _blocks.empty() && src._blocks.empty() &&
        src._rptr == _wptr) {
        if (_wptr)
            std::memcpy(src._buf, _buf, _wptr);
        std::swap(_buf, src._buf);
        std::swap(_len, src._len);
        std::swap(_skew, src._skew);
        _wptr += n;
        set_wlimit();
    } else if (n > 0) {
        // Copied, never referenced: src is emptied below.
        resize(n);
        std::memcpy(_buf + _wptr, src.data(), n);
        _wptr += n;
    }
    if (src._readonly)
        src._rptr = src._wptr;
    else
        src.reset();
}

void Buffer::replace(const void *p, ULong n) {
    reset(n);
    put(p, n);
}

void Buffer::replace(Octet o) {
    reset(1);
    put(o);
}

void Buffer::doresize(ULong n, const void *src) {
    DOVA_ASSERT(!_readonly);
    // Writing over where a referenced block lies (a write after seeking
    // back over it): from here on the stream is rewritten, as on a flat
    // buffer.
    if (_nbefore < _blocks.size() && n > _blocks[_nbefore].at - _wptr)
        drop_ahead();
    if (n <= _len - _wptr)
        return;
    uint64_t need = uint64_t(_wptr) + n;
    // Positions are 32-bit; a buffer can never hold more.
    DOVA_ASSERT(need + _wshift <= 0xFFFFFFFFu);
    // Geometric growth at every size, so appending n octets copies O(n) in
    // total; half again above 10000 octets keeps large buffers from
    // overshooting by as much.
    uint64_t nlen = _len < 10000 ? uint64_t(_len) * 2 : uint64_t(_len) + _len / 2;
    if (nlen < need)
        nlen = need;
    if (nlen > 0xFFFFFFFFu)
        nlen = 0xFFFFFFFFu;
    // A large block copied in behind a short head (a message's headers
    // before its argument) gets fresh storage where it lies at the same
    // place within a cache line as its source.  A copy whose destination
    // runs less than a line ahead of its source modulo 4 KiB runs up to a
    // third slower on common processors (loads wait on the stores just
    // made), and with the two equally placed that never happens.  The head
    // is all there is to move; a buffer reused for the next message of the
    // same shape from the same source keeps the placement.
    if (src && n >= kPlacedMin && _wptr <= kPlacedHead) {
        grow_placed(ULong(nlen), src);
        return;
    }
    _buf = realloc(_buf - _skew, size_t(nlen) + _skew) + _skew;
    _len = ULong(nlen);
    set_wlimit();
}

void Buffer::grow_placed(ULong nlen, const void *src) {
    Octet *p = alloc(size_t(nlen) + kLine - 1);
    const ULong skew = ULong(reinterpret_cast<uintptr_t>(src) -
                             (reinterpret_cast<uintptr_t>(p) + _wptr)) &
                       ULong(kLine - 1);
    if (_wptr)
        std::memcpy(p + skew, _buf, _wptr);
    free_storage();
    _buf = p + skew;
    _skew = skew;
    _len = nlen;
    set_wlimit();
}

// The rest of reset: referenced blocks to drop, or storage too small.
void Buffer::reset_storage(ULong sz) {
    _blocks.clear();
    _nbefore = 0;
    _wshift = 0;
    _wptr = 0;
    if (sz < MINSIZE)
        sz = MINSIZE;
    if (_len < sz) {
        free_storage();
        _buf = alloc(sz);
        _skew = 0;
        _len = sz;
    }
    _wlimit = _len;
}

// The rest of reset for a buffer whose storage went to a taker: fresh
// storage of the capacity it had (the old storage is the taker's to free).
void Buffer::regain_storage(ULong sz) {
    _readonly = false;
    _lent = false;
    if (sz < _len)
        sz = _len;
    _buf = nullptr;
    _skew = 0;
    _len = 0;
    reset_storage(sz);
}

static bool printable(Octet c) {
    return (c >= 0x20 && c <= 0x7e) || (c >= 0x90 && c != 0x99 && c != 0x9c);
}

void Buffer::dump(const char *title, std::ostream &o) const {
    if (!_blocks.empty()) {
        Buffer(*this).dump(title, o);
        return;
    }
    const ULong n = length();
    const Octet *d = data();
    char line[128];
    for (ULong off = 0, row = 0; off < n; off += 16, ++row) {
        if (row > 0 && row % 16 == 0)
            o << '\n';
        // "%10s  ": the title right-aligned on the first line only.
        std::string t = off == 0 && title ? title : "";
        std::string text = t.size() < 10 ? std::string(10 - t.size(), ' ') + t : t;
        text += "  ";
        for (ULong i = 0; i < 16; ++i) {
            if (off + i < n) {
                std::snprintf(line, sizeof line, "%02x ", d[off + i]);
                text += line;
            } else {
                text += "   ";
            }
        }
        text += ' ';
        for (ULong i = 0; i < 16 && off + i < n; ++i)
            text += printable(d[off + i]) ? char(d[off + i]) : '.';
        o << text << '\n';
    }
}

}  // namespace CORBA
