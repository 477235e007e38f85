// The codec factory and the CDR encapsulation codecs of GIOP 1.0 to 1.2
// that interceptors use for service contexts and components.
#include "pi_impl.h"

#include <cstring>

#include <dova/cdr.h>
#include <dova/minor.h>
#include <dova/typecode.h>

#include "codeset.h"

namespace PInterceptor {

namespace {

// Whether a value of type tc holds a wide character anywhere the type
// tells (an any's content is not part of its type).
bool has_wide(CORBA::TypeCode_ptr tc, int depth = 0)
{
    if (!tc || depth > 64)
        return false;
    const CORBA::TypeCode *u = tc->unalias();
    switch (u->kind()) {
    case CORBA::tk_wchar:
    case CORBA::tk_wstring:
        return true;
    case CORBA::tk_struct:
    case CORBA::tk_union:
    case CORBA::tk_except:
        for (CORBA::ULong i = 0; i < u->member_count(); ++i) {
            CORBA::TypeCode_var m = u->member_type(i);
            if (has_wide(m.in(), depth + 1))
                return true;
        }
        return false;
    case CORBA::tk_sequence:
    case CORBA::tk_array: {
        CORBA::TypeCode_var c = u->content_type();
        return has_wide(c.in(), depth + 1);
    }
    default:
        return false;
    }
}

CORBA::ULong default_cs(CORBA::Codeset::SpecialCS which, CORBA::ULong fallback)
{
    CORBA::Codeset *cs = CORBA::Codeset::special_cs(which);
    return cs ? cs->id() : fallback;
}

// An encoder whose clones report their failures to it: the value of an
// any is written through a clone, whose failure would otherwise be lost
// with it.
class CheckedEncoder : public DOVA::CDREncoder {
public:
    CheckedEncoder(CORBA::Buffer *b, CORBA::ByteOrder bo, CORBA::CodeSetCoder *c,
                   bool dofree_c, ValueState *vs, bool dofree_vs, CheckedEncoder *root)
        : DOVA::CDREncoder(b, false, bo, c, dofree_c, vs, dofree_vs), _root(root)
    {
    }
    ~CheckedEncoder() override
    {
        if (_root && failed())
            _root->fail(failure(), failure_minor());
    }
    using DOVA::CDREncoder::clone;
    CORBA::DataEncoder *clone(CORBA::Buffer *b, bool dofree_b, CORBA::CodeSetCoder *c,
                              bool dofree_c, ValueState *vs, bool dofree_vs) const override
    {
        // Clones write into the caller's buffer and never own it here.
        if (dofree_b)
            return DOVA::CDREncoder::clone(b, dofree_b, c, dofree_c, vs, dofree_vs);
        CheckedEncoder *root = _root ? _root : const_cast<CheckedEncoder *>(this);
        return new CheckedEncoder(b, byteorder(), c, dofree_c, vs, dofree_vs, root);
    }

private:
    CheckedEncoder *_root;
};

class Codec_impl : public IOP::Codec {
public:
    explicit Codec_impl(const IOP::Encoding &enc) : _enc(enc) {}

    CORBA::OctetSeq *encode(const CORBA::Any &data) override { return put(data, true); }
    CORBA::OctetSeq *encode_value(const CORBA::Any &data) override { return put(data, false); }
    CORBA::Any *decode(const CORBA::OctetSeq &data) override { return get(data, nullptr); }
    CORBA::Any *decode_value(const CORBA::OctetSeq &data, CORBA::TypeCode_ptr tc) override
    {
        if (!tc)
            throw FormatMismatch();
        return get(data, tc);
    }

private:
    // A new coder of the encoding's GIOP version.
    CORBA::CodeSetCoder *coder() const
    {
        const CORBA::ULong c = default_cs(CORBA::Codeset::DefaultCS, CORBA::Codeset::ISO8859_1);
        switch (_enc.minor_version) {
        case 0:
            return new DOVA::GIOP_1_0_CodeSetCoder;
        case 1:
            return new DOVA::GIOP_1_1_CodeSetCoder(c);
        default:
            return new DOVA::GIOP_1_2_CodeSetCoder(
                c, default_cs(CORBA::Codeset::DefaultWCS, CORBA::Codeset::UTF16));
        }
    }

    CORBA::OctetSeq *put(const CORBA::Any &data, bool with_type)
    {
        CORBA::TypeCode_var tc = data.type();
        if (_enc.minor_version < 2 && has_wide(tc.in()))
            throw InvalidTypeForEncoding();
        CORBA::Buffer b;
        CheckedEncoder ec(&b, CORBA::DefaultEndian, coder(), true, nullptr, true, nullptr);
        ec.put_boolean(ec.byteorder() == CORBA::LittleEndian);
        bool ok = true;
        try {
            if (with_type)
                ec.put_any(data);
            else
                ok = data.marshal(ec);
        } catch (CORBA::MARSHAL &) {
            ok = false;
        }
        // A value nested where the type does not tell (inside an any) may
        // still fail to be written: that is no encapsulation.
        if (ec.failed() || !ok) {
            if (ec.failure_minor() == DOVA::Minor::WCharWithoutCodeSet || !ec.failed())
                throw InvalidTypeForEncoding();
            ec.raise_failure(CORBA::COMPLETED_NO);
        }
        CORBA::OctetSeq *s = new CORBA::OctetSeq;
        s->length(b.length());
        if (b.length())
            memcpy(s->get_buffer(), b.data(), b.length());
        return s;
    }

    CORBA::Any *get(const CORBA::OctetSeq &data, CORBA::TypeCode_ptr tc)
    {
        if (!data.length())
            throw FormatMismatch();
        CORBA::Buffer b(data.get_buffer(), data.length());
        DOVA::CDRDecoder dc(&b, false, CORBA::DefaultEndian, coder(), true);
        CORBA::Boolean little = 0;
        if (!dc.get_boolean(little))
            throw FormatMismatch();
        dc.byteorder(little ? CORBA::LittleEndian : CORBA::BigEndian);
        CORBA::Any *a = new CORBA::Any;
        bool ok;
        try {
            ok = tc ? a->demarshal(tc, dc) : dc.get_any(*a);
        } catch (CORBA::SystemException &) {
            ok = false;
        }
        if (!ok) {
            delete a;
            throw FormatMismatch();
        }
        return a;
    }

    IOP::Encoding _enc;
};

class CodecFactory_impl : public IOP::CodecFactory {
public:
    IOP::Codec_ptr create_codec(const IOP::Encoding &enc) override
    {
        if (enc.format != IOP::ENCODING_CDR_ENCAPS || enc.major_version != 1 ||
            enc.minor_version > 2)
            throw UnknownEncoding();
        return new Codec_impl(enc);
    }
};

}  // namespace

IOP::CodecFactory_ptr make_codec_factory()
{
    return new CodecFactory_impl;
}

}  // namespace PInterceptor
