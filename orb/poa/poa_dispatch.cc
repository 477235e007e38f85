// Request dispatch: the POA as the ORB's object adapter, the queue of held
// requests, the up-call with its POA current entry, the built-in
// operations, and the collocated-call pair preinvoke/postinvoke.
#include "poa_impl.h"

#include <cstring>
#include <memory>

#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/gen/ir.h>
#include <dova/ior.h>

namespace DOVAPOA {

namespace {

// A one-way request held in a queue.  The caller's request lives only
// until the call is handed over, so its in-arguments are kept marshalled
// here; nobody hears the outcome.
class HeldRequest : public CORBA::ORBRequest {
public:
    explicit HeldRequest(CORBA::ORBRequest *orig) : _op(orig->op_name()), _args(64)
    {
        // The arguments are marshalled here, while the caller's request still exists. A failure is
        // not raised from the constructor; _ok keeps it, and it comes back as the result of
        // get_in_args when the queue is run.
        DOVA::CDREncoder ec(&_args, false);
        _ok = orig->get_in_args(&ec);
        copy_svc(orig);
    }
    const char *op_name() override { return _op.c_str(); }
    CORBA::Boolean get_in_args(CORBA::DataEncoder *ec) override
    {
        // The bytes are appended as they were marshalled, even after a failed copy, so a caller
        // has to look at the returned _ok before using the buffer.
        ec->buffer()->put(_args.data(), _args.length());
        return _ok;
    }
    CORBA::Boolean get_in_args(CORBA::StaticAnyList *iargs, CORBA::Context_ptr &ctx) override
    {
        // Cleared before the first return, so the caller sees a null context on failure and also
        // when the request carried none.
        ctx = nullptr;
        if (!_ok)
            return CORBA::FALSE;
        // Rewinding first lets the arguments be decoded from the start, wherever an earlier read
        // stopped.
        _args.rseek_beg(0);
        DOVA::CDRDecoder dc(&_args, false);
        CORBA::DataDecoder::ValueState vs;
        dc.valuestate(&vs, false);
        bool ok = true;
        for (size_t i = 0; ok && i < iargs->size(); ++i)
            if ((*iargs)[i]->flags() & 5)
                ok = (*iargs)[i]->demarshal(dc);
        // Bytes left over once the arguments are decoded are read as a context. If that decoding
        // fails, the new context is released and ctx stays null, but the arguments still count as
        // read.
        if (ok && _args.length() > 0) {
            CORBA::Context_ptr c = new CORBA::Context("", nullptr);
            if (dc.get_context(*c))
                ctx = c;
            else
                CORBA::release(c);
        }
        // The decoder was pointed at vs, a local of this function, so it is detached before vs
        // goes out of scope.
        dc.valuestate(nullptr, true);
        return ok;
    }
    CORBA::Boolean get_in_args(CORBA::NVList_ptr, CORBA::Context_ptr &) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_out_args(CORBA::DataEncoder *, CORBA::Boolean &) override
    {
        return CORBA::FALSE;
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
    // The setters for results report success and drop what they are given, so an up-call made for
    // a held one-way runs through normally although nothing is sent. The getters above fail
    // instead, as there is no result to hand out.
    CORBA::Boolean set_out_args(CORBA::DataDecoder *, CORBA::Boolean) override
    {
        return CORBA::TRUE;
    }
    void set_out_args(CORBA::Exception *) override {}
    CORBA::Boolean set_out_args(CORBA::StaticAny *, CORBA::StaticAnyList *) override
    {
        return CORBA::TRUE;
    }
    CORBA::Boolean set_out_args(CORBA::Any *, CORBA::NVList_ptr) override { return CORBA::TRUE; }
    CORBA::Boolean copy_out_args(CORBA::ORBRequest *) override { return CORBA::TRUE; }
    CORBA::Boolean copy_in_args(CORBA::ORBRequest *) override { return CORBA::FALSE; }
    const char *type() override { return "held"; }

private:
    std::string _op;
    CORBA::Buffer _args;
    bool _ok;
};

}  // namespace

// ---------------------------------------------------- InvocationRecord

POA_impl::InvocationRecord::InvocationRecord(CORBA::ORBInvokeRec *rec, POA_impl *poa,
                                             CORBA::Object_ptr obj, CORBA::ORBRequest *req,
                                             CORBA::Principal_ptr pr, bool response_exp)
    : _rec(rec), _orb(poa->_orb), _por(poa, obj), _req(CORBA::ORBRequest::_duplicate(req)),
      _pr(CORBA::Principal::_duplicate(pr)), _sreq(nullptr), _response_exp(response_exp), _held(false)
{
    // The ORB's record is held for as long as this object points to it; finish() or hold_oneway()
    // gives it back. A null record is allowed and takes no hold.
    if (_rec)
        _orb->hold_record(_rec);
}

namespace {

// Records given back, for the next requests; the ORB runs on one thread.
struct RecordPool {
    std::vector<POA_impl::InvocationRecord *> free;
    ~RecordPool()
    {
        for (POA_impl::InvocationRecord *r : free)
            delete r;
    }
};

// A function-local static: the pool is built on first use, and at program exit its destructor
// deletes the records still lying in it.
RecordPool &pool()
{
    static RecordPool p;
    return p;
}

// Bounds the idle records, not those in use: with 16 already pooled, the next one given back is
// deleted.
const size_t PoolLimit = 16;

}  // namespace

// Takes a pooled record if there is one, otherwise a new one. The reuse path has to set every
// member the constructor sets, so a member added to the class must be set in both places, or a
// reused record carries the value of an earlier request.
POA_impl::InvocationRecord *POA_impl::InvocationRecord::make(CORBA::ORBInvokeRec *rec,
                                                             POA_impl *poa, CORBA::Object_ptr obj,
                                                             CORBA::ORBRequest *req,
                                                             CORBA::Principal_ptr pr,
                                                             bool response_exp)
{
    std::vector<InvocationRecord *> &f = pool().free;
    if (f.empty())
        return new InvocationRecord(rec, poa, obj, req, pr, response_exp);
    InvocationRecord *r = f.back();
    f.pop_back();
    r->_ref();  // given back at count 0
    r->_rec = rec;
    r->_orb = poa->_orb;
    if (rec)
        r->_orb->hold_record(rec);
    r->_por.reset(poa, obj);
    r->_req = CORBA::ORBRequest::_duplicate(req);
    r->_pr = CORBA::Principal::_duplicate(pr);
    r->_sreq = nullptr;
    r->_response_exp = response_exp;
    r->_held = false;
    return r;
}

// Everything the record refers to is let go before it is pooled, so an idle record keeps no
// request, principal or ORB record alive, and the answer goes out now and not at the next reuse.
void POA_impl::InvocationRecord::give_back(InvocationRecord *r)
{
    r->finish();
    std::vector<InvocationRecord *> &f = pool().free;
    if (f.size() >= PoolLimit) {
        delete r;
        return;
    }
    f.reserve(PoolLimit);  // once: the pool never grows past it
    f.push_back(r);
}

// The server request goes first because it was built on _req, _rec and _pr and still needs them to
// send its answer. Each pointer is nulled after its release, which makes a second call harmless: a
// record that give_back deletes passes through here again from its destructor.
void POA_impl::InvocationRecord::finish()
{
    // Releasing the server request sends the answer.
    CORBA::release(_sreq);
    _sreq = nullptr;
    CORBA::release(_req);
    _req = nullptr;
    CORBA::release(_pr);
    _pr = nullptr;
    if (_rec)
        _orb->release_record(_rec);
    _rec = nullptr;
    _por.clear();
}

POA_impl::InvocationRecord::~InvocationRecord()
{
    finish();
}

// Lets the servant choose the kind of server request it wants. A record carries at most one, hence
// the assertion on _sreq: a second would overwrite the first and leave it unreleased. The record
// owns the result until finish().
CORBA::ServerRequestBase *POA_impl::InvocationRecord::make_req(POA_impl *poa,
                                                               PortableServer::ServantBase *serv)
{
    if (!serv || _sreq)
        ::dova_assert(__FILE__, __LINE__);
    _sreq = serv->make_request(_req, _por.get_ref(), _rec, poa, _pr);
    if (!_sreq)
        ::dova_assert(__FILE__, __LINE__);
    return _sreq;
}

// Builds a static server request without needing a servant, which is what the error answers and
// the built-in operations use. It shares the limit of one server request per record with make_req.
CORBA::StaticServerRequest *POA_impl::InvocationRecord::make_static_req(POA_impl *poa)
{
    if (_sreq)
        ::dova_assert(__FILE__, __LINE__);
    CORBA::StaticServerRequest *r =
        new CORBA::StaticServerRequest(_req, _por.get_ref(), _rec, poa, _pr);
    _sreq = r;
    return r;
}

void POA_impl::InvocationRecord::hold_oneway()
{
    // A one-way can be queued more than once, for example when a drained request meets the HOLDING
    // state again. By then it has been answered and copied, so nothing is left to do.
    if (_held)
        return;
    _held = true;
    if (_rec) {
        // The caller is told at once that the call succeeded, since a one-way has no result to
        // wait for. With _rec null afterwards, id() no longer names an ORB record, and a later
        // error answer does not reach the caller.
        _orb->answer_invoke(_rec, CORBA::InvOk, nullptr, _req, 0);
        _orb->release_record(_rec);
        _rec = nullptr;
    }
    // The copy has to be complete before the original request is released, because the HeldRequest
    // constructor reads its arguments from it.
    CORBA::ORBRequest *held = new HeldRequest(_req);
    CORBA::release(_req);
    _req = held;
}

void POA_impl::InvocationRecord::answer_exception(POA_impl *poa, CORBA::Exception *ex)
{
    // Before an up-call there is usually no server request yet, so one is made to carry the
    // exception. If the up-call had already made its own, that one is used, and the kind of
    // request decides how the exception is stored. The callers hand over a freshly allocated
    // exception and do not touch it again.
    if (!_sreq)
        make_static_req(poa);
    if (auto *s = dynamic_cast<CORBA::StaticServerRequest *>(_sreq)) {
        s->set_exception(ex);
        s->write_results();
    } else if (auto *d = dynamic_cast<CORBA::ServerRequest *>(_sreq)) {
        d->exception(ex);
    } else {
        _sreq->environment()->exception(ex);
    }
}

void POA_impl::answer(InvocationRecord *ir, CORBA::SystemException *ex)
{
    ir->answer_exception(this, ex);
}

// ------------------------------------------------------- the adapter

CORBA::Boolean POA_impl::has_object(CORBA::Object_ptr obj)
{
    CORBA::Long len = 0;
    const CORBA::Octet *key = Key::of(obj, len);
    if (!key)
        return CORBA::FALSE;
    const size_t n = size_t(len);
    // The length is checked before memcmp, so a key shorter than the prefix is not read past its
    // end. An empty prefix is skipped, as it would match every key.
    if (!oaprefix.empty() && n >= oaprefix.size() &&
        std::memcmp(key, oaprefix.data(), oaprefix.size()) == 0)
        return CORBA::TRUE;
    if (impl_name.empty() || impl_name.size() > n ||
        std::memcmp(key, impl_name.data(), impl_name.size()) != 0)
        return CORBA::FALSE;
    // The implementation name has to end at a key boundary: with impl_name "bank", the keys "bank"
    // and "bank/x" are ours, while "banker" is not.
    return n == impl_name.size() || key[impl_name.size()] == '/';
}

CORBA::Boolean POA_impl::invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr obj,
                                CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                                CORBA::Boolean response_exp)
{
    // An up-call may destroy this POA; the extra reference keeps the object valid until the
    // function returns.
    CORBA::Object_var keep(CORBA::Object::_duplicate(this));
    InvocationRecord *ir = InvocationRecord::make(rec, this, obj, req, pr, response_exp);
    POAObjectReference &por = *ir->get_por();
    const bool legal = por.is_legal();
    if (_destroyed) {
        // Once held in a queue nobody would run again, and the destructor
        // asserted on it.
        answer(ir, new CORBA::OBJECT_NOT_EXIST(DOVA::Minor::PoaDestroyed, CORBA::COMPLETED_NO));
        release_record(ir);
        return CORBA::TRUE;
    }
    POA_impl *target = legal ? find_by_oaid(por.poa_name()) : nullptr;
    if (!target) {
        // Only a legal key with a name that does not start with '/' may go on to the search by
        // path, and only if this server has an implementation name. Anything else had to be found
        // by find_by_oaid above.
        if (!legal || impl_name.empty() || por.poa_name().empty() ||
            por.poa_name()[0] == '/') {
            answer(ir, new CORBA::OBJECT_NOT_EXIST(DOVA::Minor::PoaAdapterNotFound,
                                                   CORBA::COMPLETED_NO));
            release_record(ir);
            return CORBA::TRUE;
        }
        // A persistent name: down from the root as far as the POAs exist.
        target = this;
        // Walks down without creating anything. If a exists but its child b does not, the walk
        // stops at a, and local_invoke there applies the state of a before it tries to have b
        // created.
        while (!por.in_poa(target->_oaid) && por.in_descendant_poa(target->_fqn, impl_name)) {
            const std::string next = por.next_descendant_poa(target->_fqn, impl_name);
            POA_impl *c = target->_find_POA(next.c_str(), false);
            if (!c)
                break;
            target = c;
        }
    }
    CORBA::Object_var hold(CORBA::Object::_duplicate(target));
    target->local_invoke(ir);
    // Drops the reference from make(). A request that was queued meanwhile survives this, because
    // queue() took a reference of its own.
    release_record(ir);
    return CORBA::TRUE;
}

// The queue owns one reference to each entry. Whoever takes an entry out, run_queue or cancel, has
// to release it.
void POA_impl::queue(InvocationRecord *ir)
{
    if (ir->oneway())
        ir->hold_oneway();
    ir->_ref();
    _queue.push_back(ir);
}

void POA_impl::run_queue()
{
    // Only what waits now: a request that comes back (the state went back
    // to HOLDING meanwhile) waits for the next drain, so this one ends.
    std::vector<InvocationRecord *> q;
    q.swap(_queue);
    if (q.empty())
        return;
    // Running a held request can lead to the destruction of this POA, so it is kept alive until
    // the loop is through.
    CORBA::Object_var keep(CORBA::Object::_duplicate(this));
    std::exception_ptr first;
    for (InvocationRecord *ir : q) {
        // One failing request must not strand the others: their references are already out of
        // _queue and would be lost. The first exception is kept and rethrown once all have run and
        // been released.
        try {
            local_invoke(ir);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
        release_record(ir);
    }
    if (first)
        std::rethrow_exception(first);
}

// Decides by destruction and manager state first, and only then by whether the request is for this
// POA or one below it. A request for a descendant is therefore held or discarded by an ancestor in
// such a state before any child is looked for.
void POA_impl::local_invoke(InvocationRecord *ir)
{
    POAObjectReference *por = ir->get_por();
    const bool here = por->in_poa(_oaid);
    if (_destroyed) {
        // Forwarding needs an ORB record to answer, so a request without one skips it. If
        // forwarding returns false, the caller gets OBJECT_NOT_EXIST.
        if (poamed && poamed_ior && ir->id() && forward_to_mediator(ir))
            return;
        answer(ir, new CORBA::OBJECT_NOT_EXIST(DOVA::Minor::PoaDestroyed, CORBA::COMPLETED_NO));
        return;
    }
    switch (_state) {
    case PortableServer::POAManager::HOLDING:
        queue(ir);
        return;
    case PortableServer::POAManager::DISCARDING:
        answer(ir, new CORBA::TRANSIENT(DOVA::Minor::PoaDiscarding, CORBA::COMPLETED_NO));
        return;
    case PortableServer::POAManager::INACTIVE:
        // Only a request for this very POA is refused, and only if the POA is not persistent.
        // Requests for persistent objects or for descendants wait in the queue.
        if (here && !persistent())
            answer(ir, new CORBA::OBJ_ADAPTER(DOVA::Minor::PoaInactive, CORBA::COMPLETED_NO));
        else
            queue(ir);
        return;
    case PortableServer::POAManager::ACTIVE:
        break;
    default:
        ::dova_assert(__FILE__, __LINE__);
    }
    if (here) {
        perform_invoke(ir);
        return;
    }
    POA_impl *child = nullptr;
    if (por->in_descendant_poa(_fqn, impl_name)) {
        const std::string next = por->next_descendant_poa(_fqn, impl_name);
        try {
            // Here true allows the child to be created, unlike the search in invoke(). The child
            // repeats the whole procedure for itself, so a path is opened one level at a time.
            child = _find_POA(next.c_str(), true);
        } catch (CORBA::SystemException &) {
            answer(ir,
                   new CORBA::OBJ_ADAPTER(DOVA::Minor::PoaActivatorFailed, CORBA::COMPLETED_NO));
            return;
        }
    }
    if (child) {
        CORBA::Object_var hold(CORBA::Object::_duplicate(child));
        child->local_invoke(ir);
        return;
    }
    // No such POA, and no adapter activator made it: the request once ran
    // on an object of this ancestor that had the same id.
    answer(ir, new CORBA::OBJECT_NOT_EXIST(DOVA::Minor::PoaAdapterNotFound, CORBA::COMPLETED_NO));
}

bool POA_impl::forward_to_mediator(InvocationRecord *ir)
{
    // The mediator's reference with the request's own key: it starts or
    // finds a server for the object.
    CORBA::Object_ptr target = ir->get_por()->get_ref();
    CORBA::Long len = 0;
    const CORBA::Octet *key = Key::of(target, len);
    if (!key)
        return false;
    CORBA::IOR *ior = new CORBA::IOR(*poamed_ior);
    // The copy keeps the mediator's address and takes over the object's key and id, so the
    // caller's next try goes to the mediator but still names the same object.
    ior->objectkey(key, len);
    ior->objid(target->_ior()->objid());
    CORBA::Object_var fwd = new CORBA::Object(ior, _orb);
    _orb->answer_invoke(ir->id(), CORBA::InvForward, fwd.in(), ir->get_or(), 0);
    return true;
}

namespace {

// The exception an up-call let escape, as the answer it gets.
CORBA::Exception *escaped(std::exception_ptr e)
{
    // Rethrowing is how the type behind an exception_ptr is found, and it works after the original
    // catch block has ended. The system exception is cloned because the answer outlives the caught
    // object. The other cases say COMPLETED_MAYBE, as the servant may have done part of its work.
    try {
        std::rethrow_exception(e);
    } catch (CORBA::SystemException &ex) {
        return ex._clone();
    } catch (CORBA::UserException &) {
        return new CORBA::UNKNOWN(DOVA::Minor::UnlistedUserException, CORBA::COMPLETED_MAYBE);
    } catch (...) {
        return new CORBA::UNKNOWN(DOVA::Minor::PoaForeignException, CORBA::COMPLETED_MAYBE);
    }
}

}  // namespace

void POA_impl::perform_invoke(InvocationRecord *ir)
{
    POAObjectReference *por = ir->get_por();
    const ObjectId &oid = por->get_oid();
    const char *op = ir->get_or()->op_name();
    PortableServer::Servant serv = nullptr;
    ObjectMap::ObjectRecord *orec = nullptr;
    PortableServer::ServantLocator::Cookie cookie = nullptr;
    bool located = false;

    // The servant is looked for in a fixed order: an active entry in the object map, then the
    // default servant, then the servant manager. An entry that is not active counts as not found.
    if (retain()) {
        orec = _amap.find(oid);
        if (orec && orec->active) {
            serv = orec->serv;
            por->set_ref(orec->por->get_ref());
        } else {
            orec = nullptr;
        }
    }
    if (!serv && _processing == PortableServer::USE_DEFAULT_SERVANT) {
        if (!_default_servant) {
            answer(ir, new CORBA::OBJ_ADAPTER(DOVA::Minor::PoaNoDefaultServant,
                                              CORBA::COMPLETED_NO));
            return;
        }
        serv = _default_servant;
    }
    if (!serv && _processing == PortableServer::USE_SERVANT_MANAGER) {
        // The kind of manager follows the retention policy: with retain() an activator, whose
        // servant enters the object map, otherwise a locator, whose servant serves this one call.
        if (retain() ? !has_activator() : !has_locator()) {
            answer(ir, new CORBA::OBJ_ADAPTER(DOVA::Minor::PoaNoServantManager,
                                              CORBA::COMPLETED_NO));
            return;
        }
        try {
            if (retain()) {
                serv = sm_incarnate(oid);
            } else {
                serv = sm_preinvoke(oid, op, cookie);
                // Remembered so that sm_postinvoke runs only for a servant that sm_preinvoke
                // delivered, with the same cookie.
                located = serv != nullptr;
            }
        } catch (PortableServer::ForwardRequest &fr) {
            // Answered here: the record gets no server request.
            if (ir->id())
                _orb->answer_invoke(ir->id(), CORBA::InvForward, fr.forward_reference.in(),
                                    ir->get_or(), 0);
            return;
        } catch (...) {
            ir->answer_exception(this, escaped(std::current_exception()));
            return;
        }
        if (!serv) {
            answer(ir, new CORBA::OBJ_ADAPTER(DOVA::Minor::PoaNoDefaultServant,
                                              CORBA::COMPLETED_NO));
            return;
        }
        if (retain()) {
            // The servant incarnate returns is adopted: the record takes its
            // reference, whatever happens next.
            struct Adopt {
                PortableServer::Servant s;
                ~Adopt() { s->_remove_ref(); }
            } adopt{serv};
            // Under the unique id policy a servant may stand for one object only, so an incarnated
            // servant already in the map is refused before activation.
            if (unique_id() && _amap.exists(serv)) {
                answer(ir, new CORBA::OBJ_ADAPTER(DOVA::Minor::PoaIncarnatePolicy,
                                                  CORBA::COMPLETED_NO));
                return;
            }
            try {
                PortableServer::ObjectId_var id = oid.id();
                activate_object_with_id(id.in(), serv);
            } catch (...) {
                ir->answer_exception(this, escaped(std::current_exception()));
                return;
            }
            orec = _amap.find(oid);
            por->set_ref(orec->por->get_ref());
        }
    }
    if (!serv) {
        answer(ir, new CORBA::OBJECT_NOT_EXIST(DOVA::Minor::PoaAdapterNotFound,
                                               CORBA::COMPLETED_NO));
        return;
    }

    // The raised count marks the entry as in use, so that a deactivation from within the call is
    // completed by finish_invocation and not under the running servant. Servants without a map
    // entry have nothing to count.
    if (orec)
        ++orec->invoke_cnt;
    if (current)
        current->set(this, por, serv);
    // Whatever the up-call or postinvoke lets escape, the current entry
    // goes, postinvoke runs, the count falls and the request is answered:
    // once the request got no answer and the POA current stayed corrupt.
    std::exception_ptr failure;
    try {
        // The built-in operations come first. When builtin_invoke returns false it has made no
        // server request, so make_req may still make the single one allowed.
        if (!builtin_invoke(ir, serv)) {
            CORBA::ServerRequestBase *sr = ir->make_req(this, serv);
            serv->doinvoke(sr);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (current) {
        POACurrent_impl::CurrentState st = current->unset();
        st.serv->_remove_ref();
    }
    if (located) {
        try {
            sm_postinvoke(oid, op, cookie, serv);
        } catch (...) {
            // An exception from the up-call takes precedence; one from postinvoke is reported only
            // if the call itself went well.
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (orec)
        finish_invocation(orec);
    if (failure)
        ir->answer_exception(this, escaped(failure));
}

bool POA_impl::builtin_invoke(InvocationRecord *ir, PortableServer::Servant serv)
{
    const char *op = ir->get_or()->op_name();
    // Quick way out for ordinary names. A leading underscore alone proves nothing, since attribute
    // accessors such as _get_x have one too; those fall through the comparisons below and also
    // return false.
    if (op[0] != '_')
        return false;
    enum { IsA, Interface, Component, NonExistent } which;
    if (!std::strcmp(op, "_is_a"))
        which = IsA;
    else if (!std::strcmp(op, "_interface"))
        which = Interface;
    else if (!std::strcmp(op, "_component"))
        which = Component;
    else if (!std::strcmp(op, "_non_existent"))
        which = NonExistent;
    else
        return false;

    CORBA::StaticServerRequest *sr = ir->make_static_req(this);
    CORBA::String_var repoid;
    CORBA::StaticAny in(CORBA::_stc_string, &repoid._for_demarshal());
    CORBA::Boolean b = CORBA::FALSE;
    CORBA::StaticAny bres(CORBA::_stc_boolean, &b);
    CORBA::Object_ptr obj = nullptr;
    CORBA::StaticAny ores(CORBA::_stc_Object, &obj);
    CORBA::InterfaceDef_ptr def = nullptr;
    CORBA::StaticAny dres(_marshaller_CORBA_InterfaceDef, &def);
    if (which == IsA)
        sr->add_in_arg(&in);
    // The result slot is chosen by operation: an object, an interface definition or a boolean. The
    // slots point at the locals above, so the switch below fills them simply by assigning.
    sr->set_result(which == Component ? &ores : which == Interface ? &dres : &bres);
    // Still true on failure: the record already has its server request, and going on to make_req
    // would hit its assertion.
    if (!sr->read_args())
        return true;
    try {
        switch (which) {
        case IsA:
            b = serv->_is_a(repoid.in());
            break;
        case NonExistent:
            b = serv->_non_existent();
            break;
        case Component:
            obj = serv->_get_component();
            break;
        case Interface:
            def = serv->_get_interface();
            break;
        }
    } catch (CORBA::SystemException &ex) {
        // Only system exceptions are stored here. Any other leaves the function and is turned into
        // an answer by perform_invoke, through the same server request.
        sr->set_exception(ex._clone());
    }
    // The results are written out before obj and def are released, because the slots still point
    // at them.
    sr->write_results();
    CORBA::release(obj);
    CORBA::release(def);
    return true;
}

// Finds an object by interface and, if a tag is given, by object id: first among this POA's own
// records, then depth first through the children. The first match is answered and ends the search.
CORBA::Boolean POA_impl::bind(CORBA::ORBInvokeRec *rec, const char *repoid,
                              const CORBA::ObjectTag &tag, CORBA::Address *addr)
{
    if (addr && !addr->is_local())
        return CORBA::FALSE;
    if (retain()) {
        for (auto &e : _amap.records()) {
            ObjectMap::ObjectRecord *r = e.second.get();
            bool match = r->serv->_is_a(repoid);
            if (!match) {
                PortableServer::ObjectId_var id = e.first.id();
                CORBA::String_var p = r->serv->_primary_interface(id.in(), this);
                match = !std::strcmp(p.in(), repoid);
            }
            if (match && tag.length()) {
                // The tag has to equal the whole object id; comparing the lengths first also keeps
                // memcmp within both. An empty tag skips this test, so any object of the right
                // interface will do.
                match = tag.length() == e.first.bytes().size() &&
                        std::memcmp(&tag[0], e.first.bytes().data(), tag.length()) == 0;
            }
            if (match) {
                _orb->answer_bind(rec, CORBA::LocHere, r->por->get_ref());
                return CORBA::TRUE;
            }
        }
    }
    for (auto &c : _children) {
        if (c.second->bind(rec, repoid, tag, addr))
            return CORBA::TRUE;
    }
    return CORBA::FALSE;
}

// Answers "here" without looking at the object or its servant. Whether the object exists shows
// only when it is invoked.
CORBA::Boolean POA_impl::locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr)
{
    _orb->answer_locate(rec, CORBA::LocHere, nullptr, 0);
    return CORBA::TRUE;
}

// Builds a collocated stub from the servant that would serve the object, a map entry before the
// default servant. Returns null if neither is there; servant managers are not asked.
CORBA::Object_ptr POA_impl::skeleton(CORBA::Object_ptr obj)
{
    POAObjectReference por(this, obj);
    if (!por.is_legal())
        return nullptr;
    POA_impl *poa = find_by_oaid(por.poa_name());
    if (!poa)
        return nullptr;
    if (ObjectMap::ObjectRecord *r = poa->_amap.find(poa, obj))
        return r->serv->_make_stub(poa, obj);
    if (poa->_processing == PortableServer::USE_DEFAULT_SERVANT && poa->_default_servant)
        return poa->_default_servant->_make_stub(poa, obj);
    return nullptr;
}

void POA_impl::cancel(CORBA::ORBInvokeRec *rec)
{
    // Requests are compared by message id and not by record pointer. Held one-ways have given up
    // their record, so they are passed over and cannot be cancelled.
    const CORBA::ORB::MsgId id = CORBA::ORB::get_msgid(rec);
    for (size_t i = 0; i < _queue.size(); ++i) {
        if (_queue[i]->id() && CORBA::ORB::get_msgid(_queue[i]->id()) == id) {
            InvocationRecord *ir = _queue[i];
            _queue.erase(_queue.begin() + long(i));
            release_record(ir);
            return;
        }
    }
    for (auto &c : _children)
        c.second->cancel(rec);
}

void POA_impl::shutdown(CORBA::Boolean wait_for_completion)
{
    // The ORB pointer is copied and a reference taken before destroy(), so that neither the answer
    // nor its argument depends on what destroy() leaves behind.
    CORBA::ORB_ptr orb = _orb;
    CORBA::Object_var keep(CORBA::Object::_duplicate(this));
    destroy(CORBA::TRUE, wait_for_completion);
    orb->answer_shutdown(this);
}

void POA_impl::answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr, CORBA::ORBRequest *req,
                             CORBA::InvokeStatus status)
{
    // A queued one-way call has no record of the ORB left to answer.
    if (rec)
        _orb->answer_invoke(rec, status, nullptr, req, 0);
}

// ------------------------------------------------------ collocated calls

PortableServer::Servant POA_impl::preinvoke(CORBA::Object_ptr obj)
{
    if (_destroyed || !current)
        return nullptr;
    switch (_state) {
    case PortableServer::POAManager::HOLDING:
    case PortableServer::POAManager::DISCARDING:
        // A collocated call is a plain function call with no request that could be queued, so
        // holding is reported as TRANSIENT just like discarding, and the caller may try again.
        throw CORBA::TRANSIENT(DOVA::Minor::PoaHolding, CORBA::COMPLETED_NO);
    case PortableServer::POAManager::INACTIVE:
        return nullptr;
    default:
        break;
    }
    ObjectMap::ObjectRecord *rec = retain() ? _amap.find(this, obj) : nullptr;
    if (rec && rec->active) {
        // The count keeps the record and its servant while the call runs:
        // a servant deactivated during its own collocated call was once
        // freed under it.
        ++rec->invoke_cnt;
        // The entry borrows the reference object of the map record, so the last argument is false
        // and postinvoke will not delete it.
        current->set(this, rec->por.get(), rec->serv, rec, false);
        return rec->serv;
    }
    if (_processing == PortableServer::USE_DEFAULT_SERVANT && _default_servant) {
        // There is no map record to borrow from, so a reference object is made for this call. The
        // true hands it to the current entry, and postinvoke deletes it.
        current->set(this, new POAObjectReference(this, obj), _default_servant, nullptr, true);
        return _default_servant;
    }
    return nullptr;
}

// Undoes one preinvoke that returned a servant: the two must come in pairs, nested like the calls
// themselves, since the entry taken off is the current one. Without an entry it does nothing.
void POA_impl::postinvoke()
{
    if (!current || !current->iscurrent())
        return;
    POACurrent_impl::CurrentState st = current->unset();
    if (st.own_por)
        delete st.por;
    if (st.rec)
        finish_invocation(st.rec);
    // The servant is let go last, after the map record has been settled, so it outlives the steps
    // that may still refer to it.
    st.serv->_remove_ref();
}

}  // namespace DOVAPOA
