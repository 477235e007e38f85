/*
 * Plays a scripted object adapter towards the ORB, with the request it answers and two helpers, a
 * writable argv and a log capture. The ORB's invoke, bind and locate calls are counted, then
 * answered at once or queued in pending, depending on the mode. Queued records leave through
 * cancel() or answer_pending(), which the timer callback also runs. Replies chosen by record type
 * and by the settings of the test come from answer().
 */
#include "test_adapter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/codec.h>
#include <dova/logger.h>

namespace dovatest {

TestRequest::~TestRequest() {}

// The boolean is decoded into a local first, so a refused or failed decode leaves the earlier
// result and exception as they were.
CORBA::Boolean TestRequest::set_out_args(CORBA::DataDecoder *dc, CORBA::Boolean is_except)
{
    if (refuse_decode || is_except)
        return CORBA::FALSE;
    CORBA::Boolean b = CORBA::FALSE;
    if (!dc->get_boolean(b))
        return CORBA::FALSE;
    _ex.reset();
    set_result(b);
    return CORBA::TRUE;
}

void TestRequest::set_out_args(CORBA::Exception *ex)
{
    // The clone lets the caller pass an exception on its stack, as answer() does; null clears the
    // stored one.
    _ex.reset(ex ? ex->_clone() : nullptr);
}

CORBA::Boolean TestRequest::copy_out_args(CORBA::ORBRequest *other)
{
    if (other == this)
        return CORBA::TRUE;
    TestRequest *o = dynamic_cast<TestRequest *>(other);
    // Refusal comes before any member changes; a request of another class is refused too.
    if (!o || o->refuse_copy)
        return CORBA::FALSE;
    _ex.reset(o->_ex ? o->_ex->_clone() : nullptr);
    _has_result = o->_has_result;
    _result = o->_result;
    copy_svc(other);
    return CORBA::TRUE;
}

CORBA::ULong TestRequest::minor() const
{
    const CORBA::SystemException *se = CORBA::SystemException::_downcast(_ex.get());
    // All ones means no exception or one that is not a system exception.
    return se ? se->minor() : 0xffffffffu;
}

// ------------------------------------------------------------- adapter

TestAdapter::TestAdapter(CORBA::ORB_ptr orb, const char *id, bool local, Mode mode)
    : _orb(orb), _id(id), _local(local), _mode(mode)
{
    _orb->register_oa(this);
}

TestAdapter::~TestAdapter()
{
    // A timer armed by invoke() or shutdown() may still be due and holds a bare pointer to this
    // adapter.
    _orb->dispatcher()->remove(this, CORBA::Dispatcher::EvAll);
    _orb->unregister_oa(this);
}

CORBA::Boolean TestAdapter::has_object(CORBA::Object_ptr obj)
{
    return has_all || objects.count(obj);
}

void TestAdapter::answer(CORBA::ORBInvokeRec *rec)
{
    switch (rec->request_type()) {
    case CORBA::ReqInvoke: {
        CORBA::ORBRequest *req = rec->request();
        if (status == CORBA::InvOk) {
            if (TestRequest *tr = dynamic_cast<TestRequest *>(req)) {
                tr->set_result(CORBA::TRUE);
            } else {
                // Another request class only accepts results through a decoder, so the answer is
                // encoded and read back; the inner scope ends the encoder before decoding starts.
                CORBA::Buffer buf(8);
                {
                    DOVA::CDREncoder ec(&buf, false);
                    ec.put_boolean(answer_value);
                }
                DOVA::CDRDecoder dc(&buf, false);
                req->set_out_args(&dc, CORBA::FALSE);
            }
        } else if (status == CORBA::InvSysEx) {
            CORBA::TRANSIENT ex(7, CORBA::COMPLETED_NO);
            req->set_out_args(&ex);
        }
        _orb->answer_invoke(rec, status, status == CORBA::InvForward ? forward : nullptr, req, 0);
        break;
    }
    case CORBA::ReqLocate:
        _orb->answer_locate(rec, CORBA::LocHere, nullptr, 0);
        break;
    case CORBA::ReqBind:
        _orb->answer_bind(rec, CORBA::LocHere, forward);
        break;
    default:
        break;
    }
}

CORBA::Boolean TestAdapter::invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr,
                                   CORBA::ORBRequest *, CORBA::Principal_ptr,
                                   CORBA::Boolean response_exp)
{
    ++invokes;
    operations.push_back(rec->request() ? rec->request()->op_name() : "");
    // The hook sees the counters already updated, but the record is neither queued nor answered
    // yet.
    if (during_invoke)
        during_invoke(rec);
    // Without an expected response the record is never queued, whatever the mode.
    if (!response_exp) {
        if (answer_oneways)
            _orb->answer_invoke(rec, CORBA::InvOk, nullptr, rec->request(), 0);
        return CORBA::TRUE;
    }
    if (_mode == AnswerNow) {
        answer(rec);
    } else {
        pending.push_back(rec);
        // Zero delay still means a dispatcher turn, so the answer comes from callback() and not
        // from inside this call.
        if (_mode == AnswerLater)
            _orb->dispatcher()->tm_event(this, 0);
    }
    return CORBA::TRUE;
}

CORBA::Boolean TestAdapter::bind(CORBA::ORBInvokeRec *rec, const char *, const CORBA::ObjectTag &,
                                 CORBA::Address *)
{
    ++binds;
    // A declined bind is counted but neither queued nor answered.
    if (!take_bind)
        return CORBA::FALSE;
    if (_mode == AnswerNow)
        answer(rec);
    else
        pending.push_back(rec);
    return CORBA::TRUE;
}

CORBA::Boolean TestAdapter::locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr)
{
    ++locates;
    if (_mode == AnswerNow)
        answer(rec);
    else
        pending.push_back(rec);
    return CORBA::TRUE;
}

void TestAdapter::cancel(CORBA::ORBInvokeRec *rec)
{
    ++cancels;
    cancelled.push_back(rec);
    // Dropping the record here keeps a later answer_pending() from answering a cancelled call.
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i] == rec) {
            pending.erase(pending.begin() + i);
            break;
        }
    }
}

void TestAdapter::shutdown(CORBA::Boolean)
{
    ++shutdowns;
    shutdown_thread = std::this_thread::get_id();
    switch (shutdown_mode) {
    case ShutdownAnswerNow:
        _orb->answer_shutdown(this);
        break;
    case ShutdownAnswerLater:
        // Invoke answers use the same timer callback, so this flag tells it that a shutdown answer
        // is owed.
        _shutdown_due = true;
        _orb->dispatcher()->tm_event(this, 0);
        break;
    case ShutdownNoAnswer:
        break;
    }
}

void TestAdapter::finish_shutdown()
{
    _orb->answer_shutdown(this);
}

void TestAdapter::answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr,
                                CORBA::ORBRequest *req, CORBA::InvokeStatus st)
{
    _orb->answer_invoke(rec, st, nullptr, req, 0);
}

void TestAdapter::answer_pending()
{
    std::vector<CORBA::ORBInvokeRec *> p;
    // Answering can lead to new calls that append to pending; after the swap the loop runs over a
    // fixed set and newcomers wait for the next round.
    p.swap(pending);
    for (size_t i = 0; i < p.size(); ++i)
        answer(p[i]);
}

void TestAdapter::callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event ev)
{
    if (ev != CORBA::Dispatcher::EvTimer)
        return;
    if (_shutdown_due) {
        _shutdown_due = false;
        _orb->answer_shutdown(this);
    }
    if (_mode == AnswerLater)
        answer_pending();
}

// ------------------------------------------------------------ helpers

Args::Args(std::initializer_list<const char *> words) : _store(words.begin(), words.end())
{
    // The pointers refer into the strings of _store, which must therefore not be resized
    // afterwards. Two words give _argc 2 and three entries, the last one null.
    for (size_t i = 0; i < _store.size(); ++i)
        _argv.push_back(&_store[i][0]);
    _argv.push_back(nullptr);
    _argc = int(_store.size());
}

std::vector<std::string> Args::remaining() const
{
    std::vector<std::string> r;
    for (int i = 0; i < _argc; ++i)
        r.push_back(_argv[i]);
    return r;
}

LogCapture::LogCapture(const char *category) : _cat(category)
{
    char tmpl[] = "/tmp/dova-log-XXXXXX";
    int fd = mkstemp(tmpl);
    // Only the name is needed from here on, since the logger is given the path.
    if (fd >= 0)
        ::close(fd);
    _path = tmpl;
    DOVA::Logger::Log(_cat.c_str(), true, _path.c_str());
}

LogCapture::~LogCapture()
{
    // "Error" is switched back on without a file, while other categories are switched off.
    if (_cat == "Error")
        DOVA::Logger::Log(_cat.c_str(), true, nullptr);
    else
        DOVA::Logger::Log(_cat.c_str(), false, nullptr);
    ::unlink(_path.c_str());
}

std::string LogCapture::text() const
{
    std::ifstream in(_path.c_str());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int LogCapture::count(const std::string &needle) const
{
    std::string t = text();
    int n = 0;
    // Matches do not overlap: "aa" is found twice in "aaaa". The needle must not be empty, as the
    // search advances by its length.
    for (std::string::size_type p = t.find(needle); p != std::string::npos;
         p = t.find(needle, p + needle.size()))
        ++n;
    return n;
}

}  // namespace dovatest
