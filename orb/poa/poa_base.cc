// Servant bases, the collocated stub base, the object-id conversions and
// the skeletons and collocated stubs of the servant managers and the
// adapter activator.
#include <cstring>

#include <dova/orb.h>
#include <dova/poa.h>

#include "ir_lookup.h"

namespace PortableServer {

// While this is null, _default_POA gets the root POA from the ORB's initial references.
POA_ptr _the_root_poa = nullptr;
// While this is null, no servant counts as being in an up-call, so _this() takes the activation
// road.
Current_ptr _the_poa_current = nullptr;

namespace {

CORBA::ORB_ptr process_orb()
{
    return CORBA::ORB_instance("dova-local-orb", CORBA::TRUE);
}

// The POA a servant belongs to outside an up-call, duplicated.
POA_ptr home_poa(ServantBase *s)
{
    // The activating POA comes back as a plain pointer and needs a duplicate, while _default_POA
    // already returns a reference of the caller's own. Either way the caller has one reference to
    // release.
    if (POA_ptr p = s->_activated_in())
        return POA::_duplicate(p);
    return s->_default_POA();
}

// True only while the current up-call runs on this very servant. Inside an up-call on another
// servant it is false, so _this() there does not hand out that other servant's reference.
bool upcall_on(ServantBase *s)
{
    return _the_poa_current && _the_poa_current->iscurrent() &&
           _the_poa_current->get_servant() == s;
}

}  // namespace

// ---------------------------------------------------------- ServantBase

ServantBase::~ServantBase() {}

// Returns a reference the caller owns, from the root POA pointer if it is set and otherwise
// through the ORB.
POA_ptr ServantBase::_default_POA()
{
    if (_the_root_poa)
        return POA::_duplicate(_the_root_poa);
    CORBA::ORB_var orb = process_orb();
    CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
    return POA::_narrow(obj.in());
}

CORBA::Boolean ServantBase::_is_a(const char *)
{
    return CORBA::FALSE;
}

CORBA::Boolean ServantBase::_non_existent()
{
    return CORBA::FALSE;
}

CORBA::Object_ptr ServantBase::_get_component()
{
    return CORBA::Object::_nil();
}

// Plain servants are not counted: these do nothing, so whoever created the servant decides when it
// is destroyed. RefCountServantBase overrides them with real counting.
void ServantBase::_add_ref() {}
void ServantBase::_remove_ref() {}
void ServantBase::_check() {}

// The base knows no interface, so a narrow succeeds only where a skeleton overrides this.
void *ServantBase::_narrow_helper(const char *)
{
    return nullptr;
}

CORBA::Object_ptr ServantBase::_make_stub(POA_ptr, CORBA::Object_ptr)
{
    return CORBA::Object::_nil();
}

// In an up-call on this servant the answer is the reference of the object being served, which
// matters when one servant serves several ids. Outside one, the home POA finds or makes the
// activation.
CORBA::Object_ptr ServantBase::_this()
{
    if (upcall_on(this))
        return _the_poa_current->get_reference();
    POA_var poa = home_poa(this);
    return poa->activate_for_this(this);
}

// Looks the id up in the interface repository and narrows the entry. The result is nil if the
// entry is not an interface, and callers here turn nil into OBJ_ADAPTER.
CORBA::InterfaceDef_ptr ServantBase::_get_interface(const char *repoid)
{
    CORBA::ORB_var orb = process_orb();
    CORBA::Contained_var c = DOVA::repository_lookup(orb.in(), repoid);
    return CORBA::InterfaceDef::_narrow(c.in());
}

// ------------------------------------------------- RefCountServantBase

RefCountServantBase::~RefCountServantBase()
{
    // Clears the mark that _check compares with Magic.
    _magic = 0;
}

void RefCountServantBase::_add_ref()
{
    // A count of zero means that the servant is already being deleted, and a new reference cannot
    // bring it back.
    if (_count == 0)
        ::dova_assert(__FILE__, __LINE__);
    _check();
    ++_count;
}

// Drops one reference and deletes the servant with the last: from 2 to 1 it lives on, from 1 to 0
// it goes. Only servants made with new may be counted down to zero, and a caller must not touch
// the servant after giving up its reference.
void RefCountServantBase::_remove_ref()
{
    _check();
    if (--_count == 0)
        delete this;
}

void RefCountServantBase::_check()
{
    if (_magic != Magic)
        ::dova_assert(__FILE__, __LINE__);
}

ValueRefCountBase::~ValueRefCountBase() {}

// ----------------------------------------------- DynamicImplementation

DynamicImplementation::~DynamicImplementation() {}

namespace {

// The primary interface of the object a dynamic servant serves now (or
// would serve, activated implicitly).
std::string dynamic_primary(ServantBase *s)
{
    // During an up-call the id and POA of the object being served are taken as they are, and
    // nothing is activated.
    if (upcall_on(s)) {
        POA_var poa = _the_poa_current->get_POA();
        ObjectId_var oid = _the_poa_current->get_object_id();
        CORBA::String_var id = s->_primary_interface(oid.in(), poa.in());
        // The return type makes a std::string copy before the String_var frees its text.
        return id.in();
    }
    // Outside an up-call the servant needs an object id first, so asking for its interface may
    // activate it in its home POA.
    POA_var poa = home_poa(s);
    CORBA::Object_var ref = poa->activate_for_this(s);
    ObjectId_var oid = poa->reference_to_id(ref.in());
    CORBA::String_var id = s->_primary_interface(oid.in(), poa.in());
    return id.in();
}

}  // namespace

// Any other id is answered by the repository's definition of the primary
// interface (its bases included).
CORBA::Boolean DynamicImplementation::_is_a(const char *repoid)
{
    const std::string primary = dynamic_primary(this);
    // A match with the primary interface needs no repository, so this answer works even where no
    // definition is stored.
    if (repoid && primary == repoid)
        return CORBA::TRUE;
    CORBA::InterfaceDef_var d = ServantBase::_get_interface(primary.c_str());
    if (CORBA::is_nil(d.in()))
        throw CORBA::OBJ_ADAPTER(DOVA::Minor::PoaNoInterface, CORBA::COMPLETED_NO);
    // A null id is passed on as an empty string, so the definition gets a valid pointer.
    return d->is_a(repoid ? repoid : "");
}

CORBA::InterfaceDef_ptr DynamicImplementation::_get_interface()
{
    // The temporary string lives to the end of this statement, so the pointer from c_str() stays
    // valid during the lookup.
    CORBA::InterfaceDef_ptr d = ServantBase::_get_interface(dynamic_primary(this).c_str());
    if (!d)
        throw CORBA::OBJ_ADAPTER(DOVA::Minor::PoaNoInterface, CORBA::COMPLETED_NO);
    return d;
}

CORBA::ServerRequestBase *DynamicImplementation::make_request(CORBA::ORBRequest *req,
                                                             CORBA::Object_ptr obj,
                                                             CORBA::ORBInvokeRec *rec,
                                                             CORBA::ObjectAdapter *oa,
                                                             CORBA::Principal_ptr pr)
{
    return new CORBA::ServerRequest(req, obj, rec, oa, pr);
}

void DynamicImplementation::doinvoke(CORBA::ServerRequestBase *req)
{
    // The cast has no run-time check. It holds because make_request of this class creates a
    // ServerRequest, so a request must go to the kind of servant that made it.
    invoke(static_cast<CORBA::ServerRequest_ptr>(req));
}

// ------------------------------------------------ StaticImplementation

StaticImplementation::~StaticImplementation() {}

CORBA::ServerRequestBase *StaticImplementation::make_request(CORBA::ORBRequest *req,
                                                            CORBA::Object_ptr obj,
                                                            CORBA::ORBInvokeRec *rec,
                                                            CORBA::ObjectAdapter *oa,
                                                            CORBA::Principal_ptr pr)
{
    return new CORBA::StaticServerRequest(req, obj, rec, oa, pr);
}

void StaticImplementation::doinvoke(CORBA::ServerRequestBase *req)
{
    // Counterpart of the dynamic case: the cast relies on StaticImplementation::make_request
    // having created the request.
    invoke(static_cast<CORBA::StaticServerRequest *>(req));
}

// ------------------------------------------------------------- StubBase

StubBase::StubBase(POA_ptr poa) : _colloc_poa(POA::_duplicate(poa)) {}

// A collocated stub without a POA makes no sense; reaching this constructor is a programming error
// and ends in the assertion.
StubBase::StubBase() : _colloc_poa(nullptr)
{
    ::dova_assert(__FILE__, __LINE__);
}

// Gives back the duplicate from the constructor. After a failed _preinvoke the pointer is already
// null, so the POA is not released twice.
StubBase::~StubBase()
{
    CORBA::release(static_cast<CORBA::Object_ptr>(_colloc_poa));
}

// Opens a collocated call and returns the servant, or null if the stub has no POA any more. After
// a servant is returned, _postinvoke must follow once the call is over; after null, none is due.
ServantBase *StubBase::_preinvoke()
{
    if (!_colloc_poa)
        return nullptr;
    ServantBase *s = _colloc_poa->preinvoke(this);
    if (s)
        return s;
    // Once the servant is gone the stub stays remote, even when an object
    // of the same id comes back.
    CORBA::release(static_cast<CORBA::Object_ptr>(_colloc_poa));
    _colloc_poa = nullptr;
    return nullptr;
}

void StubBase::_postinvoke()
{
    // The POA pointer is null if the servant was gone, and then there is no open call to end.
    if (_colloc_poa)
        _colloc_poa->postinvoke();
}

// ---------------------------------------------------- object-id forms

char *ObjectId_to_string(const ObjectId &id)
{
    const CORBA::ULong n = id.length();
    // A zero octet would end the string early, so the id could not be converted back: 61 00 62
    // would come out as just "a". The check runs before the allocation, so the throw leaves
    // nothing to free.
    for (CORBA::ULong i = 0; i < n; ++i) {
        if (id[i] == 0)
            throw CORBA::BAD_PARAM(DOVA::Minor::PoaBadObjectId, CORBA::COMPLETED_NO);
    }
    char *s = CORBA::string_alloc(n);
    for (CORBA::ULong i = 0; i < n; ++i)
        s[i] = char(id[i]);
    // string_alloc reserves one character more than asked for, which makes index n valid for the
    // terminator.
    s[n] = 0;
    return s;
}

// Copies the characters without the terminator, so "ab" becomes the two octets 61 62 and
// ObjectId_to_string gives "ab" back. An empty string gives an empty id; null is refused.
ObjectId *string_to_ObjectId(const char *s)
{
    if (!s)
        throw CORBA::BAD_PARAM(DOVA::Minor::PoaBadObjectId, CORBA::COMPLETED_NO);
    const size_t n = std::strlen(s);
    ObjectId *id = new ObjectId;
    id->length(CORBA::ULong(n));
    for (size_t i = 0; i < n; ++i)
        (*id)[CORBA::ULong(i)] = CORBA::Octet(s[i]);
    return id;
}

// Reads the id as groups of four octets, least significant first, one wide character for each
// group. The octets 41 00 00 00 become the character 0x41. All groups are checked before memory is
// allocated, so a refused id leaks nothing.
CORBA::WChar *ObjectId_to_wstring(const ObjectId &id)
{
    const CORBA::ULong n = id.length();
    // A length such as 6 leaves a broken group at the end, so it cannot be the wide form of any
    // string.
    if (n % 4 != 0)
        throw CORBA::BAD_PARAM(DOVA::Minor::PoaBadObjectId, CORBA::COMPLETED_NO);
    for (CORBA::ULong i = 0; i < n; i += 4) {
        const CORBA::ULong v = CORBA::ULong(id[i]) | CORBA::ULong(id[i + 1]) << 8 |
                               CORBA::ULong(id[i + 2]) << 16 | CORBA::ULong(id[i + 3]) << 24;
        // Above 0xFFFF a group once lost its upper half; such an id has no
        // wide form that converts back.
        if (v == 0 || v > 0xFFFF)
            throw CORBA::BAD_PARAM(DOVA::Minor::PoaBadObjectId, CORBA::COMPLETED_NO);
    }
    CORBA::WChar *s = CORBA::wstring_alloc(n / 4);
    // The two upper octets are known to be zero after the check above, so the lower two hold the
    // whole character.
    for (CORBA::ULong i = 0; i < n; i += 4)
        s[i / 4] = CORBA::WChar(CORBA::ULong(id[i]) | CORBA::ULong(id[i + 1]) << 8);
    s[n / 4] = 0;
    return s;
}

// Inverse of ObjectId_to_wstring: each character becomes four octets, the lowest first. 0x1234 is
// stored as 34 12 00 00, so a string of 3 characters gives an id of 12 octets. Null is refused.
ObjectId *wstring_to_ObjectId(const CORBA::WChar *s)
{
    if (!s)
        throw CORBA::BAD_PARAM(DOVA::Minor::PoaBadObjectId, CORBA::COMPLETED_NO);
    size_t n = 0;
    while (s[n])
        ++n;
    for (size_t i = 0; i < n; ++i) {
        // A character that needs more than 16 bits would lose its upper part, since the third and
        // fourth octets are written as zero.
        if (CORBA::ULong(s[i]) > 0xFFFF)
            throw CORBA::BAD_PARAM(DOVA::Minor::PoaBadObjectId, CORBA::COMPLETED_NO);
    }
    ObjectId *id = new ObjectId;
    id->length(CORBA::ULong(n * 4));
    for (size_t i = 0; i < n; ++i) {
        const CORBA::ULong v = CORBA::ULong(s[i]);
        (*id)[CORBA::ULong(4 * i)] = CORBA::Octet(v & 0xff);
        (*id)[CORBA::ULong(4 * i + 1)] = CORBA::Octet(v >> 8 & 0xff);
        (*id)[CORBA::ULong(4 * i + 2)] = 0;
        (*id)[CORBA::ULong(4 * i + 3)] = 0;
    }
    return id;
}

// ------------------------------------- collocated stubs of the managers

namespace {

const char AA_ID[] = "IDL:omg.org/PortableServer/AdapterActivator:1.0";
const char SM_ID[] = "IDL:omg.org/PortableServer/ServantManager:1.0";
const char SA_ID[] = "IDL:omg.org/PortableServer/ServantActivator:1.0";
const char SL_ID[] = "IDL:omg.org/PortableServer/ServantLocator:1.0";

// One collocated call on a servant-manager skeleton: the skeleton
// reference and the POA call end on every way out.  These interfaces have
// no remote road, so a stub without its servant refuses the call.
template <class Skel>
class ManagerCall {
public:
    // Opens the call and narrows the servant to the wanted skeleton. A constructor that throws
    // gets no destructor run, so the open POA call must be ended here if the narrow fails.
    explicit ManagerCall(StubBase *stub) : _stub(stub), _skel(nullptr)
    {
        ServantBase *s = stub->_preinvoke();
        if (s) {
            _skel = Skel::_narrow(s);
            if (!_skel)
                stub->_postinvoke();
        }
        if (!_skel)
            throw CORBA::OBJ_ADAPTER(DOVA::Minor::PoaServantManagerGone, CORBA::COMPLETED_NO);
    }
    // Runs only after a successful constructor, so _skel is not null. The skeleton reference goes
    // first, while the POA call is still open; after _postinvoke the servant may no longer be
    // there.
    ~ManagerCall()
    {
        _skel->_remove_ref();
        _stub->_postinvoke();
    }
    Skel *operator->() const { return _skel; }

private:
    StubBase *_stub;
    Skel *_skel;
};

}  // namespace

// Copies the object state from obj, which must not be null, and the StubBase part takes its own
// reference to the POA.
AdapterActivator_stub_clp::AdapterActivator_stub_clp(POA_ptr poa, CORBA::Object_ptr obj)
    : CORBA::Object(*obj), StubBase(poa)
{
}

AdapterActivator_stub_clp::~AdapterActivator_stub_clp() {}

void *AdapterActivator_stub_clp::_narrow_helper(const char *repoid)
{
    return AdapterActivator::_narrow_helper(repoid);
}

CORBA::Boolean AdapterActivator_stub_clp::unknown_adapter(POA_ptr parent, const char *name)
{
    // The guard stays until the return value has been computed, and it also ends the call if the
    // servant throws.
    ManagerCall<POA_PortableServer::AdapterActivator> call(this);
    return call->unknown_adapter(parent, name);
}

ServantManager_stub_clp::ServantManager_stub_clp(POA_ptr poa, CORBA::Object_ptr obj)
    : CORBA::Object(*obj), StubBase(poa)
{
}

ServantManager_stub_clp::~ServantManager_stub_clp() {}

void *ServantManager_stub_clp::_narrow_helper(const char *repoid)
{
    return ServantManager::_narrow_helper(repoid);
}

ServantActivator_stub_clp::ServantActivator_stub_clp(POA_ptr poa, CORBA::Object_ptr obj)
    : CORBA::Object(*obj), StubBase(poa)
{
}

ServantActivator_stub_clp::~ServantActivator_stub_clp() {}

void *ServantActivator_stub_clp::_narrow_helper(const char *repoid)
{
    return ServantActivator::_narrow_helper(repoid);
}

// Passes the request for a servant to the collocated activator. The servant returned is handed on
// as it is, with no reference added or dropped here.
Servant ServantActivator_stub_clp::incarnate(const ObjectId &oid, POA_ptr adapter)
{
    ManagerCall<POA_PortableServer::ServantActivator> call(this);
    return call->incarnate(oid, adapter);
}

// Hands the servant back to the activator with both flags unchanged; what happens to the servant
// is up to the activator. If the activator itself is gone, OBJ_ADAPTER is raised and the servant
// is not passed on.
void ServantActivator_stub_clp::etherealize(const ObjectId &oid, POA_ptr adapter, Servant serv,
                                            CORBA::Boolean cleanup_in_progress,
                                            CORBA::Boolean remaining_activations)
{
    ManagerCall<POA_PortableServer::ServantActivator> call(this);
    call->etherealize(oid, adapter, serv, cleanup_in_progress, remaining_activations);
}

ServantLocator_stub_clp::ServantLocator_stub_clp(POA_ptr poa, CORBA::Object_ptr obj)
    : CORBA::Object(*obj), StubBase(poa)
{
}

ServantLocator_stub_clp::~ServantLocator_stub_clp() {}

void *ServantLocator_stub_clp::_narrow_helper(const char *repoid)
{
    return ServantLocator::_narrow_helper(repoid);
}

// The cookie goes through by reference, so what the locator stores in it reaches the caller, who
// returns it by value in postinvoke.
Servant ServantLocator_stub_clp::preinvoke(const ObjectId &oid, POA_ptr adapter,
                                           const char *operation, Cookie &the_cookie)
{
    ManagerCall<POA_PortableServer::ServantLocator> call(this);
    return call->preinvoke(oid, adapter, operation, the_cookie);
}

void ServantLocator_stub_clp::postinvoke(const ObjectId &oid, POA_ptr adapter,
                                         const char *operation, Cookie the_cookie,
                                         Servant the_servant)
{
    // This is a call of its own on the locator, separate from the one preinvoke made. The stub's
    // POA call is thus not held open while the located servant works.
    ManagerCall<POA_PortableServer::ServantLocator> call(this);
    call->postinvoke(oid, adapter, operation, the_cookie, the_servant);
}

}  // namespace PortableServer

// ------------------------------------------------------------ skeletons

namespace POA_PortableServer {

using PortableServer::AA_ID;
using PortableServer::SA_ID;
using PortableServer::SL_ID;
using PortableServer::SM_ID;

namespace {

// Names the base version explicitly, because the skeletons declare a _get_interface() without
// arguments that hides it. A nil definition becomes OBJ_ADAPTER here, so the skeletons do not
// return nil.
CORBA::InterfaceDef_ptr definition_of(PortableServer::ServantBase *s, const char *repoid)
{
    CORBA::InterfaceDef_ptr d = s->PortableServer::ServantBase::_get_interface(repoid);
    if (!d)
        throw CORBA::OBJ_ADAPTER(DOVA::Minor::PoaNoInterface, CORBA::COMPLETED_NO);
    return d;
}

// Narrows a servant through its own _narrow_helper and adds a reference to a match. ManagerCall
// gives that reference back in its destructor; any other caller of a skeleton's _narrow must do
// the same with _remove_ref.
template <class Skel>
Skel *narrow_servant(PortableServer::ServantBase *s, const char *repoid)
{
    if (!s)
        return nullptr;
    void *p = s->_narrow_helper(repoid);
    if (!p)
        return nullptr;
    s->_add_ref();
    // The cast back from void is valid only if the helper returned a pointer of exactly type Skel,
    // so repoid and Skel must belong together.
    return static_cast<Skel *>(p);
}

}  // namespace

// Defines the members that the four skeletons share. Skel is also pasted into the stub's name and
// used for the interface in PortableServer, so the names must agree on both sides. In _this() the
// generic reference is released by its holder, and the caller gets the narrowed one.
#define DOVA_POA_SKELETON_COMMON(Skel, Id)                                                   \
    Skel::~Skel() {}                                                                         \
    CORBA::InterfaceDef_ptr Skel::_get_interface() { return definition_of(this, Id); }       \
    char *Skel::_primary_interface(const PortableServer::ObjectId &, PortableServer::POA_ptr) \
    {                                                                                        \
        return CORBA::string_dup(Id);                                                        \
    }                                                                                        \
    Skel *Skel::_narrow(PortableServer::ServantBase *servant)                                \
    {                                                                                        \
        return narrow_servant<Skel>(servant, Id);                                            \
    }                                                                                        \
    CORBA::Object_ptr Skel::_make_stub(PortableServer::POA_ptr poa, CORBA::Object_ptr obj)   \
    {                                                                                        \
        return new PortableServer::Skel##_stub_clp(poa, obj);                                \
    }                                                                                        \
    PortableServer::Skel##_ptr Skel::_this()                                                 \
    {                                                                                        \
        CORBA::Object_var obj = PortableServer::ServantBase::_this();                       \
        return PortableServer::Skel::_narrow(obj.in());                                      \
    }

DOVA_POA_SKELETON_COMMON(AdapterActivator, AA_ID)
DOVA_POA_SKELETON_COMMON(ServantManager, SM_ID)
DOVA_POA_SKELETON_COMMON(ServantActivator, SA_ID)
DOVA_POA_SKELETON_COMMON(ServantLocator, SL_ID)
#undef DOVA_POA_SKELETON_COMMON

CORBA::Boolean AdapterActivator::_is_a(const char *repoid)
{
    return std::strcmp(repoid, AA_ID) == 0;
}

void *AdapterActivator::_narrow_helper(const char *repoid)
{
    // Converts this as an AdapterActivator pointer, the type that narrow_servant casts back to for
    // this id.
    return std::strcmp(repoid, AA_ID) == 0 ? static_cast<void *>(this) : nullptr;
}

void AdapterActivator::invoke(CORBA::ServerRequest_ptr)
{
    // Only ever called collocated.
    ::dova_assert(__FILE__, __LINE__);
}

CORBA::Boolean ServantManager::_is_a(const char *repoid)
{
    return std::strcmp(repoid, SM_ID) == 0;
}

void *ServantManager::_narrow_helper(const char *repoid)
{
    return std::strcmp(repoid, SM_ID) == 0 ? static_cast<void *>(this) : nullptr;
}

void ServantManager::invoke(CORBA::ServerRequest_ptr)
{
    ::dova_assert(__FILE__, __LINE__);
}

CORBA::Boolean ServantActivator::_is_a(const char *repoid)
{
    // Accepts its own id and, through the base, the ServantManager id. The ServantLocator id is
    // refused, although both share the same base.
    return std::strcmp(repoid, SA_ID) == 0 || ServantManager::_is_a(repoid);
}

void *ServantActivator::_narrow_helper(const char *repoid)
{
    if (std::strcmp(repoid, SA_ID) == 0)
        return static_cast<void *>(this);
    // The base must do this conversion itself: for the ServantManager id the pointer has to
    // address the ServantManager part of the object, which need not start at the same address as
    // the whole.
    return ServantManager::_narrow_helper(repoid);
}

CORBA::Boolean ServantLocator::_is_a(const char *repoid)
{
    return std::strcmp(repoid, SL_ID) == 0 || ServantManager::_is_a(repoid);
}

// Works like the activator's helper: its own id gives a ServantLocator pointer, the base's id a
// ServantManager pointer, and others null, which makes the narrow fail.
void *ServantLocator::_narrow_helper(const char *repoid)
{
    if (std::strcmp(repoid, SL_ID) == 0)
        return static_cast<void *>(this);
    return ServantManager::_narrow_helper(repoid);
}

}  // namespace POA_PortableServer
