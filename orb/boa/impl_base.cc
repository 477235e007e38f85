// The BOA's servant base and restorers, and the Object operations that the
// object's adapter answers (_get_implementation, _get_component).
#include <dova/boa.h>

#include <cstring>
#include <string>

#include <dova/intercept.h>
#include <dova/orb.h>
#include <dova/static.h>
#include <dova/static_request.h>
#include <dova/gen/imr.h>

#include "boa_impl.h"
#include "ir_lookup.h"

namespace CORBA {

BOA::~BOA() {}

// ------------------------------------------------------ ImplementationBase

ImplementationBase::ImplementationBase() : _the_boa(nullptr) {}

ImplementationBase::ImplementationBase(BOA_ptr boa) : _the_boa(boa), _owns_boa(false) {}

ImplementationBase::~ImplementationBase()
{
    if (_the_boa && _owns_boa) {
        // The adapter must not keep a record pointing at a servant that
        // is gone.
        if (_ior())
            _the_boa->dispose(this);
        CORBA::release(_the_boa);
    }
}

BOA_ptr ImplementationBase::_boa()
{
    if (!_the_boa)
        _the_boa = _orbnc()->BOA_instance("dova-local-boa", TRUE);
    return _the_boa;
}

Boolean ImplementationBase::_save_object()
{
    return FALSE;
}

void ImplementationBase::_create_ref(const ObjectTag &tag, InterfaceDef_ptr iface,
                                     ImplementationDef_ptr impl, const char *repoid)
{
    Object_var obj = _boa()->create(tag, iface, impl, this, repoid);
    Object::operator=(*obj.in());
}

void ImplementationBase::_restore_ref(Object_ptr obj, const ObjectTag &tag, InterfaceDef_ptr iface,
                                      ImplementationDef_ptr impl)
{
    Object_var r = _boa()->restore(obj, tag, iface, impl, this);
    Object::operator=(*r.in());
}

void ImplementationBase::_dispose_ref()
{
    _boa()->dispose(this);
}

const char *ImplementationBase::_impl_name()
{
    return _boa()->impl_name();
}

ImplementationDef_ptr ImplementationBase::_find_impl(const char *repoid, const char *)
{
    ImplRepository_var rep = DOVA::impl_repository(_orbnc());
    if (!rep.in())
        return nullptr;
    const char *impl = _impl_name();
    const char *id = repoid ? repoid : "";
    ImplRepository::ImplDefSeq_var defs = rep->find_by_name(impl);
    if (defs->length() > 0) {
        ImplementationDef_var def = ImplementationDef::_duplicate(defs[0].in());
        DOVA::Logger::Line(DOVA::Logger::Info, std::string("Info: found impl repository entry: ") + impl);
        ImplementationDef::ObjectInfoList_var objs = def->objs();
        for (ULong i = 0; i < objs->length(); ++i) {
            if (std::strcmp(objs[i].repoid.in(), id) == 0)
                return def._retn();
        }
        DOVA::Logger::Line(DOVA::Logger::Info,
                       std::string("Info: adding repo id: ") + id + " to impl repository");
        ULong n = objs->length();
        objs->length(n + 1);
        objs[n].repoid = id;
        def->objs(objs.in());
        return def._retn();
    }
    DOVA::Logger::Line(DOVA::Logger::Info, std::string("Info: creating impl repository entry: ") + impl);
    ImplementationDef::ObjectInfoList objs;
    objs.length(1);
    objs[0].repoid = id;
    return rep->create(ImplementationDef::ActivatePersistent, objs, impl, "");
}

InterfaceDef_ptr ImplementationBase::_find_iface(const char *repoid)
{
    CORBA::Contained_var c = DOVA::repository_lookup(_boa() ? _boa()->orb() : nullptr, repoid);
    return InterfaceDef::_narrow(c.in());
}

// ------------------------------------------------------ BOAObjectRestorer

namespace {

// The restorer's entry in the BOA interceptor chain.
class BOAInterceptImpl : public Interceptor::BOAInterceptor {
public:
    explicit BOAInterceptImpl(BOAObjectRestorer *r) : _r(r) {}
    Interceptor::Status restore(Object_ptr obj) override
    {
        return _r->restore(obj) ? Interceptor::STATUS_STOP : Interceptor::STATUS_CONTINUE;
    }
    Interceptor::Status bind(const char *repoid, const Interceptor::OctetSeq &tag) override
    {
        return _r->bind(repoid, tag) ? Interceptor::STATUS_STOP : Interceptor::STATUS_CONTINUE;
    }

private:
    BOAObjectRestorer *_r;
};

}  // namespace

BOAObjectRestorer::BOAObjectRestorer() : _icept(new BOAInterceptImpl(this))
{
    _icept->activate(0);
}

BOAObjectRestorer::~BOAObjectRestorer()
{
    _icept->deactivate();
    CORBA::release(_icept);
}

Boolean BOAObjectRestorer::restore(Object_ptr)
{
    return FALSE;
}

Boolean BOAObjectRestorer::bind(const char *, const ObjectTag &)
{
    return FALSE;
}

// ------------------------------------------------- Object, by its adapter

namespace {

// One of the objects the adapter that serves obj answers for it: the result
// of the built-in operation op, read with type.  A request that cannot be
// made (a reference without an IOR, say) answers nil; an exception the
// object answered with is raised.
template <class T>
T *adapter_answer(Object_ptr obj, StaticTypeInfo *type, const char *op)
{
    T *res = nullptr;
    StaticAny sres(type, &res);
    StaticRequest *req = nullptr;
    try {
        req = new StaticRequest(obj, op);
        req->set_result(&sres);
        req->invoke();
    } catch (...) {
        // Failures of the invocation itself are not the object's answer.
        CORBA::release(req);
        CORBA::release(res);
        return nullptr;
    }
    struct Release {
        StaticRequest *r;
        ~Release() { CORBA::release(r); }
    } hold{req};
    if (req->exception()) {
        CORBA::release(res);
        DOVA::rethrow_static_request_exception(*req, nullptr, 0);
    }
    return res;
}

}  // namespace

// The ORB's queries live beside the implementation repository's types,
// whose marshaller reads the implementation's answer.
InterfaceDef_ptr ORB::get_iface(Object_ptr obj)
{
    return adapter_answer<InterfaceDef>(obj, _marshaller_CORBA_InterfaceDef, "_interface");
}

ImplementationDef_ptr ORB::get_impl(Object_ptr obj)
{
    return adapter_answer<ImplementationDef>(obj, _marshaller_CORBA_ImplementationDef,
                                             "_implementation");
}

Object_ptr ORB::get_component(Object_ptr obj)
{
    return adapter_answer<Object>(obj, _stc_Object, "_component");
}

ImplementationDef_ptr Object::_get_implementation()
{
    return _orbnc()->get_impl(this);
}

Object_ptr Object::_get_component()
{
    _check(OBJECT_NOT_EXIST(DOVA::Minor::Unspecified, COMPLETED_NO));
    return _orbnc()->get_component(this);
}

}  // namespace CORBA
