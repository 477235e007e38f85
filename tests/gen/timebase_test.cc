// sequence<TypeCode> and the TimeBase structures: wire forms, TypeCodes and
// the sequence's Any operators.
#include <gtest/gtest.h>

#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/timebase.h>

#include <vector>

#include "support/cdr_io.h"

using CORBA::Any;
using CORBA::Buffer;
using CORBA::Octet;
using CORBA::TypeCode;
using CORBA::TypeCode_var;
using CORBA::TypeCodeSeq;
using CORBA::ULong;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;
using dovatest::bytes;

namespace {

// The marshaller describes the bare sequence, while _tc_TypeCodeSeq wraps that sequence in an
// alias. One content_type() call removes the wrapping, after which the two descriptions must be
// equal.
TEST(TypeCodeSeq, TypeCodesAreTheSequenceAndTheAlias)
{
    CORBA::TypeCode_ptr t = _marshaller__seq_TypeCode->typecode();
    // Compared as pointers, not with equal(): a second call has to hand out the very same object.
    EXPECT_EQ(t, _marshaller__seq_TypeCode->typecode());
    EXPECT_EQ(CORBA::tk_sequence, t->kind());
    // A bound of 0 is how a sequence TypeCode says it is unbounded.
    EXPECT_EQ(0u, t->length());
    TypeCode_var el = t->content_type();
    EXPECT_TRUE(el->equal(CORBA::_tc_TypeCode));

    CORBA::TypeCode_ptr a = CORBA::_tc_TypeCodeSeq;
    EXPECT_EQ(CORBA::tk_alias, a->kind());
    EXPECT_STREQ("IDL:omg.org/CORBA/TypeCodeSeq:1.0", a->id());
    EXPECT_STREQ("TypeCodeSeq", a->name());
    TypeCode_var orig = a->content_type();
    EXPECT_TRUE(orig->equal(t));
}

TEST(TypeCodeSeq, DemarshalReplacesEveryElement)
{
    TypeCodeSeq s;
    s.length(2);
    s[0] = TypeCode::_duplicate(CORBA::_tc_long);
    // A bounded sequence of strings has parameters of its own, so this element takes more on the
    // wire than the bare kind that _tc_long needs.
    s[1] = TypeCode::create_sequence_tc(4, CORBA::_tc_string);
    for (CORBA::ByteOrder bo : {CORBA::BigEndian, CORBA::LittleEndian}) {
        Buffer buf;
        {
            CDREncoder ec(&buf, false, bo);
            _marshaller__seq_TypeCode->marshal(ec, &s);
        }
        TypeCodeSeq back;
        // The target starts longer than the two elements on the wire and holds other TypeCodes, so
        // a length or an element left over from before would show.
        back.length(3);
        for (ULong i = 0; i < 3; ++i)
            back[i] = TypeCode::_duplicate(CORBA::_tc_short);
        // Kept as an address to compare with; it is not followed after demarshal, which may give
        // up the reference back[0] held.
        CORBA::TypeCode_ptr old0 = back[0].in();
        CDRDecoder dc(&buf, false, bo);
        ASSERT_TRUE(_marshaller__seq_TypeCode->demarshal(dc, &back));
        ASSERT_EQ(2u, back.length());
        EXPECT_NE(old0, back[0].in());
        EXPECT_TRUE(back[0]->equal(CORBA::_tc_long));
        EXPECT_TRUE(back[1]->equal(s[1].in()));
    }
    // A nil element travels as tk_null.
    TypeCodeSeq n;
    n.length(1);
    Buffer buf;
    {
        CDREncoder ec(&buf, false, CORBA::BigEndian);
        _marshaller__seq_TypeCode->marshal(ec, &n);
    }
    // Length 1, then kind 0 with no parameters, as two big-endian 32-bit values.
    EXPECT_EQ((std::vector<Octet>{0, 0, 0, 1, 0, 0, 0, 0}), bytes(buf));
}

TEST(TypeCodeSeq, ShortOrHugeInputFails)
{
    TypeCodeSeq s;
    s.length(1);
    s[0] = TypeCode::_duplicate(CORBA::_tc_string);
    Buffer buf;
    {
        CDREncoder ec(&buf, false, CORBA::LittleEndian);
        _marshaller__seq_TypeCode->marshal(ec, &s);
    }
    std::vector<Octet> w = bytes(buf);
    // An unbounded string TypeCode is its kind and a zero bound, so with the sequence length w
    // holds 12 octets. The loop cuts it at each size from 0 to 11, inside a field and between
    // fields alike.
    for (size_t n = 0; n < w.size(); ++n) {
        Buffer b(w.data(), ULong(n));
        CDRDecoder dc(&b, false, CORBA::LittleEndian);
        TypeCodeSeq r;
        EXPECT_FALSE(_marshaller__seq_TypeCode->demarshal(dc, &r)) << n << " octets";
    }
    // Read little-endian this is a length of 0x0fffffff, about 268 million elements, with four
    // octets behind it.
    const Octet huge[] = {0xff, 0xff, 0xff, 0x0f, 0, 0, 0, 0};
    Buffer b(huge, sizeof(huge));
    CDRDecoder dc(&b, false, CORBA::LittleEndian);
    TypeCodeSeq r;
    EXPECT_FALSE(_marshaller__seq_TypeCode->demarshal(dc, &r));
}

TEST(TypeCodeSeq, AnyOperators)
{
    Any a;
    a <<= TypeCodeSeq();
    TypeCode_var t = a.type();
    EXPECT_EQ(CORBA::tk_sequence, t->kind());  // the sequence, not the alias
    TypeCodeSeq got;
    got.length(2);
    // Extraction has to shrink got from two elements to none, not merely return true.
    ASSERT_TRUE(a >>= got);
    EXPECT_EQ(0u, got.length());

    TypeCodeSeq *heap = new TypeCodeSeq;
    heap->length(1);
    (*heap)[0] = TypeCode::_duplicate(CORBA::_tc_double);
    a <<= heap;  // taken and freed
    const TypeCodeSeq *p1 = nullptr, *p2 = nullptr;
    ASSERT_TRUE(a >>= p1);
    ASSERT_TRUE(a >>= p2);
    // Extraction to a const pointer lends what the Any holds: both calls give the same address,
    // and the test deletes neither.
    EXPECT_EQ(p1, p2);
    ASSERT_EQ(1u, p1->length());
    EXPECT_TRUE((*p1)[0]->equal(CORBA::_tc_double));

    Any other;
    other <<= CORBA::Long(1);
    EXPECT_FALSE(other >>= got);
    EXPECT_FALSE(other >>= p1);
}

TEST(TimeBase, StructuresTravelFieldByField)
{
    TimeBase::UtcT u{0x0123456789abcdefULL, 0x11223344u, 0x5566, -60};
    Buffer buf;
    {
        CDREncoder ec(&buf, false, CORBA::BigEndian);
        ec.put_octet(7);  // the first field aligns to 8
        _marshaller_TimeBase_UtcT->marshal(ec, &u);
    }
    // One octet and seven of padding bring time to offset 8. The remaining fields follow without
    // gaps at 16, 20 and 22, giving 24 octets; -60 is 0xffc4 in 16-bit two's complement.
    EXPECT_EQ((std::vector<Octet>{7, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                                  0xcd, 0xef, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xff, 0xc4}),
              bytes(buf));
    {
        CDRDecoder dc(&buf, false, CORBA::BigEndian);
        Octet o;
        ASSERT_TRUE(dc.get_octet(o));
        // Objects made by create() or copy() are known to the caller as void*, so they go back
        // through the marshaller's free(), copy and original separately.
        void *v = _marshaller_TimeBase_UtcT->create();
        ASSERT_TRUE(_marshaller_TimeBase_UtcT->demarshal(dc, v));
        TimeBase::UtcT *r = static_cast<TimeBase::UtcT *>(v);
        EXPECT_EQ(u.time, r->time);
        EXPECT_EQ(u.inacclo, r->inacclo);
        EXPECT_EQ(u.inacchi, r->inacchi);
        EXPECT_EQ(-60, r->tdf);
        void *c = _marshaller_TimeBase_UtcT->copy(v);
        EXPECT_EQ(-60, static_cast<TimeBase::UtcT *>(c)->tdf);
        _marshaller_TimeBase_UtcT->free(c);
        _marshaller_TimeBase_UtcT->free(v);
    }

    TimeBase::IntervalT iv{5, 0xffffffffffffffffULL};
    Buffer b2;
    {
        CDREncoder ec(&b2, false, CORBA::LittleEndian);
        _marshaller_TimeBase_IntervalT->marshal(ec, &iv);
    }
    EXPECT_EQ(16u, b2.length());
    std::vector<Octet> w = bytes(b2);
    // The bound is inclusive: sizes 0 to 15 must fail and the full 16, two 64-bit fields, must
    // succeed.
    for (size_t n = 0; n <= w.size(); ++n) {
        Buffer b(w.data(), ULong(n));
        CDRDecoder dc(&b, false, CORBA::LittleEndian);
        TimeBase::IntervalT r{0, 0};
        EXPECT_EQ(n == w.size(), bool(_marshaller_TimeBase_IntervalT->demarshal(dc, &r)));
        if (n == w.size()) {
            EXPECT_EQ(5u, r.lower_bound);
            EXPECT_EQ(iv.upper_bound, r.upper_bound);
        }
    }

    // These two marshallers have no TypeCode to offer, so a caller of typecode() must be ready for
    // null.
    EXPECT_EQ(nullptr, _marshaller_TimeBase_UtcT->typecode());
    EXPECT_EQ(nullptr, _marshaller_TimeBase_IntervalT->typecode());
}

}  // namespace
