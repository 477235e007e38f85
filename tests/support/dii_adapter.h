// A test object adapter for dynamic servants that does what a remote
// adapter does, in one process: the caller's in-arguments (and operation
// context) are encoded with a CDR encoder of the byte order opposite to the
// machine's, the servant's ServerRequest reads them from that buffer into
// its own typed list, and the results or the exception go back through
// another such buffer into the waiting request (in collocated mode the
// servant works on the caller's request itself).  Scripted answers (forward,
// addressing disposition, system exceptions, raw reply octets as a peer
// would send them) replace the servant for chosen calls.
#ifndef DOVA_TESTS_DII_ADAPTER_H
#define DOVA_TESTS_DII_ADAPTER_H

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dova/adapter.h>
#include <dova/buffer.h>
#include <dova/dispatch.h>
#include <dova/dsi.h>
#include <dova/except.h>
#include <dova/object.h>
#include <dova/orb.h>

#include "marshal_adapter.h"

namespace dovatest {

// The server half of a dynamic call that crossed the wire.
class DynWireRequest : public CORBA::ORBRequest {
public:
    DynWireRequest(const char *op, const CORBA::Buffer &in, CORBA::ByteOrder bo);
    ~DynWireRequest() override;

    const char *op_name() override { return _op.c_str(); }
    CORBA::Boolean get_in_args(CORBA::DataEncoder *ec) override;
    CORBA::Boolean get_in_args(CORBA::StaticAnyList *, CORBA::Context_ptr &) override
    {
        return CORBA::FALSE;
    }
    // Reads the in and inout entries as the types of their Anys; octets
    // left after them are the operation context.
    CORBA::Boolean get_in_args(CORBA::NVList_ptr iargs, CORBA::Context_ptr &ctx) override;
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
    CORBA::Boolean set_out_args(CORBA::StaticAny *, CORBA::StaticAnyList *) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean set_out_args(CORBA::Any *res, CORBA::NVList_ptr oargs) override;
    CORBA::Boolean copy_out_args(CORBA::ORBRequest *) override { return CORBA::FALSE; }
    CORBA::Boolean copy_in_args(CORBA::ORBRequest *) override { return CORBA::FALSE; }
    const char *type() override { return "dynwire"; }

    CORBA::Buffer &reply() { return _out; }
    bool is_except() const { return _is_except; }

    bool refuse_results = false;

private:
    std::string _op;
    CORBA::Buffer _in;
    CORBA::Buffer _out;
    CORBA::ByteOrder _bo;
    bool _is_except = false;
};

class DiiAdapter : public ScriptedAdapter {
public:
    explicit DiiAdapter(CORBA::ORB_ptr orb, Mode m = Marshal);
    ~DiiAdapter() override;

    // Serves references whose IOR (the forward one while forwarded) has
    // this repository id; the servant is not owned.
    void serve(const char *repoid, CORBA::DynamicImplementation *servant);
    // The next call to repoid is answered with these reply octets (in the
    // foreign byte order), as a peer would send them.
    void script_raw(const char *repoid, CORBA::InvokeStatus st, const CORBA::Buffer &reply);

    const char *get_oaid() const override { return "dii-test"; }
    void answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                       CORBA::ORBRequest *req, CORBA::InvokeStatus status) override;

    bool hold_oneways = false;    // keep the caller's request of one-way calls

    // The requests kept by hold_oneways (one reference each).
    std::vector<CORBA::ORBRequest *> held;

    int oneways = 0;

private:
    bool has_servant(const std::string &id) const override { return _servants.count(id) != 0; }
    void note_invoke(CORBA::ORBRequest *req, bool response_exp) override;
    void serve_now(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target, CORBA::ORBRequest *req,
                   CORBA::Principal_ptr pr, bool response_exp) override;

    std::map<std::string, CORBA::DynamicImplementation *> _servants;
};

// The user exception of the test servant: IDL:test/Oops:1.0 { long code; }.
extern const char *const OOPS_ID;
CORBA::TypeCode_ptr oops_tc();  // a new reference
CORBA::Any oops_any(CORBA::Long code);

// A dynamic servant with a handful of operations:
//   long add(in long a, in long b)
//   void swap(inout string s, out long len)      s reversed, len its length
//   void oops(in long code) raises (Oops)
//   void sys()           raises NO_PERMISSION (minor 7, COMPLETED_YES)
//   string ctx() context("user", "sh*")           "user=...;shell=..." of the context
//   long silent()        never reads its parameters
//   long both(in long a) set_exception (Oops 1), then set_result
//   long owning(in long a)  set_exception, then result(Any*): the result wins
//   any other operation  BAD_OPERATION (minor 0, COMPLETED_NO)
class CalcServant : public CORBA::DynamicImplementation {
public:
    void invoke(CORBA::ServerRequest_ptr req, CORBA::Environment &env) override;

    std::vector<std::string> ops;  // operations whose body ran
    int params_failed = 0;         // params returned false
};

}  // namespace dovatest

#endif
