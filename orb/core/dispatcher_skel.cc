// Method dispatchers of static and dynamic servants that implement several
// interfaces.
#include <dova/dsi.h>
#include <dova/static_request.h>
#include <dova/minor.h>

namespace CORBA {

StaticInterfaceDispatcher::~StaticInterfaceDispatcher() {}

StaticMethodDispatcher::StaticMethodDispatcher() {}

// Owns the registered dispatchers and deletes them here, so each must come from new and be
// registered no more than once.
StaticMethodDispatcher::~StaticMethodDispatcher()
{
    for (size_t i = 0; i < _dispatchers.size(); ++i)
        delete _dispatchers[i];
    _dispatchers.clear();
}

// Registration order is the order in which invoke asks; a null pointer is ignored, which lets
// invoke call through each entry untested.
void StaticMethodDispatcher::register_dispatcher(StaticInterfaceDispatcher *d)
{
    if (d)
        _dispatchers.push_back(d);
}

void StaticMethodDispatcher::invoke(StaticServerRequest *req, Environment &env)
{
    for (size_t i = 0; i < _dispatchers.size(); ++i)
        if (_dispatchers[i]->dispatch(req, env))
            return;
    // Reached when no dispatcher took the operation, or none is registered.
    req->set_exception(new BAD_OPERATION(DOVA::Minor::Unspecified, COMPLETED_NO));
    req->write_results();
}

InterfaceDispatcher::~InterfaceDispatcher() {}

MethodDispatcher::MethodDispatcher() {}

MethodDispatcher::~MethodDispatcher()
{
    for (size_t i = 0; i < _dispatchers.size(); ++i)
        delete _dispatchers[i];
    _dispatchers.clear();
}

void MethodDispatcher::register_dispatcher(InterfaceDispatcher *d)
{
    if (d)
        _dispatchers.push_back(d);
}

// The first dispatcher to return true ends the search. Unlike the static variant, a failure is
// only recorded here: ServerRequest writes its reply when destroyed.
void MethodDispatcher::invoke(ServerRequest_ptr req, Environment &env)
{
    for (size_t i = 0; i < _dispatchers.size(); ++i)
        if (_dispatchers[i]->dispatch(req, env))
            return;
    req->exception(new BAD_OPERATION(DOVA::Minor::Unspecified, COMPLETED_NO));
}

}  // namespace CORBA
