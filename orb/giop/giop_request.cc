// The incoming GIOP request and the simple profile.
#include "giop_request.h"

#include <cstring>
#include <map>
#include <new>
#include <ostream>
#include <typeinfo>

#include <dova/any.h>
#include <dova/context.h>
#include <dova/dii.h>
#include <dova/except.h>
#include <dova/static.h>
#include "util.h"

#include "giop_codec.h"
#include "spare_storage.h"

using CORBA::ULong;

namespace DOVA {

namespace {

// Whether a transfer left anything in a state (most carry no values), so
// that only a used one pays for reset().  Each test names a member that
// reset() sets: a member added to a state must be named here too, which
// the size checks below remind of.
static_assert(sizeof(CORBA::DataDecoder::ValueState) ==
                  sizeof(CORBA::DataDecoder::ValueState1) +
                      sizeof(std::map<CORBA::Long, CORBA::DataDecoder::ValueState1>) +
                      sizeof(std::map<CORBA::Long, CORBA::ValueBase *>),
              "touched() tests every member of the decoder's state");
static_assert(sizeof(CORBA::DataEncoder::ValueState) <=
                  4 * sizeof(CORBA::Long) + sizeof(std::map<CORBA::ValueBase *, CORBA::Long>),
              "touched() tests every member of the encoder's state");

bool touched(const CORBA::DataDecoder::ValueState &s)
{
    return !s.visited.empty() || !s.skipped.empty() || s.s.chunking || s.s.nesting_level != 0 ||
           s.s.saved_pos != -1 || s.s.chunk_end != -1;
}

bool touched(const CORBA::DataEncoder::ValueState &s)
{
    return !s.visited.empty() || s.nesting_level != 0 || s.tag_pos != -1 ||
           s.chunk_level != 0x7fffffff;
}

// Gives a coder a fresh valuetype state for one transfer: the request's
// own, made fresh again when the transfer ends.  It stays with the coder
// between transfers (installed by the first), as nothing else this
// request's coders read or write holds values.
template <class C, class S> struct ValueScope {
    S *s;
    ValueScope(C *coder, S &state) : s(&state)
    {
        if (coder->valuestate() != s)
            coder->valuestate(s, false);
    }
    ~ValueScope()
    {
        if (touched(*s))
            s->reset();
    }
};

bool same_kind(CORBA::DataEncoder *a, const char *type, CORBA::ByteOrder bo)
{
    // Coders name their kind with one literal: equal names are mostly the
    // same pointer.
    const char *t = a->type();
    return (t == type || std::strcmp(t, type) == 0) && a->byteorder() == bo;
}

}  // namespace

GIOPRequest::GIOPRequest(const char *op, ULong op_len, GIOPInContext &in, GIOPCodec *codec)
    : _op(op ? op : "", op ? op_len : 0), _codec(GIOPCodec::_duplicate(codec)), _dc(nullptr),
      _arg_start(in.buffer()->rpos()), _ec(nullptr), _res_start(0), _is_except(false),
      _room(false)
{
    _res = _codec->spare_buffer();
    CORBA::DataDecoder *from = in.dc();
    CORBA::CodeSetCoder *conv = from->converter();
    if (typeid(*from) == typeid(CDRDecoder)) {
        // What the clones would be: the decoder owning the message, the
        // encoder writing the results in the request's byte order.
        const CORBA::ByteOrder bo = from->byteorder();
        CORBA::Buffer *msg = in.release_buffer();
        DOVA_ASSERT(msg != nullptr);
        _dc = _own_dc.make(msg, true, bo, conv, false);
        _ec = _own_ec.make(_res, false, bo, conv, false, nullptr, true);
        _room = codec->version() == 0x0102;
    } else {
        _dc = _own_dc.adopt(in._retn());
        _ec = _own_ec.adopt(_dc->encoder(_res, false, conv, false));
    }
    attach_results();
}

void GIOPRequest::attach_results()
{
    if (!_res) {
        _res = _codec->spare_buffer();
        _ec->buffer(_res, false);
    }
    // The message outlives the reply's sending: results that lie in it (an
    // argument's octets handed back) are referenced, not copied.
    CORBA::Buffer *msg = _dc->buffer();
    _res->gather_within(msg->buffer(), msg->capacity(), GIOPOutContext::GatherMin);
}

CORBA::Buffer *GIOPRequest::take_results()
{
    CORBA::Buffer *b = _res;
    _res = nullptr;
    _res_start = 0;
    return b;
}

GIOPRequest::~GIOPRequest()
{
    // The message and the results go back to the connection's codec.
    CORBA::Buffer *msg = _dc->buffer();
    _dc->buffer(msg, false);
    _own_ec.drop();
    _own_dc.drop();
    _codec->recycle(msg);
    _codec->recycle(_res);
    release(_codec);
}

const char *GIOPRequest::op_name()
{
    return _op.c_str();
}

const char *GIOPRequest::type()
{
    return kGIOPRequestType;
}

const Refusal *GIOPRequest::refusal()
{
    return _dc && _dc->refusal().refused() ? &_dc->refusal() : nullptr;
}

CORBA::Boolean GIOPRequest::get_in_args(CORBA::DataEncoder *ec)
{
    DOVA_ASSERT(same_kind(ec, _dc->type(), _dc->byteorder()));
    CORBA::Buffer *b = _dc->buffer();
    DOVA_ASSERT(b->rseek_beg(_arg_start));
    ec->put_octets(b->data(), b->length());
    return CORBA::TRUE;
}

CORBA::Context_ptr GIOPRequest::trailing_context()
{
    if (_dc->buffer()->length() == 0)
        return nullptr;
    CORBA::Context_ptr ctx = new CORBA::Context("", nullptr);
    if (!_dc->get_context(*ctx)) {
        CORBA::release(ctx);
        return nullptr;
    }
    return ctx;
}

CORBA::Boolean GIOPRequest::get_in_args(CORBA::NVList_ptr iargs, CORBA::Context_ptr &ctx)
{
    ctx = nullptr;
    DOVA_ASSERT(_dc->buffer()->rseek_beg(_arg_start));
    if (iargs->count() == 0 && _dc->buffer()->length() == 0)
        return CORBA::TRUE;
    ValueScope<CORBA::DataDecoder, CORBA::DataDecoder::ValueState> vs(_dc, _in_values.get());
    for (ULong i = 0; i < iargs->count(); ++i) {
        CORBA::NamedValue_ptr nv = iargs->item(i);
        if (nv->flags() & (CORBA::ARG_IN | CORBA::ARG_INOUT)) {
            CORBA::Any *a = nv->value();
            if (!a->demarshal(a->type(), *_dc))
                return CORBA::FALSE;
        }
    }
    ctx = trailing_context();
    return CORBA::TRUE;
}

CORBA::Boolean GIOPRequest::get_in_args(CORBA::StaticAnyList *iargs, CORBA::Context_ptr &ctx)
{
    ctx = nullptr;
    DOVA_ASSERT(_dc->buffer()->rseek_beg(_arg_start));
    if (iargs->empty() && _dc->buffer()->length() == 0)
        return CORBA::TRUE;
    ValueScope<CORBA::DataDecoder, CORBA::DataDecoder::ValueState> vs(_dc, _in_values.get());
    // The message stays with this request until the reply is sent, so an
    // in-argument may alias it; an inout one is the servant's to change.
    for (CORBA::StaticAny *sa : *iargs) {
        if (sa->flags() & CORBA::ARG_INOUT) {
            if (!sa->demarshal(*_dc))
                return CORBA::FALSE;
        } else if (sa->flags() & CORBA::ARG_IN) {
            if (!sa->demarshal_in(*_dc))
                return CORBA::FALSE;
        }
    }
    ctx = trailing_context();
    return CORBA::TRUE;
}

CORBA::Boolean GIOPRequest::get_out_args(CORBA::DataEncoder *ec, CORBA::Boolean &is_except)
{
    DOVA_ASSERT(same_kind(ec, _ec->type(), _ec->byteorder()));
    if (!_res) {
        // Sent already: what remains is no results.
        attach_results();
        clear_results();
    }
    DOVA_ASSERT(_res->rseek_beg(_res_start));
    if (_res->gathered() == 0) {
        ec->put_octets(_res->data(), _res->length());
    } else {
        const CORBA::Buffer::PieceList v(*_res);
        for (ULong i = 0; i < v.size(); ++i)
            ec->put_octets(v[i].data, v[i].len);
    }
    is_except = _is_except;
    return CORBA::TRUE;
}

CORBA::Boolean GIOPRequest::get_out_args(CORBA::StaticAny *, CORBA::StaticAnyList *,
                                         CORBA::Exception *&)
{
    ::dova_assert(__FILE__, __LINE__);
}

CORBA::Boolean GIOPRequest::get_out_args(CORBA::Any *, CORBA::NVList_ptr, CORBA::Exception *&)
{
    ::dova_assert(__FILE__, __LINE__);
}

void GIOPRequest::clear_results()
{
    _res->reset(128);
    _res_start = 0;
    if (_room) {
        std::memset(_res->wdata(), 0, ReplyRoom);
        _res->wseek_beg(ReplyRoom);
        _res_start = ReplyRoom;
        _res->rseek_beg(ReplyRoom);
    }
}

void GIOPRequest::prepare_results()
{
    if (!_res)
        attach_results();
    _ec->clear_failure();
    if (_room) {
        clear_results();
    } else if (_codec->version() < 0x0102) {
        _res->reset(128);
        // Marshal at the offset the body will have inside the Reply, so
        // the octets can be copied as they are.
        GIOPOutContext out(_ec);
        _codec->put_invoke_reply_offset(out, this);
        _res_start = _res->wpos();
        _res->rseek_beg(_res_start);
    } else {
        _res->reset(128);
        _res_start = 0;
    }
}

CORBA::Boolean GIOPRequest::set_out_args(CORBA::Any *res, CORBA::NVList_ptr oargs)
{
    _is_except = false;
    if (!res && (!oargs || oargs->count() == 0)) {
        if (!_res)
            attach_results();
        clear_results();
        return CORBA::TRUE;
    }
    prepare_results();
    ValueScope<CORBA::DataEncoder, CORBA::DataEncoder::ValueState> vs(_ec, _out_values.get());
    if (res && !res->marshal(*_ec))
        return CORBA::FALSE;
    for (ULong i = 0; oargs && i < oargs->count(); ++i) {
        CORBA::NamedValue_ptr nv = oargs->item(i);
        if (nv->flags() & (CORBA::ARG_OUT | CORBA::ARG_INOUT))
            if (!nv->value()->marshal(*_ec))
                return CORBA::FALSE;
    }
    return !_ec->failed();
}

CORBA::Boolean GIOPRequest::set_out_args(CORBA::StaticAny *res, CORBA::StaticAnyList *oargs)
{
    _is_except = false;
    if (!res && (!oargs || oargs->empty())) {
        if (!_res)
            attach_results();
        clear_results();
        return CORBA::TRUE;
    }
    prepare_results();
    ValueScope<CORBA::DataEncoder, CORBA::DataEncoder::ValueState> vs(_ec, _out_values.get());
    if (res && !res->marshal(*_ec))
        return CORBA::FALSE;
    if (oargs)
        for (CORBA::StaticAny *sa : *oargs)
            if (sa->flags() & (CORBA::ARG_OUT | CORBA::ARG_INOUT))
                if (!sa->marshal(*_ec))
                    break;
    // The reason a result could not be written goes to the caller.
    if (_ec->failed())
        _ec->raise_failure(CORBA::COMPLETED_YES);
    return !_ec->failed();
}

void GIOPRequest::set_out_args(CORBA::Exception *ex)
{
    prepare_results();
    _is_except = true;
    ValueScope<CORBA::DataEncoder, CORBA::DataEncoder::ValueState> vs(_ec, _out_values.get());
    ex->_encode(*_ec);
}

CORBA::Boolean GIOPRequest::set_out_args(CORBA::DataDecoder *dc, CORBA::Boolean is_except)
{
    prepare_results();
    DOVA_ASSERT(std::strcmp(dc->type(), _ec->type()) == 0 &&
                dc->byteorder() == _ec->byteorder());
    CORBA::Buffer *b = dc->buffer();
    _ec->put_octets(b->data(), b->length());
    b->rseek_rel(CORBA::Long(b->length()));
    _is_except = is_except;
    return CORBA::TRUE;
}

CORBA::Boolean GIOPRequest::copy_out_args(CORBA::ORBRequest *other)
{
    if (other == this)
        return CORBA::TRUE;
    copy_svc(other);
    prepare_results();
    CORBA::Boolean is_except = _is_except;
    CORBA::Boolean ok = other->get_out_args(_ec, is_except);
    _is_except = is_except;
    return ok && !_ec->failed();
}

CORBA::Boolean GIOPRequest::copy_in_args(CORBA::ORBRequest *)
{
    ::dova_assert(__FILE__, __LINE__);
}

// ------------------------------------------------------------ simple profile

void *GIOPRequest::operator new(size_t n)
{
    return SpareStorage<GIOPRequest>::take(n);
}

void GIOPRequest::operator delete(void *p, size_t n)
{
    SpareStorage<GIOPRequest>::give(p, n);
}

GIOPSimpleProf::~GIOPSimpleProf() {}

void GIOPSimpleProf::encode(CORBA::DataEncoder &) const
{
    // Never part of a published reference.
    ::dova_assert(__FILE__, __LINE__);
}

const CORBA::Address *GIOPSimpleProf::addr() const
{
    ::dova_assert(__FILE__, __LINE__);
}

const CORBA::Octet *GIOPSimpleProf::objectkey(CORBA::Long &len) const
{
    static const CORBA::Octet empty = 0;
    len = CORBA::Long(_key.size());
    return _key.empty() ? &empty : _key.data();
}

void GIOPSimpleProf::objectkey(const CORBA::Octet *key, CORBA::Long len)
{
    const size_t n = len > 0 ? size_t(len) : 0;
    // A server's kept profile mostly meets the key it holds.
    if (n == _key.size() && (n == 0 || std::memcmp(_key.data(), key, n) == 0))
        return;
    _key.assign(key, key + n);
}

void GIOPSimpleProf::print(std::ostream &o) const
{
    o << "GIOP Simple Profile" << std::endl;
}

CORBA::IORProfile *GIOPSimpleProf::clone() const
{
    return new GIOPSimpleProf(*this);
}

CORBA::Long GIOPSimpleProf::compare(const CORBA::IORProfile &other) const
{
    if (other.id() != id())
        return id() < other.id() ? -1 : 1;  // a difference of ids can overflow
    // A peer's profile may carry this tag without being one of ours: the
    // classes then give the order, as for the other profiles.
    const GIOPSimpleProf *op = dynamic_cast<const GIOPSimpleProf *>(&other);
    if (!op)
        return typeid(*this).before(typeid(other)) ? -1 : 1;
    const GIOPSimpleProf &o = *op;
    if (_key.size() != o._key.size())
        return CORBA::Long(_key.size()) - CORBA::Long(o._key.size());
    for (size_t i = 0; i < _key.size(); ++i)
        if (_key[i] != o._key[i])
            return CORBA::Long(_key[i]) - CORBA::Long(o._key[i]);
    return 0;
}

}  // namespace DOVA
