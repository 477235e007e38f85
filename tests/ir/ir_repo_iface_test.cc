// Interfaces, attributes, operations, values, value members and value
// boxes of the repository hosted in this process.
#include "ir_repo_fixture.h"

using namespace irrepo;

namespace {

// Builders for the tests below. Each derives the repository id from the name, so iface("A") makes
// IDL:A:1.0, and a name can serve only once per test among the top-level definitions. The
// references returned belong to the caller, who keeps them in a _var or releases them.
class Ifaces : public Repo {
protected:
    InterfaceDef_ptr iface(const char *name, std::initializer_list<InterfaceDef_ptr> bases = {})
    {
        std::string id = std::string("IDL:") + name + ":1.0";
        return repo->create_interface(id.c_str(), name, "1.0", seq(bases));
    }
    AbstractInterfaceDef_ptr abstract_iface(const char *name)
    {
        std::string id = std::string("IDL:") + name + ":1.0";
        return repo->create_abstract_interface(id.c_str(), name, "1.0", AbstractInterfaceDefSeq());
    }
    LocalInterfaceDef_ptr local_iface(const char *name,
                                      std::initializer_list<InterfaceDef_ptr> bases = {})
    {
        std::string id = std::string("IDL:") + name + ":1.0";
        return repo->create_local_interface(id.c_str(), name, "1.0", seq(bases));
    }
    // The elements of the sequence release what they hold, so each pointer is duplicated first and
    // the caller's _var keeps its own reference. A nil pointer stays nil, which the tests use to
    // offer a nil base.
    static InterfaceDefSeq seq(std::initializer_list<InterfaceDef_ptr> l)
    {
        InterfaceDefSeq s;
        s.length(l.size());
        ULong i = 0;
        for (InterfaceDef_ptr p : l)
            s[i++] = InterfaceDef::_duplicate(p);
        return s;
    }
    OperationDef_ptr op(InterfaceDef_ptr in, const char *name)
    {
        // The id is made from the operation's name alone, without its interface: "fa" gives
        // IDL:op/fa:1.0. Operations made here in one test therefore need different names even when
        // their interfaces differ.
        std::string id = std::string("IDL:op/") + name + ":1.0";
        return in->create_operation(id.c_str(), name, "1.0", void_t.in(), OP_NORMAL,
                                    ParDescriptionSeq(), ExceptionDefSeq(), ContextIdSeq());
    }
    // The defaults give a plain concrete value without bases. The flags are positional, custom
    // before abstract, so a call that wants only a base still passes false twice.
    ValueDef_ptr value(const char *name, bool custom = false, bool abstract = false,
                       ValueDef_ptr base = ValueDef::_nil(), bool truncatable = false,
                       const InterfaceDefSeq &supported = InterfaceDefSeq())
    {
        std::string id = std::string("IDL:") + name + ":1.0";
        return repo->create_value(id.c_str(), name, "1.0", custom, abstract, base, truncatable,
                                  ValueDefSeq(), supported, InitializerSeq());
    }
    // Parameters are named by position, p0, p1 and so on, so they never clash with each other.
    // Only type_def carries the real type; type is filled with void, and the repository is
    // expected to work out the TypeCode itself.
    static ParDescriptionSeq params(std::initializer_list<std::pair<IDLType_ptr, ParameterMode>> l)
    {
        ParDescriptionSeq s;
        s.length(l.size());
        ULong i = 0;
        for (const auto &p : l) {
            s[i].name = string_dup(("p" + std::to_string(i)).c_str());
            s[i].type = TypeCode::_duplicate(_tc_void);
            s[i].type_def = IDLType::_duplicate(p.first);
            s[i].mode = p.second;
            ++i;
        }
        return s;
    }
};

}  // namespace

// ------------------------------------------------------------- interfaces

TEST_F(Ifaces, BaseKindsFollowTheInheritanceRules)
{
    InterfaceDef_var plain = iface("Plain");
    AbstractInterfaceDef_var abs = abstract_iface("Abs");
    LocalInterfaceDef_var loc = local_iface("Loc");
    AbstractInterfaceDef_var a2 = abstract_iface("A2");
    LocalInterfaceDef_var l2 = local_iface("L2");
    InterfaceDef_var p2 = iface("P2");
    // An empty ex means that the assignment is accepted, and minor is then 0 because Raised starts
    // with it. Rows share their targets and run in order, so an accepted row sets the state that
    // later rows start from.
    const struct {
        const char *what;
        InterfaceDef_ptr target;
        InterfaceDefSeq bases;
        const char *ex;
        ULong minor;
    } rows[] = {
        {"abstract, plain base", a2.in(), seq({plain.in()}), "BAD_PARAM", omg(11)},
        {"abstract, abstract base", a2.in(), seq({abs.in()}), "", 0},
        {"local, plain and local", l2.in(), seq({plain.in(), loc.in()}), "", 0},
        {"local, abstract", l2.in(), seq({abs.in()}), "BAD_PARAM", 0},
        {"plain, abstract", p2.in(), seq({abs.in()}), "", 0},
        {"plain, local third", p2.in(), seq({plain.in(), abs.in(), loc.in()}), "BAD_PARAM", 0},
        {"plain, nil", p2.in(), seq({InterfaceDef::_nil()}), "BAD_PARAM", 0},
        {"itself", p2.in(), seq({p2.in()}), "BAD_PARAM", 0},
    };
    for (const auto &r : rows) {
        // The old list is read first because a refused assignment must leave it whole. P2, for
        // example, has one base after "plain, abstract"; "plain, local third" offers two
        // acceptable bases before the bad one, and the length must still be 1, not 2.
        InterfaceDefSeq_var before = r.target->base_interfaces();
        Raised x = raised([&] { r.target->base_interfaces(r.bases); });
        EXPECT_EQ(x.id, *r.ex ? sys_id(r.ex) : std::string()) << r.what;
        EXPECT_EQ(x.minor, r.minor) << r.what;
        InterfaceDefSeq_var after = r.target->base_interfaces();
        EXPECT_EQ(after->length(), *r.ex ? before->length() : r.bases.length()) << r.what;
    }
}

TEST_F(Ifaces, InheritanceCannotBecomeACycle)
{
    InterfaceDef_var a = iface("A");
    InterfaceDef_var b = iface("B", {a.in()});
    // C derives from B and B from A, so offering C as a base of A closes a loop of three. A check
    // of the direct bases alone would not find it.
    InterfaceDef_var c = iface("C", {b.in()});
    EXPECT_REFUSED(a->base_interfaces(seq({c.in()})), BAD_PARAM, 0);
    InterfaceDefSeq_var kept = a->base_interfaces();
    EXPECT_EQ(kept->length(), 0u);
    EXPECT_TRUE(c->is_a("IDL:A:1.0"));
    EXPECT_FALSE(a->is_a("IDL:C:1.0"));

    // The same for values: W derives from V, so W as the base of V is a loop of two, and V as its
    // own base a loop of one.
    ValueDef_var v = value("V");
    ValueDef_var w = value("W", false, false, v.in());
    EXPECT_REFUSED(v->base_value(w.in()), BAD_PARAM, 0);
    EXPECT_REFUSED(v->base_value(v.in()), BAD_PARAM, 0);
    ValueDefSeq abs;
    abs.length(1);
    // W is offered once more through the list of abstract bases, which is a second way to reach
    // the same loop.
    abs[0] = ValueDef::_duplicate(w.in());
    EXPECT_REFUSED(v->abstract_base_values(abs), BAD_PARAM, 0);
    ValueDef_var none = v->base_value();
    EXPECT_TRUE(is_nil(none.in()));
}

TEST_F(Ifaces, IsAFollowsKindsAndBases)
{
    InterfaceDef_var plain = iface("Plain");
    AbstractInterfaceDef_var abs = abstract_iface("Abs");
    LocalInterfaceDef_var loc = local_iface("Loc");
    // Each kind of interface has its own implicit root: Object for a plain one, AbstractBase for
    // an abstract one, LocalObject for a local one. A local interface is an Object only by way of
    // a plain base, which is why Der answers true where Loc answers false.
    LocalInterfaceDef_var derived = local_iface("Der", {plain.in()});
    const char *obj = "IDL:omg.org/CORBA/Object:1.0";
    EXPECT_TRUE(plain->is_a(obj));
    EXPECT_FALSE(abs->is_a(obj));
    EXPECT_TRUE(abs->is_a("IDL:omg.org/CORBA/AbstractBase:1.0"));
    EXPECT_FALSE(loc->is_a(obj));
    EXPECT_TRUE(loc->is_a("IDL:omg.org/CORBA/LocalObject:1.0"));
    EXPECT_TRUE(derived->is_a(obj));
    EXPECT_TRUE(derived->is_a("IDL:Plain:1.0"));
}

TEST_F(Ifaces, FullDescriptionListsInheritedOperationsDepthFirst)
{
    InterfaceDef_var a = iface("A");
    op(a.in(), "fa");
    InterfaceDef_var b = iface("B", {a.in()});
    op(b.in(), "fb");
    InterfaceDef_var c = iface("C", {a.in()});
    op(c.in(), "fc");
    // A diamond: D inherits A twice, through B and through C.
    InterfaceDef_var d = iface("D", {b.in(), c.in()});
    op(d.in(), "fd");
    // The reference returned is not needed, so it is released at once; the definition itself stays
    // in the repository and is reported below.
    release(d->create_attribute("IDL:D/x:1.0", "x", "1.0", long_t.in(), ATTR_READONLY));
    InterfaceDef::FullInterfaceDescription_var f = d->describe_interface();
    std::vector<std::string> got;
    for (ULong i = 0; i < f->operations.length(); ++i)
        got.push_back(f->operations[i].name.in());
    // An interface's own operations come first, then those of each base in the order of the base
    // list, each base followed down to its roots. D gives fd, B gives fb and then A's fa, C gives
    // fc and then fa again. The repeat from the diamond is kept.
    EXPECT_EQ(got, (std::vector<std::string>{"fd", "fb", "fa", "fc", "fa"}));
    ASSERT_EQ(f->base_interfaces.length(), 2u);
    // Unlike the operations, the base list holds direct bases only, as repository ids: B and then
    // C, without A.
    EXPECT_STREQ(f->base_interfaces[1].in(), "IDL:C:1.0");
    ASSERT_EQ(f->attributes.length(), 1u);
    EXPECT_EQ(f->attributes[0].mode, ATTR_READONLY);
    // Entry 1 is fb, and an inherited operation names the interface that defines it, not D, which
    // was asked.
    EXPECT_STREQ(f->operations[1].defined_in.in(), "IDL:B:1.0");

    // The extended description goes through the same definition narrowed to another interface. It
    // must find the same five operations, and an attribute made without exceptions must show an
    // empty list.
    ExtInterfaceDef_var ed = ExtInterfaceDef::_narrow(d.in());
    InterfaceAttrExtension::ExtFullInterfaceDescription_var e = ed->describe_ext_interface();
    EXPECT_EQ(e->operations.length(), 5u);
    ASSERT_EQ(e->attributes.length(), 1u);
    EXPECT_EQ(e->attributes[0].get_exceptions.length(), 0u);

    Contained::Description_var desc = d->describe();
    // The Any inside desc keeps the extracted structure, so id is not released and is valid only
    // as long as desc lives.
    const InterfaceDescription *id = nullptr;
    ASSERT_TRUE(desc->value >>= id);
    // A definition at the top of the repository has no enclosing container to name, so defined_in
    // is the empty string.
    EXPECT_STREQ(id->defined_in.in(), "");
    EXPECT_EQ(id->base_interfaces.length(), 2u);
}

TEST_F(Ifaces, AttributeAndOperationNamesClashWithInheritedOnes)
{
    InterfaceDef_var a = iface("A");
    op(a.in(), "run");
    release(a->create_struct("IDL:A/Data:1.0", "Data", "1.0", StructMemberSeq()));
    InterfaceDef_var b = iface("B", {a.in()});
    // Names are compared without regard to case, so "Run" in B meets the inherited operation "run"
    // of A.
    EXPECT_REFUSED(b->create_attribute("IDL:B/Run:1.0", "Run", "1.0", long_t.in(), ATTR_NORMAL),
                   BAD_PARAM, omg(3));
    // A's struct "Data" doesn't stand in the way of an attribute "data" in B: the inherited names
    // that clash are those of operations and attributes, not of types.
    AttributeDef_var data =
        b->create_attribute("IDL:B/data:1.0", "data", "1.0", long_t.in(), ATTR_NORMAL);
    EXPECT_TRUE(data.in());
    // This time the clash is with B's own attribute "data", again in another case.
    EXPECT_REFUSED(b->create_operation("IDL:B/DATA:1.0", "DATA", "1.0", void_t.in(), OP_NORMAL,
                                       ParDescriptionSeq(), ExceptionDefSeq(), ContextIdSeq()),
                   BAD_PARAM, omg(3));
    EXPECT_EQ(names(b.in()), (std::vector<std::string>{"data"}));
}

TEST_F(Ifaces, OneWayRulesAndTheTypesOfAnOperation)
{
    InterfaceDef_var i = iface("I");
    ModuleDef_var m = repo->create_module("IDL:M:1.0", "M", "1.0");
    ExceptionDefSeq not_exception;
    not_exception.length(1);
    // The sequence takes only ExceptionDef references, so a module has to be dressed up as one to
    // reach the repository's check at run time. The element takes over the forged reference, so it
    // is not duplicated.
    not_exception[0] = forge<ExceptionDef_stub>(m.in());
    ExceptionDef_var oops = repo->create_exception("IDL:Oops:1.0", "Oops", "1.0", StructMemberSeq());
    ExceptionDefSeq raises;
    raises.length(1);
    raises[0] = ExceptionDef::_duplicate(oops.in());
    // The rows cover one rule each: a one-way operation takes only in parameters, returns void and
    // raises nothing. The nil result is tried in both modes, and BAD_PARAM for the one-way row
    // shows that the missing type is reported in preference to the one-way rule.
    const struct {
        const char *what;
        IDLType_ptr result;
        OperationMode mode;
        ParDescriptionSeq params;
        ExceptionDefSeq exceptions;
        const char *ex;
        ULong minor;
    } rows[] = {
        {"one-way", void_t.in(), OP_ONEWAY, params({{long_t.in(), PARAM_IN}}), ExceptionDefSeq(),
         "", 0},
        {"one-way inout", void_t.in(), OP_ONEWAY, params({{long_t.in(), PARAM_INOUT}}),
         ExceptionDefSeq(), "INTF_REPOS", 106},
        {"one-way result", long_t.in(), OP_ONEWAY, ParDescriptionSeq(), ExceptionDefSeq(),
         "INTF_REPOS", 106},
        {"one-way raises", void_t.in(), OP_ONEWAY, ParDescriptionSeq(), raises, "INTF_REPOS", 106},
        {"nil result", IDLType::_nil(), OP_NORMAL, ParDescriptionSeq(), ExceptionDefSeq(),
         "BAD_PARAM", 0},
        {"nil one-way result", IDLType::_nil(), OP_ONEWAY, ParDescriptionSeq(), ExceptionDefSeq(),
         "BAD_PARAM", 0},
        {"nil parameter", void_t.in(), OP_NORMAL, params({{IDLType::_nil(), PARAM_IN}}),
         ExceptionDefSeq(), "BAD_PARAM", 0},
        {"module raised", void_t.in(), OP_NORMAL, ParDescriptionSeq(), not_exception,
         "BAD_PARAM", 0},
        {"normal", long_t.in(), OP_NORMAL, params({{long_t.in(), PARAM_OUT}}), raises, "", 0},
    };
    int n = 0;
    for (const auto &r : rows) {
        // Names follow the row number, from op0 for "one-way" to op8 for "normal".
        std::string name = "op" + std::to_string(n++);
        Raised x = raised([&] {
            OperationDef_var o = i->create_operation(("IDL:I/" + name + ":1.0").c_str(),
                                                     name.c_str(), "1.0", r.result, r.mode,
                                                     r.params, r.exceptions, ContextIdSeq());
        });
        EXPECT_EQ(x.id, *r.ex ? sys_id(r.ex) : std::string()) << r.what;
        EXPECT_EQ(x.minor, r.minor) << r.what;
        // A refused call must leave nothing behind, so the operation may be found exactly when no
        // exception was expected.
        Contained_var c = i->lookup(name.c_str());
        EXPECT_EQ(is_nil(c.in()), *r.ex != 0) << r.what;
    }
    // op8 is the last row, "normal". A row added before it shifts the number, and this name must
    // follow.
    Contained_var normal = i->lookup("op8");
    OperationDef_var o = OperationDef::_narrow(normal.in());
    Contained::Description_var d = o->describe();
    const OperationDescription *od = nullptr;
    ASSERT_TRUE(d->value >>= od);
    ASSERT_EQ(od->exceptions.length(), 1u);
    EXPECT_STREQ(od->exceptions[0].id.in(), "IDL:Oops:1.0");
    // The description says long although params() put void in the type field: the TypeCode comes
    // from type_def.
    EXPECT_TRUE(od->parameters[0].type->equal(_tc_long));
    EXPECT_STREQ(od->defined_in.in(), "IDL:I:1.0");
    // The mode changes freely once the operation exists.
    o->mode(OP_ONEWAY);
    // This operation has a long result, an out parameter and an exception, each of which creation
    // refuses for a one-way operation. Setting the mode later doesn't apply those rules.
    EXPECT_EQ(o->mode(), OP_ONEWAY);
}

TEST_F(Ifaces, AttributesReportTheirTypesAsTheyAreNow)
{
    InterfaceDef_var i = iface("I");
    StructDef_var s = make_struct(repo.in(), "S", {{"a", long_t.in()}});
    ExceptionDef_var oops = repo->create_exception("IDL:Oops:1.0", "Oops", "1.0", StructMemberSeq());
    // The same exception is listed twice on purpose; the description below must keep both entries
    // and not merge them.
    ExceptionDefSeq twice;
    twice.length(2);
    twice[0] = ExceptionDef::_duplicate(oops.in());
    twice[1] = ExceptionDef::_duplicate(oops.in());
    ExtInterfaceDef_var ei = ExtInterfaceDef::_narrow(i.in());
    ExtAttributeDef_var a = ei->create_ext_attribute("IDL:I/a:1.0", "a", "1.0", s.in(),
                                                     ATTR_NORMAL, twice, ExceptionDefSeq());
    // The struct grows from one member to two after the attribute was made. Both type() and the
    // description must count 2, so the attribute may not keep the TypeCode it had at creation.
    s->members(struct_members({{"a", long_t.in()}, {"b", long_t.in()}}));
    TypeCode_var t = a->type();
    EXPECT_EQ(t->member_count(), 2u);
    ExtAttributeDescription_var d = a->describe_attribute();
    ASSERT_EQ(d->get_exceptions.length(), 2u);
    EXPECT_STREQ(d->get_exceptions[1].id.in(), "IDL:Oops:1.0");
    EXPECT_EQ(d->type->member_count(), 2u);
    EXPECT_REFUSED(i->create_attribute("IDL:I/b:1.0", "b", "1.0", IDLType::_nil(), ATTR_NORMAL),
                   BAD_PARAM, 0);
    EXPECT_REFUSED(a->type_def(IDLType::_nil()), BAD_PARAM, 0);
    // The refused attribute "b" left no trace, and the refused change of type did not remove "a".
    EXPECT_EQ(names(i.in()), (std::vector<std::string>{"a"}));
}

TEST_F(Ifaces, InterfaceTypeCodes)
{
    InterfaceDef_var i = iface("I");
    // The rename comes before the type is asked for, so the TypeCode has to carry the current name
    // J and not the name given at creation.
    i->name("J");
    TypeCode_var t = i->type();
    EXPECT_EQ(t->kind(), tk_objref);
    EXPECT_STREQ(t->name(), "J");
    AbstractInterfaceDef_var abs = abstract_iface("Abs");
    TypeCode_var at = abs->type();
    EXPECT_EQ(at->kind(), tk_abstract_interface);
}

// ----------------------------------------------------------------- values

TEST_F(Ifaces, ValueModifiers)
{
    // A TypeCode has room for a single modifier, so each row sets at most one of the flags.
    const struct {
        bool custom, abstract, truncatable;
        ValueModifier mod;
    } rows[] = {{false, false, false, VM_NONE},
                {true, false, false, VM_CUSTOM},
                {false, true, false, VM_ABSTRACT},
                {false, false, true, VM_TRUNCATABLE}};
    int n = 0;
    for (const auto &r : rows) {
        std::string name = "V" + std::to_string(n++);
        ValueDef_var v = value(name.c_str(), r.custom, r.abstract, ValueDef::_nil(), r.truncatable);
        TypeCode_var t = v->type();
        EXPECT_EQ(t->type_modifier(), r.mod) << name;
    }
    EXPECT_REFUSED(value("Two", true, true), BAD_PARAM, 0);
    // The refused value must not be registered under its id either.
    Contained_var none = repo->lookup_id("IDL:Two:1.0");
    EXPECT_TRUE(is_nil(none.in()));
    ValueDef_var v = value("One", true);
    // The setter keeps to the rules of creation: a value that is already custom can't be made
    // truncatable, and the flag stays false.
    EXPECT_REFUSED(v->is_truncatable(true), BAD_PARAM, 0);
    EXPECT_FALSE(v->is_truncatable());
}

TEST_F(Ifaces, ValueTypeCodesAndTheirRebuilds)
{
    ValueDef_var self = value("Self");
    // A value may have a member of its own type. Its TypeCode then refers back to itself, and the
    // comparison below has to come to an end and find the member equivalent to the whole.
    release(self->create_value_member("IDL:Self/me:1.0", "me", "1.0", self.in(), PUBLIC_MEMBER));
    TypeCode_var st = self->type();
    EXPECT_EQ(st->member_count(), 1u);
    TypeCode_var me = st->member_type(0);
    EXPECT_TRUE(me->equivalent(st.in()));

    ValueDef_var base = value("Base");
    release(base->create_value_member("IDL:Base/b:1.0", "b", "1.0", long_t.in(), PUBLIC_MEMBER));
    ValueDef_var v = value("V", false, false, base.in());
    ValueMemberDef_var a = v->create_value_member("IDL:V/a:1.0", "a", "1.0", long_t.in(),
                                                  PRIVATE_MEMBER);
    TypeCode_var t = v->type();
    // Only the value's own members are counted. The inherited "b" is reached through
    // concrete_base_type, so the count is 1 and not 2.
    ASSERT_EQ(t->member_count(), 1u);
    EXPECT_STREQ(t->member_name(0), "a");
    EXPECT_EQ(t->member_visibility(0), PRIVATE_MEMBER);
    TypeCode_var cb = t->concrete_base_type();
    EXPECT_STREQ(cb->id(), "IDL:Base:1.0");
    a->type_def(short_t.in());
    // Changing the type of an existing member does not rebuild the TypeCode of the value that
    // holds it, so member 0 still reads long here.
    TypeCode_var stale = v->type();
    EXPECT_TRUE(member_tc(stale.in(), 0)->equal(_tc_long));
    // Adding a member does rebuild it: the new TypeCode counts 2 and now also shows the earlier
    // change of "a" to short.
    release(v->create_value_member("IDL:V/c:1.0", "c", "1.0", string_t.in(), PUBLIC_MEMBER));
    TypeCode_var fresh = v->type();
    EXPECT_EQ(fresh->member_count(), 2u);
    EXPECT_TRUE(member_tc(fresh.in(), 0)->equal(_tc_short));

    ValueDef::FullValueDescription_var f = v->describe_value();
    std::vector<std::string> members;
    for (ULong i = 0; i < f->members.length(); ++i)
        members.push_back(f->members[i].name.in());
    // The full description, in contrast to the TypeCode, does include inherited members: the
    // value's own in order of creation, then those of the base.
    EXPECT_EQ(members, (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_STREQ(f->base_value.in(), "IDL:Base:1.0");
    EXPECT_REFUSED(v->create_value_member("IDL:V/d:1.0", "d", "1.0", IDLType::_nil(),
                                          PUBLIC_MEMBER),
                   BAD_PARAM, 0);
    EXPECT_TRUE(v->is_a("IDL:omg.org/CORBA/ValueBase:1.0"));
    EXPECT_TRUE(v->is_a("IDL:Base:1.0"));
}

TEST_F(Ifaces, SupportedInterfaces)
{
    InterfaceDef_var p = iface("P");
    op(p.in(), "run");
    InterfaceDef_var q = iface("Q");
    AbstractInterfaceDef_var a1 = abstract_iface("A1");
    AbstractInterfaceDef_var a2 = abstract_iface("A2");
    // A value may support several abstract interfaces but only one that is not abstract. P with A1
    // and A2 is accepted; P with Q is refused below, and the three old entries stay.
    ValueDef_var v = value("V", false, false, ValueDef::_nil(), false,
                           seq({p.in(), a1.in(), a2.in()}));
    EXPECT_REFUSED(v->supported_interfaces(seq({p.in(), q.in()})), BAD_PARAM, omg(12));
    InterfaceDefSeq_var kept = v->supported_interfaces();
    EXPECT_EQ(kept->length(), 3u);
    EXPECT_TRUE(v->is_a("IDL:P:1.0"));
    // Supported interfaces lend their names to the value too, so the member "Run" meets P's
    // operation "run", case aside.
    EXPECT_REFUSED(v->create_value_member("IDL:V/Run:1.0", "Run", "1.0", long_t.in(),
                                          PUBLIC_MEMBER),
                   BAD_PARAM, omg(3));
}

TEST_F(Ifaces, InitializersWithAndWithoutExceptions)
{
    ExceptionDef_var oops = repo->create_exception("IDL:Oops:1.0", "Oops", "1.0", StructMemberSeq());
    ExtInitializerSeq init;
    init.length(1);
    init[0].name = string_dup("make");
    init[0].members = struct_members({{"x", long_t.in()}});
    init[0].exceptions_def.length(1);
    // The exception is given by its definition only; the list of exception descriptions in the
    // initializer is left empty.
    init[0].exceptions_def[0] = ExceptionDef::_duplicate(oops.in());
    ExtValueDef_var v = repo->create_ext_value("IDL:V:1.0", "V", "1.0", false, false,
                                               ValueDef::_nil(), false, ValueDefSeq(),
                                               InterfaceDefSeq(), init);
    // The plain view of the same initializer has no place for exceptions, but its member types
    // must be filled in: long, where struct_members put void.
    InitializerSeq_var plain = v->initializers();
    ASSERT_EQ(plain->length(), 1u);
    EXPECT_TRUE(plain[0].members[0].type->equal(_tc_long));
    ExtValueDef::ExtFullValueDescription_var f = v->describe_ext_value();
    ASSERT_EQ(f->initializers.length(), 1u);
    EXPECT_EQ(f->initializers[0].exceptions_def.length(), 1u);
}

TEST_F(Ifaces, ValueBoxes)
{
    StructDef_var s = make_struct(repo.in(), "S", {{"a", long_t.in()}});
    ValueBoxDef_var box = repo->create_value_box("IDL:Box:1.0", "Box", "1.0", s.in());
    TypeCode_var t = box->type();
    EXPECT_EQ(t->kind(), tk_value_box);
    EXPECT_STREQ(t->name(), "Box");
    // The temporary _var that content_tc returns lives until the end of the full expression, so
    // the string it lends is still valid during the comparison.
    EXPECT_STREQ(content_tc(t.in())->id(), "IDL:S:1.0");
    // The box's type is asked for again after the change, and its content must follow from the
    // struct S to long.
    box->original_type_def(long_t.in());
    TypeCode_var t2 = box->type();
    EXPECT_TRUE(content_tc(t2.in())->equal(_tc_long));
    EXPECT_REFUSED(box->original_type_def(IDLType::_nil()), BAD_PARAM, 0);
}
