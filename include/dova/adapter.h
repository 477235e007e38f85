// The protocol between the ORB and the places that own objects: the object
// adapter interface, the request interface every request kind implements,
// the callback through which a waiting party hears of an answer, and the
// answer vocabulary they share.
#ifndef DOVA_ADAPTER_H
#define DOVA_ADAPTER_H

#include <vector>

#include <dova/types.h>
#include <dova/magic.h>
#include <dova/sequence.h>
#include <dova/iop.h>

namespace DOVA {
class Refusal;
}

namespace CORBA {

class ORBInvokeRec;
class ORBRequest;
class StaticAny;
class NVList;
typedef NVList *NVList_ptr;
typedef Context *Context_ptr;
typedef Principal *Principal_ptr;

typedef std::vector<StaticAny *> StaticAnyList;

// The object tag of a bind: which object of a repository id is meant; an
// empty tag means any.
typedef SequenceTmpl<Octet, 3> ObjectTag;

enum InvokeStatus {
    InvOk = 0,        // normal reply; the results are in the request
    InvForward = 1,   // location forward; the answer object is the new target
    InvSysEx = 2,     // system exception, held by the request
    InvUsrEx = 3,     // user exception, held by the request
    InvAddrDisp = 4   // another GIOP addressing disposition is asked for
};

enum LocateStatus {
    LocUnknown = 0,   // object unknown (bind: nothing bound)
    LocHere = 1,      // object here (bind: the answer object is the bound one)
    LocForward = 2,   // object elsewhere; the answer object is the target
    LocAddrDisp = 3   // another addressing disposition is asked for
};

enum RequestType {
    ReqInvoke = 0,
    ReqBind = 1,
    ReqLocate = 2,
    ReqNone = 3       // not initialised, or freed
};

// Every object adapter implements this for the ORB.  The ORB keeps the
// adapters in registration order and never deletes one.  An adapter answers
// every record it took exactly once (ORB::answer_invoke, answer_locate or
// answer_bind), at once or later from the dispatcher.  A record it keeps
// past the call that handed it over it holds (ORB::hold_record) until it is
// done with it; a record it does not hold is gone after a cancel, and a
// one-way record once invoke returns.
class ObjectAdapter {
public:
    virtual const char *get_oaid() const = 0;
    virtual Boolean has_object(Object_ptr obj) = 0;
    virtual Boolean is_local() const = 0;

    virtual Boolean invoke(ORBInvokeRec *rec, Object_ptr target, ORBRequest *req,
                           Principal_ptr pr, Boolean response_exp = TRUE) = 0;
    // True when the adapter took the bind and will answer it.
    virtual Boolean bind(ORBInvokeRec *rec, const char *repoid, const ObjectTag &tag,
                         Address *addr) = 0;
    virtual Boolean locate(ORBInvokeRec *rec, Object_ptr target) = 0;
    // For a local adapter: a new reference to the in-process object that
    // serves obj, or nil.
    virtual Object_ptr skeleton(Object_ptr obj) = 0;
    virtual void cancel(ORBInvokeRec *rec) = 0;
    // Stop serving; with wait, call ORB::answer_shutdown once finished.
    virtual void shutdown(Boolean wait_for_completion) = 0;
    // From the server request the adapter made, when it is destroyed.
    virtual void answer_invoke(ORBInvokeRec *rec, Object_ptr target, ORBRequest *req,
                               InvokeStatus status) = 0;

    virtual ~ObjectAdapter();
};

// Arguments and results of one operation, whatever the request kind (DII,
// static, GIOP, local).  Transfer operations report failure by returning
// false.  Holds exactly one service-context list, used for the request's
// contexts and for the reply's alike.
class ORBRequest : public ServerlessObject {
public:
    ORBRequest() {}
    virtual ~ORBRequest();

    virtual const char *op_name() = 0;

    // In and inout arguments, in order.
    virtual Boolean get_in_args(DataEncoder *ec) = 0;
    virtual Boolean get_in_args(StaticAnyList *iargs, Context_ptr &ctx) = 0;
    virtual Boolean get_in_args(NVList_ptr iargs, Context_ptr &ctx) = 0;

    // Result, out and inout arguments, or the exception.
    virtual Boolean get_out_args(DataEncoder *ec, Boolean &is_except) = 0;
    virtual Boolean get_out_args(StaticAny *res, StaticAnyList *oargs, Exception *&ex) = 0;
    virtual Boolean get_out_args(Any *res, NVList_ptr oargs, Exception *&ex) = 0;

    virtual Boolean set_out_args(DataDecoder *dc, Boolean is_except) = 0;
    // Hold a copy of ex as the answer (no result).
    virtual void set_out_args(Exception *ex) = 0;
    virtual Boolean set_out_args(StaticAny *res, StaticAnyList *oargs) = 0;
    virtual Boolean set_out_args(Any *res, NVList_ptr oargs) = 0;

    // Take over the other's results or exception together with its service
    // contexts; true at once when other is this request.
    virtual Boolean copy_out_args(ORBRequest *other) = 0;
    virtual Boolean copy_in_args(ORBRequest *other) = 0;

    // "local" (DII), "static", "giop", ...
    virtual const char *type() = 0;

    // Why a transfer that read a peer's octets returned false: the
    // refusal of the decoder it read with, or null when none is known.
    virtual const DOVA::Refusal *refusal() { return nullptr; }

    IOP::ServiceContextList *context() { return &_svc; }
    void context(IOP::ServiceContextList *list) { _svc = *list; }
    void copy_svc(ORBRequest *other)
    {
        if (other != this)
            _svc = other->_svc;
    }

    static ORBRequest *_duplicate(ORBRequest *r)
    {
        if (r)
            r->_ref();
        return r;
    }
    static ORBRequest *_nil() { return nullptr; }

private:
    ORBRequest(const ORBRequest &) = delete;
    ORBRequest &operator=(const ORBRequest &) = delete;

    IOP::ServiceContextList _svc;
};

inline void release(ORBRequest *r)
{
    if (r && r->_deref())
        delete r;
}

// Told of an answer to a record it asked for.  The ORB calls only notify,
// once per answer, after the answer is stored in the record.
class ORBCallback {
public:
    enum Event { CbInvoke = 0, CbLocate = 1, CbBind = 2 };

    virtual Boolean waitfor(ORB_ptr orb, ORBInvokeRec *rec, Event ev, Long tmout = -1) = 0;
    virtual void notify(ORB_ptr orb, ORBInvokeRec *rec, Event ev) = 0;
    virtual ~ORBCallback();
};

}  // namespace CORBA

#endif
