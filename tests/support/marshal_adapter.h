// A test object adapter that does what a remote adapter does, in one
// process: the request's in-arguments are encoded with a CDR encoder of the
// byte order opposite to the machine's, the server request of the target's
// static skeleton is built from that buffer, and the results or the
// exception go back through another such buffer into the waiting request.
// In collocated mode it hands the caller's request to the skeleton as it
// is.  Scripted answers (forward, addressing disposition, system
// exceptions) replace the skeleton for chosen calls.
#ifndef DOVA_TESTS_MARSHAL_ADAPTER_H
#define DOVA_TESTS_MARSHAL_ADAPTER_H

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dova/adapter.h>
#include <dova/buffer.h>
#include <dova/dispatch.h>
#include <dova/except.h>
#include <dova/object.h>
#include <dova/orb.h>
#include <dova/static_request.h>

namespace dovatest {

// The byte order opposite to the machine's.
CORBA::ByteOrder foreign_byteorder();

// A reference without profiles (so the ORB counts it as local) whose IOR
// carries repoid; the adapter serves it by that id.
CORBA::Object_ptr make_ref(const char *repoid);

// Octets left in b after the in-arguments are the operation context: ctx
// gets a new context read from dc (nil when nothing is left).  False when
// they are not a context.
bool read_trailing_context(CORBA::DataDecoder &dc, CORBA::Buffer &b, CORBA::Context_ptr &ctx);

// The server half of a call that crossed the wire.
class WireRequest : public CORBA::ORBRequest {
public:
    WireRequest(const char *op, const CORBA::Buffer &in, CORBA::ByteOrder bo);
    ~WireRequest() override;

    const char *op_name() override { return _op.c_str(); }
    CORBA::Boolean get_in_args(CORBA::DataEncoder *ec) override;
    CORBA::Boolean get_in_args(CORBA::StaticAnyList *iargs, CORBA::Context_ptr &ctx) override;
    CORBA::Boolean get_in_args(CORBA::NVList_ptr, CORBA::Context_ptr &) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_out_args(CORBA::DataEncoder *ec, CORBA::Boolean &is_except) override;
    CORBA::Boolean get_out_args(CORBA::StaticAny *, CORBA::StaticAnyList *,
                                CORBA::Exception *&) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_out_args(CORBA::Any *, CORBA::NVList_ptr, CORBA::Exception *&) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean set_out_args(CORBA::DataDecoder *, CORBA::Boolean) override
    {
        return CORBA::FALSE;
    }
    void set_out_args(CORBA::Exception *ex) override;
    CORBA::Boolean set_out_args(CORBA::StaticAny *res, CORBA::StaticAnyList *oargs) override;
    CORBA::Boolean set_out_args(CORBA::Any *, CORBA::NVList_ptr) override { return CORBA::FALSE; }
    CORBA::Boolean copy_out_args(CORBA::ORBRequest *) override { return CORBA::FALSE; }
    CORBA::Boolean copy_in_args(CORBA::ORBRequest *) override { return CORBA::FALSE; }
    const char *type() override { return "wire"; }

    CORBA::Buffer &reply() { return _out; }
    bool is_except() const { return _is_except; }
    bool results_written() const { return _written; }

    // Test knob: the results cannot be written.
    bool refuse_results = false;

private:
    std::string _op;
    CORBA::Buffer _in;
    CORBA::Buffer _out;
    CORBA::ByteOrder _bo;
    bool _is_except = false;
    bool _written = false;
};

// What the test adapters share: registration with the ORB, scripted
// answers, two-way calls served later from a dispatcher timer, and
// cancellation.  A subclass serves the calls nobody scripted.
class ScriptedAdapter : public CORBA::ObjectAdapter, public CORBA::DispatcherCallback {
public:
    enum Mode {
        Marshal,     // both ways through CDR in the foreign byte order
        Collocated   // the caller's request goes to the servant directly
    };

    // Registers itself with orb.
    explicit ScriptedAdapter(CORBA::ORB_ptr orb, Mode m = Marshal);
    ~ScriptedAdapter() override;

    // The next `times` calls to repoid (-1: every call) get this answer
    // instead of the servant's.  ex: the system exception of InvSysEx.
    void script(const char *repoid, CORBA::InvokeStatus st, CORBA::Object_ptr fwd = nullptr,
                const CORBA::SystemException *ex = nullptr, int times = 1, CORBA::Short ad = 0);
    void clear_scripts() { _scripts.clear(); }

    CORBA::Boolean has_object(CORBA::Object_ptr obj) override;
    CORBA::Boolean is_local() const override { return CORBA::TRUE; }
    CORBA::Boolean invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                          CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                          CORBA::Boolean response_exp) override;
    CORBA::Boolean bind(CORBA::ORBInvokeRec *, const char *, const CORBA::ObjectTag &,
                        CORBA::Address *) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target) override;
    CORBA::Object_ptr skeleton(CORBA::Object_ptr) override { return nullptr; }
    void cancel(CORBA::ORBInvokeRec *rec) override;
    void shutdown(CORBA::Boolean) override {}

    void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;

    // Configuration.
    Mode mode;
    bool later = false;           // two-way calls are served from a dispatcher timer
    bool refuse_results = false;  // the wire request cannot take the results
    bool history = true;          // keep calls and statuses (off for benchmarks)

    // What happened.
    int invokes = 0;
    int cancels = 0;
    std::vector<std::string> calls;             // repository id of each invoke, in order
    std::vector<CORBA::InvokeStatus> statuses;  // status of each servant answer
    size_t wire_bytes_in = 0;                   // size of the last in-argument encoding

protected:
    struct Script {
        CORBA::InvokeStatus st;
        ObjVar<CORBA::Object> fwd;
        std::unique_ptr<CORBA::SystemException> ex;
        int times;
        CORBA::Short ad;
        bool raw = false;  // answered with the reply octets as they are
        CORBA::Buffer reply;
    };
    struct Pending {
        CORBA::ORBInvokeRec *rec;
        ObjVar<CORBA::Object> target;
        CORBA::ORBRequest *req;
    };

    // A servant serves the repository id.
    virtual bool has_servant(const std::string &id) const = 0;
    // Each call, as invoke() takes it.
    virtual void note_invoke(CORBA::ORBRequest *, bool /*response_exp*/) {}
    // Serves a call no script answered (now, or from the timer).
    virtual void serve_now(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                           CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                           bool response_exp) = 0;
    // The answer to a one-way call (the ORB frees its record then).
    void answer_oneway(CORBA::ORBInvokeRec *rec, CORBA::ORBRequest *req);
    // Puts ex into the caller's request the way this adapter carries it.
    virtual void deliver_exception(CORBA::ORBRequest *req, const CORBA::Exception &ex);

    // Answers the call from the first script left for id; false if none.
    bool run_script(CORBA::ORBInvokeRec *rec, const std::string &id, CORBA::ORBRequest *req,
                    bool response_exp);
    // Delivers reply octets (foreign byte order) to the caller's request;
    // false when it cannot take them (the caller then holds MARSHAL).
    bool deliver(CORBA::ORBRequest *req, CORBA::Buffer &reply, bool is_except);

    CORBA::ORB_ptr _orb;
    std::multimap<std::string, std::shared_ptr<Script>> _scripts;
    std::deque<Pending> _pending;
    // The call being served now: its one-way flag and the caller's request.
    bool _cur_response_exp = true;
    CORBA::ORBRequest *_cur_client = nullptr;
};

class MarshalAdapter : public ScriptedAdapter {
public:
    explicit MarshalAdapter(CORBA::ORB_ptr orb, Mode mode = Marshal);
    ~MarshalAdapter() override;

    // Serves references whose IOR (the forward one while forwarded) has
    // this repository id; the servant is not owned.
    void serve(const char *repoid, CORBA::StaticImplementation *servant);

    const char *get_oaid() const override { return "marshal-test"; }
    void answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                       CORBA::ORBRequest *req, CORBA::InvokeStatus status) override;

    // What happened.
    int answers = 0;  // answers the skeletons' requests gave

private:
    bool has_servant(const std::string &id) const override { return _servants.count(id) != 0; }
    void serve_now(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target, CORBA::ORBRequest *req,
                   CORBA::Principal_ptr pr, bool response_exp) override;

    std::map<std::string, CORBA::StaticImplementation *> _servants;
};

}  // namespace dovatest

#endif
