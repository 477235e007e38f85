// Value lists, environments and dynamic requests.
#include <gtest/gtest.h>

#include <cstring>

#include <dova/any.h>
#include <dova/dii.h>
#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/orb_excepts.h>
#include <dova/principal.h>
#include <dova/static.h>
#include <dova/typecode.h>

namespace {

// ------------------------------------------------------------ value lists

TEST(NamedValueTest, NamesOfNewEntries)
{
    // A NamedValue made on its own has a null name, while an entry made by the list's add has an
    // empty string, so code that reads names must expect both.
    CORBA::NamedValue dflt;
    EXPECT_EQ(dflt.name(), nullptr);
    EXPECT_EQ(dflt.flags(), 0u);

    // The 5 creates no entries: the count starts at 0.
    CORBA::NVList_var l = new CORBA::NVList(5);
    EXPECT_EQ(l->count(), 0u);
    CORBA::NamedValue_ptr nv = l->add(CORBA::ARG_OUT);
    ASSERT_NE(nv->name(), nullptr);
    EXPECT_STREQ(nv->name(), "");
    EXPECT_EQ(nv->flags(), CORBA::ARG_OUT);
    EXPECT_EQ(l->count(), 1u);

    CORBA::Any a;
    a <<= CORBA::Long(7);
    // add_value copies the name and the Any. The consume forms take over the string and the heap
    // Any, so the test frees neither. The list is then "", "v", "c", "d".
    l->add_value("v", a, CORBA::ARG_IN);
    l->add_item_consume(CORBA::string_dup("c"), CORBA::ARG_INOUT);
    CORBA::Any *owned = new CORBA::Any(a);
    l->add_value_consume(CORBA::string_dup("d"), owned, CORBA::ARG_IN);
    ASSERT_EQ(l->count(), 4u);
    EXPECT_STREQ(l->item(2)->name(), "c");
    CORBA::Long v = 0;
    EXPECT_TRUE(*l->item(3)->value() >>= v);
    EXPECT_EQ(v, 7);

    // item hands out the list's own reference.
    CORBA::Long rc = l->item(1)->_refcnt();
    // The result is dropped without a release; had item added a reference, the count on the next
    // line would have grown.
    l->item(1);
    EXPECT_EQ(l->item(1)->_refcnt(), rc);

    CORBA::NamedValue copy;
    // Assignment carries over name, flags and value together.
    copy = *l->item(1);
    EXPECT_STREQ(copy.name(), "v");
    EXPECT_EQ(copy.flags(), CORBA::ARG_IN);
    EXPECT_TRUE(*copy.value() >>= v);
}

TEST(NVListTest, BoundsOfEveryList)
{
    CORBA::NVList_var nl = new CORBA::NVList;
    CORBA::ExceptionList_var el = new CORBA::ExceptionList;
    CORBA::ContextList_var cl = new CORBA::ContextList;
    // Index 0 of an empty list is already out of range, for reading and for removing.
    EXPECT_THROW(nl->item(0), CORBA::Bounds);
    EXPECT_THROW(nl->remove(0), CORBA::Bounds);
    EXPECT_THROW(el->item(0), CORBA::Bounds);
    EXPECT_THROW(el->remove(0), CORBA::Bounds);
    EXPECT_THROW(cl->item(0), CORBA::Bounds);
    EXPECT_THROW(cl->remove(0), CORBA::Bounds);

    nl->add(CORBA::ARG_IN);
    nl->add_item("b", CORBA::ARG_IN);
    EXPECT_THROW(nl->item(2), CORBA::Bounds);
    // Removing an entry moves the later ones down, so "b" goes from index 1 to 0.
    nl->remove(0);
    ASSERT_EQ(nl->count(), 1u);
    EXPECT_STREQ(nl->item(0)->name(), "b");

    // A null context name is refused by the copying and the consuming form alike.
    EXPECT_THROW(cl->add(nullptr), CORBA::BAD_PARAM);
    EXPECT_THROW(cl->add_consume(nullptr), CORBA::BAD_PARAM);
    cl->add("x*");
    cl->add_consume(CORBA::string_dup("y"));
    ASSERT_EQ(cl->count(), 2u);
    EXPECT_STREQ(cl->item(1), "y");
    cl->remove(0);
    EXPECT_STREQ(cl->item(0), "y");
    EXPECT_THROW(cl->item(1), CORBA::Bounds);
}

TEST(NVListTest, ExceptionListItemIsANewReference)
{
    CORBA::ExceptionList_var el = new CORBA::ExceptionList;
    // The TypeCode starts with one reference, which add_consume hands to the list; add makes the
    // second. The test therefore has none of its own to release.
    CORBA::TypeCode_ptr tc = CORBA::TypeCode::create_exception_tc(
        "IDL:T/E:1.0", "E", CORBA::StructMemberSeq());
    el->add(tc);
    el->add_consume(tc);  // the list now holds two references to tc
    ASSERT_EQ(el->count(), 2u);
    CORBA::TypeCode_ptr a = el->item(0);
    CORBA::TypeCode_ptr b = el->item(0);
    EXPECT_EQ(a, tc);
    EXPECT_EQ(b, tc);
    // These two releases pay for the two calls of item. If item lent the list's own reference, as
    // NVList does, they would take away what the list still needs.
    CORBA::release(a);
    CORBA::release(b);
    el->remove(1);
    EXPECT_EQ(el->count(), 1u);
}

// copy: entries of the wrong direction are skipped on both sides.
TEST(NVListTest, CopyByMask)
{
    CORBA::Any a1, a2;
    a1 <<= CORBA::Long(1);
    a2 <<= "two";

    CORBA::NVList_var ins = new CORBA::NVList;
    ins->add_value("a", a1, CORBA::ARG_IN);
    ins->add_value("b", a2, CORBA::ARG_INOUT);

    // The target's slots are x in, y out, z inout, against a source of a in, b inout.
    CORBA::NVList_var full = new CORBA::NVList;
    full->add_item("x", CORBA::ARG_IN);
    full->add_item("y", CORBA::ARG_OUT);
    *full->item(1)->value() <<= CORBA::Short(9);
    full->add_item("z", CORBA::ARG_INOUT);

    // With out entries left aside, a goes into x and b into z, and both lists end together, so the
    // result is true.
    EXPECT_TRUE(full->copy(ins, CORBA::ARG_IN | CORBA::ARG_INOUT));
    CORBA::Long l = 0;
    const char *s = nullptr;
    CORBA::Short sh = 0;
    EXPECT_TRUE(*full->item(0)->value() >>= l);
    EXPECT_EQ(l, 1);
    EXPECT_TRUE(*full->item(2)->value() >>= s);
    EXPECT_STREQ(s, "two");
    EXPECT_TRUE(*full->item(1)->value() >>= sh);  // out entry untouched
    EXPECT_EQ(sh, 9);
    // Names are neither compared nor copied.
    EXPECT_STREQ(full->item(0)->name(), "x");

    // One more matching entry in the source: false after the common prefix.
    CORBA::NVList_var longer = new CORBA::NVList;
    CORBA::Any b1, b2;
    b1 <<= CORBA::Long(5);
    b2 <<= CORBA::Long(6);
    longer->add_value("", b1, CORBA::ARG_IN);
    longer->add_value("", b2, CORBA::ARG_IN);
    CORBA::NVList_var one = new CORBA::NVList;
    one->add_item("", CORBA::ARG_IN);
    // The value 5 fills the single slot; 6 finds no place, so the call answers false although the
    // first value was copied.
    EXPECT_FALSE(one->copy(longer, CORBA::ARG_IN));
    EXPECT_TRUE(*one->item(0)->value() >>= l);
    EXPECT_EQ(l, 5);

    // Directions that differ under the mask do not match.
    CORBA::NVList_var inout = new CORBA::NVList;
    // An inout slot and an in entry both pass the mask, yet their flags differ, so they do not
    // pair up.
    inout->add_item("", CORBA::ARG_INOUT);
    EXPECT_FALSE(inout->copy(longer, CORBA::ARG_IN | CORBA::ARG_INOUT));
    // A null source is answered with false.
    EXPECT_FALSE(inout->copy(nullptr, CORBA::ARG_IN));
}

TEST(EnvironmentTest, HoldsOneException)
{
    // An Environment may start without an exception, and clearing an empty one is allowed.
    CORBA::Environment env(nullptr);
    EXPECT_EQ(env.exception(), nullptr);
    env.clear();
    EXPECT_EQ(env.exception(), nullptr);
    // The Environment takes ownership of the heap exception, so the test deletes none of those it
    // hands over.
    env.exception(new CORBA::BAD_PARAM(1, CORBA::COMPLETED_NO));
    // The new one replaces (and deletes) the old one; ASan sees any leak.
    env.exception(new CORBA::NO_MEMORY(2, CORBA::COMPLETED_YES));
    ASSERT_NE(CORBA::NO_MEMORY::_downcast(env.exception()), nullptr);
    env.exception(nullptr);
    EXPECT_EQ(env.exception(), nullptr);
    // A user exception is held in the same way as the system exceptions above.
    env.exception(new CORBA::Bounds);
    env.clear();
    EXPECT_EQ(env.exception(), nullptr);
}

// ------------------------------------------------------------- principals

TEST(PrincipalTest, IdentityAndProperties)
{
    CORBA::Principal::IdentityType none;
    // The peer identity is one value shared by the process, and a Principal takes its copy when it
    // is made. The order of set_peer_info and the constructors below therefore decides who holds
    // what.
    CORBA::Principal::set_peer_info(none);
    CORBA::Principal_ptr early = new CORBA::Principal(nullptr);
    EXPECT_EQ(early->identity().length(), 0u);
    CORBA::Any_var info = early->get_property("peer-info");
    const SequenceTmpl<CORBA::Octet, 3> *seq = nullptr;
    ASSERT_TRUE(*info >>= seq);
    EXPECT_EQ(seq->length(), 0u);

    CORBA::Principal::IdentityType id;
    id.length(3);
    id[0] = 'b';
    id[1] = 'o';
    id[2] = 'b';
    CORBA::Principal::set_peer_info(id);
    CORBA::Principal_ptr a = new CORBA::Principal(nullptr);
    // The cast yields a transport pointer that differs from null. The test compares and releases b
    // but asks it for no property that would use the transport.
    CORBA::Principal_ptr b = new CORBA::Principal(reinterpret_cast<CORBA::Transport *>(a));
    EXPECT_EQ(early->identity().length(), 0u);  // made before: keeps its own
    EXPECT_TRUE(*a == *b);                      // transports are not compared
    EXPECT_FALSE(*a == *early);

    // The caller owns the returned list and deletes it.
    CORBA::Principal::PropertyNameList *names = a->list_properties();
    ASSERT_EQ(names->length(), 3u);
    EXPECT_STREQ((*names)[0].in(), "peer-info");
    EXPECT_STREQ((*names)[1].in(), "auth-method");
    EXPECT_STREQ((*names)[2].in(), "peer-address");
    delete names;

    const char *s = nullptr;
    CORBA::Any_var auth = a->get_property("auth-method");
    ASSERT_TRUE(*auth >>= s);
    EXPECT_STREQ(s, "basic");
    CORBA::Any_var addr = a->get_property("peer-address");
    ASSERT_TRUE(*addr >>= s);  // no transport: the empty string, not an empty Any
    EXPECT_STREQ(s, "");
    // An unknown property raises nothing: the answer has the type of a default Any and no data.
    CORBA::Any_var other = a->get_property("colour");
    CORBA::TypeCode_var t = other->type();
    CORBA::TypeCode_var t0 = CORBA::Any().type();
    EXPECT_EQ(t->kind(), t0->kind());
    EXPECT_EQ(other->length(), 0u);

    CORBA::release(a);
    CORBA::release(b);
    CORBA::release(early);
    // Puts the shared identity back to empty for tests that run later.
    CORBA::Principal::set_peer_info(none);
}

TEST(PrincipalTest, WireForm)
{
    CORBA::Principal::IdentityType id;
    id.length(5);
    for (CORBA::ULong i = 0; i < 5; ++i)
        id[i] = CORBA::Octet('a' + i);
    CORBA::Principal::set_peer_info(id);
    CORBA::Principal_var p = new CORBA::Principal(nullptr);
    // p has its copy by now. With the shared value emptied, q below starts empty, so its equality
    // with p can come from the decoded bytes alone.
    CORBA::Principal::set_peer_info(CORBA::Principal::IdentityType());

    // The byte order opposite to the machine's makes the length word pass through a swap in both
    // directions.
    const CORBA::ByteOrder other = DOVA::machine_byteorder() == CORBA::LittleEndian
                                       ? CORBA::BigEndian
                                       : CORBA::LittleEndian;
    CORBA::Buffer b;
    {
        DOVA::CDREncoder ec(&b, false, other);
        ec.put_octet(1);  // so that the length word is aligned
        ec.put_principal(*p);
    }
    // One octet and three of padding, four for the length, five for the identity: 13 in all.
    EXPECT_EQ(b.length(), 4u + 4u + 5u);
    DOVA::CDRDecoder dc(&b, false, other);
    CORBA::Octet o;
    ASSERT_TRUE(dc.get_octet(o));
    CORBA::Principal_var q = new CORBA::Principal(nullptr);
    ASSERT_TRUE(dc.get_principal(*q));
    EXPECT_TRUE(*p == *q);
    // Nothing is left over, so the decoder took exactly what the encoder wrote.
    EXPECT_EQ(b.length(), 0u);

    // A length beyond the data: false, identity empty.
    CORBA::Buffer bad;
    {
        DOVA::CDREncoder ec(&bad, false);
        // Announces six octets where five follow.
        ec.put_ulong(6);
        ec.put_octets("abcde", 5);
    }
    DOVA::CDRDecoder dbad(&bad, false);
    q = new CORBA::Principal(nullptr);
    EXPECT_FALSE(dbad.get_principal(*q));
    EXPECT_EQ(q->identity().length(), 0u);
    CORBA::Buffer huge;
    {
        DOVA::CDREncoder ec(&huge, false);
        // A length close to the 32-bit limit with no octets behind it. The decoding constructor
        // has no result to return, so an empty identity is the sign of failure.
        ec.put_ulong(0xFFFFFFF0u);
    }
    DOVA::CDRDecoder dhuge(&huge, false);
    CORBA::Principal_var r = new CORBA::Principal(dhuge, nullptr);
    EXPECT_EQ(r->identity().length(), 0u);

    // Through the static marshaller and an Any.
    CORBA::Any a;
    ASSERT_TRUE(a.insert(p.in()));
    CORBA::Principal_ptr out = nullptr;
    ASSERT_TRUE(a >>= out);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(*out == *p);
    // A copied Any must yield an equal Principal too.
    CORBA::Any copy(a);
    EXPECT_TRUE(copy >>= out);
    EXPECT_TRUE(*out == *p);
}

}  // namespace
