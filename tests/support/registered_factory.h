// A value factory registered for the life of a test scope.
#ifndef DOVA_TEST_REGISTERED_FACTORY_H
#define DOVA_TEST_REGISTERED_FACTORY_H

#include <dova/value.h>

#include <string>

namespace dovatest {

// Takes over the caller's reference to f; unregisters the id at the end.
struct Registered {
    std::string id;
    Registered(const char *i, CORBA::ValueFactoryBase *f) : id(i)
    {
        CORBA::ValueFactoryBase_var old = DOVA::register_value_factory(i, f);
        f->_remove_ref();
    }
    ~Registered() { DOVA::unregister_value_factory(id.c_str()); }
    Registered(const Registered &) = delete;
    Registered &operator=(const Registered &) = delete;
};

}  // namespace dovatest

#endif
