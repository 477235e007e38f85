// The GIOP message codec of one connection: every message kind of GIOP 1.0,
// 1.1 and 1.2 and the library's bind request and reply, written into a
// GIOPOutContext and read from a GIOPInContext.  The codec keeps the
// connection's GIOP version (it can only go down), its code-set coder and
// whether the CodeSets context went out yet.
//
// Writers return false when the message cannot be made; the buffer then
// holds an unfinished message and is discarded, nothing is sent.  When the
// cause is an item the encoder could not write, the out context's encoder
// carries the failure (DataEncoder::failed) and raise_failure gives the
// caller's exception.  Readers return false when the message is malformed
// or refused; the in context then names the refusal (refusal()), which was
// logged.
#ifndef DOVA_GIOP_CODEC_H
#define DOVA_GIOP_CODEC_H

#include <cstring>
#include <memory>
#include <string>

#include <dova/types.h>
#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/codec.h>
#include <dova/iop.h>
#include <dova/magic.h>
#include <dova/object.h>
#include <dova/adapter.h>

#include "coder_slot.h"

namespace DOVA {

class GIOPCodec;
class GIOPHooks;
class GIOPSimpleProf;

// One outgoing message: a buffer and the encoder writing into it.
class GIOPOutContext {
public:
    // A new buffer and a clone of the codec's encoder over it, with coder
    // (the codec's when null) as its code-set coder (not owned).
    explicit GIOPOutContext(GIOPCodec *codec, CORBA::CodeSetCoder *coder = nullptr);
    // Over an existing encoder and its buffer, owning neither (what a
    // caller that reuses one encoder for many messages uses).
    explicit GIOPOutContext(CORBA::DataEncoder *ec);
    ~GIOPOutContext();

    CORBA::DataEncoder *ec() { return _ec; }
    CORBA::Buffer *buffer() { return _buf; }
    // The encoder is the library's own CDR one, built here.
    bool own_cdr() const { return _own_cdr; }
    void converters(CORBA::CodeSetCoder *c) { _ec->converter(c, false); }
    // Large blocks (octet sequences, basic arrays of at least GatherMin
    // octets) are then referenced, not copied (CORBA::Buffer::gather), and
    // the connection writes them straight from the caller's memory: for a
    // writer that sends the message (GIOPConn::send or output) before
    // that memory changes.  Kept across reset().
    enum { GatherMin = 8192 };
    void gather(bool on = true);
    void reset();
    // The buffer (the context must own it).
    std::unique_ptr<CORBA::Buffer> take_buffer();

private:
    GIOPOutContext(const GIOPOutContext &) = delete;
    GIOPOutContext &operator=(const GIOPOutContext &) = delete;

    CORBA::Buffer *_buf;
    CORBA::DataEncoder *_ec;
    // The codec it was made from (a reference, so the context may outlive
    // its other users): where an owned buffer goes back.
    GIOPCodec *_codec;
    bool _own_buf;
    bool _own_cdr;  // _ec was built in place as a CDREncoder
    // The encoder when the context owns it.
    CoderSlot<CORBA::DataEncoder, CDREncoder> _own_ec;
};

// One incoming message: a buffer and the decoder reading it, and the
// reason a reader refused it.
class GIOPInContext {
public:
    // Takes the buffer over and clones the codec's decoder over it, with
    // coder (the codec's when null).
    GIOPInContext(GIOPCodec *codec, CORBA::Buffer *buf, CORBA::CodeSetCoder *coder = nullptr);
    // Over an existing decoder, owning neither it nor its buffer.
    explicit GIOPInContext(CORBA::DataDecoder *dc);
    ~GIOPInContext();

    CORBA::DataDecoder *dc() { return _dc; }
    CORBA::Buffer *buffer() { return _buf; }
    // Points the decoder at b (not owned), dropping an owned buffer.
    void buffer(CORBA::Buffer *b);
    void converters(CORBA::CodeSetCoder *c) { _dc->converter(c, false); }
    // A new decoder that owns the buffer and goes on at its read position
    // (the context must own buffer and decoder).
    CORBA::DataDecoder *_retn();
    // The buffer when the context still owns it, which the caller then
    // owns; null when it was given away.
    CORBA::Buffer *release_buffer();

    // Records why the message is refused (a DOVA::Minor code; the first
    // refusal stays, as a decoder's does), logs the reason under GIOP, and
    // answers false for the reader to return.
    bool refuse(CORBA::ULong minor, const std::string &reason);
    // The same for a body whose decoder refused (its refusal is taken
    // whole), or with minor when it named none.
    bool refuse_body(CORBA::ULong minor, const std::string &reason);
    CORBA::ULong refusal() const { return _refusal.minor(); }
    const Refusal &refused() const { return _refusal; }
    // The decoder is the library's own CDR one, built here, and reads no
    // chunked value: the quick roads may read it directly.
    bool own_cdr() const
    {
        if (!_own_cdr)
            return false;
        CORBA::DataDecoder::ValueState *vs = _dc->valuestate();
        return !vs || !vs->s.chunking;
    }

private:
    GIOPInContext(const GIOPInContext &) = delete;
    GIOPInContext &operator=(const GIOPInContext &) = delete;

    CORBA::DataDecoder *_dc;
    CORBA::Buffer *_buf;
    bool _own_buf;
    bool _own_cdr;  // _dc was built in place as a CDRDecoder
    Refusal _refusal;
    // The decoder when the context owns it.
    CoderSlot<CORBA::DataDecoder, CDRDecoder> _own_dc;
};

// The fields of a Request up to its body, reusable from message to
// message: a reader that keeps one allocates nothing once it is warm.
struct GIOPRequestHeader {
    CORBA::ULong request_id = 0;
    CORBA::Boolean response_expected = 0;
    CORBA::Octet response_flags = 0;   // as sent (1.2), or 3 / 0 (1.0, 1.1)
    CORBA::Short disposition = 0;      // 1.2 target form; 0 below 1.2
    // KeyAddr (and 1.0, 1.1): the key's octets inside the message buffer,
    // valid while the buffer lives.  Other forms: key_len 0.
    const CORBA::Octet *key = nullptr;
    CORBA::ULong key_len = 0;
    // The operation's name, op_len characters with a zero behind them: in
    // the message buffer when the quick reader took the header, else in
    // operation.  get_request_header always fills operation.
    const char *op = nullptr;
    CORBA::ULong op_len = 0;
    std::string operation;
    IOP::ServiceContextList contexts;
    bool codeset_context = false;      // a CodeSets context came
    CORBA::ULong tcs_c = 0, tcs_w = 0;

    // As new, keeping the storage of the operation and the contexts.
    void clear_fields()
    {
        request_id = 0;
        response_expected = 0;
        response_flags = 0;
        disposition = 0;
        key = nullptr;
        key_len = 0;
        op = nullptr;
        op_len = 0;
        codeset_context = false;
        tcs_c = tcs_w = 0;
    }
};

// What a protocol (the IIOP client proxy or server) does with each kind
// of incoming message: GIOPCodec::dispatch reads the header and calls the
// one handler of the kind; the input context is positioned after the
// header.  Each handler answers false when the message is refused (the
// context names why); an unknown kind is refused without a handler.
class GIOPHandler {
public:
    virtual ~GIOPHandler();
    virtual bool handle_request(GIOPInContext &in) = 0;
    virtual bool handle_reply(GIOPInContext &in) = 0;
    virtual bool handle_cancel_request(GIOPInContext &in) = 0;
    virtual bool handle_locate_request(GIOPInContext &in) = 0;
    virtual bool handle_locate_reply(GIOPInContext &in) = 0;
    virtual bool handle_close_connection(GIOPInContext &in) = 0;
    virtual bool handle_message_error(GIOPInContext &in) = 0;
    // A reassembled message never is one; a Fragment here is out of place.
    virtual bool handle_fragment(GIOPInContext &in) = 0;
};

class GIOPCodec : public CORBA::ServerlessObject {
public:
    enum { HeaderLength = 12, SizeOffset = 8 };

    // A version above 1.2 becomes 1.2.  orb makes the objects of the
    // references messages carry (forwards, bind answers); whoever makes
    // the codec hands the ORB it serves, which outlives the codec's
    // reading (adapters go before their ORB).
    GIOPCodec(CORBA::ORB_ptr orb, std::unique_ptr<CORBA::DataDecoder> dc,
              std::unique_ptr<CORBA::DataEncoder> ec, CORBA::UShort version);
    ~GIOPCodec() override;

    static GIOPCodec *_duplicate(GIOPCodec *c)
    {
        if (c)
            c->_ref();
        return c;
    }

    CORBA::UShort version() const { return _version; }
    CORBA::ORB_ptr orb() const { return _orb; }
    CORBA::CodeSetCoder *converter() { return _conv.get(); }
    CORBA::DataEncoder *ec_proto() { return _ec_proto.get(); }
    CORBA::DataDecoder *dc_proto() { return _dc_proto.get(); }
    CORBA::ULong header_length() const { return _header_length; }
    // The coders are the library's own CDR encoder and decoder.
    bool cdr_coders() const { return _cdr_frames; }
    CORBA::ULong tcs_c() const { return _tcs_c; }
    CORBA::ULong tcs_w() const { return _tcs_w; }
    bool codeset_context_sent() const { return _codeset_sent; }

    // Client side: chooses the transmission code sets for target and
    // installs the coder of the connection's version; false when that
    // coder cannot convert (the call is then refused unsent).
    bool setup_codeset_ids(CORBA::Object_ptr target);

    // ---- writers: one whole message appended to out.
    bool put_invoke_request(GIOPOutContext &out, CORBA::ULong req_id,
                            CORBA::Octet response_flags, CORBA::Object_ptr target,
                            CORBA::ORBRequest *req, CORBA::Principal_ptr pr);
    bool put_invoke_reply(GIOPOutContext &out, CORBA::ULong req_id,
                          GIOP::ReplyStatusType_1_2 status, CORBA::Object_ptr fwd,
                          CORBA::ORBRequest *req, GIOP::AddressingDisposition disp);
    bool put_invoke_reply_offset(GIOPOutContext &out, CORBA::ORBRequest *req);
    // The reply put_invoke_reply would write for a request whose results
    // lie behind room for the header (GIOPRequest::has_reply_room) and
    // that carries no service contexts: the header goes into that room,
    // and the result buffer, left to be taken by take_results, is the
    // whole message.  Null when the reply needs the general writer.
    CORBA::Buffer *reply_in_place(CORBA::ULong req_id, GIOP::ReplyStatusType_1_2 status,
                                  CORBA::ORBRequest *req);
    bool put_cancel_request(GIOPOutContext &out, CORBA::ULong req_id);
    bool put_locate_request(GIOPOutContext &out, CORBA::ULong req_id, CORBA::Object_ptr target);
    bool put_locate_reply(GIOPOutContext &out, CORBA::ULong req_id,
                          GIOP::LocateStatusType_1_2 status, CORBA::Object_ptr fwd,
                          GIOP::AddressingDisposition disp);
    // LOC_SYSTEM_EXCEPTION with the exception as its body (GIOP 1.2).
    bool put_locate_reply_exception(GIOPOutContext &out, CORBA::ULong req_id,
                                    const CORBA::SystemException &ex);
    bool put_bind_request(GIOPOutContext &out, CORBA::ULong req_id, const char *repoid,
                          const CORBA::ObjectTag &tag);
    bool put_bind_reply(GIOPOutContext &out, CORBA::ULong req_id,
                        GIOP::LocateStatusType_1_2 status, CORBA::Object_ptr obj);
    bool put_close_msg(GIOPOutContext &out);
    bool put_error_msg(GIOPOutContext &out);

    // ---- readers
    // The header; a peer speaking an older 1.x lowers the codec's version.
    bool get_header(GIOPInContext &in, GIOP::MsgType_1_1 &type, CORBA::ULong &size,
                    CORBA::Octet &flags);
    // A header lying whole at h (HeaderLength octets), read in place: false
    // for anything but a well-formed header of this codec's version and
    // coder, which the readers above then take (they downgrade, refuse and
    // name the refusal).  Changes nothing.
    bool peek_header(const CORBA::Octet *h, GIOP::MsgType_1_1 &type, CORBA::ULong &size,
                     CORBA::Octet &flags, bool &little) const
    {
        // _cdr_frames: the own coders' 12-octet header, the size at its place.
        if (!_cdr_frames || std::memcmp(h, "GIOP", 4) != 0 ||
            h[4] != CORBA::Octet(_version >> 8) || h[5] != CORBA::Octet(_version & 0xff))
            return false;
        const CORBA::Octet f = h[6];
        if (_version == 0x0100) {
            flags = f ? 1 : 0;
            little = f != 0;
        } else {
            flags = f;
            little = (f & 1) != 0;
        }
        std::memcpy(&size, h + SizeOffset, 4);
        if (little != (machine_byteorder() == CORBA::LittleEndian))
            size = __builtin_bswap32(size);
        type = GIOP::MsgType_1_1(h[7]);
        return true;
    }
    // The same, leaving the read position where it was.
    bool check_header(GIOPInContext &in, GIOP::MsgType_1_1 &type, CORBA::ULong &size,
                      CORBA::Octet &flags);
    // The header part of a Request into h (reused), positioned at the body.
    // Server side: sets up the code-set coder (the decision table).
    bool get_request_header(GIOPInContext &in, GIOPRequestHeader &h);
    // The whole Request: the target's IOR receives the address, req a new
    // GIOPRequest over the rest of the message (in gives its buffer away).
    // A key address goes into *spare when there is one (taken then), so a
    // server that keeps the last request's profile makes no new one.  kept,
    // when given, is the only profile target's IOR holds (left by the last
    // request): a key address rekeys it, any other address replaces it.
    bool get_invoke_request(GIOPInContext &in, CORBA::ULong &req_id,
                            CORBA::Boolean &response_expected, CORBA::Object_ptr target,
                            CORBA::ORBRequest *&req, CORBA::Principal_ptr pr,
                            std::unique_ptr<GIOPSimpleProf> *spare = nullptr,
                            GIOPSimpleProf *kept = nullptr);
    bool get_invoke_reply1(GIOPInContext &in, CORBA::ULong &req_id,
                           GIOP::ReplyStatusType_1_2 &status, IOP::ServiceContextList &ctx);
    bool get_invoke_reply2(GIOPInContext &in, CORBA::ULong req_id,
                           GIOP::ReplyStatusType_1_2 status, CORBA::Object_ptr &fwd,
                           CORBA::ORBRequest *req, GIOP::AddressingDisposition &disp,
                           IOP::ServiceContextList &ctx);
    bool get_cancel_request(GIOPInContext &in, CORBA::ULong &req_id);
    bool get_locate_request(GIOPInContext &in, CORBA::ULong &req_id, CORBA::Object_ptr target);
    // A LOC_SYSTEM_EXCEPTION reply hands its exception back in ex (owned
    // by the caller); other statuses leave ex null.
    bool get_locate_reply(GIOPInContext &in, CORBA::ULong &req_id,
                          GIOP::LocateStatusType_1_2 &status, CORBA::Object_ptr &fwd,
                          GIOP::AddressingDisposition &disp,
                          CORBA::SystemException *&ex);
    bool get_bind_request(GIOPInContext &in, CORBA::String_out repoid, CORBA::ObjectTag &tag);
    bool get_bind_reply(GIOPInContext &in, GIOP::LocateStatusType_1_2 &status,
                        CORBA::Object_ptr &obj);
    bool get_close_msg(GIOPInContext &in);
    bool get_error_msg(GIOPInContext &in);
    bool get_fragment_header(GIOPInContext &in, CORBA::ULong &req_id, bool &has_id);

    // One incoming message to the handler of its kind.  False: refused
    // (in.refusal() names why); the caller answers with MessageError.
    bool dispatch(GIOPInContext &in, GIOPHandler &h);

    // The library's own message interceptors, when a layer above installs
    // them (none by default: the codec then does no interception work).
    static void hooks(GIOPHooks *h);
    static GIOPHooks *hooks();

    // Message and result storage reused from call to call of the
    // connection, so that a warm connection neither allocates nor touches
    // fresh pages for each large message.  spare_buffer() gives an empty
    // owning buffer (a kept one when there is); recycle() takes a buffer
    // back, keeping a few of at most KeepMax octets together (what a
    // connection holds between calls) and deleting the rest.
    enum { Spares = 3, KeepMax = 8 << 20 };
    // Inline, as three of them are taken for every request served.
    CORBA::Buffer *spare_buffer()
    {
        for (CORBA::Buffer *&b : _spares) {
            if (b) {
                CORBA::Buffer *r = b;
                b = nullptr;
                _spare_held -= r->capacity();
                return r;
            }
        }
        return new CORBA::Buffer;
    }
    void recycle(CORBA::Buffer *b)
    {
        // Mostly a plain buffer comes back, a slot is free and the bound
        // holds: it goes there without looking at the other spares.
        if (b && !b->readonly() && b->capacity() <= CORBA::ULong(KeepMax)) {
            for (CORBA::Buffer *&s : _spares) {
                if (s)
                    continue;
                b->reset();
                b->gather(0);
                const uint64_t cap = b->capacity();
                if (_spare_held + cap > uint64_t(KeepMax))
                    break;
                s = b;
                _spare_held += cap;
                return;
            }
        }
        recycle_slow(b);
    }

private:
    GIOPCodec(const GIOPCodec &) = delete;
    GIOPCodec &operator=(const GIOPCodec &) = delete;

    void recycle_slow(CORBA::Buffer *b);
    // dispatch's refusal of a type it does not know, out of its way.
    __attribute__((noinline)) static bool refuse_type(GIOPInContext &in, GIOP::MsgType_1_1 type);
    CORBA::ULong put_header(GIOPOutContext &out, GIOP::MsgType_1_1 type);
    // The quick roads of the fixed-layout parts (see giop_codec.cc).  The
    // inline ones are used in giop_codec.cc only, folded into their callers.
    inline bool put_quick_request(GIOPOutContext &out, CORBA::ULong req_id, bool response,
                           CORBA::Object_ptr target, const char *op,
                           const IOP::ServiceContextList &ctx, CORBA::ULong &pos);
    bool quick_header(GIOPInContext &in, GIOP::MsgType_1_1 &type, CORBA::ULong &size,
                      CORBA::Octet &flags);
    bool quick_request_header(GIOPInContext &in, GIOPRequestHeader &h);
    inline bool quick_reply_header(GIOPInContext &in, CORBA::ULong &req_id,
                            GIOP::ReplyStatusType_1_2 &status, IOP::ServiceContextList &ctx);
    static inline bool target_key(CORBA::Object_ptr target, CORBA::IOR *&ior, CORBA::IORProfile *&prof,
                           CORBA::ULong &idx, const CORBA::Octet *&key, CORBA::Long &keylen);
    bool put_size(GIOPOutContext &out, CORBA::ULong pos);
    void put_contextlist(GIOPOutContext &out, const IOP::ServiceContextList &ctx,
                         bool send_codesets);
    bool put_target(GIOPOutContext &out, CORBA::Object_ptr target);
    bool put_forward(GIOPOutContext &out, CORBA::Object_ptr fwd);
    bool get_contextlist(GIOPInContext &in, IOP::ServiceContextList &ctx, bool *codesets,
                         CORBA::ULong &tcs_c, CORBA::ULong &tcs_w);
    bool setup_server_codesets(GIOPInContext &in, bool received, CORBA::ULong tcs_c,
                               CORBA::ULong tcs_w);
    bool get_target(GIOPInContext &in, GIOPRequestHeader &h, CORBA::Object_ptr target);
    bool get_target_header(GIOPInContext &in, GIOPRequestHeader &h, CORBA::IOR *into);
    bool get_forward(GIOPInContext &in, CORBA::Object_ptr &fwd);
    void install(std::unique_ptr<CORBA::CodeSetCoder> c, GIOPInContext *in);
    bool run_output_hook(GIOPOutContext &out, bool client);
    bool run_input_hook(GIOPInContext &in, bool client);
    bool request_header(GIOPOutContext &out, CORBA::ULong req_id, bool response,
                        CORBA::Object_ptr target, CORBA::ORBRequest *req,
                        CORBA::Principal_ptr pr, bool send_cs, CORBA::ULong &pos);
    // The reply header by the general reader (get_invoke_reply1's rare way).
    bool reply_header(GIOPInContext &in, CORBA::ULong &req_id,
                      GIOP::ReplyStatusType_1_2 &status, IOP::ServiceContextList &ctx);
    // The object of a decoded reference (taken over), made by the codec's ORB.
    CORBA::Object_ptr make_object(CORBA::IOR *ior);

    CORBA::ORB_ptr _orb;
    std::unique_ptr<CORBA::DataDecoder> _dc_proto;
    std::unique_ptr<CORBA::DataEncoder> _ec_proto;
    CORBA::ULong _header_length;
    CORBA::ULong _size_offset;
    CORBA::UShort _version;
    // The connection's coder, which the prototypes and contexts borrow.
    std::unique_ptr<CORBA::CodeSetCoder> _conv;
    CORBA::ULong _tcs_c;
    CORBA::ULong _tcs_w;
    bool _codeset_sent;
    bool _cdr_frames;  // the library's own CDR coders write and read the headers
    CORBA::Buffer *_spares[Spares];
    uint64_t _spare_held;  // the spares' capacities together
    // The header of the request being read, kept between requests: its
    // operation name mostly stays the same, and its storage is reused.
    GIOPRequestHeader _in_request;
};

inline void release(GIOPCodec *c)
{
    if (c && c->_deref())
        delete c;
}

// The message-level hooks of the library's own interceptors.  The codec
// runs them over the message body (read position after the header): the
// client ones on every Request and bind request it writes and every Reply
// it reads, the server ones on every Reply and bind reply it writes and
// every Request it reads.  False abandons the message.
// The connection hooks the IIOP server runs with the peer's address: on a
// connection it accepted (false: it is closed at once) and on one that
// went; connections_active says whether any takes them, since the peer's
// text may cost a reverse name lookup.  The interceptor layer installs all of them, so this layer never
// reaches up to the interceptor chains.
class GIOPHooks {
public:
    virtual ~GIOPHooks();
    virtual bool client_active() = 0;
    virtual bool server_active() = 0;
    virtual bool client_output(CORBA::Buffer &body) = 0;
    virtual bool client_input(CORBA::Buffer &body) = 0;
    virtual bool server_output(CORBA::Buffer &body) = 0;
    virtual bool server_input(CORBA::Buffer &body) = 0;
    virtual bool connections_active() = 0;
    virtual bool client_connect(const char *peer) = 0;
    virtual void client_disconnect(const char *peer) = 0;
};

}  // namespace DOVA

#endif
