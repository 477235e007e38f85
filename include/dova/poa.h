// The servant side of the Portable Object Adapter: the servant bases that
// every POA servant and generated skeleton derives from, the base of the
// collocated stubs, the skeletons and collocated stubs of the servant
// managers and the adapter activator, and the object-id conversions.  The
// PortableServer interfaces themselves (POA, POAManager, Current, the
// policies) are generated into <dova/gen/poa.h>.
#ifndef DOVA_POA_H
#define DOVA_POA_H

#include <dova/types.h>
#include <dova/object.h>
#include <dova/adapter.h>
#include <dova/dsi.h>
#include <dova/static_request.h>
#include <dova/value.h>
#include <dova/poa_stubs.h>

// Generated skeletons and collocated stubs compile against these bases.
#define DOVA_HAVE_SERVANT_BASE 1

namespace PortableServer {

// The root POA of the process (nil before "RootPOA" is first resolved and
// after it is gone) and the POA current; neither is duplicated.
extern POA_ptr _the_root_poa;
extern Current_ptr _the_poa_current;

// The base of every servant.  The reference-counting operations do nothing
// here: RefCountServantBase gives them meaning.
class ServantBase {
public:
    virtual ~ServantBase();

    // The POA a servant is activated in when nothing else says: the root
    // POA (made on first use, with the process ORB).
    virtual POA_ptr _default_POA();
    virtual CORBA::Boolean _is_a(const char *repoid);
    virtual CORBA::Boolean _non_existent();
    virtual CORBA::Object_ptr _get_component();
    virtual CORBA::InterfaceDef_ptr _get_interface() = 0;
    // A new string: the servant's most derived repository id for that object.
    virtual char *_primary_interface(const ObjectId &oid, POA_ptr poa) = 0;
    virtual void _add_ref();
    virtual void _remove_ref();
    virtual void _check();
    // The address of the part of the servant that implements repoid, or null.
    virtual void *_narrow_helper(const char *repoid);
    // A collocated stub for the reference, or nil.
    virtual CORBA::Object_ptr _make_stub(POA_ptr poa, CORBA::Object_ptr obj);
    // The pair the POA calls for every up-call: a new server request, then
    // the invocation on it.
    virtual CORBA::ServerRequestBase *make_request(CORBA::ORBRequest *req, CORBA::Object_ptr obj,
                                                   CORBA::ORBInvokeRec *rec,
                                                   CORBA::ObjectAdapter *oa,
                                                   CORBA::Principal_ptr pr) = 0;
    virtual void doinvoke(CORBA::ServerRequestBase *req) = 0;

    // The servant's reference: inside an up-call on this servant the one the
    // client used, otherwise its reference in the POA it is activated in (or
    // the default POA), activating it there when the policies allow.
    CORBA::Object_ptr _this();
    // The Interface Repository's definition of repoid; nil while this
    // library has no repository client.
    CORBA::InterfaceDef_ptr _get_interface(const char *repoid);

    POA_ptr _activated_in() const { return _activated_poa; }
    void _activated_in(POA_ptr poa) { _activated_poa = poa; }

protected:
    ServantBase() : _activated_poa(nullptr) {}
    // A copy is activated nowhere.
    ServantBase(const ServantBase &) : _activated_poa(nullptr) {}
    ServantBase &operator=(const ServantBase &) { return *this; }

private:
    POA_ptr _activated_poa;  // not counted
};

// Holds one servant reference and gives it back when it goes.
class ServantBase_var {
public:
    ServantBase_var() : _p(nullptr) {}
    ServantBase_var(ServantBase *p) : _p(p) {}
    ServantBase_var(const ServantBase_var &o) : _p(o._p)
    {
        if (_p)
            _p->_add_ref();
    }
    ~ServantBase_var()
    {
        if (_p)
            _p->_remove_ref();
    }
    ServantBase_var &operator=(ServantBase *p)
    {
        if (_p)
            _p->_remove_ref();
        _p = p;
        return *this;
    }
    ServantBase_var &operator=(const ServantBase_var &o)
    {
        if (this != &o) {
            if (o._p)
                o._p->_add_ref();
            if (_p)
                _p->_remove_ref();
            _p = o._p;
        }
        return *this;
    }
    ServantBase *operator->() const { return _p; }
    ServantBase *in() const { return _p; }
    ServantBase *_retn()
    {
        ServantBase *p = _p;
        _p = nullptr;
        return p;
    }

private:
    ServantBase *_p;
};

// A servant counted by references: made with one (its creator's), deleted
// by the last _remove_ref.
class RefCountServantBase : public virtual ServantBase {
public:
    ~RefCountServantBase() override;
    void _add_ref() override;
    void _remove_ref() override;
    void _check() override;
    CORBA::Long _refcount() const { return _count; }

protected:
    RefCountServantBase() : _magic(Magic), _count(1) {}
    RefCountServantBase(const RefCountServantBase &o) : ServantBase(o), _magic(Magic), _count(1) {}
    RefCountServantBase &operator=(const RefCountServantBase &)
    {
        _check();
        return *this;
    }

private:
    static constexpr CORBA::ULong Magic = 0x6021974;
    CORBA::ULong _magic;
    CORBA::Long _count;
};

// A servant that is also a valuetype: counted as the value is.
class ValueRefCountBase : public virtual CORBA::DefaultValueRefCountBase,
                          public virtual ServantBase {
public:
    ~ValueRefCountBase() override;
    void _add_ref() override { CORBA::DefaultValueRefCountBase::_add_ref(); }
    void _remove_ref() override { CORBA::DefaultValueRefCountBase::_remove_ref(); }

protected:
    ValueRefCountBase() {}
};

// Dynamic skeletons: one invoke over a CORBA::ServerRequest.
class DynamicImplementation : public virtual ServantBase {
public:
    ~DynamicImplementation() override;
    virtual void invoke(CORBA::ServerRequest_ptr req) = 0;

    // True for the primary interface of the object served; other ids need
    // the Interface Repository (OBJ_ADAPTER without one).
    CORBA::Boolean _is_a(const char *repoid) override;
    CORBA::InterfaceDef_ptr _get_interface() override;
    CORBA::ServerRequestBase *make_request(CORBA::ORBRequest *req, CORBA::Object_ptr obj,
                                           CORBA::ORBInvokeRec *rec, CORBA::ObjectAdapter *oa,
                                           CORBA::Principal_ptr pr) override;
    void doinvoke(CORBA::ServerRequestBase *req) override;
    CORBA::Object_ptr _this() { return ServantBase::_this(); }
};

// Static skeletons: the generated invoke dispatches on the operation name.
class StaticImplementation : public virtual ServantBase {
public:
    ~StaticImplementation() override;
    virtual void invoke(CORBA::StaticServerRequest *req) = 0;

    CORBA::ServerRequestBase *make_request(CORBA::ORBRequest *req, CORBA::Object_ptr obj,
                                           CORBA::ORBInvokeRec *rec, CORBA::ObjectAdapter *oa,
                                           CORBA::Principal_ptr pr) override;
    void doinvoke(CORBA::ServerRequestBase *req) override;
};

// The base of collocated stubs: asks the POA that holds the servant for it
// around each call; once the servant is gone the stub stays remote.
class StubBase : public virtual CORBA::Object {
public:
    explicit StubBase(POA_ptr poa);
    ~StubBase() override;

    // The servant, with the call begun at the POA (end it with
    // _postinvoke), or null: then the call goes the remote road.
    ServantBase *_preinvoke();
    void _postinvoke();
    // The POA while the stub is collocated (not duplicated), else nil.
    POA_ptr _collocated_poa() const { return _colloc_poa; }

protected:
    // Not for use: a stub always knows its POA.
    StubBase();

private:
    POA_ptr _colloc_poa;  // one reference
};

// Object-id conversions.
char *ObjectId_to_string(const ObjectId &id);
ObjectId *string_to_ObjectId(const char *s);
// Four octets per wide character, least significant first; characters
// above 0xFFFF have no object-id form (BAD_PARAM).
CORBA::WChar *ObjectId_to_wstring(const ObjectId &id);
ObjectId *wstring_to_ObjectId(const CORBA::WChar *s);

// Collocated stubs of the servant managers and the adapter activator:
// these interfaces have no remote road, so a stub whose servant is gone
// raises OBJ_ADAPTER.
class AdapterActivator_stub_clp : public virtual AdapterActivator, public virtual StubBase {
public:
    AdapterActivator_stub_clp(POA_ptr poa, CORBA::Object_ptr obj);
    ~AdapterActivator_stub_clp() override;
    void *_narrow_helper(const char *repoid) override;
    CORBA::Boolean unknown_adapter(POA_ptr parent, const char *name) override;
};

class ServantManager_stub_clp : public virtual ServantManager, public virtual StubBase {
public:
    ServantManager_stub_clp(POA_ptr poa, CORBA::Object_ptr obj);
    ~ServantManager_stub_clp() override;
    void *_narrow_helper(const char *repoid) override;

protected:
    ServantManager_stub_clp() {}
};

class ServantActivator_stub_clp : public virtual ServantActivator,
                                  public virtual ServantManager_stub_clp {
public:
    ServantActivator_stub_clp(POA_ptr poa, CORBA::Object_ptr obj);
    ~ServantActivator_stub_clp() override;
    void *_narrow_helper(const char *repoid) override;
    Servant incarnate(const ObjectId &oid, POA_ptr adapter) override;
    void etherealize(const ObjectId &oid, POA_ptr adapter, Servant serv,
                     CORBA::Boolean cleanup_in_progress,
                     CORBA::Boolean remaining_activations) override;
};

class ServantLocator_stub_clp : public virtual ServantLocator,
                                public virtual ServantManager_stub_clp {
public:
    ServantLocator_stub_clp(POA_ptr poa, CORBA::Object_ptr obj);
    ~ServantLocator_stub_clp() override;
    void *_narrow_helper(const char *repoid) override;
    Servant preinvoke(const ObjectId &oid, POA_ptr adapter, const char *operation,
                      Cookie &the_cookie) override;
    void postinvoke(const ObjectId &oid, POA_ptr adapter, const char *operation,
                    Cookie the_cookie, Servant the_servant) override;
};

}  // namespace PortableServer

namespace POA_PortableServer {

// The skeletons applications derive their servant managers and adapter
// activators from.  They are only ever called collocated.
class AdapterActivator : public virtual PortableServer::DynamicImplementation {
public:
    ~AdapterActivator() override;
    PortableServer::AdapterActivator_ptr _this();
    CORBA::Boolean _is_a(const char *repoid) override;
    CORBA::InterfaceDef_ptr _get_interface() override;
    char *_primary_interface(const PortableServer::ObjectId &oid,
                             PortableServer::POA_ptr poa) override;
    void *_narrow_helper(const char *repoid) override;
    static AdapterActivator *_narrow(PortableServer::ServantBase *servant);
    CORBA::Object_ptr _make_stub(PortableServer::POA_ptr poa, CORBA::Object_ptr obj) override;
    CORBA::Boolean dispatch(CORBA::ServerRequest_ptr) { return CORBA::FALSE; }
    void invoke(CORBA::ServerRequest_ptr req) override;

    virtual CORBA::Boolean unknown_adapter(PortableServer::POA_ptr parent, const char *name) = 0;

protected:
    AdapterActivator() {}
};

class ServantManager : public virtual PortableServer::DynamicImplementation {
public:
    ~ServantManager() override;
    PortableServer::ServantManager_ptr _this();
    CORBA::Boolean _is_a(const char *repoid) override;
    CORBA::InterfaceDef_ptr _get_interface() override;
    char *_primary_interface(const PortableServer::ObjectId &oid,
                             PortableServer::POA_ptr poa) override;
    void *_narrow_helper(const char *repoid) override;
    static ServantManager *_narrow(PortableServer::ServantBase *servant);
    CORBA::Object_ptr _make_stub(PortableServer::POA_ptr poa, CORBA::Object_ptr obj) override;
    CORBA::Boolean dispatch(CORBA::ServerRequest_ptr) { return CORBA::FALSE; }
    void invoke(CORBA::ServerRequest_ptr req) override;

protected:
    ServantManager() {}
};

class ServantActivator : public virtual ServantManager {
public:
    ~ServantActivator() override;
    PortableServer::ServantActivator_ptr _this();
    CORBA::Boolean _is_a(const char *repoid) override;
    CORBA::InterfaceDef_ptr _get_interface() override;
    char *_primary_interface(const PortableServer::ObjectId &oid,
                             PortableServer::POA_ptr poa) override;
    void *_narrow_helper(const char *repoid) override;
    static ServantActivator *_narrow(PortableServer::ServantBase *servant);
    CORBA::Object_ptr _make_stub(PortableServer::POA_ptr poa, CORBA::Object_ptr obj) override;

    // The servant for oid; the POA adopts the servant reference it carries.
    virtual PortableServer::Servant incarnate(const PortableServer::ObjectId &oid,
                                              PortableServer::POA_ptr adapter) = 0;
    // The POA holds the servant while this runs: an implementation has no
    // reference of its own to give back.
    virtual void etherealize(const PortableServer::ObjectId &oid, PortableServer::POA_ptr adapter,
                             PortableServer::Servant serv, CORBA::Boolean cleanup_in_progress,
                             CORBA::Boolean remaining_activations) = 0;

protected:
    ServantActivator() {}
};

class ServantLocator : public virtual ServantManager {
public:
    typedef PortableServer::ServantLocator::Cookie Cookie;

    ~ServantLocator() override;
    PortableServer::ServantLocator_ptr _this();
    CORBA::Boolean _is_a(const char *repoid) override;
    CORBA::InterfaceDef_ptr _get_interface() override;
    char *_primary_interface(const PortableServer::ObjectId &oid,
                             PortableServer::POA_ptr poa) override;
    void *_narrow_helper(const char *repoid) override;
    static ServantLocator *_narrow(PortableServer::ServantBase *servant);
    CORBA::Object_ptr _make_stub(PortableServer::POA_ptr poa, CORBA::Object_ptr obj) override;

    virtual PortableServer::Servant preinvoke(const PortableServer::ObjectId &oid,
                                              PortableServer::POA_ptr adapter,
                                              const char *operation, Cookie &the_cookie) = 0;
    virtual void postinvoke(const PortableServer::ObjectId &oid, PortableServer::POA_ptr adapter,
                            const char *operation, Cookie the_cookie,
                            PortableServer::Servant the_servant) = 0;

protected:
    ServantLocator() {}
};

}  // namespace POA_PortableServer

#endif
