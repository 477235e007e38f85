// The repository stubs across processes: a client calls the static and
// the dynamic repository servants of ir_server over IIOP; definitions and
// descriptions travel as the repository's types.
#include <gtest/gtest.h>

#include <CORBA.h>

#include "remote/spawn.h"

using namespace CORBA;

namespace {

class IrRemote : public ::testing::Test {
protected:
    void SetUp() override
    {
        int argc = 0;
        char *argv[1] = {nullptr};
        orb = ORB_init(argc, argv, "");
        ASSERT_TRUE(server.start(IR_SERVER, {"-ORBIIOPAddr", "inet:127.0.0.1:0"}));
    }
    Object_ptr ref(const char *name) { return orb->string_to_object(server.refs[name].c_str()); }

    ORB_ptr orb = nullptr;
    dovatest::ServerProcess server;
};

TEST_F(IrRemote, StaticAndDynamicServantsAnswerTheRemoteStubs)
{
    Object_var p = ref("prim");
    PrimitiveDef_var prim = PrimitiveDef::_narrow(p.in());
    ASSERT_TRUE(prim.in());
    EXPECT_EQ(prim->kind(), pk_long);
    EXPECT_EQ(prim->def_kind(), dk_Primitive);
    TypeCode_var t = prim->type();
    EXPECT_TRUE(t->equal(_tc_long));
    EXPECT_THROW(prim->destroy(), BAD_INV_ORDER);

    // The server's interface query asks the server's repository.
    InterfaceDef_var iface = p->_get_interface();
    ASSERT_TRUE(iface.in());
    String_var id = iface->id();
    EXPECT_STREQ(id.in(), "IDL:IrTest/Calc:1.0");

    Object_var r = ref("repo");
    Repository_var repo = Repository::_narrow(r.in());
    ASSERT_TRUE(repo.in());
    Contained_var c = repo->lookup_id("IDL:any:1.0");
    ASSERT_TRUE(c.in());

    Object_var o = ref("op");
    OperationDef_var op = OperationDef::_narrow(o.in());
    ASSERT_TRUE(op.in());
    ParDescriptionSeq_var params = op->params();
    ASSERT_EQ(params->length(), 3u);
    EXPECT_EQ(params[2].mode, PARAM_INOUT);
    EXPECT_TRUE(params[1].type->equal(_tc_string));
    NVList_ptr l = nullptr;
    orb->create_operation_list(op.in(), l);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->count(), 3u);
    release(l);
}

}  // namespace
