// The IIOP adapter shells the ORB creates at start-up, and the proxy of the
// process ORB.
#ifndef DOVA_GIOP_IIOP_STUB_H
#define DOVA_GIOP_IIOP_STUB_H

#include <vector>

#include <dova/types.h>
#include <dova/adapter.h>
#include <dova/orb.h>

namespace DOVA {

// The client side of IIOP.  Transport code comes with the GIOP layer; until
// then it takes no objects, so calls on remote references find no adapter.
class IIOPProxy : public CORBA::ObjectAdapter {
public:
    IIOPProxy(CORBA::ORB_ptr orb, CORBA::UShort giop_ver, CORBA::ULong max_message_size);
    ~IIOPProxy() override;

    const char *get_oaid() const override;
    CORBA::Boolean has_object(CORBA::Object_ptr obj) override;
    CORBA::Boolean is_local() const override;
    CORBA::Boolean invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                          CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                          CORBA::Boolean response_exp) override;
    CORBA::Boolean bind(CORBA::ORBInvokeRec *rec, const char *repoid,
                        const CORBA::ObjectTag &tag, CORBA::Address *addr) override;
    CORBA::Boolean locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target) override;
    CORBA::Object_ptr skeleton(CORBA::Object_ptr obj) override;
    void cancel(CORBA::ORBInvokeRec *rec) override;
    void shutdown(CORBA::Boolean wait_for_completion) override;
    void answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                       CORBA::ORBRequest *req, CORBA::InvokeStatus status) override;

    void register_profile_id(CORBA::ULong id);
    void unregister_profile_id(CORBA::ULong id);
    const std::vector<CORBA::ULong> &profile_ids() const { return _valid_profiles; }
    CORBA::UShort giop_version() const { return _giop_ver; }
    CORBA::ULong max_message_size() const { return _max_message_size; }

private:
    CORBA::ORB_ptr _orb;
    CORBA::UShort _giop_ver;
    CORBA::ULong _max_message_size;
    std::vector<CORBA::ULong> _valid_profiles;
};

// The server side of IIOP.  Owns no objects and takes part in shut-down
// only.  listen binds the address and publishes its profile in the ORB's
// IOR template; accepting and serving connections comes with the GIOP
// layer.
class IIOPServer : public CORBA::ObjectAdapter, public CORBA::ORBCallback {
public:
    IIOPServer(CORBA::ORB_ptr orb, CORBA::UShort iiop_ver, CORBA::ULong max_message_size);
    ~IIOPServer() override;

    // Binds addr (an internet address) and adds an IIOP profile for it (for
    // proxy when given) to the ORB's IOR template.  False when it cannot be
    // bound.
    CORBA::Boolean listen(CORBA::Address *addr, CORBA::Address *proxy);
    // Any interface, a system-chosen port.
    CORBA::Boolean listen();

    const char *get_oaid() const override;
    CORBA::Boolean has_object(CORBA::Object_ptr obj) override;
    CORBA::Boolean is_local() const override;
    CORBA::Boolean invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                          CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                          CORBA::Boolean response_exp) override;
    CORBA::Boolean bind(CORBA::ORBInvokeRec *rec, const char *repoid,
                        const CORBA::ObjectTag &tag, CORBA::Address *addr) override;
    CORBA::Boolean locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target) override;
    CORBA::Object_ptr skeleton(CORBA::Object_ptr obj) override;
    void cancel(CORBA::ORBInvokeRec *rec) override;
    void shutdown(CORBA::Boolean wait_for_completion) override;
    void answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                       CORBA::ORBRequest *req, CORBA::InvokeStatus status) override;

    CORBA::Boolean waitfor(CORBA::ORB_ptr orb, CORBA::ORBInvokeRec *rec, Event ev,
                           CORBA::Long tmout) override;
    void notify(CORBA::ORB_ptr orb, CORBA::ORBInvokeRec *rec, Event ev) override;

    CORBA::UShort iiop_version() const { return _iiop_ver; }
    // Descriptors of the bound listening sockets.
    const std::vector<int> &listeners() const { return _fds; }

private:
    CORBA::ORB_ptr _orb;
    CORBA::UShort _iiop_ver;
    CORBA::ULong _max_message_size;
    std::vector<int> _fds;
};

// The proxy that ORB_init made for the process ORB, or null.
IIOPProxy *process_iiop_proxy();
void process_iiop_proxy(IIOPProxy *p);

}  // namespace DOVA

#endif
