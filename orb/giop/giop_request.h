// An incoming GIOP request (the ORBRequest of kind "giop") that keeps its
// arguments and results marshalled, and the key-only profile its target
// object carries.
#ifndef DOVA_GIOP_REQUEST_H
#define DOVA_GIOP_REQUEST_H

#include <new>
#include <string>
#include <vector>

#include <dova/types.h>
#include <dova/adapter.h>
#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/codec.h>
#include <dova/ior.h>

#include "coder_slot.h"

namespace DOVA {

class GIOPCodec;
class GIOPInContext;

// What GIOPRequest::type() returns: one object, so a test of the kind is
// mostly a pointer comparison.
inline constexpr char kGIOPRequestType[] = "giop";

class GIOPRequest : public CORBA::ORBRequest {
public:
    // Takes in's message over (read from the first argument on) and one
    // reference to codec, which gets the message's storage back when the
    // request goes.  in must own its buffer and decoder.  The operation's
    // name is op_len characters at op (copied).
    GIOPRequest(const char *op, CORBA::ULong op_len, GIOPInContext &in, GIOPCodec *codec);
    ~GIOPRequest() override;
    // One is made and freed per incoming request: the storage of the last
    // one freed on a thread serves the next one made there.
    static void *operator new(size_t n);
    static void operator delete(void *p, size_t n);

    const char *op_name() override;
    CORBA::Boolean get_in_args(CORBA::DataEncoder *ec) override;
    CORBA::Boolean get_in_args(CORBA::StaticAnyList *iargs, CORBA::Context_ptr &ctx) override;
    CORBA::Boolean get_in_args(CORBA::NVList_ptr iargs, CORBA::Context_ptr &ctx) override;
    CORBA::Boolean get_out_args(CORBA::DataEncoder *ec, CORBA::Boolean &is_except) override;
    CORBA::Boolean get_out_args(CORBA::StaticAny *res, CORBA::StaticAnyList *oargs,
                                CORBA::Exception *&ex) override;
    CORBA::Boolean get_out_args(CORBA::Any *res, CORBA::NVList_ptr oargs,
                                CORBA::Exception *&ex) override;
    CORBA::Boolean set_out_args(CORBA::DataDecoder *dc, CORBA::Boolean is_except) override;
    void set_out_args(CORBA::Exception *ex) override;
    CORBA::Boolean set_out_args(CORBA::StaticAny *res, CORBA::StaticAnyList *oargs) override;
    CORBA::Boolean set_out_args(CORBA::Any *res, CORBA::NVList_ptr oargs) override;
    CORBA::Boolean copy_out_args(CORBA::ORBRequest *other) override;
    CORBA::Boolean copy_in_args(CORBA::ORBRequest *other) override;
    const Refusal *refusal() override;
    const char *type() override;

    CORBA::ByteOrder input_byteorder() const { return _dc->byteorder(); }
    CORBA::ByteOrder output_byteorder() const { return _ec->byteorder(); }
    CORBA::CodeSetCoder *converter() { return _dc->converter(); }
    // The decoder at the message's body, for a body that is no argument
    // list (a bind request's).
    CORBA::DataDecoder *body() { return _dc; }
    // Where the results start in the result buffer.
    CORBA::ULong result_start() const { return _res_start; }
    CORBA::Buffer &results() { return *_res; }
    // A 1.2 reply without service contexts has a header of this size, and
    // its body starts 8-aligned right behind it: results written behind
    // that much room (with the alignment counted from the room's start)
    // are the reply's body as it goes out, so the reply can be sent from
    // the result buffer with the header filled into the room.
    enum { ReplyRoom = 24 };
    // The results lie behind ReplyRoom octets of room.
    bool has_reply_room() const { return _res && _res_start == ReplyRoom && _room; }
    // The result buffer, handed over for sending the reply written into it;
    // later results get a fresh one.
    CORBA::Buffer *take_results();

private:
    void prepare_results();
    // Empty results, with the room for the reply header when it can serve.
    void clear_results();
    // A result buffer (after take_results) that may reference the message.
    void attach_results();
    // A context that follows the arguments, or nil.
    CORBA::Context_ptr trailing_context();

    std::string _op;
    CORBA::Buffer *_res;
    GIOPCodec *_codec;
    CORBA::DataDecoder *_dc;
    CORBA::ULong _arg_start;
    CORBA::DataEncoder *_ec;
    CORBA::ULong _res_start;
    bool _is_except;
    // Results leave ReplyRoom: a 1.2 request decoded by this library's own
    // CDR coders, whose reply header can be written in place.
    bool _room;
    // What _dc and _ec point to (one request per call).
    CoderSlot<CORBA::DataDecoder, CDRDecoder> _own_dc;
    CoderSlot<CORBA::DataEncoder, CDREncoder> _own_ec;
    // The valuetype state of each transfer of arguments or results, made
    // fresh after each: built at the first transfer (a call without
    // arguments or results builds none).
    template <class S> class Lazy {
    public:
        Lazy() = default;
        Lazy(const Lazy &) = delete;
        Lazy &operator=(const Lazy &) = delete;
        ~Lazy()
        {
            if (_made)
                reinterpret_cast<S *>(_room)->~S();
        }
        S &get()
        {
            if (!_made) {
                new (_room) S;
                _made = true;
            }
            return *reinterpret_cast<S *>(_room);
        }

    private:
        bool _made = false;
        alignas(S) unsigned char _room[sizeof(S)];
    };
    Lazy<CORBA::DataDecoder::ValueState> _in_values;
    Lazy<CORBA::DataEncoder::ValueState> _out_values;
};

// The profile of an incoming request's target: the object key alone.
class GIOPSimpleProf : public CORBA::IORProfile {
public:
    enum { TAG_GIOP_SIMPLE = 10000 };

    GIOPSimpleProf() {}
    GIOPSimpleProf(const GIOPSimpleProf &o) : CORBA::IORProfile(), _key(o._key) {}
    GIOPSimpleProf &operator=(const GIOPSimpleProf &o)
    {
        _key = o._key;
        return *this;
    }
    ~GIOPSimpleProf() override;

    void encode(CORBA::DataEncoder &ec) const override;
    const CORBA::Address *addr() const override;
    ProfileId id() const override { return TAG_GIOP_SIMPLE; }
    ProfileId encode_id() const override { return TAG_GIOP_SIMPLE; }
    const CORBA::Octet *objectkey(CORBA::Long &len) const override;
    void objectkey(const CORBA::Octet *key, CORBA::Long len) override;
    CORBA::Boolean reachable() const override { return CORBA::TRUE; }
    void print(std::ostream &o) const override;
    CORBA::IORProfile *clone() const override;
    CORBA::Long compare(const CORBA::IORProfile &other) const override;

private:
    std::vector<CORBA::Octet> _key;
};

}  // namespace DOVA

#endif
