// An object adapter that serves objects of this process by object key, for
// servers written before the Portable Object Adapter exists: a servant
// (static skeleton or dynamic implementation) is served under a key, and
// the adapter hands out the reference that other processes call it by
// (the profiles the ORB's IIOP server publishes, with that key).
#ifndef DOVA_KEY_ADAPTER_H
#define DOVA_KEY_ADAPTER_H

#include <deque>
#include <map>
#include <string>

#include <dova/types.h>
#include <dova/adapter.h>
#include <dova/dispatch.h>
#include <dova/dsi.h>
#include <dova/object.h>
#include <dova/orb.h>
#include <dova/static_request.h>
#include <dova/template.h>

namespace DOVA {

class KeyAdapter : public CORBA::ObjectAdapter, public CORBA::DispatcherCallback {
public:
    // Registers with orb; the destructor unregisters.
    explicit KeyAdapter(CORBA::ORB_ptr orb);
    ~KeyAdapter() override;

    // Serves the servant (not owned) under key and returns a new reference
    // to it (repository id repoid); its stringified form is what clients
    // take (ORB::object_to_string).
    CORBA::Object_ptr serve(const std::string &key, const char *repoid,
                            CORBA::StaticImplementation *servant);
    CORBA::Object_ptr serve(const std::string &key, const char *repoid,
                            CORBA::DynamicImplementation *servant);
    // Calls and locates for key are answered with a forward to target.
    CORBA::Object_ptr forward(const std::string &key, const char *repoid,
                              CORBA::Object_ptr target);
    void withdraw(const std::string &key);
    // A new reference for key (served or not) with this process's profiles.
    CORBA::Object_ptr reference(const std::string &key, const char *repoid);

    // Calls (one-way ones too) are served from a zero-delay dispatcher
    // timer instead of at once.
    void serve_later(bool on) { _later = on; }

    const char *get_oaid() const override { return "dova-key-adapter"; }
    CORBA::Boolean has_object(CORBA::Object_ptr obj) override;
    CORBA::Boolean is_local() const override { return CORBA::TRUE; }
    CORBA::Boolean invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                          CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                          CORBA::Boolean response_exp) override;
    // A served object of that repository id (and, with a tag, that key);
    // forwards are not bound.
    CORBA::Boolean bind(CORBA::ORBInvokeRec *rec, const char *repoid, const CORBA::ObjectTag &tag,
                        CORBA::Address *addr) override;
    CORBA::Boolean locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target) override;
    CORBA::Object_ptr skeleton(CORBA::Object_ptr) override { return CORBA::Object::_nil(); }
    void cancel(CORBA::ORBInvokeRec *rec) override;
    void shutdown(CORBA::Boolean) override;
    void answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                       CORBA::ORBRequest *req, CORBA::InvokeStatus status) override;
    void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;

    // What happened, for tests.
    int invokes = 0;
    int oneways = 0;
    int cancels = 0;
    size_t queued() const { return _queue.size(); }

private:
    struct Entry {
        CORBA::StaticImplementation *stat = nullptr;
        CORBA::DynamicImplementation *dyn = nullptr;
        ObjVar<CORBA::Object> fwd;
        std::string repoid;
    };
    struct Call {
        CORBA::ORBInvokeRec *rec;
        ObjVar<CORBA::Object> target;
        CORBA::ORBRequest *req;
        CORBA::Principal_ptr pr;
        bool response_exp;
    };

    const Entry *find(CORBA::Object_ptr obj) const;
    // The caller holds target, req and pr until it returns.
    void serve_now(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target, CORBA::ORBRequest *req,
                   CORBA::Principal_ptr pr);

    CORBA::ORB_ptr _orb;
    // Looked up by the request's key in place (std::less<>): no string is
    // built per call.
    std::map<std::string, Entry, std::less<>> _objects;
    // The entry the last lookup found and its key: a call looks its target
    // up twice (the ORB asks whether the object is here, then it is
    // served), and calls on one object follow each other.  Cleared
    // whenever the table changes.
    mutable const std::pair<const std::string, Entry> *_last = nullptr;
    std::deque<Call> _queue;
    bool _later = false;
    bool _timer = false;
};

}  // namespace DOVA

#endif
