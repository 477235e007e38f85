// Start-up: options, options files, the process ORB and its services.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <dova/address.h>
#include <dova/boa.h>
#include <dova/except.h>
#include <dova/intercept.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/object.h>
#include <dova/orb.h>
#include <dova/orb_excepts.h>
#include <dova/pi.h>
#include <dova/policy.h>
#include <dova/value.h>

#include "iiop.h"
#include "orb_services.h"
#include "peer_limits.h"
#include "pi_impl.h"
#include "socket.h"
#include "support/name_lookups.h"
#include "support/raises.h"
#include "support/raw_peer.h"
#include "support/test_adapter.h"

using dovatest::Args;
using dovatest::LogCapture;

namespace {

// Drives CORBA::ORB_init with made-up command lines and options files, then checks the ORB it
// returns or the exception, log line and clean state it leaves behind. The fixture gives a test
// its own temporary directory for options files and logs. Much of what start-up touches is
// process-wide: the single ORB instance, the IIOP adapters, the message limits, the resolve flag
// and the initializer list. A test that needs a fresh ORB must therefore destroy the previous one
// first, and tests that change limits, slots or policy factories restore them in their own bodies.
// TearDown undoes the rest.
class OrbInitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A DOVARC inherited from the caller's environment would feed foreign options into the
        // tests.
        unsetenv("DOVARC");
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/dova-init-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        // FALSE asks for an existing instance without making one, so a test that ended with no ORB
        // skips this block. Otherwise destroy ends the ORB and release gives back the reference
        // obtained here.
        if (CORBA::ORB_ptr o = CORBA::ORB_instance("dova-local-orb", CORBA::FALSE)) {
            o->destroy();
            CORBA::release(o);
        }
        unsetenv("DOVARC");
        for (const std::string &f : files)
            unlink(f.c_str());
        // rmdir succeeds only on an empty directory, so whatever a test creates in dir must also
        // be listed in files.
        rmdir(dir.c_str());
        // The list refers to initializers that live on the test bodies' stacks. Left in place, the
        // next ORB_init in this process would call objects that no longer exist.
        PInterceptor::PI::S_initializers_.clear();
        DOVA::ServiceMakers::boa = nullptr;
        DOVA::ServiceMakers::boa_of = nullptr;
        // -ORBNoResolve clears this flag for the process, not for one ORB, so destroying the ORB
        // does not bring it back.
        DOVA::InetAddress::resolve(CORBA::TRUE);
    }
    // Writes text to a new file in dir and records the path for TearDown. The unnamed stream
    // closes at the end of its statement, so the contents are on disk before the path is returned.
    std::string file(const char *name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path.c_str()) << text;
        files.push_back(path);
        return path;
    }
    // Passing FALSE matters: a lookup allowed to create the ORB would make the very thing this
    // check says is absent.
    static bool no_orb() { return CORBA::ORB_instance("dova-local-orb", CORBA::FALSE) == nullptr; }

    std::string dir;
    std::vector<std::string> files;
};

// Three options files compete here: c through DOVARC, then a and b through -ORBConfFile. Only b
// may take effect, and both -ORBConfFile pairs must leave the argument list although "keep" stands
// between them.
TEST_F(OrbInitTest, LastConfFileWinsAndItsOptionsAreRemoved)
{
    std::string c = file("c", "-ORBBindAddr inet:127.0.0.3:3\n");
    std::string a = file("a", "-ORBBindAddr inet:127.0.0.1:1\n");
    std::string b = file("b", "-ORBBindAddr local:\n# -ORBBindAddr inet:127.0.0.2:2\n");
    setenv("DOVARC", c.c_str(), 1);
    Args args({"/x/prog", "-ORBConfFile", a.c_str(), "keep", "-ORBConfFile", b.c_str(),
               "-ORBNoIIOPServer"});
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    // Bind addresses add up across sources that are read, as the next test shows. A single entry
    // therefore proves that c and a were not read at all, and that the line starting with # in b
    // was skipped.
    EXPECT_EQ((std::vector<std::string>{"local:"}), orb->bindaddrs());
    EXPECT_EQ((std::vector<std::string>{"/x/prog", "keep"}), args.remaining());
    EXPECT_STREQ(b.c_str(), orb->rcfile());
}

TEST_F(OrbInitTest, OptionsFileBesideTheProgramThenTheCommandLine)
{
    file(".dovarc", "-ORBBindAddr local: -ORBNoIIOPServer\n");
    // The program itself need not exist. Its path in argv[0] tells start-up which directory to
    // search for .dovarc.
    std::string prog = dir + "/prog";
    Args args({prog.c_str(), "-ORBBindAddr", "inet:127.0.0.1:5"});
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    EXPECT_EQ((std::vector<std::string>{"local:", "inet:127.0.0.1:5"}), orb->bindaddrs());
    // The local profile and the code sets' multiple-components profile.
    EXPECT_EQ(2u, orb->ior_template()->profile_count());
}

// A reverse lookup of the listen address once ran inside ORB_init for a
// log line nobody asked for; it belongs where a profile is written with a
// host name.
TEST_F(OrbInitTest, ANumericListenAddressCostsNoReverseLookupUntilWritten)
{
#ifndef DOVA_COUNTS_LOOKUPS
    GTEST_SKIP() << "the sanitizers' runtime stands in for the resolver";
#else
    Args args({"prog", "-ORBIIOPAddr", "inet:127.0.0.1:0"});
    // Cleared just before ORB_init, so that the count covers start-up alone.
    dovatest::reverse_lookups = 0;
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    EXPECT_EQ(0, dovatest::reverse_lookups.load());
    // Stringifying the template is what writes the profile, and this is where the one reverse
    // lookup is due. The String_var copies the text, since the string it comes from is a
    // temporary.
    CORBA::String_var text = orb->ior_template()->stringify().c_str();
    EXPECT_EQ(1, dovatest::reverse_lookups.load());
    orb->destroy();
#endif
}

// The own host's name (asked of the system, then looked up forward and in
// reverse) once cost every default start-up, whether or not it published a
// reference; it is looked up when a profile is first written.  The
// profile then carries that name, as before.  (The name is cached for the
// process: each test runs in a process of its own.)
TEST_F(OrbInitTest, ADefaultStartUpAsksNoNameUntilAReferenceIsWritten)
{
#ifdef DOVA_COUNTS_LOOKUPS  // (the counts not under the sanitizers)
#define EXPECT_NO_LOOKUPS(what) EXPECT_EQ(0, dovatest::name_lookups()) << what
#else
#define EXPECT_NO_LOOKUPS(what)
#endif
    // One case publishes an IIOP profile and the other a local one, because both kinds carry the
    // own host's name.
    struct Case {
        const char *what;
        bool server;
        CORBA::IORProfile::ProfileId id;
    } cases[] = {
        {"any interface", true, CORBA::IORProfile::TAG_INTERNET_IOP},
        {"no IIOP server", false, CORBA::IORProfile::TAG_LOCAL},
    };
    for (const Case &c : cases) {
        Args args = c.server ? Args({"prog"}) : Args({"prog", "-ORBNoIIOPServer"});
#ifdef DOVA_COUNTS_LOOKUPS
        // Writing the profile in the previous round may have looked names up, so the counts
        // restart for each case.
        dovatest::reset_name_lookups();
#endif
        CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
        EXPECT_NO_LOOKUPS(c.what);
        CORBA::IOR *tmpl = orb->ior_template();
        CORBA::IORProfile *prof = tmpl->profile(c.id);
        ASSERT_NE(nullptr, prof) << c.what;
        // Comparing two profiles of the own host asks nothing either.
        std::unique_ptr<CORBA::IORProfile> copy(prof->clone());
        EXPECT_EQ(0, prof->compare(*copy)) << c.what;
        EXPECT_NO_LOOKUPS(c.what);

        // A round trip through text: stringify fills in the host name, and parsing the result
        // shows what a reader of the reference would get.
        CORBA::IOR back;
        ASSERT_TRUE(back.from_string(tmpl->stringify().c_str())) << c.what;
        CORBA::IORProfile *read = back.profile(c.id);
        ASSERT_NE(nullptr, read) << c.what;
        // The casts below are unchecked. They are valid because the profile was fetched by this
        // same id.
        if (c.id == CORBA::IORProfile::TAG_LOCAL) {
            EXPECT_EQ(DOVA::InetAddress::hostname(),
                      static_cast<DOVA::LocalProfile *>(read)->host()) << c.what;
        } else {
            const DOVA::IIOPProfile *ip = static_cast<DOVA::IIOPProfile *>(read);
            EXPECT_EQ(DOVA::InetAddress::hostname(), ip->inet_addr().host()) << c.what;
            // The port must survive the round trip as well, so that filling in the name late does
            // not disturb the rest of the address.
            EXPECT_EQ(static_cast<const DOVA::IIOPProfile *>(prof)->inet_addr().port(),
                      ip->inet_addr().port()) << c.what;
        }
        // Without this the next case would be handed the same ORB and its options would not shape
        // a new template.
        orb->destroy();
    }
#undef EXPECT_NO_LOOKUPS
}

TEST_F(OrbInitTest, ProtocolVersions)
{
    // The value 1.10 is there to catch a parser that stops after one digit and takes it for 1.1.
    // The message is compared only for the values that must fail.
    struct Case {
        const char *opt, *value;
        bool ok;
        const char *message;
    } cases[] = {
        {"-ORBGIOPVersion", "1.2", true, nullptr},
        {"-ORBGIOPVersion", "1.3", false, "Error: ORB_init(): invalid GIOP version: 1.3"},
        {"-ORBGIOPVersion", "1.10", false, "Error: ORB_init(): invalid GIOP version: 1.10"},
        {"-ORBIIOPVersion", "2.0", false, "Error: ORB_init(): invalid IIOP version: 2.0"},
    };
    for (const Case &c : cases) {
        LogCapture log("Error");
        Args args({"/x/prog", "-ORBNoIIOPServer", c.opt, c.value});
        if (c.ok) {
            CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
            ASSERT_NE(nullptr, DOVA::process_iiop_proxy());
            // The major number sits in the high byte and the minor in the low one, so 1.2 reads as
            // 0x0102.
            EXPECT_EQ(0x0102, DOVA::process_iiop_proxy()->giop_version());
            orb->destroy();
        } else {
            EXPECT_THROW(CORBA::ORB_init(args.argc(), args.argv(), ""), CORBA::INITIALIZE);
            EXPECT_EQ(1, log.count(c.message));
            // No half-made ORB is left for the next call.
            EXPECT_TRUE(no_orb());
            // A refused version must leave no proxy either, or the next start-up would find an
            // adapter belonging to no ORB.
            EXPECT_EQ(nullptr, DOVA::process_iiop_proxy());
        }
    }
}

TEST_F(OrbInitTest, MaximumMessageSize)
{
    // A suffix multiplies the number read so far and later digits carry on from there: "64k" is 64
    // * 1024 = 65536, while "1k5" is 1024 * 10 + 5 = 10245. Both 4294967296 and 4096M equal 2^32,
    // one more than a ULong holds, and must be refused. The size field is not used for refused
    // texts.
    struct Case {
        const char *text;
        CORBA::ULong size;
        bool ok;
    } cases[] = {{"64k", 65536, true},
                 {"2M", 2097152, true},
                 {"1k5", 10245, true},
                 {"123", 123, true},
                 {"0", 0, true},
                 {"4294967295", 0xFFFFFFFFu, true},
                 {"64kb", 0, false},
                 // Past 32 bits: once wrapped to a small or zero bound.
                 {"4294967296", 0, false},
                 {"4096M", 0, false},
                 {"99999999999999999999", 0, false}};
    // The option changes limits that belong to the process and outlive the ORB, so the starting
    // values are kept for restoring.
    const DOVA::Limits saved = DOVA::limits();
    for (const Case &c : cases) {
        Args args({"/x/prog", "-ORBNoIIOPServer", "-ORBGIOPMaxSize", c.text});
        if (c.ok) {
            CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
            // The bound has to arrive in two places, the proxy and the process-wide limits, and
            // the two must agree.
            EXPECT_EQ(c.size, DOVA::process_iiop_proxy()->max_message_size()) << c.text;
            EXPECT_EQ(c.size, DOVA::limits().message_size) << c.text;
            orb->destroy();
        } else {
            LogCapture log("Error");
            EXPECT_THROW(CORBA::ORB_init(args.argc(), args.argv(), ""), CORBA::INITIALIZE);
            EXPECT_EQ(1, log.count(std::string("Error: ORB_init(): illegal maximum message size ") +
                                   c.text)) << c.text;
            EXPECT_TRUE(no_orb());
        }
        // Runs after accepted and refused texts alike. The default checked below the loop would
        // otherwise be whatever the last accepted case set.
        DOVA::set_limits(saved);
    }
    // Without the option the default bound stands; it is never unlimited.
    Args args({"/x/prog", "-ORBNoIIOPServer"});
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    // 64u << 20 is 67108864 bytes, or 64 MiB.
    EXPECT_EQ(64u << 20, DOVA::process_iiop_proxy()->max_message_size());
    orb->destroy();
}

TEST_F(OrbInitTest, OrbIds)
{
    {
        LogCapture log("Error");
        // With an empty id argument the -ORBId option decides which ORB is meant, and an unknown
        // name fails the call.
        Args args({"/x/prog", "-ORBNoIIOPServer", "-ORBId", "foo"});
        EXPECT_THROW(CORBA::ORB_init(args.argc(), args.argv(), ""), CORBA::INITIALIZE);
        EXPECT_EQ(1, log.count("Error: unknown ORB id foo in ORB_init"));
        Args args2({"/x/prog"});
        EXPECT_THROW(CORBA::ORB_init(args2.argc(), args2.argv(), "bar"), CORBA::INITIALIZE);
    }
    EXPECT_TRUE(no_orb());
    Args args({"/x/prog", "-ORBNoIIOPServer", "-ORBId", "foo"});
    // A non-empty id argument takes precedence over -ORBId, so the unknown "foo" on this command
    // line does no harm.
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "dova-local-orb");
    EXPECT_NE(nullptr, orb.in());
}

TEST_F(OrbInitTest, SecondInitReturnsTheSameOrbAndStillRemovesOptions)
{
    Args first({"/x/prog", "-ORBNoIIOPServer"});
    CORBA::ORB_var orb = CORBA::ORB_init(first.argc(), first.argv(), "");
    // None of these options can reshape the existing ORB, yet they must still be taken out of the
    // argument list so that the application does not trip over them.
    Args again({"/x/prog", "-ORBGIOPVersion", "1.1", "keep", "-ORBNoResolve", "-ORBNoIIOPProxy"});
    CORBA::ORB_var orb2 = CORBA::ORB_init(again.argc(), again.argv(), "");
    EXPECT_EQ(orb.in(), orb2.in());
    EXPECT_EQ((std::vector<std::string>{"/x/prog", "keep"}), again.remaining());
    // Unlike the adapter options, -ORBNoResolve acts on a process-wide flag and so takes effect on
    // a second call too.
    EXPECT_FALSE(DOVA::InetAddress::resolve());
    EXPECT_NE(nullptr, DOVA::process_iiop_proxy());  // the first call's
}

// An ORB made after another was destroyed (and is still referenced) has
// only the IIOP adapters made for it: none of the old one's.
TEST_F(OrbInitTest, AnOrbMadeAgainHasOnlyItsOwnIiopAdapters)
{
    Args first({"/x/prog"});
    // This reference keeps the destroyed ORB in memory for the whole test, so the later queries on
    // old stay valid.
    CORBA::ORB_var old = CORBA::ORB_init(first.argc(), first.argv(), "");
    DOVA::IIOPProxy *old_proxy = DOVA::iiop_proxy(old.in());
    ASSERT_NE(nullptr, old_proxy);
    ASSERT_NE(nullptr, DOVA::iiop_server(old.in()));
    old->destroy();
    Args again({"/x/prog", "-ORBNoIIOPProxy", "-ORBNoIIOPServer"});
    CORBA::ORB_var orb = CORBA::ORB_init(again.argc(), again.argv(), "");
    // Both ORBs are alive at this point, so different addresses really mean different objects and
    // not reused memory.
    ASSERT_NE(old.in(), orb.in());
    // The process-wide accessors must follow the new ORB, which was told to make neither adapter,
    // and not go on answering with the old ones.
    EXPECT_EQ(nullptr, DOVA::process_iiop_proxy());
    EXPECT_EQ(nullptr, DOVA::process_iiop_server());
    EXPECT_EQ(nullptr, DOVA::iiop_proxy(orb.in()));
    // The new ORB's profile ids never reach the old ORB's proxy.
    const size_t kept = old_proxy->profile_ids().size();
    orb->register_profile_id(20077);
    EXPECT_EQ(kept, old_proxy->profile_ids().size());
    EXPECT_EQ(old_proxy, DOVA::iiop_proxy(old.in()));
}

TEST_F(OrbInitTest, BoxedStringFactoriesAreRegisteredAndDroppedWithTheOrb)
{
    Args args({"/x/prog", "-ORBNoIIOPServer"});
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    for (const char *id : {"IDL:omg.org/CORBA/StringValue:1.0", "IDL:omg.org/CORBA/WStringValue:1.0"}) {
        // The lookup hands out a reference that the caller has to drop, hence the _remove_ref
        // below.
        CORBA::ValueFactoryBase *f = orb->lookup_value_factory(id);
        ASSERT_NE(nullptr, f) << id;
        f->_remove_ref();
    }
    // Registering over an id hands the old factory back to the caller.
    CORBA::ValueFactoryBase *mine = new CORBA::StringValue_Factory;
    CORBA::ValueFactoryBase *old =
        orb->register_value_factory("IDL:omg.org/CORBA/StringValue:1.0", mine);
    ASSERT_NE(nullptr, old);
    old->_remove_ref();
    // Drops the reference the test got from new. From here on it must not use mine again.
    mine->_remove_ref();
    orb->unregister_value_factory("IDL:omg.org/CORBA/StringValue:1.0");
    EXPECT_EQ(nullptr, orb->lookup_value_factory("IDL:omg.org/CORBA/StringValue:1.0"));
    // An id that was never registered must be ignored. The line passes simply by not raising.
    orb->unregister_value_factory("IDL:never/registered:1.0");

    orb->destroy();
    // The test never unregistered the WStringValue factory, so its absence here is the work of
    // destroy.
    EXPECT_EQ(nullptr, DOVA::lookup_value_factory("IDL:omg.org/CORBA/WStringValue:1.0"));
}

TEST_F(OrbInitTest, ProfilesOfTheIorTemplate)
{
    {
        Args args({"/x/prog", "-ORBNoIIOPServer"});
        CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
        CORBA::IOR *t = orb->ior_template();
        // Beside it, the multiple-components profile of the code sets.
        ASSERT_EQ(2u, t->profile_count());
        CORBA::IORProfile *local = t->profile(CORBA::IORProfile::TAG_LOCAL, CORBA::TRUE);
        ASSERT_NE(nullptr, local);
        EXPECT_NE(nullptr, t->profile(CORBA::IORProfile::TAG_MULTIPLE_COMPONENTS, CORBA::TRUE));
        CORBA::Long len = 0;
        // The call sets len as well as returning the key. The template belongs to no particular
        // object, and its key is one zero byte.
        const CORBA::Octet *key = local->objectkey(len);
        ASSERT_EQ(1, len);
        EXPECT_EQ(0, key[0]);
        orb->destroy();
    }
    {
        // Port 0 lets the system pick a free port, so the test cannot collide with another
        // listener.
        Args args({"/x/prog", "-ORBIIOPAddr", "inet:127.0.0.1:0", "-ORBIIOPVersion", "1.1"});
        CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
        CORBA::IOR *t = orb->ior_template();
        ASSERT_EQ(2u, t->profile_count());
        // The checked cast yields null if the profile under this tag is of another type, which the
        // assertion below then reports.
        DOVA::IIOPProfile *p = dynamic_cast<DOVA::IIOPProfile *>(
            t->profile(CORBA::IORProfile::TAG_INTERNET_IOP));
        ASSERT_NE(nullptr, p);
        // The profile must carry the port actually bound. A published 0 would give clients nothing
        // to connect to.
        EXPECT_NE(0, p->inet_addr().port());
        EXPECT_EQ(0x0101, p->iiop_version());
        // An IIOP 1.1 profile carries the code sets itself too.
        EXPECT_NE(nullptr, p->components()->component(CORBA::Component::TAG_CODE_SETS));
        orb->destroy();
    }
    {
        LogCapture log("Error");
        Args args({"/x/prog", "-ORBIIOPAddr", "bogus"});
        EXPECT_THROW(CORBA::ORB_init(args.argc(), args.argv(), ""), CORBA::INITIALIZE);
        EXPECT_EQ(1, log.count("Error: ORB_init(): bad address: bogus"));
        EXPECT_TRUE(no_orb());
    }
}

// An unreachable service costs a warning, not the start-up. The test relies on nothing listening
// at port 1 of the loopback address.
TEST_F(OrbInitTest, ServicesThatCannotBeBound)
{
    LogCapture log("Warning");
    Args args({"/x/prog", "-ORBNoIIOPServer", "-ORBNamingAddr", "inet:127.0.0.1:1",
               "-ORBImplRepoAddr", "inet:127.0.0.1:1"});
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    EXPECT_EQ(1, log.count("Warning: cannot bind to Naming Service at inet:127.0.0.1:1."));
    EXPECT_EQ(1, log.count("Warning: cannot bind to Implementation Repository at "
                           "inet:127.0.0.1:1."));
    EXPECT_EQ(1, log.count("Warning: will use a local Implementation Repository"));
    // The two services differ once binding has failed: the naming service is an unknown name and
    // raises, while the repository name still resolves, but to a nil reference.
    EXPECT_THROW(orb->resolve_initial_references("NameService"), CORBA::ORB_InvalidName);
    CORBA::Object_var ir = orb->resolve_initial_references("ImplementationRepository");
    EXPECT_EQ(nullptr, ir.in());
}

TEST_F(OrbInitTest, InitialReferenceOptions)
{
    {
        // A bad value fails start-up as INITIALIZE, naming the option and
        // the value; the reason of the reference string is in the line.
        struct Case {
            // Each entry holds an option and its value. The port 99999 in the last one is past
            // 65535, the largest a TCP port can be, which makes the address bad.
            std::vector<const char *> opts;
            const char *message;
        } cases[] = {
            {{"-ORBInitRef", "NoEqualsSign"},
             "Error: ORB_init(): bad -ORBInitRef NoEqualsSign: not of the form name=reference"},
            {{"-ORBInitRef", "X=IOR:nothex"},
             "Error: ORB_init(): bad -ORBInitRef X=IOR:nothex: string_to_object conversion "
             "failed due to bad schema specific part"},
            {{"-ORBNamingIOR", "corbaloc::127.0.0.1:99999/NS"},
             "Error: ORB_init(): bad -ORBNamingIOR corbaloc::127.0.0.1:99999/NS: "
             "string_to_object conversion failed due to bad address"},
        };
        for (const Case &c : cases) {
            LogCapture log("Error");
            Args args({"/x/prog", "-ORBNoIIOPServer", c.opts[0], c.opts[1]});
            EXPECT_EQ(DOVA::Minor::InitBadReference,
                      dovatest::minor_raised<CORBA::INITIALIZE>(
                          [&] { CORBA::ORB_init(args.argc(), args.argv(), ""); }))
                << c.opts[1];
            EXPECT_EQ(1, log.count(c.message)) << log.text();
            EXPECT_TRUE(no_orb());
        }
    }
    Args args({"/x/prog", "-ORBNoIIOPServer", "-ORBInitRef",
               "Foo=corbaloc::127.0.0.1:2809/Foo", "-ORBDefaultInitRef", "corbaloc::127.0.0.1",
               "-ORBNamingIOR", "corbaloc::127.0.0.1:2/NS"});
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    // The test starts no server at this address. Resolving needs only the reference that start-up
    // built from the option.
    CORBA::Object_var foo = orb->resolve_initial_references("Foo");
    EXPECT_NE(nullptr, foo.in());
    CORBA::Object_var ns = orb->resolve_initial_references("NameService");
    ASSERT_NE(nullptr, ns.in());
    EXPECT_STREQ("corbaloc::127.0.0.1", orb->default_initial_reference());
}

// The descriptors this process has open.
size_t open_descriptors()
{
    size_t n = 0;
    // The count includes the entries "." and ".." and the descriptor opendir holds itself, so
    // three open descriptors give 6. The excess is the same on each call, which makes two results
    // comparable though neither is exact. If the directory cannot be opened the result is 0.
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

TEST_F(OrbInitTest, FailedStartUpFreesTheOrbItMade)
{
    // Once, a failure after a reference was made (an -ORBInitRef, one from
    // the options file) left the ORB alive: the references held it, and each
    // failed call leaked the dispatcher's descriptor.
    std::string rc = file("rc", "-ORBInitRef Rc=corbaloc::127.0.0.1:2809/Rc\n");
    const size_t before = open_descriptors();
    // Repeating the failure makes a leak plain: one descriptor lost per call would raise the count
    // by 8.
    for (int i = 0; i < 8; ++i) {
        // The order matters. Rc from the file and A from the command line are valid and become
        // references first, and only then does "Bad", which lacks an equals sign, fail the call.
        Args args({"/x/prog", "-ORBConfFile", rc.c_str(), "-ORBNoIIOPServer", "-ORBInitRef",
                   "A=corbaloc::127.0.0.1:2809/A", "-ORBInitRef", "Bad"});
        EXPECT_THROW(CORBA::ORB_init(args.argc(), args.argv(), ""), CORBA::INITIALIZE);
        EXPECT_TRUE(no_orb());
    }
    EXPECT_EQ(before, open_descriptors());
    Args ok({"/x/prog", "-ORBNoIIOPServer"});
    CORBA::ORB_var orb = CORBA::ORB_init(ok.argc(), ok.argv(), "");
    // References made by the failed calls must not turn up in the ORB of a later one.
    EXPECT_THROW(orb->resolve_initial_references("A"), CORBA::ORB_InvalidName);
}

TEST_F(OrbInitTest, StartUpCallsRunOnEveryCall)
{
    // Once, start-up left out the socket layer's start.
    const unsigned long before = DOVA::OSSock::init_calls();
    Args a({"/x/prog", "-ORBNoIIOPServer", "-ORBNoIIOPProxy"});
    CORBA::ORB_var orb = CORBA::ORB_init(a.argc(), a.argv(), "");
    Args b({"/x/prog"});
    CORBA::ORB_var again = CORBA::ORB_init(b.argc(), b.argv(), "");
    // The second call only returns the existing ORB, yet it has to run the socket layer's start as
    // well, hence two more and not one.
    EXPECT_EQ(before + 2, DOVA::OSSock::init_calls());
}

TEST_F(OrbInitTest, FailuresAreToldOnStandardErrorWithAMinorCode)
{
    // Once, the reason went only to a log category that is off by default,
    // and every failure carried minor code 0.
    struct Case {
        // In the last case the value is really a second option: -ORBNoIIOPServer takes no value,
        // and -ORBNoIIOPProxy=yes is wrong because it gives one to a plain switch.
        const char *opt, *value;
        CORBA::ULong minor;
        const char *message;
    } cases[] = {
        {"-ORBGIOPVersion", "1.9", DOVA::Minor::InitBadVersion,
         "Error: ORB_init(): invalid GIOP version: 1.9"},
        {"-ORBGIOPMaxSize", "1q", DOVA::Minor::InitBadMessageSize,
         "Error: ORB_init(): illegal maximum message size 1q"},
        {"-ORBId", "other", DOVA::Minor::InitUnknownId, "Error: unknown ORB id other in ORB_init"},
        {"-ORBid", "other", DOVA::Minor::InitUnknownId, "Error: unknown ORB id other in ORB_init"},
        {"-ORBIIOPAddr", "bogus", DOVA::Minor::InitBadAddress,
         "Error: ORB_init(): bad address: bogus"},
        {"-ORBInitRef", "NoEquals", DOVA::Minor::InitBadReference, "-ORBInitRef NoEquals"},
        {"-ORBNoIIOPServer", "-ORBNoIIOPProxy=yes", DOVA::Minor::InitBadOption,
         "Error: ORB_init(): bad option on the command line"},
    };
    for (const Case &c : cases) {
        Args args({"/x/prog", c.opt, c.value});
        // The capture must start before the call and end after it. The helper takes the call as a
        // lambda and returns the minor code, so the exception does not skip the line that ends the
        // capture.
        testing::internal::CaptureStderr();
        CORBA::ULong minor = dovatest::minor_raised<CORBA::INITIALIZE>(
            [&] { CORBA::ORB_init(args.argc(), args.argv(), ""); });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.minor, minor) << c.value;
        // Not implied by the line above: if a Minor constant were itself 0, that comparison would
        // still hold.
        EXPECT_NE(0u, minor) << c.value;
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        EXPECT_TRUE(no_orb());
    }
}

TEST_F(OrbInitTest, AFailedListenSaysWhy)
{
    // Once the message named only the address, not the system's reason.
    CORBA::UShort port = 0;
    // The helper opens a listening socket and stores its port in the argument. The socket stays
    // open across ORB_init so that the address is taken when start-up tries to listen there.
    const int busy = dovatest::listener(port);
    ASSERT_GE(busy, 0);
    const std::string at = "inet:127.0.0.1:" + std::to_string(port);
    Args args({"/x/prog", "-ORBIIOPAddr", at.c_str()});
    testing::internal::CaptureStderr();
    CORBA::ULong minor = dovatest::minor_raised<CORBA::INITIALIZE>(
        [&] { CORBA::ORB_init(args.argc(), args.argv(), ""); });
    const std::string err = testing::internal::GetCapturedStderr();
    ::close(busy);
    EXPECT_EQ(DOVA::Minor::InitBadAddress, minor);
    EXPECT_NE(std::string::npos,
              err.find("Error: ORB_init(): cannot listen on " + at + ": Address already in use"))
        << err;
    EXPECT_TRUE(no_orb());
}

TEST_F(OrbInitTest, UnknownOrbOptionsAreNamedInAWarning)
{
    // Mixes the forms an option can take: a value as the next word, a value joined with an equals
    // sign, an unknown -ORB word, and a word that is no ORB option.
    Args args({"/x/prog", "-ORBNoIIOPServer", "-ORBFrobnicate", "-ORBNativeCS", "*8859-1*",
               "-ORBid", "dova-local-orb", "-ORBGIOPVersion=1.1", "-Other"});
    testing::internal::CaptureStderr();
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("unknown option -ORBFrobnicate")) << err;
    // Options of other parts (the code-set options are taken by the GIOP
    // layer's start-up) and words that are not ORB options pass in silence;
    // -ORBid is the standard's spelling of -ORBId.
    EXPECT_EQ(std::string::npos, err.find("-ORBNativeCS")) << err;
    EXPECT_EQ(std::string::npos, err.find("-Other")) << err;
    EXPECT_EQ(std::string::npos, err.find("-ORBid")) << err;
    // The joined form -ORBGIOPVersion=1.1 must be acted on and not merely removed, so the version
    // reads 0x0101.
    EXPECT_EQ(0x0101, DOVA::process_iiop_proxy()->giop_version());
    // Only words that nobody took remain. The unknown option stays in the list even though it was
    // warned about, while -ORBNativeCS goes together with its value.
    EXPECT_EQ((std::vector<std::string>{"/x/prog", "-ORBFrobnicate", "-Other"}),
              args.remaining());
}

TEST_F(OrbInitTest, DebugCategoriesAndMemTrace)
{
    std::string log = dir + "/log";
    // The logger creates this file, not file(), so it is listed by hand. Otherwise TearDown could
    // not remove the directory.
    files.push_back(log);
    // The categories before the equals sign share the one log file named after it.
    std::string value = "Info,Warning=" + log;
    Args args2({"/x/prog", "-ORBNoIIOPServer", "-ORBDebug", value.c_str(), "-ORBMemTrace"});
    CORBA::ORB_var orb = CORBA::ORB_init(args2.argc(), args2.argv(), "");
    EXPECT_TRUE(DOVA::Logger::IsLogged(DOVA::Logger::Info));
    EXPECT_TRUE(DOVA::Logger::IsLogged(DOVA::Logger::Warning));
    // Logging is set for the process and not for the ORB, so the test switches both categories off
    // itself.
    DOVA::Logger::Log(DOVA::Logger::Info, false);
    DOVA::Logger::Log(DOVA::Logger::Warning, false);
    std::ifstream in(log.c_str());
    // The extra parentheses keep this from being parsed as the declaration of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The warning comes from start-up itself. Finding it in the file shows that -ORBDebug was in
    // force by the time -ORBMemTrace was handled.
    EXPECT_NE(std::string::npos, text.find("warning: MemTrace not available"));
}

// ------------------------------------------------------- initializers

struct Initializer : PortableInterceptor::ORBInitializer {
    // Shared by the initializers of one test, so that the order of their calls can be read from a
    // single list.
    std::vector<std::string> *trace;
    std::string name;
    bool fail = false;
    Initializer(std::vector<std::string> *t, const char *n) : trace(t), name(n) {}
    void pre_init(PortableInterceptor::ORBInitInfo_ptr info) override
    {
        CORBA::String_var id = info->orb_id();
        trace->push_back("pre " + name + " " + id.in());
        // The call is recorded before this throw, and an ORB_init that fails here never reaches
        // post_init.
        if (fail)
            throw CORBA::NO_RESOURCES(1, CORBA::COMPLETED_NO);
    }
    void post_init(PortableInterceptor::ORBInitInfo_ptr info) override
    {
        trace->push_back("post " + name);
        CORBA::Object_var o = new CORBA::Object;
        // Registers an object under the initializer's own name, which lets a test see through
        // resolve_initial_references that post_init had its effect.
        info->register_initial_reference(name.c_str(), o.in());
    }
};

TEST_F(OrbInitTest, PortableInitializersRunPreThenPostInOrder)
{
    std::vector<std::string> trace;
    Initializer a(&trace, "a"), b(&trace, "b");
    PortableInterceptor::register_orb_initializer(&a);
    PortableInterceptor::register_orb_initializer(&b);
    Args args({"/x/prog", "-ORBNoIIOPServer"});
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    // All pre_init calls come before the first post_init, and both rounds follow the order of
    // registration.
    EXPECT_EQ((std::vector<std::string>{"pre a dova-local-orb", "pre b dova-local-orb", "post a",
                                        "post b"}),
              trace);
    CORBA::Object_var ra = orb->resolve_initial_references("a");
    EXPECT_NE(nullptr, ra.in());
}

TEST_F(OrbInitTest, FailingInitializerLeavesNoOrb)
{
    std::vector<std::string> trace;
    Initializer a(&trace, "a");
    a.fail = true;
    PortableInterceptor::register_orb_initializer(&a);
    Args args({"/x/prog", "-ORBNoIIOPServer"});
    // The initializer's own exception must come out of ORB_init unchanged, not turned into
    // INITIALIZE.
    EXPECT_THROW(CORBA::ORB_init(args.argc(), args.argv(), ""), CORBA::NO_RESOURCES);
    EXPECT_TRUE(no_orb());
    // The failing initializer is still registered and would fail the next call too.
    PInterceptor::PI::S_initializers_.clear();
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    EXPECT_NE(nullptr, orb.in());
}

struct RefusingInit : Interceptor::InitInterceptor {
    // Constructing the base is all it takes to enlist the interceptor: the test makes the object
    // and never registers it.
    RefusingInit() : Interceptor::InitInterceptor(0) {}
    bool refuse = true;
    int calls = 0;
    // Called by ORB_init, which turns an INVOKE_ABORT result into INITIALIZE. The counter goes up
    // before the decision, so refused calls count as well.
    Status initialize(CORBA::ORB_ptr, const char *orbid, int &, char **) override
    {
        ++calls;
        EXPECT_STREQ("dova-local-orb", orbid);
        return refuse ? INVOKE_ABORT : INVOKE_CONTINUE;
    }
};

TEST_F(OrbInitTest, InitInterceptorThatRefusesFailsStartUp)
{
    RefusingInit ri;
    Args args({"/x/prog", "-ORBNoIIOPServer"});
    EXPECT_THROW(CORBA::ORB_init(args.argc(), args.argv(), ""), CORBA::INITIALIZE);
    EXPECT_TRUE(no_orb());
    ri.refuse = false;
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    // One refused call and one accepted call.
    EXPECT_EQ(2, ri.calls);
}

// ------------------------------------------------------------------ BOA

TEST_F(OrbInitTest, BoaEntryPoints)
{
    Args args({"/x/prog", "-ORBNoIIOPServer"});
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    {
        // A build without the adapter's unit.
        auto maker = DOVA::ServiceMakers::boa;
        DOVA::ServiceMakers::boa = nullptr;
        Args b({"/x/prog"});
        EXPECT_THROW(orb->BOA_init(b.argc(), b.argv(), ""), CORBA::INITIALIZE);
        DOVA::ServiceMakers::boa = maker;
        LogCapture log("Error");
        Args f({"/x/prog", "-OAId", "foo", "rest"});
        EXPECT_THROW(orb->BOA_init(f.argc(), f.argv(), ""), CORBA::INITIALIZE);
        EXPECT_EQ(1, log.count("Error: unknown OA id foo in BOA_init"));
    }
    // Neither failed BOA_init may have left an adapter behind, and FALSE keeps this query from
    // making one.
    EXPECT_EQ(nullptr, orb->BOA_instance("dova-local-boa", CORBA::FALSE));
    Args b({"/x/prog", "-OAId", "dova-local-boa", "rest"});
    CORBA::BOA_var boa = orb->BOA_init(b.argc(), b.argv(), "");
    ASSERT_NE(nullptr, boa.in());
    // BOA_init removes its own option and value, as ORB_init does with the ORB's.
    EXPECT_EQ((std::vector<std::string>{"/x/prog", "rest"}), b.remaining());
    CORBA::BOA_var again = orb->BOA_instance("dova-local-boa", CORBA::FALSE);
    EXPECT_EQ(boa.in(), again.in());
    Args c({"/x/prog"});
    CORBA::BOA_var third = orb->BOA_init(c.argc(), c.argv(), "dova-local-boa");
    // BOA_instance and a second BOA_init must both yield the first adapter, whether its id comes
    // from an option or from the argument.
    EXPECT_EQ(boa.in(), third.in());
}

}  // namespace

namespace {

struct SlotInitializer : PortableInterceptor::ORBInitializer {
    // Starts at a value other than the expected 0, so that a slot never allocated is noticed.
    PortableInterceptor::SlotId slot = 99;
    PortableInterceptor::PolicyFactory *factory = nullptr;
    bool second_registration_refused = false;
    void pre_init(PortableInterceptor::ORBInitInfo_ptr info) override
    {
        slot = info->allocate_slot_id();
        info->register_policy_factory(5000, factory);
        try {
            // Registering a second factory for type 5000 must be refused, even when it is the same
            // object. Catching the exception here lets ORB_init carry on, and the minor code tells
            // this refusal from other uses of BAD_INV_ORDER.
            info->register_policy_factory(5000, factory);
        } catch (const CORBA::BAD_INV_ORDER &e) {
            second_registration_refused = e.minor() == DOVA::Minor::PolicyFactoryExists;
        }
    }
    void post_init(PortableInterceptor::ORBInitInfo_ptr) override {}
};

struct NullFactory : PortableInterceptor::PolicyFactory {
    // The test compares the factory's address and asks it for no policy, so refusing each type is
    // enough.
    CORBA::Policy_ptr create_policy(CORBA::PolicyType, const CORBA::Any &) override
    {
        throw CORBA::PolicyError(CORBA::UNSUPPORTED_POLICY);
    }
};

TEST_F(OrbInitTest, SlotsAndPolicyFactoriesFromInitializers)
{
    NullFactory nf;
    SlotInitializer si;
    // Must be set before ORB_init, because pre_init registers this pointer.
    si.factory = &nf;
    PortableInterceptor::register_orb_initializer(&si);
    Args args({"/x/prog", "-ORBNoIIOPServer"});
    CORBA::ORB_var orb = CORBA::ORB_init(args.argc(), args.argv(), "");
    EXPECT_EQ(0u, si.slot);
    EXPECT_TRUE(si.second_registration_refused);
    EXPECT_EQ(&nf, PInterceptor::PI::S_pfmap_[5000]);

    CORBA::Object_var o = orb->resolve_initial_references("PICurrent");
    // _narrow returns a new reference, which is released near the end of the test.
    PortableInterceptor::Current_ptr cur = PortableInterceptor::Current::_narrow(o.in());
    ASSERT_NE(nullptr, cur);
    // The caller owns the returned Any, even for an empty slot, and deletes it below.
    CORBA::Any *v = cur->get_slot(0);
    CORBA::Long l = 0;
    EXPECT_FALSE(*v >>= l);  // empty until set
    delete v;
    CORBA::Any five;
    five <<= CORBA::Long(5);
    cur->set_slot(0, five);
    // One slot was allocated, so 0 is the last valid index.
    EXPECT_THROW(cur->get_slot(1), PortableInterceptor::InvalidSlot);

    // A request served in this process carries the slots.
    {
        // In this mode the adapter holds the request back until answer_pending, which gives the
        // test time to look at it in flight.
        dovatest::TestAdapter oa(orb.in(), "t", true, dovatest::TestAdapter::NoAnswer);
        CORBA::Object_var target = new CORBA::Object;
        dovatest::TestRequest *req = new dovatest::TestRequest("op");
        CORBA::ORBInvokeRec *rec = orb->invoke_async(target.in(), req, nullptr);
        ASSERT_NE(nullptr, PInterceptor::server_info(rec));
        // The table has one entry for each allocated slot, here one.
        EXPECT_EQ(1u, PInterceptor::server_info(rec)->slot_table().length());
        oa.answer_pending();
        const PortableInterceptor::SlotSeq &s = PInterceptor::server_info(rec)->slot_table();
        EXPECT_TRUE(s[0] >>= l);
        // The value set through Current in this thread must have travelled with the request to the
        // server side.
        EXPECT_EQ(5, l);
        CORBA::Object_ptr obj;
        CORBA::ORBRequest *r;
        CORBA::Short ad;
        // Collects the finished request through three output arguments. The slot table is read
        // before this call, while the record is still pending.
        orb->get_invoke_reply(rec, obj, r, ad);
        CORBA::release(req);
    }
    CORBA::release(cur);
    // The slot count and the factory map belong to the process, and TearDown does not reset them.
    // The map also points at nf, which ends with this test.
    PInterceptor::PI::S_max_slot_id_ = 0;
    PInterceptor::PI::S_pfmap_.clear();
}

}  // namespace
