// The Implementation Repository's servants in one process: the entries'
// text form (written, read, refused), the repository's finds, and how the
// generated skeletons take requests to them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CORBA.h>
#include <dova/imr_impl.h>
#include <dova/gen/poamed.h>
#include <dova/typecode.h>

#include "support/process_orb.h"
#include "support/raises.h"
#include "support/test_adapter.h"

using CORBA::ImplementationDef;
using dovatest::minor_raised;

namespace {

typedef ImplementationDef::ObjectInfoList Objs;

CORBA::ORB_ptr orb()
{
    return dovatest::process_orb();
}

// A POA manager starts out holding requests, so calls through references wait until it is
// activated. Activating an active manager changes nothing, which lets the fixture and the later
// tests call this independently of each other.
void activate_root()
{
    CORBA::Object_var o = orb()->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(o.in());
    PortableServer::POAManager_var m = root->the_POAManager();
    m->activate();
}

// Objects from "id" or "id#tag" words.
Objs objs_of(const std::vector<std::string> &words)
{
    Objs o;
    o.length(CORBA::ULong(words.size()));
    for (CORBA::ULong i = 0; i < o.length(); ++i) {
        const std::string &w = words[i];
        // The split is at the last '#', so "a#b#c" gives the id "a#b" and the tag "c". A word
        // without '#' leaves h at npos, and substr(0, npos) then takes the whole word as the id,
        // with the tag left empty.
        std::string::size_type h = w.rfind('#');
        o[i].repoid = w.substr(0, h).c_str();
        if (h != std::string::npos) {
            // string_to_tag hands over a sequence on the heap, so the tag is copied into the list
            // and the original deleted here.
            ImplementationDef::ObjectTag *t = CORBA::ORB::string_to_tag(w.substr(h + 1).c_str());
            o[i].tag = *t;
            delete t;
        }
    }
    return o;
}

std::string text_of(DOVA::ImplementationDef_impl &d)
{
    CORBA::String_var s = d.tostring();
    return s.in();
}

// Compares two entries through their accessors: mode, name, command, then the objects in order.
// Entries whose objects differ only in order are not the same.
bool same(DOVA::ImplementationDef_impl &a, DOVA::ImplementationDef_impl &b)
{
    CORBA::String_var an = a.name(), bn = b.name(), ac = a.command(), bc = b.command();
    Objs *ao = a.objs(), *bo = b.objs();
    // The lengths are part of eq before the loop starts, and the loop stops once eq is false, so
    // the index stays within both lists.
    bool eq = a.mode() == b.mode() && std::string(an.in()) == bn.in() &&
              std::string(ac.in()) == bc.in() && ao->length() == bo->length();
    for (CORBA::ULong i = 0; eq && i < ao->length(); ++i)
        eq = std::string((*ao)[i].repoid.in()) == (*bo)[i].repoid.in() && (*ao)[i].tag == (*bo)[i].tag;
    // objs() returns lists that the caller owns. There is no early return above, so both are freed
    // for unequal entries too.
    delete ao;
    delete bo;
    return eq;
}

TEST(ImplDefText, WritesAndReadsBackTheSameEntry)
{
    // The expected texts show the quoting: a blank or tab puts the word in single quotes, while a
    // quote or backslash in a word gets a backslash before it. In memory the command of the fourth
    // row is c\d and its text is c\\d. An id may hold a '#' when a tag follows, since "a#b#c"
    // still splits into "a#b" and "c".
    struct Case {
        ImplementationDef::ActivationMode mode;
        const char *name;
        const char *command;
        std::vector<std::string> objs;
        const char *text;  // null: not checked, only read back
    } cases[] = {
        {ImplementationDef::ActivateShared, "srv", "/bin/srv -v", {"IDL:A:1.0", "IDL:B:1.0#k1"},
         "srv shared '/bin/srv -v' IDL:A:1.0 IDL:B:1.0#k1"},
        {ImplementationDef::ActivateUnshared, "it's", "c", {"IDL:A:1.0"}, "it\\'s unshared c IDL:A:1.0"},
        {ImplementationDef::ActivatePerMethod, "a\tb", "c", {"x"}, "'a\tb' permethod c x"},
        {ImplementationDef::ActivatePersistent, "'q", "c\\d", {"x"}, "\\'q persistent c\\\\d x"},
        {ImplementationDef::ActivateLibrary, "n", "c", {"#k", "id with blank#t t"}, nullptr},
        {ImplementationDef::ActivatePOA, "n", "c", {"a#b#c", "id#"}, nullptr},
    };
    for (const Case &c : cases) {
        DOVA::ImplementationDef_impl d(c.mode, objs_of(c.objs), c.name, c.command);
        const std::string t = text_of(d);
        if (c.text) {
            EXPECT_EQ(c.text, t) << c.name;
        }
        // The second entry is made from the text alone, so anything the writer drops or the reader
        // misreads shows up as a difference.
        DOVA::ImplementationDef_impl back(t.c_str());
        EXPECT_TRUE(same(d, back)) << c.name << ": " << t;
    }
}

TEST(ImplDefText, ModeWords)
{
    // The position of a word is the numeric value of its mode, so this list has to keep the order
    // of the ActivationMode enumerators.
    const char *const words[] = {"shared", "unshared", "permethod", "persistent", "library", "poa"};
    for (CORBA::ULong m = 0; m < 6; ++m) {
        DOVA::ImplementationDef_impl d((std::string("n ") + words[m] + " c x").c_str());
        EXPECT_EQ(m, CORBA::ULong(d.mode())) << words[m];
    }
}

TEST(ImplDefText, ReadingRules)
{
    // A row with an empty objs list stands for a text that must be refused, and its name and
    // command are then not compared. The other rows have to say "shared", because the entry they
    // are compared with is made with that mode.
    struct Case {
        const char *text;
        const char *name;
        const char *command;
        std::vector<std::string> objs;
    } cases[] = {
        {"a\\nb shared c x", "anb", "c", {"x"}},                      // a backslash escapes any
        {"n shared 'c d x", "n", "c d x", {}},                        // an unclosed quote: no objects
        {"n shared 'c d' x '' y", "n", "c d", {"x"}},                 // '' ends the objects
        {"n shared c a#b#k", "n", "c", {"a#b#k"}},                    // split at the last #
        {"n shared 'c'x y", "n", "c", {"x", "y"}},                    // a quote ends a word
    };
    for (const Case &c : cases) {
        if (c.objs.empty()) {
            EXPECT_EQ(0u, minor_raised<CORBA::BAD_PARAM>([&] { DOVA::ImplementationDef_impl d(c.text); }))
                << c.text;
            continue;
        }
        DOVA::ImplementationDef_impl d(c.text);
        // objs_of also splits at the last '#', so for "a#b#k" both sides hold the id "a#b" and the
        // tag "k".
        DOVA::ImplementationDef_impl want(ImplementationDef::ActivateShared, objs_of(c.objs), c.name,
                                          c.command);
        EXPECT_TRUE(same(d, want)) << c.text << " -> " << text_of(d);
    }
}

// Values the one-line form cannot carry were written so that reading lost
// or forged data (a line end starts a second entry); they are refused on
// the way in, and a text that is no entry makes none.
TEST(ImplDefText, RefusesWhatTheFormCannotCarry)
{
    const ImplementationDef::ActivationMode shared = ImplementationDef::ActivateShared;
    // A tag of one zero octet is set by hand, since string_to_tag takes a C string and would see
    // the NUL as its end.
    ImplementationDef::ObjectTag zero;
    zero.length(1);
    zero[0] = 0;
    Objs with_zero = objs_of({"x"});
    with_zero[0].tag = zero;
    // The '#' has to be written over the 'a' afterwards: objs_of would split "x##" at the last '#'
    // into the id "x#" and an empty tag, which is a different case.
    Objs hash_tag = objs_of({"x#a"});
    hash_tag[0].tag[0] = '#';
    // The id is assigned directly because objs_of would turn "x#y" into the id "x" with the tag
    // "y". A reader would do the same with the written text, which is why such an id needs a tag
    // after it.
    Objs hash_id = objs_of({"x"});
    hash_id[0].repoid = "x#y";
    struct Case {
        const char *what;
        // Each constructor call is wrapped so that it runs, and throws, inside minor_raised and
        // not while the table is built. The lambdas capture by reference, so the lists above must
        // outlive the table.
        std::function<void()> f;
    } cases[] = {
        {"empty object word", [&] { DOVA::ImplementationDef_impl d(shared, objs_of({""}), "n", "c"); }},
        {"# in a tag", [&] { DOVA::ImplementationDef_impl d(shared, hash_tag, "n", "c"); }},
        {"# in an id, no tag", [&] { DOVA::ImplementationDef_impl d(shared, hash_id, "n", "c"); }},
        {"NUL in a tag", [&] { DOVA::ImplementationDef_impl d(shared, with_zero, "n", "c"); }},
        {"LF in a name", [&] { DOVA::ImplementationDef_impl d(shared, objs_of({"x"}), "n\nm", "c"); }},
        {"CR in a command", [&] { DOVA::ImplementationDef_impl d(shared, objs_of({"x"}), "n", "c\r"); }},
        {"LF in an id", [&] { DOVA::ImplementationDef_impl d(shared, objs_of({"x\ny"}), "n", "c"); }},
        {"mode 6", [&] { DOVA::ImplementationDef_impl d(ImplementationDef::ActivationMode(6), objs_of({"x"}), "n", "c"); }},
        {"text with LF", [&] { DOVA::ImplementationDef_impl d("n shared c x\nm shared c y"); }},
        {"empty name", [&] { DOVA::ImplementationDef_impl d(" shared c x"); }},
        {"unknown mode", [&] { DOVA::ImplementationDef_impl d("n Shared c x"); }},
        {"no objects", [&] { DOVA::ImplementationDef_impl d("n shared c"); }},
        {"# in an id read back", [&] { DOVA::ImplementationDef_impl d("n shared c a#b#"); }},
    };
    for (const Case &c : cases)
        EXPECT_EQ(0u, minor_raised<CORBA::BAD_PARAM>(c.f)) << c.what;

    // The setters keep the same rules as the constructors. The text at the end shows that a
    // refused call leaves the entry as it was, with no part of the new value stored.
    DOVA::ImplementationDef_impl d(shared, objs_of({"x"}), "n", "c");
    EXPECT_EQ(0u, minor_raised<CORBA::BAD_PARAM>([&] { d.objs(hash_id); }));
    EXPECT_EQ(0u, minor_raised<CORBA::BAD_PARAM>([&] { d.command("a\nb"); }));
    EXPECT_EQ(0u, minor_raised<CORBA::BAD_PARAM>([&] { d.mode(ImplementationDef::ActivationMode(9)); }));
    EXPECT_EQ("n shared c x", text_of(d));
}

// An empty command (as an entry made for a server gets) keeps its place.
TEST(ImplDefText, EmptyCommandKeepsTheWordsInPlace)
{
    DOVA::ImplementationDef_impl d(ImplementationDef::ActivatePersistent, objs_of({"IDL:A:1.0"}), "srv", "");
    // Without the '' the reader would take IDL:A:1.0 for the command.
    EXPECT_EQ("srv persistent '' IDL:A:1.0", text_of(d));
    // Such a text is for output only: the reader refuses it with BAD_PARAM, so an entry with an
    // empty command cannot be restored from its own text.
    EXPECT_EQ(0u, minor_raised<CORBA::BAD_PARAM>([&] { DOVA::ImplementationDef_impl r(text_of(d).c_str()); }));
}

// Every test gets a new fixture and so an empty repository, while the root POA is activated once
// for the whole suite. Calls go through ref, the reference that _this() gives after activating the
// servant implicitly.
class ImplRepo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { activate_root(); }
    void SetUp() override { ref = repo.ImplRepository_impl::_this(); }
    // The mode and command are fixed, so entries differ by name and objects only. The caller owns
    // the returned reference.
    CORBA::ImplementationDef_ptr add(const char *name, std::vector<std::string> objs)
    {
        return ref->create(ImplementationDef::ActivateShared, objs_of(objs), name, "c");
    }
    // Takes over the sequence and deletes it, so a find's result can be passed straight in but not
    // used afterwards. The names keep the order of the sequence, which the tests rely on.
    std::vector<std::string> names(CORBA::ImplRepository::ImplDefSeq *s)
    {
        std::vector<std::string> out;
        for (CORBA::ULong i = 0; i < s->length(); ++i) {
            CORBA::String_var n = (*s)[i]->name();
            out.push_back(n.in());
        }
        delete s;
        return out;
    }

    // Members are destroyed in reverse order, so ref is released before the servant it refers to
    // goes away. Keep repo first.
    DOVA::ImplRepository_impl repo;
    CORBA::ImplRepository_var ref;
};

TEST_F(ImplRepo, FindsByNameAndForgets)
{
    CORBA::ImplementationDef_var a = add("a", {"IDL:A:1.0"});
    CORBA::ImplementationDef_var b = add("b", {"IDL:B:1.0"});
    // Names need not be unique: the second "a" is added beside the first and does not replace it.
    CORBA::ImplementationDef_var a2 = add("a", {"IDL:C:1.0"});
    EXPECT_EQ((std::vector<std::string>{"a", "a"}), names(ref->find_by_name("a")));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "a"}), names(ref->find_all()));
    // An entry is removed by reference and not by name, so the other "a" stays. A nil reference
    // removes nothing.
    ref->destroy(a.in());
    ref->destroy(CORBA::ImplementationDef::_nil());
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), names(ref->find_all()));
    // The forgotten entry still answers.
    CORBA::String_var n = a->name();
    EXPECT_STREQ("a", n.in());
    // The text stops after the mode, so restore raises BAD_PARAM, and the count below shows that
    // no half-made entry was added.
    EXPECT_EQ(0u, minor_raised<CORBA::BAD_PARAM>([&] { ref->restore("x shared"); }));
    EXPECT_EQ(2u, names(ref->find_all()).size());
}

TEST_F(ImplRepo, FindsByRepositoryIdPattern)
{
    // The patterns are the ids stored in the entries, and the id searched for is plain text. The
    // rules differ from a shell's: "[]" is an empty set that matches nothing, '!' in a set is an
    // ordinary member, so "[!a]" matches "!" and not "b", and a backslash stands for itself. The
    // pattern must cover the whole id.
    struct Case {
        const char *pattern;
        const char *id;
        bool match;
    } cases[] = {
        {"IDL:*", "IDL:Bank/Account:1.0", true},
        {"IDL:*", "RMI:x", false},
        {"IDL:Bank/Acc?unt:1.0", "IDL:Bank/Account:1.0", true},
        {"*", "", true},
        {"[]x", "]x", false},
        {"[]x", "x", false},
        {"[!a]", "!", true},
        {"[!a]", "b", false},
        {"[a-c]d", "bd", true},
        {"a\\b", "a\\b", true},
        {"a\\b", "ab", false},
        {"IDL:A:1.0", "IDL:A:1.0", true},
        {"IDL:A:1.0", "IDL:A:1.", false},
    };
    for (const Case &c : cases) {
        // The first object matches none of the ids in the table, so a hit has to come from the
        // second one. This shows that the search goes past an entry's first object.
        CORBA::ImplementationDef_var d = add(c.pattern, {"IDL:none:1.0", c.pattern});
        std::vector<std::string> got = names(ref->find_by_repoid(c.id));
        EXPECT_EQ(c.match ? 1u : 0u, got.size()) << c.pattern << " / " << c.id;
        // A pattern left behind would be counted in later rows: "IDL:*" from the first row would
        // make the third find two entries instead of one.
        ref->destroy(d.in());
    }
    // Once per entry, whatever number of its objects match; with a tag only
    // the objects of that tag count, an empty tag counts every object.
    CORBA::ImplementationDef_var d = add("d", {"IDL:A:1.0#t1", "IDL:*#t2"});
    EXPECT_EQ(1u, names(ref->find_by_repoid("IDL:A:1.0")).size());
    ImplementationDef::ObjectTag *t2 = CORBA::ORB::string_to_tag("t2");
    ImplementationDef::ObjectTag *t3 = CORBA::ORB::string_to_tag("t3");
    EXPECT_EQ(1u, names(ref->find_by_repoid_tag("IDL:B:1.0", *t2)).size());
    EXPECT_EQ(0u, names(ref->find_by_repoid_tag("IDL:A:1.0", *t3)).size());
    EXPECT_EQ(1u, names(ref->find_by_repoid_tag("IDL:A:1.0", ImplementationDef::ObjectTag())).size());
    delete t2;
    delete t3;
}

// Requests by wire name, through the ORB to the skeleton.
CORBA::Exception *call(CORBA::Object_ptr obj, const char *op, CORBA::StaticAny *arg)
{
    // The request gets at most one in argument and no place for a result, which is enough for
    // attribute setters and for names that are expected to fail.
    CORBA::StaticRequest req(obj, op);
    if (arg)
        req.add_in_arg(arg);
    req.invoke();
    // The exception belongs to the request, which ends with this function, so a clone is returned
    // and the caller must delete it. Null means the call succeeded.
    return req.exception() ? req.exception()->_clone() : nullptr;
}

TEST_F(ImplRepo, SkeletonsTakeWireNamesToTheirOperations)
{
    CORBA::ImplementationDef_var d = add("n", {"x"});
    // A plain Object made from a copy of the IOR has no typed operations of its own, so the
    // operation name given to call() is what the skeleton has to look up.
    CORBA::Object_var plain = new CORBA::Object(new CORBA::IOR(*d->_ior()), orb());
    CORBA::Object_var rplain = new CORBA::Object(new CORBA::IOR(*ref->_ior()), orb());
    const char *cmd = "newcmd";
    // The argument is passed by address together with the marshaller for its type, so cmd must be
    // a char pointer and two an ObjectInfoList.
    CORBA::StaticAny scmd(CORBA::_stc_string, &cmd);
    Objs two = objs_of({"p", "q"});
    CORBA::StaticAny sobjs(_marshaller__seq_CORBA_ImplementationDef_ObjectInfo, &two);
    // An attribute's setter travels as "_set_" followed by the attribute's name.
    EXPECT_EQ(nullptr, call(plain.in(), "_set_command", &scmd));
    EXPECT_EQ(nullptr, call(plain.in(), "_set_objs", &sobjs));
    EXPECT_EQ("n shared newcmd p q", std::string(CORBA::String_var(d->tostring()).in()));
    struct Case {
        CORBA::Object_ptr target;
        // "_set_" before an operation or before an attribute without a setter must not reach
        // anything, and names are case sensitive, so "Create" is not "create".
        const char *op;
    } unknown[] = {{plain.in(), "_set_tostring"}, {plain.in(), "_set_name"}, {rplain.in(), "Create"}};
    for (const Case &c : unknown) {
        std::unique_ptr<CORBA::Exception> ex(call(c.target, c.op, &scmd));
        // The downcast gives null for another type of exception, so a call that succeeds and one
        // that fails in some other way both end at the assertion below.
        CORBA::BAD_OPERATION *bo = ex ? CORBA::BAD_OPERATION::_downcast(ex.get()) : nullptr;
        ASSERT_NE(nullptr, bo) << c.op;
        // COMPLETED_NO tells the caller that the request was turned away before any operation ran.
        EXPECT_EQ(CORBA::COMPLETED_NO, bo->completed()) << c.op;
        EXPECT_EQ(0u, bo->minor()) << c.op;
    }
}

TEST(ImplTypeCodes, TextsOfTheModule)
{
    CORBA::TypeCode_var lit = new CORBA::TypeCode(
        "010000000e00000035000000010000001f00000049444c3a6f6d672e6f72672f434f5242412f4f41536572766572"
        "3a312e300000090000004f4153657276657200");
    EXPECT_TRUE(lit->equal(CORBA::_tc_OAServer));
    EXPECT_EQ(CORBA::tk_objref, CORBA::TypeCode_ptr(CORBA::_tc_ImplRepository)->kind());
    EXPECT_STREQ("IDL:omg.org/CORBA/ImplRepository/ImplDefSeq:1.0",
                 CORBA::TypeCode_ptr(CORBA::ImplRepository::_tc_ImplDefSeq)->id());
    // These are the same six modes whose words ModeWords checks.
    EXPECT_EQ(6u, CORBA::TypeCode_ptr(ImplementationDef::_tc_ActivationMode)->member_count());
    EXPECT_EQ(lit->stringify(), CORBA::TypeCode_ptr(CORBA::_tc_OAServer)->stringify());
    // The encapsulations' lengths, each nested type written out in full.
    struct Case {
        CORBA::TypeCode_ptr tc;
        size_t len;
    } cases[] = {
        {ImplementationDef::_tc_ActivationMode, 456},
        {ImplementationDef::_tc_ObjectTag, 216},
        {ImplementationDef::_tc_ObjectInfo, 448},
        {ImplementationDef::_tc_ObjectInfoList, 664},
        {CORBA::_tc_ImplementationDef, 164},
        {CORBA::ImplRepository::_tc_ImplDefSeq, 360},
        {CORBA::_tc_ImplRepository, 158},
        {CORBA::OAServer::_tc_ObjSeq, 296},
        {CORBA::_tc_OAServer, 130},
        {CORBA::OAMediator::_tc_RefData, 192},
        {CORBA::OAMediator::_tc_ObjSeq, 296},
        {CORBA::OAMediator::_tc_ServerId, 168},
        {CORBA::_tc_OAMediator, 142},
        {CORBA::_tc_POAMediator, 144},
    };
    // stringify writes two hex digits for each octet, so the 130 of _tc_OAServer means 65 octets.
    // A nested type that grows or shrinks changes the length of the types that contain it, but a
    // change that keeps the length is not noticed here.
    for (const Case &c : cases)
        EXPECT_EQ(c.len, c.tc->stringify().size()) << c.tc->id();
}

}  // namespace

namespace {

// BOA objects of the adapters' callback interfaces, whose skeletons find
// their server's entry when they are made.
class Server : public CORBA::OAServer_skel {
public:
    // The bodies are empty because Server objects are made only for what their construction does
    // to the repository.
    void restore_request(const CORBA::OAServer::ObjSeq &) override {}
    void obj_inactive(CORBA::Object_ptr) override {}
    void impl_inactive() override {}
};

// create_impl throws a user exception and activate_impl a system exception with minor code 7, so a
// caller can tell how the skeleton passes on each kind.
class Mediator : public CORBA::POAMediator_skel {
public:
    char *create_impl(const char *, const char *) override { throw CORBA::ORB::InvalidName(); }
    void activate_impl(const char *) override { throw CORBA::NO_PERMISSION(7, CORBA::COMPLETED_NO); }
    void deactivate_impl(const char *) override {}
    CORBA::Boolean force_activation(CORBA::ImplementationDef_ptr) override { return CORBA::TRUE; }
    CORBA::Boolean hold(CORBA::ImplementationDef_ptr) override { return CORBA::FALSE; }
    CORBA::Boolean stop(CORBA::ImplementationDef_ptr) override { return CORBA::FALSE; }
    // "continue" is a C++ keyword, so the language mapping puts _cxx_ before the operation's name.
    CORBA::Boolean _cxx_continue(CORBA::ImplementationDef_ptr) override { return CORBA::TRUE; }
    void shutdown_server() override {}
};

TEST(FindImpl, MakesTheServersEntryThenAddsEachRepositoryId)
{
    activate_root();
    DOVA::ImplRepository_impl repo;
    CORBA::ImplRepository_var ref = repo._this();
    // This has to come before the servants below are made, because their skeletons look for the
    // repository during construction.
    orb()->set_initial_reference("ImplementationRepository", ref.in());
    CORBA::BOA_var boa = orb()->BOA_instance("dova-local-boa", CORBA::TRUE);
    const std::string name = boa->impl_name();
    {
        dovatest::LogCapture log("Info");
        Server a;
        Server b;
        Mediator m;
        // Making a creates the entry, and b and m then find it, hence one "creating" and two
        // "found". b brings no new id, as OAServer is already listed from a, while m adds
        // POAMediator. That leaves the two objects checked at the end.
        EXPECT_EQ(1, log.count("Info: creating impl repository entry: " + name)) << log.text();
        EXPECT_EQ(2, log.count("Info: found impl repository entry: " + name)) << log.text();
        EXPECT_EQ(1, log.count("Info: adding repo id: IDL:omg.org/CORBA/POAMediator:1.0 to impl repository"))
            << log.text();

        // The BOA skeleton answers a servant's exception that is not a
        // system one as the POA skeleton does, and passes system ones on.
        CORBA::Object_var plain = new CORBA::Object(new CORBA::IOR(*m._ior()), orb());
        // Narrowing a plain Object, and not calling m directly, sends the calls below through the
        // skeleton.
        CORBA::POAMediator_var med = CORBA::POAMediator::_narrow(plain.in());
        try {
            CORBA::String_var s = med->create_impl("a", "b");
            ADD_FAILURE() << "no exception";
        } catch (const CORBA::UNKNOWN &e) {
            // InvalidName is a user exception and arrives as UNKNOWN. The completion is MAYBE
            // because the servant had already been entered when it threw.
            EXPECT_EQ(0x4F4D0001u, e.minor());
            EXPECT_EQ(CORBA::COMPLETED_MAYBE, e.completed());
        }
        // The minor code 7 set in the servant arrives unchanged, so the system exception was not
        // replaced on the way.
        EXPECT_EQ(7u, dovatest::minor_raised<CORBA::NO_PERMISSION>([&] { med->activate_impl("a"); }));
        EXPECT_TRUE(med->_cxx_continue(CORBA::ImplementationDef::_nil()));
    }
    CORBA::ImplRepository::ImplDefSeq_var all = ref->find_all();
    ASSERT_EQ(1u, all->length());
    CORBA::ImplementationDef::ObjectInfoList_var objs = all[0]->objs();
    ASSERT_EQ(2u, objs->length());
    EXPECT_STREQ("IDL:omg.org/CORBA/OAServer:1.0", objs[0].repoid.in());
    EXPECT_EQ(CORBA::ImplementationDef::ActivatePersistent, all[0]->mode());
    // The ORB is shared by the whole process and repo ends with this test, so leaving the
    // reference set would point later servants at a repository that is gone.
    orb()->set_initial_reference("ImplementationRepository", CORBA::Object::_nil());
}

}  // namespace

namespace {

// A marshaller's assign and demarshal once overwrote the reference the
// cell held without releasing it.
TEST(ImplMarshallers, AssignAndDemarshalGiveUpTheCellsReference)
{
    activate_root();
    DOVA::ImplRepository_impl repo;
    CORBA::ImplRepository_var ref = repo._this();
    CORBA::ImplementationDef_var held = ref->create(ImplementationDef::ActivateShared, objs_of({"x"}), "n", "c");
    CORBA::ImplementationDef_var other = ref->create(ImplementationDef::ActivateShared, objs_of({"y"}), "m", "c");
    CORBA::StaticTypeInfo *m = _marshaller_CORBA_ImplementationDef;

    // The cell gets a reference of its own, which the marshaller can release without taking the
    // one that held keeps.
    CORBA::ImplementationDef_ptr cell = CORBA::ImplementationDef::_duplicate(held.in());
    // The count is taken with the cell's reference included, so it must fall by exactly one when
    // the cell is given another value.
    const CORBA::Long before = held->_refcnt();
    m->assign(&cell, &other.inout());
    EXPECT_EQ(before - 1, held->_refcnt());
    // The cell now has its own reference to the other entry. It is a raw pointer, so that
    // reference is released by hand, while the one in other is released by its _var.
    CORBA::release(cell);

    // The same through an encoding of a nil reference read into a full cell.
    CORBA::Any a;
    a <<= CORBA::ImplementationDef::_nil();
    cell = CORBA::ImplementationDef::_duplicate(held.in());
    // The count is taken again after the cell was refilled, so the check does not depend on the
    // first half of the test.
    const CORBA::Long held_count = held->_refcnt();
    CORBA::StaticAny sa(m, &cell);
    // A failed conversion ends the test here, as the checks below mean something only once the nil
    // has been read into the cell. The cell is then nil, so nothing is left to release.
    ASSERT_TRUE(a.to_static_any(sa));
    EXPECT_EQ(nullptr, cell);
    EXPECT_EQ(held_count - 1, held->_refcnt());
}

}  // namespace
