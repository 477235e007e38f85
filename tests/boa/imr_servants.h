// Stand-ins for the Implementation Repository in the BOA tests: one
// implementation definition of a fixed activation mode, a repository that
// answers with it, and the static entry that serves a generated skeleton
// through the key adapter.
#ifndef DOVA_TESTS_BOA_IMR_SERVANTS_H
#define DOVA_TESTS_BOA_IMR_SERVANTS_H

#include <cstring>
#include <string>

#include <CORBA.h>

namespace boatest {

// A generated skeleton behind the key adapter's static entry.
class Served : public CORBA::StaticImplementation {
public:
    explicit Served(PortableServer::StaticImplementation *s) : _s(s) {}
    void invoke(CORBA::StaticServerRequest *req, CORBA::Environment &) override
    {
        // A POA answers this one itself; the key adapter hands it on.
        if (std::strcmp(req->op_name(), "_non_existent") == 0) {
            CORBA::Boolean no = CORBA::FALSE;
            CORBA::StaticAny res(CORBA::_stc_boolean, &no);
            req->set_result(&res);
            if (req->read_args())
                req->write_results();
            return;
        }
        _s->invoke(req);
    }

private:
    PortableServer::StaticImplementation *_s;
};

class FixedDef : public POA_CORBA::ImplementationDef {
public:
    typedef CORBA::ImplementationDef::ActivationMode ActivationMode;
    typedef CORBA::ImplementationDef::ObjectInfoList ObjectInfoList;
    explicit FixedDef(ActivationMode m) : _mode(m) {}
    void mode(ActivationMode) override {}
    ActivationMode mode() override { return _mode; }
    void objs(const ObjectInfoList &) override {}
    ObjectInfoList *objs() override { return new ObjectInfoList; }
    char *name() override { return CORBA::string_dup("test-server"); }
    void command(const char *c) override { cmd = c; }
    char *command() override { return CORBA::string_dup(cmd.c_str()); }
    char *tostring() override { return CORBA::string_dup(""); }
    std::string cmd;

private:
    ActivationMode _mode;
};

// Answers def for the repository id by_repoid, and for every name when
// by_name is set.
class Repo : public POA_CORBA::ImplRepository {
public:
    CORBA::ImplementationDef_ptr restore(const char *) override { return nullptr; }
    CORBA::ImplementationDef_ptr create(CORBA::ImplementationDef::ActivationMode,
                                        const CORBA::ImplementationDef::ObjectInfoList &,
                                        const char *, const char *) override
    {
        return nullptr;
    }
    void destroy(CORBA::ImplementationDef_ptr) override {}
    CORBA::ImplRepository::ImplDefSeq *find_by_name(const char *) override { return answer(by_name); }
    CORBA::ImplRepository::ImplDefSeq *find_by_repoid(const char *repoid) override
    {
        ++lookups;
        return answer(std::string(repoid) == by_repoid);
    }
    CORBA::ImplRepository::ImplDefSeq *find_by_repoid_tag(const char *repoid,
                                                          const CORBA::ImplementationDef::ObjectTag &) override
    {
        return find_by_repoid(repoid);
    }
    CORBA::ImplRepository::ImplDefSeq *find_all() override { return new CORBA::ImplRepository::ImplDefSeq; }

    CORBA::ImplementationDef_ptr def = nullptr;  // not owned
    std::string by_repoid;
    bool by_name = false;
    int lookups = 0;

private:
    CORBA::ImplRepository::ImplDefSeq *answer(bool with_def)
    {
        CORBA::ImplRepository::ImplDefSeq *s = new CORBA::ImplRepository::ImplDefSeq;
        if (with_def && def) {
            s->length(1);
            (*s)[0] = CORBA::ImplementationDef::_duplicate(def);
        }
        return s;
    }
};

}  // namespace boatest

#endif
