// The servants of the BOA tests: add(long, long) -> long in a dynamic and a
// static servant, each made with its BOA reference.  The dynamic one also
// raises NO_PERMISSION for "boom"; "stop" ends the server (deactivation,
// then shut-down).
#ifndef DOVA_TESTS_BOA_CALC_SERVANTS_H
#define DOVA_TESTS_BOA_CALC_SERVANTS_H

#include <functional>
#include <string>
#include <vector>

#include <CORBA.h>

namespace boatest {

const char *const CALC_ID = "IDL:test/BoaCalc:1.0";

inline CORBA::ObjectTag tag_of(const std::string &s)
{
    CORBA::ObjectTag t;
    t.length(CORBA::ULong(s.size()));
    for (size_t i = 0; i < s.size(); ++i)
        t[CORBA::ULong(i)] = CORBA::Octet(s[i]);
    return t;
}

// add(long, long) -> long, and "boom", which raises NO_PERMISSION, in both
// servant kinds.
class DynCalc : public CORBA::DynamicImplementation {
public:
    explicit DynCalc(const std::string &tag = "")
    {
        _create_ref(tag_of(tag), nullptr, nullptr, CALC_ID);
    }
    void invoke(CORBA::ServerRequest_ptr req, CORBA::Environment &) override
    {
        ++calls;
        const std::string op = req->op_name();
        CORBA::Principal_ptr pr = the_boa()->get_principal(this, nullptr);
        in_call = pr == req->environment()->principal();
        CORBA::release(pr);
        if (op == "stop") {
            _boa()->deactivate_impl(nullptr);
            _orbnc()->shutdown(CORBA::FALSE);
            return;
        }
        if (op == "boom") {
            req->exception(new CORBA::NO_PERMISSION(7, CORBA::COMPLETED_NO));
            return;
        }
        CORBA::NVList_ptr l = nullptr;
        _orbnc()->create_list(0, l);
        l->add(CORBA::ARG_IN)->value()->set_type(CORBA::_tc_long);
        l->add(CORBA::ARG_IN)->value()->set_type(CORBA::_tc_long);
        if (!req->params(l))
            return;
        CORBA::Long a = 0, b = 0;
        *l->item(0)->value() >>= a;
        *l->item(1)->value() >>= b;
        CORBA::Any *r = new CORBA::Any;
        *r <<= CORBA::Long(a + b);
        req->result(r);
    }
    CORBA::BOA_ptr the_boa() { return _boa(); }

    int calls = 0;
    // get_principal inside the up-call gave the caller's principal.
    bool in_call = false;
};

class StatCalc : public CORBA::StaticImplementation {
public:
    explicit StatCalc(const std::string &tag = "", const char *repoid = CALC_ID)
    {
        _create_ref(tag_of(tag), nullptr, nullptr, repoid);
    }
    void invoke(CORBA::StaticServerRequest *req, CORBA::Environment &) override
    {
        ++calls;
        CORBA::Long a = 0, b = 0, r = 0;
        CORBA::StaticAny sa(CORBA::_stc_long, &a), sb(CORBA::_stc_long, &b),
            sr(CORBA::_stc_long, &r);
        if (std::string(req->op_name()) != "add") {
            req->set_exception(new CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO));
            req->write_results();
            return;
        }
        req->add_in_arg(&sa);
        req->add_in_arg(&sb);
        req->set_result(&sr);
        if (!req->read_args())
            return;
        firsts.push_back(a);
        if (during) {
            // Once, as an up-call that turns the dispatcher would.
            std::function<void()> d;
            d.swap(during);
            d();
        }
        r = a + b;
        req->write_results();
    }
    CORBA::Boolean _save_object() override
    {
        ++saves;
        return CORBA::FALSE;
    }
    int calls = 0;
    int saves = 0;
    // The first argument of every add, in the order served.
    std::vector<CORBA::Long> firsts;
    std::function<void()> during;
};

}  // namespace boatest

#endif
