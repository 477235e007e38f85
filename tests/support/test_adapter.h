// Test doubles of the ORB's adapter protocol: a request that records what
// it is given, and an adapter that answers at once, later from a dispatcher
// timer, or not at all.
#ifndef DOVA_TESTS_TEST_ADAPTER_H
#define DOVA_TESTS_TEST_ADAPTER_H

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dova/adapter.h>
#include <dova/dispatch.h>
#include <dova/except.h>
#include <dova/object.h>
#include <dova/orb.h>

namespace dovatest {

class TestRequest : public CORBA::ORBRequest {
public:
    explicit TestRequest(const char *op = "op") : _op(op) {}
    ~TestRequest() override;

    const char *op_name() override { return _op.c_str(); }
    CORBA::Boolean get_in_args(CORBA::DataEncoder *) override { return CORBA::TRUE; }
    CORBA::Boolean get_in_args(CORBA::StaticAnyList *, CORBA::Context_ptr &) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_in_args(CORBA::NVList_ptr, CORBA::Context_ptr &) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_out_args(CORBA::DataEncoder *, CORBA::Boolean &) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_out_args(CORBA::StaticAny *, CORBA::StaticAnyList *,
                                CORBA::Exception *&) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_out_args(CORBA::Any *, CORBA::NVList_ptr, CORBA::Exception *&) override
    {
        return CORBA::FALSE;
    }
    // Reads one boolean result (what the ORB's built-in operation gives).
    CORBA::Boolean set_out_args(CORBA::DataDecoder *dc, CORBA::Boolean is_except) override;
    void set_out_args(CORBA::Exception *ex) override;
    CORBA::Boolean set_out_args(CORBA::StaticAny *, CORBA::StaticAnyList *) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean set_out_args(CORBA::Any *, CORBA::NVList_ptr) override { return CORBA::FALSE; }
    CORBA::Boolean copy_out_args(CORBA::ORBRequest *other) override;
    CORBA::Boolean copy_in_args(CORBA::ORBRequest *) override { return CORBA::TRUE; }
    const char *type() override { return "test"; }

    // What the request holds.
    CORBA::Exception *exception() const { return _ex.get(); }
    std::string exception_id() const { return _ex ? _ex->_repoid() : ""; }
    CORBA::ULong minor() const;
    bool has_result() const { return _has_result; }
    CORBA::Boolean result() const { return _result; }

    // Test knobs.
    bool refuse_decode = false;  // set_out_args(decoder) fails
    bool refuse_copy = false;    // copy_out_args from another request fails

    void set_result(CORBA::Boolean r)
    {
        _has_result = true;
        _result = r;
    }

private:
    std::string _op;
    std::unique_ptr<CORBA::Exception> _ex;
    bool _has_result = false;
    CORBA::Boolean _result = CORBA::FALSE;
};

class TestAdapter : public CORBA::ObjectAdapter, public CORBA::DispatcherCallback {
public:
    enum Mode {
        AnswerNow,    // answers inside invoke/locate
        AnswerLater,  // answers from a zero-delay dispatcher timer
        NoAnswer      // keeps the records; the test answers
    };
    enum ShutdownMode { ShutdownAnswerNow, ShutdownAnswerLater, ShutdownNoAnswer };

    TestAdapter(CORBA::ORB_ptr orb, const char *id, bool local, Mode mode = AnswerNow);
    ~TestAdapter() override;

    const char *get_oaid() const override { return _id.c_str(); }
    CORBA::Boolean has_object(CORBA::Object_ptr obj) override;
    CORBA::Boolean is_local() const override { return _local; }
    CORBA::Boolean invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                          CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                          CORBA::Boolean response_exp) override;
    CORBA::Boolean bind(CORBA::ORBInvokeRec *rec, const char *repoid,
                        const CORBA::ObjectTag &tag, CORBA::Address *addr) override;
    CORBA::Boolean locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target) override;
    CORBA::Object_ptr skeleton(CORBA::Object_ptr) override { return nullptr; }
    void cancel(CORBA::ORBInvokeRec *rec) override;
    void shutdown(CORBA::Boolean wait_for_completion) override;
    void answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                       CORBA::ORBRequest *req, CORBA::InvokeStatus status) override;

    void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;

    // Answers every kept record with InvOk and the result CORBA::TRUE.
    void answer_pending();
    // Reports the end of its shut-down now.
    void finish_shutdown();

    // Configuration.
    bool has_all = true;                 // has_object for every object
    std::set<CORBA::Object_ptr> objects; // otherwise these
    bool take_bind = false;
    CORBA::InvokeStatus status = CORBA::InvOk;
    CORBA::Object_ptr forward = nullptr; // answer object of InvForward (not owned)
    ShutdownMode shutdown_mode = ShutdownAnswerNow;
    // The boolean result given to requests of other kinds (through their
    // reply-decoding path).
    CORBA::Boolean answer_value = CORBA::TRUE;
    std::vector<std::string> operations;  // of every invoke
    // One-way calls are answered inside invoke; without, they are taken
    // and never answered (nothing waits for them).
    bool answer_oneways = true;
    // Runs inside invoke before the record is answered or kept, as an
    // up-call that turns the dispatcher would.
    std::function<void(CORBA::ORBInvokeRec *)> during_invoke;

    // What happened.
    int invokes = 0;
    int binds = 0;
    int locates = 0;
    int cancels = 0;
    int shutdowns = 0;
    std::vector<CORBA::ORBInvokeRec *> pending;
    std::vector<CORBA::ORBInvokeRec *> cancelled;
    std::thread::id shutdown_thread;

private:
    void answer(CORBA::ORBInvokeRec *rec);

    CORBA::ORB_ptr _orb;
    std::string _id;
    bool _local;
    Mode _mode;
    bool _shutdown_due = false;
};

// A dispatcher callback that runs a function on its timer.
class TimerAction : public CORBA::DispatcherCallback {
public:
    template <class F>
    explicit TimerAction(F f) : _f(f) {}
    void callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event ev) override
    {
        if (ev == CORBA::Dispatcher::EvTimer) {
            ++fired;
            _f();
        }
    }
    int fired = 0;

private:
    std::function<void()> _f;
};

// Argument vectors for ORB_init: owns the strings, ends with a null entry.
class Args {
public:
    Args(std::initializer_list<const char *> words);
    int &argc() { return _argc; }
    char **argv() { return _argv.data(); }
    std::vector<std::string> remaining() const;

private:
    std::vector<std::string> _store;
    std::vector<char *> _argv;
    int _argc;
};

// Captures one log category into a temporary file.
class LogCapture {
public:
    explicit LogCapture(const char *category);
    ~LogCapture();
    std::string text() const;
    int count(const std::string &needle) const;

private:
    std::string _cat;
    std::string _path;
};

}  // namespace dovatest

#endif
