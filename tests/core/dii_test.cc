// Value lists, environments and dynamic requests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <dova/address.h>
#include <dova/any.h>
#include <dova/tcmembers.h>
#include <dova/dii.h>
#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/minor.h>
#include <dova/orb_excepts.h>
#include <dova/principal.h>
#include <dova/static.h>
#include <dova/transport.h>
#include <dova/typecode.h>

#include "socket.h"

namespace {

// ------------------------------------------------------------ value lists

TEST(NamedValueTest, NamesOfNewEntries)
{
    // An entry made on its own has a null name, while one made by a list's add has an empty
    // string. Code that reads names has to cope with both.
    CORBA::NamedValue dflt;
    EXPECT_EQ(dflt.name(), nullptr);
    EXPECT_EQ(dflt.flags(), 0u);

    // The constructor's number does not create entries: the list starts out empty.
    CORBA::NVList_var l = new CORBA::NVList(5);
    EXPECT_EQ(l->count(), 0u);
    CORBA::NamedValue_ptr nv = l->add(CORBA::ARG_OUT);
    ASSERT_NE(nv->name(), nullptr);
    EXPECT_STREQ(nv->name(), "");
    EXPECT_EQ(nv->flags(), CORBA::ARG_OUT);
    EXPECT_EQ(l->count(), 1u);

    CORBA::Any a;
    a <<= CORBA::Long(7);
    l->add_value("v", a, CORBA::ARG_IN);
    // The consuming forms take over what they are given, so neither this string nor the Any below
    // is freed by the test.
    l->add_item_consume(CORBA::string_dup("c"), CORBA::ARG_INOUT);
    CORBA::Any *owned = new CORBA::Any(a);
    l->add_value_consume(CORBA::string_dup("d"), owned, CORBA::ARG_IN);
    ASSERT_EQ(l->count(), 4u);
    // Entries keep the order of the calls: 0 is the unnamed one, 1 is v, 2 is c and 3 is d.
    EXPECT_STREQ(l->item(2)->name(), "c");
    CORBA::Long v = 0;
    EXPECT_TRUE(*l->item(3)->value() >>= v);
    EXPECT_EQ(v, 7);

    // item hands out the list's own reference.
    CORBA::Long rc = l->item(1)->_refcnt();
    l->item(1);
    EXPECT_EQ(l->item(1)->_refcnt(), rc);

    CORBA::NamedValue copy;
    // Assignment carries over name, flags and value alike, replacing the null name the fresh entry
    // had.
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
    // An empty list has no valid index, so even 0 raises Bounds, for reading and for removing.
    EXPECT_THROW(nl->item(0), CORBA::Bounds);
    EXPECT_THROW(nl->remove(0), CORBA::Bounds);
    EXPECT_THROW(el->item(0), CORBA::Bounds);
    EXPECT_THROW(el->remove(0), CORBA::Bounds);
    EXPECT_THROW(cl->item(0), CORBA::Bounds);
    EXPECT_THROW(cl->remove(0), CORBA::Bounds);

    nl->add(CORBA::ARG_IN);
    nl->add_item("b", CORBA::ARG_IN);
    // With two entries the valid indices are 0 and 1, so 2 is the first one beyond the end.
    EXPECT_THROW(nl->item(2), CORBA::Bounds);
    // Removing closes the gap: "b" moves from index 1 to index 0.
    nl->remove(0);
    ASSERT_EQ(nl->count(), 1u);
    EXPECT_STREQ(nl->item(0)->name(), "b");

    // A null pattern is refused by the copying and by the consuming form.
    EXPECT_THROW(cl->add(nullptr), CORBA::BAD_PARAM);
    EXPECT_THROW(cl->add_consume(nullptr), CORBA::BAD_PARAM);
    cl->add("x*");
    cl->add_consume(CORBA::string_dup("y"));
    ASSERT_EQ(cl->count(), 2u);
    EXPECT_STREQ(cl->item(1), "y");
    // As with value lists, later entries move up, so "y" is found at 0 and index 1 is out of
    // bounds again.
    cl->remove(0);
    EXPECT_STREQ(cl->item(0), "y");
    EXPECT_THROW(cl->item(1), CORBA::Bounds);
}

TEST(NVListTest, ExceptionListItemIsANewReference)
{
    CORBA::ExceptionList_var el = new CORBA::ExceptionList;
    // The type code starts with one reference, the test's own. add takes another one for the list
    // and add_consume hands over the test's, so tc itself is not released here.
    CORBA::TypeCode_ptr tc = CORBA::TypeCode::create_exception_tc(
        "IDL:T/E:1.0", "E", CORBA::StructMemberSeq());
    el->add(tc);
    el->add_consume(tc);  // the list now holds two references to tc
    ASSERT_EQ(el->count(), 2u);
    // Unlike the value list's item, this one gives the caller a reference per call, so both
    // results have to be released.
    CORBA::TypeCode_ptr a = el->item(0);
    CORBA::TypeCode_ptr b = el->item(0);
    EXPECT_EQ(a, tc);
    EXPECT_EQ(b, tc);
    CORBA::release(a);
    CORBA::release(b);
    // One of the list's two references goes here, and the other when el is destroyed.
    el->remove(1);
    EXPECT_EQ(el->count(), 1u);
}

// copy: entries of the wrong direction are skipped on both sides.
TEST(NVListTest, CopyByMask)
{
    CORBA::Any a1, a2;
    a1 <<= CORBA::Long(1);
    a2 <<= "two";

    // The source holds an in value, Long 1, followed by an inout value, "two".
    CORBA::NVList_var ins = new CORBA::NVList;
    ins->add_value("a", a1, CORBA::ARG_IN);
    ins->add_value("b", a2, CORBA::ARG_INOUT);

    // The target has an out entry between its in and inout entries, so matching entries stand at
    // different indices in the two lists.
    CORBA::NVList_var full = new CORBA::NVList;
    full->add_item("x", CORBA::ARG_IN);
    full->add_item("y", CORBA::ARG_OUT);
    *full->item(1)->value() <<= CORBA::Short(9);
    full->add_item("z", CORBA::ARG_INOUT);

    // The out entry y is not in the mask and is passed over, so entries pair up by order among the
    // selected ones: a goes to x, and b at index 1 goes to z at index 2.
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
    // The first pair matches and 5 is copied. Then 6 has no partner, so the result is false
    // although the target has already changed.
    EXPECT_FALSE(one->copy(longer, CORBA::ARG_IN));
    EXPECT_TRUE(*one->item(0)->value() >>= l);
    EXPECT_EQ(l, 5);

    // Directions that differ under the mask do not match.
    CORBA::NVList_var inout = new CORBA::NVList;
    inout->add_item("", CORBA::ARG_INOUT);
    // Both entries are selected by the mask, but one is inout and the other in, so the pair is
    // refused.
    EXPECT_FALSE(inout->copy(longer, CORBA::ARG_IN | CORBA::ARG_INOUT));
    // A null source gives false and no exception.
    EXPECT_FALSE(inout->copy(nullptr, CORBA::ARG_IN));
}

TEST(EnvironmentTest, HoldsOneException)
{
    CORBA::Environment env(nullptr);
    EXPECT_EQ(env.exception(), nullptr);
    // Clearing an environment that holds nothing is allowed and leaves it as it was.
    env.clear();
    EXPECT_EQ(env.exception(), nullptr);
    // The environment takes ownership of the exception it is given, so the test deletes none of
    // them.
    env.exception(new CORBA::BAD_PARAM(1, CORBA::COMPLETED_NO));
    // The new one replaces (and deletes) the old one; ASan sees any leak.
    env.exception(new CORBA::NO_MEMORY(2, CORBA::COMPLETED_YES));
    // _downcast gives null for an exception of another type, so this shows that the second one is
    // in place.
    ASSERT_NE(CORBA::NO_MEMORY::_downcast(env.exception()), nullptr);
    // Setting a null exception empties the environment, just as clear does.
    env.exception(nullptr);
    EXPECT_EQ(env.exception(), nullptr);
    env.exception(new CORBA::Bounds);
    env.clear();
    EXPECT_EQ(env.exception(), nullptr);
}

TEST(EnvironmentTest, KeepsItsPrincipalAlive)
{
    CORBA::Principal_ptr pr = new CORBA::Principal(nullptr);
    // The environment takes a reference of its own to the principal; the test's is still there and
    // has to be released separately.
    CORBA::Environment *env = new CORBA::Environment(pr);
    EXPECT_EQ(env->principal(), pr);
    // The caller's reference goes; the environment's keeps the principal.
    CORBA::release(pr);
    CORBA::Any_var a = env->principal()->get_property("auth-method");
    const char *m = nullptr;
    ASSERT_TRUE(*a >>= m);
    EXPECT_STREQ(m, "basic");
    // Releasing the environment also drops the reference that kept the principal alive after the
    // test gave up its own.
    CORBA::release(env);
}

// ------------------------------------------------------------- principals

TEST(PrincipalTest, IdentityAndProperties)
{
    CORBA::Principal::IdentityType none;
    // The peer info is static state that principals pick up when they are made. It is emptied
    // first so that the result does not depend on the tests that ran before.
    CORBA::Principal::set_peer_info(none);
    CORBA::Principal_ptr early = new CORBA::Principal(nullptr);
    EXPECT_EQ(early->identity().length(), 0u);
    CORBA::Any_var info = early->get_property("peer-info");
    // The sequence read here remains inside the Any, so info has to live as long as seq is used.
    const SequenceTmpl<CORBA::Octet, 3> *seq = nullptr;
    ASSERT_TRUE(*info >>= seq);
    EXPECT_EQ(seq->length(), 0u);

    CORBA::Principal::IdentityType id;
    id.length(3);
    id[0] = 'b';
    id[1] = 'o';
    id[2] = 'b';
    // Affects principals made from now on: a and b get "bob", while early keeps the empty identity
    // it was made with.
    CORBA::Principal::set_peer_info(id);
    CORBA::Principal_ptr a = new CORBA::Principal(nullptr);
    DOVA::InetAddress lo("127.0.0.1", 0);
    // The transport is not connected; it only has to exist, so that a and b differ in their
    // transport and agree in their identity.
    std::unique_ptr<CORBA::Transport> tr(lo.make_transport());
    ASSERT_TRUE(tr);
    CORBA::Principal_ptr b = new CORBA::Principal(tr.get());
    EXPECT_EQ(early->identity().length(), 0u);  // made before: keeps its own
    EXPECT_TRUE(*a == *b);                      // transports are not compared
    EXPECT_FALSE(*a == *early);

    // The list of names belongs to the caller, hence the delete below.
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
    CORBA::Any_var other = a->get_property("colour");
    CORBA::TypeCode_var t = other->type();
    CORBA::TypeCode_var t0 = CORBA::Any().type();
    // An unknown property name gives an Any like a freshly constructed one, with no data, and does
    // not raise.
    EXPECT_EQ(t->kind(), t0->kind());
    EXPECT_EQ(other->length(), 0u);

    CORBA::release(a);
    // b goes while its transport tr still exists, as tr is destroyed only at the end of the test.
    CORBA::release(b);
    CORBA::release(early);
    // Empties the shared peer info again, so that principals made by later tests do not carry
    // "bob".
    CORBA::Principal::set_peer_info(none);
}

// A principal kept past its connection still tells where the call came
// from, and no longer names the transport.
TEST(PrincipalTest, OutlivesItsTransport)
{
    // Port 0 leaves the choice of a free port to the system, so the real address has to be asked
    // for after bind.
    DOVA::InetAddress any("127.0.0.1", 0);
    std::unique_ptr<CORBA::TransportServer> server(any.make_transport_server());
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->bind(&any)) << server->errormsg();
    // Copies the bound address, so that the client can use it without depending on the server
    // object's own one.
    DOVA::InetAddress here = *static_cast<const DOVA::InetAddress *>(server->addr());
    // listen is called through the concrete socket class, which is why the pointer is cast down.
    static_cast<DOVA::SocketTransportServer *>(server.get())->listen();
    std::unique_ptr<CORBA::Transport> c(here.make_transport());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->connect(&here)) << c->errormsg();
    // s is the server's end of the connection and c the client's. accept returns an owner, whose
    // transport is moved into s.
    std::unique_ptr<CORBA::Transport> s(server->accept().release());
    ASSERT_TRUE(s) << server->errormsg();

    // The text is taken while the transport is alive, because s can no longer be asked for it
    // after the reset.
    const std::string peer = s->peer()->stringify();
    EXPECT_NE(peer, "");
    // get_principal gives the caller a reference per call, so kept, dropped and other are released
    // one by one.
    CORBA::Principal_ptr kept = s->get_principal();
    CORBA::Principal_ptr dropped = s->get_principal();
    CORBA::Principal_ptr other = c->get_principal();
    EXPECT_EQ(kept->transport(), s.get());
    CORBA::release(dropped);  // one released while the transport lives
    // Destroying the transport must reach the principals made from it: kept may not point to it
    // any longer, while the address text stays readable.
    s.reset();
    EXPECT_EQ(kept->transport(), nullptr);
    EXPECT_EQ(other->transport(), c.get());  // another transport's stay
    // Read twice, so that a first reading that used up or moved the stored text would be noticed.
    for (int i = 0; i < 2; ++i) {
        CORBA::Any_var a = kept->get_property("peer-address");
        const char *v = nullptr;
        ASSERT_TRUE(*a >>= v);
        EXPECT_EQ(std::string(v), peer);
    }
    CORBA::release(kept);
    c.reset();
    // The client's principal follows the same rule once its own transport is gone.
    EXPECT_EQ(other->transport(), nullptr);
    CORBA::release(other);
}

TEST(PrincipalTest, WireForm)
{
    CORBA::Principal::IdentityType id;
    id.length(5);
    for (CORBA::ULong i = 0; i < 5; ++i)
        id[i] = CORBA::Octet('a' + i);
    CORBA::Principal::set_peer_info(id);
    CORBA::Principal_var p = new CORBA::Principal(nullptr);
    // p has its identity by now. Resetting the shared peer info makes sure that q, made later, can
    // get "abcde" only by decoding it.
    CORBA::Principal::set_peer_info(CORBA::Principal::IdentityType());

    const CORBA::ByteOrder other = DOVA::machine_byteorder() == CORBA::LittleEndian
                                       ? CORBA::BigEndian
                                       : CORBA::LittleEndian;
    CORBA::Buffer b;
    {
        DOVA::CDREncoder ec(&b, false, other);
        // The single octet puts the write position at 1, so three octets of padding are needed
        // before the four-octet length word.
        ec.put_octet(1);  // so that the length word is aligned
        ec.put_principal(*p);
    }
    // One octet and its padding make 4, the length word 4 and the identity 5, together 13.
    EXPECT_EQ(b.length(), 4u + 4u + 5u);
    DOVA::CDRDecoder dc(&b, false, other);
    CORBA::Octet o;
    ASSERT_TRUE(dc.get_octet(o));
    CORBA::Principal_var q = new CORBA::Principal(nullptr);
    // The octet had to be read first, so that the decoder stands at the same offset as the encoder
    // did and skips the same padding.
    ASSERT_TRUE(dc.get_principal(*q));
    EXPECT_TRUE(*p == *q);
    EXPECT_EQ(b.length(), 0u);
    // The decoded identity owns its octets; it must not alias the buffer
    // it was read from.
    EXPECT_TRUE(q->identity().release());

    // A length beyond the data: false, identity empty.
    CORBA::Buffer bad;
    {
        DOVA::CDREncoder ec(&bad, false);
        // Announces six octets where five follow, so the data ends one short.
        ec.put_ulong(6);
        ec.put_octets("abcde", 5);
    }
    DOVA::CDRDecoder dbad(&bad, false);
    // Assigning to the _var releases the previous principal, so the check below starts from a new
    // one.
    q = new CORBA::Principal(nullptr);
    EXPECT_FALSE(dbad.get_principal(*q));
    EXPECT_EQ(q->identity().length(), 0u);
    CORBA::Buffer huge;
    {
        DOVA::CDREncoder ec(&huge, false);
        ec.put_ulong(0xFFFFFFF0u);
    }
    DOVA::CDRDecoder dhuge(&huge, false);
    // No data follows the huge length at all. The decoding constructor returns no result, so the
    // empty identity is how the failure shows.
    CORBA::Principal_var r = new CORBA::Principal(dhuge, nullptr);
    EXPECT_EQ(r->identity().length(), 0u);

    // Through the static marshaller and an Any.
    CORBA::Any a;
    ASSERT_TRUE(a.insert(p.in()));
    CORBA::Principal_ptr out = nullptr;
    ASSERT_TRUE(a >>= out);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(*out == *p);
    // A copied Any must be readable on its own; from the next line on, out points to the principal
    // held by the copy.
    CORBA::Any copy(a);
    EXPECT_TRUE(copy >>= out);
    EXPECT_TRUE(*out == *p);
}

}  // namespace

// --------------------------------------------------------------- requests

#include <dova/context.h>
#include <dova/dsi.h>
#include <dova/ior.h>
#include <dova/orb.h>

#include <dova/intercept.h>

#include "support/dii_adapter.h"
#include "support/raises.h"
#include "support/marshal_adapter.h"

namespace {

using dovatest::DiiAdapter;

// The repository ids also tell the adapter which object is meant: the same constants go to
// make_ref, serve and script.
const char *const A_ID = "IDL:test/Calc:1.0";
const char *const B_ID = "IDL:test/CalcB:1.0";
const char *const C_ID = "IDL:test/Elsewhere:1.0";
const char *const NOBODY_ID = "IDL:test/Nobody:1.0";

// Dynamic requests run against an in-process adapter. Servants are registered for A and B alone;
// calls to C are answered by scripts, and no adapter takes NOBODY_ID. sa and sb record the
// operations they ran, so a test can tell which object was reached.
class DiiRequest : public ::testing::Test {
protected:
    // The ORB is shared by all tests of the fixture, so whatever one test leaves behind in it
    // would be seen by the next.
    static void SetUpTestSuite()
    {
        int argc = 0;
        char *argv[1] = {nullptr};
        s_orb = CORBA::ORB_init(argc, argv, "");
    }
    static void TearDownTestSuite() { CORBA::release(s_orb); }

    void SetUp() override
    {
        oa.reset(new DiiAdapter(s_orb));
        a = dovatest::make_ref(A_ID);
        b = dovatest::make_ref(B_ID);
        c = dovatest::make_ref(C_ID);
        nobody = dovatest::make_ref(NOBODY_ID);
        oa->serve(A_ID, &sa);
        oa->serve(B_ID, &sb);
    }
    // The references go before the adapter. The locals of the test body are gone by now, so a
    // record still pending here means that a request was neither collected nor cancelled.
    void TearDown() override
    {
        a = nullptr;
        b = nullptr;
        c = nullptr;
        nobody = nullptr;
        oa.reset();
        EXPECT_EQ(0u, s_orb->pending_records());
    }

    // Prepares a call of "add" with one unnamed and one named argument. The result type is set
    // because a reply's result is not decoded into a request that lacks it. The caller owns what
    // is returned.
    CORBA::Request_ptr add_request(CORBA::Object_ptr to, CORBA::Long x, CORBA::Long y)
    {
        CORBA::Request_ptr r = to->_request("add");
        r->add_in_arg() <<= x;
        r->add_in_arg("y") <<= y;
        r->set_return_type(CORBA::_tc_long);
        return r;
    }

    static CORBA::Long long_result(CORBA::Request_ptr r)
    {
        // Starts at -1, so that a failed extraction does not look like a sum the tests expect.
        CORBA::Long v = -1;
        EXPECT_TRUE(r->return_value() >>= v);
        return v;
    }

    static CORBA::ORB_ptr s_orb;
    std::unique_ptr<DiiAdapter> oa;
    // Two servant objects, so that a forwarded call can be told from one answered by the original
    // target.
    dovatest::CalcServant sa, sb;
    CORBA::Object_var a, b, c, nobody;
};

CORBA::ORB_ptr DiiRequest::s_orb = nullptr;

TEST_F(DiiRequest, OrbFactories)
{
    CORBA::NVList_ptr l = nullptr;
    // A negative size is refused before a list is made, so the out parameter stays null.
    EXPECT_THROW(s_orb->create_list(-1, l), CORBA::BAD_PARAM);
    EXPECT_EQ(l, nullptr);
    // The size does not show in the count: both lists start empty and can grow.
    for (CORBA::Long n : {0, 5}) {
        s_orb->create_list(n, l);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->count(), 0u);
        l->add_item("x", CORBA::ARG_IN);
        EXPECT_EQ(l->count(), 1u);
        CORBA::release(l);
    }

    CORBA::NVList_ptr ol = nullptr;
    // No operation definition to read the parameters from.
    EXPECT_THROW(s_orb->create_operation_list(nullptr, ol), CORBA::BAD_PARAM);
    EXPECT_EQ(ol, nullptr);

    CORBA::NamedValue_ptr nv = nullptr;
    s_orb->create_named_value(nv);
    ASSERT_NE(nv, nullptr);
    // As with an entry constructed directly, the name is null and not empty.
    EXPECT_EQ(nv->name(), nullptr);
    EXPECT_EQ(nv->flags(), 0u);
    CORBA::release(nv);

    CORBA::ExceptionList_ptr el = nullptr;
    s_orb->create_exception_list(el);
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(el->count(), 0u);
    CORBA::release(el);

    CORBA::ContextList_ptr cl = nullptr;
    s_orb->create_context_list(cl);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->count(), 0u);
    CORBA::release(cl);

    CORBA::Environment_ptr env = nullptr;
    s_orb->create_environment(env);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->exception(), nullptr);
    // An environment made by the ORB has no principal, so callers have to expect null.
    EXPECT_EQ(env->principal(), nullptr);
    CORBA::release(env);
}

TEST_F(DiiRequest, DefaultContextIsANewEmptyRoot)
{
    CORBA::Context_ptr c1 = nullptr, c2 = nullptr;
    // Each call gives a separate context that the caller owns and releases. Values set in c1 must
    // not show up in c2.
    s_orb->get_default_context(c1);
    s_orb->get_default_context(c2);
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    EXPECT_NE(c1, c2);
    EXPECT_STREQ(c1->context_name(), "");
    EXPECT_EQ(c1->parent(), nullptr);
    CORBA::NVList_ptr vals = nullptr;
    c1->get_values("", 0, "*", vals);
    ASSERT_NE(vals, nullptr);
    EXPECT_EQ(vals->count(), 0u);
    // Released here because the same pointer receives another list further down.
    CORBA::release(vals);
    // A value set in one is not seen by the next one made.
    CORBA::Any v;
    v <<= "here";
    c1->set_one_value("k", v);
    c2->get_values("", 0, "*", vals);
    EXPECT_EQ(vals->count(), 0u);
    CORBA::release(vals);
    CORBA::release(c1);
    CORBA::release(c2);
}

TEST_F(DiiRequest, SynchronousThroughTheWire)
{
    CORBA::Request_var r = add_request(a, 2, 40);
    r->invoke();
    EXPECT_EQ(long_result(r), 42);
    EXPECT_EQ(r->env()->exception(), nullptr);
    // Two longs of four octets each, which shows that the arguments really went through the wire
    // form.
    EXPECT_EQ(oa->wire_bytes_in, 8u);
    EXPECT_EQ(sa.ops, std::vector<std::string>({"add"}));
    // One attempt means that the call was neither forwarded nor sent again.
    EXPECT_EQ(r->attempts(), 1u);

    // Inout and out values come back into the request's list.
    CORBA::Request_var s = a->_request("swap");
    s->add_inout_arg("s") <<= "hello";
    CORBA::Any &len = s->add_out_arg("len");
    // The type of an out argument has to be set before the call, as the decoder learns from it
    // what to read from the reply.
    len.set_type(CORBA::_tc_long);
    s->set_return_type(CORBA::_tc_void);
    s->invoke();
    const char *str = nullptr;
    // The inout value is replaced in the entry it was sent from: "hello" comes back reversed, and
    // the out argument gives its length, 5.
    ASSERT_TRUE(*s->arguments()->item(0)->value() >>= str);
    EXPECT_STREQ(str, "olleh");
    CORBA::Long n = 0;
    ASSERT_TRUE(*s->arguments()->item(1)->value() >>= n);
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(s->arguments()->item(1)->name(), "len");
    EXPECT_EQ(s->arguments()->item(1)->flags(), CORBA::ARG_OUT);
}

TEST_F(DiiRequest, FormsOfConstruction)
{
    CORBA::NVList_var args = new CORBA::NVList;
    *args->add(CORBA::ARG_IN)->value() <<= CORBA::Long(1);
    *args->add(CORBA::ARG_IN)->value() <<= CORBA::Long(2);
    // The result is an entry of the caller's own, typed in advance just as set_return_type would
    // do.
    CORBA::NamedValue_var res = new CORBA::NamedValue("", CORBA::ARG_OUT);
    res->value()->set_type(CORBA::_tc_long);
    CORBA::Request_ptr r = nullptr;
    a->_create_request(nullptr, "add", args.in(), res.in(), r, 0);
    // The request was handed out with a reference for the caller, and hold takes it over.
    CORBA::Request_var hold = r;
    // The request works on the very objects it was given, not on copies, so the caller can read
    // the answer from res afterwards.
    EXPECT_EQ(r->arguments(), args.in());
    EXPECT_EQ(r->result(), res.in());
    // Neither list was passed in, yet both exist and are empty, so they can be used without a null
    // check.
    EXPECT_EQ(r->exceptions()->count(), 0u);
    EXPECT_EQ(r->contexts()->count(), 0u);
    r->invoke();
    CORBA::Long v = 0;
    EXPECT_TRUE(*res->value() >>= v);
    EXPECT_EQ(v, 3);

    // Argument errors.
    EXPECT_THROW(CORBA::Request(nullptr, "x"), CORBA::BAD_PARAM);
    EXPECT_THROW(CORBA::Request(a, nullptr), CORBA::BAD_PARAM);
    // This object is made without an IOR, and a dynamic request on it is refused at construction.
    CORBA::Object_var no_ior = new CORBA::Object();
    EXPECT_EQ(DOVA::Minor::DiiOnLocalObject,
              dovatest::minor_raised<CORBA::NO_IMPLEMENT>([&] { CORBA::Request(no_ior, "x"); }));
}

// A reply whose result type was never set is not decoded into the result.
TEST_F(DiiRequest, ResultTypeNeverSet)
{
    CORBA::Request_var r = a->_request("add");
    r->add_in_arg() <<= CORBA::Long(1);
    r->add_in_arg() <<= CORBA::Long(1);
    // The outcome of invoke is left open: it may raise or return. What counts is that no result of
    // an undeclared type can be read afterwards.
    try {
        r->invoke();
    } catch (CORBA::SystemException &) {
    }
    CORBA::Long v = 0;
    EXPECT_FALSE(r->return_value() >>= v);
    // Until a return type is set the result is that of a void operation.
    CORBA::TypeCode_var t = r->return_value().type();
    EXPECT_EQ(t->kind(), CORBA::tk_void);
}

TEST_F(DiiRequest, UserExceptionsStayInTheEnvironment)
{
    CORBA::TypeCode_var oops = dovatest::oops_tc();
    CORBA::TypeCode_var other = CORBA::TypeCode::create_exception_tc(
        "IDL:test/Other:1.0", "Other", CORBA::StructMemberSeq());

    // Listed second: narrowed to it, the value readable as that type.
    CORBA::Request_var r = a->_request("oops");
    r->add_in_arg() <<= CORBA::Long(77);
    // The matching type is put second, so a search that stopped at the first entry would miss it.
    r->exceptions()->add(other.in());
    r->exceptions()->add(oops.in());
    r->set_return_type(CORBA::_tc_void);
    // A user exception is an answer the caller has to look for: invoke returns normally and leaves
    // it in the environment.
    EXPECT_NO_THROW(r->invoke());
    CORBA::UnknownUserException *uu =
        CORBA::UnknownUserException::_downcast(r->env()->exception());
    ASSERT_NE(uu, nullptr);
    EXPECT_STREQ(uu->_except_repoid(), dovatest::OOPS_ID);
    CORBA::Any &v = uu->exception(oops.in());
    CORBA::String_var id;
    // The Any holds the repository id followed by the members, so the id has to be read before
    // code can be.
    ASSERT_TRUE(v.except_get_begin(id));
    CORBA::Long code = 0;
    EXPECT_TRUE(v >>= code);
    EXPECT_EQ(code, 77);

    // Not listed: UNKNOWN, still not raised.
    CORBA::Request_var u = a->_request("oops");
    u->add_in_arg() <<= CORBA::Long(1);
    u->exceptions()->add(other.in());
    EXPECT_NO_THROW(u->invoke());
    CORBA::UNKNOWN *unk = CORBA::UNKNOWN::_downcast(u->env()->exception());
    ASSERT_NE(unk, nullptr);
    // The caller did not list the type it received, so it gets UNKNOWN. The minor code tells this
    // cause from others, and the completion status leaves open whether the operation finished.
    EXPECT_EQ(unk->minor(), DOVA::Minor::UnlistedUserException);
    EXPECT_EQ(unk->completed(), CORBA::COMPLETED_MAYBE);

    // An empty list: UNKNOWN as well.
    CORBA::Request_var e = a->_request("oops");
    e->add_in_arg() <<= CORBA::Long(1);
    e->invoke();
    EXPECT_NE(CORBA::UNKNOWN::_downcast(e->env()->exception()), nullptr);
}

TEST_F(DiiRequest, SystemExceptionsAreRaised)
{
    CORBA::Request_var r = a->_request("sys");
    try {
        // Unlike a user exception, a system exception is raised by invoke.
        r->invoke();
        ADD_FAILURE() << "no exception";
    } catch (CORBA::NO_PERMISSION &ex) {
        EXPECT_EQ(ex.minor(), 7u);
        EXPECT_EQ(ex.completed(), CORBA::COMPLETED_YES);
    }
    // The exception is kept in the environment as well, so it can still be examined after the
    // catch.
    EXPECT_NE(CORBA::NO_PERMISSION::_downcast(r->env()->exception()), nullptr);

    // The target is unknown to the adapter, which gives OBJECT_NOT_EXIST. The next request has a
    // known target and an unknown operation, which gives BAD_OPERATION.
    CORBA::Request_var n = nobody->_request("x");
    EXPECT_THROW(n->invoke(), CORBA::OBJECT_NOT_EXIST);
    CORBA::Request_var bad = a->_request("no_such_operation");
    EXPECT_THROW(bad->invoke(), CORBA::BAD_OPERATION);
}

TEST_F(DiiRequest, DeferredAndPolled)
{
    // Makes the adapter put off its work until the ORB runs, so that the request can be seen while
    // it is pending.
    oa->later = true;
    CORBA::Request_var r = add_request(a, 20, 1);
    r->send_deferred();
    EXPECT_TRUE(r->pending());
    // The answer comes only when the ORB runs.
    EXPECT_FALSE(r->poll_response());
    EXPECT_TRUE(r->pending());
    // Polling by itself did not run the servant; perform_work has to do that.
    EXPECT_TRUE(sa.ops.empty());
    int turns = 0;
    // The limit of 100 turns keeps a lost answer from hanging the test.
    while (!r->poll_response() && turns < 100) {
        s_orb->perform_work();
        ++turns;
    }
    EXPECT_LT(turns, 100);
    EXPECT_FALSE(r->pending());
    EXPECT_EQ(long_result(r), 21);
    // Nothing is pending: these return at once.
    EXPECT_TRUE(r->poll_response());
    // Returns without waiting, because the answer was already taken by the poll.
    r->get_response();

    // get_response waits.
    CORBA::Request_var w = add_request(a, 1, 2);
    w->send_deferred();
    w->get_response();
    EXPECT_EQ(long_result(w), 3);

    // A second send while one is outstanding is refused.
    CORBA::Request_var twice = add_request(a, 1, 1);
    twice->send_deferred();
    EXPECT_EQ(DOVA::Minor::RequestAlreadySent,
              dovatest::minor_raised<CORBA::BAD_INV_ORDER>([&] { twice->send_deferred(); }));
    // The refused second send did not disturb the first: its answer still arrives and reads 1 + 1
    // = 2.
    twice->get_response();
    EXPECT_EQ(long_result(twice), 2);
}

// Records the requests and event values it is called with. The pointers are kept without a
// reference and serve only for comparison.
struct Callback : CORBA::RequestCallback {
    void callback(CORBA::Request_ptr r, CORBA::ULong ev) override
    {
        seen.push_back(r);
        events.push_back(ev);
    }
    std::vector<CORBA::Request_ptr> seen;
    std::vector<CORBA::ULong> events;
};

TEST_F(DiiRequest, CompletionCallback)
{
    // No adapter has the target: the ORB answers during the send.
    Callback cb;
    CORBA::Request_var r = nobody->_request("x");
    r->send_deferred(&cb);
    // The callback has run by the time send_deferred returns, so callers must be ready for it
    // before the send.
    ASSERT_EQ(cb.seen.size(), 1u);
    EXPECT_EQ(cb.seen[0], r.in());
    EXPECT_EQ(cb.events[0], 0u);
    // The failure is raised when the answer is collected and not by the send.
    EXPECT_THROW(r->get_response(), CORBA::OBJECT_NOT_EXIST);

    // An answer from the dispatcher: called once, when it arrives.
    oa->later = true;
    Callback cb2;
    CORBA::Request_var d = add_request(a, 5, 5);
    d->send_deferred(&cb2);
    // With the answer put off, the send must not call back yet.
    EXPECT_TRUE(cb2.seen.empty());
    for (int i = 0; i < 100 && cb2.seen.empty(); ++i)
        s_orb->perform_work();
    ASSERT_EQ(cb2.seen.size(), 1u);
    EXPECT_TRUE(d->poll_response());
    EXPECT_EQ(long_result(d), 10);
    // Collecting the answer does not call the callback a second time.
    EXPECT_EQ(cb2.seen.size(), 1u);
}

// A callback that collects the answer itself while the caller waits.
TEST_F(DiiRequest, CallbackTakesTheAnswerDuringTheWait)
{
    struct Collect : CORBA::RequestCallback {
        void callback(CORBA::Request_ptr r, CORBA::ULong) override
        {
            // Runs inside the outer get_response below. The inner call takes the answer, and the
            // outer one has to notice that nothing is left to wait for.
            r->get_response();
            ++calls;
        }
        int calls = 0;
    } cb;
    oa->later = true;
    CORBA::Request_var r = add_request(a, 4, 4);
    r->send_deferred(&cb);
    r->get_response();
    EXPECT_EQ(cb.calls, 1);
    EXPECT_FALSE(r->pending());
    EXPECT_EQ(long_result(r), 8);
}

TEST_F(DiiRequest, DestroyingAPendingRequestCancelsIt)
{
    oa->later = true;
    // Held as a raw pointer, so that the release below is what destroys the request at a chosen
    // moment.
    CORBA::Request_ptr r = add_request(a, 1, 1);
    r->send_deferred();
    EXPECT_EQ(s_orb->pending_records(), 1u);
    CORBA::release(r);
    EXPECT_EQ(oa->cancels, 1);
    // The record in the ORB must go together with the request; otherwise a late answer would reach
    // a request that no longer exists.
    EXPECT_EQ(s_orb->pending_records(), 0u);
    // The cancelled call did not reach the servant.
    EXPECT_TRUE(sa.ops.empty());
}

TEST_F(DiiRequest, OneWay)
{
    CORBA::Request_var r = add_request(a, 1, 2);
    r->send_oneway();
    EXPECT_EQ(oa->oneways, 1);
    // The servant did run; what a one-way call lacks is the answer.
    EXPECT_EQ(sa.ops, std::vector<std::string>({"add"}));
    // Nobody collects a one-way's result.
    CORBA::Long v = 0;
    EXPECT_FALSE(r->return_value() >>= v);

    // No adapter: nothing raised, the record collected.
    CORBA::Request_var n = nobody->_request("x");
    EXPECT_NO_THROW(n->send_oneway());
    // The failure is not raised but can be found in the environment.
    EXPECT_NE(CORBA::OBJECT_NOT_EXIST::_downcast(n->env()->exception()), nullptr);
}

// A protocol layer that keeps the ORB face of a one-way request past the
// request's life finds nothing behind it instead of freed memory.
TEST_F(DiiRequest, OrbFaceOutlivesTheRequest)
{
    // The adapter keeps the ORBRequest of one-way calls in held, which is how the test gets at it
    // after the send.
    oa->hold_oneways = true;
    CORBA::Request_ptr r = add_request(a, 1, 2);
    r->send_oneway();
    ASSERT_EQ(oa->held.size(), 1u);
    CORBA::ORBRequest *face = oa->held[0];
    EXPECT_STREQ(face->type(), "local");
    EXPECT_STREQ(face->op_name(), "add");
    // Drops the test's only reference to the request while the adapter still holds the face.
    CORBA::release(r);
    // With the request gone, the operation name becomes an empty string, which a caller can still
    // read.
    EXPECT_STREQ(face->op_name(), "");
    CORBA::Buffer b;
    DOVA::CDREncoder ec(&b, false);
    // Both ways of asking for the arguments, as octets and as a list, must report failure and not
    // reach for the destroyed request.
    EXPECT_FALSE(face->get_in_args(&ec));
    CORBA::NVList_var l = new CORBA::NVList;
    CORBA::Context_ptr ctx = nullptr;
    EXPECT_FALSE(face->get_in_args(l.in(), ctx));
}

TEST_F(DiiRequest, ForwardsAndRetries)
{
    // Forwarded to B, which answers.
    oa->script(A_ID, CORBA::InvForward, b);
    CORBA::Request_var r = add_request(a, 3, 4);
    r->invoke();
    EXPECT_EQ(long_result(r), 7);
    // One attempt went to A and one to B.
    EXPECT_EQ(r->attempts(), 2u);
    EXPECT_EQ(sb.ops.size(), 1u);
    EXPECT_TRUE(a->_is_forwarded());
    // The reference remembers where it was forwarded, so without this the next call would start at
    // B.
    a->_unforward();

    // The forward target fails without having run: back to the original.
    oa->script(A_ID, CORBA::InvForward, c);
    // COMPLETED_NO says that the operation did not run, which is what makes sending it again
    // harmless.
    CORBA::TRANSIENT t(0, CORBA::COMPLETED_NO);
    oa->script(C_ID, CORBA::InvSysEx, nullptr, &t);
    CORBA::Request_var f = add_request(a, 1, 1);
    f->invoke();
    EXPECT_EQ(long_result(f), 2);
    // The attempts are A, which forwards, then C, which fails, then A again, which answers. The
    // forward is forgotten on the way.
    EXPECT_EQ(f->attempts(), 3u);
    EXPECT_FALSE(a->_is_forwarded());
    // A and B come from the first request, and the last three from the second.
    EXPECT_EQ(oa->calls, std::vector<std::string>({A_ID, B_ID, A_ID, C_ID, A_ID}));

    // A failure that may have run is not retried.
    oa->script(A_ID, CORBA::InvForward, c);
    // With COMPLETED_MAYBE the operation may have had its effect, and a retry could perform it
    // twice, so the exception goes to the caller.
    CORBA::TRANSIENT maybe(0, CORBA::COMPLETED_MAYBE);
    oa->script(C_ID, CORBA::InvSysEx, nullptr, &maybe);
    CORBA::Request_var m = add_request(a, 1, 1);
    EXPECT_THROW(m->invoke(), CORBA::TRANSIENT);
    a->_unforward();

    // Another addressing disposition: sent again, the IOR keeps it.
    oa->script(A_ID, CORBA::InvAddrDisp, nullptr, nullptr, 1, 2);
    CORBA::Request_var d = add_request(a, 2, 2);
    d->invoke();
    EXPECT_EQ(long_result(d), 4);
    // The 2 given to the script is now in the IOR, so later calls through this reference begin
    // with it.
    EXPECT_EQ(a->_ior()->addressing_disposition(), 2);
    EXPECT_EQ(d->attempts(), 2u);
}

TEST_F(DiiRequest, ForwardsThatGoNowhere)
{
    // A forward without a target.
    oa->script(A_ID, CORBA::InvForward, nullptr);
    CORBA::Request_var r = add_request(a, 1, 1);
    EXPECT_THROW(r->invoke(), CORBA::INV_OBJREF);

    // A peer that forwards for ever.
    oa->script(A_ID, CORBA::InvForward, a, nullptr, -1);
    CORBA::Request_var l = add_request(a, 1, 1);
    // The script makes A forward to itself without end. The cap on attempts turns this into
    // TRANSIENT where an uncapped loop would not return.
    EXPECT_THROW(l->invoke(), CORBA::TRANSIENT);
    EXPECT_EQ(l->attempts(), CORBA::Request::max_attempts);
    a->_unforward();
}

TEST_F(DiiRequest, OperationContext)
{
    CORBA::Context_var root = new CORBA::Context("root");
    CORBA::Any v;
    v <<= "alice";
    root->set_one_value("user", v);
    v <<= "zsh";
    root->set_one_value("shell", v);
    v <<= "not sent";
    root->set_one_value("home", v);

    CORBA::Request_var r = a->_request("ctx");
    r->ctx(root.in());
    EXPECT_EQ(r->ctx(), root.in());
    // The patterns choose what travels: "user" matches by name and "sh*" matches shell. home
    // matches neither and stays behind.
    r->contexts()->add("user");
    r->contexts()->add("sh*");
    r->set_return_type(CORBA::_tc_string);
    r->invoke();
    const char *s = nullptr;
    ASSERT_TRUE(r->return_value() >>= s);
    // The servant returns what it received as text, so home would show here if it had been sent.
    EXPECT_STREQ(s, "user=alice;shell=zsh");

    // No context and no patterns are set here, and the servant has to see the absence and not an
    // empty context.
    CORBA::Request_var none = a->_request("ctx");
    none->set_return_type(CORBA::_tc_string);
    none->invoke();
    ASSERT_TRUE(none->return_value() >>= s);
    EXPECT_STREQ(s, "no context");
}

// Reply octets as a peer might send them.
TEST_F(DiiRequest, MalformedReplies)
{
    CORBA::Buffer truncated;
    {
        DOVA::CDREncoder ec(&truncated, false, dovatest::foreign_byteorder());
        // Two octets are written where the result, a long, needs four.
        ec.put_short(1);  // half a long
    }
    oa->script_raw(A_ID, CORBA::InvOk, truncated);
    CORBA::Request_var r = add_request(a, 1, 1);
    EXPECT_THROW(r->invoke(), CORBA::MARSHAL);

    // A user exception whose id is listed but whose members are missing.
    CORBA::Buffer short_ex;
    {
        DOVA::CDREncoder ec(&short_ex, false, dovatest::foreign_byteorder());
        // The id alone is enough to match the listed type, but the member that should follow is
        // missing, so decoding breaks off inside the exception.
        ec.put_string(dovatest::OOPS_ID);
    }
    oa->script_raw(A_ID, CORBA::InvUsrEx, short_ex);
    CORBA::TypeCode_var oops = dovatest::oops_tc();
    CORBA::Request_var u = add_request(a, 1, 1);
    u->exceptions()->add(oops.in());
    EXPECT_THROW(u->invoke(), CORBA::MARSHAL);

    // An exception whose repository id runs past the data.
    CORBA::Buffer bad_id;
    {
        DOVA::CDREncoder ec(&bad_id, false, dovatest::foreign_byteorder());
        // The id claims 65536 octets and four follow.
        ec.put_ulong(0x10000);
        ec.put_octets("IDL:", 4);
    }
    oa->script_raw(A_ID, CORBA::InvUsrEx, bad_id);
    CORBA::Request_var x = add_request(a, 1, 1);
    x->exceptions()->add(oops.in());
    // The test accepts a raised system exception as well as a normal return; either way the
    // environment must hold an exception.
    try {
        x->invoke();
    } catch (CORBA::SystemException &) {
    }
    EXPECT_NE(x->env()->exception(), nullptr);
}

TEST_F(DiiRequest, ArgumentShortcuts)
{
    CORBA::Request_var r = a->_request("x");
    CORBA::Any &o = r->add_out_arg("n");
    CORBA::TypeCode_var t = o.type();
    CORBA::TypeCode_var t0 = CORBA::Any().type();
    // An out argument has no type of its own until the caller sets one: it looks like a freshly
    // constructed Any.
    EXPECT_EQ(t->kind(), t0->kind());
    CORBA::NamedValue_ptr nv = r->arguments()->item(0);
    EXPECT_STREQ(nv->name(), "n");
    EXPECT_EQ(nv->flags(), CORBA::ARG_OUT);
    // The reference returned is the entry's own value, so what is written through it goes straight
    // into the argument list.
    EXPECT_EQ(nv->value(), &o);
    r->add_in_arg();
    r->add_inout_arg("io");
    EXPECT_STREQ(r->arguments()->item(1)->name(), "");
    EXPECT_EQ(r->arguments()->item(1)->flags(), CORBA::ARG_IN);
    EXPECT_EQ(r->arguments()->item(2)->flags(), CORBA::ARG_INOUT);
    EXPECT_STREQ(r->operation(), "x");
    EXPECT_EQ(r->target(), a.in());
}

// The library's own client interceptors around a dynamic request.
struct Hooks : Interceptor::ClientInterceptor {
    // Points to the test's vector, which therefore has to outlive this object.
    std::vector<std::string> *trace;
    // The name of the hook that is to refuse the request. hit compares it with the name of the
    // running hook.
    std::string abort_at;
    CORBA::Request_ptr seen = nullptr;
    // The tests do nothing but construct a Hooks to have it called; no separate registration is
    // made.
    explicit Hooks(std::vector<std::string> *t) : ClientInterceptor(10), trace(t) {}
    // The common body of the four hooks: notes the hook's name, remembers which request it saw,
    // and decides whether to go on.
    Interceptor::Status hit(const char *hook, Interceptor::LWRequest_ptr r)
    {
        trace->push_back(hook);
        CORBA::Request_ptr q = r->request();
        seen = q;
        // request gives out a reference, which is returned at once. seen is used afterwards only
        // to compare addresses.
        CORBA::release(q);
        return abort_at == hook ? Interceptor::STATUS_ABORT : Interceptor::STATUS_CONTINUE;
    }
    Interceptor::Status initialize_request(Interceptor::LWRequest_ptr r,
                                           CORBA::Environment *) override
    {
        return hit("init", r);
    }
    Interceptor::Status after_marshal(Interceptor::LWRequest_ptr r, CORBA::Environment *) override
    {
        return hit("after", r);
    }
    Interceptor::Status before_unmarshal(Interceptor::LWRequest_ptr r,
                                         CORBA::Environment *) override
    {
        return hit("before", r);
    }
    Interceptor::Status finish_request(Interceptor::LWRequest_ptr r,
                                       CORBA::Environment *) override
    {
        return hit("finish", r);
    }
};

TEST_F(DiiRequest, OwnClientInterceptors)
{
    std::vector<std::string> trace;
    // Declared after trace, so it is destroyed first and trace is still there as long as a hook
    // can run.
    Hooks hooks(&trace);
    CORBA::Request_var r = add_request(a, 1, 2);
    r->invoke();
    EXPECT_EQ(trace, std::vector<std::string>({"init", "after", "before", "finish"}));
    EXPECT_EQ(hooks.seen, r.in());
    EXPECT_EQ(long_result(r), 3);

    // Refused at the start: nothing is sent, the callback still hears of it.
    trace.clear();
    hooks.abort_at = "init";
    Callback cb;
    CORBA::Request_var q = add_request(a, 1, 2);
    q->send_deferred(&cb);
    EXPECT_FALSE(q->pending());
    EXPECT_EQ(cb.seen.size(), 1u);
    // The one invocation counted is that of the first request; the refused one did not reach the
    // adapter.
    EXPECT_EQ(oa->invokes, 1);
    // A refusal at the start stops a one-way send just the same, and the request can be sent again
    // since it is not pending.
    q->send_oneway();
    EXPECT_EQ(oa->invokes, 1);

    // Refused before the answer is read: the call ends without raising.
    trace.clear();
    hooks.abort_at = "before";
    // The servant's answer to "sys" is an exception. As the reply is not read, nothing is raised.
    CORBA::Request_var s = a->_request("sys");
    EXPECT_NO_THROW(s->invoke());
    EXPECT_FALSE(s->pending());
    // The finish hook is not called once the hook before it has refused.
    EXPECT_EQ(trace, std::vector<std::string>({"init", "after", "before"}));

    // Refused at the end: the system exception is not raised.
    trace.clear();
    hooks.abort_at = "finish";
    CORBA::Request_var f = a->_request("sys");
    EXPECT_NO_THROW(f->invoke());
    // The answer had been read by then, so the exception is in the environment although invoke did
    // not raise it.
    EXPECT_NE(CORBA::NO_PERMISSION::_downcast(f->env()->exception()), nullptr);
}

// A dynamic request served by a static skeleton, handed over as it is
// (the request's typed-holder forms) and across the wire.
struct MulSkel : CORBA::StaticImplementation {
    void invoke(CORBA::StaticServerRequest *req, CORBA::Environment &) override
    {
        CORBA::Long a = 0, b = 0, sum = 0, product = 0;
        // The holders point to the locals: read_args fills a and b through them, and write_results
        // reads sum and product. The locals must stay alive until then, and the arguments are
        // declared in the order of the caller's list.
        CORBA::StaticAny sa(CORBA::_stc_long, &a), sb(CORBA::_stc_long, &b);
        CORBA::StaticAny ss(CORBA::_stc_long, &sum), sp(CORBA::_stc_long, &product);
        req->add_in_arg(&sa);
        req->add_in_arg(&sb);
        req->add_out_arg(&ss);
        req->set_result(&sp);
        // Without the arguments there is nothing to compute, so the method leaves before it writes
        // a result.
        if (!req->read_args())
            return;
        sum = a + b;
        product = a * b;
        // Noted in the skeleton itself, so that the test can look at it after the call.
        had_context = req->ctx() != nullptr;
        req->write_results();
    }
    bool had_context = false;
};

TEST(DiiToStatic, BothRoads)
{
    int argc = 0;
    char *argv[1] = {nullptr};
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv, "");
    // Both roads must give the same results: one hands the request over within the process, the
    // other goes through the encoded form.
    for (dovatest::MarshalAdapter::Mode mode :
         {dovatest::MarshalAdapter::Collocated, dovatest::MarshalAdapter::Marshal}) {
        dovatest::MarshalAdapter oa(orb.in(), mode);
        MulSkel skel;
        oa.serve(A_ID, &skel);
        CORBA::Object_var a = dovatest::make_ref(A_ID);
        CORBA::Request_var r = a->_request("mul");
        r->add_in_arg() <<= CORBA::Long(6);
        r->add_in_arg() <<= CORBA::Long(7);
        r->add_out_arg().set_type(CORBA::_tc_long);
        r->set_return_type(CORBA::_tc_long);
        r->invoke();
        CORBA::Long product = 0, sum = 0;
        EXPECT_TRUE(r->return_value() >>= product);
        // The out argument is the third entry, at index 2: 6 + 7 = 13, while the return value is 6
        // * 7 = 42.
        EXPECT_TRUE(*r->arguments()->item(2)->value() >>= sum);
        EXPECT_EQ(product, 42);
        EXPECT_EQ(sum, 13);

        // Typed holders that do not match the list's directions are refused.
        CORBA::Request_var bad = a->_request("mul");
        bad->add_in_arg() <<= CORBA::Long(6);
        // The skeleton declares its second argument as in, and the list offers it as inout.
        bad->add_inout_arg() <<= CORBA::Long(7);
        bad->add_out_arg().set_type(CORBA::_tc_long);
        bad->set_return_type(CORBA::_tc_long);
        // Handed over directly, the mismatch must give MARSHAL. On the encoded road the test asks
        // only that the call raises.
        if (mode == dovatest::MarshalAdapter::Collocated)
            EXPECT_THROW(bad->invoke(), CORBA::MARSHAL);
        else
            EXPECT_ANY_THROW(bad->invoke());
        // A refused call must not leave its record behind in the ORB.
        EXPECT_EQ(orb->pending_records(), 0u);
    }
}

// The server request once kept the duplicate of the context that the
// dynamic request handed it, and the context was never freed.
TEST(DiiToStatic, ServerReleasesTheContextItWasGiven)
{
    int argc = 0;
    char *argv[1] = {nullptr};
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv, "");
    for (dovatest::MarshalAdapter::Mode mode :
         {dovatest::MarshalAdapter::Collocated, dovatest::MarshalAdapter::Marshal}) {
        dovatest::MarshalAdapter oa(orb.in(), mode);
        MulSkel skel;
        oa.serve(A_ID, &skel);
        CORBA::Object_var a = dovatest::make_ref(A_ID);
        // This reference stays with the test for the whole round and is the one that must be left
        // at the end.
        CORBA::Context_var ctx = new CORBA::Context("c", nullptr);
        CORBA::Any v;
        v <<= "ann";
        ctx->set_one_value("user", v);
        CORBA::Request_var r = a->_request("mul");
        r->add_in_arg() <<= CORBA::Long(2);
        r->add_in_arg() <<= CORBA::Long(3);
        r->add_out_arg().set_type(CORBA::_tc_long);
        r->set_return_type(CORBA::_tc_long);
        r->ctx(ctx.in());
        // Names the value to send; the request is given the context and this pattern together.
        r->contexts()->add("user");
        r->invoke();
        EXPECT_TRUE(skel.had_context);
        // Destroys the request and with it the references it held, so what is counted next is the
        // test's own reference plus any that leaked on the server's side.
        r = nullptr;
        EXPECT_EQ(1, ctx->_refcnt());
    }
}

// ----------------------------------------------- several requests at once

TEST_F(DiiRequest, MultipleDeferredRequestsAnsweredInOrder)
{
    oa->later = true;
    CORBA::ORB::RequestSeq reqs;
    reqs.length(4);
    // The sequence element takes over the new request, so the test does not release it.
    reqs[0] = add_request(a, 1, 1);
    reqs[2] = add_request(b, 2, 2);  // reqs[1] stays nil: passed over
    reqs[3] = add_request(a, 3, 3);
    s_orb->send_multiple_requests_deferred(reqs);
    for (CORBA::ULong i : {0u, 2u, 3u})
        EXPECT_TRUE(reqs[i]->pending());

    // The answers come only when the ORB runs.
    EXPECT_FALSE(s_orb->poll_next_response());
    CORBA::Request_var none;
    // The three calls are still unanswered here: get_next_response does not wait for them but
    // gives nil.
    s_orb->get_next_response(none);
    EXPECT_EQ(none.in(), nullptr);
    // Runs the ORB until a first answer is there, for at most 100 turns.
    for (int i = 0; i < 100 && !s_orb->poll_next_response(); ++i)
        s_orb->perform_work();

    // In the order they were sent, each with its answer taken.
    std::vector<CORBA::Request_ptr> order;
    std::vector<CORBA::Long> sums;
    while (s_orb->poll_next_response()) {
        CORBA::Request_var r;
        s_orb->get_next_response(r);
        ASSERT_NE(r.in(), nullptr);
        EXPECT_FALSE(r->pending());
        order.push_back(r.in());
        sums.push_back(long_result(r.in()));
        r->get_response();  // nothing left to wait for
    }
    EXPECT_EQ(order, (std::vector<CORBA::Request_ptr>{reqs[0].in(), reqs[2].in(), reqs[3].in()}));
    // The sums 1 + 1, 2 + 2 and 3 + 3 confirm that the answers were not mixed up.
    EXPECT_EQ(sums, (std::vector<CORBA::Long>{2, 4, 6}));
    s_orb->get_next_response(none);
    EXPECT_EQ(none.in(), nullptr);
}

TEST_F(DiiRequest, NextResponseKeepsTheCallsException)
{
    // No adapter has the target: the ORB answers during the send.
    CORBA::ORB::RequestSeq reqs;
    reqs.length(1);
    reqs[0] = nobody->_request("x");
    s_orb->send_multiple_requests_deferred(reqs);
    EXPECT_TRUE(s_orb->poll_next_response());
    CORBA::Request_var r;
    // Unlike get_response, which raises a failed call's system exception, this leaves it in the
    // environment, so one failed call does not interrupt the collecting of the others.
    EXPECT_NO_THROW(s_orb->get_next_response(r));
    ASSERT_EQ(r.in(), reqs[0].in());
    EXPECT_NE(CORBA::OBJECT_NOT_EXIST::_downcast(r->env()->exception()), nullptr);
    // An answer is handed out once; after that the request no longer counts as ready.
    EXPECT_FALSE(s_orb->poll_next_response());
}

TEST_F(DiiRequest, NextResponseFollowsAForward)
{
    oa->script(A_ID, CORBA::InvForward, b.in());
    CORBA::ORB::RequestSeq reqs;
    reqs.length(1);
    reqs[0] = add_request(a, 5, 6);
    s_orb->send_multiple_requests_deferred(reqs);
    // The forward is an answer of the record, not of the call: the call is
    // sent on and its own answer handed out.
    CORBA::Request_var r;
    s_orb->get_next_response(r);
    ASSERT_EQ(r.in(), reqs[0].in());
    EXPECT_EQ(long_result(r.in()), 11);
    // Two calls reached the adapter, first A and then B, where 5 + 6 was added.
    EXPECT_EQ(oa->calls, (std::vector<std::string>{A_ID, B_ID}));
}

TEST_F(DiiRequest, OnlyDeferredDynamicRequestsAreNextResponses)
{
    // A static deferred call with its answer there is not one.
    CORBA::Long x = 1, y = 2, sum = 0;
    CORBA::StaticAny sx(CORBA::_stc_long, &x), sy(CORBA::_stc_long, &y),
        ss(CORBA::_stc_long, &sum);
    CORBA::StaticRequest st(a.in(), "add");
    st.add_in_arg(&sx);
    st.add_in_arg(&sy);
    st.set_result(&ss);
    st.send_deferred();
    // The static call's answer is there, so the checks that follow do not pass merely because
    // nothing has arrived.
    EXPECT_TRUE(st.poll_response());
    EXPECT_FALSE(s_orb->poll_next_response());
    CORBA::Request_var none;
    s_orb->get_next_response(none);
    EXPECT_EQ(none.in(), nullptr);
    // The static call is collected through its own request, which writes the sum into the variable
    // behind ss.
    st.get_response();
    EXPECT_EQ(sum, 3);

    // Nor is a synchronous one, whose answer its invoke takes.
    CORBA::Request_var sync = add_request(a, 2, 2);
    sync->invoke();
    EXPECT_FALSE(s_orb->poll_next_response());
}

TEST_F(DiiRequest, MultipleOneWayRequests)
{
    CORBA::ORB::RequestSeq reqs;
    reqs.length(3);
    reqs[0] = add_request(a, 1, 2);
    reqs[1] = add_request(b, 3, 4);
    // The element releases its reference when the sequence goes, so the second use of the same
    // request needs a reference of its own. Sending it twice is allowed, as a one-way request is
    // not outstanding after its send.
    reqs[2] = CORBA::Request::_duplicate(reqs[0].in());  // the same, sent again
    s_orb->send_multiple_requests_oneway(reqs);
    EXPECT_EQ(oa->oneways, 3);
    EXPECT_EQ(sa.ops, (std::vector<std::string>{"add", "add"}));
    EXPECT_EQ(sb.ops, (std::vector<std::string>{"add"}));
    EXPECT_FALSE(s_orb->poll_next_response());
}

TEST_F(DiiRequest, MultipleRequestsRefusedBeforeAnythingIsSent)
{
    oa->later = true;
    CORBA::Request_var busy = add_request(a, 1, 1);
    // Stays unanswered because the adapter puts its work off, which is what makes the sequences
    // below unacceptable.
    busy->send_deferred();
    CORBA::Request_var fresh = add_request(a, 2, 2);
    // The requests are listed as bare pointers; fresh and busy own them for the whole test.
    struct Case {
        const char *what;
        std::vector<CORBA::Request_ptr> reqs;
        bool deferred;
    } cases[] = {
        {"deferred, one outstanding", {fresh.in(), busy.in()}, true},
        {"one-way, one outstanding", {fresh.in(), busy.in()}, false},
        {"deferred, the same twice", {fresh.in(), fresh.in()}, true},
    };
    // In the first two cases fresh comes before busy, so a sender that checked the elements one by
    // one while sending would already have sent it. In the third, fresh is free before the call,
    // and its repetition is the conflict.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CORBA::ORB::RequestSeq reqs;
        reqs.length(CORBA::ULong(c.reqs.size()));
        for (size_t i = 0; i < c.reqs.size(); ++i)
            reqs[CORBA::ULong(i)] = CORBA::Request::_duplicate(c.reqs[i]);
        EXPECT_EQ(DOVA::Minor::RequestAlreadySent,
                  dovatest::minor_raised<CORBA::BAD_INV_ORDER>([&] {
                      if (c.deferred)
                          s_orb->send_multiple_requests_deferred(reqs);
                      else
                          s_orb->send_multiple_requests_oneway(reqs);
                  }));
        // Checked after every case, because fresh must also be unsent for the next case to test
        // what it says.
        EXPECT_FALSE(fresh->pending());
    }
    // The single invocation is the send of busy, made before the cases.
    EXPECT_EQ(oa->invokes, 1);
    EXPECT_EQ(oa->oneways, 0);
    // Collects the outstanding call, which the refusals left intact; TearDown expects no pending
    // record.
    busy->get_response();
    EXPECT_EQ(long_result(busy.in()), 2);
}

}  // namespace
