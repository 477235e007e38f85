// The IIOP adapters as the ORB core sees them: they register with the ORB,
// take part in shut-down and publish the server's profiles.  Connections
// and messages belong to the GIOP layer.
#include "iiop_stub.h"
#include "codeset_component.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include <dova/address.h>
#include <dova/except.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/object.h>
#include "util.h"

using DOVA::Logger;

namespace DOVA {

namespace {
// Not owned: the setter replaces the pointer without deleting the old proxy, and the proxy's
// destructor clears it.
IIOPProxy *s_proxy = nullptr;
}

IIOPProxy *process_iiop_proxy()
{
    return s_proxy;
}

void process_iiop_proxy(IIOPProxy *p)
{
    s_proxy = p;
}

// ------------------------------------------------------------------ proxy

IIOPProxy::IIOPProxy(CORBA::ORB_ptr orb, CORBA::UShort giop_ver, CORBA::ULong max_message_size)
    : _orb(orb), _giop_ver(giop_ver), _max_message_size(max_message_size)
{
    // The IIOP tag is in the list from the start, so profile_ids() includes it before any
    // register_profile_id call.
    _valid_profiles.push_back(CORBA::IORProfile::TAG_INTERNET_IOP);
    _orb->register_oa(this);
}

// The ORB must outlive the proxy, because the destructor still calls it to unregister.
IIOPProxy::~IIOPProxy()
{
    // Clears the process pointer only if it names this proxy, so destroying another one leaves the
    // current one in place.
    if (s_proxy == this)
        s_proxy = nullptr;
    _orb->unregister_oa(this);
}

const char *IIOPProxy::get_oaid() const
{
    return "dova-iiop-proxy";
}

CORBA::Boolean IIOPProxy::has_object(CORBA::Object_ptr)
{
    // No transport yet: a remote reference has no adapter, and the ORB
    // answers OBJECT_NOT_EXIST for it.
    return CORBA::FALSE;
}

CORBA::Boolean IIOPProxy::is_local() const
{
    return CORBA::FALSE;
}

// Fails the call at once: a COMM_FAILURE marked COMPLETED_NO (the operation did not run) goes into
// the request, and the record is answered before the method returns.
CORBA::Boolean IIOPProxy::invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr,
                                 CORBA::ORBRequest *req, CORBA::Principal_ptr,
                                 CORBA::Boolean)
{
    CORBA::COMM_FAILURE ex(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    req->set_out_args(&ex);
    _orb->answer_invoke(rec, CORBA::InvSysEx, nullptr, req, 0);
    return CORBA::FALSE;
}

CORBA::Boolean IIOPProxy::bind(CORBA::ORBInvokeRec *, const char *, const CORBA::ObjectTag &,
                               CORBA::Address *)
{
    return CORBA::FALSE;
}

CORBA::Boolean IIOPProxy::locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr)
{
    _orb->answer_locate(rec, CORBA::LocUnknown, nullptr, 0);
    return CORBA::FALSE;
}

CORBA::Object_ptr IIOPProxy::skeleton(CORBA::Object_ptr)
{
    return CORBA::Object::_nil();
}

// Nothing to cancel: invoke and locate answer their records before they return, and bind keeps
// none.
void IIOPProxy::cancel(CORBA::ORBInvokeRec *) {}

// No calls are ever pending here, so the wait flag makes no difference and the answer is
// immediate.
void IIOPProxy::shutdown(CORBA::Boolean)
{
    _orb->answer_shutdown(this);
}

void IIOPProxy::answer_invoke(CORBA::ORBInvokeRec *, CORBA::Object_ptr, CORBA::ORBRequest *,
                              CORBA::InvokeStatus)
{
    // The proxy makes no server requests.
    ::dova_assert(__FILE__, __LINE__);
}

// Keeps the ids unique, which lets unregister_profile_id stop at the first match. Registrations
// are not counted: after registering an id twice, one unregister removes it.
void IIOPProxy::register_profile_id(CORBA::ULong id)
{
    for (size_t i = 0; i < _valid_profiles.size(); ++i)
        if (_valid_profiles[i] == id)
            return;
    _valid_profiles.push_back(id);
}

// An unknown id is ignored; the order of the remaining ids is kept.
void IIOPProxy::unregister_profile_id(CORBA::ULong id)
{
    for (size_t i = 0; i < _valid_profiles.size(); ++i) {
        if (_valid_profiles[i] == id) {
            _valid_profiles.erase(_valid_profiles.begin() + i);
            return;
        }
    }
}

// ----------------------------------------------------------------- server

IIOPServer::IIOPServer(CORBA::ORB_ptr orb, CORBA::UShort iiop_ver,
                       CORBA::ULong max_message_size)
    : _orb(orb), _iiop_ver(iiop_ver), _max_message_size(max_message_size)
{
    _orb->register_oa(this);
}

IIOPServer::~IIOPServer()
{
    for (size_t i = 0; i < _fds.size(); ++i)
        ::close(_fds[i]);
    _orb->unregister_oa(this);
}

// Publishes last, so every path that returns FALSE leaves both _fds and the IOR template
// unchanged. Each successful call adds one more socket and one more profile.
CORBA::Boolean IIOPServer::listen(CORBA::Address *addr, CORBA::Address *proxy)
{
    DOVA::InetAddress *ia = dynamic_cast<DOVA::InetAddress *>(addr);
    // The cast gives null for a null address as well as for one of another kind; internet
    // addresses that are not STREAM are refused too.
    if (!ia || ia->family() != DOVA::InetAddress::STREAM)
        return CORBA::FALSE;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return CORBA::FALSE;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (!ia->valid()) {
        ::close(fd);
        return CORBA::FALSE;
    }
    struct sockaddr_in sin = ia->sockaddr();
    // The leading :: is required, since the class's own bind and listen would otherwise hide the
    // system calls.
    if (::bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof(sin)) < 0 ||
        ::listen(fd, 10) < 0) {
        if (Logger::IsLogged(Logger::Error)) {
            DOVAMT::AutoDebugLock lock;
            Logger::Stream(Logger::Error) << "Error: cannot listen on " << addr->stringify()
                                          << ": " << xstrerror(errno) << std::endl;
        }
        ::close(fd);
        return CORBA::FALSE;
    }
    // Reads back the address the kernel really bound. With port 0 requested, sin holds the chosen
    // port only after this call.
    socklen_t len = sizeof(sin);
    ::getsockname(fd, reinterpret_cast<struct sockaddr *>(&sin), &len);
    // From here the destructor closes the descriptor; the failure paths above had to do it
    // themselves.
    _fds.push_back(fd);

    // What the profile publishes: the proxy address when given, else the
    // bound one, with "any interface" replaced by this host.
    DOVA::InetAddress *pub = dynamic_cast<DOVA::InetAddress *>(proxy);
    DOVA::InetAddress bound(sin, DOVA::InetAddress::STREAM);
    if (!pub && sin.sin_addr.s_addr == htonl(INADDR_ANY))
        bound = DOVA::InetAddress(DOVA::InetAddress::hostname().c_str(), ntohs(sin.sin_port));
    // Other ORBs look for the code sets in the IIOP profile itself (1.1 and
    // later have components), besides the multiple-components profile.
    CORBA::MultiComponent comps;
    if (_iiop_ver >= 0x0101)
        if (CORBA::Component *cs = published_codeset_component())
            comps.add_component(cs);
    _orb->ior_template()->add_profile(
        new DOVA::IIOPProfile(nullptr, 0, pub ? *pub : bound, comps, _iiop_ver));
    return CORBA::TRUE;
}

CORBA::Boolean IIOPServer::listen()
{
    DOVA::InetAddress any("0.0.0.0", 0, DOVA::InetAddress::STREAM);
    return listen(&any, nullptr);
}

const char *IIOPServer::get_oaid() const
{
    return "dova-iiop-server";
}

// Must stay false as long as invoke, locate and answer_invoke are assertions, since claiming an
// object would lead calls into them.
CORBA::Boolean IIOPServer::has_object(CORBA::Object_ptr)
{
    return CORBA::FALSE;
}

CORBA::Boolean IIOPServer::is_local() const
{
    return CORBA::FALSE;
}

CORBA::Boolean IIOPServer::invoke(CORBA::ORBInvokeRec *, CORBA::Object_ptr,
                                  CORBA::ORBRequest *, CORBA::Principal_ptr, CORBA::Boolean)
{
    // has_object is always false, so the ORB never hands it a call.
    ::dova_assert(__FILE__, __LINE__);
}

CORBA::Boolean IIOPServer::bind(CORBA::ORBInvokeRec *, const char *, const CORBA::ObjectTag &,
                                CORBA::Address *)
{
    return CORBA::FALSE;
}

CORBA::Boolean IIOPServer::locate(CORBA::ORBInvokeRec *, CORBA::Object_ptr)
{
    ::dova_assert(__FILE__, __LINE__);
}

CORBA::Object_ptr IIOPServer::skeleton(CORBA::Object_ptr)
{
    return CORBA::Object::_nil();
}

void IIOPServer::cancel(CORBA::ORBInvokeRec *) {}

// Answers at once but closes nothing: the listening sockets stay open until the destructor runs.
void IIOPServer::shutdown(CORBA::Boolean)
{
    _orb->answer_shutdown(this);
}

void IIOPServer::answer_invoke(CORBA::ORBInvokeRec *, CORBA::Object_ptr, CORBA::ORBRequest *,
                               CORBA::InvokeStatus)
{
    ::dova_assert(__FILE__, __LINE__);
}

// Returns immediately, whatever the event or timeout.
CORBA::Boolean IIOPServer::waitfor(CORBA::ORB_ptr, CORBA::ORBInvokeRec *, Event, CORBA::Long)
{
    return CORBA::FALSE;
}

void IIOPServer::notify(CORBA::ORB_ptr, CORBA::ORBInvokeRec *, Event) {}

}  // namespace DOVA
