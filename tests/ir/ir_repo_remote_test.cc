// The repository across processes: the example host (ifr_host) serves a
// repository over IIOP, and this process reaches it through the initial
// reference options, creates and finds definitions, and meets its
// refusals as the host raised them.
#include "ir_repo_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "remote/spawn.h"

using namespace irrepo;

namespace {

// A loopback port that nothing listens on now.
int free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The empty braces leave sin_port at 0, which makes bind choose a free port; getsockname then
    // reads back which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    close(s);
    // The port is held in network byte order, and the callers put it into an address as a decimal
    // number.
    return ntohs(a.sin_port);
}

// Starting the host is left to each test, not to SetUp, because some need a port of their own
// choosing or other arguments. start() must come before remote(), which reads the ior that it
// stores.
class Remote : public ::testing::Test {
protected:
    // Port 0 in the default address lets the host take whichever port is free; its reference then
    // carries the real one.
    void start(std::vector<std::string> args = {"-ORBIIOPAddr", "inet:127.0.0.1:0"})
    {
        ASSERT_TRUE(host.start(IFR_HOST, args));
        ior = host.refs["InterfaceRepository"];
        ASSERT_FALSE(ior.empty());
    }
    // The host's root, reached from this process's ORB.
    Repository_ptr remote()
    {
        Object_var obj = orb()->string_to_object(ior.c_str());
        return Repository::_narrow(obj.in());
    }
    dovatest::ServerProcess host;
    std::string ior;
};

}  // namespace

TEST_F(Remote, ClientsFindTheRepositoryThroughEachOption)
{
    // The port is settled before the host starts because one of the options below names only an
    // address, not a whole reference.
    const int port = free_port();
    const std::string addr = "inet:127.0.0.1:" + std::to_string(port);
    start({"-ORBIIOPAddr", addr});
    Repository_var repo = remote();
    // The clients look up exactly this id, so the module must exist before the first of them is
    // started.
    ModuleDef_var m = repo->create_module("IDL:Far:1.0", "Far", "1.0");
    // One ORB per process: a client process for each option.
    const std::vector<std::vector<std::string>> options = {
        {"-ORBIfaceRepoIOR", ior},
        {"-ORBIfaceRepoAddr", addr},
        {"-ORBInitRef", "InterfaceRepository=" + ior}};
    for (const auto &args : options) {
        dovatest::ServerProcess peer;
        ASSERT_TRUE(peer.start(IR_CLIENT, args)) << args[0];
        // The client prints "found" with the id only if it reached the repository and the lookup
        // succeeded, so a failure at either step shows up here as a different value.
        EXPECT_EQ(peer.refs["found"], "IDL:Far:1.0") << args[0];
    }
}

TEST_F(Remote, DefinitionsMadeAndFoundOverIIOP)
{
    start();
    Repository_var repo = remote();
    PrimitiveDef_var long_t = repo->get_primitive(pk_long);
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    StructDef_var node = m->create_struct("IDL:RT/Node:1.0", "Node", "1.0",
                                          struct_members({{"value", long_t.in()}}));
    // A recursive struct takes two steps: Node must exist before a sequence of it can be made, and
    // only then can its members be replaced by a list that contains that sequence. The bound 0
    // means unbounded.
    SequenceDef_var nodes = repo->create_sequence(0, node.in());
    node->members(struct_members({{"value", long_t.in()}, {"next", nodes.in()}}));
    TypeCode_var t = node->type();
    // Member 1 is "next"; the content of its sequence is Node again and must compare as the whole
    // type does.
    EXPECT_TRUE(content_tc(member_tc(t.in(), 1))->equivalent(t.in()));

    InterfaceDef_var a = m->create_interface("IDL:M/A:1.0", "A", "1.0", InterfaceDefSeq());
    release(a->create_operation("IDL:M/A/f:1.0", "f", "1.0", long_t.in(), OP_NORMAL, ParDescriptionSeq(),
                        ExceptionDefSeq(), ContextIdSeq()));
    Contained_var found = repo->lookup("M::A");
    ASSERT_TRUE(found.in());
    InterfaceDef_var fa = InterfaceDef::_narrow(found.in());
    InterfaceDef::FullInterfaceDescription_var f = fa->describe_interface();
    ASSERT_EQ(f->operations.length(), 1u);
    EXPECT_STREQ(f->operations[0].defined_in.in(), "IDL:M/A:1.0");
    Container::DescriptionSeq_var d = m->describe_contents(dk_all, true, -1);
    // M holds Node and A. The operation f lies inside A and is not counted, as only direct
    // contents are described.
    EXPECT_EQ(d->length(), 2u);
    // The depth -1 searches all levels, so f is found from the root although it sits two
    // containers down, in M::A.
    ContainedSeq_var byname = repo->lookup_name("f", -1, dk_Operation, false);
    EXPECT_EQ(byname->length(), 1u);
    // Node leaves M for the root here, before M is destroyed, and its absolute name loses the
    // module.
    node->move(repo.in(), "Node", "2.0");
    String_var abs = node->absolute_name();
    EXPECT_STREQ(abs.in(), "::Node");
    m->destroy();
    // Destroying a module destroys its contents with it, so A can no longer be found by its id.
    Contained_var gone = repo->lookup_id("IDL:M/A:1.0");
    EXPECT_TRUE(is_nil(gone.in()));
}

TEST_F(Remote, EveryKindOfDefinitionOverIIOP)
{
    start();
    Repository_var repo = remote();
    PrimitiveDef_var long_t = repo->get_primitive(pk_long);
    ModuleDef_var m = repo->create_module("IDL:K:1.0", "K", "1.0");
    Any one;
    one <<= Long(1);
    Any label = long_label(1);
    ConstantDef_var c = m->create_constant("IDL:K/C:1.0", "C", "1.0", long_t.in(), one);
    UnionDef_var u = m->create_union("IDL:K/U:1.0", "U", "1.0", long_t.in(),
                                     union_members({{"a", label, long_t.in()}}));
    EnumDef_var e = m->create_enum("IDL:K/E:1.0", "E", "1.0", enum_members({"e1"}));
    // Strings, arrays and fixed types have no name or container. They are made on the repository
    // itself and serve only as types of the named definitions.
    StringDef_var s = repo->create_string(5);
    WstringDef_var w = repo->create_wstring(5);
    ArrayDef_var a = repo->create_array(2, s.in());
    FixedDef_var f = repo->create_fixed(4, 1);
    AliasDef_var al = m->create_alias("IDL:K/A:1.0", "A", "1.0", a.in());
    NativeDef_var n = m->create_native("IDL:K/N:1.0", "N", "1.0");
    ExceptionDef_var x = m->create_exception("IDL:K/X:1.0", "X", "1.0",
                                             struct_members({{"w", w.in()}}));
    AbstractInterfaceDef_var ai =
        m->create_abstract_interface("IDL:K/AI:1.0", "AI", "1.0", AbstractInterfaceDefSeq());
    LocalInterfaceDef_var li = m->create_local_interface("IDL:K/LI:1.0", "LI", "1.0",
                                                         InterfaceDefSeq());
    AttributeDef_var attr = li->create_attribute("IDL:K/LI/f:1.0", "f", "1.0", f.in(), ATTR_NORMAL);
    ValueDef_var v = m->create_value("IDL:K/V:1.0", "V", "1.0", false, false, ValueDef::_nil(),
                                     false, ValueDefSeq(), InterfaceDefSeq(), InitializerSeq());
    ValueMemberDef_var vm = v->create_value_member("IDL:K/V/x:1.0", "x", "1.0", al.in(),
                                                   PUBLIC_MEMBER);
    ValueBoxDef_var box = m->create_value_box("IDL:K/B:1.0", "B", "1.0", e.in());
    Container::DescriptionSeq_var d = m->describe_contents(dk_all, true, -1);
    std::vector<DefinitionKind> kinds;
    for (ULong i = 0; i < d->length(); ++i)
        kinds.push_back(d[i].kind);
    // Direct contents come in order of creation. The unnamed types are absent because they belong
    // to no module, and the attribute and the value member because they lie one level down, in LI
    // and V.
    EXPECT_EQ(kinds, (std::vector<DefinitionKind>{dk_Constant, dk_Union, dk_Enum, dk_Alias,
                                                  dk_Native, dk_Exception, dk_AbstractInterface,
                                                  dk_LocalInterface, dk_Value, dk_ValueBox}));
    ValueDef::FullValueDescription_var fv = v->describe_value();
    ASSERT_EQ(fv->members.length(), 1u);
    // The member keeps the alias as its type; it is not resolved to the array behind it.
    EXPECT_EQ(fv->members[0].type->kind(), tk_alias);
    TypeCode_var bt = box->type();
    EXPECT_EQ(bt->kind(), tk_value_box);
    TypeCode_var at = attr->type();
    EXPECT_EQ(at->fixed_digits(), 4);
    // The rename goes through one reference, and the lookup by the new absolute name must lead to
    // the same object.
    n->name("N2");
    Contained_var found = repo->lookup("::K::N2");
    EXPECT_TRUE(found->_is_equivalent(n.in()));
}

TEST_F(Remote, RefusalsReachTheClientAsRaisedAndTheHostLives)
{
    start();
    Repository_var repo = remote();
    PrimitiveDef_var long_t = repo->get_primitive(pk_long);
    InterfaceDef_var a = repo->create_interface("IDL:A:1.0", "A", "1.0", InterfaceDefSeq());
    InterfaceDefSeq base;
    base.length(1);
    base[0] = InterfaceDef::_duplicate(a.in());
    InterfaceDef_var b = repo->create_interface("IDL:B:1.0", "B", "1.0", base);
    // B already has A as its base, so B offered as a base of A closes a loop.
    InterfaceDefSeq loop;
    loop.length(1);
    loop[0] = InterfaceDef::_duplicate(b.in());
    EXPECT_REFUSED(a->base_interfaces(loop), BAD_PARAM, 0);
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    // A module can't be moved into itself.
    EXPECT_REFUSED(m->move(m.in(), "M", "1.0"), BAD_PARAM, omg(4));
    EXPECT_REFUSED(repo->destroy(), BAD_INV_ORDER, omg(2));
    // The name N is new, but the id is taken by M. The minor code equals that of the line before,
    // so only the exception class tells the two refusals apart.
    EXPECT_REFUSED(repo->create_module("IDL:M:1.0", "N", "1.0"), BAD_PARAM, omg(2));
    EXPECT_REFUSED(repo->get_primitive(pk_null), BAD_PARAM, 0);
    EXPECT_REFUSED(repo->create_sequence(0, IDLType::_nil()), BAD_PARAM, 0);
    // A definition of the client's own making is of another adapter.
    Repository_var mine = DOVA::create_interface_repository(orb(), false);
    // This is a valid primitive, but it lives in a repository of this process, so the host can't
    // use it as one of its own.
    PrimitiveDef_var my_long = mine->get_primitive(pk_long);
    EXPECT_REFUSED(repo->create_sequence(0, my_long.in()), BAD_PARAM, omg(4));
    // Still there, with its contents whole.
    ContainedSeq_var all = repo->contents(dk_all, true);
    // A, B and M: none of the refused calls added or removed a definition.
    EXPECT_EQ(all->length(), 3u);
}

TEST_F(Remote, WireAnswersOfTheSkeletons)
{
    start();
    Repository_var repo = remote();
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    PrimitiveDef_var long_t = repo->get_primitive(pk_long);
    // These names are sent as dynamic requests because the stubs offer no such calls: a wrong
    // case, setters of read-only attributes and an empty name. Each must be answered with
    // BAD_OPERATION before anything is carried out.
    for (const auto &row : std::vector<std::pair<Object_ptr, const char *>>{
             {m.in(), "Describe"}, {m.in(), "_set_containing_repository"}, {m.in(), ""},
             {long_t.in(), "_set_kind"}}) {
        Request_var r = row.first->_request(row.second);
        Raised x = raised([&] { r->invoke(); });
        EXPECT_EQ(x.id, sys_id("BAD_OPERATION")) << row.second;
        EXPECT_EQ(x.minor, 0u) << row.second;
        EXPECT_EQ(x.completed, int(COMPLETED_NO)) << row.second;
    }
    // What the host's servant answers to "_is_a".
    for (const auto &row : std::vector<std::pair<const char *, bool>>{
             {"IDL:omg.org/CORBA/ModuleDef:1.0", true},
             {"IDL:omg.org/CORBA/IRObject:1.0", true},
             {"IDL:omg.org/CORBA/Object:1.0", false}}) {
        // Sent as a request so that the servant itself has to answer, whatever the stub may know
        // about its own type.
        Request_var r = m->_request("_is_a");
        r->add_in_arg() <<= row.first;
        // The return type has to be set before the call, since a dynamic request has no other way
        // to know how to read the result.
        r->set_return_type(_tc_boolean);
        r->invoke();
        Boolean yes = false;
        ASSERT_TRUE(r->return_value() >>= Any::to_boolean(yes));
        EXPECT_EQ(bool(yes), row.second) << row.first;
    }
}

TEST_F(Remote, ServantsOfAConfiguredProcessGetTheirInterfaceFromIt)
{
    start();
    Repository_var repo = remote();
    // The definition is made under the id of Repository itself, because that is the interface of
    // the servant created below, and the servant's id is what gets looked up.
    InterfaceDef_var def = repo->create_interface("IDL:omg.org/CORBA/Repository:1.0",
                                                  "Repository", "1.0", InterfaceDefSeq());
    // This process configured with the host's repository, as
    // -ORBIfaceRepoIOR does, and a servant of its own: the root of a
    // repository of its own.
    orb()->set_initial_reference("InterfaceRepository", repo.in());
    Repository_var mine = DOVA::create_interface_repository(orb(), false);
    InterfaceDef_var got = mine->_get_interface();
    ASSERT_TRUE(got.in());
    String_var id = got->id();
    EXPECT_STREQ(id.in(), "IDL:omg.org/CORBA/Repository:1.0");
    // The id alone could come from anywhere; this shows that the answer is the very definition
    // held by the host.
    EXPECT_TRUE(got->_is_equivalent(def.in()));
}

TEST_F(Remote, PersistentRootKeepsItsReferenceAcrossARestart)
{
    const int port = free_port();
    // A reference contains the address of its server, so the port is fixed here and the same
    // arguments are used for both starts.
    std::vector<std::string> args = {"-ORBIIOPAddr", "inet:127.0.0.1:" + std::to_string(port),
                                     "--persistent"};
    start(args);
    const std::string first = ior;
    {
        // The reference is taken from the first process and kept through the restart; the calls
        // after it must reach the second process without being resolved anew.
        Repository_var repo = remote();
        ASSERT_TRUE(repo.in());
        release(repo->create_module("IDL:M:1.0", "M", "1.0"));
        host.stop();
        start(args);
        EXPECT_EQ(repo->def_kind(), dk_Repository);
        // The definitions lived in the old process only.
        Contained_var gone = repo->lookup_id("IDL:M:1.0");
        EXPECT_TRUE(is_nil(gone.in()));
        // The same id is accepted again, as the new process has no record of the first module.
        ModuleDef_var again = repo->create_module("IDL:M:1.0", "M", "1.0");
        EXPECT_TRUE(again.in());
    }
}
