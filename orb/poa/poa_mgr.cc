// The POA manager and the POA current.
#include "poa_impl.h"

#include <exception>
#include <ostream>

#include <dova/logger.h>

namespace DOVAPOA {

// -------------------------------------------------------- POAManager_impl

POAManager_impl::~POAManager_impl() {}

void POAManager_impl::activate()
{
    change_state(ACTIVE, CORBA::FALSE, CORBA::FALSE);
}

void POAManager_impl::hold_requests(CORBA::Boolean w)
{
    change_state(HOLDING, CORBA::FALSE, w);
}

void POAManager_impl::discard_requests(CORBA::Boolean w)
{
    change_state(DISCARDING, CORBA::FALSE, w);
}

// Deactivation is the one change that passes the etherealize flag on, and it is final:
// change_state refuses every later move to another state.
void POAManager_impl::deactivate(CORBA::Boolean e, CORBA::Boolean w)
{
    change_state(INACTIVE, e, w);
}

// The pointer is kept without a reference, so a POA must be taken out with del_managed_poa before
// it is freed: change_state calls _ref on every entry.
void POAManager_impl::add_managed_poa(PortableServer::POA_ptr p)
{
    _managed.push_back(p);
}

// Removes the first match and keeps the order of the rest; a POA that is not in the list is
// ignored.
void POAManager_impl::del_managed_poa(PortableServer::POA_ptr p)
{
    for (size_t i = 0; i < _managed.size(); ++i) {
        if (_managed[i] == p) {
            _managed.erase(_managed.begin() + long(i));
            return;
        }
    }
}

void POAManager_impl::change_state(State s, CORBA::Boolean e, CORBA::Boolean w)
{
    // INACTIVE has no way out. Deactivating again does nothing, and any other target state throws
    // AdapterInactive before a POA is touched.
    if (_state == INACTIVE) {
        if (s == INACTIVE)
            return;
        throw AdapterInactive();
    }
    if (s == _state)
        return;
    // Set before the callbacks, so that a request run from a queue sees the new state in get_state
    // and a nested change is compared with it.
    _state = s;
    // Requests run from a queue may make or destroy POAs of this manager:
    // walk a copy, holding each POA, and skip those that left meanwhile.
    std::vector<PortableServer::POA_ptr> poas = _managed;
    for (PortableServer::POA_ptr p : poas)
        p->_ref();
    // Comparing addresses is enough: the reference held on each copied POA keeps its address from
    // being reused by a new one during the walk.
    auto still_managed = [this](PortableServer::POA_ptr p) {
        for (PortableServer::POA_ptr m : _managed)
            if (m == p)
                return true;
        return false;
    };
    // Every POA takes the new state before any queue runs: an exception
    // out of one queue once left the later POAs holding for ever.
    for (PortableServer::POA_ptr p : poas) {
        if (POA_impl *pi = dynamic_cast<POA_impl *>(p))
            pi->set_state(s);
    }
    // A callback that throws does not stop the walk. The first exception is kept until every POA
    // has been called and released; later ones are dropped.
    std::exception_ptr first;
    for (PortableServer::POA_ptr p : poas) {
        if (!still_managed(p))
            continue;
        try {
            p->poa_manager_callback(s, e, w);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    for (PortableServer::POA_ptr p : poas)
        CORBA::release(static_cast<CORBA::Object_ptr>(p));
    if (first)
        std::rethrow_exception(first);
}

// -------------------------------------------------------- POACurrent_impl

POACurrent_impl::CurrentState::CurrentState(POA_impl *p, POAObjectReference *r,
                                            PortableServer::ServantBase *s,
                                            ObjectMap::ObjectRecord *orec, bool own)
    : poa(p), por(r), serv(s), rec(orec), own_por(own)
{
}

// The process has one POACurrent at a time, published through _the_poa_current; making a second
// while the first lives fails the assertion.
POACurrent_impl::POACurrent_impl(CORBA::ORB_ptr orb)
{
    if (PortableServer::_the_poa_current)
        ::dova_assert(__FILE__, __LINE__);
    PortableServer::_the_poa_current = this;
    orb->set_initial_reference("POACurrent", this);
}

POACurrent_impl::~POACurrent_impl()
{
    if (PortableServer::_the_poa_current == this)
        PortableServer::_the_poa_current = nullptr;
    // unset hands over the servant reference that set took, so entries still on the stack are let
    // go here as any other caller of unset would do it.
    while (!_stack.empty()) {
        CurrentState st = unset();
        st.serv->_remove_ref();
        if (st.own_por)
            delete st.por;
    }
}

void *POACurrent_impl::_narrow_helper(const char *repoid)
{
    return PortableServer::Current::_narrow_helper(repoid);
}

// The interface's getters throw NoContext outside an up-call, while get_por and unset assert,
// since for them an empty stack is a programming error.
void POACurrent_impl::need_context()
{
    if (_stack.empty())
        throw NoContext();
}

PortableServer::POA_ptr POACurrent_impl::get_POA()
{
    need_context();
    return PortableServer::POA::_duplicate(_stack.back().poa);
}

PortableServer::ObjectId *POACurrent_impl::get_object_id()
{
    need_context();
    return _stack.back().por->id();
}

// The first call may build the reference; the record keeps it, and the caller gets its own
// duplicate to release.
CORBA::Object_ptr POACurrent_impl::get_reference()
{
    need_context();
    return _stack.back().por->ref();
}

// No reference is added for the caller; the stack entry's own one keeps the servant alive until
// the entry is popped.
PortableServer::Servant POACurrent_impl::get_servant()
{
    need_context();
    return _stack.back().serv;
}

POAObjectReference *POACurrent_impl::get_por()
{
    if (_stack.empty())
        ::dova_assert(__FILE__, __LINE__);
    return _stack.back().por;
}

// Calls nest: a collocated call made inside an up-call pushes its own entry, and the outer one is
// current again after unset. Only the servant is counted here, so poa and por must outlive the
// entry.
void POACurrent_impl::set(POA_impl *poa, POAObjectReference *por,
                          PortableServer::ServantBase *serv, ObjectMap::ObjectRecord *rec,
                          bool own_por)
{
    if (DOVA::Logger::IsLogged(DOVA::Logger::POA)) {
        DOVAMT::AutoDebugLock lock;
        DOVA::Logger::Stream(DOVA::Logger::POA)
            << "void DOVAPOA::POACurrent_impl::set( poa=" << static_cast<void *>(poa)
            << ", POAObjectReference=" << static_cast<void *>(por)
            << ", Servant=" << static_cast<void *>(serv) << " )" << std::endl;
    }
    serv->_add_ref();
    _stack.emplace_back(poa, por, serv, rec, own_por);
}

POACurrent_impl::CurrentState POACurrent_impl::unset()
{
    if (DOVA::Logger::IsLogged(DOVA::Logger::POA)) {
        DOVAMT::AutoDebugLock lock;
        DOVA::Logger::Stream(DOVA::Logger::POA)
            << "void DOVAPOA::POACurrent_impl::unset()" << std::endl;
    }
    if (_stack.empty())
        ::dova_assert(__FILE__, __LINE__);
    // CurrentState has no destructor, so copying and popping it change no count. The caller now
    // owes one _remove_ref on serv and, when own_por is set, the delete of por.
    CurrentState st = _stack.back();
    _stack.pop_back();
    return st;
}

}  // namespace DOVAPOA
