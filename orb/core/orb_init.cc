// Start-up: ORB_init with its options and options file, and the entry
// points of the Basic Object Adapter.
#include <dova/orb.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include <dova/address.h>
#include <dova/dispatch.h>
#include <dova/except.h>
#include <dova/getopt.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/object.h>
#include <dova/value.h>

#include "codeset.h"
#include "codeset_component.h"
#include "iiop.h"
#include "interception.h"
#include "orb_services.h"
#include "peer_limits.h"
#include "os-misc.h"
#include "process.h"
#include "socket.h"

using DOVA::Logger;

namespace DOVAPOA {
// The POA's process statics; nothing to set up before the POA unit exists.
void _init() {}
}  // namespace DOVAPOA

namespace {


[[noreturn]] void fail(CORBA::ULong minor, const std::string &msg)
{
    Logger::Tell(Logger::Error, msg);
    throw CORBA::INITIALIZE(minor, CORBA::COMPLETED_NO);
}

// The options file beside the program, unless DOVARC names another.
// Without a program path only DOVARC counts.
std::string default_rcfile(int argc, char **argv)
{
    std::string path;
    if (argc > 0 && argv && argv[0] && argv[0][0]) {
        std::string prog(argv[0]);
        std::string::size_type slash = prog.rfind('/');
        path = slash == std::string::npos ? std::string(".dovarc")
                                          : prog.substr(0, slash) + "/.dovarc";
    }
    if (const char *env = getenv("DOVARC"))
        path = env;
    return path;
}

// "1.0", "1.1" or "1.2" as major * 256 + minor.
CORBA::UShort parse_version(const std::string &v, const char *what)
{
    if (v.size() != 3 || v[0] != '1' || v[1] != '.' || v[2] < '0' || v[2] > '2')
        fail(DOVA::Minor::InitBadVersion,
             std::string("Error: ORB_init(): invalid ") + what + " version: " + v);
    return CORBA::UShort(0x0100 + (v[2] - '0'));
}

// The text of -ORBGIOPMaxSize: digits with k/M scaling as they come.  A
// value past 32 bits is refused rather than wrapped into a small bound.
CORBA::ULong parse_max_size(const std::string &s)
{
    CORBA::ULongLong v = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9')
            v = v * 10 + CORBA::ULong(c - '0');
        else if (c == 'k' || c == 'K')
            v <<= 10;
        else if (c == 'm' || c == 'M')
            v <<= 20;
        else
            fail(DOVA::Minor::InitBadMessageSize,
                 "Error: ORB_init(): illegal maximum message size " + s);
        if (v > 0xFFFFFFFFull)
            fail(DOVA::Minor::InitBadMessageSize,
                 "Error: ORB_init(): illegal maximum message size " + s);
    }
    return CORBA::ULong(v);
}

struct Options {
    bool no_iiop_server = false;
    bool no_iiop_proxy = false;
    std::vector<std::string> iiop_addrs;
    CORBA::Address *iiop_proxy = nullptr;
    std::string iiop_version = "1.0";
    std::string giop_version = "1.0";
    bool iiop_blocking = false;
    std::string max_size;
    std::string orb_id;
    bool have_orb_id = false;
    std::string impl_ior, impl_addr, iface_ior, iface_addr;
    std::string naming_ior, naming_addr, trading_ior, trading_addr;
    std::vector<std::string> debug;
    std::vector<std::string> bind_addrs;
    std::vector<std::string> init_refs;
    std::string default_init_ref;
    bool have_default_init_ref = false;
    bool mem_trace = false;
    std::string connect_timeout;
    std::string reply_timeout;

    ~Options() { delete iiop_proxy; }
};

// Every option the ORB takes: whether it has an argument, and what it
// does to the collected options (take is null for the options accepted
// and ignored: -ORBConnLimit, -ORBRequestLimit and the thread models).
struct OptionDef {
    const char *name;
    bool with_arg;
    void (*take)(Options &o, const std::string &v);
};

// The first of -ORBId and -ORBid wins.
void take_orb_id(Options &o, const std::string &v)
{
    if (!o.have_orb_id) {
        o.orb_id = v;
        o.have_orb_id = true;
    }
}

const OptionDef option_defs[] = {
    {"-ORBNoIIOPServer", false, [](Options &o, const std::string &) { o.no_iiop_server = true; }},
    {"-ORBNoIIOPProxy", false, [](Options &o, const std::string &) { o.no_iiop_proxy = true; }},
    {"-ORBIIOPAddr", true, [](Options &o, const std::string &v) { o.iiop_addrs.push_back(v); }},
    {"-ORBIIOPProxy", true,
     [](Options &o, const std::string &v) {
         delete o.iiop_proxy;
         o.iiop_proxy = CORBA::Address::parse(v.c_str());
     }},
    {"-ORBIIOPVersion", true, [](Options &o, const std::string &v) { o.iiop_version = v; }},
    {"-ORBGIOPVersion", true, [](Options &o, const std::string &v) { o.giop_version = v; }},
    {"-ORBIIOPBlocking", false, [](Options &o, const std::string &) { o.iiop_blocking = true; }},
    {"-ORBGIOPMaxSize", true, [](Options &o, const std::string &v) { o.max_size = v; }},
    {"-ORBId", true, take_orb_id},
    {"-ORBid", true, take_orb_id},  // the standard's spelling
    {"-ORBConnLimit", true, nullptr},
    {"-ORBRequestLimit", true, nullptr},
    {"-ORBImplRepoIOR", true, [](Options &o, const std::string &v) { o.impl_ior = v; }},
    {"-ORBImplRepoAddr", true, [](Options &o, const std::string &v) { o.impl_addr = v; }},
    {"-ORBIfaceRepoIOR", true, [](Options &o, const std::string &v) { o.iface_ior = v; }},
    {"-ORBIfaceRepoAddr", true, [](Options &o, const std::string &v) { o.iface_addr = v; }},
    {"-ORBNamingIOR", true, [](Options &o, const std::string &v) { o.naming_ior = v; }},
    {"-ORBNamingAddr", true, [](Options &o, const std::string &v) { o.naming_addr = v; }},
    {"-ORBTradingIOR", true, [](Options &o, const std::string &v) { o.trading_ior = v; }},
    {"-ORBTradingAddr", true, [](Options &o, const std::string &v) { o.trading_addr = v; }},
    {"-ORBDebug", true, [](Options &o, const std::string &v) { o.debug.push_back(v); }},
    {"-ORBBindAddr", true, [](Options &o, const std::string &v) { o.bind_addrs.push_back(v); }},
    {"-ORBInitRef", true, [](Options &o, const std::string &v) { o.init_refs.push_back(v); }},
    {"-ORBDefaultInitRef", true,
     [](Options &o, const std::string &v) {
         o.default_init_ref = v;
         o.have_default_init_ref = true;
     }},
    {"-ORBMemTrace", false, [](Options &o, const std::string &) { o.mem_trace = true; }},
    {"-ORBConnectTimeout", true,
     [](Options &o, const std::string &v) { o.connect_timeout = v; }},
    {"-ORBReplyTimeout", true,
     [](Options &o, const std::string &v) { o.reply_timeout = v; }},
    {"-ORBNoResolve", false,
     [](Options &, const std::string &) { DOVA::InetAddress::resolve(CORBA::FALSE); }},
    {"-ORBThreadPool", false, nullptr},
    {"-ORBThreadPerConnection", false, nullptr},
    {"-ORBThreadPerRequest", false, nullptr},
};

DOVAGetOpt::OptMap option_table()
{
    DOVAGetOpt::OptMap t;
    for (const OptionDef &d : option_defs)
        t[d.name] = d.with_arg ? "arg-expected" : "";
    return t;
}

// -ORB options that other parts of the library read from the same vector.
const char *const foreign_orb_options[] = {"-ORBNoCodeSets", "-ORBNativeCS", "-ORBNativeWCS"};

// What is left of the command line after every parser ran: an -ORB word
// nobody took is a misspelling or an option of another ORB.
void warn_unknown_options(int argc, char **argv)
{
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        std::string w = argv[i];
        if (w.compare(0, 4, "-ORB") != 0)
            continue;
        std::string name = w.substr(0, w.find('='));
        bool known = false;
        for (const char *f : foreign_orb_options)
            known = known || name == f;
        if (!known)
            Logger::Tell(Logger::Warning, "Warning: ORB_init(): unknown option " + name + " ignored");
    }
}

void collect(const DOVAGetOpt::OptVec &opts, Options &o)
{
    for (size_t i = 0; i < opts.size(); ++i)
        for (const OptionDef &d : option_defs)
            if (opts[i].first == d.name) {
                if (d.take)
                    d.take(o, opts[i].second);
                break;
            }
}

void apply_debug(const std::vector<std::string> &debug)
{
    for (size_t i = 0; i < debug.size(); ++i) {
        std::string cats = debug[i], file;
        bool have_file = false;
        std::string::size_type eq = cats.find('=');
        if (eq != std::string::npos) {
            file = cats.substr(eq + 1);
            cats = cats.substr(0, eq);
            have_file = true;
        }
        std::string::size_type pos = 0;
        while (pos <= cats.size()) {
            std::string::size_type comma = cats.find(',', pos);
            std::string name =
                cats.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            if (!name.empty())
                DOVA::Logger::Log(name.c_str(), true, have_file ? file.c_str() : nullptr);
            if (comma == std::string::npos)
                break;
            pos = comma + 1;
        }
    }
}

// The reference of an option's value; one that does not make a reference
// fails start-up, naming the option, the value and the reason.
CORBA::Object_ptr option_ref(CORBA::ORB_ptr orb, const char *option, const std::string &value,
                             const std::string &ref)
{
    try {
        return orb->string_to_object(ref.c_str());
    } catch (const CORBA::SystemException &ex) {
        const char *why = DOVA::minor_reason(ex);
        fail(DOVA::Minor::InitBadReference, std::string("Error: ORB_init(): bad ") + option +
                                                " " + value + ": " + (why ? why : ex._repoid()));
    }
}

// One of the four services: its reference string, else a bind at its
// address.
CORBA::Object_ptr service_ref(CORBA::ORB_ptr orb, const char *ior_option, const std::string &ior,
                              const std::string &addr, const char *repoid,
                              const CORBA::ObjectTag &tag, const char *what, bool local_note)
{
    if (!ior.empty())
        return option_ref(orb, ior_option, ior, ior);
    if (addr.empty())
        return CORBA::Object::_nil();
    CORBA::Object_ptr obj = orb->bind(repoid, tag, addr.c_str());
    if (!obj) {
        Logger::Line(Logger::Warning,
                 std::string("Warning: cannot bind to ") + what + " at " + addr + ".");
        if (local_note)
            Logger::Line(Logger::Warning, std::string("Warning: will use a local ") + what);
    }
    return obj;
}

// Every start-up step after the ORB exists.
void finish_orb(CORBA::ORB_ptr orb, const Options &o, int &argc, char **argv)
{
    CORBA::UShort giop_ver = parse_version(o.giop_version, "GIOP");
    CORBA::UShort iiop_ver = parse_version(o.iiop_version, "IIOP");

    // The code-set options and the published code-sets component come
    // first, as the first of the start-up hooks.
    if (!DOVA::codeset_startup(orb, argc, argv))
        fail(DOVA::Minor::InitBadOption,
             "Error: ORB_init(): the code-set options (-ORBNativeCS, -ORBNativeWCS) name no known code set");
    DOVA::Interception *ic = DOVA::interception();
    if (ic && !ic->initialize_orb(orb, "dova-local-orb", argc, argv))
        fail(DOVA::Minor::InitRefused, "Error: ORB_init(): an initialisation interceptor refused");
    warn_unknown_options(argc, argv);

    orb->bindaddrs(o.bind_addrs);
    // The message bound every decoder reads; without the option the
    // library's default stands (0, no bound, only when asked for).
    if (!o.max_size.empty()) {
        DOVA::Limits lim = DOVA::limits();
        lim.message_size = parse_max_size(o.max_size);
        DOVA::set_limits(lim);
    }
    const CORBA::ULong max_size = DOVA::limits().message_size;
    orb->dispatcher()->block(o.iiop_blocking);

    // Milliseconds; for a connect 0 waits as long as the system does, for
    // a reply 0 waits for ever.
    auto millis = [&](const std::string &v, const char *what) {
        char *end = nullptr;
        const long ms = strtol(v.c_str(), &end, 10);
        if (v.empty() || !end || *end || ms < 0 || ms > 0x7fffffffL)
            fail(DOVA::Minor::InitBadOption,
                 std::string("Error: ORB_init(): illegal ") + what + " time-out " + v);
        return CORBA::Long(ms);
    };
    const CORBA::Long reply_ms = o.reply_timeout.empty() ? -1 : millis(o.reply_timeout, "reply");
    if (!o.no_iiop_proxy) {
        DOVA::IIOPProxy *p = new DOVA::IIOPProxy(orb, giop_ver, max_size);
        orb->_own_adapter(p);
        if (!o.connect_timeout.empty())
            p->connect_timeout(millis(o.connect_timeout, "connect"));
        if (reply_ms >= 0)
            p->reply_timeout(reply_ms);
    }

    if (!o.no_iiop_server) {
        DOVA::IIOPServer *srv = new DOVA::IIOPServer(orb, iiop_ver, max_size);
        orb->_own_adapter(srv);
        // The round-trip deadline bounds the server's last words as well
        // (without one, or with no limit, the server's default holds).
        srv->flush_timeout(reply_ms);
        for (size_t i = 0; i < o.iiop_addrs.size(); ++i) {
            CORBA::Address *a = CORBA::Address::parse(o.iiop_addrs[i].c_str());
            if (!a)
                fail(DOVA::Minor::InitBadAddress,
                     "Error: ORB_init(): bad address: " + o.iiop_addrs[i]);
            std::string why;
            CORBA::Boolean ok = srv->listen(a, o.iiop_proxy, &why);
            delete a;
            if (!ok)
                fail(DOVA::Minor::InitBadAddress,
                     "Error: ORB_init(): cannot listen on " + o.iiop_addrs[i] + ": " + why);
        }
        std::string why;
        if (o.iiop_addrs.empty() && !srv->listen(&why))
            fail(DOVA::Minor::InitBadAddress, "Error: ORB_init(): cannot listen for IIOP: " + why);
    } else {
        const CORBA::Octet key = 0;
        orb->ior_template()->add_profile(
            new DOVA::LocalProfile(&key, 1, CORBA::IORProfile::TAG_LOCAL, nullptr, -1));
    }

    const CORBA::ObjectTag notag;
    CORBA::Object_var ir =
        service_ref(orb, "-ORBImplRepoIOR", o.impl_ior, o.impl_addr, "IDL:omg.org/CORBA/ImplRepository:1.0",
                    notag, "Implementation Repository", true);
    orb->set_initial_reference("ImplementationRepository", ir.in());
    CORBA::Object_var ifr =
        service_ref(orb, "-ORBIfaceRepoIOR", o.iface_ior, o.iface_addr, "IDL:omg.org/CORBA/Repository:1.0", notag,
                    "Interface Repository", true);
    orb->set_initial_reference("InterfaceRepository", ifr.in());
    {
        CORBA::ObjectTag *nstag = CORBA::ORB::string_to_tag("NameService");
        CORBA::Object_var ns;
        try {
            ns = service_ref(orb, "-ORBNamingIOR", o.naming_ior, o.naming_addr,
                             "IDL:omg.org/CosNaming/NamingContext:1.0", *nstag,
                             "Naming Service", false);
        } catch (...) {
            delete nstag;
            throw;
        }
        delete nstag;
        if (ns.in())
            orb->set_initial_reference("NameService", ns.in());
    }
    CORBA::Object_var ts =
        service_ref(orb, "-ORBTradingIOR", o.trading_ior, o.trading_addr, "IDL:omg.org/CosTrading/Lookup:1.0",
                    notag, "Trading Service", false);
    if (ts.in())
        orb->set_initial_reference("TradingService", ts.in());

    for (size_t i = 0; i < o.init_refs.size(); ++i) {
        const std::string &v = o.init_refs[i];
        std::string::size_type eq = v.find('=');
        if (eq == std::string::npos || eq == 0)
            fail(DOVA::Minor::InitBadReference,
                 "Error: ORB_init(): bad -ORBInitRef " + v + ": not of the form name=reference");
        std::string name = v.substr(0, eq), ref = v.substr(eq + 1);
        CORBA::Object_var obj = option_ref(orb, "-ORBInitRef", v, ref);
        if (obj.in())
            orb->set_initial_reference(name.c_str(), obj.in());
        else
            Logger::Line(Logger::Warning,
                     "Warning: cannot connect initial reference " + name + " at " + ref);
    }

    if (o.have_default_init_ref)
        orb->set_default_initial_reference(o.default_init_ref.c_str());

    DOVA::register_boxed_string_factories();

    if (o.mem_trace)
        Logger::Line(Logger::Warning, "warning: MemTrace not available");
}

}  // namespace

namespace CORBA {

ORB_ptr ORB_init(int &argc, char **argv, const char *orb_identifier)
{
    DOVA::OSSock::sock_init();
    Exception::_init();
    Codeset::_init();
    DOVAPOA::_init();
    OSMisc::_init();

    std::string rcfile = default_rcfile(argc, argv);
    {
        DOVAGetOpt::OptMap t;
        t["-ORBConfFile"] = "arg-expected";
        DOVAGetOpt first(t);
        if (!first.parse(argc, argv, CORBA::TRUE))
            fail(DOVA::Minor::InitBadOption, "Error: ORB_init(): bad option on the command line");
        for (size_t i = 0; i < first.opts().size(); ++i)
            rcfile = first.opts()[i].second;
    }

    Options o;
    {
        DOVAGetOpt second(option_table());
        if (!second.parse(rcfile, CORBA::TRUE))
            fail(DOVA::Minor::InitBadOption,
                 "Error: ORB_init(): bad option in the options file " + rcfile);
        if (!second.parse(argc, argv, CORBA::TRUE))
            fail(DOVA::Minor::InitBadOption, "Error: ORB_init(): bad option on the command line");
        collect(second.opts(), o);
    }
    apply_debug(o.debug);

    std::string id = orb_identifier ? orb_identifier : "";
    if (id.empty() && o.have_orb_id)
        id = o.orb_id;
    if (!id.empty() && id != "dova-local-orb")
        fail(DOVA::Minor::InitUnknownId, "Error: unknown ORB id " + id + " in ORB_init");

    if (ORB_ptr existing = DOVA::get_process_orb())
        return ORB::_duplicate(existing);

    ORB_ptr orb = new ORB(argc, argv, rcfile.c_str());
    // The process ORB from now on, so that the steps below (interceptors,
    // initializers) reach it; a failure takes it back and leaves no
    // half-made ORB for the next call.
    DOVA::set_process_orb(orb);
    try {
        // A server started by a parent process watches for its shut-down
        // event from here on; the watcher only posts to the dispatcher.
        // Process callbacks run on this ORB's thread.
        DOVA::UnixProcess::_init(orb->dispatcher(), &DOVA::orb_shutdown_request);
        finish_orb(orb, o, argc, argv);
    } catch (...) {
        try {
            throw;
        } catch (const CORBA::INITIALIZE &) {
            // told already
        } catch (const CORBA::Exception &ex) {
            Logger::Tell(Logger::Error, std::string("Error: ORB_init(): failed with ") + ex._repoid());
        } catch (...) {
            Logger::Tell(Logger::Error, "Error: ORB_init(): failed");
        }
        // References made so far (an -ORBInitRef, a service) hold the ORB:
        // a plain release would never free it.  Take it down as destroy
        // does, unless something in the failed steps did so already.
        if (DOVA::get_process_orb() == orb)
            orb->destroy();
        throw;
    }
    return ORB::_duplicate(orb);
}

BOA_ptr ORB::BOA_init(int &argc, char **argv, const char *boa_id)
{
    std::string id = boa_id ? boa_id : "";
    {
        DOVAGetOpt::OptMap t;
        t["-OAId"] = "arg-expected";
        DOVAGetOpt opts(t);
        if (!opts.parse(_rcfile, CORBA::TRUE))
            fail(DOVA::Minor::InitBadOption,
                 "Error: BOA_init(): bad option in the options file " + _rcfile);
        if (!opts.parse(argc, argv, CORBA::TRUE))
            fail(DOVA::Minor::InitBadOption, "Error: BOA_init(): bad option on the command line");
        if (id.empty() && !opts.opts().empty())
            id = opts.opts()[0].second;
    }
    if (!id.empty() && DOVA::ServiceMakers::boa_of) {
        for (size_t i = 0; i < _adapters.size(); ++i) {
            if (id == _adapters[i]->get_oaid()) {
                if (BOA_ptr b = DOVA::ServiceMakers::boa_of(_adapters[i]))
                    return b;
            }
        }
    }
    if (!id.empty() && id != "dova-local-boa")
        fail(DOVA::Minor::InitUnknownId, "Error: unknown OA id " + id + " in BOA_init");
    if (!DOVA::ServiceMakers::boa)
        fail(DOVA::Minor::InitNoAdapter, "Error: no Basic Object Adapter in this build");
    return DOVA::ServiceMakers::boa(this, argc, argv);
}

BOA_ptr ORB::BOA_instance(const char *id, Boolean create)
{
    if (id && DOVA::ServiceMakers::boa_of) {
        for (size_t i = 0; i < _adapters.size(); ++i) {
            if (!strcmp(id, _adapters[i]->get_oaid())) {
                if (BOA_ptr b = DOVA::ServiceMakers::boa_of(_adapters[i]))
                    return b;
            }
        }
    }
    if (!create)
        return nullptr;
    int argc = 0;
    char *argv[1] = {nullptr};
    return BOA_init(argc, argv, id);
}

}  // namespace CORBA
