// What the GIOP tests share: a request whose arguments and results are
// fixed octets, targets with an IIOP profile, and codecs of a version.
#ifndef DOVA_TEST_GIOP_FIXTURE_H
#define DOVA_TEST_GIOP_FIXTURE_H

#include <dova/adapter.h>
#include <dova/cdr.h>
#include <dova/ior.h>
#include <dova/object.h>
#include <dova/orb.h>

#include "giop_codec.h"

#include <memory>
#include <string>
#include <vector>

namespace dovatest {

typedef std::vector<CORBA::Octet> Octets;

// Arguments and results are raw octets (results as given to set_out_args
// are kept); a wide string argument makes it marshal that instead.  With
// as_sequence the octets go as one sequence<octet> (length, then the
// block) and results are not kept.
class OctetRequest : public CORBA::ORBRequest {
public:
    explicit OctetRequest(const char *op, Octets args = {}, Octets results = {})
        : _op(op), _args(std::move(args)), _results(std::move(results)) {}
    const CORBA::WChar *wide = nullptr;
    bool is_except = false;
    bool as_sequence = false;
    Octets got;  // what set_out_args read
    bool lendable = false;  // whether the body could lend its storage then
    // The arguments, which a test may change after a message is written.
    Octets &args() { return _args; }

    const char *op_name() override { return _op.c_str(); }
    CORBA::Boolean get_in_args(CORBA::DataEncoder *ec) override
    {
        if (wide)
            ec->put_wstring(wide);
        put(ec, _args);
        return CORBA::TRUE;
    }
    CORBA::Boolean get_in_args(CORBA::StaticAnyList *, CORBA::Context_ptr &) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_in_args(CORBA::NVList_ptr, CORBA::Context_ptr &) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_out_args(CORBA::DataEncoder *ec, CORBA::Boolean &ex) override
    {
        if (wide)
            ec->put_wstring(wide);
        put(ec, _results);
        ex = is_except;
        return CORBA::TRUE;
    }
    CORBA::Boolean get_out_args(CORBA::StaticAny *, CORBA::StaticAnyList *,
                                CORBA::Exception *&) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_out_args(CORBA::Any *, CORBA::NVList_ptr, CORBA::Exception *&) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean set_out_args(CORBA::DataDecoder *dc, CORBA::Boolean ex) override
    {
        CORBA::Buffer *b = dc->buffer();
        lendable = b->lendable();
        if (!as_sequence)
            got.assign(b->data(), b->data() + b->length());
        b->rseek_rel(CORBA::Long(b->length()));
        is_except = ex;
        return CORBA::TRUE;
    }
    void set_out_args(CORBA::Exception *) override {}
    CORBA::Boolean set_out_args(CORBA::StaticAny *, CORBA::StaticAnyList *) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean set_out_args(CORBA::Any *, CORBA::NVList_ptr) override { return CORBA::FALSE; }
    CORBA::Boolean copy_out_args(CORBA::ORBRequest *) override { return CORBA::FALSE; }
    CORBA::Boolean copy_in_args(CORBA::ORBRequest *) override { return CORBA::FALSE; }
    const char *type() override { return "test"; }

private:
    void put(CORBA::DataEncoder *ec, const Octets &o)
    {
        if (as_sequence && !o.empty())
            ec->seq_begin(CORBA::ULong(o.size()));
        if (!o.empty())
            ec->put_octets(o.data(), CORBA::ULong(o.size()));
        if (as_sequence && !o.empty())
            ec->seq_end();
    }

    std::string _op;
    Octets _args, _results;
};

// An object reached by one IIOP profile (the active one) with this key.
inline CORBA::Object_ptr target_with_key(const std::string &key,
                                         CORBA::MultiComponent comps = CORBA::MultiComponent(),
                                         CORBA::UShort iiop = 0x0102)
{
    CORBA::IOR *ior = new CORBA::IOR;
    ior->objid("IDL:T:1.0");
    auto *p = new DOVA::IIOPProfile(reinterpret_cast<const CORBA::Octet *>(key.data()),
                                    CORBA::Long(key.size()),
                                    DOVA::InetAddress("127.0.0.1", 2809), comps, iiop);
    ior->add_profile(p);
    ior->active_profile(p);
    return new CORBA::Object(ior);
}

// The ORB the codecs of the fixture make objects with: one of the test
// program's own (never freed), not the process ORB.
inline CORBA::ORB_ptr codec_orb()
{
    static CORBA::ORB_ptr orb = [] {
        int argc = 0;
        return new CORBA::ORB(argc, nullptr, "");
    }();
    return orb;
}

// A codec of the given version in the given byte order.
inline DOVA::GIOPCodec *make_codec(CORBA::UShort version,
                                   CORBA::ByteOrder bo = CORBA::LittleEndian,
                                   CORBA::ORB_ptr orb = codec_orb())
{
    std::unique_ptr<CORBA::DataEncoder> ec(new DOVA::CDREncoder(new CORBA::Buffer, true, bo));
    std::unique_ptr<CORBA::DataDecoder> dc(new DOVA::CDRDecoder(new CORBA::Buffer, true, bo));
    return new DOVA::GIOPCodec(orb, std::move(dc), std::move(ec), version);
}

inline Octets octets(const CORBA::Buffer &b)
{
    return Octets(b.data(), b.data() + b.length());
}

}  // namespace dovatest

#endif
