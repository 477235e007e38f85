// The Implementation Repository's servants, for a program that hosts a
// repository: the entries (ImplementationDef_impl, with their one-line
// text form) and the repository that keeps, makes, finds and forgets them
// (ImplRepository_impl).  Both are POA servants on the generated
// skeletons; the repository activates its entries in its own default POA.
#ifndef DOVA_IMR_IMPL_H
#define DOVA_IMR_IMPL_H

#include <list>
#include <string>

#include <dova/poa.h>
#include <dova/gen/imr.h>

namespace DOVA {

// One entry: how a server is started (mode, command) and what it serves.
// Every value is checked on the way in, so that the text form written by
// tostring always reads back into the same entry; a value it cannot carry
// is refused with BAD_PARAM (minor 0, COMPLETED_NO) and changes nothing.
class ImplementationDef_impl : public POA_CORBA::ImplementationDef {
public:
    typedef CORBA::ImplementationDef::ActivationMode ActivationMode;
    typedef CORBA::ImplementationDef::ObjectInfoList ObjectInfoList;

    ImplementationDef_impl(ActivationMode mode, const ObjectInfoList &objs, const char *name,
                           const char *command);
    // From the text form; a text that is not one gives BAD_PARAM.
    explicit ImplementationDef_impl(const char *text);
    ~ImplementationDef_impl() override;

    void mode(ActivationMode m) override;
    ActivationMode mode() override;
    void objs(const ObjectInfoList &o) override;
    ObjectInfoList *objs() override;
    char *name() override;
    void command(const char *c) override;
    char *command() override;
    char *tostring() override;

private:
    // The quoting rules of the text form, in one place.
    static void put_str(std::string &text, const std::string &word);
    static std::string get_str(std::string &text);

    ActivationMode _mode;
    ObjectInfoList _objs;
    CORBA::String_var _name;
    CORBA::String_var _command;
};

// The repository: its entries in the order they were added.  Finds by
// repository id take the stored ids as glob patterns.
class ImplRepository_impl : public POA_CORBA::ImplRepository {
public:
    ImplRepository_impl();
    // Gives up the list's references; the entries stay active.
    ~ImplRepository_impl() override;

    CORBA::ImplementationDef_ptr restore(const char *text) override;
    CORBA::ImplementationDef_ptr create(CORBA::ImplementationDef::ActivationMode mode,
                                        const CORBA::ImplementationDef::ObjectInfoList &objs,
                                        const char *name, const char *command) override;
    void destroy(CORBA::ImplementationDef_ptr def) override;
    CORBA::ImplRepository::ImplDefSeq *find_by_name(const char *name) override;
    CORBA::ImplRepository::ImplDefSeq *find_by_repoid(const char *repoid) override;
    CORBA::ImplRepository::ImplDefSeq *find_by_repoid_tag(
        const char *repoid, const CORBA::ImplementationDef::ObjectTag &tag) override;
    CORBA::ImplRepository::ImplDefSeq *find_all() override;

private:
    // Activates the new entry and keeps it; deletes it when that fails.
    CORBA::ImplementationDef_ptr add(ImplementationDef_impl *def);
    CORBA::ImplRepository::ImplDefSeq *find_by_object(const char *repoid,
                                                      const CORBA::ImplementationDef::ObjectTag *tag);

    std::list<CORBA::ImplementationDef_ptr> _defs;
};

}  // namespace DOVA

#endif
