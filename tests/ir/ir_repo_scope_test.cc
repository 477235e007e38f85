// The repository hosted in this process: the skeletons' answers, the
// object base, the root (factory, ids, primitives) and scopes (naming,
// moving, lookup, contents).
#include "ir_repo_fixture.h"

#include <dova/gen/poa.h>

#include "ir_impl.h"

using namespace irrepo;

namespace {

// What a request under that wire name gets from the object.
Raised wire(Object_ptr obj, const char *op)
{
    // The request is built from a bare operation name, so names that no compiled stub offers can
    // be sent too. Whatever invoke throws comes back as data: the id, minor code and completion
    // status of the exception.
    Request_var r = obj->_request(op);
    return raised([&] { r->invoke(); });
}

}  // namespace

// ------------------------------------------------------------ skeletons

TEST_F(Repo, AttributeDefinitionAnswersIsAForItsFamilyOnly)
{
    InterfaceDef_var i = repo->create_interface("IDL:I:1.0", "I", "1.0", InterfaceDefSeq());
    AttributeDef_var a = i->create_attribute("IDL:I/a:1.0", "a", "1.0", long_t.in(), ATTR_NORMAL);
    const struct {
        const char *id;
        bool yes;
    } rows[] = {
        {"IDL:omg.org/CORBA/ExtAttributeDef:1.0", true},
        {"IDL:omg.org/CORBA/AttributeDef:1.0", true},
        {"IDL:omg.org/CORBA/Contained:1.0", true},
        {"IDL:omg.org/CORBA/IRObject:1.0", true},
        {"IDL:omg.org/CORBA/Object:1.0", false},
        {"IDL:omg.org/CORBA/Container:1.0", false},
        {"IDL:omg.org/CORBA/IDLType:1.0", false},
    };
    // What the servant answers, as the adapter asks it for every "_is_a".
    PortableServer::ServantBase *s = IRObject_impl::_ifrpoa->reference_to_servant(a.in());
    // The servant is asked directly, so the table shows its own answer: yes for the definition's
    // interface and its bases, no for CORBA::Object and for the sibling bases Container and
    // IDLType, which an attribute does not have.
    for (const auto &r : rows)
        EXPECT_EQ(bool(s->_is_a(r.id)), r.yes) << r.id;
}

// Covers the near misses a dispatcher could wrongly accept: a name that differs from a real one
// only in case, the empty name, and setters for attributes that the CORBA IDL declares readonly.
TEST_F(Repo, WireNamesNoSkeletonKnowsAreBadOperationMinorZero)
{
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    SequenceDef_var q = repo->create_sequence(0, long_t.in());
    InterfaceDef_var i = repo->create_interface("IDL:I:1.0", "I", "1.0", InterfaceDefSeq());
    AttributeDef_var a = i->create_attribute("IDL:I/a:1.0", "a", "1.0", long_t.in(), ATTR_NORMAL);
    OperationDef_var o = i->create_operation("IDL:I/o:1.0", "o", "1.0", long_t.in(), OP_NORMAL,
                                             ParDescriptionSeq(), ExceptionDefSeq(),
                                             ContextIdSeq());
    ValueDef_var v = repo->create_value("IDL:V:1.0", "V", "1.0", false, false, ValueDef::_nil(),
                                        false, ValueDefSeq(), InterfaceDefSeq(), InitializerSeq());
    ValueMemberDef_var vm = v->create_value_member("IDL:V/x:1.0", "x", "1.0", long_t.in(), 1);
    // The pointers in the rows are borrowed from the _var variables above, which must stay in
    // scope until the loop is done.
    const struct {
        Object_ptr obj;
        const char *op;
    } rows[] = {
        {m.in(), "Describe"},      {m.in(), "_set_containing_repository"},
        {m.in(), ""},              {long_t.in(), "_set_kind"},
        {q.in(), "_set_element_type"}, {o.in(), "_set_result"},
        {a.in(), "_set_type"},     {vm.in(), "_set_type"},
    };
    for (const auto &r : rows) {
        Raised x = wire(r.obj, r.op);
        // All three fields are compared, because the right exception with a nonzero minor would
        // look like a refusal by the servant, and a status other than COMPLETED_NO would suggest
        // that some operation had run.
        EXPECT_EQ(x.id, sys_id("BAD_OPERATION")) << r.op;
        EXPECT_EQ(x.minor, 0u) << r.op;
        EXPECT_EQ(x.completed, int(COMPLETED_NO)) << r.op;
    }
}

// The counterpart of the previous test: here the name is known, the servant itself raises the
// exception, and its minor code must reach the caller unchanged and not be flattened to zero.
TEST_F(Repo, ServantSystemExceptionsKeepTheirMinorCode)
{
    Raised x = wire(repo.in(), "destroy");
    EXPECT_EQ(x.id, sys_id("BAD_INV_ORDER"));
    EXPECT_EQ(x.minor, omg(2));
    EXPECT_EQ(x.completed, int(COMPLETED_NO));
}

// ------------------------------------------------------------ object base

TEST_F(Repo, EveryDefinitionReportsItsKind)
{
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    StructDef_var s = make_struct(m.in(), "S", {{"a", long_t.in()}});
    InterfaceDef_var i = repo->create_interface("IDL:I:1.0", "I", "1.0", InterfaceDefSeq());
    AbstractInterfaceDef_var ai =
        repo->create_abstract_interface("IDL:AI:1.0", "AI", "1.0", AbstractInterfaceDefSeq());
    LocalInterfaceDef_var li =
        repo->create_local_interface("IDL:LI:1.0", "LI", "1.0", InterfaceDefSeq());
    AttributeDef_var a = i->create_attribute("IDL:I/a:1.0", "a", "1.0", long_t.in(), ATTR_NORMAL);
    OperationDef_var o = i->create_operation("IDL:I/o:1.0", "o", "1.0", void_t.in(), OP_NORMAL,
                                             ParDescriptionSeq(), ExceptionDefSeq(),
                                             ContextIdSeq());
    // The constant's value travels in an Any whose type has to fit the declared type, so a Long
    // goes with long_t.
    Any one;
    one <<= Long(1);
    ConstantDef_var c = m->create_constant("IDL:M/C:1.0", "C", "1.0", long_t.in(), one);
    UnionDef_var u = m->create_union("IDL:M/U:1.0", "U", "1.0", long_t.in(), UnionMemberSeq());
    EnumDef_var e = m->create_enum("IDL:M/E:1.0", "E", "1.0", enum_members({"e1"}));
    AliasDef_var al = m->create_alias("IDL:M/A:1.0", "A", "1.0", long_t.in());
    NativeDef_var n = m->create_native("IDL:M/N:1.0", "N", "1.0");
    ExceptionDef_var x = m->create_exception("IDL:M/X:1.0", "X", "1.0", StructMemberSeq());
    ValueDef_var v = repo->create_value("IDL:V:1.0", "V", "1.0", false, false, ValueDef::_nil(),
                                        false, ValueDefSeq(), InterfaceDefSeq(), InitializerSeq());
    ValueMemberDef_var vm = v->create_value_member("IDL:V/x:1.0", "x", "1.0", long_t.in(), 1);
    ValueBoxDef_var vb = repo->create_value_box("IDL:B:1.0", "B", "1.0", long_t.in());
    // The anonymous types have no id, name or version and are made on the repository itself. The
    // arguments are their shape: bound 4 for both strings, three digits with scale 1 for the
    // fixed, bound 0 (unbounded) for the sequence and length 2 for the array.
    StringDef_var str = repo->create_string(4);
    WstringDef_var wstr = repo->create_wstring(4);
    FixedDef_var f = repo->create_fixed(3, 1);
    SequenceDef_var q = repo->create_sequence(0, long_t.in());
    ArrayDef_var arr = repo->create_array(2, long_t.in());
    const struct {
        IRObject_ptr obj;
        DefinitionKind kind;
    } rows[] = {{repo.in(), dk_Repository}, {m.in(), dk_Module},     {s.in(), dk_Struct},
                {i.in(), dk_Interface},     {ai.in(), dk_AbstractInterface},
                {li.in(), dk_LocalInterface}, {a.in(), dk_Attribute}, {o.in(), dk_Operation},
                {c.in(), dk_Constant},      {u.in(), dk_Union},      {e.in(), dk_Enum},
                {al.in(), dk_Alias},        {n.in(), dk_Native},     {x.in(), dk_Exception},
                {v.in(), dk_Value},         {vm.in(), dk_ValueMember}, {vb.in(), dk_ValueBox},
                {str.in(), dk_String},      {wstr.in(), dk_Wstring}, {f.in(), dk_Fixed},
                {q.in(), dk_Sequence},      {arr.in(), dk_Array},    {long_t.in(), dk_Primitive}};
    // On failure the expected kind is printed as a number, which is the only thing that tells the
    // rows apart.
    for (const auto &r : rows)
        EXPECT_EQ(r.obj->def_kind(), r.kind) << int(r.kind);
}

TEST_F(Repo, DestroyTwiceDoesNothingTheSecondTimeAndTheReferenceIsGone)
{
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    // The servant has to be fetched before the first destroy, since afterwards the adapter no
    // longer resolves the reference.
    IRObject_impl *s =
        dynamic_cast<IRObject_impl *>(IRObject_impl::_ifrpoa->reference_to_servant(m.in()));
    ASSERT_NE(s, nullptr);
    m->destroy();
    // The second call goes straight to the servant. Sent through m it would end at the adapter
    // with OBJECT_NOT_EXIST, as the next line shows, and the servant's own handling of a repeated
    // destroy would not be reached.
    EXPECT_NO_THROW(s->destroy());
    EXPECT_THROW(m->def_kind(), OBJECT_NOT_EXIST);
    // The id map must forget the definition as well, so the lookup gives nil and not a dead
    // reference.
    Contained_var c = repo->lookup_id("IDL:M:1.0");
    EXPECT_TRUE(is_nil(c.in()));
}

// ------------------------------------------------------------------ root

TEST_F(Repo, RootAndPrimitivesRefuseDestroy)
{
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    EXPECT_REFUSED(repo->destroy(), BAD_INV_ORDER, omg(2));
    EXPECT_REFUSED(long_t->destroy(), BAD_INV_ORDER, omg(2));
    // The primitive still answers after the refusal, so destroy was turned down before it
    // deactivated anything.
    EXPECT_EQ(long_t->kind(), pk_long);
    // The same holds for the root: its contents survive a refused destroy, which would fail if the
    // contents were torn down before the check.
    Contained_var c = repo->lookup_id("IDL:M:1.0");
    EXPECT_FALSE(is_nil(c.in()));
}

TEST_F(Repo, PrimitivesCarryTheirTypeCodes)
{
    const struct {
        PrimitiveKind pk;
        TypeCode_ptr tc;
    } rows[] = {{pk_void, _tc_void},          {pk_short, _tc_short},
                {pk_long, _tc_long},          {pk_ushort, _tc_ushort},
                {pk_ulong, _tc_ulong},        {pk_float, _tc_float},
                {pk_double, _tc_double},      {pk_boolean, _tc_boolean},
                {pk_char, _tc_char},          {pk_octet, _tc_octet},
                {pk_any, _tc_any},            {pk_TypeCode, _tc_TypeCode},
                {pk_Principal, _tc_Principal}, {pk_string, _tc_string},
                {pk_longlong, _tc_longlong},  {pk_ulonglong, _tc_ulonglong},
                {pk_longdouble, _tc_longdouble}, {pk_wchar, _tc_wchar},
                {pk_wstring, _tc_wstring}};
    // Each kind is checked twice: the object reports the kind it was asked for, and its TypeCode
    // equals the ORB's constant for that kind.
    for (const auto &r : rows) {
        PrimitiveDef_var p = repo->get_primitive(r.pk);
        EXPECT_EQ(p->kind(), r.pk);
        TypeCode_var t = p->type();
        EXPECT_TRUE(t->equal(r.tc)) << int(r.pk);
    }
    // The object reference and value base primitives are not in the table; their TypeCodes are
    // taken apart here, so a wrong id or name shows up by itself.
    PrimitiveDef_var o = repo->get_primitive(pk_objref);
    TypeCode_var ot = o->type();
    EXPECT_EQ(ot->kind(), tk_objref);
    EXPECT_STREQ(ot->id(), "IDL:omg.org/CORBA/Object:1.0");
    EXPECT_STREQ(ot->name(), "Object");
    PrimitiveDef_var vb = repo->get_primitive(pk_value_base);
    TypeCode_var vt = vb->type();
    EXPECT_EQ(vt->kind(), tk_value);
    EXPECT_STREQ(vt->id(), "IDL:omg.org/CORBA/ValueBase:1.0");
    EXPECT_STREQ(vt->name(), "ValueBase");
    EXPECT_EQ(vt->type_modifier(), VM_NONE);
    // ValueBase is the top of the value types, so it has no concrete base, no members and no
    // modifier.
    TypeCode_var base = vt->concrete_base_type();
    EXPECT_TRUE(is_nil(base.in()));
    EXPECT_EQ(vt->member_count(), 0u);
    // Asking again for a kind gives the same object, not a new one, so references to primitives
    // can be compared for equivalence.
    PrimitiveDef_var again = repo->get_primitive(pk_long);
    EXPECT_TRUE(again->_is_equivalent(long_t.in()));
}

TEST_F(Repo, NoPrimitiveOutsideTheKinds)
{
    EXPECT_REFUSED(repo->get_primitive(pk_null), BAD_PARAM, 0);
    // The 19 kinds in the table above, the two checked after it and pk_null make 22 kinds,
    // numbered 0 to 21. So 22 is the first value past the end and tests the upper edge of the
    // range check.
    EXPECT_REFUSED(repo->get_primitive(PrimitiveKind(22)), BAD_PARAM, 0);
}

TEST_F(Repo, IdsCompareExactlyAndEmptyIdsAreNotMapped)
{
    ModuleDef_var a = repo->create_module("IDL:Foo:1.0", "Foo", "1.0");
    // The ids differ only in case, which is enough to keep them apart. The name has to be a
    // different word, because names are compared without case and "FOO" would clash with "Foo".
    ModuleDef_var b = repo->create_module("IDL:FOO:1.0", "Bar", "1.0");
    Contained_var fa = repo->lookup_id("IDL:Foo:1.0");
    Contained_var fb = repo->lookup_id("IDL:FOO:1.0");
    EXPECT_TRUE(fa->_is_equivalent(a.in()));
    EXPECT_TRUE(fb->_is_equivalent(b.in()));
    Contained_var none = repo->lookup_id("");
    EXPECT_TRUE(is_nil(none.in()));
    // An empty id is accepted on creation but never entered in the map. Otherwise the lookup of ""
    // could find this module, and a second definition without an id would clash with it.
    ModuleDef_var anon = repo->create_module("", "Anon", "1.0");
    EXPECT_EQ(anon->def_kind(), dk_Module);
}

TEST_F(Repo, SecondTransientRootIsIndependent)
{
    // The caller owns the returned reference. Releasing it drops only the reference; the
    // definition stays in the repository until it is destroyed.
    release(repo->create_module("IDL:M:1.0", "M", "1.0"));
    Repository_var other = DOVA::create_interface_repository(orb(), false);
    EXPECT_FALSE(other->_is_equivalent(repo.in()));
    Contained_var c = other->lookup_id("IDL:M:1.0");
    EXPECT_TRUE(is_nil(c.in()));
    PrimitiveDef_var p = other->get_primitive(pk_long);
    // Primitives belong to their root: each repository makes its own set, so equal kinds from two
    // roots are different objects.
    EXPECT_FALSE(p->_is_equivalent(long_t.in()));
}

TEST_F(Repo, PersistentRootHasItsFixedObjectIdAndASecondOneBuildsNothing)
{
    Repository_var root = DOVA::create_interface_repository(orb(), true);
    Object_var obj = orb()->resolve_initial_references("RootPOA");
    PortableServer::POA_var rootpoa = PortableServer::POA::_narrow(obj.in());
    // The false argument keeps find_POA from activating a missing adapter, so this works only
    // because creating the persistent root has already made the adapter.
    PortableServer::POA_var home = rootpoa->find_POA("InterfaceRepository", false);
    PortableServer::ObjectId_var oid = home->reference_to_id(root.in());
    // An ObjectId is a sequence of octets without a terminator, so the length is checked first and
    // then passed on to build the string: 9 letters of "Interface" and 10 of "Repository" make 19.
    ASSERT_EQ(oid->length(), 19u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&oid[0]), 19), "InterfaceRepository");

    const int before = Repository_impl::instances;
    EXPECT_THROW(DOVA::create_interface_repository(orb(), true),
                 PortableServer::POA::AdapterAlreadyExists);
    // The second attempt fails on the adapter's name, and no extra root servant may be left over
    // from it.
    EXPECT_EQ(Repository_impl::instances, before);

    // Definitions move into the persistent root like into any container.
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    ModuleDef_var n = root->create_module("IDL:N:1.0", "N", "1.0");
    StructDef_var s = make_struct(n.in(), "S", {{"a", long_t.in()}});
    s->move(root.in(), "S", "2.0");
    String_var abs = s->absolute_name();
    EXPECT_STREQ(abs.in(), "::S");
}

// ---------------------------------------------------------------- naming

TEST_F(Repo, RenamesAndIdChanges)
{
    ModuleDef_var foo = repo->create_module("IDL:Foo:1.0", "Foo", "1.0");
    ModuleDef_var bar = repo->create_module("IDL:Bar:1.0", "Bar", "1.0");
    // The new name equals the old one when case is ignored, so the call succeeds but changes
    // nothing: the spelling stays "Foo". Ids behave differently, as the next step shows.
    foo->name("FOO");
    String_var n = foo->name();
    EXPECT_STREQ(n.in(), "Foo");

    // An id that differs only in case is a new id: the map follows.
    foo->id("IDL:FOO:1.0");
    String_var id = foo->id();
    EXPECT_STREQ(id.in(), "IDL:FOO:1.0");
    Contained_var found = repo->lookup_id("IDL:FOO:1.0");
    EXPECT_TRUE(found->_is_equivalent(foo.in()));
    Contained_var old = repo->lookup_id("IDL:Foo:1.0");
    EXPECT_TRUE(is_nil(old.in()));

    // Clashes are found without regard to case, so "bar" hits the sibling "Bar". Both refusals
    // must come before any change, which the following checks confirm through the stored name and
    // the lookup.
    EXPECT_REFUSED(foo->name("bar"), BAD_PARAM, omg(3));
    EXPECT_REFUSED(foo->id("IDL:Bar:1.0"), BAD_PARAM, omg(2));
    n = foo->name();
    EXPECT_STREQ(n.in(), "Foo");
    Contained_var still = repo->lookup("Foo");
    EXPECT_TRUE(still->_is_equivalent(foo.in()));

    // Setting an empty id is allowed and takes the definition out of the id map; the object lives
    // on, and the rename below still reaches it.
    foo->id("");
    Contained_var gone = repo->lookup_id("IDL:FOO:1.0");
    EXPECT_TRUE(is_nil(gone.in()));
    foo->name("");
    Contained_var unnamed = repo->lookup("Foo");
    EXPECT_TRUE(is_nil(unnamed.in()));
}

TEST_F(Repo, AbsoluteNamesFollowRenames)
{
    ModuleDef_var a = repo->create_module("IDL:A:1.0", "A", "1.0");
    ModuleDef_var b = a->create_module("IDL:A/B:1.0", "B", "1.0");
    String_var n = b->absolute_name();
    EXPECT_STREQ(n.in(), "::A::B");
    a->name("Z");
    // The absolute name is expected to reflect the current names of the enclosing scopes. A copy
    // stored in B when it was created would still say "::A::B" here.
    n = b->absolute_name();
    EXPECT_STREQ(n.in(), "::Z::B");
}

TEST_F(Repo, NamesClashIgnoringCaseAndWithTheEnclosingName)
{
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    release(m->create_module("IDL:M/Foo:1.0", "Foo", "1.0"));
    EXPECT_REFUSED(m->create_module("IDL:M/foo:1.0", "foo", "1.0"), BAD_PARAM, omg(3));
    // A refused name must leave no trace of the id either, or a later creation with that id would
    // be turned away for a definition that does not exist.
    Contained_var none = repo->lookup_id("IDL:M/foo:1.0");
    EXPECT_TRUE(is_nil(none.in()));
    // The clash here is with the enclosing module itself: "m" equals "M" when case is ignored,
    // although nothing inside M has that name.
    EXPECT_REFUSED(m->create_module("IDL:M/M:1.0", "m", "1.0"), BAD_PARAM, omg(3));
    // The root and values are no such scopes.
    ModuleDef_var again = repo->create_module("IDL:Repository:1.0", "Repository", "1.0");
    EXPECT_TRUE(again.in());
    // A taken id leaves the name free.
    EXPECT_REFUSED(m->create_module("IDL:M/Foo:1.0", "Other", "1.0"), BAD_PARAM, omg(2));
    ModuleDef_var other = m->create_module("IDL:M/Other:1.0", "Other", "1.0");
    // The list shows creation order and holds only the two accepted modules; none of the refused
    // attempts left an entry.
    EXPECT_EQ(names(m.in()), (std::vector<std::string>{"Foo", "Other"}));
}

// ---------------------------------------------------------------- moving

TEST_F(Repo, MovesAndTheirRefusals)
{
    ModuleDef_var a = repo->create_module("IDL:A:1.0", "A", "1.0");
    ModuleDef_var b = a->create_module("IDL:A/B:1.0", "B", "1.0");
    ModuleDef_var c = repo->create_module("IDL:C:1.0", "C", "1.0");
    // make_struct takes no id; the later lookup finds this struct as "IDL:S:1.0", built from the
    // name alone and without the enclosing module.
    StructDef_var s = make_struct(a.in(), "S", {{"x", long_t.in()}});

    s->move(a.in(), "T", "9.9");  // where it is already: nothing changes
    String_var n = s->name();
    EXPECT_STREQ(n.in(), "S");

    // Into itself, into a definition inside it, into no container, into
    // nothing, into an object of another adapter.
    EXPECT_REFUSED(a->move(a.in(), "A", "1.0"), BAD_PARAM, omg(4));
    // B lies inside A, so accepting this move would make a cycle cut off from the root, and a walk
    // up from either module would not end.
    EXPECT_REFUSED(a->move(b.in(), "A", "1.0"), BAD_PARAM, omg(4));
    // A stub of the wrong type is put around a primitive's reference. The call then compiles and
    // is sent, so it is the servant that has to notice that the target is no container.
    Container_var not_container = forge<Container_stub>(long_t.in());
    EXPECT_REFUSED(s->move(not_container.in(), "S", "1.0"), BAD_PARAM, omg(4));
    // A nil target is a bad argument as such and gets minor 0, unlike the targets that exist but
    // cannot take the struct.
    EXPECT_REFUSED(s->move(Container::_nil(), "S", "1.0"), BAD_PARAM, 0);
    Object_var obj = orb()->resolve_initial_references("RootPOA");
    PortableServer::POA_var rootpoa = PortableServer::POA::_narrow(obj.in());
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId("x");
    // This makes a reference in the root adapter without activating a servant for it. It carries
    // Container's id, so it can be narrowed to Container although this repository does not own it.
    Object_var foreign = rootpoa->create_reference_with_id(oid.in(), "IDL:omg.org/CORBA/Container:1.0");
    Container_var fc = Container::_narrow(foreign.in());
    EXPECT_REFUSED(s->move(fc.in(), "S", "1.0"), BAD_PARAM, omg(4));
    EXPECT_EQ(names(a.in()), (std::vector<std::string>{"B", "S"}));
    String_var abs = a->absolute_name();
    EXPECT_STREQ(abs.in(), "::A");

    // A real move changes scope, name and version in one step. The repository id is not among the
    // arguments and stays as it was, so the lookup by id at the end still finds the struct.
    s->move(c.in(), "T", "2.0");
    EXPECT_EQ(names(a.in()), (std::vector<std::string>{"B"}));
    EXPECT_EQ(names(c.in()), (std::vector<std::string>{"T"}));
    abs = s->absolute_name();
    EXPECT_STREQ(abs.in(), "::C::T");
    String_var v = s->version();
    EXPECT_STREQ(v.in(), "2.0");
    Contained_var by_id = repo->lookup_id("IDL:S:1.0");
    EXPECT_TRUE(by_id->_is_equivalent(s.in()));
}

// ---------------------------------------------------------------- lookup

TEST_F(Repo, LookupThroughScopes)
{
    release(repo->create_module("IDL:T:1.0", "T", "1.0"));
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    ModuleDef_var mt = m->create_module("IDL:M/T:1.0", "T", "1.0");
    StructDef_var s = make_struct(m.in(), "S", {{"T", long_t.in()}});

    // Three things are called T: a module in the root, a module in M and a member of S. A plain
    // name takes the nearest one going outwards, and a leading "::" starts at the root.
    Contained_var inner = m->lookup("T");
    EXPECT_TRUE(inner->_is_equivalent(mt.in()));
    Contained_var outer = m->lookup("::T");
    String_var id = outer->id();
    EXPECT_STREQ(id.in(), "IDL:T:1.0");
    // A member name hides the outer definitions.
    Contained_var hidden = s->lookup("T");
    // A struct member is not a definition object, so there is nothing to return for it. The search
    // still has to stop there, and nil is the answer rather than M::T or ::T.
    EXPECT_TRUE(is_nil(hidden.in()));
    Contained_var scoped = repo->lookup("M::T");
    EXPECT_TRUE(scoped->_is_equivalent(mt.in()));
    // The member hides outer names within a qualified path too: the path stops at S and does not
    // fall back to the T next to it.
    Contained_var through_struct = repo->lookup("::M::S::T");
    EXPECT_TRUE(is_nil(through_struct.in()));
    Contained_var missing = repo->lookup("X::T");
    EXPECT_TRUE(is_nil(missing.in()));
}

TEST_F(Repo, InheritedNamesMustNameOneDefinition)
{
    InterfaceDef_var a = repo->create_interface("IDL:A:1.0", "A", "1.0", InterfaceDefSeq());
    InterfaceDef_var b = repo->create_interface("IDL:B:1.0", "B", "1.0", InterfaceDefSeq());
    release(a->create_attribute("IDL:A/x:1.0", "x", "1.0", long_t.in(), ATTR_NORMAL));
    release(b->create_attribute("IDL:B/x:1.0", "x", "1.0", long_t.in(), ATTR_NORMAL));
    InterfaceDefSeq ab;
    ab.length(2);
    // Sequence elements take over the reference assigned to them, so each one is duplicated and a
    // and b keep their own.
    ab[0] = InterfaceDef::_duplicate(a.in());
    ab[1] = InterfaceDef::_duplicate(b.in());
    InterfaceDef_var d = repo->create_interface("IDL:D:1.0", "D", "1.0", ab);
    // D itself could be created with two bases that both have an x; the ambiguity is reported only
    // when the name is looked up. A and B each define their own x, so neither can be preferred.
    EXPECT_REFUSED(d->lookup("x"), INTF_REPOS, 103);

    InterfaceDefSeq aa;
    aa.length(2);
    aa[0] = repo->create_interface("IDL:P:1.0", "P", "1.0", InterfaceDefSeq());
    aa[1] = repo->create_interface("IDL:Q:1.0", "Q", "1.0", InterfaceDefSeq());
    InterfaceDefSeq base_a;
    base_a.length(1);
    base_a[0] = InterfaceDef::_duplicate(a.in());
    InterfaceDef_var p2 = repo->create_interface("IDL:P2:1.0", "P2", "1.0", base_a);
    InterfaceDef_var q2 = repo->create_interface("IDL:Q2:1.0", "Q2", "1.0", base_a);
    InterfaceDefSeq diamond;
    diamond.length(2);
    diamond[0] = InterfaceDef::_duplicate(p2.in());
    diamond[1] = InterfaceDef::_duplicate(q2.in());
    // E reaches x along two paths, through P2 and through Q2, but both end at the one attribute in
    // A. The lookup has to compare definitions and not count paths, or this diamond would be
    // refused like D.
    InterfaceDef_var e = repo->create_interface("IDL:E:1.0", "E", "1.0", diamond);
    Contained_var x = e->lookup("x");
    String_var xid = x->id();
    EXPECT_STREQ(xid.in(), "IDL:A/x:1.0");
}

TEST_F(Repo, LookupNameLevelsAndContentsOrder)
{
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    ModuleDef_var n = m->create_module("IDL:M/N:1.0", "N", "1.0");
    release(n->create_module("IDL:M/N/X:1.0", "X", "1.0"));
    release(m->create_module("IDL:M/X:1.0", "X", "1.0"));
    // The second argument limits the depth: 0 searches nothing, 1 only M's direct contents, and -1
    // goes all the way down. With one X in M and another in N, that gives 0, 1 and 2 results.
    ContainedSeq_var none = m->lookup_name("X", 0, dk_all, false);
    EXPECT_EQ(none->length(), 0u);
    ContainedSeq_var one = m->lookup_name("X", 1, dk_all, false);
    ASSERT_EQ(one->length(), 1u);
    ContainedSeq_var all = m->lookup_name("x", -1, dk_all, false);
    ASSERT_EQ(all->length(), 2u);
    String_var first = all[0]->id();
    String_var second = all[1]->id();
    // M's own X comes before the one inside N, although N was created first: a scope's direct
    // contents are listed ahead of what is nested in them.
    EXPECT_STREQ(first.in(), "IDL:M/X:1.0");
    EXPECT_STREQ(second.in(), "IDL:M/N/X:1.0");
    // The kind filter applies to the matches, so two modules named X yield nothing when structs
    // are asked for.
    ContainedSeq_var structs = m->lookup_name("X", -1, dk_Struct, false);
    EXPECT_EQ(structs->length(), 0u);
    EXPECT_EQ(names(m.in()), (std::vector<std::string>{"N", "X"}));
}

TEST_F(Repo, DescribeContentsCounts)
{
    release(repo->create_module("IDL:A:1.0", "A", "1.0"));
    release(repo->create_module("IDL:B:1.0", "B", "1.0"));
    const struct {
        Long max;
        ULong n;
    } rows[] = {{-1, 2}, {0, 0}, {1, 1}, {5, 2}, {-2, 0}, {-100000, 0}};
    for (const auto &r : rows) {
        // Only -1 means no limit. Other negative values give an empty result, and a limit above
        // the number of definitions, such as 5 for two modules, is cut to what is there.
        Container::DescriptionSeq_var d = repo->describe_contents(dk_all, true, r.max);
        EXPECT_EQ(d->length(), r.n) << r.max;
    }
    Container::DescriptionSeq_var d = repo->describe_contents(dk_Module, true, -1);
    ASSERT_EQ(d->length(), 2u);
    EXPECT_EQ(d[1].kind, dk_Module);
    const ModuleDescription *md = nullptr;
    // Extracting by pointer leaves the description owned by the Any, so md may be used only while
    // d is alive.
    ASSERT_TRUE(d[1].value >>= md);
    EXPECT_STREQ(md->name.in(), "B");
    // The module sits directly in the root, which has no repository id, so defined_in is empty.
    EXPECT_STREQ(md->defined_in.in(), "");
}

TEST_F(Repo, DestroyingAModuleDestroysItsContents)
{
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    ModuleDef_var n = m->create_module("IDL:M/N:1.0", "N", "1.0");
    StructDef_var s = make_struct(n.in(), "S", {{"a", long_t.in()}});
    m->destroy();
    for (const char *id : {"IDL:M:1.0", "IDL:M/N:1.0", "IDL:S:1.0"}) {
        Contained_var c = repo->lookup_id(id);
        EXPECT_TRUE(is_nil(c.in())) << id;
    }
    // The nested struct is gone as an object too, not just from the id map, although this test
    // still holds a reference to it.
    EXPECT_THROW(s->def_kind(), OBJECT_NOT_EXIST);
    EXPECT_TRUE(names(repo.in()).empty());
    // Destroying frees both the id and the name, so the same module can be created again.
    ModuleDef_var again = repo->create_module("IDL:M:1.0", "M", "1.0");
    EXPECT_TRUE(again.in());
}

// ---------------------------------------------------- kinds of container

TEST_F(Repo, CreateOperationsCheckTheContainerKind)
{
    InterfaceDef_var i = repo->create_interface("IDL:I:1.0", "I", "1.0", InterfaceDefSeq());
    EXPECT_REFUSED(i->create_module("IDL:I/M:1.0", "M", "1.0"), BAD_PARAM, omg(4));
    EXPECT_REFUSED(i->create_interface("IDL:I/J:1.0", "J", "1.0", InterfaceDefSeq()), BAD_PARAM,
                   omg(4));
    // The container kind is checked before anything is stored, so the refused creations leave the
    // interface empty.
    EXPECT_TRUE(names(i.in()).empty());
    StructDef_var s = make_struct(repo.in(), "S", {{"a", long_t.in()}});
    // A struct may hold nested type definitions but no constants, so the same scope accepts this
    // one and refuses the constant below.
    StructDef_var inner = make_struct(s.in(), "Inner", {{"b", long_t.in()}});
    EXPECT_TRUE(inner.in());
    Any v;
    v <<= Long(1);
    EXPECT_REFUSED(s->create_constant("IDL:S/C:1.0", "C", "1.0", long_t.in(), v), BAD_PARAM,
                   omg(4));
    ValueDef_var val = repo->create_value("IDL:V:1.0", "V", "1.0", false, false,
                                          ValueDef::_nil(), false, ValueDefSeq(),
                                          InterfaceDefSeq(), InitializerSeq());
    // A value accepts constants but not another value definition, so the rule depends on the pair
    // of container and new kind.
    ConstantDef_var c = val->create_constant("IDL:V/C:1.0", "C", "1.0", long_t.in(), v);
    EXPECT_TRUE(c.in());
    EXPECT_REFUSED(val->create_value("IDL:V/W:1.0", "W", "1.0", false, false, ValueDef::_nil(),
                                     false, ValueDefSeq(), InterfaceDefSeq(), InitializerSeq()),
                   BAD_PARAM, omg(4));
}

TEST_F(Repo, ServantsOfThisProcessGiveTheirInterfaceDefinition)
{
    // A process whose initial reference names this repository.
    orb()->set_initial_reference("InterfaceRepository", repo.in());
    // The definition is stored under the very id of the interface that module objects implement.
    // _get_interface on a module leads to this id in the repository, so got has to be this object.
    InterfaceDef_var i =
        repo->create_interface("IDL:omg.org/CORBA/ModuleDef:1.0", "ModuleDef", "1.0",
                               InterfaceDefSeq());
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    InterfaceDef_var got = m->_get_interface();
    ASSERT_TRUE(got.in());
    EXPECT_TRUE(got->_is_equivalent(i.in()));
}

TEST_F(Repo, ChainsTooLongForTheWalksAreRefused)
{
    // Scopes nest to a bound; the first creation past it is refused.
    Container_var in = Container::_duplicate(repo.in());
    int depth = 0;
    Raised x;
    // An empty id in x means nothing was thrown yet, so the loop stops after the first refusal;
    // 1000 only keeps the test finite. The container moves on only after a successful creation, so
    // it ends as the deepest accepted module.
    for (; depth < 1000 && x.id.empty(); ++depth) {
        std::string name = "N" + std::to_string(depth);
        std::string id = "IDL:" + name + ":1.0";
        x = raised([&] {
            ModuleDef_var m = in->create_module(id.c_str(), name.c_str(), "1.0");
            in = Container::_duplicate(m.in());
        });
    }
    EXPECT_EQ(x.id, sys_id("IMP_LIMIT"));
    EXPECT_EQ(x.minor, DOVA::Minor::IrTooDeep);
    EXPECT_EQ(x.completed, int(COMPLETED_NO));
    // The counter also rises after the refused attempt, so it is the number of attempts: a refusal
    // of N5 would leave 6. Staying below 1000 proves that the bound ended the loop.
    EXPECT_LT(depth, 1000);
    // Nor does a move take a scope below the bound.
    ModuleDef_var top = repo->create_module("IDL:Top:1.0", "Top", "1.0");
    ModuleDef_var below = top->create_module("IDL:Top/Below:1.0", "Below", "1.0");
    EXPECT_REFUSED(top->move(in.in(), "Top", "1.0"), IMP_LIMIT, DOVA::Minor::IrTooDeep);
    // And the whole chain can still be destroyed.
    Contained_var first = repo->lookup_id("IDL:N0:1.0");
    // Destroying N0 takes the whole nested chain with it, so the deepest nesting that creation
    // allows must also be within what destroy can handle.
    EXPECT_NO_THROW(first->destroy());

    // A chain of aliases longer than a walk may go: refused when made.
    IDLType_var t = IDLType::_duplicate(long_t.in());
    Raised a;
    int n = 0;
    // As above, t changes only on success, so after the refusal it still names the last alias that
    // was accepted.
    for (; n < 2100 && a.id.empty(); ++n) {
        std::string id = "IDL:A" + std::to_string(n) + ":1.0";
        std::string name = "A" + std::to_string(n);
        a = raised([&] { t = repo->create_alias(id.c_str(), name.c_str(), "1.0", t.in()); });
    }
    EXPECT_EQ(a.id, sys_id("IMP_LIMIT"));
    EXPECT_EQ(a.minor, DOVA::Minor::IrTooDeep);
    EXPECT_LT(n, 2100);
    // The longest accepted chain must still be usable: building its TypeCode follows every alias,
    // so the bound at creation may not be looser than the one for this walk.
    TypeCode_var longest = t->type();
    EXPECT_EQ(longest->kind(), tk_alias);

    // A scoped name of more parts than a walk may go.
    std::string name;
    // This builds "::X::X" and so on with 2100 parts. No X exists, and a short path such as "X::T"
    // gives nil for that, so the error shows that the length counts even when the first part is
    // already missing.
    for (int i = 0; i < 2100; ++i)
        name += "::X";
    EXPECT_REFUSED(repo->lookup(name.c_str()), IMP_LIMIT, DOVA::Minor::IrTooDeep);
}
