// The POA's warm path allocates nothing of its own: a call through the
// ORB to a servant of the POA allocates no more than the same call to the
// same skeleton behind the key adapter (every operator new of this
// program is counted).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include <CORBA.h>
#include <dova/key_adapter.h>

#include "echo.h"

namespace {
unsigned long long g_allocs = 0;  // the ORB runs on this one thread
}

// The replacements are the allocator: free is right for what they hand out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t n)
{
    ++g_allocs;
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    ++g_allocs;
    return std::malloc(n ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

class Echo : public virtual POA_PoaTest::Echo, public virtual PortableServer::RefCountServantBase {
public:
    CORBA::Long ping(CORBA::Long x) override { return x + 1; }
    void note(CORBA::Long) override {}
    char *who() override { return CORBA::string_dup(""); }
    CORBA::Boolean deactivate_self() override { return CORBA::FALSE; }
    void fail(CORBA::Long) override {}
};

class KeyServed : public CORBA::StaticImplementation {
public:
    explicit KeyServed(PortableServer::StaticImplementation *s) : _s(s) {}
    void invoke(CORBA::StaticServerRequest *req, CORBA::Environment &) override { _s->invoke(req); }

private:
    PortableServer::StaticImplementation *_s;
};

// Allocations per call after a warm-up.
double per_call(PoaTest::Echo_ptr e)
{
    for (int i = 0; i < 20; ++i)
        e->ping(i);
    const unsigned long long a0 = g_allocs;
    const int n = 200;
    for (int i = 0; i < n; ++i)
        e->ping(i);
    return double(g_allocs - a0) / n;
}

// A stub of a plain reference: through the ORB, not collocated.
PoaTest::Echo_ptr through_orb(CORBA::ORB_ptr orb, CORBA::Object_ptr obj)
{
    CORBA::Object_var plain = new CORBA::Object(new CORBA::IOR(*obj->_ior()), orb);
    return PoaTest::Echo::_narrow(plain.in());
}

TEST(PoaWarmPath, AllocatesNoMoreThanTheKeyAdapter)
{
    int argc = 0;
    char *argv[1] = {nullptr};
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv, "");
    // The POA first: the ORB asks its adapters in that order, so the POA's
    // calls do not pay for the key adapter's look-up.
    CORBA::Object_var o = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(o.in());
    PortableServer::POAManager_var m = root->the_POAManager();
    m->activate();
    DOVA::KeyAdapter keys(orb.in());

    Echo *poa_servant = new Echo;
    PortableServer::ObjectId_var id = root->activate_object(poa_servant);
    CORBA::Object_var poa_ref = root->id_to_reference(id.in());
    Echo key_servant;
    KeyServed served(&key_servant);
    CORBA::Object_var key_ref = keys.serve("echo", "IDL:PoaTest/Echo:1.0", &served);

    PoaTest::Echo_var via_poa = through_orb(orb.in(), poa_ref.in());
    PoaTest::Echo_var via_keys = through_orb(orb.in(), key_ref.in());
    const double poa = per_call(via_poa.in());
    const double key = per_call(via_keys.in());
    // Once every request took a record, a copy of its reference record and
    // the strings of both.
    EXPECT_EQ(key, poa);
    // Once each call also made and freed its invocation record, its server
    // request and the argument lists of both sides.
    EXPECT_EQ(0.0, key);
    PoaTest::Echo_var colloc = PoaTest::Echo::_narrow(poa_ref.in());
    EXPECT_EQ(0.0, per_call(colloc.in()));

    root->destroy(CORBA::TRUE, CORBA::FALSE);
    poa_servant->_remove_ref();
}

}  // namespace
