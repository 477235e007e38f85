// Stand-ins for the POA's servant bases, as their interface is laid down
// (ServantBase, StaticImplementation, StubBase), so that the generated
// skeletons and collocated stubs can be compiled and run before the POA
// exists.  A StubBase finds its servant in a plain pointer the test sets.
#ifndef DOVA_TESTS_IDL_FAKE_SERVANT_H
#define DOVA_TESTS_IDL_FAKE_SERVANT_H

// The real bases stay out: these stand in for them.
#define DOVA_NO_SERVANT_BASE 1
#include <CORBA.h>

#define DOVA_HAVE_SERVANT_BASE 1

namespace PortableServer {

class POA;
typedef SequenceTmpl<CORBA::Octet, 3> ObjectId;

class ServantBase {
public:
    virtual ~ServantBase() {}
    virtual CORBA::Boolean _is_a(const char *) { return CORBA::FALSE; }
    virtual CORBA::InterfaceDef_ptr _get_interface() = 0;
    virtual char *_primary_interface(const ObjectId &oid, POA *poa) = 0;
    virtual void _add_ref() { ++refs; }
    virtual void _remove_ref() { --refs; }
    virtual void *_narrow_helper(const char *) { return nullptr; }
    virtual CORBA::Object_ptr _make_stub(POA *, CORBA::Object_ptr) { return nullptr; }

    CORBA::Object_ptr _this() { return nullptr; }
    CORBA::InterfaceDef_ptr _get_interface(const char *) { return nullptr; }

    int refs = 1;
};

// A servant that is also a value: counted as the value is.
class ValueRefCountBase : public virtual CORBA::DefaultValueRefCountBase,
                          public virtual ServantBase {
public:
    void _add_ref() override { CORBA::DefaultValueRefCountBase::_add_ref(); }
    void _remove_ref() override { CORBA::DefaultValueRefCountBase::_remove_ref(); }
};

class StaticImplementation : public virtual ServantBase {
public:
    virtual void invoke(CORBA::StaticServerRequest *req) = 0;
};

class StubBase : public virtual CORBA::Object {
public:
    explicit StubBase(POA *) {}
    ~StubBase() override {}

    ServantBase *_preinvoke()
    {
        ++preinvokes;
        ServantBase *s = servant;
        if (!s)
            gone = true;
        return gone ? nullptr : s;
    }
    void _postinvoke() { ++postinvokes; }

    ServantBase *servant = nullptr;  // what the POA would find
    bool gone = false;               // once no servant was found, stay remote
    int preinvokes = 0;
    int postinvokes = 0;

protected:
    StubBase() {}
};

}  // namespace PortableServer

#endif
