// The generated types of the portable interceptors: the codec interfaces,
// the Dynamic request-argument types with CORBA::ParameterMode, and the
// sequence TypeCodes other modules use.
#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/gen/pi.h>
#include <dova/static.h>

#include <gtest/gtest.h>

#include "support/cdr_io.h"

using namespace CORBA;

namespace {

using dovatest::Bytes;

// Supplies the codec operations so that an object can exist for the narrowing test. No test calls
// them; each would return a new empty result for the caller to own.
class NullCodec : public virtual IOP::Codec {
public:
    OctetSeq *encode(const Any &) override { return new OctetSeq; }
    Any *decode(const OctetSeq &) override { return new Any; }
    OctetSeq *encode_value(const Any &) override { return new OctetSeq; }
    Any *decode_value(const OctetSeq &, TypeCode_ptr) override { return new Any; }
};

}  // namespace

TEST(PiTypes, ParameterModeKeepsAValueOutsideItsEnumerators)
{
    ParameterMode m = PARAM_IN;
    // Three enumerators cover 0 to 2, so 7 has no name, yet it decodes and is kept.
    dovatest::Reader r(Bytes{0, 0, 0, 7}, BigEndian);
    EXPECT_TRUE(_marshaller_CORBA_ParameterMode->demarshal(r.dc, &m));
    EXPECT_EQ(ULong(m), 7u);
    EXPECT_STREQ(_tc_ParameterMode->id(), "IDL:omg.org/CORBA/ParameterMode:1.0");
    EXPECT_EQ(_tc_ParameterMode->member_count(), 3u);
}

TEST(PiTypes, ParameterListTravelsUnderTheAnonymousSequence)
{
    EXPECT_EQ(Dynamic::_tc_ParameterList->kind(), tk_alias);
    Dynamic::ParameterList l;
    l.length(2);
    // The cast selects the insertion for Long. The second parameter gets no argument, so an empty
    // Any has to survive the insertion and extraction of the list as well.
    l[0].argument <<= Long(5);
    l[0].mode = PARAM_INOUT;
    l[1].mode = PARAM_OUT;
    Any a;
    a <<= l;
    EXPECT_EQ(a.type()->kind(), tk_sequence);
    Dynamic::ParameterList out;
    ASSERT_TRUE(a >>= out);
    ASSERT_EQ(out.length(), 2u);
    Long v = 0;
    EXPECT_TRUE(out[0].argument >>= v);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(out[0].mode, PARAM_INOUT);
    EXPECT_EQ(out[1].mode, PARAM_OUT);
    // lengthening appends default parameters: an empty Any each
    out.length(3);
    EXPECT_FALSE(out[2].argument >>= v);
}

TEST(PiTypes, AliasesKeepTheirNestedAliases)
{
    // The first step goes from the alias to its sequence, the second to the element, whose own
    // alias or struct id must still be there.
    TypeCode_var el = IOP::_tc_TaggedComponentSeq->content_type()->content_type();
    EXPECT_STREQ(el->id(), "IDL:IOP/TaggedComponent:1.0");
    EXPECT_STREQ(IOP::_tc_TaggedComponentSeq->id(), "IDL:omg.org/IOP/TaggedComponentSeq:1.0");
    TypeCode_var ctx = Dynamic::_tc_ContextList->content_type();
    EXPECT_STREQ(ctx->id(), "IDL:omg.org/CORBA/StringSeq:1.0");
    TypeCode_var ex = Dynamic::_tc_ExceptionList->content_type();
    EXPECT_STREQ(ex->id(), "IDL:omg.org/CORBA/TypeCodeSeq:1.0");
    TypeCode_var fmt = IOP::_tc_Encoding->member_type(0);
    EXPECT_STREQ(fmt->id(), "IDL:omg.org/IOP/EncodingFormat:1.0");
}

TEST(PiTypes, LocalInterfacesNarrowThroughTheirImplementations)
{
    NullCodec *c = new NullCodec;
    // A successful narrow adds a reference, so n and c are each released once. The narrow to
    // CodecFactory gives nil and leaves nothing to release.
    IOP::Codec_ptr n = IOP::Codec::_narrow(c);
    EXPECT_EQ(n, c);
    CORBA::release(n);
    EXPECT_EQ(IOP::CodecFactory::_narrow(c), nullptr);
    CORBA::release(c);
    EXPECT_EQ(IOP::_tc_Codec->kind(), tk_objref);
}

TEST(PiTypes, CodecExceptionsAreDistinct)
{
    IOP::Codec::FormatMismatch fm;
    // The two exceptions are siblings, so only the downcast to the object's own type returns its
    // address.
    EXPECT_EQ(IOP::Codec::TypeMismatch::_downcast(&fm), nullptr);
    EXPECT_EQ(IOP::Codec::FormatMismatch::_downcast(&fm), &fm);
    Any a;
    a <<= IOP::CodecFactory::UnknownEncoding();
    EXPECT_STREQ(a.type()->id(), "IDL:omg.org/IOP/CodecFactory/UnknownEncoding:1.0");
}
