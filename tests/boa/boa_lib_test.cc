// Library activation: a bind that no object answers loads the server
// module the Implementation Repository names for the repository id, but
// only when library activation is on and the module lies under the
// configured directory.
#include <gtest/gtest.h>

#include <string>

#include <CORBA.h>
#include <dova/key_adapter.h>

#include "boa_impl.h"
#include "calc_servants.h"
#include <dova/imr_impl.h>
#include "support/test_adapter.h"

using dovatest::Args;

namespace {

const char *const MODULE_ID = "IDL:test/BoaModule:1.0";

CORBA::ORB_ptr the_orb()
{
    static CORBA::ORB_ptr orb = [] {
        Args a({"boa_lib_test", "-ORBIIOPAddr", "inet:127.0.0.1:0"});
        return CORBA::ORB_init(a.argc(), a.argv(), "");
    }();
    return orb;
}


CORBA::Object_ptr bind(const char *repoid, const char *tag)
{
    CORBA::Object_ptr obj = nullptr;
    CORBA::LocateStatus st = the_orb()->bind(repoid, boatest::tag_of(tag), nullptr, obj);
    if (st != CORBA::LocHere) {
        CORBA::release(obj);
        return nullptr;
    }
    return obj;
}

// A repository entry (which a peer may have written) named a file, and the
// BOA loaded it: loading is now off unless -OALibDir is given, and only
// absolute paths under that directory load.
TEST(BoaLibrary, LoadsOnlyWhenOnAndUnderTheDirectory)
{
    // The real repository in this process's root POA.
    CORBA::Object_var po = the_orb()->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(po.in());
    PortableServer::POAManager_var m = root->the_POAManager();
    m->activate();
    DOVA::ImplRepository_impl repo_impl;
    CORBA::ImplRepository_var repo = repo_impl._this();
    CORBA::ImplementationDef::ObjectInfoList objs;
    objs.length(1);
    objs[0].repoid = MODULE_ID;
    CORBA::ImplementationDef_var def =
        repo->create(CORBA::ImplementationDef::ActivateLibrary, objs, "module", "none");
    the_orb()->set_initial_reference("ImplementationRepository", repo.in());

    const std::string module = BOA_MODULE;
    const std::string dir = BOA_MODULE_DIR;
    struct Case {
        const char *what;
        std::string libdir;  // empty: no -OALibDir
        std::string command;
        const char *reason;
    } refused[] = {
        {"off by default", "", module, "library activation is off"},
        {"relative path", dir, "libboa_module.so", "not an absolute path"},
        {"no such directory", dir + "/nowhere", module, "module directory does not exist"},
        {"outside the directory", "/usr/lib", module, "outside the module directory"},
        {"escapes the directory", "/usr/lib", "/usr/lib/../.." + module, "outside the module directory"},
    };
    for (const Case &c : refused) {
        def->command(c.command.c_str());
        Args off({"boa_lib_test"});
        Args on({"boa_lib_test", "-OALibDir", c.libdir.c_str()});
        Args &a = c.libdir.empty() ? off : on;
        dovatest::LogCapture log("Warning");
        CORBA::BOA_var boa = the_orb()->BOA_init(a.argc(), a.argv(), "");
        CORBA::Object_var none = bind(MODULE_ID, "");
        EXPECT_EQ(nullptr, none.in()) << c.what;
        EXPECT_EQ(0u, DOVA::BOAImpl::instance(the_orb())->libraries()) << c.what;
        EXPECT_EQ(1, log.count(c.reason)) << c.what << ": " << log.text();
    }

    def->command(module.c_str());
    Args a({"boa_lib_test", "-OALibDir", dir.c_str()});
    CORBA::BOA_var boa = the_orb()->BOA_init(a.argc(), a.argv(), "");
    CORBA::Object_var o = bind(MODULE_ID, "");
    ASSERT_NE(nullptr, o.in());
    DOVA::BOAImpl *impl = DOVA::BOAImpl::instance(the_orb());
    EXPECT_EQ(1u, impl->libraries());
    // A second bind finds the module's object: nothing loads again.
    CORBA::Object_var again = bind(MODULE_ID, "module");
    EXPECT_EQ(o.in(), again.in());
    EXPECT_EQ(1u, impl->libraries());

    // An object's implementation definition, asked of its adapter.
    boatest::StatCalc s;
    s._create_ref(boatest::tag_of("with-def"), nullptr, def.in(), boatest::CALC_ID);
    CORBA::Object_var plain = new CORBA::Object(new CORBA::IOR(*s._ior()));
    CORBA::ImplementationDef_var got = plain->_get_implementation();
    ASSERT_NE(nullptr, got.in());
    EXPECT_TRUE(got->_is_equivalent(def.in()));
    EXPECT_EQ(CORBA::ImplementationDef::ActivateLibrary, got->mode());
}

}  // namespace
