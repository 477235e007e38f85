// Every interface of the repository module through its remote stub: for
// each, a sample served by ir_server over IIOP narrows (and refuses a
// wrong interface), answers an attribute or operation of its own with the
// repository's types, and refuses a call with a system exception whose
// minor code reaches the caller.
#include <gtest/gtest.h>

#include <type_traits>

#include "ir_samples.h"
#include "remote/spawn.h"

using namespace irsample;

namespace {

// One server and one ORB for the whole program.
class SampleServer : public ::testing::Environment {
public:
    void SetUp() override
    {
        // ORB_init takes argc and argv by reference and may edit them, so both have to be
        // variables even though no arguments are passed.
        int argc = 0;
        char *argv[1] = {nullptr};
        orb = ORB_init(argc, argv, "");
        // Port 0 on the loopback address lets the system pick a free port, so parallel runs do not
        // collide. Tests therefore take their references from server.refs, not from a fixed
        // endpoint.
        up = server.start(IR_SERVER, {"-ORBIIOPAddr", "inet:127.0.0.1:0"});
    }
    void TearDown() override { server.stop(); }

    ORB_ptr orb = nullptr;
    bool up = false;
    dovatest::ServerProcess server;
};

// GoogleTest owns the environment and deletes it; env is a borrowed pointer to the same object.
// Initialising it at namespace scope registers it before the tests run, and its SetUp then
// finishes before the first test body starts.
SampleServer *const env =
    static_cast<SampleServer *>(::testing::AddGlobalTestEnvironment(new SampleServer));

// The key is the interface name behind a prefix, so "IDLType" looks up "sample:IDLType". The
// caller owns the returned reference and should put it in a _var.
Object_ptr sample_ref(const std::string &name)
{
    return env->orb->string_to_object(env->server.refs["sample:" + name].c_str());
}

// Narrowing yields a reference of its own, so the result outlives o and belongs to the caller. It
// is nil when the object does not support T.
template <class T>
T *sample(const char *name)
{
    Object_var o = sample_ref(name);
    return T::_narrow(o.in());
}

// Works for any description struct with these four string fields. The expected values are rebuilt
// locally by described(): for "size" the id is "IDL:Sample/size:1.0", defined_in is
// "IDL:Sample:1.0" and version is "1.0".
template <class D>
void expect_described(const D &d, const char *name)
{
    const D want = described<D>(name);
    EXPECT_STREQ(d.name.in(), want.name.in());
    EXPECT_STREQ(d.id.in(), want.id.in());
    EXPECT_STREQ(d.defined_in.in(), want.defined_in.in());
    EXPECT_STREQ(d.version.in(), want.version.in());
}

// The description describe() gives: its kind and the struct in its value,
// which stays desc's.
template <class D>
const D *description(Contained_ptr c, DefinitionKind k, const char *name,
                     Contained::Description_var &desc)
{
    desc = c->describe();
    EXPECT_EQ(desc->kind, k);
    const D *d = nullptr;
    // Extraction fails if the Any holds another struct type, leaving d null, so callers test the
    // result. EXPECT is used because ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(desc->value >>= d);
    if (d)
        expect_described(*d, name);
    return d;
}

// A failed ASSERT leaves this helper only, not its caller, so a caller that goes on to use the
// object needs its own nil check.
void expect_primitive(Object_ptr o)
{
    ASSERT_TRUE(o);
    Object_var want = sample_ref("PrimitiveDef");
    EXPECT_TRUE(o->_is_equivalent(want.in()));
}

void expect_interface_description(Contained_ptr c, DefinitionKind k)
{
    Contained::Description_var desc;
    // d points into the Any inside desc, so desc has to stay alive and unassigned while d is read.
    const InterfaceDescription *d = description<InterfaceDescription>(c, k, "Shape", desc);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->base_interfaces.length(), 1u);
    EXPECT_STREQ(d->base_interfaces[0], "IDL:Sample/Base:1.0");
}

// Mirrors sample_operation() and has to change with it. Index 2 is parameter "c", the last that
// sample_params() builds, with mode PARAM_INOUT and type _tc_StructMember.
void expect_sample_operation(const OperationDescription &op)
{
    expect_described(op, "add");
    EXPECT_TRUE(op.result->equal(_tc_long));
    ASSERT_EQ(op.parameters.length(), 3u);
    EXPECT_EQ(op.parameters[2].mode, PARAM_INOUT);
    EXPECT_TRUE(op.parameters[2].type->equal(_tc_StructMember));
    ASSERT_EQ(op.contexts.length(), 1u);
    EXPECT_STREQ(op.contexts[0], "user");
    ASSERT_EQ(op.exceptions.length(), 1u);
    expect_described(op.exceptions[0], "Overflow");
    EXPECT_EQ(op.exceptions[0].type->kind(), tk_except);
    EXPECT_EQ(op.exceptions[0].type->member_count(), 2u);
}

// Takes the extension interface so that InterfaceAttrExtension and ExtAbstractInterfaceDef can
// share it. The attribute is expected to carry one get exception and no set exception, as
// sample_ext_attribute() fills only get_exceptions.
void expect_ext_full(InterfaceAttrExtension_ptr x)
{
    InterfaceAttrExtension::ExtFullInterfaceDescription_var d = x->describe_ext_interface();
    expect_described(d.in(), "Shape");
    ASSERT_EQ(d->operations.length(), 1u);
    expect_sample_operation(d->operations[0]);
    ASSERT_EQ(d->attributes.length(), 1u);
    expect_described(d->attributes[0], "size");
    ASSERT_EQ(d->attributes[0].get_exceptions.length(), 1u);
    EXPECT_EQ(d->attributes[0].set_exceptions.length(), 0u);
    EXPECT_EQ(d->type->kind(), tk_objref);
}

// The new attribute is the ExtAttributeDef sample.
void create_ext_attribute(InterfaceAttrExtension_ptr x, const char *name)
{
    IDLType_var prim = sample<IDLType>("PrimitiveDef");
    ExceptionDefSeq gets;
    gets.length(1);
    // The sequence element takes over the reference sample() returns, so it is not released here.
    gets[0] = sample<ExceptionDef>("ExceptionDef");
    // The refusal test passes kTakenName and expects this call to throw, which skips the checks
    // below. With "size" the call has to return normally.
    ExtAttributeDef_var a =
        x->create_ext_attribute("IDL:Sample/Shape/size:1.0", name, "1.0", prim.in(), ATTR_NORMAL,
                                gets, ExceptionDefSeq());
    ASSERT_TRUE(a.in());
    Object_var want = sample_ref("ExtAttributeDef");
    EXPECT_TRUE(a->_is_equivalent(want.in()));
}

// What each interface's own sample call sends and expects back.
template <class T>
struct Own;

// The primary template has no definition, so a type listed in AllInterfaces without an OWN block
// fails to compile. The macro ends at the signature of call, so the braces after each use are its
// body. #T makes the name used for both the reference key and the ifaces() row.
#define OWN(T)                                \
    template <>                               \
    struct Own<T> {                           \
        static constexpr const char *name = #T; \
        static void call(T##_ptr d);          \
    };                                        \
    void Own<T>::call(T##_ptr d)

OWN(IRObject) { EXPECT_EQ(d->def_kind(), dk_none); }
OWN(IDLType)
{
    TypeCode_var t = d->type();
    EXPECT_TRUE(t->equal(_tc_StructMember));
}
OWN(Contained)
{
    Container_var to = sample<Container>("Container");
    // Nothing comes back to compare. A refusal would arrive as an exception, which GoogleTest
    // reports as a failure when it escapes the test; the other setter calls below work the same
    // way.
    d->move(to.in(), "moved", "2.0");
}
OWN(Container)
{
    // Asks for constants alone, leaves out inherited contents and caps the answer at five; the
    // sample returns one.
    Container::DescriptionSeq_var ds = d->describe_contents(dk_Constant, TRUE, 5);
    ASSERT_EQ(ds->length(), 1u);
    EXPECT_EQ(ds[0].kind, dk_Constant);
    Object_var want = sample_ref("ConstantDef");
    ASSERT_TRUE(ds[0].contained_object.in());
    EXPECT_TRUE(ds[0].contained_object->_is_equivalent(want.in()));
    const ConstantDescription *c = nullptr;
    ASSERT_TRUE(ds[0].value >>= c);
    expect_described(*c, "LIMIT");
    Double v = 0;
    EXPECT_TRUE(c->type->equal(_tc_double));
    EXPECT_TRUE(c->value >>= v);
    EXPECT_EQ(v, 2.5);
}
OWN(Repository)
{
    PrimitiveDef_var p = d->get_primitive(pk_wchar);
    expect_primitive(p.in());
    // expect_primitive() has already recorded a nil result but returns here all the same, so this
    // check keeps kind() from being called on nil.
    if (p.in()) {
        EXPECT_EQ(p->kind(), pk_wchar);
    }
}
OWN(ModuleDef)
{
    Contained::Description_var desc;
    EXPECT_TRUE(description<ModuleDescription>(d, dk_Module, "Geometry", desc));
}
OWN(ConstantDef)
{
    IDLType_var prim = sample<IDLType>("PrimitiveDef");
    d->type_def(prim.in());
}
OWN(TypedefDef)
{
    Contained::Description_var desc;
    const TypeDescription *t = description<TypeDescription>(d, dk_Typedef, "Point", desc);
    if (t) {
        EXPECT_TRUE(t->type->equal(_tc_StructMember));
    }
}
OWN(StructDef)
{
    StructMemberSeq_var m = d->members();
    EXPECT_TRUE(same_members(m.in(), sample_members()));
}
OWN(ExceptionDef) { d->members(sample_members()); }
OWN(UnionDef)
{
    UnionMemberSeq_var m = d->members();
    ASSERT_EQ(m->length(), 2u);
    Long label = 0;
    // Starts at 1 so that the expected 0 can only come from the extraction. In a union's member
    // list an octet label of zero marks the default case. The to_octet wrapper is needed because
    // Octet may share its C++ type with Boolean or Char.
    Octet deflt = 1;
    EXPECT_TRUE(m[0].label >>= label);
    EXPECT_EQ(label, 1);
    EXPECT_TRUE(m[1].label >>= Any::to_octet(deflt));
    EXPECT_EQ(deflt, 0);
    EXPECT_TRUE(m[1].type->equal(_tc_string));
}
OWN(EnumDef)
{
    EnumMemberSeq m;
    m.length(3);
    // The element frees its string later, so it is given a copy from string_dup.
    m[0] = string_dup("red");
    m[1] = string_dup("green");
    m[2] = string_dup("blue");
    d->members(m);
}
OWN(AliasDef)
{
    IDLType_var t = d->original_type_def();
    expect_primitive(t.in());
}
OWN(InterfaceDef)
{
    InterfaceDef::FullInterfaceDescription_var f = d->describe_interface();
    expect_described(f.in(), "Shape");
    ASSERT_EQ(f->operations.length(), 1u);
    expect_sample_operation(f->operations[0]);
    ASSERT_EQ(f->attributes.length(), 1u);
    EXPECT_EQ(f->attributes[0].mode, ATTR_READONLY);
    ASSERT_EQ(f->base_interfaces.length(), 1u);
    EXPECT_STREQ(f->type->id(), "IDL:Sample/Shape:1.0");
}
OWN(AbstractInterfaceDef) { expect_interface_description(d, dk_AbstractInterface); }
OWN(LocalInterfaceDef) { expect_interface_description(d, dk_LocalInterface); }
OWN(ValueDef)
{
    ValueDef::FullValueDescription_var v = d->describe_value();
    expect_described(v.in(), "Node");
    EXPECT_TRUE(v->is_truncatable);
    ASSERT_EQ(v->members.length(), 1u);
    EXPECT_EQ(v->members[0].access, PRIVATE_MEMBER);
    ASSERT_EQ(v->initializers.length(), 1u);
    EXPECT_TRUE(same_members(v->initializers[0].members, sample_members()));
    EXPECT_STREQ(v->base_value.in(), "IDL:Sample/Base:1.0");
    EXPECT_EQ(v->type->kind(), tk_value);
}
OWN(ValueBoxDef)
{
    IDLType_var prim = sample<IDLType>("PrimitiveDef");
    d->original_type_def(prim.in());
}
OWN(NativeDef)
{
    Contained::Description_var desc;
    const TypeDescription *t = description<TypeDescription>(d, dk_Native, "Handle", desc);
    if (t) {
        EXPECT_EQ(t->type->kind(), tk_native);
    }
}
OWN(ExtValueDef)
{
    ExtInitializerSeq_var s = d->ext_initializers();
    ASSERT_EQ(s->length(), 1u);
    EXPECT_STREQ(s[0].name.in(), "make");
    ASSERT_EQ(s[0].exceptions_def.length(), 1u);
    Object_var want = sample_ref("ExceptionDef");
    // The exception comes back twice: here as a reference to the definition object, and below as a
    // description struct.
    EXPECT_TRUE(s[0].exceptions_def[0]->_is_equivalent(want.in()));
    ASSERT_EQ(s[0].exceptions.length(), 1u);
    expect_described(s[0].exceptions[0], "Overflow");
}
OWN(PrimitiveDef) { EXPECT_EQ(d->kind(), pk_wchar); }
OWN(StringDef) { d->bound(80); }
OWN(WstringDef) { EXPECT_EQ(d->bound(), 16u); }
OWN(SequenceDef)
{
    TypeCode_var t = d->element_type();
    EXPECT_TRUE(t->equal(_tc_StructMember));
}
OWN(ArrayDef)
{
    IDLType_var prim = sample<IDLType>("PrimitiveDef");
    d->element_type_def(prim.in());
}
OWN(FixedDef) { EXPECT_EQ(d->digits(), 12); }
OWN(AttributeDef) { EXPECT_EQ(d->mode(), ATTR_READONLY); }
OWN(ExtAttributeDef)
{
    ExtAttributeDescription_var a = d->describe_attribute();
    expect_described(a.in(), "size");
    EXPECT_EQ(a->mode, ATTR_NORMAL);
    ASSERT_EQ(a->get_exceptions.length(), 1u);
    EXPECT_EQ(a->get_exceptions[0].type->kind(), tk_except);
}
OWN(OperationDef) { d->params(sample_params()); }
OWN(InterfaceAttrExtension) { expect_ext_full(d); }
OWN(ExtInterfaceDef) { expect_interface_description(d, dk_Interface); }
OWN(ExtAbstractInterfaceDef) { expect_ext_full(d); }
OWN(ExtLocalInterfaceDef) { create_ext_attribute(d, "size"); }
OWN(ValueMemberDef)
{
    IDLType_var t = d->type_def();
    expect_primitive(t.in());
}

#undef OWN

template <class T>
class IrSample : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test calls a server that
    // did not start.
    void SetUp() override { ASSERT_TRUE(env->up); }
    // Needs a row named Own<T>::name in ifaces(), since find_iface() returns null for an unknown
    // name and the result is dereferenced unchecked.
    static const Iface &iface() { return *find_iface(Own<T>::name); }
};

using AllInterfaces = ::testing::Types<
    IRObject, IDLType, Contained, Container, Repository, ModuleDef, ConstantDef, TypedefDef,
    StructDef, ExceptionDef, UnionDef, EnumDef, AliasDef, InterfaceDef, AbstractInterfaceDef,
    LocalInterfaceDef, ValueDef, ValueBoxDef, NativeDef, ExtValueDef, PrimitiveDef, StringDef,
    WstringDef, SequenceDef, ArrayDef, FixedDef, AttributeDef, ExtAttributeDef, OperationDef,
    InterfaceAttrExtension, ExtInterfaceDef, ExtAbstractInterfaceDef, ExtLocalInterfaceDef,
    ValueMemberDef>;

class Names {
public:
    // Puts the interface name into the test name in place of the type's index, as in
    // IrSample/StructDef.
    template <class T>
    static std::string GetName(int)
    {
        return Own<T>::name;
    }
};

TYPED_TEST_SUITE(IrSample, AllInterfaces, Names);

// The list of types above and the server's table name the same interfaces.
TEST(IrSampleTable, EveryInterfaceHasASample)
{
    ASSERT_TRUE(env->up);
    // A new interface needs a row in ifaces(), an OWN block, an entry in AllInterfaces and a
    // higher count here.
    EXPECT_EQ(ifaces().size(), 34u);
    for (const Iface &i : ifaces())
        EXPECT_EQ(env->server.refs.count(std::string("sample:") + i.name), 1u) << i.name;
}

TYPED_TEST(IrSample, NarrowsToItsInterfaceAndBasesOnly)
{
    Object_var o = sample_ref(Own<TypeParam>::name);
    ASSERT_TRUE(o.in());
    ObjVar<TypeParam> d = TypeParam::_narrow(o.in());
    EXPECT_TRUE(d.in());
    // The bases are asked of the server.
    std::vector<std::string> bases;
    // Collects direct and indirect bases once each, without the interface itself. StructDef gives
    // TypedefDef, Contained, IRObject, IDLType, Container: IRObject is reached by three paths but
    // listed once.
    all_bases(this->iface(), bases);
    for (const std::string &b : bases)
        EXPECT_TRUE(o->_is_a(repo_id(b).c_str())) << b;
    using Wrong = std::conditional_t<std::is_same<TypeParam, PrimitiveDef>::value, StringDef,
                                     PrimitiveDef>;
    // No row in the table derives from PrimitiveDef, so every other sample must refuse it; the
    // PrimitiveDef sample is tried against StringDef instead.
    ObjVar<Wrong> w = Wrong::_narrow(o.in());
    EXPECT_FALSE(w.in());
    // Shape is the interface that some samples describe, not one that a sample implements.
    EXPECT_FALSE(o->_is_a("IDL:Sample/Shape:1.0"));
}

TYPED_TEST(IrSample, AnswersAnOperationOfItsOwn)
{
    Object_var o = sample_ref(Own<TypeParam>::name);
    ObjVar<TypeParam> d = TypeParam::_narrow(o.in());
    ASSERT_TRUE(d.in());
    Own<TypeParam>::call(d.in());
}

TYPED_TEST(IrSample, RefusalReachesTheCallerWithItsMinorCode)
{
    Object_var o = sample_ref(Own<TypeParam>::name);
    ObjVar<TypeParam> d = TypeParam::_narrow(o.in());
    ASSERT_TRUE(d.in());
    try {
        // The choice has to be made at compile time: InterfaceAttrExtension has no def_kind or
        // destroy, and most of the other types do not convert to the extension pointer that
        // create_ext_attribute() takes.
        if constexpr (std::is_base_of<IRObject, TypeParam>::value) {
            // A repository object defines its kind; destroying one is refused.
            EXPECT_EQ(d->def_kind(), this->iface().kind);
            d->destroy();
        } else {
            create_ext_attribute(d.in(), kTakenName);
        }
        // Reached only if the refused call returned. An exception of another type passes the
        // handler below and fails the test as uncaught.
        ADD_FAILURE() << "no exception";
    } catch (const BAD_INV_ORDER &e) {
        const DefinitionKind k = this->iface().kind;
        // InterfaceAttrExtension is not an IRObject and expects OMGVMCID | 3, Repository and
        // PrimitiveDef expect OMGVMCID | 2, and the rest, such as StructDef, expect OMGVMCID | 1.
        // The servant's destroy branch picks between the last two by the same kinds.
        const ULong want = !std::is_base_of<IRObject, TypeParam>::value ? kNameTakenMinor
                           : k == dk_Repository || k == dk_Primitive ? kIndestructibleMinor
                                                                      : kDependentMinor;
        EXPECT_EQ(e.minor(), want);
        EXPECT_EQ(e.completed(), COMPLETED_NO);
    }
}

}  // namespace
