// Static invocation end to end: hand-written stubs build StaticRequests,
// a hand-written skeleton serves them through StaticServerRequest, and
// the marshalling test adapter carries every call across a CDR encoding
// of the foreign byte order both ways (or hands it over directly, as
// collocation does).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/context.h>
#include <dova/dsi.h>
#include <dova/ior.h>
#include <dova/minor.h>
#include <dova/orb.h>
#include <dova/intercept.h>
#include <dova/pi.h>
#include <dova/static.h>
#include <dova/static_request.h>

#include "pi_impl.h"
#include "support/dii_adapter.h"
#include "support/marshal_adapter.h"
#include "support/raises.h"
#include "support/test_adapter.h"

using namespace CORBA;
using dovatest::MarshalAdapter;

namespace {

// ------------------------------------------------------- test IDL types

struct Point {
    // The numbers start at zero so that a result nobody filled in is recognisable in the checks.
    Long x = 0;
    Double y = 0;
    String_var label;
};

// Teaches the library to handle a Point it knows only as an untyped pointer. StaticAny pairs this
// object with the address of a Point, and each method casts back. create() and free() belong
// together, and demarshal() must read the members in the order in which marshal() writes them.
class TCPoint : public StaticTypeInfo {
public:
    StaticValueType create() override { return new Point; }
    void assign(StaticValueType d, const StaticValueType s) override
    {
        *static_cast<Point *>(d) = *static_cast<const Point *>(s);
    }
    void free(StaticValueType v) override { delete static_cast<Point *>(v); }
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        Point &p = *static_cast<Point *>(v);
        // The chain stops at the first read that fails, so after a false result the Point may be
        // partly filled. out() empties the label first, as the decoder stores a new string without
        // releasing an old one.
        return dc.struct_begin() && dc.get_long(p.x) && dc.get_double(p.y) &&
               dc.get_string(p.label.out()) && dc.struct_end();
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        const Point &p = *static_cast<const Point *>(v);
        ec.struct_begin();
        ec.put_long(p.x);
        ec.put_double(p.y);
        ec.put_string(p.label.in());
        ec.struct_end();
    }
};
TCPoint tc_point;

const char *const OOPS_ID = "IDL:test/Oops:1.0";

// A user exception with two members, written by hand as an IDL compiler would lay it out: it can
// encode, clone and throw itself through a base pointer.
class Oops : public UserException {
public:
    Oops() {}
    Oops(Long c, const char *w) : code(c), why(w) {}
    // Copies why as well: a String_var assigned from another duplicates the string, so a clone
    // does not depend on its original.
    Oops(const Oops &o) : UserException(o), code(o.code), why(o.why) {}
    const char *_repoid() const override { return OOPS_ID; }
    void _encode(DataEncoder &ec) const override
    {
        // The repository id goes first, then the members. TCOops::demarshal reads in this order,
        // and oops_any() describes the members in it, so the three must change together.
        ec.except_begin(OOPS_ID);
        ec.put_long(code);
        ec.put_string(why.in());
        ec.except_end();
    }
    Exception *_clone() const override { return new Oops(*this); }
    // Throws a copy whose static type is Oops, which is what a handler for Oops matches.
    void _throwit() const override { throw Oops(*this); }

    Long code = 0;
    String_var why;
};

class TCOops : public StaticTypeInfo {
public:
    StaticValueType create() override { return new Oops; }
    void assign(StaticValueType d, const StaticValueType s) override
    {
        Oops &o = *static_cast<Oops *>(d);
        const Oops &i = *static_cast<const Oops *>(s);
        // Copies the two members and leaves the base class part of the target alone.
        o.code = i.code;
        o.why = i.why;
    }
    void free(StaticValueType v) override { delete static_cast<Oops *>(v); }
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        Oops &o = *static_cast<Oops *>(v);
        std::string id;
        // Reads the id before the members and gives up on a different one, so data of another
        // exception are not taken for an Oops.
        return dc.except_begin(id) && id == OOPS_ID && dc.get_long(o.code) &&
               dc.get_string(o.why.out()) && dc.except_end();
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        static_cast<Oops *>(v)->_encode(ec);
    }
};
TCOops tc_oops;
// Links the repository id to the marshaller that can decode it. Stubs pass this table with its
// length, 1; with a length of 0 the same exception counts as undeclared.
const DOVA::StaticExceptionType calc_exceptions[] = {{OOPS_ID, &tc_oops}};

typedef SequenceTmpl<Long, 0> LongSeq;
typedef SequenceTmpl<Octet, 3> OctetSeq;

// ------------------------------------------------------------ skeleton

// "user=..." of an operation context, or "no context".
std::string user_of(Context_ptr c)
{
    if (!c)
        return "no context";
    NVList_ptr vals = nullptr;
    c->get_values("", 0, "user", vals);
    std::string text = "user=";
    const char *v = nullptr;
    // Exactly one match is required; no value, or several, leaves the text at "user=". v points
    // into the list, so it is copied before the release below.
    if (vals->count() == 1 && (*vals->item(0)->value() >>= v))
        text += v;
    CORBA::release(vals);
    return text;
}

// Runs an operation body; what it raises becomes the reply.
template <class F>
void run_op(StaticServerRequest *req, F body)
{
    // Fills the registered in and inout slots; receive_request interceptors also get their turn
    // here, so an operation without arguments has to call it too. On false the body must not run
    // and nothing more is written: the caller is answered with MARSHAL after a decoding failure,
    // or with the interceptor's forward.
    if (!req->read_args())
        return;
    try {
        body();
    } catch (SystemException &ex) {
        // The caught object ends with this handler, so the request is given a clone to keep.
        req->set_exception(ex._clone());
    } catch (UserException &ex) {
        req->set_exception(ex._clone());
    }
    // Reached after success and after an exception alike; the request sends the results or the
    // exception it was given.
    req->write_results();
}

// Serves the Calc operations. Each branch works alike: local variables are the storage, StaticAny
// objects point at them, the arguments are registered in IDL order and then the result, and
// run_op() decodes into the locals, runs the body and sends them back. The StaticAny objects hold
// addresses, so the locals must live until run_op() returns, and the bodies capture by reference.
class Calc_skel : public StaticMethodDispatcher {
public:
    // The wrapper forwards dispatch() to this object. The base class takes it over and deletes it.
    Calc_skel() { register_dispatcher(new StaticInterfaceDispatcherWrapper<Calc_skel>(this)); }

    int pings = 0;
    std::vector<std::string> ran;

    bool dispatch(StaticServerRequest *req, Environment &)
    {
        const char *op = req->op_name();
        // Recorded before the operation is recognised and taken back at the end if it is not. ran
        // therefore lists dispatched operations, including those whose arguments then fail to
        // decode.
        ran.push_back(op);
        if (!strcmp(op, "add")) {
            Long a = 0, b = 0, r = 0;
            StaticAny sa(_stc_long, &a), sb(_stc_long, &b), sr(_stc_long, &r);
            req->add_in_arg(&sa);
            req->add_in_arg(&sb);
            req->set_result(&sr);
            run_op(req, [&] { r = a + b; });
            return true;
        }
        if (!strcmp(op, "echo")) {
            // string echo(in string s, inout string t, out string u)
            // Fresh slots, as the marshallers write without releasing.
            String_var s, t, u, r;
            StaticAny ss(_stc_string, &s.out()), st(_stc_string, &t.out()),
                su(_stc_string, &u.out()), sr(_stc_string, &r.out());
            req->add_in_arg(&ss);
            req->add_inout_arg(&st);
            req->add_out_arg(&su);
            req->set_result(&sr);
            // The result must be computed before t changes. With s "ab" and t "cd" this gives r
            // "abcd", t "cd!" and u "out:ab"; changing t first would make r "abcd!".
            run_op(req, [&] {
                r = (std::string(s.in()) + t.in()).c_str();
                t = (std::string(t.in()) + "!").c_str();
                u = (std::string("out:") + s.in()).c_str();
            });
            return true;
        }
        if (!strcmp(op, "move")) {
            // Point move(in Point p, inout Point q, out Point o,
            //            in sequence<long> ls, out sequence<octet> blob)
            Point p, q, o, r;
            LongSeq ls;
            OctetSeq blob;
            StaticAny sp(&tc_point, &p), sq(&tc_point, &q), so(&tc_point, &o), sr(&tc_point, &r),
                sls(_stcseq_long, &ls), sb(_stcseq_octet, &blob);
            req->add_in_arg(&sp);
            req->add_inout_arg(&sq);
            req->add_out_arg(&so);
            req->add_in_arg(&sls);
            req->add_out_arg(&sb);
            req->set_result(&sr);
            // With p.x 10, q.x 21, p.y 3 and ls {1, 2, 4}, sum is 7, so r.x is 17, q.x 42, o.x 3
            // and o.y 1.5. The blob has 3 * 3 = 9 octets, the last of which is 8 * 7 = 56.
            run_op(req, [&] {
                Long sum = 0;
                for (ULong i = 0; i < ls.length(); ++i)
                    sum += ls[i];
                // The whole of p is copied before x is adjusted, which also gives the result p's
                // label; copying afterwards would undo the sum.
                r = p;
                r.x += sum;
                q.x *= 2;
                q.label = (std::string(q.label.in()) + "+").c_str();
                o.x = Long(ls.length());
                o.y = p.y / 2;
                o.label = "made";
                blob.length(ls.length() * 3);
                for (ULong i = 0; i < blob.length(); ++i)
                    blob[i] = Octet(i * 7);
            });
            return true;
        }
        if (!strcmp(op, "basics")) {
            // double basics(in short s, in unsigned long long u, in boolean b,
            //               in char c, in octet o, inout long double ld,
            //               out wchar w, out float f)
            Short s = 0;
            ULongLong u = 0;
            Boolean b = 0;
            Char c = 0;
            Octet o = 0;
            LongDouble ld = 0;
            WChar w = 0;
            Float f = 0;
            Double r = 0;
            StaticAny as(_stc_short, &s), au(_stc_ulonglong, &u), ab(_stc_boolean, &b),
                ac(_stc_char, &c), ao(_stc_octet, &o), ald(_stc_longdouble, &ld),
                aw(_stc_wchar, &w), af(_stc_float, &f), ar(_stc_double, &r);
            req->add_in_arg(&as);
            req->add_in_arg(&au);
            req->add_in_arg(&ab);
            req->add_in_arg(&ac);
            req->add_in_arg(&ao);
            req->add_inout_arg(&ald);
            req->add_out_arg(&aw);
            req->add_out_arg(&af);
            req->set_result(&ar);
            run_op(req, [&] {
                r = double(s) + double(u) + (b ? 0.5 : 0) + c + o;
                ld = ld * 2;
                // A value beyond eight bits, so a wide character cut down to one octet would be
                // noticed.
                w = WChar(0x263A);
                f = 1.25f;
            });
            return true;
        }
        // Ends as the caller asks: 0 raises the user exception, 1 and 2 system exceptions with
        // different minors and completions, and other values return normally. There is no result
        // to register.
        if (!strcmp(op, "fail")) {
            Long kind = 0;
            StaticAny sk(_stc_long, &kind);
            req->add_in_arg(&sk);
            run_op(req, [&] {
                if (kind == 0)
                    throw Oops(42, "bad");
                if (kind == 1)
                    throw BAD_PARAM(7, COMPLETED_MAYBE);
                if (kind == 2)
                    throw TRANSIENT(3, COMPLETED_NO);
            });
            return true;
        }
        if (!strcmp(op, "ping")) {
            // A void result is still registered, as a StaticAny of the void type without storage.
            StaticAny sr(_stc_void, nullptr);
            req->set_result(&sr);
            run_op(req, [&] { ++pings; });
            return true;
        }
        if (!strcmp(op, "blob")) {
            OctetSeq data;
            ULong n = 0;
            StaticAny sd(_stcseq_octet, &data), sr(_stc_ulong, &n);
            req->add_in_arg(&sd);
            req->set_result(&sr);
            run_op(req, [&] { n = data.length(); });
            return true;
        }
        // Answering at all proves that the object exists, so the body says FALSE. A TRUE at the
        // caller comes from OBJECT_NOT_EXIST instead.
        if (!strcmp(op, "_non_existent")) {
            Boolean r = TRUE;
            StaticAny sr(_stc_boolean, &r);
            req->set_result(&sr);
            run_op(req, [&] { r = FALSE; });
            return true;
        }
        if (!strcmp(op, "whoami")) {
            // string whoami() context("user")
            String_var r;
            StaticAny sr(_stc_string, &r.out());
            req->set_result(&sr);
            // The context has to be read inside the body, after read_args() has taken the request
            // apart.
            run_op(req, [&] { r = user_of(req->ctx()).c_str(); });
            return true;
        }
        if (!strcmp(op, "relay")) {
            // long relay(in long x): asks the relay target to add 1.
            Long x = 0, r = 0;
            StaticAny sx(_stc_long, &x), sr(_stc_long, &r);
            req->add_in_arg(&sx);
            req->set_result(&sr);
            // A nested client call made while this request is still being served. Both relay_to
            // and relay_add must be set beforehand, as both start out null.
            run_op(req, [&] { r = relay_add(relay_to, x); });
            return true;
        }
        // No branch matched: the entry is withdrawn and false lets the next dispatcher try. With
        // none left the caller gets BAD_OPERATION.
        ran.pop_back();
        return false;
    }

    // Borrowed, not owned: the one who sets it keeps the reference alive. relay_add is a pointer
    // because the stub it leads to is defined further down.
    Object_ptr relay_to = nullptr;
    static Long (*relay_add)(Object_ptr, Long);
};

Long (*Calc_skel::relay_add)(Object_ptr, Long) = nullptr;

// ---------------------------------------------------------------- stubs

Long stub_add(Object_ptr obj, Long a, Long b, StaticRequest **keep = nullptr)
{
    Long r = 0;
    StaticAny sa(_stc_long, &a), sb(_stc_long, &b), sr(_stc_long, &r);
    // On the heap, so it can outlive this function: a caller that passes keep receives the request
    // after success and after an exception alike, and must release it. Without keep it is released
    // here on both paths.
    StaticRequest *req = new StaticRequest(obj, "add");
    req->add_in_arg(&sa);
    req->add_in_arg(&sb);
    req->set_result(&sr);
    try {
        req->invoke();
        // invoke() stores the outcome in the request; this call throws what is stored there,
        // decoding a user exception with the given table. If the call ended without any outcome,
        // nothing is thrown and r is returned as 0.
        DOVA::rethrow_static_request_exception(*req, calc_exceptions, 1);
    } catch (...) {
        if (keep)
            *keep = req;
        else
            CORBA::release(req);
        throw;
    }
    if (keep)
        *keep = req;
    else
        CORBA::release(req);
    return r;
}

// Has the exact signature of Calc_skel::relay_add, which a default argument on stub_add would not
// provide.
Long add_one(Object_ptr obj, Long x)
{
    return stub_add(obj, x, 1);
}

void stub_fail(Object_ptr obj, Long kind, const DOVA::StaticExceptionType *ex = calc_exceptions,
               size_t nex = 1)
{
    StaticAny sk(_stc_long, &kind);
    StaticRequest req(obj, "fail");
    req.add_in_arg(&sk);
    // Told before invoke(), so the request can hold the exception as its own type when the reply
    // arrives. The rethrow below gets the same list; with an empty one the user exception becomes
    // UNKNOWN.
    req.exception_types(ex, nex);
    req.invoke();
    DOVA::rethrow_static_request_exception(req, ex, nex);
}

// The members of the exception fail(0) leaves in a request that knows its
// type, when the request holds it as an object of that type.
std::string held_oops(Object_ptr obj)
{
    Long kind = 0;
    StaticAny sk(_stc_long, &kind);
    StaticRequest req(obj, "fail");
    req.add_in_arg(&sk);
    req.exception_types(calc_exceptions, 1);
    req.invoke();
    // The request owns the exception, so the members are copied into the returned string while req
    // is alive. For kind 0 the text is "42 bad".
    const Oops *o = dynamic_cast<const Oops *>(req.exception());
    return o ? std::to_string(o->code) + " " + o->why.in() : "not held as itself";
}

// The exception a call left, as "repoid minor completion".
std::string outcome(StaticRequest &req)
{
    Exception *ex = req.exception();
    if (!ex)
        return "ok";
    // Null for a user exception, which has no minor code or completion; the id alone is returned
    // then. A system exception gives for instance "IDL:omg.org/CORBA/TRANSIENT:1.0 4 2", with
    // completion as a number: 0 for yes, 1 for no, 2 for maybe.
    const SystemException *se = SystemException::_downcast(ex);
    if (!se)
        return ex->_repoid();
    return std::string(ex->_repoid()) + " " + std::to_string(se->minor()) + " " +
           std::to_string(int(se->completed()));
}

// The outcome of a system exception the library raised.
std::string raised(const char *name, ULong minor, completion_status c)
{
    // Must build exactly the format of outcome(), since tests compare the two strings.
    return std::string("IDL:omg.org/CORBA/") + name + ":1.0 " + std::to_string(minor) + " " +
           std::to_string(int(c));
}

// ---------------------------------------------------------- interceptors

// Records what the standard client interception points show of a static
// call.
struct ClientRecorder : PortableInterceptor::ClientRequestInterceptor {
    ClientRecorder(const char *n, std::vector<std::string> *l) : tag(n), log(l) {}
    char *name() override { return string_dup(""); }
    void destroy() override {}
    // Called from all five points. It appends one id and one status every time, with -1 where no
    // status exists yet, so entry i of both lists describes the same point.
    void note(const char *pt, PortableInterceptor::ClientRequestInfo_ptr ri)
    {
        log->push_back(tag + ":" + pt);
        ids.push_back(ri->request_id());
        try {
            statuses.push_back(ri->reply_status());
        } catch (const BAD_INV_ORDER &e) {
            // Not available at the starting points.
            EXPECT_EQ(DOVA::Minor::PIWrongPoint, e.minor());
            statuses.push_back(-1);
        }
    }
    void send_request(PortableInterceptor::ClientRequestInfo_ptr ri) override
    {
        note("send_request", ri);
        ULong n = 0;
        // Counts the slots by asking until InvalidSlot comes: with one slot, get_slot(0) succeeds
        // and get_slot(1) throws, so n is 1. Slot 0 is also recorded, as -1 if it holds no long.
        for (;; ++n) {
            try {
                Any_var v = ri->get_slot(n);
                if (n == 0) {
                    Long l = -1;
                    first_slot.push_back((*v >>= l) ? l : -1);
                }
            } catch (const PortableInterceptor::InvalidSlot &) {
                break;
            }
        }
        slot_counts.push_back(n);
        sync_scopes.push_back(ri->sync_scope());
        response_expected.push_back(ri->response_expected());
        // Raised after everything was recorded, so the log shows this point even for the
        // interceptor that refuses the call.
        if (raise_in_send)
            throw NO_PERMISSION(5, COMPLETED_NO);
    }
    void send_poll(PortableInterceptor::ClientRequestInfo_ptr ri) override
    {
        note("send_poll", ri);
    }
    void receive_reply(PortableInterceptor::ClientRequestInfo_ptr ri) override
    {
        note("receive_reply", ri);
        Any_var res = ri->result();
        TypeCode_var t = res->type();
        // An operation without a result may show as a null or a void type; neither counts as a
        // result. Only otherwise is a long extracted, so result_ok stays false after void calls.
        has_result.push_back(t->kind() != tk_null && t->kind() != tk_void);
        Long v = 0;
        if (has_result.back()) {
            result_ok = (*res >>= v);
            result_value = v;
        }
    }
    void receive_exception(PortableInterceptor::ClientRequestInfo_ptr ri) override
    {
        note("receive_exception", ri);
        // The returned string belongs to the caller; the String_var frees it after it was copied.
        String_var id = ri->received_exception_id();
        exceptions.push_back(id.in());
    }
    void receive_other(PortableInterceptor::ClientRequestInfo_ptr ri) override
    {
        note("receive_other", ri);
    }

    std::string tag;
    // Shared with the other recorders of a test, which is what makes the order across interceptors
    // visible.
    std::vector<std::string> *log;
    std::vector<ULong> ids;
    std::vector<int> statuses, sync_scopes;
    std::vector<bool> response_expected, has_result;
    std::vector<ULong> slot_counts;
    std::vector<Long> first_slot;
    std::vector<std::string> exceptions;
    bool raise_in_send = false;
    bool result_ok = false;
    Long result_value = 0;
};

struct ServerRecorder : PortableInterceptor::ServerRequestInterceptor {
    explicit ServerRecorder(std::vector<std::string> *l) : log(l) {}
    char *name() override { return string_dup("server"); }
    void destroy() override {}
    void receive_request_service_contexts(PortableInterceptor::ServerRequestInfo_ptr ri) override
    {
        log->push_back("server:receive_request_service_contexts");
        // Set at the first server point, so that send_reply can show whether the value lasted
        // through the up-call.
        if (set_slot) {
            Any v;
            v <<= slot_value;
            ri->set_slot(0, v);
        }
    }
    void receive_request(PortableInterceptor::ServerRequestInfo_ptr ri) override
    {
        log->push_back("server:receive_request");
        String_var op = ri->operation();
        // The count goes down before the throw, so with the default of 1 the resent request
        // passes. The operation is compared as well, to leave other calls alone.
        if (forward_to && forward_times > 0 && !strcmp(op.in(), forward_op.c_str())) {
            --forward_times;
            throw PortableInterceptor::ForwardRequest(forward_to, CORBA::FALSE);
        }
    }
    void send_reply(PortableInterceptor::ServerRequestInfo_ptr ri) override
    {
        log->push_back("server:send_reply");
        if (set_slot) {
            Any_var v = ri->get_slot(0);
            Long l = -1;
            reply_slots.push_back((*v >>= l) ? l : -1);
        }
    }
    void send_exception(PortableInterceptor::ServerRequestInfo_ptr ri) override
    {
        log->push_back("server:send_exception");
        // The exception object is read through the implementation class; if the cast fails,
        // nothing is recorded.
        auto *impl = dynamic_cast<PInterceptor::ServerRequestInfo_impl *>(ri);
        if (impl && impl->exception())
            exceptions.push_back(impl->exception()->_repoid());
    }
    void send_other(PortableInterceptor::ServerRequestInfo_ptr) override
    {
        log->push_back("server:send_other");
    }

    std::vector<std::string> *log;
    // Borrowed from the test, which keeps the reference alive while the recorder is registered.
    Object_ptr forward_to = nullptr;
    std::string forward_op;
    int forward_times = 1;
    bool set_slot = false;
    Long slot_value = 0;
    std::vector<Long> reply_slots;
    std::vector<std::string> exceptions;
};

// -------------------------------------------------------------- fixture

const char *const A_ID = "IDL:test/Calc:1.0";
const char *const B_ID = "IDL:test/CalcB:1.0";

// Runs each test twice, with calls carried across an encoding or handed over directly; the
// expectations are the same unless a test asks for the mode. One ORB is shared by the whole suite,
// so a test must leave no interceptors, slots or pending records behind.
class StaticInvoke : public ::testing::TestWithParam<MarshalAdapter::Mode> {
protected:
    static void SetUpTestSuite()
    {
        int argc = 0;
        char *argv[1] = {nullptr};
        s_orb = ORB_init(argc, argv, "");
    }
    static void TearDownTestSuite() { CORBA::release(s_orb); }

    void SetUp() override
    {
        // Both servants are registered under the type id of their references, a and b, which is
        // how the adapter finds them. Scripts, call lists and counters of a test live in this
        // adapter.
        oa.reset(new MarshalAdapter(s_orb, GetParam()));
        a = dovatest::make_ref(A_ID);
        b = dovatest::make_ref(B_ID);
        oa->serve(A_ID, &skel_a);
        oa->serve(B_ID, &skel_b);
    }
    void TearDown() override
    {
        // The interceptor lists are static and outlive the test, so this test's entries are taken
        // out and others left in place. k advances only when nothing was erased, because erasing
        // moves the next entry into position k.
        auto &cl = PInterceptor::PI::S_client_req_int_;
        for (auto *i : clients)
            for (size_t k = 0; k < cl.size();)
                cl[k] == i ? (void)cl.erase(cl.begin() + k) : (void)++k;
        auto &srv = PInterceptor::PI::S_server_req_int_;
        for (auto *i : servers)
            for (size_t k = 0; k < srv.size();)
                srv[k] == i ? (void)srv.erase(srv.begin() + k) : (void)++k;
        CORBA::release(a);
        CORBA::release(b);
        // The adapter goes before the servants it points to, which are members and end with the
        // fixture. The check that follows shows that no request was left open at the ORB.
        oa.reset();
        EXPECT_EQ(0u, s_orb->pending_records());
    }

    ClientRecorder *add_client(const char *name)
    {
        // Ownership stays in own_clients. The recorder itself does not move when that vector
        // grows, so the bare pointers in clients, in the static list and at the caller remain
        // valid until the fixture ends.
        own_clients.emplace_back(new ClientRecorder(name, &log));
        clients.push_back(own_clients.back().get());
        PInterceptor::PI::S_client_req_int_.push_back(clients.back());
        return clients.back();
    }
    ServerRecorder *add_server()
    {
        own_servers.emplace_back(new ServerRecorder(&log));
        servers.push_back(own_servers.back().get());
        PInterceptor::PI::S_server_req_int_.push_back(servers.back());
        return servers.back();
    }

    static ORB_ptr s_orb;
    std::unique_ptr<MarshalAdapter> oa;
    Calc_skel skel_a, skel_b;
    Object_ptr a = nullptr, b = nullptr;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<ClientRecorder>> own_clients;
    std::vector<std::unique_ptr<ServerRecorder>> own_servers;
    std::vector<ClientRecorder *> clients;
    std::vector<ServerRecorder *> servers;
};

ORB_ptr StaticInvoke::s_orb = nullptr;

INSTANTIATE_TEST_SUITE_P(Modes, StaticInvoke,
                         ::testing::Values(MarshalAdapter::Marshal, MarshalAdapter::Collocated),
                         [](const ::testing::TestParamInfo<MarshalAdapter::Mode> &i) {
                             return std::string(i.param == MarshalAdapter::Marshal ? "Marshal"
                                                                                   : "Collocated");
                         });

// ---------------------------------------------------------------- tests

TEST_P(StaticInvoke, BasicTypesInAndOut)
{
    EXPECT_EQ(5, stub_add(a, 2, 3));
    if (GetParam() == MarshalAdapter::Marshal) {
        // Two longs of four octets each make 8. The count exists only where calls are really
        // encoded.
        EXPECT_EQ(8u, oa->wire_bytes_in);
    }

    Short s = -3;
    // Needs more than 32 bits, so a truncated transfer would change the sum.
    ULongLong u = 0x123456789ULL;
    Boolean bo = TRUE;
    Char c = 'A';
    Octet o = 200;
    LongDouble ld = 1.5L;
    WChar w = 0;
    Float f = 0;
    Double r = 0;
    StaticAny as(_stc_short, &s), au(_stc_ulonglong, &u), ab(_stc_boolean, &bo),
        ac(_stc_char, &c), ao(_stc_octet, &o), ald(_stc_longdouble, &ld), aw(_stc_wchar, &w),
        af(_stc_float, &f), ar(_stc_double, &r);
    StaticRequest req(a, "basics");
    req.add_in_arg(&as);
    req.add_in_arg(&au);
    req.add_in_arg(&ab);
    req.add_in_arg(&ac);
    req.add_in_arg(&ao);
    req.add_inout_arg(&ald);
    req.add_out_arg(&aw);
    req.add_out_arg(&af);
    req.set_result(&ar);
    req.invoke();
    ASSERT_EQ("ok", outcome(req));
    // The sum is -3 + 4886718345 + 0.5 + 65 + 200 = 4886718607.5, which a double holds exactly.
    // The other expected values are sums of powers of two as well, so comparing them for equality
    // is sound.
    EXPECT_DOUBLE_EQ(-3.0 + double(0x123456789ULL) + 0.5 + 'A' + 200, r);
    EXPECT_EQ(3.0L, ld);
    EXPECT_EQ(WChar(0x263A), w);
    EXPECT_EQ(1.25f, f);
}

TEST_P(StaticInvoke, StringsInInoutOutAndResult)
{
    String_var s("ab"), t("cd"), u, r;
    // s and t hold strings already, so inout() passes the address of the pointer without freeing
    // it; u and r start empty and are passed through out(). In all four the String_var ends up
    // owning whatever the call leaves there.
    StaticAny ss(_stc_string, &s.inout()), st(_stc_string, &t.inout()),
        su(_stc_string, &u.out()), sr(_stc_string, &r.out());
    StaticRequest req(a, "echo");
    req.add_in_arg(&ss);
    req.add_inout_arg(&st);
    req.add_out_arg(&su);
    req.set_result(&sr);
    req.invoke();
    ASSERT_EQ("ok", outcome(req));
    EXPECT_STREQ("ab", s.in());
    EXPECT_STREQ("cd!", t.in());
    EXPECT_STREQ("out:ab", u.in());
    EXPECT_STREQ("abcd", r.in());
}

TEST_P(StaticInvoke, StructsAndSequences)
{
    Point p, q, o, r;
    p.x = 10;
    p.y = 3.0;
    p.label = "p";
    q.x = 21;
    q.label = "q";
    LongSeq ls;
    ls.length(3);
    ls[0] = 1;
    ls[1] = 2;
    ls[2] = 4;
    OctetSeq blob;
    StaticAny sp(&tc_point, &p), sq(&tc_point, &q), so(&tc_point, &o), sr(&tc_point, &r),
        sls(_stcseq_long, &ls), sb(_stcseq_octet, &blob);
    StaticRequest req(a, "move");
    req.add_in_arg(&sp);
    req.add_inout_arg(&sq);
    req.add_out_arg(&so);
    req.add_in_arg(&sls);
    req.add_out_arg(&sb);
    req.set_result(&sr);
    req.invoke();
    ASSERT_EQ("ok", outcome(req));
    // Traced in the skeleton's move branch: the list adds 7 to p.x, q.x is doubled, and the blob
    // is three octets per list entry. The in-argument's label comes back only as part of the
    // result.
    EXPECT_EQ(17, r.x);
    EXPECT_STREQ("p", r.label.in());
    EXPECT_EQ(42, q.x);
    EXPECT_STREQ("q+", q.label.in());
    EXPECT_EQ(3, o.x);
    EXPECT_DOUBLE_EQ(1.5, o.y);
    EXPECT_STREQ("made", o.label.in());
    ASSERT_EQ(9u, blob.length());
    EXPECT_EQ(Octet(56), blob[8]);
}

TEST_P(StaticInvoke, ExceptionsReachTheStub)
{
    try {
        stub_fail(a, 0);
        FAIL() << "no exception";
    } catch (Oops &e) {
        EXPECT_EQ(42, e.code);
        EXPECT_STREQ("bad", e.why.in());
    }
    // Not in the stub's list: UNKNOWN.
    try {
        stub_fail(a, 0, nullptr, 0);
        FAIL() << "no exception";
    } catch (UNKNOWN &e) {
        EXPECT_EQ(DOVA::Minor::Unspecified, e.minor());
        EXPECT_EQ(COMPLETED_NO, e.completed());
    }
    try {
        stub_fail(a, 1);
        FAIL() << "no exception";
    } catch (BAD_PARAM &e) {
        EXPECT_EQ(7u, e.minor());
        EXPECT_EQ(COMPLETED_MAYBE, e.completed());
    }
    EXPECT_NO_THROW(stub_fail(a, 9));
    EXPECT_EQ("42 bad", held_oops(a));
    // One status per call, in order. The second is a user exception as well: the server did send
    // one, and UNKNOWN arises at the stub, whose list does not name it.
    EXPECT_EQ((std::vector<InvokeStatus>{InvUsrEx, InvUsrEx, InvSysEx, InvOk, InvUsrEx}),
              oa->statuses);
}

TEST_P(StaticInvoke, ServantCallsOutDuringItsUpCall)
{
    // The stub reaches the skeleton through this pointer. A adds nothing itself: it asks B for 5 +
    // 1, and the call list shows A entered before B.
    Calc_skel::relay_add = add_one;
    skel_a.relay_to = b;
    Long x = 5, r = 0;
    StaticAny sx(_stc_long, &x), sr(_stc_long, &r);
    StaticRequest req(a, "relay");
    req.add_in_arg(&sx);
    req.set_result(&sr);
    req.invoke();
    EXPECT_EQ("ok", outcome(req));
    EXPECT_EQ(6, r);
    EXPECT_EQ((std::vector<std::string>{A_ID, B_ID}), oa->calls);
}

TEST_P(StaticInvoke, UnknownOperationIsBadOperation)
{
    StaticRequest req(a, "no_such_op");
    req.invoke();
    EXPECT_EQ(raised("BAD_OPERATION", DOVA::Minor::Unspecified, COMPLETED_NO), outcome(req));
    // Empty because the skeleton withdraws the name of an operation it does not know.
    EXPECT_TRUE(skel_a.ran.empty());
}

TEST_P(StaticInvoke, NonExistentIsTrueOnlyForObjectNotExist)
{
    EXPECT_FALSE(a->_non_existent());
    OBJECT_NOT_EXIST gone(0, COMPLETED_NO);
    // A scripted answer replaces the up-call once. The three scripts below are used up one after
    // the other, so just the first query reaches the servant, as the count at the end shows.
    oa->script(A_ID, InvSysEx, nullptr, &gone);
    EXPECT_TRUE(a->_non_existent());
    // An object that cannot be reached now was once taken for a gone one.
    TRANSIENT unreachable(3, COMPLETED_NO);
    oa->script(A_ID, InvSysEx, nullptr, &unreachable);
    EXPECT_EQ(3u, dovatest::minor_raised<TRANSIENT>([&] { a->_non_existent(); }));
    COMM_FAILURE broken(5, COMPLETED_MAYBE);
    oa->script(A_ID, InvSysEx, nullptr, &broken);
    EXPECT_EQ(5u, dovatest::minor_raised<COMM_FAILURE>([&] { a->_non_existent(); }));
    EXPECT_EQ(1u, skel_a.ran.size());
}

TEST_P(StaticInvoke, RequestKeepsItsOwnContext)
{
    Context_ptr ctx = new Context("ctx", nullptr);
    Any v;
    v <<= "ann";
    ctx->set_one_value("user", v);
    ContextList_ptr cl = new ContextList;
    cl->add("user");
    String_var r;
    StaticAny sr(_stc_string, &r.out());
    StaticRequest *req = new StaticRequest(a, "whoami");
    req->set_result(&sr);
    req->set_context(ctx);
    req->set_context_list(cl);
    // The request once kept the stub's pointer without a reference of its
    // own: the stub's release left it dangling.
    EXPECT_EQ(2, ctx->_refcnt());
    EXPECT_EQ(2, cl->_refcnt());
    // The extra reference stands in for the one given up on the next line, so that this test can
    // still read the count after the call: 2, then 3, then 2. The list gets none, and from its
    // release on the request alone keeps it.
    ctx->_ref();
    CORBA::release(ctx);
    CORBA::release(cl);
    req->invoke();
    EXPECT_EQ("ok", outcome(*req));
    EXPECT_STREQ("user=ann", r.in());
    // Neither the request nor the server request keeps more than it took.
    EXPECT_EQ(2, ctx->_refcnt());
    CORBA::release(req);
    EXPECT_EQ(1, ctx->_refcnt());
    CORBA::release(ctx);
}

TEST_P(StaticInvoke, TargetWithoutIorIsRefused)
{
    Object_var local = new Object();
    // The constructor refuses already, so a stub for such a target does not get as far as adding
    // arguments.
    EXPECT_THROW(StaticRequest(local.in(), "add"), NO_IMPLEMENT);
}

TEST_P(StaticInvoke, ForwardResendsToTheNewTarget)
{
    oa->script(A_ID, InvForward, b);
    // The request is sent again to b with the arguments it already has; the stub sees one call
    // returning 3 + 4.
    EXPECT_EQ(7, stub_add(a, 3, 4));
    EXPECT_EQ((std::vector<std::string>{A_ID, B_ID}), oa->calls);
    EXPECT_TRUE(a->_is_forwarded());
    EXPECT_EQ(1u, skel_b.ran.size());
    EXPECT_TRUE(skel_a.ran.empty());
    // The reference keeps its forward.
    EXPECT_EQ(3, stub_add(a, 1, 2));
    EXPECT_EQ(2u, skel_b.ran.size());
}

TEST_P(StaticInvoke, FailedForwardFallsBackOnlyWhenSurelyNotRun)
{
    struct Case {
        // The fall-back to the original reference needs both a failure that points at the target
        // or the way to it, and COMPLETED_NO. The fourth and fifth case fail the second condition,
        // the last one the first. A wrong retry could run an operation twice.
        SystemException *ex;
        bool retried;
        std::string left;
    } cases[] = {
        {new COMM_FAILURE(1, COMPLETED_NO), true, "ok"},
        {new TRANSIENT(2, COMPLETED_NO), true, "ok"},
        {new OBJECT_NOT_EXIST(3, COMPLETED_NO), true, "ok"},
        {new TRANSIENT(4, COMPLETED_MAYBE), false, "IDL:omg.org/CORBA/TRANSIENT:1.0 4 2"},
        {new COMM_FAILURE(5, COMPLETED_YES), false, "IDL:omg.org/CORBA/COMM_FAILURE:1.0 5 0"},
        {new BAD_PARAM(6, COMPLETED_NO), false, "IDL:omg.org/CORBA/BAD_PARAM:1.0 6 1"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.ex->_repoid());
        // The reference and the adapter are shared by the cases: a forward, a leftover script or
        // an old call entry would distort the next one.
        a->_unforward();
        oa->clear_scripts();
        oa->calls.clear();
        oa->script(A_ID, InvForward, b);
        oa->script(B_ID, InvSysEx, nullptr, c.ex);
        Long r = 0, x = 1, y = 2;
        StaticAny sx(_stc_long, &x), sy(_stc_long, &y), sr(_stc_long, &r);
        StaticRequest req(a, "add");
        req.add_in_arg(&sx);
        req.add_in_arg(&sy);
        req.set_result(&sr);
        req.invoke();
        EXPECT_EQ(c.left, outcome(req));
        if (c.retried) {
            // A forwards, B fails, and A then serves the call itself. The forward is dropped with
            // it, so later calls start at A again.
            EXPECT_EQ((std::vector<std::string>{A_ID, B_ID, A_ID}), oa->calls);
            EXPECT_EQ(3, r);
            EXPECT_FALSE(a->_is_forwarded());
        } else {
            EXPECT_EQ((std::vector<std::string>{A_ID, B_ID}), oa->calls);
            EXPECT_TRUE(a->_is_forwarded());
        }
        delete c.ex;
    }
}

TEST_P(StaticInvoke, NoFallBackWithoutForward)
{
    TRANSIENT t(2, COMPLETED_NO);
    oa->script(A_ID, InvSysEx, nullptr, &t);
    StaticRequest *req = nullptr;
    EXPECT_THROW(stub_add(a, 1, 1, &req), TRANSIENT);
    // A failure with COMPLETED_NO is not enough for a retry: without a forward there is no other
    // target to try, and the exception goes to the stub at once.
    EXPECT_EQ(1u, req->attempts());
    CORBA::release(req);
}

TEST_P(StaticInvoke, UserExceptionsAreNeverRetried)
{
    oa->script(A_ID, InvForward, b);
    EXPECT_THROW(stub_fail(a, 0), Oops);
    // Two calls and no return to A: the operation ran at B and its exception is the answer, so the
    // forward is kept as well.
    EXPECT_EQ((std::vector<std::string>{A_ID, B_ID}), oa->calls);
    EXPECT_TRUE(a->_is_forwarded());
}

TEST_P(StaticInvoke, AddressingDispositionResends)
{
    // The adapter answers once by asking for addressing disposition 2. The request goes to the
    // same object again, and the disposition is stored in the reference, so it applies to later
    // calls too.
    oa->script(A_ID, InvAddrDisp, nullptr, nullptr, 1, 2);
    EXPECT_EQ(9, stub_add(a, 4, 5));
    EXPECT_EQ((std::vector<std::string>{A_ID, A_ID}), oa->calls);
    EXPECT_EQ(2, a->_ior_fwd()->addressing_disposition());
}

TEST_P(StaticInvoke, ForwardToNowhereEndsTheCall)
{
    oa->script(A_ID, InvForward, nullptr);
    StaticRequest *req = nullptr;
    // Forwarding to nil would leave nothing to send to. The call ends with an exception, and the
    // reference keeps its old target instead of storing the nil.
    EXPECT_THROW(stub_add(a, 1, 1, &req), INV_OBJREF);
    EXPECT_EQ(raised("INV_OBJREF", DOVA::Minor::Unspecified, COMPLETED_NO), outcome(*req));
    EXPECT_FALSE(a->_is_forwarded());
    CORBA::release(req);
}

TEST_P(StaticInvoke, ServerRequestWithoutRecordStillAnswers)
{
    ServerRecorder *s = add_server();
    (void)s;
    Long x = 1, y = 2, r = 0;
    StaticAny sx(_stc_long, &x), sy(_stc_long, &y), sr(_stc_long, &r);
    StaticRequest client(a, "add");
    client.add_in_arg(&sx);
    client.add_in_arg(&sy);
    client.set_result(&sr);
    // Builds the server request by hand, with null in place of an ORB record. The interceptor is
    // registered just to show that it stays silent: the call is still decoded, run and answered,
    // but no portable point runs.
    ServerRequestBase *srv = skel_a.make_request(&client, a, nullptr, oa.get(), nullptr);
    skel_a.doinvoke(srv, *srv->environment());
    CORBA::release(srv);
    EXPECT_EQ(3, r);
    EXPECT_EQ(std::vector<InvokeStatus>{InvOk}, oa->statuses);
    EXPECT_TRUE(log.empty());  // no portable point without a record
}

TEST_P(StaticInvoke, EndlessForwardingIsCapped)
{
    // A peer that always forwards.
    oa->script(A_ID, InvForward, b, nullptr, -1);
    // A count of -1 makes a script last, so A and B forward to each other without end and only the
    // limit stops the call. The limit counts attempts, not distinct targets.
    oa->script(B_ID, InvForward, a, nullptr, -1);
    StaticRequest *req = nullptr;
    EXPECT_THROW(stub_add(a, 1, 1, &req), TRANSIENT);
    EXPECT_EQ(raised("TRANSIENT", DOVA::Minor::Unspecified, COMPLETED_NO), outcome(*req));
    EXPECT_EQ(StaticRequest::max_attempts, req->attempts());
    EXPECT_EQ(int(StaticRequest::max_attempts), oa->invokes);
    CORBA::release(req);

    // A forward whose target fails and falls back to a reference that
    // forwards again.
    a->_unforward();
    // The second part starts over: without clearing, the lasting scripts of the first part would
    // still answer, and the invocation count would carry on from there.
    oa->clear_scripts();
    oa->invokes = 0;
    TRANSIENT t(0, COMPLETED_NO);
    oa->script(A_ID, InvForward, b, nullptr, -1);
    oa->script(B_ID, InvSysEx, nullptr, &t, -1);
    // Here forwards and fall-backs alternate: A sends the call to B, B fails, and the call returns
    // to A, which forwards again. Both kinds of step use up the same limit.
    EXPECT_THROW(stub_add(a, 1, 1, &req), TRANSIENT);
    EXPECT_EQ(raised("TRANSIENT", DOVA::Minor::Unspecified, COMPLETED_NO), outcome(*req));
    EXPECT_EQ(int(StaticRequest::max_attempts), oa->invokes);
    CORBA::release(req);
}

TEST_P(StaticInvoke, InterceptionOrderAcrossAForward)
{
    add_client("c1");
    ClientRecorder *c2 = add_client("c2");
    add_server();
    oa->script(A_ID, InvForward, b);
    EXPECT_EQ(7, stub_add(a, 3, 4));
    std::vector<std::string> want = {
        // First attempt: the interceptor registered last starts first.
        "c2:send_request", "c1:send_request", "server:receive_request_service_contexts",
        "server:send_other", "c1:receive_other", "c2:receive_other",
        // The attempt to the forward target.
        "c2:send_request", "c1:send_request", "server:receive_request_service_contexts",
        "server:receive_request", "server:send_reply", "c1:receive_reply", "c2:receive_reply"};
    EXPECT_EQ(want, log);
    // Two attempts, two request ids; each id seen at its start and end.
    ASSERT_EQ(4u, c2->ids.size());
    // Entries 0 and 1 are the start and end of the first attempt, 2 and 3 those of the second.
    EXPECT_NE(c2->ids[0], c2->ids[2]);
    EXPECT_EQ(c2->ids[0], c2->ids[1]);
    EXPECT_EQ(c2->ids[2], c2->ids[3]);
    EXPECT_EQ(PortableInterceptor::LOCATION_FORWARD, c2->statuses[1]);
    EXPECT_EQ(PortableInterceptor::SUCCESSFUL, c2->statuses[3]);
    // One entry, since receive_reply ran for the second attempt alone; the first ended in
    // receive_other.
    ASSERT_EQ(1u, c2->has_result.size());
    EXPECT_TRUE(c2->has_result[0]);
    EXPECT_TRUE(c2->result_ok);
    EXPECT_EQ(7, c2->result_value);
    EXPECT_EQ((std::vector<int>{0, 0}), c2->sync_scopes);
}

TEST_P(StaticInvoke, InterceptionOfExceptionsAndFallBack)
{
    ClientRecorder *c = add_client("c");
    ServerRecorder *s = add_server();
    EXPECT_THROW(stub_fail(a, 1), BAD_PARAM);
    EXPECT_EQ((std::vector<std::string>{"c:send_request",
                                        "server:receive_request_service_contexts",
                                        "server:receive_request", "server:send_exception",
                                        "c:receive_exception"}),
              log);
    EXPECT_EQ(std::vector<std::string>{"IDL:omg.org/CORBA/BAD_PARAM:1.0"}, c->exceptions);
    EXPECT_EQ(std::vector<std::string>{"IDL:omg.org/CORBA/BAD_PARAM:1.0"}, s->exceptions);

    // The fall-back is a new attempt: send_request runs again.
    log.clear();
    TRANSIENT t(0, COMPLETED_NO);
    // Sets the forward directly, without a forwarding reply, so the first attempt goes to B and
    // the second to A.
    a->_forward(b);
    oa->script(B_ID, InvSysEx, nullptr, &t);
    EXPECT_EQ(2, stub_add(a, 1, 1));
    std::vector<std::string> client_points;
    // Keeps the client's entries by their first letter, as the server's begin with "s". What the
    // server side logs is not the point here.
    for (auto &l : log)
        if (l[0] == 'c')
            client_points.push_back(l);
    EXPECT_EQ((std::vector<std::string>{"c:send_request", "c:receive_exception",
                                        "c:send_request", "c:receive_reply"}),
              client_points);
}

TEST_P(StaticInvoke, SlotsTravelThroughTheCurrent)
{
    // Restores the slot limit and the current however the test ends. Both outlive it, and later
    // tests expect no slots.
    struct SlotReset {
        ~SlotReset()
        {
            PInterceptor::PI::S_max_slot_id_ = 0;
            PInterceptor::pi_current(s_orb)->slots(PortableInterceptor::SlotSeq());
        }
    } reset;
    // The limit and the current's sequence must agree: one slot, number 0.
    PInterceptor::PI::S_max_slot_id_ = 1;
    PortableInterceptor::SlotSeq one;
    one.length(1);
    PInterceptor::pi_current(s_orb)->slots(one);
    ServerRecorder *s = add_server();
    s->set_slot = true;
    s->slot_value = 77;
    EXPECT_EQ(3, stub_add(a, 1, 2));
    // receive_request copied the request's slots into the current, so the
    // servant's current held them up to send_reply ...
    EXPECT_EQ(std::vector<Long>{77}, s->reply_slots);
    // ... and the current got its own back once the request was answered.
    PortableInterceptor::SlotSeq &cur = PInterceptor::pi_current(s_orb)->slots();
    // cur refers to the current's own sequence, not to a copy. The write further down therefore
    // changes what the next client call starts with.
    ASSERT_EQ(1u, cur.length());
    Long v = 0;
    EXPECT_FALSE(cur[0] >>= v);
    // A client attempt starts with a copy of the current's slots.
    cur[0] <<= Long(77);
    // Stops the server from writing the same number, so the 77 that the client sees can only have
    // come from the current.
    s->set_slot = false;
    ClientRecorder *c = add_client("c");
    EXPECT_EQ(3, stub_add(a, 1, 2));
    EXPECT_EQ(std::vector<ULong>{1}, c->slot_counts);
    EXPECT_EQ(std::vector<Long>{77}, c->first_slot);
}

TEST_P(StaticInvoke, VoidResultGivesNoResultToInterceptors)
{
    ClientRecorder *c = add_client("c");
    add_server();
    StaticAny sr(_stc_void, nullptr);
    StaticRequest req(a, "ping");
    req.set_result(&sr);
    req.invoke();
    EXPECT_EQ("ok", outcome(req));
    EXPECT_EQ(std::vector<bool>{false}, c->has_result);
    EXPECT_EQ(1, skel_a.pings);
    // An operation without in-values still passes receive_request.
    EXPECT_EQ((std::vector<std::string>{"c:send_request",
                                        "server:receive_request_service_contexts",
                                        "server:receive_request", "server:send_reply",
                                        "c:receive_reply"}),
              log);
}

TEST_P(StaticInvoke, RaisingSendRequestSendsNothing)
{
    ClientRecorder *c1 = add_client("c1");
    add_client("c2");
    c1->raise_in_send = true;
    EXPECT_THROW(stub_add(a, 1, 1), NO_PERMISSION);
    // c2 started first and hears the outcome; c1 raised and hears nothing.
    EXPECT_EQ((std::vector<std::string>{"c2:send_request", "c1:send_request",
                                        "c2:receive_exception"}),
              log);
    // The refusal comes before anything is handed to the adapter, so there is no up-call and no
    // answer.
    EXPECT_EQ(0, oa->invokes);
}

TEST_P(StaticInvoke, OneWayCalls)
{
    ClientRecorder *c = add_client("c");
    StaticRequest req(a, "ping");
    req.oneway();
    EXPECT_EQ("ok", outcome(req));
    EXPECT_EQ(1, skel_a.pings);
    // The client side is finished once the request is sent: receive_other takes the place of a
    // reply.
    EXPECT_EQ((std::vector<std::string>{"c:send_request", "c:receive_other"}), log);
    // Scope 1 and no response expected, where a two-way call records scope 0.
    EXPECT_EQ(std::vector<int>{1}, c->sync_scopes);
    EXPECT_EQ(std::vector<bool>{false}, c->response_expected);

    // No adapter has the object: the ORB answers it itself.
    log.clear();
    Object_var nobody = dovatest::make_ref("IDL:test/Nobody:1.0");
    StaticRequest req2(nobody.in(), "ping");
    req2.oneway();
    // Even without a reply, an object known to be missing when the call is sent is reported, and
    // interceptors then hear receive_exception.
    EXPECT_EQ(raised("OBJECT_NOT_EXIST", DOVA::Minor::Unspecified, COMPLETED_NO), outcome(req2));
    EXPECT_EQ((std::vector<std::string>{"c:send_request", "c:receive_exception"}), log);
    EXPECT_EQ(std::vector<std::string>{"IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0"}, c->exceptions);
}

TEST_P(StaticInvoke, DeferredCalls)
{
    // Makes the adapter hold its answer back; otherwise the call would be complete before it could
    // be polled.
    oa->later = true;
    add_client("c");
    Long x = 20, y = 22, r = 0;
    StaticAny sx(_stc_long, &x), sy(_stc_long, &y), sr(_stc_long, &r);
    StaticRequest req(a, "add");
    req.add_in_arg(&sx);
    req.add_in_arg(&sy);
    req.set_result(&sr);
    req.send_deferred();
    EXPECT_TRUE(req.deferred_outstanding());
    // An early poll returns at once and leaves r untouched; get_response() below waits until the
    // answer is in.
    EXPECT_FALSE(req.poll_response());
    EXPECT_EQ(0, r);
    req.get_response();
    EXPECT_FALSE(req.deferred_outstanding());
    EXPECT_EQ("ok", outcome(req));
    EXPECT_EQ(42, r);
    // The sending ends in receive_other, as nothing is known yet. Fetching the answer is a second
    // pair of points that starts with send_poll; the unsuccessful poll and get_response() together
    // leave a single one.
    EXPECT_EQ((std::vector<std::string>{"c:send_request", "c:receive_other", "c:send_poll",
                                        "c:receive_reply"}),
              log);

    // Deferred across a forward: the next attempt goes to the forward
    // object itself.
    oa->calls.clear();
    oa->script(A_ID, InvForward, b);
    StaticRequest req2(a, "add");
    req2.add_in_arg(&sx);
    req2.add_in_arg(&sy);
    req2.set_result(&sr);
    // Without the reset, the 42 of the first request could pass for the result of the second.
    r = 0;
    req2.send_deferred();
    req2.get_response();
    EXPECT_EQ(42, r);
    EXPECT_EQ((std::vector<std::string>{A_ID, B_ID}), oa->calls);
}

TEST_P(StaticInvoke, DroppingADeferredCallCancelsIt)
{
    oa->later = true;
    {
        // The block ends the request while its answer is outstanding. Its destructor has to cancel
        // the call, because the argument it points to goes away in the same block.
        Long x = 1;
        StaticAny sx(_stc_long, &x);
        StaticRequest req(a, "fail");
        req.add_in_arg(&sx);
        req.send_deferred();
        EXPECT_EQ(1u, s_orb->pending_records());
    }
    EXPECT_EQ(1, oa->cancels);
    EXPECT_EQ(0u, s_orb->pending_records());
    // The cancelled call never runs.
    s_orb->perform_work();
    EXPECT_TRUE(skel_a.ran.empty());
}

TEST_P(StaticInvoke, UndecodableArgumentsAnswerMarshal)
{
    dovatest::LogCapture errors("Error");
    // One argument where the skeleton reads two.
    Long x = 1;
    StaticAny sx(_stc_long, &x);
    StaticRequest req(a, "add");
    req.add_in_arg(&sx);
    // Fails while the skeleton reads the arguments, before the operation's body, which is why
    // completion is no. The servant still lists "add", since dispatch records the name first.
    req.invoke();
    EXPECT_EQ(raised("MARSHAL", DOVA::Minor::Unspecified, COMPLETED_NO), outcome(req));
    EXPECT_EQ(1, errors.count("Error: cannot decode args in StaticServerRequest"));
    EXPECT_TRUE(skel_a.ran.size() == 1 && skel_a.pings == 0);
}

TEST_P(StaticInvoke, ForwardRequestFromReceiveRequest)
{
    ServerRecorder *s = add_server();
    // From the receive_request point A's interceptor raises a forward to b. The resent request
    // meets the same interceptor, whose count is used up by then, and B serves it.
    s->forward_to = b;
    s->forward_op = "add";
    // Only the first call is forwarded by the interceptor.
    EXPECT_EQ(5, stub_add(a, 2, 3));
    EXPECT_TRUE(skel_a.ran.size() == 1);  // dispatched, but the operation did not run
    EXPECT_EQ(1u, skel_b.ran.size());
    EXPECT_EQ((std::vector<std::string>{A_ID, B_ID}), oa->calls);
    // Answered once by the forward, once by B's reply.
    EXPECT_EQ(1, oa->answers);
}

// ------------------------------------------- static stubs, dynamic servant

// The Calc operations of the skeleton above, served by a dynamic servant:
// the same stubs reach it.
class CalcDyn : public DynamicImplementation {
public:
    // Describes the expected arguments in a list of directions and types, lets the request fill
    // it, then reads and writes the values in place. Extractions rely on the types declared here,
    // in the order of the branches above them.
    void invoke(ServerRequest_ptr req, Environment &) override
    {
        const std::string op = req->op_name();
        NVList_ptr l = new NVList(3);
        auto param = [&](Flags f, TypeCode_ptr tc) { l->add(f)->value()->set_type(tc); };
        if (op == "add") {
            param(ARG_IN, _tc_long);
            param(ARG_IN, _tc_long);
        } else if (op == "echo") {
            param(ARG_IN, _tc_string);
            param(ARG_INOUT, _tc_string);
            param(ARG_OUT, _tc_string);
        } else if (op == "fail") {
            param(ARG_IN, _tc_long);
        } else {
            // The one path on which the list is released here: params() has not been called, and
            // from that call on the list is the request's.
            CORBA::release(l);
            req->exception(new BAD_OPERATION(DOVA::Minor::Unspecified, COMPLETED_NO));
            return;
        }
        // False means the arguments do not fit the list. The caller is answered without further
        // help, so nothing is set and only refused is counted.
        if (!req->params(l)) {
            ++refused;
            return;
        }
        ran.push_back(op);
        Any r;
        if (op == "add") {
            Long x = 0, y = 0;
            *l->item(0)->value() >>= x;
            *l->item(1)->value() >>= y;
            r <<= Long(x + y);
            req->set_result(r);
        } else if (op == "echo") {
            // p points into the list's own values, so both strings are copied before item 1 is
            // overwritten below; reading it afterwards would yield the changed text.
            const char *p = nullptr;
            *l->item(0)->value() >>= p;
            const std::string s(p ? p : "?");
            *l->item(1)->value() >>= p;
            const std::string t(p ? p : "?");
            *l->item(1)->value() <<= (t + "!").c_str();
            *l->item(2)->value() <<= ("out:" + s).c_str();
            r <<= (s + t).c_str();
            req->set_result(r);
        } else {
            // Mirrors the skeleton for 0 and 1: a user exception wrapped in an Any, or a system
            // exception object handed over. Other values set nothing and so return normally.
            Long kind = 0;
            *l->item(0)->value() >>= kind;
            if (kind == 0)
                req->set_exception(oops_any(42, "bad"));
            else if (kind == 1)
                req->exception(new BAD_PARAM(7, COMPLETED_MAYBE));
        }
    }

    static Any oops_any(Long code, const char *why)
    {
        // Describes Oops by hand, with members in the order in which its marshaller writes them.
        // The names and types are duplicated because each member frees its own.
        StructMemberSeq m;
        m.length(2);
        m[0].name = string_dup("code");
        m[0].type = TypeCode::_duplicate(_tc_long);
        m[1].name = string_dup("why");
        m[1].type = TypeCode::_duplicate(_tc_string);
        TypeCode_var tc = TypeCode::create_exception_tc(OOPS_ID, "Oops", m);
        Oops o(code, why);
        StaticAny so(&tc_oops, &o);
        Any a;
        // The TypeCode is passed along with the value because it carries the repository id by
        // which the stub recognises the exception.
        EXPECT_TRUE(a.from_static_any(so, tc.in()));
        return a;
    }

    std::vector<std::string> ran;
    int refused = 0;
};

// A static stub reaches a dynamic servant, across the wire or in the same
// process (the servant then reads and writes the stub's request itself).
class StaticToDynamicBase : public ::testing::Test {
protected:
    // Called from SetUp with the mode. The servant is a member declared before the adapter, so it
    // outlives it.
    void start(MarshalAdapter::Mode mode)
    {
        int argc = 0;
        char *argv[1] = {nullptr};
        orb = ORB_init(argc, argv, "");
        oa.reset(new dovatest::DiiAdapter(orb.in(), mode));
        oa->serve(A_ID, &servant);
        a = dovatest::make_ref(A_ID);
    }
    void TearDown() override
    {
        // The reference and the adapter go first; anything still pending after that would be a
        // record that no request cleaned up.
        a = nullptr;
        oa.reset();
        EXPECT_EQ(0u, orb->pending_records());
    }

    ORB_var orb;
    CalcDyn servant;
    std::unique_ptr<dovatest::DiiAdapter> oa;
    Object_var a;
};

class StaticToDynamic : public StaticToDynamicBase,
                        public ::testing::WithParamInterface<MarshalAdapter::Mode> {
protected:
    void SetUp() override { start(GetParam()); }
};

// A separate fixture for behaviour that exists in one process only; parameterised tests would run
// it across the wire too.
class StaticToDynamicHere : public StaticToDynamicBase {
protected:
    void SetUp() override { start(MarshalAdapter::Collocated); }
};

INSTANTIATE_TEST_SUITE_P(Modes, StaticToDynamic,
                         ::testing::Values(MarshalAdapter::Marshal, MarshalAdapter::Collocated),
                         [](const ::testing::TestParamInfo<MarshalAdapter::Mode> &i) {
                             return std::string(i.param == MarshalAdapter::Marshal ? "Marshal"
                                                                                   : "Collocated");
                         });

// The named-value forms of the static request were once stubs that refused,
// so a static stub could not reach a dynamic servant in its own process.
TEST_P(StaticToDynamic, InInoutOutAndResult)
{
    EXPECT_EQ(9, stub_add(a.in(), 4, 5));

    String_var s("ab"), t("cd"), u, r;
    StaticAny ss(_stc_string, &s.inout()), st(_stc_string, &t.inout()),
        su(_stc_string, &u.out()), sr(_stc_string, &r.out());
    StaticRequest req(a.in(), "echo");
    req.add_in_arg(&ss);
    req.add_inout_arg(&st);
    req.add_out_arg(&su);
    req.set_result(&sr);
    req.invoke();
    ASSERT_EQ("ok", outcome(req));
    EXPECT_STREQ("ab", s.in());
    EXPECT_STREQ("cd!", t.in());
    EXPECT_STREQ("out:ab", u.in());
    EXPECT_STREQ("abcd", r.in());
    // Checks that the calls really reached the dynamic servant and were counted as normal replies.
    EXPECT_EQ((std::vector<std::string>{"add", "echo"}), servant.ran);
    EXPECT_EQ((std::vector<InvokeStatus>{InvOk, InvOk}), oa->statuses);
}

TEST_P(StaticToDynamic, ExceptionsReachTheStub)
{
    try {
        stub_fail(a.in(), 0);
        FAIL() << "no exception";
    } catch (Oops &e) {
        EXPECT_EQ(42, e.code);
        EXPECT_STREQ("bad", e.why.in());
    }
    EXPECT_EQ(DOVA::Minor::Unspecified,
              dovatest::minor_raised<UNKNOWN>([&] { stub_fail(a.in(), 0, nullptr, 0); }));
    EXPECT_EQ(7u, dovatest::minor_raised<BAD_PARAM>([&] { stub_fail(a.in(), 1); }));
    EXPECT_NO_THROW(stub_fail(a.in(), 9));
    StaticRequest unknown(a.in(), "no_such_op");
    unknown.invoke();
    EXPECT_EQ(raised("BAD_OPERATION", DOVA::Minor::Unspecified, COMPLETED_NO),
              outcome(unknown));
    // The servant's exception comes in an Any here, or as octets.
    EXPECT_EQ("42 bad", held_oops(a.in()));
    // Six calls, six statuses. The unknown operation counts as a system exception, which the
    // servant itself sets, and the undeclared Oops is again a user exception for the server.
    EXPECT_EQ((std::vector<InvokeStatus>{InvUsrEx, InvUsrEx, InvSysEx, InvOk, InvSysEx, InvUsrEx}),
              oa->statuses);
}

// In the same process the servant's declared types are checked against the
// stub's (across the wire only the octets travel): a value of another type
// is not handed over.
TEST_F(StaticToDynamicHere, ValuesOfOtherTypesAreRefused)
{
    String_var x("1"), y("2");
    Long r = 0;
    StaticAny sx(_stc_string, &x.inout()), sy(_stc_string, &y.inout()), sr(_stc_long, &r);
    StaticRequest args(a.in(), "add");
    args.add_in_arg(&sx);
    args.add_in_arg(&sy);
    // Two strings where the servant declares longs: params() refuses them and the operation does
    // not run, so completion is no.
    args.set_result(&sr);
    args.invoke();
    EXPECT_EQ(raised("MARSHAL", 0, COMPLETED_NO), outcome(args));
    EXPECT_EQ(1, servant.refused);

    // A result of another type cannot be taken either.
    Long i = 1, j = 2;
    String_var wrong;
    // Here the arguments fit and the addition runs, but its long cannot be put into the stub's
    // string. The work is done by then, hence COMPLETED_YES below.
    StaticAny si(_stc_long, &i), sj(_stc_long, &j), sw(_stc_string, &wrong.out());
    StaticRequest result(a.in(), "add");
    result.add_in_arg(&si);
    result.add_in_arg(&sj);
    result.set_result(&sw);
    result.invoke();
    EXPECT_EQ(raised("MARSHAL", 0, COMPLETED_YES), outcome(result));

    // Nor a list whose directions differ from the stub's.
    StaticRequest dirs(a.in(), "add");
    dirs.add_in_arg(&si);
    // The types are right, but the stub says inout where the servant declares in. Directions count
    // as part of the match, and params() refuses a second time.
    dirs.add_inout_arg(&sj);
    dirs.invoke();
    EXPECT_EQ(raised("MARSHAL", 0, COMPLETED_NO), outcome(dirs));
    EXPECT_EQ(2, servant.refused);
    EXPECT_EQ(std::vector<std::string>{"add"}, servant.ran);
}

// Results that cannot be written must not be reported as a success.
TEST(StaticServer, UnwritableResultsAnswerSystemException)
{
    int argc = 0;
    char *argv[1] = {nullptr};
    ORB_ptr orb = ORB_init(argc, argv, "");
    // Releases the ORB on every way out, also after a fatal failure. Declared before the adapter
    // and the references, it is destroyed after them.
    struct OrbRelease {
        ORB_ptr o;
        ~OrbRelease() { CORBA::release(o); }
    } orb_release{orb};
    MarshalAdapter oa(orb, MarshalAdapter::Marshal);
    Calc_skel skel;
    Object_var a = dovatest::make_ref(A_ID);
    oa.serve(A_ID, &skel);
    // Makes the adapter reject the results, after the operation has already run. The stub
    // therefore has to see MARSHAL with COMPLETED_YES, so that it does not take the call for one
    // that can be repeated.
    oa.refuse_results = true;
    dovatest::LogCapture errors("Error");
    StaticRequest *req = nullptr;
    try {
        stub_add(a.in(), 1, 2, &req);
        FAIL() << "no exception";
    } catch (MARSHAL &e) {
        EXPECT_EQ(DOVA::Minor::Unspecified, e.minor());
        EXPECT_EQ(COMPLETED_YES, e.completed());
    }
    CORBA::release(req);
    EXPECT_EQ(std::vector<InvokeStatus>{InvSysEx}, oa.statuses);
    EXPECT_EQ(1, errors.count("Error: cannot set out args in StaticServerRequest"));
}

// ----------------------------------------------------- dispatchers alone

struct CountingDispatcher : StaticInterfaceDispatcher {
    CountingDispatcher(const char *n, std::vector<std::string> *l, int *d)
        : name(n), log(l), deleted(d)
    {
    }
    ~CountingDispatcher() override { ++*deleted; }
    bool dispatch(StaticServerRequest *req, Environment &) override
    {
        // strcmp gives 0 for equal strings, so the condition holds when the operation matches
        // neither name.
        if (strcmp(req->op_name(), "shared") && strcmp(req->op_name(), name.c_str()))
            return false;
        log->push_back(name + ":" + req->op_name());
        if (req->read_args())
            req->write_results();
        return true;
    }
    std::string name;
    std::vector<std::string> *log;
    int *deleted;
};

struct TwoInterfaces : StaticMethodDispatcher {
    TwoInterfaces(std::vector<std::string> *l, int *d)
    {
        // The base class becomes the owner. The order of the calls is the order in which the
        // dispatchers are asked.
        register_dispatcher(new CountingDispatcher("first", l, d));
        register_dispatcher(new CountingDispatcher("second", l, d));
    }
};

TEST(StaticDispatch, FirstRegisteredWinsAndEachIsDeletedOnce)
{
    int argc = 0;
    char *argv[1] = {nullptr};
    ORB_ptr orb = ORB_init(argc, argv, "");
    struct OrbRelease {
        ORB_ptr o;
        ~OrbRelease() { CORBA::release(o); }
    } orb_release{orb};
    std::vector<std::string> log;
    int deleted = 0;
    {
        MarshalAdapter oa(orb, MarshalAdapter::Marshal);
        TwoInterfaces servant(&log, &deleted);
        Object_var a = dovatest::make_ref(A_ID);
        oa.serve(A_ID, &servant);
        // Both dispatchers accept "shared", and the first one takes it; "second" is declined by
        // the first and passed on; "neither" is declined by both. The inner block destroys the
        // servant, after which both deletions can be counted.
        for (const char *op : {"shared", "second", "first", "neither"}) {
            StaticRequest req(a.in(), op);
            req.invoke();
            if (!strcmp(op, "neither"))
                EXPECT_EQ(raised("BAD_OPERATION", DOVA::Minor::Unspecified, COMPLETED_NO),
                          outcome(req));
            else
                EXPECT_EQ("ok", outcome(req));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"first:shared", "second:second", "first:first"}), log);
    EXPECT_EQ(2, deleted);
}

// ---------------------------------------------------- argument transfer

TEST(StaticRequestArgs, CopyMatchesMaskedListsAndRefusesMismatches)
{
    int argc = 0;
    char *argv[1] = {nullptr};
    ORB_ptr orb = ORB_init(argc, argv, "");
    struct OrbRelease {
        ORB_ptr o;
        ~OrbRelease() { CORBA::release(o); }
    } orb_release{orb};
    Object_var a = dovatest::make_ref(A_ID);
    Long i1 = 1, o1 = 0, io1 = 3, i2 = 4;
    StaticAny si1(_stc_long, &i1), so1(_stc_long, &o1), sio1(_stc_long, &io1),
        si2(_stc_long, &i2);
    StaticRequest req(a.in(), "op");
    req.add_in_arg(&si1);
    req.add_out_arg(&so1);
    req.add_inout_arg(&sio1);
    req.add_in_arg(&si2);

    // A list of the in and inout arguments only matches the full list.
    Long d1 = 0, d2 = 0, d3 = 0;
    StaticAny t1(_stc_long, &d1), t2(_stc_long, &d2), t3(_stc_long, &d3);
    // 1 marks an in argument and 4 an inout one. The request holds in, out, inout, in; without the
    // out argument that is 1, 4, 1, so the three targets receive the values 1, 3 and 4.
    t1.flags(1);
    t2.flags(4);
    t3.flags(1);
    StaticAnyList ins = {&t1, &t2, &t3};
    Context_ptr ctx = nullptr;
    EXPECT_TRUE(req.get_in_args(&ins, ctx));
    EXPECT_EQ(1, d1);
    EXPECT_EQ(3, d2);
    EXPECT_EQ(4, d3);

    // Masked flags that differ in one position.
    t2.flags(1);
    // The middle entry now says in while the request has inout there, which is enough to refuse
    // the whole list.
    EXPECT_FALSE(req.get_in_args(&ins, ctx));
    // Too few entries.
    StaticAnyList shorter = {&t1};
    // The mask 5 is 1 | 4, which selects in and inout. Three arguments pass it, and the list
    // offers room for one.
    EXPECT_FALSE(StaticRequest::copy(&shorter, req.arguments(), 5));

    // No arguments and no context: nothing is written.
    StaticRequest empty(a.in(), "op");
    Buffer buf(16);
    DOVA::CDREncoder ec(&buf, false);
    // Succeeding with an empty buffer matters: a call without arguments must not put padding on
    // the wire.
    EXPECT_TRUE(empty.get_in_args(&ec));
    EXPECT_EQ(0u, buf.length());
    EXPECT_STREQ("static", empty.type());
}

// The outcome of a call as named values, for another request kind that
// takes it over in that form.
TEST(StaticRequestArgs, OutcomeAsNamedValues)
{
    int argc = 0;
    char *argv[1] = {nullptr};
    ORB_var orb = ORB_init(argc, argv, "");
    Object_var a = dovatest::make_ref(A_ID);
    Long i = 1, o = 2, io = 3, r = 4;
    StaticAny si(_stc_long, &i), so(_stc_long, &o), sio(_stc_long, &io), sr(_stc_long, &r);
    StaticRequest req(a.in(), "op");
    req.add_in_arg(&si);
    req.add_out_arg(&so);
    req.add_inout_arg(&sio);
    req.set_result(&sr);

    // Makes entries that have a direction but no type, so the request decides what goes into them.
    // The caller owns the list.
    auto list = [](std::vector<Flags> flags) {
        NVList_ptr l = new NVList;
        for (Flags f : flags)
            l->add(f);
        return l;
    };
    NVList_var l = list({ARG_IN, ARG_OUT, ARG_INOUT});
    Any res;
    Exception *ex = nullptr;
    // Copies the current values: the result 4 into res, and 2 and 3 into the out and inout
    // entries. Entry 0 stays empty, so extracting from it fails further down.
    ASSERT_TRUE(req.get_out_args(&res, l.in(), ex));
    EXPECT_EQ(nullptr, ex);
    Long v = 0;
    EXPECT_TRUE(res >>= v);
    EXPECT_EQ(4, v);
    EXPECT_FALSE(*l->item(0)->value() >>= v);  // in-values are not part of it
    EXPECT_TRUE(*l->item(1)->value() >>= v);
    EXPECT_EQ(2, v);
    EXPECT_TRUE(*l->item(2)->value() >>= v);
    EXPECT_EQ(3, v);

    // Lists that do not match the arguments, or entries of another type.
    NVList_var fewer = list({ARG_IN, ARG_OUT});
    // No result is asked for with the null, but the number of entries must still agree; the list
    // that follows has the right number in the wrong order.
    EXPECT_FALSE(req.get_out_args(nullptr, fewer.in(), ex));
    NVList_var turned = list({ARG_IN, ARG_INOUT, ARG_OUT});
    EXPECT_FALSE(req.get_out_args(nullptr, turned.in(), ex));
    NVList_var typed = list({ARG_IN, ARG_OUT, ARG_INOUT});
    // An entry that already has a type must fit the argument; a long is not stored in one set up
    // for a string.
    typed->item(1)->value()->set_type(_tc_string);
    EXPECT_FALSE(req.get_out_args(nullptr, typed.in(), ex));

    // An exception held is handed out instead.
    req.exception(new TRANSIENT(2, COMPLETED_MAYBE));
    ASSERT_TRUE(req.get_out_args(&res, fewer.in(), ex));
    // The exception handed out belongs to the caller, and this pointer frees it.
    std::unique_ptr<Exception> hold(ex);
    ASSERT_NE(nullptr, TRANSIENT::_downcast(ex));
    EXPECT_EQ(2u, TRANSIENT::_downcast(ex)->minor());
}

// A reply whose user exception data are cut short fails to decode at the
// stub, not before.
TEST(StaticRequestArgs, TruncatedUserExceptionFailsCleanly)
{
    int argc = 0;
    char *argv[1] = {nullptr};
    ORB_ptr orb = ORB_init(argc, argv, "");
    struct OrbRelease {
        ORB_ptr o;
        ~OrbRelease() { CORBA::release(o); }
    } orb_release{orb};
    Object_var a = dovatest::make_ref(A_ID);
    Buffer buf(64);
    {
        DOVA::CDREncoder ec(&buf, false, dovatest::foreign_byteorder());
        ec.put_string(OOPS_ID);
        ec.put_long(42);  // the string member is missing
    }
    DOVA::CDRDecoder dc(&buf, false, dovatest::foreign_byteorder());
    StaticRequest req(a.in(), "fail");
    // TRUE says that the reply is a user exception. Only its id is read here, as the request has
    // no table to decode the members with; they are decoded when the stub rethrows with its own
    // table, and that is where the missing string shows.
    ASSERT_TRUE(req.set_out_args(&dc, TRUE));
    EXPECT_STREQ(OOPS_ID, req.exception()->_repoid());
    EXPECT_THROW(DOVA::rethrow_static_request_exception(req, calc_exceptions, 1), MARSHAL);

    // A reply that does not even hold a repository id.
    Buffer bad(8);
    // One octet cannot hold the length of a string, so not even the id can be read and the failure
    // shows at once.
    bad.put(Octet(0xff));
    DOVA::CDRDecoder dc2(&bad, false);
    StaticRequest req2(a.in(), "fail");
    EXPECT_FALSE(req2.set_out_args(&dc2, TRUE));
}

}  // namespace

// The library's own interceptors on static calls: each hook logs itself and
// may stop the call.
struct OwnClient : Interceptor::ClientInterceptor {
    std::vector<std::string> *log;
    std::string abort_at;
    // Constructing one is enough to have its hooks called; there is no separate registration in
    // the tests.
    explicit OwnClient(std::vector<std::string> *l) : ClientInterceptor(5), log(l) {}
    // Logs before deciding, so the hook that stops a call is still visible in the log. The
    // comparison is by content, as abort_at is a std::string.
    Interceptor::Status hit(const char *hook, Interceptor::LWRequest_ptr r)
    {
        CORBA::String_var op = r->operation();
        log->push_back(std::string("own:") + hook + " " + op.in());
        return abort_at == hook ? Interceptor::STATUS_ABORT : Interceptor::STATUS_CONTINUE;
    }
    Interceptor::Status initialize_request(Interceptor::LWRequest_ptr r, Environment *) override
    {
        return hit("init", r);
    }
    Interceptor::Status after_marshal(Interceptor::LWRequest_ptr r, Environment *) override
    {
        return hit("after", r);
    }
    Interceptor::Status before_unmarshal(Interceptor::LWRequest_ptr r, Environment *) override
    {
        return hit("before", r);
    }
    Interceptor::Status finish_request(Interceptor::LWRequest_ptr r, Environment *) override
    {
        return hit("finish", r);
    }
};

// The server-side counterpart. Its entries leave out the operation name, and it shares the log
// with the client side so that the two can be ordered against each other.
struct OwnServer : Interceptor::ServerInterceptor {
    std::vector<std::string> *log;
    std::string abort_at;
    explicit OwnServer(std::vector<std::string> *l) : ServerInterceptor(5), log(l) {}
    Interceptor::Status hit(const char *hook)
    {
        log->push_back(std::string("own-server:") + hook);
        return abort_at == hook ? Interceptor::STATUS_ABORT : Interceptor::STATUS_CONTINUE;
    }
    Interceptor::Status initialize_request(Interceptor::LWServerRequest_ptr, Environment *) override
    {
        return hit("init");
    }
    Interceptor::Status after_unmarshal(Interceptor::LWServerRequest_ptr, Environment *) override
    {
        return hit("after");
    }
    Interceptor::Status before_marshal(Interceptor::LWServerRequest_ptr, Environment *) override
    {
        return hit("before");
    }
    Interceptor::Status finish_request(Interceptor::LWServerRequest_ptr, Environment *) override
    {
        return hit("finish");
    }
};

TEST_P(StaticInvoke, OwnInterceptorsRunOnBothSidesInOrder)
{
    add_client("pi");
    OwnClient own(&log);
    OwnServer srv(&log);
    EXPECT_EQ(7, stub_add(a, 3, 4));
    // The four server hooks sit between the client's init and after because the adapter runs the
    // up-call within the sending. The portable interceptor encloses init at the start, but hears
    // the reply before the library's own finish.
    EXPECT_EQ((std::vector<std::string>{
                  "pi:send_request", "own:init add", "own-server:init", "own-server:after",
                  "own-server:before", "own-server:finish", "own:after add", "own:before add",
                  "pi:receive_reply", "own:finish add"}),
              log);
    // A one-way call: the two hooks around the sending.
    log.clear();
    // Leaves the client's hooks alone in the log for the one-way call. In that form the library's
    // init comes before the portable send_request, the reverse of the two-way order above.
    srv.deactivate();
    {
        Long x = 1;
        StaticAny sx(_stc_long, &x);
        StaticRequest req(a, "note");
        req.add_in_arg(&sx);
        req.oneway();
    }
    EXPECT_EQ((std::vector<std::string>{"own:init note", "pi:send_request", "pi:receive_other",
                                        "own:after note"}),
              log);
}

TEST_P(StaticInvoke, OwnInterceptorsStopStaticCalls)
{
    OwnClient own(&log);
    // The later the hook, the more has happened: stopping at init prevents the up-call, while from
    // after on the servant has already run. Hooks behind the one that stops the call are not
    // reached.
    const struct {
        const char *abort_at;
        size_t ran;  // up-calls the servant saw
        std::vector<std::string> hooks;
    } cases[] = {
        // Nothing is sent, and nothing is left at the ORB.
        {"init", 0, {"own:init add"}},
        {"after", 1, {"own:init add", "own:after add"}},
        // The answer is not read: the call ends without an outcome.
        {"before", 1, {"own:init add", "own:after add", "own:before add"}},
        {"finish", 1, {"own:init add", "own:after add", "own:before add", "own:finish add"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.abort_at);
        own.abort_at = c.abort_at;
        log.clear();
        skel_a.ran.clear();
        StaticRequest *req = nullptr;
        // A stopped call raises nothing, so the stub returns normally and its value says nothing
        // about success. The request is kept to show that it holds no exception and left no record
        // at the ORB.
        stub_add(a, 3, 4, &req);
        EXPECT_EQ(c.hooks, log);
        EXPECT_EQ(c.ran, skel_a.ran.size());
        EXPECT_EQ(nullptr, req->exception());
        CORBA::release(req);
        EXPECT_EQ(0u, s_orb->pending_records());
    }
}

TEST_P(StaticInvoke, OwnServerInterceptorStopsTheUpCallButNotTheAnswer)
{
    OwnServer srv(&log);
    const struct {
        const char *abort_at;
        bool ran;  // the operation ran
        std::vector<std::string> hooks;
    } cases[] = {
        // Stopped before the operation: no later server hook runs.
        {"init", false, {"own-server:init"}},
        {"after", false, {"own-server:init", "own-server:after"}},
        // Stopped after it: the results still go back, finish does not run.
        {"before", true, {"own-server:init", "own-server:after", "own-server:before"}},
    };
    // Without the up-call the caller gets 0, the value that the result variables start with in
    // stub and skeleton. Stopping at "before" comes too late to change the answer, so 3 + 4 still
    // arrives as 7.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.abort_at);
        srv.abort_at = c.abort_at;
        log.clear();
        // An answer comes back (no exception is raised).
        EXPECT_EQ(c.ran ? 7 : 0, stub_add(a, 3, 4));
        EXPECT_EQ(c.hooks, log);
    }
}
