// Storage management and diagnostics of CORBA::Buffer.
#include <dova/buffer.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace CORBA {

Octet *Buffer::alloc(ULong sz) {
    Octet *p = static_cast<Octet *>(std::malloc(sz ? sz : 1));
    DOVA_ASSERT(p != nullptr);
    return p;
}

Octet *Buffer::realloc(Octet *p, ULong sz) {
    Octet *q = static_cast<Octet *>(std::realloc(p, sz ? sz : 1));
    DOVA_ASSERT(q != nullptr);
    return q;
}

Buffer::Buffer(ULong sz)
    : _readonly(false), _rptr(0), _wptr(0), _ralignbase(0), _walignbase(0),
      _len(sz < MINSIZE ? ULong(MINSIZE) : sz), _buf(alloc(_len)) {}

Buffer::Buffer(const void *data, ULong len)
    : _readonly(true), _rptr(0), _wptr(len), _ralignbase(0), _walignbase(0),
      _len(len), _buf(static_cast<Octet *>(const_cast<void *>(data))) {}

Buffer::Buffer(const Buffer &b)
    : _readonly(false), _rptr(b._rptr), _wptr(b._wptr), _ralignbase(b._ralignbase),
      _walignbase(b._walignbase), _len(b._len < MINSIZE ? ULong(MINSIZE) : b._len),
      _buf(alloc(_len)) {
    // A view has exactly its data as capacity, so this never reads beyond it.
    if (b._len)
        std::memcpy(_buf, b._buf, b._len);
}

Buffer &Buffer::operator=(const Buffer &b) {
    if (this == &b)
        return *this;
    DOVA_ASSERT(!_readonly);
    ULong len = b._len < MINSIZE ? ULong(MINSIZE) : b._len;
    Octet *nb = alloc(len);
    if (b._len)
        std::memcpy(nb, b._buf, b._len);
    std::free(_buf);
    _buf = nb;
    _len = len;
    _rptr = b._rptr;
    _wptr = b._wptr;
    _ralignbase = b._ralignbase;
    _walignbase = b._walignbase;
    return *this;
}

Buffer::~Buffer() {
    if (!_readonly)
        std::free(_buf);
}

bool Buffer::operator==(const Buffer &b) const {
    ULong n = length();
    return n == b.length() && (n == 0 || std::memcmp(data(), b.data(), n) == 0);
}

void Buffer::replace(const void *p, ULong n) {
    reset(n);
    put(p, n);
}

void Buffer::replace(Octet o) {
    reset(1);
    put(o);
}

void Buffer::doresize(ULong n) {
    DOVA_ASSERT(!_readonly);
    uint64_t need = uint64_t(_wptr) + n;
    // Positions are 32-bit; a buffer can never hold more.
    DOVA_ASSERT(need <= 0xFFFFFFFFu);
    // Geometric growth at every size, so appending n octets copies O(n) in
    // total; half again above 10000 octets keeps large buffers from
    // overshooting by as much.
    uint64_t nlen = _len < 10000 ? uint64_t(_len) * 2 : uint64_t(_len) + _len / 2;
    if (nlen < need)
        nlen = need;
    if (nlen > 0xFFFFFFFFu)
        nlen = 0xFFFFFFFFu;
    _buf = realloc(_buf, ULong(nlen));
    _len = ULong(nlen);
}

void Buffer::reset(ULong sz) {
    _rptr = 0;
    _ralignbase = 0;
    _walignbase = 0;
    if (_readonly)
        return;
    _wptr = 0;
    if (sz < MINSIZE)
        sz = MINSIZE;
    if (_len < sz) {
        std::free(_buf);
        _buf = alloc(sz);
        _len = sz;
    }
}

static bool printable(Octet c) {
    return (c >= 0x20 && c <= 0x7e) || (c >= 0x90 && c != 0x99 && c != 0x9c);
}

void Buffer::dump(const char *title, std::ostream &o) const {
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
