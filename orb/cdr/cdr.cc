// CDR primitives in either byte order.  Host-order data moves in whole
// words and blocks; the other order is swapped word by word straight into
// reserved buffer space (encoding) or in place in the caller's array
// (decoding).
#include <dova/cdr.h>
#include <dova/minor.h>
#include "util.h"
#include <dova/sequence.h>

#include "wide.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

using namespace CORBA;

namespace DOVA {

namespace {

// The unsigned integer of the same width, which is what gets swapped.
template <size_t N> struct UInt;
template <> struct UInt<2> { typedef uint16_t type; };
template <> struct UInt<4> { typedef uint32_t type; };
template <> struct UInt<8> { typedef uint64_t type; };

inline uint16_t bswap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t bswap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t bswap(uint64_t v) { return __builtin_bswap64(v); }

template <class T> inline T swapped(T v) {
    typedef typename UInt<sizeof(T)>::type U;
    U u;
    std::memcpy(&u, &v, sizeof u);
    u = bswap(u);
    std::memcpy(&v, &u, sizeof u);
    return v;
}

// Copy n elements of size sizeof(U) from src to dst, swapping each; the
// two never overlap, which lets the compiler vectorise the loop.
template <class U>
inline void swap_copy_loop(void *__restrict dst, const void *__restrict src, size_t n) {
    const unsigned char *__restrict s = static_cast<const unsigned char *>(src);
    unsigned char *__restrict d = static_cast<unsigned char *>(dst);
    for (size_t i = 0; i < n; ++i) {
        U u;
        std::memcpy(&u, s + i * sizeof(U), sizeof(U));
        u = bswap(u);
        std::memcpy(d + i * sizeof(U), &u, sizeof(U));
    }
}

typedef void (*SwapCopyFn)(void *__restrict, const void *__restrict, size_t);

template <class U> void swap_copy_plain(void *__restrict d, const void *__restrict s, size_t n) {
    swap_copy_loop<U>(d, s, n);
}

// The loop is also built for AVX2 and picked on first use when the CPU has
// it.  No load-time resolver (ifunc): those run before a sanitizer's runtime
// is up and crash every program under ThreadSanitizer.
#if defined(__x86_64__) && defined(__GNUC__)
template <class U>
__attribute__((target("avx2"))) void swap_copy_avx2(void *__restrict d, const void *__restrict s,
                                                    size_t n) {
    swap_copy_loop<U>(d, s, n);
}

template <class U> SwapCopyFn pick_swap_copy() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &swap_copy_avx2<U> : &swap_copy_plain<U>;
}
#else
template <class U> SwapCopyFn pick_swap_copy() {
    return &swap_copy_plain<U>;
}
#endif

template <size_t N> inline void swap_copy(void *__restrict d, const void *__restrict s, size_t n) {
    typedef typename UInt<N>::type U;
    static const SwapCopyFn fn = pick_swap_copy<U>();
    fn(d, s, n);
}

inline void reverse16(Octet *b) { std::reverse(b, b + 16); }

// Byte count of n elements of size sz; the 32-bit positions cannot hold more.
inline bool block_size(ULong n, size_t sz, ULong &bytes) {
    uint64_t b = uint64_t(n) * sz;
    if (b > 0xFFFFFFFFu)
        return false;
    bytes = ULong(b);
    return true;
}

// What both CDR coders answer to type(): one string, whose address is
// compared first when a coder's road is found.
const char cdr_type[] = "cdr";

// The road of a coder of the given type and byte order: only CDR's (a
// coder that is CDR but answers another type takes the coder's road).
DataEncoder::Road road_of(const char *type, ByteOrder bo) {
    if (type != cdr_type && std::strcmp(type, cdr_type) != 0)
        return DataEncoder::RoadNone;
    return bo == machine_byteorder() ? DataEncoder::RoadNative : DataEncoder::RoadSwapped;
}

// Without a coder wide text is UTF-16: a wide character is one 16-bit unit
// in machine order, two (a surrogate pair) beyond U+FFFF; a wide string's
// units are counted and swapped like ushorts.  Memory holds code points, so
// what is no Unicode character is refused before anything is written.
void check_wide(const WChar *s, ULong n) {
    ULong bad = wide_find_invalid(s, n);
    if (bad != n)
        wide_refuse("a wide character that is no Unicode scalar value", ULong(s[bad]), false);
}

std::vector<uint16_t> utf16_of(const WChar *s, ULong n) {
    std::vector<uint16_t> u(utf16_units(s, n));
    utf16_split(s, n, u.data());
    return u;
}

// Wire text that is no Unicode: refused as a conversion, as a code-set
// coder refuses it.
bool lone_surrogate(DataDecoder &dc) {
    return dc.refuse(Minor::CharNotInCodeSet,
                     "received a UTF-16 surrogate that is not part of a pair",
                     DOVA::Refusal::Conversion);
}

bool short_input(DataDecoder &dc) {
    return dc.refuse(Minor::CdrEndOfInput, "input ends inside an item");
}

// One character of machine-order units from b: false when short.
bool get_wide_char(DataDecoder &dc, Buffer &b, WChar &c) {
    uint16_t u[2];
    if (!b.get2(&u[0]))
        return short_input(dc);
    ULong n = 1;
    if (u[0] >= 0xD800 && u[0] <= 0xDBFF) {
        if (!b.peek(&u[1], 2))
            return short_input(dc);
        if (u[1] < 0xDC00 || u[1] > 0xDFFF)
            return lone_surrogate(dc);
        b.rseek_rel(2);
        n = 2;
    }
    if (utf16_join(reinterpret_cast<const Octet *>(u), n, machine_byteorder() == BigEndian,
                   &c) != 1)
        return lone_surrogate(dc);
    return true;
}
}  // namespace

// ---------------------------------------------------------------- encoder

CDREncoder::CDREncoder() : _data_bo(machine_byteorder()), _mach_bo(machine_byteorder()) {}


DataEncoder *CDREncoder::clone(Buffer *b, bool dofree_b, CodeSetCoder *c, bool dofree_c,
                               ValueState *vs, bool dofree_vs) const {
    return new CDREncoder(b, dofree_b, _data_bo, c, dofree_c, vs, dofree_vs);
}

DataEncoder *CDREncoder::clone() const {
    return new CDREncoder(new Buffer(*_buf), true, _data_bo, _conv ? _conv->clone().release() : nullptr,
                          true, _vstate ? new ValueState(*_vstate) : nullptr, true);
}

DataDecoder *CDREncoder::decoder(Buffer *b, bool dofree_b, CodeSetCoder *c,
                                 bool dofree_c) const {
    return new CDRDecoder(b, dofree_b, _data_bo, c, dofree_c, nullptr, true);
}

DataDecoder *CDREncoder::decoder() const {
    return new CDRDecoder(new Buffer(*_buf), true, _data_bo, _conv ? _conv->clone().release() : nullptr,
                          true, nullptr, true);
}

const char *CDREncoder::type() const { return cdr_type; }

// Padding and value with one room check: sizeof(T) zero octets are stored
// first, then the value after the padding, so nothing past the value is
// touched (a length patched in place must leave what follows it).
template <class T> inline void CDREncoder::put_scalar(T v) {
    if (swap())
        v = swapped(v);
    Buffer *b = _buf;
    const ULong w = b->wpos();
    const ULong pad = ULong(0u - (w - b->walign_base())) & (sizeof(T) - 1);
    // Room for exactly what is stored: more would count as writing over a
    // referenced block that follows a patched length.
    b->resize(pad + ULong(sizeof(T)));
    Octet *d = b->wdata();
    std::memset(d, 0, sizeof(T));
    std::memcpy(d + pad, &v, sizeof(T));
    b->wseek_beg(w + pad + ULong(sizeof(T)));
}

template <class T> inline void CDREncoder::put_array(const T *p, ULong n) {
    _buf->walign(sizeof(T));
    ULong bytes;
    DOVA_ASSERT(block_size(n, sizeof(T), bytes));
    if (!swap()) {
        _buf->put(p, bytes);
        return;
    }
    _buf->resize(bytes);
    swap_copy<sizeof(T)>(_buf->wdata(), p, n);
    _buf->wseek_beg(_buf->wpos() + bytes);
}

void CDREncoder::put_short(Short s) { put_scalar(s); }
void CDREncoder::put_ushort(UShort us) { put_scalar(us); }
void CDREncoder::put_long(Long l) { put_scalar(l); }
void CDREncoder::put_longlong(LongLong l) { put_scalar(l); }
void CDREncoder::put_ulong(ULong ul) { put_scalar(ul); }
void CDREncoder::put_ulonglong(ULongLong ul) { put_scalar(ul); }
void CDREncoder::put_float(Float f) { put_scalar(f); }
void CDREncoder::put_double(Double d) { put_scalar(d); }

void CDREncoder::put_longdouble(LongDouble d) {
    _buf->walign(8);
    Octet b[16];
    dova_ldouble2ieee(b, d);
    if (swap())
        reverse16(b);
    _buf->put16(b);
}

// A coder that could not write its item leaves the stream broken.  A coder
// that knows the precise reason (a wide item on a connection without wide
// code sets) has set it already; the first failure stays.
void CDREncoder::coded(bool ok) {
    if (!ok)
        fail(ConversionFailure, DOVA::Minor::CharNotInCodeSet);
}

void CDREncoder::put_char(Char c) {
    if (_conv)
        coded(_conv->put_char(*this, c));
    else
        _buf->put(Octet(c));
}

void CDREncoder::put_char_raw(Char c) { _buf->put(Octet(c)); }

void CDREncoder::put_wchar(WChar c) {
    if (_conv) {
        coded(_conv->put_wchar(*this, c));
        return;
    }
    check_wide(&c, 1);
    uint16_t u[2];
    _buf->put(u, 2 * utf16_split(&c, 1, u));  // machine order, unaligned, never swapped
}

void CDREncoder::put_octet(Octet o) { _buf->put(o); }
void CDREncoder::put_boolean(Boolean b) { _buf->put(Octet(b)); }

void CDREncoder::put_string(const char *s) {
    if (_conv)
        coded(_conv->put_string(*this, s ? s : "", 0));
    else
        put_string_raw(s);
}

void CDREncoder::put_string_raw(const char *s) {
    if (!s)
        s = "";
    size_t len = std::strlen(s) + 1;
    DOVA_ASSERT(len <= 0xFFFFFFFFu);
    put_scalar(ULong(len));
    _buf->put(s, ULong(len));
}

void CDREncoder::put_wstring(const WChar *s) {
    static const WChar empty[1] = {0};
    if (!s)
        s = empty;
    if (_conv) {
        coded(_conv->put_wstring(*this, s, 0));
        return;
    }
    size_t len = xwcslen(s);
    DOVA_ASSERT(len < 0xFFFFFFFFu);
    check_wide(s, ULong(len));
    std::vector<uint16_t> u = utf16_of(s, ULong(len));
    u.push_back(0);
    DOVA_ASSERT(u.size() <= 0xFFFFFFFFu);
    put_ulong(ULong(u.size()));
    // Units aligned to 2 and swapped one by one: the same octets as a
    // block, copied (the units are ours, gone before the buffer is sent).
    Buffer::HoldAll hold(*_buf);
    put_array<UShort>(u.data(), ULong(u.size()));
}

void CDREncoder::put_fixed(const FixedDigitSeq &digits, UShort ndigits, Short) {
    DOVA_ASSERT(digits.length() == ULong(ndigits) + 1);
    const Octet sign = digits[ndigits] ? 0x0d : 0x0c;
    if (ndigits == 0) {
        _buf->put(sign);
        return;
    }
    ULong i = 0;
    if (ndigits % 2 == 0)
        _buf->put(Octet(digits[i++] & 0x0f));
    for (; i + 1 < ndigits; i += 2)
        _buf->put(Octet(((digits[i] & 0x0f) << 4) | (digits[i + 1] & 0x0f)));
    _buf->put(Octet(((digits[i] & 0x0f) << 4) | sign));
}

void CDREncoder::put_shorts(const Short *p, ULong n) { put_array(p, n); }
void CDREncoder::put_ushorts(const UShort *p, ULong n) { put_array(p, n); }
void CDREncoder::put_longs(const Long *p, ULong n) { put_array(p, n); }
void CDREncoder::put_longlongs(const LongLong *p, ULong n) { put_array(p, n); }
void CDREncoder::put_ulongs(const ULong *p, ULong n) { put_array(p, n); }
void CDREncoder::put_ulonglongs(const ULongLong *p, ULong n) { put_array(p, n); }
// Once the first element is aligned the rest follow back to back, so the
// block form writes exactly what element-wise puts would.
void CDREncoder::put_floats(const Float *p, ULong n) { put_array(p, n); }
void CDREncoder::put_doubles(const Double *p, ULong n) { put_array(p, n); }

void CDREncoder::put_longdoubles(const LongDouble *p, ULong n) {
    for (ULong i = 0; i < n; ++i)
        put_longdouble(p[i]);
}

void CDREncoder::put_chars(const Char *p, ULong n) {
    if (_conv)
        coded(_conv->put_chars(*this, p, n));
    else
        _buf->put(p, n);
}

void CDREncoder::put_chars_raw(const Char *p, ULong n) { _buf->put(p, n); }

void CDREncoder::put_wchars(const WChar *p, ULong n) {
    if (_conv) {
        coded(_conv->put_wchars(*this, p, n));
        return;
    }
    check_wide(p, n);
    std::vector<uint16_t> u = utf16_of(p, n);
    ULong bytes;
    DOVA_ASSERT(block_size(ULong(u.size()), 2, bytes));
    if (bytes)
        _buf->put(u.data(), bytes);
}

void CDREncoder::put_booleans(const Boolean *p, ULong n) { _buf->put(p, n); }

ULong CDREncoder::max_alignment() const { return 8; }



// ---------------------------------------------------------------- decoder

CDRDecoder::CDRDecoder() : _data_bo(machine_byteorder()), _mach_bo(machine_byteorder()) {}


DataDecoder *CDRDecoder::clone(Buffer *b, bool dofree_b, CodeSetCoder *c, bool dofree_c,
                               ValueState *vs, bool dofree_vs) const {
    return new CDRDecoder(b, dofree_b, _data_bo, c, dofree_c, vs, dofree_vs);
}

DataDecoder *CDRDecoder::clone() const {
    return new CDRDecoder(new Buffer(*_buf), true, _data_bo, _conv ? _conv->clone().release() : nullptr,
                          true, _vstate ? new ValueState(*_vstate) : nullptr, true);
}

DataEncoder *CDRDecoder::encoder(Buffer *b, bool dofree_b, CodeSetCoder *c,
                                 bool dofree_c) const {
    return new CDREncoder(b, dofree_b, _data_bo, c, dofree_c, nullptr, true);
}

DataEncoder *CDRDecoder::encoder() const {
    return new CDREncoder(new Buffer(*_buf), true, _data_bo, _conv ? _conv->clone().release() : nullptr,
                          true, nullptr, true);
}

const char *CDRDecoder::type() const { return cdr_type; }

template <class T> inline bool CDRDecoder::get_scalar(T &v) {
    const ULong at = _buf->rpos();
    if (!_buf->ralign(sizeof(T)))
        return short_input(*this);
    if (!check_chunk(at, sizeof(T), sizeof(T)))
        return false;
    bool ok;
    if constexpr (sizeof(T) == 2)
        ok = _buf->get2(&v);
    else if constexpr (sizeof(T) == 4)
        ok = _buf->get4(&v);
    else
        ok = _buf->get8(&v);
    if (!ok)
        return short_input(*this);
    if (swap())
        v = swapped(v);
    return true;
}

template <class T> inline bool CDRDecoder::get_array(T *p, ULong n) {
    const ULong at = _buf->rpos();
    ULong bytes;
    if (!block_size(n, sizeof(T), bytes))
        return refuse(Minor::CdrLengthPastInput, "array larger than any input");
    if (!_buf->ralign(sizeof(T)))
        return short_input(*this);
    if (!check_chunk(at, sizeof(T), bytes))
        return false;
    if (bytes > _buf->length())
        return refuse(Minor::CdrLengthPastInput, "array longer than the input left");
    if (swap()) {
        // One pass from the buffer straight into the caller's array.
        swap_copy<sizeof(T)>(p, _buf->data(), n);
        _buf->rseek_beg(_buf->rpos() + bytes);
        return true;
    }
    return _buf->get(p, bytes) || short_input(*this);
}

bool CDRDecoder::get_short(Short &s) { return get_scalar(s); }
bool CDRDecoder::get_ushort(UShort &us) { return get_scalar(us); }
bool CDRDecoder::get_long(Long &l) { return get_scalar(l); }
bool CDRDecoder::get_longlong(LongLong &l) { return get_scalar(l); }
bool CDRDecoder::get_ulong(ULong &ul) { return get_scalar(ul); }
bool CDRDecoder::get_ulonglong(ULongLong &ul) { return get_scalar(ul); }
bool CDRDecoder::get_float(Float &f) { return get_scalar(f); }
bool CDRDecoder::get_double(Double &d) { return get_scalar(d); }

bool CDRDecoder::get_longdouble(LongDouble &d) {
    const ULong at = _buf->rpos();
    if (!_buf->ralign(8))
        return short_input(*this);
    if (!check_chunk(at, 8, 16))
        return false;
    Octet b[16];
    if (!_buf->get16(b))
        return short_input(*this);
    if (swap())
        reverse16(b);
    dova_ieee2ldouble(b, d);
    return true;
}

bool CDRDecoder::get_char(Char &c) {
    if (_conv)
        return _conv->get_char(*this, c);
    return _buf->get1(&c) || short_input(*this);
}

bool CDRDecoder::get_char_raw(Char &c) { return _buf->get1(&c) || short_input(*this); }

bool CDRDecoder::get_wchar(WChar &c) {
    if (_conv)
        return _conv->get_wchar(*this, c);
    return get_wide_char(*this, *_buf, c);
}

bool CDRDecoder::get_octet(Octet &o) { return _buf->get(o) || short_input(*this); }
bool CDRDecoder::get_boolean(Boolean &b) { return _buf->get(b) || short_input(*this); }

bool CDRDecoder::get_string(String_out s) {
    if (_conv)
        return _conv->get_string(*this, s, 0);
    return get_string_raw(s);
}

bool CDRDecoder::get_string_raw(String_out s) {
    ULong n;
    // Check the length against the data before allocating anything.
    if (!get_scalar(n))
        return false;
    if (n == 0)
        return refuse(Minor::CdrBadString, "string of length 0");
    if (n > _buf->length())
        return refuse(Minor::CdrLengthPastInput, "string longer than the input left");
    char *p = string_alloc(n - 1);
    _buf->get(p, n);
    if (p[n - 1] != 0) {
        string_free(p);
        return refuse(Minor::CdrBadString, "string without its terminating null");
    }
    s = p;
    return true;
}

bool CDRDecoder::get_wstring(WString_out s) {
    if (_conv)
        return _conv->get_wstring(*this, s, 0);
    ULong n;
    if (!get_ulong(n))
        return false;
    if (n == 0)
        return refuse(Minor::CdrBadString, "wide string of length 0");
    if (uint64_t(n) * 2 > _buf->length())
        return refuse(Minor::CdrLengthPastInput, "wide string longer than the input left");
    std::vector<uint16_t> u(n);
    for (ULong i = 0; i < n; ++i)
        if (!get_ushort(u[i]))
            return false;
    if (u[n - 1] != 0)
        return refuse(Minor::CdrBadString, "wide string without its terminating null");
    WChar *p = wstring_alloc(n - 1);
    Long r = utf16_join(reinterpret_cast<const Octet *>(u.data()), n - 1,
                        machine_byteorder() == BigEndian, p);
    if (r < 0) {
        wstring_free(p);
        return lone_surrogate(*this);
    }
    p[r] = 0;
    s = p;
    return true;
}

bool CDRDecoder::get_fixed(FixedDigitSeq &digits, UShort ndigits, Short) {
    // digits / 2 + 1 octets: digit nibbles then the sign nibble.
    const ULong nbytes = ULong(ndigits) / 2 + 1;
    if (nbytes > _buf->length())
        return short_input(*this);
    const Octet *src = _buf->data();
    digits.length(ULong(ndigits) + 1);
    // An even digit count leaves the high half of the first octet unused.
    const ULong skip = 2 * nbytes - 1 - ndigits;
    for (ULong k = 0; k < ndigits; ++k) {
        ULong nib = skip + k;
        Octet o = src[nib / 2];
        digits[k] = (nib % 2 == 0) ? Octet(o >> 4) : Octet(o & 0x0f);
    }
    digits[ndigits] = (src[nbytes - 1] & 0x0f) == 0x0d ? 1 : 0;
    _buf->rseek_rel(Long(nbytes));
    return true;
}

bool CDRDecoder::get_shorts(Short *p, ULong n) { return get_array(p, n); }
bool CDRDecoder::get_ushorts(UShort *p, ULong n) { return get_array(p, n); }
bool CDRDecoder::get_longs(Long *p, ULong n) { return get_array(p, n); }
bool CDRDecoder::get_longlongs(LongLong *p, ULong n) { return get_array(p, n); }
bool CDRDecoder::get_ulongs(ULong *p, ULong n) { return get_array(p, n); }
bool CDRDecoder::get_ulonglongs(ULongLong *p, ULong n) { return get_array(p, n); }

bool CDRDecoder::get_floats(Float *p, ULong n) {
    // Element by element inside valuetypes, where a chunk may end anywhere.
    if (_vstate == nullptr)
        return get_array(p, n);
    for (ULong i = 0; i < n; ++i)
        if (!get_float(p[i]))
            return false;
    return true;
}

bool CDRDecoder::get_doubles(Double *p, ULong n) {
    if (_vstate == nullptr)
        return get_array(p, n);
    for (ULong i = 0; i < n; ++i)
        if (!get_double(p[i]))
            return false;
    return true;
}

bool CDRDecoder::get_longdoubles(LongDouble *p, ULong n) {
    for (ULong i = 0; i < n; ++i)
        if (!get_longdouble(p[i]))
            return false;
    return true;
}

bool CDRDecoder::get_chars(Char *p, ULong n) {
    if (_conv)
        return _conv->get_chars(*this, p, n);
    return _buf->get(p, n) || short_input(*this);
}

bool CDRDecoder::get_chars_raw(Char *p, ULong n) { return _buf->get(p, n) || short_input(*this); }

bool CDRDecoder::get_wchars(WChar *p, ULong n) {
    if (_conv)
        return _conv->get_wchars(*this, p, n);
    ULong bytes;
    if (!block_size(n, 2, bytes) || bytes > _buf->length())
        return refuse(Minor::CdrLengthPastInput, "wide characters past the input left");
    for (ULong i = 0; i < n; ++i)
        if (!get_wide_char(*this, *_buf, p[i]))
            return false;
    return true;
}

bool CDRDecoder::get_booleans(Boolean *p, ULong n) { return _buf->get(p, n) || short_input(*this); }

ULong CDRDecoder::max_alignment() const { return 8; }



}  // namespace DOVA

namespace CORBA {

// The road is CDR's, so it is found here.  A coder is mostly made for one
// message: this runs once per coder, and again after a change of order.
DataEncoder::Road DataEncoder::find_road() const {
    const Road r = DOVA::road_of(type(), byteorder());
    _road = Octet(r);
    return r;
}

DataDecoder::Road DataDecoder::find_road() const {
    const Road r = DOVA::road_of(type(), byteorder());
    _road = Octet(r);
    return r;
}

}  // namespace CORBA
