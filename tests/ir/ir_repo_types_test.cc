// Type definitions of the repository hosted in this process: their
// TypeCodes against dova-idl's and the ORB's, the anonymous types, the
// member and label rules, the recursion rules, enums, aliases, constants.
#include "ir_repo_fixture.h"

#include "ir_repo_types.h"

using namespace irrepo;

namespace {

// Boolean, Char and Octet need not be distinct C++ types in the CORBA mapping, so a bare value has
// no reliable insertion of its own. The from_boolean wrapper gives the Any the boolean TypeCode
// that a label under a boolean discriminator must carry.
Any bool_label(bool v)
{
    Any a;
    a <<= Any::from_boolean(v);
    return a;
}

// Puts a module RT into the repository before each test, and the tests create their definitions in
// it or beside it. They reuse short names such as S, U and A, and a taken id or name is refused,
// so a test depends on starting without another test's definitions.
class Types : public Repo {
protected:
    void SetUp() override
    {
        // An override does not run the base set-up by itself, and the next line already calls
        // through repo.
        Repo::SetUp();
        rt = repo->create_module("IDL:RT:1.0", "RT", "1.0");
    }
    // Maps a name to its repository id: "Point" gives "IDL:RT/Point:1.0" and a nested "V/a" gives
    // "IDL:RT/V/a:1.0". The string is returned by value, so a c_str() taken from it lasts only to
    // the end of the full expression it is used in.
    std::string id(const char *name) { return std::string("IDL:RT/") + name + ":1.0"; }
    // Hands the caller a reference it must release, which is why callers store it in a
    // StructDef_var. Each Member pairs a name with a borrowed type.
    StructDef_ptr rt_struct(const char *name, std::initializer_list<Member> ms)
    {
        return rt->create_struct(id(name).c_str(), name, "1.0", struct_members(ms));
    }
    ModuleDef_var rt;
};

}  // namespace

// ---------------------------------------------- TypeCodes of definitions

TEST_F(Types, DefinitionTypeCodesEqualTheGeneratedOnes)
{
    // Every name, order, bound and label from here on has to match the generated RT types, because
    // equal is stricter than equivalent and does not look through aliases.
    StructDef_var point = rt_struct("Point", {{"x", long_t.in()}, {"name", string_t.in()}});
    // Node needs a sequence of itself, and that sequence can only be made once Node exists. So it
    // starts with value alone, and the full list with next replaces this one two statements later.
    StructDef_var node = rt_struct("Node", {{"value", long_t.in()}});
    SequenceDef_var nodes = repo->create_sequence(0, node.in());
    node->members(struct_members({{"value", long_t.in()}, {"next", nodes.in()}}));

    UnionDef_var u = rt->create_union(
        id("U").c_str(), "U", "1.0", long_t.in(),
        union_members({{"a", long_label(1), long_t.in()},
                       {"b", long_label(2), string_t.in()},
                       {"c", default_label(), short_t.in()}}));
    // Two entries named b with labels 2 and 3 describe a single union member selected by either
    // label, which is how a pair of case labels on one member looks in a UnionMemberSeq.
    UnionDef_var multi = rt->create_union(
        id("Multi").c_str(), "Multi", "1.0", long_t.in(),
        union_members({{"a", long_label(1), long_t.in()},
                       {"b", long_label(2), string_t.in()},
                       {"b", long_label(3), string_t.in()}}));
    // Created without members for the same reason as Node: the sequence of trees needs the union
    // first, and members then closes the loop.
    UnionDef_var tree = rt->create_union(id("Tree").c_str(), "Tree", "1.0", bool_t.in(),
                                         UnionMemberSeq());
    SequenceDef_var trees = repo->create_sequence(0, tree.in());
    tree->members(union_members({{"kids", bool_label(true), trees.in()}}));

    EnumDef_var color =
        rt->create_enum(id("Color").c_str(), "Color", "1.0", enum_members({"red", "green", "blue"}));
    // A bound of 5 here against 0 for nodes and trees: zero means unbounded for a sequence, while
    // strings refuse it.
    SequenceDef_var five = repo->create_sequence(5, long_t.in());
    AliasDef_var longs = rt->create_alias(id("Longs").c_str(), "Longs", "1.0", five.in());
    ArrayDef_var three = repo->create_array(3, long_t.in());
    AliasDef_var triple = rt->create_alias(id("Triple").c_str(), "Triple", "1.0", three.in());
    StringDef_var s8 = repo->create_string(8);
    AliasDef_var name = rt->create_alias(id("Name").c_str(), "Name", "1.0", s8.in());
    WstringDef_var w4 = repo->create_wstring(4);
    AliasDef_var wname = rt->create_alias(id("WName").c_str(), "WName", "1.0", w4.in());
    FixedDef_var f = repo->create_fixed(5, 2);
    AliasDef_var money = rt->create_alias(id("Money").c_str(), "Money", "1.0", f.in());

    ExceptionDef_var oops = rt->create_exception(
        id("Oops").c_str(), "Oops", "1.0",
        struct_members({{"code", long_t.in()}, {"why", string_t.in()}}));
    InterfaceDef_var i = rt->create_interface(id("I").c_str(), "I", "1.0", InterfaceDefSeq());
    AbstractInterfaceDef_var ai = rt->create_abstract_interface(id("AI").c_str(), "AI", "1.0",
                                                                AbstractInterfaceDefSeq());
    LocalInterfaceDef_var li =
        rt->create_local_interface(id("LI").c_str(), "LI", "1.0", InterfaceDefSeq());
    ValueDef_var v = rt->create_value(id("V").c_str(), "V", "1.0", false, false, ValueDef::_nil(),
                                      false, ValueDefSeq(), InterfaceDefSeq(), InitializerSeq());
    // Only the member's effect on v matters, so the returned reference is released at once. The
    // definition itself stays in the repository and shows up in the TypeCode of v.
    release(v->create_value_member(id("V/a").c_str(), "a", "1.0", long_t.in(), PUBLIC_MEMBER));
    SequenceDef_var vs = repo->create_sequence(0, v.in());
    // This member can only be added after vs exists, and vs needs v. That makes the value
    // recursive through a sequence, as Node and Tree are.
    release(v->create_value_member(id("V/next").c_str(), "next", "1.0", vs.in(), PRIVATE_MEMBER));
    ValueBoxDef_var box = rt->create_value_box(id("Box").c_str(), "Box", "1.0", long_t.in());

    // The def column borrows its pointers from the _var variables above and the tc column from the
    // generated constants, so nothing in the table is released.
    const struct {
        const char *what;
        IDLType_ptr def;
        TypeCode_ptr tc;
    } rows[] = {
        {"Point", point.in(), RT::_tc_Point},  {"Node", node.in(), RT::_tc_Node},
        {"U", u.in(), RT::_tc_U},              {"Multi", multi.in(), RT::_tc_Multi},
        {"Tree", tree.in(), RT::_tc_Tree},
        {"Color", color.in(), RT::_tc_Color},  {"Longs", longs.in(), RT::_tc_Longs},
        {"Triple", triple.in(), RT::_tc_Triple}, {"Name", name.in(), RT::_tc_Name},
        {"WName", wname.in(), RT::_tc_WName},  {"Money", money.in(), RT::_tc_Money},
        {"I", i.in(), RT::_tc_I},
        {"AI", ai.in(), RT::_tc_AI},           {"LI", li.in(), RT::_tc_LI},
        {"V", v.in(), RT::_tc_V},              {"Box", box.in(), RT::_tc_Box},
    };
    for (const auto &r : rows) {
        TypeCode_var t = r.def->type();
        EXPECT_TRUE(t->equal(r.tc)) << r.what;
    }
    // An ExceptionDef is Contained and a Container but no IDLType, so it cannot stand in the def
    // column and is compared on its own.
    TypeCode_var x = oops->type();
    EXPECT_TRUE(x->equal(RT::_tc_Oops));

    // And the ORB's own creation of the recursive struct.
    StructMemberSeq m;
    m.length(2);
    m[0].name = string_dup("value");
    m[0].type = TypeCode::_duplicate(_tc_long);
    m[1].name = string_dup("next");
    // The placeholder carries nothing but a repository id. It is resolved when create_struct_tc
    // below builds a type with that same id, so the two strings must agree exactly.
    TypeCode_var rec = orb()->create_recursive_tc("IDL:RT/Node:1.0");
    m[1].type = orb()->create_sequence_tc(0, rec.in());
    TypeCode_var made = orb()->create_struct_tc("IDL:RT/Node:1.0", "Node", m);
    TypeCode_var mine = node->type();
    EXPECT_TRUE(mine->equal(made.in()));
    // Member 1 is next, a sequence, and its content is the point where the TypeCode turns back to
    // Node. The comparison has to resolve that placeholder to the enclosing struct and still come
    // to an end.
    TypeCode_var content = content_tc(member_tc(mine.in(), 1));
    EXPECT_TRUE(content->equivalent(mine.in()));

    // The recursive union and value the same way.
    UnionMemberSeq um;
    um.length(1);
    um[0].name = string_dup("kids");
    // The label must have the discriminator's type, here the _tc_boolean handed to
    // create_union_tc.
    um[0].label = bool_label(true);
    TypeCode_var urec = orb()->create_recursive_tc("IDL:RT/Tree:1.0");
    um[0].type = orb()->create_sequence_tc(0, urec.in());
    TypeCode_var utc = orb()->create_union_tc("IDL:RT/Tree:1.0", "Tree", _tc_boolean, um);
    TypeCode_var tree_tc = tree->type();
    EXPECT_TRUE(tree_tc->equal(utc.in()));
    ValueMemberSeq vm;
    vm.length(2);
    vm[0].name = string_dup("a");
    vm[0].type = TypeCode::_duplicate(_tc_long);
    vm[0].access = PUBLIC_MEMBER;
    vm[1].name = string_dup("next");
    TypeCode_var vrec = orb()->create_recursive_tc("IDL:RT/V:1.0");
    vm[1].type = orb()->create_sequence_tc(0, vrec.in());
    vm[1].access = PRIVATE_MEMBER;
    // VM_NONE and the nil base mirror the false flags and the nil ValueDef that v was created
    // with. Both members, their order and their access must match as well for equal to hold.
    TypeCode_var vtc = orb()->create_value_tc("IDL:RT/V:1.0", "V", VM_NONE, TypeCode::_nil(), vm);
    TypeCode_var v_tc = v->type();
    EXPECT_TRUE(v_tc->equal(vtc.in()));
}

// Structs and enums keep a built TypeCode, and a rename alone does not refresh it; setting the
// members does. Aliases are computed on each call, so a rename shows at once.
TEST_F(Types, CachedTypeCodesStayUntilTheMembersChange)
{
    StructDef_var s = rt_struct("S", {{"a", long_t.in()}});
    TypeCode_var before = s->type();
    s->name("T");
    TypeCode_var stale = s->type();
    EXPECT_STREQ(stale->name(), "S");
    // The list is the same as before, so the new name in the TypeCode can only come from the act
    // of setting members, not from a difference between the lists.
    s->members(struct_members({{"a", long_t.in()}}));
    TypeCode_var fresh = s->type();
    EXPECT_STREQ(fresh->name(), "T");

    EnumDef_var e = rt->create_enum(id("E").c_str(), "E", "1.0", enum_members({"one"}));
    // No type() call precedes this rename, yet the old name is expected afterwards: the enum's
    // TypeCode already exists from its creation.
    e->name("F");
    TypeCode_var et = e->type();
    EXPECT_STREQ(et->name(), "E");

    // Built anew every time: aliases and plain interfaces.
    AliasDef_var a = rt->create_alias(id("A").c_str(), "A", "1.0", s.in());
    a->name("B");
    TypeCode_var at = a->type();
    EXPECT_STREQ(at->name(), "B");
}

TEST_F(Types, MembersCarryTheTypeCodesOfTheirDefinitions)
{
    StructMemberSeq given = struct_members({{"a", long_t.in()}, {"b", string_t.in()}});
    StructDef_var s = rt->create_struct(id("S").c_str(), "S", "1.0", given);
    StructMemberSeq_var got = s->members();
    ASSERT_EQ(got->length(), 2u);
    EXPECT_TRUE(got[0].type->equal(_tc_long));
    EXPECT_TRUE(got[1].type->equal(_tc_string));
    // A struct without members is accepted and still yields a complete tk_struct TypeCode with a
    // member count of zero, not a nil one. Other tests rely on it when they pass an empty
    // StructMemberSeq.
    StructDef_var empty = rt_struct("Empty", {});
    TypeCode_var et = empty->type();
    EXPECT_EQ(et->kind(), tk_struct);
    EXPECT_EQ(et->member_count(), 0u);
}

// --------------------------------------------------------- member rules

TEST_F(Types, StructMembersAreCheckedBeforeAnythingChanges)
{
    // The target of every row below. Its name, Point, and its one member, x, are what the clash
    // and the unchanged-state checks refer to.
    StructDef_var s = rt_struct("Point", {{"x", long_t.in()}});
    ModuleDef_var mod = rt->create_module(id("Mod").c_str(), "Mod", "1.0");
    // A ModuleDef is not an IDLType, so an ordinary _narrow would give nil and only repeat the nil
    // row. The forged stub lets the module's reference reach the repository's own check under the
    // wrong static type.
    IDLType_var module_as_type = forge<IDLType_stub>(mod.in());
    StructDef_var gone = rt_struct("Gone", {{"g", long_t.in()}});
    // The reference in gone outlives the definition, which gives the table a type that is neither
    // nil nor usable.
    gone->destroy();
    Object_var obj = orb()->resolve_initial_references("RootPOA");
    PortableServer::POA_var rootpoa = PortableServer::POA::_narrow(obj.in());
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId("t");
    // This makes a reference without activating a servant. It claims to be an IDLType, so the
    // _narrow below yields a typed reference, but it belongs to the root POA and not to the
    // repository.
    Object_var foreign_obj = rootpoa->create_reference_with_id(oid.in(), "IDL:omg.org/CORBA/IDLType:1.0");
    IDLType_var foreign = IDLType::_narrow(foreign_obj.in());

    // Names are compared without regard to case: "point" clashes with the struct's own name Point,
    // and "a" with "A" in the same list. Minor omg(3) marks a name clash, while 105 marks a type
    // that would contain itself.
    const struct {
        const char *what;
        StructMemberSeq members;
        const char *ex;
        ULong minor;
    } rows[] = {
        {"empty name", struct_members({{"", long_t.in()}}), "BAD_PARAM", 0},
        {"own name", struct_members({{"point", long_t.in()}}), "BAD_PARAM", omg(3)},
        {"nil type", struct_members({{"y", IDLType::_nil()}}), "BAD_PARAM", 0},
        {"module as type", struct_members({{"y", module_as_type.in()}}), "BAD_PARAM", 0},
        {"destroyed type", struct_members({{"y", gone.in()}}), "BAD_INV_ORDER", 0},
        {"type of another adapter", struct_members({{"y", foreign.in()}}), "BAD_PARAM", omg(4)},
        {"itself", struct_members({{"y", s.in()}}), "INTF_REPOS", 105},
        {"same names", struct_members({{"a", long_t.in()}, {"A", long_t.in()}}), "BAD_PARAM",
         omg(3)},
    };
    for (const auto &r : rows) {
        // The exception is turned into a record so that id, minor and completion can be compared
        // per row. COMPLETED_NO promises the caller that nothing was changed.
        Raised x = raised([&] { s->members(r.members); });
        EXPECT_EQ(x.id, sys_id(r.ex)) << r.what;
        EXPECT_EQ(x.minor, r.minor) << r.what;
        EXPECT_EQ(x.completed, int(COMPLETED_NO)) << r.what;
        // After each refusal the single member x must still be there. This proves the whole list
        // is checked before the old one is dropped, and it also keeps the rows independent of each
        // other.
        StructMemberSeq_var kept = s->members();
        ASSERT_EQ(kept->length(), 1u) << r.what;
        EXPECT_STREQ(kept[0].name.in(), "x") << r.what;
    }
    // The old member name is still reserved.
    EXPECT_REFUSED(s->create_struct(id("x").c_str(), "X", "1.0", StructMemberSeq()), BAD_PARAM,
                   omg(3));
    // And the same refusals through create_struct leave nothing behind.
    EXPECT_REFUSED(rt->create_struct(id("Bad").c_str(), "Bad", "1.0",
                                     struct_members({{"m", module_as_type.in()}})),
                   BAD_PARAM, 0);
    // A nil result from lookup_id shows that the refused struct was not left registered under its
    // id.
    Contained_var none = repo->lookup_id(id("Bad").c_str());
    EXPECT_TRUE(is_nil(none.in()));
}

TEST_F(Types, ExceptionMembersKeepTheirRules)
{
    ExceptionDef_var e = rt->create_exception(id("X").c_str(), "X", "1.0",
                                              struct_members({{"code", long_t.in()}}));
    // An exception is a container as well, so the nested Inner occupies a name in its scope. That
    // is why a member called inner is refused on the next line.
    release(e->create_struct(id("X/Inner").c_str(), "Inner", "1.0", StructMemberSeq()));
    EXPECT_REFUSED(e->members(struct_members({{"inner", long_t.in()}})), BAD_PARAM, omg(3));
    EXPECT_REFUSED(e->members(struct_members({{"", long_t.in()}})), BAD_PARAM, 0);
    StructMemberSeq_var kept = e->members();
    ASSERT_EQ(kept->length(), 1u);
    EXPECT_STREQ(kept[0].name.in(), "code");
    Contained::Description_var d = e->describe();
    EXPECT_EQ(d->kind, dk_Exception);
    ExceptionDescription ed;
    ASSERT_TRUE(d->value >>= ed);
    // The defined_in field holds the repository id of the container, not its scoped name.
    EXPECT_STREQ(ed.defined_in.in(), "IDL:RT:1.0");
}

// A definition must notice when building its TypeCode leads back to itself. If that state survived
// an exception, the next type() call would take the definition for one still being built and could
// answer with a placeholder instead of a full TypeCode.
TEST_F(Types, AFailedTypeCodeBuildLeavesNoRecursionMark)
{
    StructDef_var inner = rt_struct("Inner", {{"a", long_t.in()}});
    StructDef_var s = rt_struct("S", {{"i", inner.in()}});
    UnionDef_var u = rt->create_union(id("U").c_str(), "U", "1.0", long_t.in(),
                                      union_members({{"i", long_label(1), inner.in()}}));
    ValueDef_var v = rt->create_value(id("V").c_str(), "V", "1.0", false, false, ValueDef::_nil(),
                                      false, ValueDefSeq(), InterfaceDefSeq(), InitializerSeq());
    release(v->create_value_member(id("V/i").c_str(), "i", "1.0", inner.in(), PUBLIC_MEMBER));
    // The struct, the union and the value all use inner, and destroying it is allowed
    // nevertheless. The loss only shows when type() reaches the member, as BAD_INV_ORDER.
    inner->destroy();
    EXPECT_REFUSED(s->type(), BAD_INV_ORDER, 0);
    EXPECT_REFUSED(u->type(), BAD_INV_ORDER, 0);
    EXPECT_REFUSED(v->type(), BAD_INV_ORDER, 0);

    // Replacing the members removes the dead type, so the same definition that just failed must
    // now build completely, with its real kind and a member count of one.
    s->members(struct_members({{"a", long_t.in()}}));
    TypeCode_var st = s->type();
    EXPECT_EQ(st->kind(), tk_struct);
    EXPECT_EQ(st->member_count(), 1u);
    u->members(union_members({{"a", long_label(1), long_t.in()}}));
    TypeCode_var ut = u->type();
    EXPECT_EQ(ut->kind(), tk_union);
    EXPECT_EQ(ut->member_count(), 1u);
}

// ----------------------------------------------------------------- unions

TEST_F(Types, UnionLabelRules)
{
    // A boolean has two values, so true plus false leaves nothing for a default to select and
    // gives 108, while true plus default is accepted. Entries sharing a name must share the type,
    // else 107. Equal labels give 102, and x beside X is a name clash, not one member with two
    // labels.
    const struct {
        const char *what;
        IDLType_ptr disc;
        std::vector<Case> cases;
        const char *ex;  // "" when accepted
        ULong minor;
    } rows[] = {
        {"boolean, both and default", bool_t.in(),
         {{"a", bool_label(true), long_t.in()}, {"b", bool_label(false), long_t.in()},
          {"c", default_label(), long_t.in()}},
         "INTF_REPOS", 108},
        {"boolean, one and default", bool_t.in(),
         {{"a", bool_label(true), long_t.in()}, {"c", default_label(), long_t.in()}}, "", 0},
        {"long and default", long_t.in(),
         {{"a", long_label(1), long_t.in()}, {"c", default_label(), long_t.in()}}, "", 0},
        {"one member, two labels", long_t.in(),
         {{"x", long_label(1), long_t.in()}, {"x", long_label(2), long_t.in()}}, "", 0},
        {"one name, two types", long_t.in(),
         {{"x", long_label(1), long_t.in()}, {"x", long_label(2), short_t.in()}}, "INTF_REPOS",
         107},
        {"equal labels", long_t.in(),
         {{"x", long_label(1), long_t.in()}, {"y", long_label(1), long_t.in()}}, "INTF_REPOS",
         102},
        {"names differing in case", long_t.in(),
         {{"x", long_label(1), long_t.in()}, {"X", long_label(2), long_t.in()}}, "BAD_PARAM",
         omg(3)},
        {"nil member type", long_t.in(), {{"x", long_label(1), IDLType::_nil()}}, "BAD_PARAM", 0},
    };
    int n = 0;
    for (const auto &r : rows) {
        // Each row gets its own name, U0 to U7, so a union accepted in one row cannot cause a name
        // or id clash in a later one.
        std::string name = "U" + std::to_string(n++);
        // The lambda drops its reference as soon as the union is made; an accepted definition
        // stays in the repository, where the lookup below finds it.
        Raised x = raised([&] {
            UnionDef_var u = rt->create_union(id(name.c_str()).c_str(), name.c_str(), "1.0",
                                              r.disc, union_members(r.cases));
        });
        EXPECT_EQ(x.id, *r.ex ? sys_id(r.ex) : std::string()) << r.what;
        EXPECT_EQ(x.minor, r.minor) << r.what;
        Contained_var c = repo->lookup_id(id(name.c_str()).c_str());
        // The lookup must agree with the outcome: nil for a refused row and a definition for an
        // accepted one, so a refusal that left a half-made union behind would be caught.
        EXPECT_EQ(is_nil(c.in()), *r.ex != 0) << r.what;
    }
}

TEST_F(Types, UnionDiscriminatorMustBeAType)
{
    EXPECT_REFUSED(rt->create_union(id("U").c_str(), "U", "1.0", IDLType::_nil(),
                                    UnionMemberSeq()),
                   BAD_PARAM, 0);
    EnumDef_var color =
        rt->create_enum(id("Color").c_str(), "Color", "1.0", enum_members({"red", "green", "blue"}));
    // An enum is a valid discriminator, and the union may start without members.
    UnionDef_var u = rt->create_union(id("U").c_str(), "U", "1.0", color.in(), UnionMemberSeq());
    EXPECT_REFUSED(u->discriminator_type_def(IDLType::_nil()), BAD_PARAM, 0);
    // After the refused nil the getter must still return the enum. The two references are compared
    // with _is_equivalent because they are separate pointers to one object.
    IDLType_var d = u->discriminator_type_def();
    EXPECT_TRUE(d->_is_equivalent(color.in()));
}

TEST_F(Types, UnionEntriesReserveTheirNamesOnce)
{
    // Both entries are called x, which must count as one reserved name; reserving per entry would
    // make the second clash with the first.
    UnionDef_var u = rt->create_union(
        id("U").c_str(), "U", "1.0", long_t.in(),
        union_members({{"x", long_label(1), long_t.in()}, {"x", long_label(2), long_t.in()}}));
    UnionMemberSeq_var m = u->members();
    ASSERT_EQ(m->length(), 2u);
    EXPECT_TRUE(m[1].type->equal(_tc_long));
    EXPECT_REFUSED(u->create_struct(id("U/X").c_str(), "X", "1.0", StructMemberSeq()), BAD_PARAM,
                   omg(3));
    // Replacing the list gives x back, so the struct X refused above can now be created. Its id is
    // free too, because the refused attempt did not register it.
    u->members(union_members({{"y", long_label(1), long_t.in()}}));
    StructDef_var now = u->create_struct(id("U/X").c_str(), "X", "1.0", StructMemberSeq());
    EXPECT_TRUE(now.in());
}

// -------------------------------------------------------------- recursion

TEST_F(Types, TypesThatWouldContainThemselvesAreRefused)
{
    // Through a struct's own member, an alias, an array, a union member.
    StructDef_var s = rt_struct("S", {{"a", long_t.in()}});
    AliasDef_var as = rt->create_alias(id("AS").c_str(), "AS", "1.0", s.in());
    // The member's type is an alias, so the check has to follow AS to S to see that S would hold
    // itself by value.
    EXPECT_REFUSED(s->members(struct_members({{"x", as.in()}})), INTF_REPOS, 105);
    ArrayDef_var arr = repo->create_array(2, long_t.in());
    StructDef_var holder = rt_struct("H", {{"arr", arr.in()}});
    // Here the loop would be closed from the array's side: holder contains arr, and arr would
    // contain holder. Changing an anonymous type therefore needs the same check as setting
    // members.
    EXPECT_REFUSED(arr->element_type_def(holder.in()), INTF_REPOS, 105);
    TypeCode_var kept = arr->element_type();
    EXPECT_TRUE(kept->equal(_tc_long));
    SequenceDef_var q = repo->create_sequence(0, long_t.in());
    q->element_type_def(holder.in());  // legal: through a sequence

    UnionDef_var u = rt->create_union(id("U").c_str(), "U", "1.0", long_t.in(), UnionMemberSeq());
    StructDef_var su = rt_struct("SU", {{"u", u.in()}});
    // The loop runs over two definitions, U to SU and back to U. It only becomes possible now,
    // because U was empty when SU was made.
    EXPECT_REFUSED(u->members(union_members({{"s", long_label(1), su.in()}})), INTF_REPOS, 105);

    AliasDef_var b = rt->create_alias(id("B").c_str(), "B", "1.0", long_t.in());
    AliasDef_var a = rt->create_alias(id("A").c_str(), "A", "1.0", b.in());
    // A already points to B, so pointing B at A would leave neither alias with a real type beneath
    // it. The refusal keeps long as the original type of B.
    EXPECT_REFUSED(b->original_type_def(a.in()), INTF_REPOS, 105);
    IDLType_var bo = b->original_type_def();
    EXPECT_TRUE(bo->_is_equivalent(long_t.in()));
}

TEST_F(Types, LoopsWithoutAStructUnionOrValueAreRefused)
{
    // alias -> sequence -> alias, array -> alias -> array, box -> sequence -> box
    SequenceDef_var q = repo->create_sequence(0, long_t.in());
    AliasDef_var a = rt->create_alias(id("A").c_str(), "A", "1.0", q.in());
    // Being a sequence does not help here: the TypeCode of q would need that of A, which needs
    // that of q, and neither of them can be stood for by a recursive placeholder.
    EXPECT_REFUSED(q->element_type_def(a.in()), INTF_REPOS, 105);
    EXPECT_REFUSED(q->element_type_def(q.in()), INTF_REPOS, 105);
    ValueBoxDef_var box = rt->create_value_box(id("Box").c_str(), "Box", "1.0", long_t.in());
    SequenceDef_var boxes = repo->create_sequence(0, box.in());
    // A value box is refused like an alias, although V above may refer to itself through a
    // sequence.
    EXPECT_REFUSED(box->original_type_def(boxes.in()), INTF_REPOS, 105);
    // Building both TypeCodes after the refusals shows that the old element types are back in
    // force and that no loop was stored.
    TypeCode_var qt = q->type();
    EXPECT_TRUE(content_tc(qt.in())->equal(_tc_long));
    TypeCode_var bt = box->type();
    EXPECT_TRUE(content_tc(bt.in())->equal(_tc_long));

    // Through a struct the TypeCode ends in a placeholder: accepted.
    StructDef_var s = rt_struct("S", {{"a", long_t.in()}});
    SequenceDef_var ss = repo->create_sequence(0, s.in());
    AliasDef_var list = rt->create_alias(id("List").c_str(), "List", "1.0", ss.in());
    // The path is S, List, sequence, S. It passes through a struct, whose repository id a
    // placeholder can name, so building the TypeCode ends.
    s->members(struct_members({{"next", list.in()}}));
    TypeCode_var st = s->type();
    EXPECT_EQ(st->kind(), tk_struct);
}

TEST_F(Types, NilElementTypesAreRefused)
{
    EXPECT_REFUSED(repo->create_sequence(0, IDLType::_nil()), BAD_PARAM, 0);
    EXPECT_REFUSED(repo->create_array(2, IDLType::_nil()), BAD_PARAM, 0);
    EXPECT_REFUSED(rt->create_alias(id("A").c_str(), "A", "1.0", IDLType::_nil()), BAD_PARAM, 0);
    EXPECT_REFUSED(rt->create_value_box(id("B").c_str(), "B", "1.0", IDLType::_nil()), BAD_PARAM,
                   0);
    // The setter is held to the same rule as the factory: a valid sequence may not be turned into
    // one without an element type.
    SequenceDef_var q = repo->create_sequence(0, long_t.in());
    EXPECT_REFUSED(q->element_type_def(IDLType::_nil()), BAD_PARAM, 0);
    Contained_var a = repo->lookup_id(id("A").c_str());
    EXPECT_TRUE(is_nil(a.in()));
}

// ---------------------------------------------------------- anonymous types

TEST_F(Types, StringsFixedSequencesAndArrays)
{
    StringDef_var s = repo->create_string(10);
    EXPECT_EQ(s->bound(), 10u);
    // Zero is refused as a string bound, in the setter as in the factory, and the old bound of 10
    // survives the attempt.
    EXPECT_REFUSED(s->bound(0), BAD_PARAM, 0);
    EXPECT_EQ(s->bound(), 10u);
    TypeCode_var st = s->type();
    EXPECT_EQ(st->length(), 10u);
    EXPECT_REFUSED(repo->create_wstring(0), BAD_PARAM, 0);
    // Anonymous types are not shared: asking twice for a string of 10 gives two objects, so
    // changing the bound of one leaves the other alone.
    StringDef_var other = repo->create_string(10);
    EXPECT_FALSE(other->_is_equivalent(s.in()));

    // A negative scale is legal. Five digits with scale -2 are multiples of 100, up to 9,999,900.
    FixedDef_var f = repo->create_fixed(5, -2);
    TypeCode_var ft = f->type();
    EXPECT_EQ(ft->fixed_digits(), 5);
    EXPECT_EQ(ft->fixed_scale(), -2);

    SequenceDef_var q = repo->create_sequence(3, long_t.in());
    // Both properties are changed after creation, and type() has to reflect the new values: length
    // 4 and element type short instead of 3 and long.
    q->bound(4);
    q->element_type_def(short_t.in());
    TypeCode_var qt = q->type();
    TypeCode_var qt2 = q->type();
    EXPECT_EQ(qt->length(), 4u);
    EXPECT_TRUE(content_tc(qt.in())->equal(_tc_short));
    EXPECT_TRUE(qt->equal(qt2.in()));
}

// ------------------------------------------------------------------ enums

TEST_F(Types, EnumeratorsAreNamesOfTheScope)
{
    ModuleDef_var m = rt->create_module(id("M").c_str(), "M", "1.0");
    EnumDef_var color = m->create_enum("IDL:RT/M/Color:1.0", "Color", "1.0",
                                       enum_members({"red", "green", "blue"}));
    // In IDL an enumerator belongs to the scope around its enum, so red already occupies that name
    // in M, whatever its case and whatever kind of definition asks for it.
    EXPECT_REFUSED(m->create_struct("IDL:RT/M/Red:1.0", "Red", "1.0", StructMemberSeq()),
                   BAD_PARAM, omg(3));
    EXPECT_REFUSED(m->create_enum("IDL:RT/M/E2:1.0", "E2", "1.0", enum_members({"green"})),
                   BAD_PARAM, omg(3));
    // The clash lies within the new list, between red and Red. The enum must keep its three old
    // enumerators.
    EXPECT_REFUSED(color->members(enum_members({"red", "green", "Red"})), BAD_PARAM, omg(3));
    EnumMemberSeq_var kept = color->members();
    EXPECT_EQ(kept->length(), 3u);
    // Setting the members gives red, green and blue back to M and reserves cyan. The struct green
    // and the refused module Cyan below check one side each.
    color->members(enum_members({"cyan"}));
    StructDef_var green = m->create_struct("IDL:RT/M/green:1.0", "green", "1.0",
                                           StructMemberSeq());
    EXPECT_TRUE(green.in());
    EXPECT_REFUSED(m->create_module("IDL:RT/M/cyan:1.0", "Cyan", "1.0"), BAD_PARAM, omg(3));
    TypeCode_var t = color->type();
    EXPECT_EQ(t->member_count(), 1u);
}

TEST_F(Types, EnumeratorsAreGivenBackWhenTheEnumGoes)
{
    // A creation refused after the enumerators were reserved.
    EXPECT_REFUSED(rt->create_enum(id("E").c_str(), "E", "1.0", enum_members({"a", "E"})),
                   BAD_PARAM, omg(3));
    release(rt->create_module(id("a").c_str(), "a", "1.0"));
    release(rt->create_module(id("E").c_str(), "E", "1.0"));
    // A taken id.
    EXPECT_REFUSED(rt->create_enum(id("E").c_str(), "F", "1.0", enum_members({"b"})), BAD_PARAM,
                   omg(2));
    release(rt->create_module(id("b").c_str(), "b", "1.0"));

    // Destroyed, and moved.
    EnumDef_var e = rt->create_enum(id("G").c_str(), "G", "1.0", enum_members({"c", "d"}));
    e->destroy();
    release(rt->create_module(id("c").c_str(), "c", "1.0"));
    ModuleDef_var other = repo->create_module("IDL:Other:1.0", "Other", "1.0");
    EnumDef_var h = rt->create_enum(id("H").c_str(), "H", "1.0", enum_members({"h1"}));
    // A move takes the enumerators along: h1 becomes free in RT and taken in Other, which the next
    // two statements check.
    h->move(other.in(), "H", "1.0");
    release(rt->create_module(id("h1").c_str(), "h1", "1.0"));
    EXPECT_REFUSED(other->create_module("IDL:Other/h1:1.0", "h1", "1.0"), BAD_PARAM, omg(3));
    // A move whose enumerators clash in the new scope changes nothing.
    ModuleDef_var third = repo->create_module("IDL:Third:1.0", "Third", "1.0");
    release(third->create_module("IDL:Third/h1:1.0", "h1", "1.0"));
    // Third already has an h1, so the enumerator clashes although the name H is free there. The
    // enum must stay in Other with its path and its reservation of h1 both intact.
    EXPECT_REFUSED(h->move(third.in(), "H", "1.0"), BAD_PARAM, omg(3));
    String_var abs = h->absolute_name();
    EXPECT_STREQ(abs.in(), "::Other::H");
    EXPECT_REFUSED(other->create_module("IDL:Other/h1:1.0", "H1", "1.0"), BAD_PARAM, omg(3));
}

// ------------------------------------------------------- aliases, natives

TEST_F(Types, AliasesFollowTheirOriginalNativesKeepTheirName)
{
    StructDef_var s = rt_struct("S", {{"a", long_t.in()}});
    AliasDef_var a = rt->create_alias(id("A").c_str(), "A", "1.0", s.in());
    // The alias was made while S had one member. Its TypeCode must show two, so it has to be
    // derived from the original at the time of the call and not stored at creation.
    s->members(struct_members({{"a", long_t.in()}, {"b", short_t.in()}}));
    TypeCode_var t = a->type();
    EXPECT_EQ(t->kind(), tk_alias);
    EXPECT_EQ(content_tc(t.in())->member_count(), 2u);
    NativeDef_var n = rt->create_native(id("N").c_str(), "N", "1.0");
    TypeCode_var nt = n->type();
    EXPECT_EQ(nt->kind(), tk_native);
    EXPECT_STREQ(nt->id(), "IDL:RT/N:1.0");
    Contained::Description_var d = a->describe();
    EXPECT_EQ(d->kind, dk_Alias);
    TypeDescription td;
    const TypeDescription *tdp = nullptr;
    // Extraction by pointer leaves the description owned by the Any, so tdp is valid only as long
    // as d is.
    ASSERT_TRUE(d->value >>= tdp);
    EXPECT_STREQ(tdp->defined_in.in(), "IDL:RT:1.0");
    (void)td;
}

// -------------------------------------------------------------- constants

TEST_F(Types, ConstantsHoldValuesOfTheirType)
{
    Any one;
    // The explicit Long and Short matter: the C++ type picks the TypeCode stored in the Any, and
    // that is what a constant compares with its own type.
    one <<= Long(1);
    Any small;
    small <<= Short(2);
    // A nil type for a constant is answered with BAD_INV_ORDER, unlike the BAD_PARAM that nil
    // element types get. The module must still be empty afterwards.
    EXPECT_REFUSED(rt->create_constant(id("Nil").c_str(), "Nil", "1.0", IDLType::_nil(), one),
                   BAD_INV_ORDER, 0);
    EXPECT_TRUE(names(rt.in()).empty());
    EXPECT_REFUSED(rt->create_constant(id("C").c_str(), "C", "1.0", long_t.in(), small),
                   NO_PERMISSION, 0);
    ConstantDef_var c = rt->create_constant(id("C").c_str(), "C", "1.0", long_t.in(), one);
    EXPECT_REFUSED(c->value(small), NO_PERMISSION, 0);
    // Changing the type leaves the value untouched: the constant is now a short but still returns
    // the long 1. The value must then be set separately, and the short refused above is accepted
    // because it is checked against the new type.
    c->type_def(short_t.in());
    Any_var still = c->value();
    Long l = 0;
    ASSERT_TRUE(still.in() >>= l);
    EXPECT_EQ(l, 1);
    c->value(small);
    Contained::Description_var d = c->describe();
    EXPECT_EQ(d->kind, dk_Constant);

    // A type of another adapter is never asked for its TypeCode.
    Object_var obj = orb()->resolve_initial_references("RootPOA");
    PortableServer::POA_var rootpoa = PortableServer::POA::_narrow(obj.in());
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId("t");
    Object_var foreign_obj = rootpoa->create_reference_with_id(oid.in(), "IDL:omg.org/CORBA/IDLType:1.0");
    IDLType_var foreign = IDLType::_narrow(foreign_obj.in());
    // The reference has no servant behind it, so the repository has to refuse it by its origin.
    // The type set before, short, stays in place.
    EXPECT_REFUSED(c->type_def(foreign.in()), BAD_PARAM, omg(4));
    TypeCode_var ct = c->type();
    EXPECT_TRUE(ct->equal(_tc_short));
}

// ------------------------------------------------- definitions of values

// A value asks the repository the ORB is configured with for the ValueDef
// of its repository id: nil for an id the repository does not know, for a
// box (defined by a ValueBoxDef) and when no repository is configured.
TEST_F(Types, ValuesFindTheirDefinitionInTheConfiguredRepository)
{
    ValueDef_var def = rt->create_value(id("V").c_str(), "V", "1.0", false, false, ValueDef::_nil(),
                                        false, ValueDefSeq(), InterfaceDefSeq(), InitializerSeq());
    ValueBoxDef_var boxdef = rt->create_value_box(id("Box").c_str(), "Box", "1.0", long_t.in());
    ValueVar<OBV_RT::V> v = new OBV_RT::V;
    ValueVar<RT::Box> box = new RT::Box(7);
    StringValue_var text = new StringValue("text");

    // The initial reference is a setting of the ORB, not of this repository, so the old one is
    // kept here to be put back at the end.
    Object_var before = orb()->resolve_initial_references("InterfaceRepository");
    // From here on get_value_def asks this repository, where V and Box were defined above under
    // the ids of the generated types.
    orb()->set_initial_reference("InterfaceRepository", repo.in());
    ValueDef_var got = v->get_value_def();
    ASSERT_TRUE(got.in());
    EXPECT_TRUE(got->_is_equivalent(def.in()));
    String_var got_id = got->id();
    EXPECT_STREQ(got_id.in(), "IDL:RT/V:1.0");
    // Both rows expect nil and no exception, but for different reasons: the box's id is known and
    // belongs to a ValueBoxDef, while the id of the string value is not defined here at all.
    const struct {
        const char *what;
        ValueBase *value;
    } nils[] = {{"a box", box.in()}, {"an id the repository lacks", text.in()}};
    for (const auto &row : nils) {
        ValueDef_var d = row.value->get_value_def();
        EXPECT_TRUE(CORBA::is_nil(d.in())) << row.what;
    }
    // The same value object found its definition a moment ago. A nil answer now shows that the
    // lookup is made on each call and not remembered in the value.
    def->destroy();
    ValueDef_var destroyed = v->get_value_def();
    EXPECT_TRUE(CORBA::is_nil(destroyed.in())) << "the definition is gone";

    orb()->set_initial_reference("InterfaceRepository", Object::_nil());
    ValueDef_var without = v->get_value_def();
    EXPECT_TRUE(CORBA::is_nil(without.in())) << "no repository configured";
    orb()->set_initial_reference("InterfaceRepository", before.in());
}
