// The GIOP message codec: headers, the message layouts of GIOP 1.0, 1.1 and
// 1.2, the bind request and reply, service contexts and the server side of
// code-set negotiation.
#include "giop_codec.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <memory>
#include <ostream>
#include <sstream>
#include <typeinfo>

#include <dova/cdr.h>
#include <dova/except.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb.h>
#include <dova/principal.h>

#include "codeset.h"
#include "codeset_component.h"
#include "giop_request.h"

using CORBA::Buffer;
using CORBA::Octet;
using CORBA::ULong;

namespace DOVA {

namespace {

// One pointer for the whole process, shared by all codecs. It is not owned here, so the hooks
// object must outlive its use; null means that no message is intercepted.
GIOPHooks *s_hooks = nullptr;

// The level is tested before the lock is taken. Callers still build the text first, so the longer
// reports test the level themselves.
void log_giop(const std::string &text)
{
    if (Logger::IsLogged(Logger::GIOP)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::GIOP) << text << std::endl;
    }
}

// The major version is in the high octet, the minor in the low one: 0x0102 gives 1.2.
std::string version_text(CORBA::UShort v)
{
    std::ostringstream o;
    o << (v >> 8) << "." << (v & 0xff);
    return o.str();
}

std::string cs_text(ULong id)
{
    if (const CORBA::Codeset::Info *i = CORBA::Codeset::_find_info(id))
        return i->desc;
    std::ostringstream o;
    o << id;
    return o.str();
}

// A raw CDR string into s without a temporary: a length word counting the
// terminating NUL, the characters, the NUL.
bool get_raw_string(CORBA::DataDecoder &dc, std::string &s)
{
    ULong len;
    Buffer *b = dc.buffer();
    // The length counts the NUL, so even an empty string has length 1 and 0 is malformed. Both
    // bounds must hold before the octet at len - 1 is looked at.
    if (!dc.get_ulong(len) || len == 0 || len > b->length())
        return false;
    const char *p = reinterpret_cast<const char *>(b->data());
    if (p[len - 1] != '\0')
        return false;
    // A length word of 5 followed by "ping" and its NUL gives the four characters of "ping", and
    // the read position moves on by 5.
    s.assign(p, len - 1);
    return b->rseek_rel(CORBA::Long(len));
}

// Octets of a sequence<octet> left in place: where they start, how many.
bool get_octet_span(CORBA::DataDecoder &dc, const Octet *&p, ULong &len)
{
    Buffer *b = dc.buffer();
    // Zero octets are accepted. The span points into the message, so it is valid no longer than
    // the buffer's storage.
    if (!dc.get_ulong(len) || len > b->length())
        return false;
    p = b->data();
    return b->rseek_rel(CORBA::Long(len));
}

// A 1.2 body starts at an 8-octet boundary.  Some ORBs leave the padding
// out when there is no body at all; that is accepted.
bool align_body(CORBA::DataDecoder &dc)
{
    Buffer *b = dc.buffer();
    // Counted from the alignment base, which get_header puts at the message's first octet: a
    // header that ends at offset 45 is followed by three octets of padding, and the body starts at
    // 48.
    if (b->ralign(dc.max_alignment()))
        return true;
    return b->length() == 0;
}

// Restores an encoder's byte order when a writer returns.
struct ByteOrderScope {
    // Stays null when the request is not a GIOPRequest; the encoder's order is then neither
    // changed nor restored.
    CORBA::DataEncoder *ec;
    CORBA::ByteOrder saved;
    ByteOrderScope(CORBA::DataEncoder *e, GIOPRequest *gr, bool input)
        : ec(gr ? e : nullptr), saved(CORBA::DefaultEndian)
    {
        if (ec) {
            // The message header's flag octet is taken from the encoder's order, so a scope must
            // be open before the header is written. Otherwise header and arguments could disagree.
            saved = ec->byteorder();
            ec->byteorder(input ? gr->input_byteorder() : gr->output_byteorder());
        }
    }
    ~ByteOrderScope()
    {
        if (ec)
            ec->byteorder(saved);
    }
};

GIOPRequest *as_giop(CORBA::ORBRequest *req)
{
    if (!req)
        return nullptr;
    // Equal pointers settle the usual case at once. The full comparison covers an equal name
    // stored at another address.
    const char *t = req->type();
    // Requests of other kinds are told apart by their first letter.
    if (t != kGIOPRequestType && (t[0] != 'g' || std::strcmp(t, kGIOPRequestType) != 0))
        return nullptr;
    return static_cast<GIOPRequest *>(req);
}

// ---- the fixed-layout parts in one go
//
// The message header, the 1.2 Request and Reply headers and their service
// contexts have a fixed layout.  For this library's own CDR coders (not a
// subclass, which may change any item) they are written into room
// reserved once and read straight from the unread octets, without a
// virtual call per field.  Both roads write the same octets.  A quick
// reader accepts only what the general one would accept, with the same
// result, and gives up, having moved nothing, on anything else: that then
// goes the general way, which refuses it with its reason and minor code.

bool plain(CORBA::DataEncoder *ec)
{
    // typeid compares the exact dynamic type, so a subclass answers false where a dynamic_cast
    // would accept it.
    return typeid(*ec) == typeid(CDREncoder);
}

bool plain(CORBA::DataDecoder *dc)
{
    // A decoder in the middle of chunked value data is turned away too, since the quick reader
    // knows nothing of chunk boundaries.
    CORBA::DataDecoder::ValueState *vs = dc->valuestate();
    return typeid(*dc) == typeid(CDRDecoder) && (!vs || !vs->s.chunking);
}

// Longest key, operation and contexts (together) written the quick way;
// longer ones are rare and may be worth referencing (gathering).
const ULong kQuickItems = 4096;

// Items written into room reserved once in the flat run at the write
// position, aligned from the write alignment base as the CDR encoder
// aligns them, in the encoder's byte order.
class QuickOut {
public:
    // room: at least what the items take, padding included.
    QuickOut(CORBA::DataEncoder *ec, ULong room)
        : _b(ec->buffer()), _little(ec->byteorder() == CORBA::LittleEndian),
          _swap(_little != (machine_byteorder() == CORBA::LittleEndian))
    {
        // Slack for padding written a word at a time.
        _b->resize(room + 8);
        // Alignment counts from the base, not from the start of the buffer. A message that starts
        // at position 20 thus gets the same padding as one at 0.
        _start = _b->wpos();
        _off = _start - _b->walign_base();
        _p0 = _p = _b->wdata();
    }
    bool little() const { return _little; }
    void align(ULong n)
    {
        // Works for powers of two: at offset 13 with n = 4 the pad is 3, which leads to 16, and at
        // 16 it is 0. Eight zeros are stored whatever the pad is; what lies beyond it is
        // overwritten by the next item or falls into the slack.
        const ULong pad = (0u - _off) & (n - 1);
        const uint64_t zero = 0;
        std::memcpy(_p, &zero, 8);
        _p += pad;
        _off += pad;
    }
    void octet(Octet v)
    {
        *_p++ = v;
        ++_off;
    }
    void octets(const void *s, ULong n)
    {
        // Keys and operation names are short: up to 16 octets move as two
        // overlapping words, without a call.
        const Octet *src = static_cast<const Octet *>(s);
        // For n = 10 the two words cover octets 0 to 7 and 2 to 9, and the overlap receives the
        // same values twice. Smaller than 8, the same is done with four-octet words.
        if (n >= 8 && n <= 16) {
            uint64_t a, b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + n - 8, 8);
            std::memcpy(_p, &a, 8);
            std::memcpy(_p + n - 8, &b, 8);
        } else if (n >= 4 && n < 8) {
            uint32_t a, b;
            std::memcpy(&a, src, 4);
            std::memcpy(&b, src + n - 4, 4);
            std::memcpy(_p, &a, 4);
            std::memcpy(_p + n - 4, &b, 4);
        } else if (n) {
            std::memcpy(_p, s, n);
        }
        _p += n;
        _off += n;
    }
    // N octets at once (a constant size moves as whole words).
    template <ULong N>
    void fixed(const void *s)
    {
        // No alignment is done here, so the caller must already be at the right offset for what
        // the block contains.
        std::memcpy(_p, s, N);
        _p += N;
        _off += N;
    }
    void ulong(ULong v)
    {
        align(4);
        if (_swap)
            v = __builtin_bswap32(v);
        fixed<4>(&v);
    }
    // v in the stream's order into a block the caller lays out.
    void store32(Octet *at, ULong v) const
    {
        if (_swap)
            v = __builtin_bswap32(v);
        std::memcpy(at, &v, 4);
    }
    // The write position of the next item.
    ULong pos() const { return _start + ULong(_p - _p0); }
    // The buffer's write position moves here and not before, so items written without this call
    // are not part of the message.
    void done() { _b->wseek_beg(pos()); }

private:
    Buffer *_b;
    bool _little, _swap;
    ULong _start, _off;
    Octet *_p0, *_p;
};

// Items read from the unread octets with the CDR decoder's alignment and
// bounds, in its byte order; nothing moves until done().
class QuickIn {
public:
    explicit QuickIn(CORBA::DataDecoder *dc)
        : _b(dc->buffer()), _swap(dc->byteorder() != machine_byteorder())
    {
        _p0 = _p = _b->data();
        _end = _p + _b->length();
        // The same rule as for writing: offsets count from the alignment base, so padding is found
        // where the sender put it.
        _off = _b->rpos() - _b->ralign_base();
    }
    ULong left() const { return ULong(_end - _p); }
    bool align(ULong n)
    {
        // Padding that would pass the end is refused without moving: at offset 14 with n = 4 two
        // octets are needed, and one octet left is not enough.
        const ULong pad = (0u - _off) & (n - 1);
        if (pad > left())
            return false;
        _p += pad;
        _off += pad;
        return true;
    }
    bool skip(ULong n)
    {
        // n is compared with what is left instead of being added to the pointer first, so a huge
        // length from the message cannot wrap around.
        if (n > left())
            return false;
        _p += n;
        _off += n;
        return true;
    }
    bool octet(Octet &v)
    {
        if (left() < 1)
            return false;
        v = *_p;
        return skip(1);
    }
    bool ulong(ULong &v)
    {
        // The local position may have moved over the padding when this fails. That does no harm,
        // as the buffer itself moves in done().
        if (!align(4) || left() < 4)
            return false;
        std::memcpy(&v, _p, 4);
        if (_swap)
            v = __builtin_bswap32(v);
        return skip(4);
    }
    // n octets of fixed layout starting at a 4-octet boundary, read by the
    // caller with load16/load32 at their offsets.
    bool block(ULong n, const Octet *&p)
    {
        // On success the whole block is known to lie inside the message, so the caller's loads at
        // fixed offsets need no further bounds checks.
        if (!align(4) || left() < n)
            return false;
        p = _p;
        return skip(n);
    }
    CORBA::UShort load16(const Octet *at) const
    {
        CORBA::UShort v;
        std::memcpy(&v, at, 2);
        return _swap ? __builtin_bswap16(v) : v;
    }
    ULong load32(const Octet *at) const
    {
        ULong v;
        std::memcpy(&v, at, 4);
        return _swap ? __builtin_bswap32(v) : v;
    }
    // A sequence<octet> left in place (as get_octet_span).
    bool span(const Octet *&p, ULong &len)
    {
        // The length is checked against what remains after the length word itself.
        if (!ulong(len) || len > left())
            return false;
        p = _p;
        return skip(len);
    }
    // A raw string (as get_raw_string) left in place: n characters at p,
    // the terminating zero behind them.
    bool string(const char *&p, ULong &n)
    {
        ULong len;
        // The tests depend on their order: len must be non-zero and within the octets left before
        // the last octet is read.
        if (!ulong(len) || len == 0 || len > left() || _p[len - 1] != '\0')
            return false;
        p = reinterpret_cast<const char *>(_p);
        n = len - 1;
        return skip(len);
    }
    // A 1.2 body's alignment, as align_body accepts it.
    bool body() { return align(8) || left() == 0; }
    // Moves the buffer by what was consumed. A reader that gives up simply leaves this call out,
    // and the general reader then starts from the same octet.
    void done() { _b->rseek_rel(CORBA::Long(_p - _p0)); }

private:
    Buffer *_b;
    bool _swap;
    const Octet *_p0, *_p, *_end;
    ULong _off;
};

// The 12 octets of a header with a zero size, as put_header writes them.
inline void quick_header_octets(Octet *h, CORBA::UShort version, bool little,
                                GIOP::MsgType_1_1 type)
{
    // Octet 6 tells the byte order, 1 for little endian, and octet 7 the message type. The last
    // four octets are the size, which put_size or reply_in_place fills in.
    const Octet v[12] = {'G', 'I', 'O', 'P', Octet(version >> 8), Octet(version & 0xff),
                         Octet(little ? 1 : 0), Octet(type), 0, 0, 0, 0};
    std::memcpy(h, v, 12);
}

// The header into o; the caller has set the alignment base.
inline void put_quick_header(QuickOut &o, CORBA::UShort version, GIOP::MsgType_1_1 type)
{
    Octet h[12];
    quick_header_octets(h, version, o.little(), type);
    o.fixed<12>(h);
}

// What the contexts take written, padding included; false when they are
// too long for the quick road.
bool quick_room(const IOP::ServiceContextList &ctx, ULong &room)
{
    // Four octets for the count, then for each context up to three of padding, eight for id and
    // length, and the data: one context with 10 octets makes 4 + 21 = 25. The sum is kept in 64
    // bits so that large lengths cannot wrap below the limit.
    const ULong n = ctx.length();
    uint64_t r = 4;
    for (ULong i = 0; i < n; ++i)
        r += 3 + 8 + uint64_t(ctx[i].context_data.length());
    if (r > kQuickItems)
        return false;
    room = ULong(r);
    return true;
}

void put_quick_context_items(QuickOut &o, const IOP::ServiceContextList &ctx)
{
    const ULong n = ctx.length();
    for (ULong i = 0; i < n; ++i) {
        const IOP::ServiceContext &sc = ctx[i];
        // ulong aligns by itself, which supplies the padding after the previous context's data.
        o.ulong(sc.context_id);
        const ULong len = sc.context_data.length();
        o.ulong(len);
        if (len)
            o.octets(&sc.context_data[0], len);
    }
}

// The contexts as put_contextlist writes them without a CodeSets one.  Most
// messages carry none: that case is the count alone, inline.
inline void put_quick_contexts(QuickOut &o, const IOP::ServiceContextList &ctx)
{
    o.ulong(ctx.length());
    if (ctx.length() != 0)
        put_quick_context_items(o, ctx);
}

bool get_quick_context_items(QuickIn &q, IOP::ServiceContextList &ctx, ULong n);

// The contexts as get_contextlist reads them, each aliasing the message;
// false (ctx left empty) at a CodeSets context, which the codec acts on,
// and at anything malformed.
inline bool get_quick_contexts(QuickIn &q, IOP::ServiceContextList &ctx)
{
    ULong n;
    // Each context takes several octets, so a count larger than the octets left cannot be met and
    // is turned away before the loop.
    if (!q.ulong(n) || n > q.left())
        return false;
    if (ctx.length() != 0)
        ctx.length(0);
    return n == 0 || get_quick_context_items(q, ctx, n);
}

bool get_quick_context_items(QuickIn &q, IOP::ServiceContextList &ctx, ULong n)
{
    for (ULong i = 0; i < n; ++i) {
        ULong id, len;
        const Octet *p;
        // A failure empties the list, because the general reader begins the contexts again from
        // the count and must not find half of them already there.
        if (!q.ulong(id) || id == IOP::CodeSets || !q.span(p, len)) {
            ctx.length(0);
            return false;
        }
        // The list grows after the entry has been read, one at a time, so a false count in the
        // message cannot cause a large allocation.
        ctx.length(i + 1);
        ctx[i].context_id = id;
        ctx[i].context_data.replace(len, len, const_cast<Octet *>(p));
    }
    return true;
}

}  // namespace

GIOPHooks::~GIOPHooks() {}
GIOPHandler::~GIOPHandler() {}

void GIOPCodec::hooks(GIOPHooks *h)
{
    s_hooks = h;
}

GIOPHooks *GIOPCodec::hooks()
{
    return s_hooks;
}

// ------------------------------------------------------------ contexts

__attribute__((flatten)) GIOPOutContext::GIOPOutContext(GIOPCodec *codec,
                                                        CORBA::CodeSetCoder *coder)
    : _buf(codec->spare_buffer()), _ec(nullptr), _codec(GIOPCodec::_duplicate(codec)),
      _own_buf(true), _own_cdr(false)
{
    // A coder given by the caller takes precedence over the one the codec has negotiated.
    CORBA::CodeSetCoder *c = coder ? coder : codec->converter();
    if (codec->cdr_coders()) {
        // The encoder is built to borrow both the buffer and the converter; the destructor below
        // disposes of the buffer, and the codec keeps the converter.
        _ec = _own_ec.make(_buf, false, codec->ec_proto()->byteorder(), c, false);
        _own_cdr = true;
    } else
        _ec = _own_ec.adopt(codec->ec_proto()->clone(_buf, false, c, false));
}

// Wraps an encoder that belongs to the caller. With no codec and no owned buffer, the destructor
// leaves both the encoder and its buffer alone.
GIOPOutContext::GIOPOutContext(CORBA::DataEncoder *ec)
    : _buf(ec->buffer()), _ec(ec), _codec(nullptr), _own_buf(false), _own_cdr(false)
{
}

GIOPOutContext::~GIOPOutContext()
{
    // The order matters. The encoder refers to the buffer and goes first; the buffer then returns
    // to the codec's spares, so the reference that keeps the codec alive is given up last.
    _own_ec.drop();
    if (_own_buf) {
        if (_codec)
            _codec->recycle(_buf);
        else
            delete _buf;
    }
    release(_codec);
}

void GIOPOutContext::gather(bool on)
{
    _buf->gather(on ? GatherMin : 0);
}

void GIOPOutContext::reset()
{
    // The buffer is emptied for a new message. The encoder's failure mark must go as well, or
    // put_size would refuse that next message because of the last one.
    _buf->reset(Buffer::MINSIZE);
    _ec->clear_failure();
}

std::unique_ptr<Buffer> GIOPOutContext::take_buffer()
{
    DOVA_ASSERT(_own_buf);
    // The destructor now leaves the buffer to the new owner. The encoder still refers to it, so
    // nothing more should be written through this context.
    _own_buf = false;
    return std::unique_ptr<Buffer>(_buf);
}

GIOPInContext::GIOPInContext(GIOPCodec *codec, Buffer *buf, CORBA::CodeSetCoder *coder)
    : _dc(nullptr), _buf(buf), _own_buf(true), _own_cdr(false), _refusal()
{
    CORBA::CodeSetCoder *c = coder ? coder : codec->converter();
    if (codec->cdr_coders()) {
        // The prototype is a CDRDecoder then: its order without a virtual call.
        const CORBA::ByteOrder bo =
            static_cast<const CDRDecoder *>(codec->dc_proto())->CDRDecoder::byteorder();
        // As in the output context, the decoder borrows the buffer. This context deletes it unless
        // release_buffer, buffer() or _retn gives it up first.
        _dc = _own_dc.make(buf, false, bo, c, false);
        _own_cdr = true;
    } else
        _dc = _own_dc.adopt(codec->dc_proto()->clone(buf, false, c, false));
}

// Wraps a decoder of the caller's: neither it nor its buffer is deleted here.
GIOPInContext::GIOPInContext(CORBA::DataDecoder *dc)
    : _dc(dc), _buf(dc->buffer()), _own_buf(false), _own_cdr(false), _refusal()
{
}

GIOPInContext::~GIOPInContext()
{
    _own_dc.drop();
    if (_own_buf)
        delete _buf;
}

void GIOPInContext::buffer(Buffer *b)
{
    // The former buffer goes if this context owned it, except when the same one is set again. From
    // here on the caller owns the buffer in use, whichever it was before.
    if (_own_buf && b != _buf)
        delete _buf;
    _buf = b;
    _own_buf = false;
    _dc->buffer(b, false);
}

Buffer *GIOPInContext::release_buffer()
{
    // Null tells the caller that there is nothing to take over, because the buffer was never this
    // context's or has been given away already.
    if (!_own_buf)
        return nullptr;
    _own_buf = false;
    return _buf;
}

CORBA::DataDecoder *GIOPInContext::_retn()
{
    // The decoder in use may be built inside this object and would end with it, so the caller
    // receives a heap clone. The clone takes over the buffer, which is why ownership is dropped
    // first.
    DOVA_ASSERT(_own_buf && _own_dc.held());
    _own_buf = false;
    return _dc->clone(_buf, true, _dc->converter(), false);
}

// The false result lets a reader record the reason and fail in a single return statement.
bool GIOPInContext::refuse(ULong minor, const std::string &reason)
{
    // Minor 0 names nothing: a later refusal may still say why.
    if (minor != 0)
        _refusal.refuse(minor, reason);
    log_giop("GIOP: " + reason);
    return false;
}

bool GIOPInContext::refuse_body(ULong minor, const std::string &reason)
{
    // What the decoder itself recorded while reading the body is more exact than the caller's
    // general reason, so it is what gets kept. The log line shows both.
    const Refusal &body = _dc->refusal();
    if (!body.refused())
        return refuse(minor, reason);
    _refusal.refuse(body);
    log_giop("GIOP: " + reason + ": " + body.reason());
    return false;
}

// ------------------------------------------------------------ the codec

GIOPCodec::GIOPCodec(CORBA::ORB_ptr orb, std::unique_ptr<CORBA::DataDecoder> dc,
                     std::unique_ptr<CORBA::DataEncoder> ec, CORBA::UShort version)
    : _orb(orb), _dc_proto(std::move(dc)), _ec_proto(std::move(ec)), _header_length(HeaderLength), _size_offset(SizeOffset),
      _version(version > 0x0102 ? 0x0102 : version), _tcs_c(0), _tcs_w(0),
      _codeset_sent(false), _cdr_frames(false), _spares(), _spare_held(0)
{
    // Measure the header by writing one, as every writer will.
    GIOPOutContext scratch(this);
    // The size field follows four octets of magic, two of version, one of flags and one of type,
    // so for the standard layout this gives offset 8 and a total of 12.
    _size_offset = put_header(scratch, GIOP::Request);
    _header_length = scratch.buffer()->length();
    // The short cuts for whole frames need both prototypes to be plain CDR coders and the measured
    // layout to agree with the constants they use.
    _cdr_frames = plain(_dc_proto.get()) && plain(_ec_proto.get()) && _header_length == HeaderLength &&
                  _size_offset == SizeOffset;
    if (Logger::IsLogged(Logger::GIOP)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::GIOP) << "GIOPCodec::GIOPCodec(): " << this << std::endl;
    }
}

GIOPCodec::~GIOPCodec()
{
    // Deleting the empty slots' null pointers has no effect, so no test is needed.
    for (Buffer *b : _spares)
        delete b;
    // Before the coder they borrow.
    _ec_proto.reset();
    _dc_proto.reset();
    if (Logger::IsLogged(Logger::GIOP)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::GIOP) << "GIOPCodec::~GIOPCodec: " << this << std::endl;
    }
}

void GIOPCodec::recycle_slow(Buffer *b)
{
    if (!b)
        return;
    // A buffer whose storage a reader took is kept: reset gives it fresh
    // storage of its size, which the next message of that size fills.
    if ((b->readonly() && !b->lent()) || b->capacity() > ULong(KeepMax)) {
        delete b;
        return;
    }
    // Emptied and with gathering off, the buffer is as the next output context expects it. The
    // capacity is read after this, since reset may have replaced the storage.
    b->reset();
    b->gather(0);
    // A lent buffer, back with fresh storage, may still find a free slot.
    const uint64_t cap = b->capacity();
    Buffer **free_slot = nullptr;
    for (Buffer *&s : _spares) {
        if (!s) {
            free_slot = &s;
            break;
        }
    }
    // The usual way: a slot is free and the spares stay within KeepMax together, so nothing has to
    // be given up.
    if (free_slot && _spare_held + cap <= uint64_t(KeepMax)) {
        *free_slot = b;
        _spare_held += cap;
        return;
    }
    // The largest ones are kept: they serve every smaller message too.
    Buffer **slot = nullptr;
    // Otherwise take a free slot if there is one, and failing that the slot with the smallest
    // spare.
    for (Buffer *&s : _spares) {
        if (!s) {
            slot = &s;
            break;
        }
        if (!slot || s->capacity() < (*slot)->capacity())
            slot = &s;
    }
    if (*slot) {
        // A spare gives way to a larger buffer alone. If the smallest holds 4096 octets, another
        // of 4096 is deleted while one of 8192 takes its place.
        if ((*slot)->capacity() >= b->capacity()) {
            delete b;
            return;
        }
        delete *slot;
    }
    *slot = b;
    // Within the bound together: the smallest go first.
    for (;;) {
        // Counted afresh on each pass, as the exchange above has made _spare_held out of date. A
        // pass that is over the bound deletes one spare, so the loop ends; the buffer just stored
        // may itself be the one to go.
        uint64_t total = 0;
        Buffer **least = nullptr;
        for (Buffer *&s : _spares) {
            if (!s)
                continue;
            total += s->capacity();
            if (!least || s->capacity() < (*least)->capacity())
                least = &s;
        }
        if (total <= uint64_t(KeepMax)) {
            _spare_held = total;
            break;
        }
        delete *least;
        *least = nullptr;
    }
}

void GIOPCodec::install(std::unique_ptr<CORBA::CodeSetCoder> coder, GIOPInContext *in)
{
    // The codec owns the coder, while the two prototypes and the context being read borrow it. A
    // former coder is destroyed by this assignment, so the borrowed pointers are replaced right
    // after it.
    _conv = std::move(coder);
    CORBA::CodeSetCoder *c = _conv.get();
    _ec_proto->converter(c, false);
    _dc_proto->converter(c, false);
    // The decoder of the message being read was made before this coder was there, so it has to be
    // told separately.
    if (in)
        in->converters(c);
}

bool GIOPCodec::setup_codeset_ids(CORBA::Object_ptr target)
{
    // The client's side of the negotiation happens once per codec. Later calls, even for another
    // target, report on the coder already chosen.
    if (_conv)
        return _conv->isok();
    if (CORBA::Codeset::disabled()) {
        log_giop("GIOP: not setting up context because of -ORBNoCodesets");
        return true;
    }
    if (_version == 0x0100) {
        // GIOP 1.0 has no code-set negotiation, so there are no ids to record.
        _tcs_c = _tcs_w = 0;
        install(std::unique_ptr<CORBA::CodeSetCoder>(new GIOP_1_0_CodeSetCoder), nullptr);
        return true;
    }
    CodesetComponent *csc = find_codeset_component(target);
    // The choice comes from what the target published. Without a component the default sets are
    // assumed in both directions.
    if (csc) {
        _tcs_c = csc->selected_cs();
        _tcs_w = csc->selected_wcs();
    } else {
        _tcs_c = special_codeset_id(CORBA::Codeset::DefaultCS);
        _tcs_w = special_codeset_id(CORBA::Codeset::DefaultWCS);
    }
    // The 1.1 coder is given the char set alone, the 1.2 coder the wide set too.
    if (_version == 0x0101)
        install(std::unique_ptr<CORBA::CodeSetCoder>(new GIOP_1_1_CodeSetCoder(_tcs_c)), nullptr);
    else
        install(std::unique_ptr<CORBA::CodeSetCoder>(new GIOP_1_2_CodeSetCoder(_tcs_c, _tcs_w)),
                nullptr);
    if (Logger::IsLogged(Logger::GIOP)) {
        DOVAMT::AutoDebugLock lock;
        std::ostream &o = Logger::Stream(Logger::GIOP);
        if (csc) {
            o << "GIOP: advertised code sets: " << std::endl;
            csc->print(o);
        } else {
            o << "GIOP: no codesets tag found, using defaults." << std::endl;
        }
        o << "GIOP:    TCS-C is " << cs_text(_tcs_c) << std::endl;
        if (_version >= 0x0102)
            o << "GIOP:    TCS-W is " << cs_text(_tcs_w) << std::endl;
    }
    // The coder stays installed even when it is not ok, so the next call gives the same negative
    // answer without negotiating again.
    return _conv->isok();
}

// ------------------------------------------------------------ writing

ULong GIOPCodec::put_header(GIOPOutContext &out, GIOP::MsgType_1_1 type)
{
    CORBA::DataEncoder *ec = out.ec();
    Buffer *b = out.buffer();
    // Alignment inside a message counts from its first octet.
    b->walign_base(b->wpos());
    // Both roads return the position of the size field, which the caller passes to put_size once
    // the body is complete.
    if (plain(ec)) {
        QuickOut o(ec, HeaderLength);
        put_quick_header(o, _version, type);
        o.done();
        return o.pos() - 4;
    }
    ec->struct_begin();
    // Written raw, so that no code-set conversion touches the magic.
    ec->put_chars_raw(reinterpret_cast<const CORBA::Char *>("GIOP"), 4);
    ec->put_octet(Octet(_version >> 8));
    ec->put_octet(Octet(_version & 0xff));
    const bool little = ec->byteorder() == CORBA::LittleEndian;
    // 1.0: the byte-order boolean; later: flags, bit 0 the byte order.  We
    // never fragment, so bit 1 stays clear.
    ec->put_octet(little ? 1 : 0);
    ec->put_octet(Octet(type));
    // The eight octets so far leave the position on a multiple of four. put_ulong therefore adds
    // no padding, and this is the field's own position.
    const ULong pos = b->wpos();
    ec->put_ulong(0);
    ec->struct_end();
    return pos;
}

bool GIOPCodec::put_size(GIOPOutContext &out, ULong pos)
{
    CORBA::DataEncoder *ec = out.ec();
    // An item that could not be written leaves nothing worth sending.
    if (ec->failed())
        return false;
    Buffer *b = out.buffer();
    // The size leaves out the header: with the field at 8 and the message ending at 40, it is 40 -
    // 8 - 4 = 28.
    const ULong end = b->wpos();
    Octet *at;
    const bool own = out.own_cdr();
    // held_at yields the field's octets when they can be patched directly, otherwise null, and
    // then the encoder writes the field through a seek.
    if ((own || plain(ec)) && (at = b->held_at(pos, 4)) != nullptr) {
        // The size lies in the header, before any referenced block.
        ULong n = end - pos - 4;
        // With the library's own coder the byte order is read by a qualified call, which needs no
        // virtual dispatch.
        const CORBA::ByteOrder bo = own ? static_cast<CDREncoder *>(ec)->CDREncoder::byteorder()
                                        : ec->byteorder();
        if (bo != machine_byteorder())
            n = __builtin_bswap32(n);
        std::memcpy(at, &n, 4);
        return true;
    }
    // Going back overwrites the placeholder. The position must return to the end afterwards, or
    // the message would appear to stop after its header.
    b->wseek_beg(pos);
    ec->put_ulong(end - pos - 4);
    b->wseek_beg(end);
    return true;
}

void GIOPCodec::put_contextlist(GIOPOutContext &out, const IOP::ServiceContextList &ctx,
                                bool send_codesets)
{
    CORBA::DataEncoder *ec = out.ec();
    const bool add = send_codesets && !CORBA::Codeset::disabled();
    const ULong n = ctx.length();
    // The count goes out before the contexts, so it has to include the CodeSets one that is
    // appended after the loop.
    ec->seq_begin(n + (add ? 1 : 0));
    for (ULong i = 0; i < n; ++i) {
        const IOP::ServiceContext &sc = ctx[i];
        ec->struct_begin();
        ec->put_ulong(sc.context_id);
        const ULong len = sc.context_data.length();
        ec->seq_begin(len);
        if (len)
            ec->put_octets(&sc.context_data[0], len);
        ec->seq_end();
        ec->struct_end();
    }
    if (add) {
        ec->struct_begin();
        ec->put_ulong(IOP::CodeSets);
        CORBA::DataEncoder::EncapsState st;
        // The context's data is an encapsulation: a byte-order octet, three of padding and the two
        // ids, 12 octets in all. encaps_end is handed the state that encaps_begin saved.
        ec->encaps_begin(st);
        ec->struct_begin();
        ec->put_ulong(_tcs_c);
        ec->put_ulong(_tcs_w);
        ec->struct_end();
        ec->encaps_end(st);
        ec->struct_end();
        // Tells put_invoke_request that the server has been informed, so later requests leave the
        // context out and can take the quick road.
        _codeset_sent = true;
    }
    ec->seq_end();
}

bool GIOPCodec::put_target(GIOPOutContext &out, CORBA::Object_ptr target)
{
    CORBA::DataEncoder *ec = out.ec();
    CORBA::IOR *ior;
    CORBA::IORProfile *prof;
    ULong idx;
    const Octet *key;
    CORBA::Long keylen;
    // Fails before anything is written when the target has no active profile.
    if (!target_key(target, ior, prof, idx, key, keylen))
        return false;
    // Before 1.2 the target is named by its object key alone, with no union around it.
    if (_version < 0x0102) {
        ec->seq_begin(ULong(keylen));
        ec->put_octets(key, ULong(keylen));
        ec->seq_end();
        return true;
    }
    // The form is kept with the reference: 0 sends the key, 1 one tagged profile, 2 the whole
    // reference.
    const CORBA::Short disp = ior->addressing_disposition();
    ec->union_begin();
    ec->put_short(disp);
    switch (disp) {
    case 0:
        ec->seq_begin(ULong(keylen));
        ec->put_octets(key, ULong(keylen));
        ec->seq_end();
        break;
    case 1: {
        ec->struct_begin();
        // A tagged profile is its id followed by an encapsulation, and the encapsulation's state
        // must be closed before the struct is.
        ec->put_ulong(prof->encode_id());
        CORBA::DataEncoder::EncapsState st;
        ec->encaps_begin(st);
        prof->encode(*ec);
        ec->encaps_end(st);
        ec->struct_end();
        break;
    }
    case 2:
        ec->struct_begin();
        // The index says which profile of the reference is in use, as target_key found it.
        ec->put_ulong(idx);
        ior->encode(*ec);
        ec->struct_end();
        break;
    default:
        // Only a peer's NEEDS_ADDRESSING_MODE answer can bring another
        // value; such a message cannot be written.
        return false;
    }
    ec->union_end();
    return true;
}

// Where a request to target goes: its reference, active profile and
// that profile's key; false when it has none.
__attribute__((always_inline)) bool GIOPCodec::target_key(CORBA::Object_ptr target,
                                                         CORBA::IOR *&ior,
                                                         CORBA::IORProfile *&prof, ULong &idx,
                                                         const Octet *&key, CORBA::Long &keylen)
{
    // The outputs are set step by step, and a false result may leave prof null and key unset. The
    // key stays in the profile, so it is valid only as long as the profile keeps it.
    ior = target ? target->_ior_fwd() : nullptr;
    idx = 0;
    prof = ior ? ior->active_profile(&idx) : nullptr;
    if (!prof)
        return false;
    keylen = 0;
    key = prof->objectkey(keylen);
    return true;
}

__attribute__((always_inline)) bool
GIOPCodec::put_quick_request(GIOPOutContext &out, ULong req_id, bool response,
                             CORBA::Object_ptr target, const char *op,
                             const IOP::ServiceContextList &ctx, ULong &pos)
{
    CORBA::IOR *ior;
    CORBA::IORProfile *prof;
    ULong idx;
    const Octet *key;
    CORBA::Long keylen;
    ULong room;
    // The refusals all come before the first octet is written, so after false the general writer
    // starts from an untouched message.
    if (!target_key(target, ior, prof, idx, key, keylen) || ior->addressing_disposition() != 0 ||
        !quick_room(ctx, room))
        return false;
    if (!op)
        op = "";
    // The terminating NUL is part of the string on the wire: "ping" counts as 5.
    const size_t oplen = std::strlen(op) + 1;
    if (ULong(keylen) > kQuickItems || oplen > kQuickItems)
        return false;
    // Header, id, flags, reserved, disposition, key and operation with
    // their lengths and padding, contexts, body alignment.
    room += HeaderLength + 4 + 4 + 4 + 4 + ULong(keylen) + 3 + 4 + ULong(oplen) + 3 + 7;
    CORBA::DataEncoder *ec = out.ec();
    Buffer *b = out.buffer();
    // Alignment starts anew at this message's first octet, before QuickOut takes its offsets from
    // the base.
    b->walign_base(b->wpos());
    QuickOut o(ec, room);
    // From the alignment base: the header, the id, flags and 3 reserved,
    // the KeyAddr disposition and 2 of padding, the key's length.
    Octet fx[28] = {};
    quick_header_octets(fx, _version, o.little(), GIOP::Request);
    o.store32(fx + 12, req_id);
    fx[16] = Octet(response ? 3 : 0);
    o.store32(fx + 24, ULong(keylen));
    // Offset 8 in the block is the size field. It is noted before the block is written, while
    // pos() still gives the message's start.
    pos = o.pos() + 8;
    o.fixed<28>(fx);
    // The block ends at offset 28, right behind the key's length, so the key follows without
    // padding. A key of 10 octets ends at 38, and the operation's length then goes to 40.
    o.octets(key, ULong(keylen));
    o.ulong(ULong(oplen));
    o.octets(op, ULong(oplen));
    put_quick_contexts(o, ctx);
    // The body starts at a multiple of eight, and the arguments that get_in_args adds follow from
    // there.
    o.align(8);
    o.done();
    return true;
}

bool GIOPCodec::put_forward(GIOPOutContext &out, CORBA::Object_ptr fwd)
{
    // A nil object is sent as an empty reference instead of being left out, so the reader finds a
    // reference in either case. get_bind_reply turns one without profiles back into nil.
    CORBA::IOR *ior = fwd ? fwd->_ior() : nullptr;
    if (ior)
        ior->encode(*out.ec());
    else
        CORBA::IOR().encode(*out.ec());
    return true;
}

bool GIOPCodec::run_output_hook(GIOPOutContext &out, bool client)
{
    GIOPHooks *h = s_hooks;
    // The cost of flattening is paid only when the hooks on this side are active.
    if (!h || !(client ? h->client_active() : h->server_active()))
        return true;
    Buffer *b = out.buffer();
    // The hooks read the body as it lies in the buffer.
    b->flatten();
    // The read position is moved behind the header so that a hook sees the body alone, and is put
    // back whatever the hook answers, as the message is later sent from its start.
    const ULong r = b->rpos();
    b->rseek_beg(r + _header_length);
    const bool ok = client ? h->client_output(*b) : h->server_output(*b);
    b->rseek_beg(r);
    return ok;
}

bool GIOPCodec::run_input_hook(GIOPInContext &in, bool client)
{
    GIOPHooks *h = s_hooks;
    if (!h || !(client ? h->client_active() : h->server_active()))
        return true;
    Buffer *b = in.buffer();
    // The hook runs before the reader takes anything from the buffer. Its refusal is reported in
    // the same way as a malformed message.
    if (!(client ? h->client_input(*b) : h->server_input(*b)))
        return in.refuse(Minor::GIOPMalformedMessage, "interceptor refused the message");
    return true;
}

// Flattened: the request's header, size and hooks in one body.
// The request header by the general writer: older versions, a code-set
// context to send, or what the quick writer leaves.  A call of its own, so
// that the flattened put_invoke_request keeps only the quick way.
__attribute__((noinline)) bool GIOPCodec::request_header(GIOPOutContext &out, ULong req_id,
                                                         bool response, CORBA::Object_ptr target,
                                                         CORBA::ORBRequest *req,
                                                         CORBA::Principal_ptr pr, bool send_cs,
                                                         ULong &pos)
{
    CORBA::DataEncoder *ec = out.ec();
    // Up to 1.1 the contexts lead and the id follows; 1.2 puts the id first and the contexts last.
    // get_target follows the same two orders.
    if (_version < 0x0102) {
        pos = put_header(out, GIOP::Request);
        put_contextlist(out, *req->context(), send_cs);
        ec->put_ulong(req_id);
        ec->put_boolean(response);
        // 1.1 added three reserved octets behind the response flag; 1.0 goes straight on to the
        // key.
        if (_version == 0x0101) {
            const Octet reserved[3] = {0, 0, 0};
            ec->put_octets(reserved, 3);
        }
        if (!put_target(out, target))
            return false;
        ec->put_string_raw(req->op_name());
        // A missing principal is sent as an empty octet sequence, a count of 0, because the reader
        // expects the field in these versions.
        if (pr)
            ec->put_principal(*pr);
        else
            ec->put_ulong(0);
    } else {
        pos = put_header(out, GIOP::Request);
        ec->put_ulong(req_id);
        ec->put_octet(response ? 3 : 0);
        const Octet reserved[3] = {0, 0, 0};
        ec->put_octets(reserved, 3);
        if (!put_target(out, target))
            return false;
        ec->put_string_raw(req->op_name());
        put_contextlist(out, *req->context(), send_cs);
        // The body's boundary is reached here rather than by the first argument, whose own
        // alignment may be smaller.
        out.buffer()->walign(ec->max_alignment());
    }
    return true;
}

__attribute__((flatten)) bool GIOPCodec::put_invoke_request(GIOPOutContext &out, ULong req_id,
                                                            Octet response_flags,
                                                            CORBA::Object_ptr target,
                                                            CORBA::ORBRequest *req,
                                                            CORBA::Principal_ptr pr)
{
    CORBA::DataEncoder *ec = out.ec();
    ByteOrderScope bo(ec, as_giop(req), true);
    const bool response = response_flags & 1;
    // The CodeSets context needs a negotiated coder and at least GIOP 1.1, and goes out until one
    // request has carried it.
    const bool send_cs = _conv && _version >= 0x0101 && !_codeset_sent;
    ULong pos;
    // Whichever writer ran has set pos. A request that must carry the CodeSets context skips the
    // quick writer, which cannot add one.
    if (!(_version == 0x0102 && !send_cs && plain(ec) &&
          put_quick_request(out, req_id, response, target, req->op_name(), *req->context(),
                            pos)) &&
        !request_header(out, req_id, response, target, req, pr, send_cs, pos))
        return false;
    // Arguments, hook and size come in this order: put_size measures up to the write position and
    // so must run after the body is final.
    if (!req->get_in_args(ec) || ec->failed())
        return false;
    if (!run_output_hook(out, true))
        return false;
    return put_size(out, pos);
}

bool GIOPCodec::put_invoke_reply(GIOPOutContext &out, ULong req_id,
                                 GIOP::ReplyStatusType_1_2 status, CORBA::Object_ptr fwd,
                                 CORBA::ORBRequest *req, GIOP::AddressingDisposition disp)
{
    // The check guards the switch below, which has a case for each status up to this one and no
    // default.
    DOVA_ASSERT(status <= GIOP::NEEDS_ADDRESSING_MODE);
    CORBA::DataEncoder *ec = out.ec();
    ByteOrderScope bo(ec, as_giop(req), false);
    static const IOP::ServiceContextList none;
    // A reply may be written without a request; it then has no contexts and, for results or
    // exceptions, an empty body.
    const IOP::ServiceContextList &ctx = req ? *req->context() : none;
    ULong pos, room;
    // The quick road writes header, id, status and contexts in one piece. Contexts too long for it
    // take the general 1.2 road further down.
    if (_version == 0x0102 && plain(ec) && quick_room(ctx, room)) {
        Buffer *b = out.buffer();
        b->walign_base(b->wpos());
        QuickOut o(ec, room + HeaderLength + 4 + 4 + 7);
        put_quick_header(o, _version, GIOP::Reply);
        // Read after the header has been written, so the size field lies four octets back.
        pos = o.pos() - 4;
        o.ulong(req_id);
        o.ulong(status);
        put_quick_contexts(o, ctx);
        o.align(8);
        o.done();
    } else if (_version < 0x0102) {
        // In the older layout the contexts come before the id and status. A reply carries no
        // CodeSets context, as the client is the one who chooses.
        pos = put_header(out, GIOP::Reply);
        put_contextlist(out, ctx, false);
        ec->put_ulong(req_id);
        ec->enumeration(status);
    } else {
        pos = put_header(out, GIOP::Reply);
        ec->put_ulong(req_id);
        ec->enumeration(status);
        put_contextlist(out, ctx, false);
        out.buffer()->walign(ec->max_alignment());
    }
    switch (status) {
    case GIOP::NO_EXCEPTION:
    case GIOP::USER_EXCEPTION:
    case GIOP::SYSTEM_EXCEPTION: {
        // User and system exceptions go the same way as results; the flag tells the request which
        // of them to write.
        CORBA::Boolean is_except = status != GIOP::NO_EXCEPTION;
        if (req && !req->get_out_args(ec, is_except))
            return false;
        break;
    }
    case GIOP::LOCATION_FORWARD:
    case GIOP::LOCATION_FORWARD_PERM:
        put_forward(out, fwd);
        break;
    case GIOP::NEEDS_ADDRESSING_MODE:
        ec->put_short(disp);
        break;
    }
    // A result that could not be encoded, or a hook that objects, ends the reply before its size
    // is filled in.
    if (ec->failed() || !run_output_hook(out, false))
        return false;
    return put_size(out, pos);
}

CORBA::Buffer *GIOPCodec::reply_in_place(ULong req_id, GIOP::ReplyStatusType_1_2 status,
                                         CORBA::ORBRequest *req)
{
    // Only a body of results (not a forward, not a disposition), and only
    // when no hook wants to see the message first.
    if (_version != 0x0102 || status > GIOP::SYSTEM_EXCEPTION ||
        (s_hooks && s_hooks->server_active()))
        return nullptr;
    GIOPRequest *gr = as_giop(req);
    // The room in front of the results is made for a header without contexts. Contexts would need
    // more, so such a reply is written the general way.
    if (!gr || !gr->has_reply_room() || gr->context()->length() != 0)
        return nullptr;
    Buffer &b = gr->results();
    Octet *h = b.held_at(0, GIOPRequest::ReplyRoom);
    if (!h)
        return nullptr;
    // The results are already encoded in the request's output order, so the header must announce
    // that order and not the codec's.
    const bool little = gr->output_byteorder() == CORBA::LittleEndian;
    const bool swap = little != (machine_byteorder() == CORBA::LittleEndian);
    quick_header_octets(h, _version, little, GIOP::Reply);
    // Size, request id, status, no contexts: the stream's byte order.
    ULong f[4] = {b.wpos() - ULong(HeaderLength), req_id, ULong(status), 0};
    if (swap)
        for (ULong &v : f)
            v = __builtin_bswap32(v);
    // Four words from the size field on fill octets 8 to 23. The results follow at 24, a multiple
    // of eight, which is where a 1.2 body has to start.
    std::memcpy(h + SizeOffset, f, sizeof f);
    // The message is sent from the buffer's first octet. The buffer still belongs to the request,
    // so the caller must not delete it.
    b.rseek_beg(0);
    return &b;
}

// Writes placeholders: a zeroed header, the request's contexts and two zero words in place of id
// and status. No size is filled in, so the result is not a message to send.
bool GIOPCodec::put_invoke_reply_offset(GIOPOutContext &out, CORBA::ORBRequest *req)
{
    CORBA::DataEncoder *ec = out.ec();
    Buffer *b = out.buffer();
    b->walign_base(b->wpos());
    const Octet header[HeaderLength] = {0};
    ec->put_octets(header, _header_length);
    put_contextlist(out, *req->context(), false);
    ec->put_ulong(0);
    ec->put_ulong(0);
    return true;
}

bool GIOPCodec::put_cancel_request(GIOPOutContext &out, ULong req_id)
{
    // The body is the id alone: the message ends at 16, and the size comes out as 16 - 8 - 4 = 4.
    const ULong pos = put_header(out, GIOP::CancelRequest);
    out.ec()->put_ulong(req_id);
    return put_size(out, pos);
}

bool GIOPCodec::put_locate_request(GIOPOutContext &out, ULong req_id, CORBA::Object_ptr target)
{
    const ULong pos = put_header(out, GIOP::LocateRequest);
    out.ec()->put_ulong(req_id);
    // Locate messages do not pass through the output hooks, unlike requests and replies.
    if (!put_target(out, target))
        return false;
    return put_size(out, pos);
}

bool GIOPCodec::put_locate_reply(GIOPOutContext &out, ULong req_id,
                                 GIOP::LocateStatusType_1_2 status, CORBA::Object_ptr fwd,
                                 GIOP::AddressingDisposition disp)
{
    CORBA::DataEncoder *ec = out.ec();
    const ULong pos = put_header(out, GIOP::LocateReply);
    ec->put_ulong(req_id);
    ec->enumeration(status);
    switch (status) {
    case GIOP::OBJECT_FORWARD:
    case GIOP::OBJECT_FORWARD_PERM:
        put_forward(out, fwd);
        break;
    case GIOP::LOC_NEEDS_ADDRESSING_MODE:
        ec->put_short(disp);
        break;
    // The remaining statuses, such as an unknown object or one that is here, have no body behind
    // the status.
    default:
        break;
    }
    return put_size(out, pos);
}

bool GIOPCodec::put_locate_reply_exception(GIOPOutContext &out, ULong req_id,
                                           const CORBA::SystemException &ex)
{
    CORBA::DataEncoder *ec = out.ec();
    const ULong pos = put_header(out, GIOP::LocateReply);
    ec->put_ulong(req_id);
    ec->enumeration(GIOP::LOC_SYSTEM_EXCEPTION);
    // The exception follows the status at once, without padding to eight octets. get_locate_reply
    // tries this place first.
    ex._encode(*ec);
    return put_size(out, pos);
}

bool GIOPCodec::put_bind_request(GIOPOutContext &out, ULong req_id, const char *repoid,
                                 const CORBA::ObjectTag &tag)
{
    CORBA::DataEncoder *ec = out.ec();
    const ULong pos = put_header(out, GIOP::Request);
    static const IOP::ServiceContextList none;
    const Octet reserved[3] = {0, 0, 0};
    // Binding is an ordinary Request for the operation "_bind" with an empty key. The fields keep
    // the layout of the version in use, so that the normal request readers can take it.
    if (_version < 0x0102) {
        put_contextlist(out, none, false);
        ec->put_ulong(req_id);
        ec->put_boolean(CORBA::TRUE);
        if (_version == 0x0101)
            ec->put_octets(reserved, 3);
        ec->put_ulong(0);  // empty object key
        ec->put_string("_bind");
        ec->put_ulong(0);  // empty principal
    } else {
        ec->put_ulong(req_id);
        // The value 3 asks for a reply, which the bind cannot do without.
        ec->put_octet(3);
        ec->put_octets(reserved, 3);
        ec->put_short(0);  // KeyAddr
        ec->put_ulong(0);  // empty object key
        ec->put_string("_bind");
        put_contextlist(out, none, false);
        out.buffer()->walign(ec->max_alignment());
    }
    // The body is the repository id followed by the object tag, the layout that get_bind_request
    // reads.
    ec->struct_begin();
    ec->put_string(repoid);
    ec->seq_begin(tag.length());
    // An empty tag has no element 0 to take the address of, hence the test.
    if (tag.length())
        ec->put_octets(&const_cast<CORBA::ObjectTag &>(tag)[0], tag.length());
    ec->seq_end();
    ec->struct_end();
    if (ec->failed() || !run_output_hook(out, true))
        return false;
    return put_size(out, pos);
}

bool GIOPCodec::put_bind_reply(GIOPOutContext &out, ULong req_id,
                               GIOP::LocateStatusType_1_2 status, CORBA::Object_ptr obj)
{
    CORBA::DataEncoder *ec = out.ec();
    const ULong pos = put_header(out, GIOP::Reply);
    static const IOP::ServiceContextList none;
    if (_version < 0x0102) {
        put_contextlist(out, none, false);
        ec->put_ulong(req_id);
        // The reply status is NO_EXCEPTION whatever the outcome. How the bind went is told by the
        // locate status in the body.
        ec->enumeration(GIOP::NO_EXCEPTION);
    } else {
        ec->put_ulong(req_id);
        ec->enumeration(GIOP::NO_EXCEPTION);
        put_contextlist(out, none, false);
        out.buffer()->walign(ec->max_alignment());
    }
    ec->struct_begin();
    ec->enumeration(status);
    // Any status other than OBJECT_HERE sends an empty reference, so the body has the same layout
    // in all cases.
    put_forward(out, status == GIOP::OBJECT_HERE ? obj : nullptr);
    ec->struct_end();
    if (ec->failed() || !run_output_hook(out, false))
        return false;
    return put_size(out, pos);
}

bool GIOPCodec::put_close_msg(GIOPOutContext &out)
{
    // A header with nothing behind it: the field lies at 8 and the message ends at 12, which makes
    // the size 0.
    return put_size(out, put_header(out, GIOP::CloseConnection));
}

bool GIOPCodec::put_error_msg(GIOPOutContext &out)
{
    return put_size(out, put_header(out, GIOP::MessageError));
}

// ------------------------------------------------------------ reading

bool GIOPCodec::get_header(GIOPInContext &in, GIOP::MsgType_1_1 &type, ULong &size,
                           Octet &flags)
{
    CORBA::DataDecoder *dc = in.dc();
    Buffer *b = in.buffer();
    // Set before either road reads, as the alignment of the whole message counts from its first
    // octet.
    b->ralign_base(b->rpos());
    if (quick_header(in, type, size, flags))
        return true;
    char magic[4];
    if (!dc->struct_begin() || !dc->get_chars_raw(reinterpret_cast<CORBA::Char *>(magic), 4))
        return in.refuse(Minor::GIOPBadHeader, "short message header");
    if (std::memcmp(magic, "GIOP", 4) != 0)
        return in.refuse(Minor::GIOPBadHeader, "bad magic in message header");
    Octet major, minor;
    if (!dc->get_octet(major) || !dc->get_octet(minor))
        return in.refuse(Minor::GIOPBadHeader, "short message header");
    // Major 1 and minor 2 make 0x0102, the form in which _version is kept, so versions compare as
    // plain numbers.
    const CORBA::UShort peer = CORBA::UShort((major << 8) | minor);
    if (peer > _version) {
        return in.refuse(Minor::GIOPBadHeader,
                         "peer sends message using unsupported GIOP version " +
                             version_text(peer));
    }
    // The lower version stays with the codec, so the messages it writes after this one use the
    // peer's version too.
    if (peer < _version && major == 1) {
        log_giop("GIOP: peer requests GIOP version " + version_text(peer) + " instead of " +
                 version_text(_version) + ", downgrading.");
        _version = peer;
    }
    Octet f, t;
    if (!dc->get_octet(f) || !dc->get_octet(t))
        return in.refuse(Minor::GIOPBadHeader, "short message header");
    // The byte order has to be set before the size is read, since the size is the first field that
    // depends on it. In 1.0 the octet is a boolean; later bit 0 is the order and the other bits go
    // to the caller as they are.
    if (_version == 0x0100) {
        flags = f ? 1 : 0;
        dc->byteorder(f ? CORBA::LittleEndian : CORBA::BigEndian);
    } else {
        flags = f;
        dc->byteorder((f & 1) ? CORBA::LittleEndian : CORBA::BigEndian);
    }
    if (!dc->get_ulong(size) || !dc->struct_end())
        return in.refuse(Minor::GIOPBadHeader, "short message header");
    // The type is passed on unchecked; dispatch refuses values it has no handler for.
    type = GIOP::MsgType_1_1(t);
    return true;
}

// A whole header of the codec's own version (nothing to downgrade or
// refuse); false, nothing moved, for anything else.
bool GIOPCodec::quick_header(GIOPInContext &in, GIOP::MsgType_1_1 &type, ULong &size,
                             Octet &flags)
{
    CORBA::DataDecoder *dc = in.dc();
    Buffer *b = in.buffer();
    bool little;
    // The length must be tested first, because peek_header is given a bare pointer with no bound.
    if (b->length() < HeaderLength || !plain(dc) ||
        !peek_header(b->data(), type, size, flags, little))
        return false;
    dc->byteorder(little ? CORBA::LittleEndian : CORBA::BigEndian);
    b->rseek_rel(HeaderLength);
    return true;
}

bool GIOPCodec::check_header(GIOPInContext &in, GIOP::MsgType_1_1 &type, ULong &size,
                             Octet &flags)
{
    Buffer *b = in.buffer();
    const ULong r = b->rpos();
    const ULong base = b->ralign_base();
    const bool ok = get_header(in, type, size, flags);
    // The header can be read again from the same place. The decoder's byte order and a version
    // lowered by get_header are not put back.
    b->rseek_beg(r);
    b->ralign_base(base);
    return ok;
}

bool GIOPCodec::get_contextlist(GIOPInContext &in, IOP::ServiceContextList &ctx,
                                bool *codesets, ULong &tcs_c, ULong &tcs_w)
{
    CORBA::DataDecoder *dc = in.dc();
    ULong n;
    if (!dc->seq_begin(n))
        return in.refuse(Minor::GIOPMalformedMessage, "bad service context list");
    // Emptied here, since a failed quick read may have left entries behind.
    ctx.length(0);
    if (codesets)
        *codesets = false;
    for (ULong i = 0; i < n; ++i) {
        ULong id;
        if (!dc->struct_begin() || !dc->get_ulong(id))
            return in.refuse(Minor::GIOPMalformedMessage, "bad service context");
        if (id == IOP::CodeSets) {
            CORBA::DataDecoder::EncapsState st;
            ULong len;
            if (!dc->encaps_begin(st, len))
                return in.refuse(Minor::GIOPMalformedMessage, "bad CodeSets context");
            // The encapsulation's declared length rules. Two ids that run past its end are
            // refused, while further octets behind them are skipped by the seek to end.
            const ULong end = in.buffer()->rpos() + len;
            ULong c, w;
            if (!dc->get_ulong(c) || !dc->get_ulong(w) || in.buffer()->rpos() > end ||
                !in.buffer()->rseek_beg(end) || !dc->encaps_end(st))
                return in.refuse(Minor::GIOPMalformedMessage, "bad CodeSets context");
            // Assigned once the whole encapsulation has been read, so a bad context does not
            // change the caller's ids.
            tcs_c = c;
            tcs_w = w;
            if (codesets)
                *codesets = true;
            if (Logger::IsLogged(Logger::GIOP)) {
                DOVAMT::AutoDebugLock lock;
                std::ostream &o = Logger::Stream(Logger::GIOP);
                o << "GIOP: incoming CodeSets context" << std::endl;
                if (CORBA::Codeset::_find_info(c))
                    o << "GIOP:   requested TCS-C is " << cs_text(c) << std::endl;
                else
                    o << "GIOP:   unknown requested TCS-C: " << c << std::endl;
                if (CORBA::Codeset::_find_info(w))
                    o << "GIOP:   requested TCS-W is " << cs_text(w) << std::endl;
                else
                    o << "GIOP:   unknown requested TCS-W: " << w << std::endl;
            }
        } else {
            const Octet *p;
            ULong len;
            if (!get_octet_span(*dc, p, len))
                return in.refuse(Minor::GIOPMalformedMessage, "bad service context");
            // Indexed by the list's own length and not by i, because a CodeSets context is not
            // stored. If it comes first, the second context in the message becomes entry 0.
            const ULong k = ctx.length();
            ctx.length(k + 1);
            ctx[k].context_id = id;
            // The data still lies in the message, so the list must not be used after the message's
            // buffer has gone.
            ctx[k].context_data.replace(len, len, const_cast<Octet *>(p));
        }
        if (!dc->struct_end())
            return false;
    }
    return dc->seq_end();
}

bool GIOPCodec::setup_server_codesets(GIOPInContext &in, bool received, ULong tcs_c,
                                      ULong tcs_w)
{
    // The usual case from the second request on: the coder is there and no context came.
    if (!received && _conv)
        return true;
    const bool disabled = CORBA::Codeset::disabled();
    if (received) {
        // The first choice stands for the codec's lifetime; a context that comes later neither
        // changes it nor fails the request.
        if (_conv) {
            log_giop("GIOP: codesets already set up, ignoring codeset context");
            return true;
        }
        if (disabled) {
            log_giop("GIOP: ignoring codeset context because of -ORBNoCodesets");
            return true;
        }
        std::unique_ptr<CORBA::CodeSetCoder> c;
        if (_version == 0x0100) {
            log_giop("GIOP: ignoring codeset context on GIOP 1.0 connection, assuming ISO 8859-1");
            // The 1.0 coder is installed even though ids were sent, as that version has no way to
            // negotiate them.
            install(std::unique_ptr<CORBA::CodeSetCoder>(new GIOP_1_0_CodeSetCoder), &in);
            return true;
        }
        if (_version == 0x0101)
            c.reset(new GIOP_1_1_CodeSetCoder(tcs_c));
        else
            c.reset(new GIOP_1_2_CodeSetCoder(tcs_c, tcs_w));
        // Tested before it is installed, so a refused pair of ids leaves the codec without a coder
        // and its recorded ids unchanged.
        if (!c->isok())
            return in.refuse(Minor::GIOPCodeSetRefused, "cannot setup codeset converter");
        _tcs_c = tcs_c;
        _tcs_w = tcs_w;
        install(std::move(c), &in);
        return true;
    }
    if (_conv)
        return true;
    if (_version == 0x0100) {
        if (disabled)
            log_giop("GIOP: not setting up codeset converter because of -ORBNoCodesets");
        else
            install(std::unique_ptr<CORBA::CodeSetCoder>(new GIOP_1_0_CodeSetCoder), &in);
        return true;
    }
    // A client of 1.1 or later that sent no context is treated like a 1.0 peer. The coder set here
    // stays, so a CodeSets context in a later request is then ignored.
    log_giop("GIOP: expected codeset context, but didn't get any");
    if (disabled)
        log_giop("GIOP: ignoring this fact because of -ORBNoCodesets");
    else
        install(std::unique_ptr<CORBA::CodeSetCoder>(new GIOP_1_0_CodeSetCoder), &in);
    return true;
}

bool GIOPCodec::get_target_header(GIOPInContext &in, GIOPRequestHeader &h, CORBA::IOR *into)
{
    CORBA::DataDecoder *dc = in.dc();
    h.disposition = 0;
    h.key = nullptr;
    h.key_len = 0;
    // The key is returned as a span of the message. Turning it into a profile of the target is
    // left to the caller, which may have one to reuse.
    if (_version < 0x0102) {
        if (!get_octet_span(*dc, h.key, h.key_len))
            return in.refuse(Minor::GIOPBadAddressing, "bad object key");
        return true;
    }
    if (!dc->get_short(h.disposition))
        return in.refuse(Minor::GIOPBadAddressing, "bad target address");
    switch (h.disposition) {
    // The numbers are those that put_target writes: 0 for a key, 1 for a profile and 2 for a whole
    // reference.
    case 0:
        if (!get_octet_span(*dc, h.key, h.key_len))
            return in.refuse(Minor::GIOPBadAddressing, "bad object key");
        return true;
    case 1: {
        CORBA::IORProfile *p = CORBA::IORProfile::decode(*dc);
        if (!p)
            return in.refuse(Minor::GIOPBadAddressing, "bad target profile");
        if (into) {
            // The profile names the target alone (a key profile a server
            // left in the IOR goes).
            into->clear();
            into->add_profile(p);
        } else {
            // With no reference to add it to, the profile was decoded to check it and to move past
            // it.
            delete p;
        }
        return true;
    }
    case 2: {
        ULong idx;
        CORBA::IOR scratch;
        // Without a target the reference is decoded into a local one, which keeps the reading the
        // same and is dropped on return.
        CORBA::IOR *ior = into ? into : &scratch;
        // The index plays no part: the whole IOR names the target.
        if (!dc->get_ulong(idx) || !ior->decode(*dc))
            return in.refuse(Minor::GIOPBadAddressing, "bad target reference");
        return true;
    }
    default:
        return in.refuse(Minor::GIOPBadAddressing, "unknown addressing disposition");
    }
}

// A 1.2 request header with a KeyAddr target and no CodeSets context, up
// to the aligned body; false, nothing moved, for anything else.
bool GIOPCodec::quick_request_header(GIOPInContext &in, GIOPRequestHeader &h)
{
    if (!plain(in.dc()))
        return false;
    QuickIn q(in.dc());
    // Id, flags, 3 reserved, the disposition, 2 of padding, the key's
    // length: one fixed block from a 4-octet boundary.
    const Octet *f;
    // Offsets in the block: the id at 0, the flags at 4, the disposition at 8, the key's length at
    // 12. A disposition other than 0 is left to the general reader.
    if (!q.block(16, f) || q.load16(f + 8) != 0)
        return false;
    h.request_id = q.load32(f);
    h.response_flags = f[4];
    h.key_len = q.load32(f + 12);
    // The key's length comes from the message, so it is checked before a pointer with that length
    // is stored.
    if (h.key_len > q.left())
        return false;
    h.key = f + 16;
    // The calls follow the order on the wire. A failure here can leave h partly filled, which does
    // not matter because the general reader sets the same fields again.
    if (!q.skip(h.key_len) || !q.string(h.op, h.op_len) || !get_quick_contexts(q, h.contexts) ||
        !q.body())
        return false;
    h.response_expected = (h.response_flags & 3) != 0;
    h.disposition = 0;
    q.done();
    return true;
}

bool GIOPCodec::get_request_header(GIOPInContext &in, GIOPRequestHeader &h)
{
    if (!get_target(in, h, nullptr))
        return false;
    // After the quick road h.op points into the message, so the name is copied to outlive it.
    // After the general road it already points at operation's own text, and assigning that to
    // itself is avoided.
    if (h.op != h.operation.data())
        h.operation.assign(h.op, h.op_len);
    return true;
}

// The header part of a Request; the key of a KeyAddr target goes to
// target's IOR as a simple profile when a target is given.
bool GIOPCodec::get_target(GIOPInContext &in, GIOPRequestHeader &h, CORBA::Object_ptr target)
{
    CORBA::DataDecoder *dc = in.dc();
    // The hook gets the message first, before any field of the header has been read.
    if (!run_input_hook(in, false))
        return false;
    CORBA::IOR *into = target ? target->_ior() : nullptr;
    h.codeset_context = false;
    if (_version < 0x0102) {
        if (!get_contextlist(in, h.contexts, &h.codeset_context, h.tcs_c, h.tcs_w))
            return false;
        Octet resp;
        if (!dc->get_ulong(h.request_id) || !dc->get_octet(resp))
            return in.refuse(Minor::GIOPMalformedMessage, "short request header");
        // The older versions send a plain boolean. It is turned into the 1.2 flags, 3 or 0, so
        // that callers can treat all versions alike.
        h.response_expected = resp != 0;
        h.response_flags = resp ? 3 : 0;
        // Steps over the three reserved octets that 1.1 has behind the flag.
        if (_version == 0x0101 && !in.buffer()->rseek_rel(3))
            return in.refuse(Minor::GIOPMalformedMessage, "short request header");
        if (!get_target_header(in, h, into))
            return false;
        if (!get_raw_string(*dc, h.operation))
            return in.refuse(Minor::GIOPMalformedMessage, "bad operation name");
        h.op = h.operation.data();
        h.op_len = ULong(h.operation.size());
    } else if (quick_request_header(in, h)) {
        // Read in one go, the body alignment too.
        return setup_server_codesets(in, false, 0, 0);
    } else {
        if (!dc->get_ulong(h.request_id) || !dc->get_octet(h.response_flags) ||
            !in.buffer()->rseek_rel(3))
            return in.refuse(Minor::GIOPMalformedMessage, "short request header");
        // Bit 0 alone (SYNC_WITH_SERVER) still asks for a reply.
        h.response_expected = (h.response_flags & 3) != 0;
        if (!get_target_header(in, h, into))
            return false;
        if (!get_raw_string(*dc, h.operation))
            return in.refuse(Minor::GIOPMalformedMessage, "bad operation name");
        h.op = h.operation.data();
        h.op_len = ULong(h.operation.size());
        if (!get_contextlist(in, h.contexts, &h.codeset_context, h.tcs_c, h.tcs_w))
            return false;
    }
    // The converter must be in place before the caller decodes the arguments, since they are read
    // through this same decoder.
    if (!setup_server_codesets(in, h.codeset_context, h.tcs_c, h.tcs_w))
        return false;
    if (_version < 0x0102) {
        // The principal: octets, read by the caller when it wants them.
        return true;
    }
    if (!align_body(*dc))
        return in.refuse(Minor::GIOPMalformedMessage, "bad body alignment");
    return true;
}

bool GIOPCodec::get_invoke_request(GIOPInContext &in, ULong &req_id,
                                   CORBA::Boolean &response_expected, CORBA::Object_ptr target,
                                   CORBA::ORBRequest *&req, CORBA::Principal_ptr pr,
                                   std::unique_ptr<GIOPSimpleProf> *spare, GIOPSimpleProf *kept)
{
    // Null until the end, so a caller that gets false has no request to dispose of.
    req = nullptr;
    // One header object is reused for each request to save allocations. Its contents last until
    // the next call, and clear_fields removes what the previous request left.
    GIOPRequestHeader &h = _in_request;
    h.clear_fields();
    if (!get_target(in, h, target))
        return false;
    CORBA::DataDecoder *dc = in.dc();
    if (_version < 0x0102) {
        bool ok;
        // The principal lies between the header and the arguments, so it has to be read past even
        // when the caller does not want it.
        if (pr) {
            ok = dc->get_principal(*pr);
        } else {
            const Octet *p;
            ULong len;
            ok = get_octet_span(*dc, p, len);
        }
        if (!ok)
            return in.refuse(Minor::GIOPMalformedMessage, "bad principal");
    }
    // The other two dispositions have put their profiles into the target already; a bare key still
    // needs a profile of its own.
    if (target && target->_ior() && (_version < 0x0102 || h.disposition == 0)) {
        if (kept) {
            // Still the IOR's only profile: any other address would have
            // cleared it.
            kept->objectkey(h.key, CORBA::Long(h.key_len));
        } else {
            // A spare profile saves an allocation. release() gives up the caller's ownership,
            // since the pointer goes to the IOR next.
            GIOPSimpleProf *sp = spare && *spare ? spare->release() : new GIOPSimpleProf;
            sp->objectkey(h.key, CORBA::Long(h.key_len));
            target->_ior()->add_profile(sp);
        }
    }
    req_id = h.request_id;
    response_expected = h.response_expected;
    GIOPRequest *gr = new GIOPRequest(h.op, h.op_len, in, this);
    // A new request has no contexts.
    if (h.contexts.length() != 0)
        gr->context(&h.contexts);
    req = gr;
    return true;
}

// The usual reply header goes through the quick reader, folded in here;
// the rest (older versions, contexts, refusals) is a call of its own, so
// that flattening does not copy it.
__attribute__((flatten)) bool GIOPCodec::get_invoke_reply1(GIOPInContext &in, ULong &req_id,
                                                           GIOP::ReplyStatusType_1_2 &status,
                                                           IOP::ServiceContextList &ctx)
{
    // As for requests, the hook runs before the header is read and can refuse the reply.
    if (!run_input_hook(in, true))
        return false;
    if (_version >= 0x0102 && quick_reply_header(in, req_id, status, ctx))
        return true;
    return reply_header(in, req_id, status, ctx);
}

__attribute__((noinline)) bool GIOPCodec::reply_header(GIOPInContext &in, ULong &req_id,
                                                       GIOP::ReplyStatusType_1_2 &status,
                                                       IOP::ServiceContextList &ctx)
{
    CORBA::DataDecoder *dc = in.dc();
    // A CodeSets context in a reply is read and its ids are dropped, because the client has made
    // its choice by then.
    ULong c = 0, w = 0, st;
    // The two branches differ in where the contexts stand: in front of the id in the older
    // versions, behind the status in 1.2.
    if (_version < 0x0102) {
        if (!get_contextlist(in, ctx, nullptr, c, w))
            return false;
        if (!dc->get_ulong(req_id) || !dc->enumeration(st))
            return in.refuse(Minor::GIOPMalformedMessage, "short reply header");
    } else {
        if (!dc->get_ulong(req_id) || !dc->enumeration(st))
            return in.refuse(Minor::GIOPMalformedMessage, "short reply header");
        if (!get_contextlist(in, ctx, nullptr, c, w))
            return false;
    }
    // The range is checked on the plain number, before the cast to the enumeration. The two tests
    // below refuse statuses that exist from 1.2 on.
    if (st > GIOP::NEEDS_ADDRESSING_MODE)
        return in.refuse(Minor::GIOPBadStatus, "got illegal reply status");
    if (_version < 0x0102 && st == GIOP::LOCATION_FORWARD_PERM)
        return in.refuse(Minor::GIOPBadStatus, "got LOCATION_FORWARD_PERM on GIOP " +
                                                   version_text(_version) + " connection");
    if (_version < 0x0102 && st == GIOP::NEEDS_ADDRESSING_MODE)
        return in.refuse(Minor::GIOPBadStatus, "got NEEDS_ADDRESSING_MODE on GIOP " +
                                                   version_text(_version) + " connection");
    status = GIOP::ReplyStatusType_1_2(st);
    if (_version >= 0x0102 && !align_body(*dc))
        return in.refuse(Minor::GIOPMalformedMessage, "bad body alignment");
    return true;
}

// A 1.2 reply header of a known status without a CodeSets context, up to
// the aligned body; false, nothing moved, for anything else.
__attribute__((always_inline)) bool
GIOPCodec::quick_reply_header(GIOPInContext &in, ULong &req_id,
                              GIOP::ReplyStatusType_1_2 &status, IOP::ServiceContextList &ctx)
{
    if (!plain(in.dc()))
        return false;
    QuickIn q(in.dc());
    ULong id, st;
    // The status is tested after the contexts, so ctx may be filled when this fails. reply_header
    // empties it again before reading.
    if (!q.ulong(id) || !q.ulong(st) || !get_quick_contexts(q, ctx) ||
        st > GIOP::NEEDS_ADDRESSING_MODE || !q.body())
        return false;
    // The results are handed out once everything has been accepted, so a failure leaves the
    // caller's id and status as they were.
    req_id = id;
    status = GIOP::ReplyStatusType_1_2(st);
    q.done();
    return true;
}

CORBA::Object_ptr GIOPCodec::make_object(CORBA::IOR *ior)
{
    return _orb->ior_to_object(ior);
}

// A rare way: kept out of the flattened reply reader.
__attribute__((noinline)) bool GIOPCodec::get_forward(GIOPInContext &in, CORBA::Object_ptr &fwd)
{
    CORBA::IOR *ior = new CORBA::IOR;
    // The reference is deleted here if it does not decode; otherwise it is handed on to the ORB,
    // which makes the object from it.
    if (!ior->decode(*in.dc())) {
        delete ior;
        return in.refuse(Minor::GIOPMalformedMessage, "bad forward reference");
    }
    fwd = make_object(ior);
    return true;
}

bool GIOPCodec::get_invoke_reply2(GIOPInContext &in, ULong, GIOP::ReplyStatusType_1_2 status,
                                  CORBA::Object_ptr &fwd, CORBA::ORBRequest *req,
                                  GIOP::AddressingDisposition &disp, IOP::ServiceContextList &ctx)
{
    // Set first, so that fwd is a defined nil object on the paths that bring no forward.
    fwd = CORBA::Object::_nil();
    switch (status) {
    case GIOP::LOCATION_FORWARD:
    case GIOP::LOCATION_FORWARD_PERM:
        return get_forward(in, fwd);
    case GIOP::NEEDS_ADDRESSING_MODE:
        if (!in.dc()->get_short(disp))
            return in.refuse(Minor::GIOPMalformedMessage, "short addressing disposition");
        return true;
    default:
        // Without a request there is nowhere to put the results, and the body is left unread.
        if (!req)
            return true;
        // Most replies carry no contexts, and most requests sent none.
        if (ctx.length() != 0 || req->context()->length() != 0)
            req->context(&ctx);
        // The body is read once, into the request's values, so a large
        // block of it may become a value's storage rather than a copy.
        in.dc()->buffer()->lendable(true);
        // Any status other than NO_EXCEPTION that gets here is a user or system exception, which
        // the request decodes in place of results.
        const bool ok = req->set_out_args(in.dc(), status != GIOP::NO_EXCEPTION);
        // Lending ends before the result is looked at, so it is switched off after a failure as
        // well.
        in.dc()->buffer()->lendable(false);
        if (!ok)
            return in.refuse_body(Minor::GIOPMalformedMessage, "bad reply body");
        return true;
    }
}

bool GIOPCodec::get_cancel_request(GIOPInContext &in, ULong &req_id)
{
    if (!in.dc()->get_ulong(req_id))
        return in.refuse(Minor::GIOPMalformedMessage, "short cancel request");
    return true;
}

bool GIOPCodec::get_locate_request(GIOPInContext &in, ULong &req_id, CORBA::Object_ptr target)
{
    if (!in.dc()->get_ulong(req_id))
        return in.refuse(Minor::GIOPMalformedMessage, "short locate request");
    // A local header is enough, as only its target fields are used. _in_request keeps the request
    // read last.
    GIOPRequestHeader h;
    CORBA::IOR *into = target ? target->_ior() : nullptr;
    if (!get_target_header(in, h, into))
        return false;
    // A key is added to the target as a simple profile, in the same way as in get_invoke_request
    // but without reuse.
    if (into && (_version < 0x0102 || h.disposition == 0)) {
        GIOPSimpleProf *sp = new GIOPSimpleProf;
        sp->objectkey(h.key, CORBA::Long(h.key_len));
        into->add_profile(sp);
    }
    return true;
}

bool GIOPCodec::get_locate_reply(GIOPInContext &in, ULong &req_id,
                                 GIOP::LocateStatusType_1_2 &status, CORBA::Object_ptr &fwd,
                                 GIOP::AddressingDisposition &disp, CORBA::SystemException *&ex)
{
    CORBA::DataDecoder *dc = in.dc();
    // Both outputs are cleared first, so the caller can test them whichever status arrives and
    // even after a refusal.
    fwd = CORBA::Object::_nil();
    ex = nullptr;
    ULong st;
    if (!dc->get_ulong(req_id) || !dc->enumeration(st))
        return in.refuse(Minor::GIOPMalformedMessage, "short locate reply");
    // Tested as a number before the cast; the switch below can then rely on a known status.
    if (st > GIOP::LOC_NEEDS_ADDRESSING_MODE)
        return in.refuse(Minor::GIOPBadStatus, "got illegal locate status");
    status = GIOP::LocateStatusType_1_2(st);
    switch (status) {
    case GIOP::OBJECT_FORWARD:
    case GIOP::OBJECT_FORWARD_PERM:
        return get_forward(in, fwd);
    case GIOP::LOC_NEEDS_ADDRESSING_MODE:
        if (!dc->get_short(disp))
            return in.refuse(Minor::GIOPMalformedMessage, "short addressing disposition");
        return true;
    case GIOP::LOC_SYSTEM_EXCEPTION: {
        // The exception follows at once, or (as some ORBs write it) at the
        // next 8-octet boundary.
        Buffer *b = in.buffer();
        // Kept for a second attempt from the same place. Header, id and status take 12 + 4 + 4 =
        // 20 octets, so the other position is 24.
        const ULong r = b->rpos();
        ex = CORBA::SystemException::_decode(*dc);
        if (!ex && b->rseek_beg(r) && b->ralign(8))
            ex = CORBA::SystemException::_decode(*dc);
        // Both attempts have failed. On success the exception passes to the caller, who has to
        // delete it.
        if (!ex)
            return in.refuse(Minor::GIOPMalformedMessage, "bad locate reply exception");
        return true;
    }
    default:
        return true;
    }
}

bool GIOPCodec::get_bind_request(GIOPInContext &in, CORBA::String_out repoid,
                                 CORBA::ObjectTag &tag)
{
    CORBA::DataDecoder *dc = in.dc();
    const Octet *p;
    ULong len;
    if (!dc->struct_begin() || !dc->get_string(repoid) || !get_octet_span(*dc, p, len) ||
        !dc->struct_end())
        return in.refuse(Minor::GIOPMalformedMessage, "bad bind request");
    // The tag refers to octets inside the message and is valid only while the message's buffer is.
    tag.replace(len, len, const_cast<Octet *>(p));
    return true;
}

bool GIOPCodec::get_bind_reply(GIOPInContext &in, GIOP::LocateStatusType_1_2 &status,
                               CORBA::Object_ptr &obj)
{
    CORBA::DataDecoder *dc = in.dc();
    obj = CORBA::Object::_nil();
    ULong st;
    if (!dc->struct_begin() || !dc->enumeration(st))
        return in.refuse(Minor::GIOPMalformedMessage, "short bind reply");
    // LOC_SYSTEM_EXCEPTION lies between the accepted values and is refused, because a bind reply
    // has a reference in its body and no room for an exception.
    if (st > GIOP::OBJECT_FORWARD_PERM && st != GIOP::LOC_NEEDS_ADDRESSING_MODE)
        return in.refuse(Minor::GIOPBadStatus, "got illegal bind status");
    status = GIOP::LocateStatusType_1_2(st);
    CORBA::IOR *ior = new CORBA::IOR;
    if (!ior->decode(*dc) || !dc->struct_end()) {
        delete ior;
        return in.refuse(Minor::GIOPMalformedMessage, "bad bind reply reference");
    }
    // An empty reference stands for no object. The call still succeeds, with obj nil, and the
    // status tells the caller why.
    if (ior->profile_count() == 0) {
        delete ior;
        return true;
    }
    obj = make_object(ior);
    return true;
}

bool GIOPCodec::get_close_msg(GIOPInContext &)
{
    // Close and error messages consist of their header alone, so there is nothing left to read.
    return true;
}

bool GIOPCodec::get_error_msg(GIOPInContext &)
{
    return true;
}

bool GIOPCodec::get_fragment_header(GIOPInContext &in, ULong &req_id, bool &has_id)
{
    has_id = false;
    // A 1.1 fragment has no id of its own. The call succeeds with has_id false, and req_id must
    // not be used then.
    if (_version < 0x0102)
        return true;
    if (!in.dc()->get_ulong(req_id))
        return in.refuse(Minor::GIOPBadFragment, "short fragment header");
    has_id = true;
    return true;
}

bool GIOPCodec::dispatch(GIOPInContext &in, GIOPHandler &h)
{
    GIOP::MsgType_1_1 type;
    ULong size;
    Octet flags;
    // A message a connection just cut out has a whole header of our own
    // version: read in place, as get_header's quick road would.
    Buffer *b = in.buffer();
    bool little;
    // own_cdr vouches for the decoder's exact type, which the casts and qualified calls below
    // depend on. The length test must come before peek_header reads the octets.
    if (in.own_cdr() && b->length() >= HeaderLength &&
        peek_header(b->data(), type, size, flags, little)) {
        // Set while the read position is still at the message's first octet, before the header is
        // stepped over.
        b->ralign_base(b->rpos());
        CDRDecoder *dc = static_cast<CDRDecoder *>(in.dc());
        const CORBA::ByteOrder bo = little ? CORBA::LittleEndian : CORBA::BigEndian;
        // Mostly the order the decoder was made with: it then keeps the
        // road it found.
        if (dc->CDRDecoder::byteorder() != bo)
            dc->CDRDecoder::byteorder(bo);
        b->rseek_rel(HeaderLength);
    } else if (!get_header(in, type, size, flags)) {
        return false;
    }
    // The type is an octet from the peer and may match none of the cases. Such a value leaves the
    // switch and is refused below.
    switch (type) {
    case GIOP::Request:
        return h.handle_request(in);
    case GIOP::Reply:
        return h.handle_reply(in);
    case GIOP::CancelRequest:
        return h.handle_cancel_request(in);
    case GIOP::LocateRequest:
        return h.handle_locate_request(in);
    case GIOP::LocateReply:
        return h.handle_locate_reply(in);
    case GIOP::CloseConnection:
        return h.handle_close_connection(in);
    case GIOP::MessageError:
        return h.handle_message_error(in);
    case GIOP::Fragment:
        return h.handle_fragment(in);
    }
    return refuse_type(in, type);
}

// A call of its own, so that building the text stays out of dispatch. It returns false through
// refuse, which dispatch passes on.
bool GIOPCodec::refuse_type(GIOPInContext &in, GIOP::MsgType_1_1 type)
{
    std::ostringstream o;
    o << "unknown message type " << ULong(type);
    return in.refuse(Minor::GIOPUnknownMessage, o.str());
}

}  // namespace DOVA
