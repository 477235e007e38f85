// The mixins every repository servant is made of: the object base (kind,
// destroy), contained definitions (identity, move), containers (names,
// lookup) and IDL types (the cached TypeCode and the recursion tests).
#include "ir_impl.h"

#include <cctype>
#include <cstring>
#include <algorithm>
#include <iostream>

// Gives repository servants their shared behaviour: turning client references back into servants,
// indexing names and ids, searching and describing scopes, destroying definitions and testing
// types for recursion. References handed in by clients pass through servant_base, which works on
// the two static POAs. A container's _contents lists its members and reserved names, while ids go
// to the Repository_impl, so a definition that is created, renamed or moved has to keep both in
// step. Destruction runs from destroy into the virtual deactivate, which in a container destroys
// the members in turn. The recursive walks hold a Depth, so one per-thread counter bounds them
// together.
ObjVar<PortableServer::POA> IRObject_impl::_ifrpoa;
ObjVar<PortableServer::POA> IRObject_impl::_rootpoa;
std::vector<IRObject_impl *> &IRObject_impl::retired()
{
    // Never freed, so the servants stay reachable to the very end.
    static std::vector<IRObject_impl *> *list = new std::vector<IRObject_impl *>;
    return *list;
}

namespace DOVA {
namespace IR {

// Walks both strings until they differ or one ends, and a string that is a prefix of the other
// sorts first: "ab" against "a" gives 1, "Foo" against "foo" gives 0. Neither pointer may be null.
int name_compare(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        if (!*a || !*b)
            return *a ? 1 : (*b ? -1 : 0);
        int x = std::tolower(static_cast<unsigned char>(*a));
        int y = std::tolower(static_cast<unsigned char>(*b));
        // Only A to Z fold; everything else keeps its signed value.
        if (x == static_cast<unsigned char>(*a))
            x = static_cast<signed char>(*a);
        // A byte that tolower left alone is read as signed, so 0xE9 counts as -23 and sorts before
        // every ASCII letter.
        if (y == static_cast<unsigned char>(*b))
            y = static_cast<signed char>(*b);
        if (x != y)
            return x - y;
    }
}

// One count per thread, shared by every kind of walk: a lookup that starts another walk adds to
// the same total, while walks on other threads do not.
thread_local int Depth::_depth = 0;

namespace {

void note(const std::string &why)
{
    if (Logger::IsLogged(Logger::Warning))
        Logger::Stream(Logger::Warning) << "Warning: Interface Repository: " << why << std::endl;
}

}  // namespace

Depth::Depth()
{
    if (++_depth > kMaxDepth) {
        // The destructor does not run for an object whose constructor throws, so the count is
        // taken back here. Otherwise each refusal would leave the thread one level closer to the
        // limit for good.
        --_depth;
        refuse_imp_limit("definitions nested or derived too deep");
    }
}

void refuse_imp_limit(const std::string &why)
{
    note(why);
    throw CORBA::IMP_LIMIT(Minor::IrTooDeep, CORBA::COMPLETED_NO);
}

void refuse_bad_param(CORBA::ULong minor, const std::string &why)
{
    note(why);
    throw CORBA::BAD_PARAM(minor, CORBA::COMPLETED_NO);
}

void refuse_bad_inv_order(CORBA::ULong minor, const std::string &why)
{
    note(why);
    throw CORBA::BAD_INV_ORDER(minor, CORBA::COMPLETED_NO);
}

void refuse_intf_repos(CORBA::ULong minor, const std::string &why)
{
    note(why);
    throw CORBA::INTF_REPOS(minor, CORBA::COMPLETED_NO);
}

// Asks the repository POA first and the persistent root's POA only on WrongAdapter. The refusals
// thrown inside the handlers leave the function directly, since handlers of the same try block do
// not catch them.
PortableServer::ServantBase *servant_base(CORBA::Object_ptr ref, const char *what)
{
    if (CORBA::is_nil(ref))
        refuse_bad_param(Minor::Unspecified, std::string(what) + " is nil");
    if (!IRObject_impl::_ifrpoa.in())
        refuse_bad_inv_order(Minor::Unspecified, "no repository in this process");
    PortableServer::ServantBase *s = nullptr;
    try {
        s = IRObject_impl::_ifrpoa->reference_to_servant(ref);
    } catch (PortableServer::POA::WrongAdapter &) {
        // A persistent root lives in a POA of its own.
        if (IRObject_impl::_rootpoa.in()) {
            try {
                s = IRObject_impl::_rootpoa->reference_to_servant(ref);
            } catch (CORBA::UserException &) {
            }
        }
        // Still null when there is no persistent root or its POA did not know the reference
        // either.
        if (!s)
            refuse_bad_param(Minor::IrNotContainer,
                             std::string(what) + " is not a definition of this repository");
    } catch (PortableServer::POA::ObjectNotActive &) {
        refuse_bad_inv_order(Minor::Unspecified, std::string(what) + " has been destroyed");
    } catch (CORBA::UserException &) {
        refuse_bad_param(Minor::IrNotContainer,
                         std::string(what) + " is not a definition of this repository");
    }
    IRObject_impl *o = dynamic_cast<IRObject_impl *>(s);
    if (!o)
        refuse_bad_param(Minor::IrNotContainer,
                         std::string(what) + " is not a definition of this repository");
    // destroy sets its flag before it deactivates the object in the POA, so a definition in the
    // middle of being destroyed can still be found by reference. This test turns it away.
    if (o->destroyed())
        refuse_bad_inv_order(Minor::Unspecified, std::string(what) + " has been destroyed");
    return s;
}

CORBA::TypeCode_ptr type_of(CORBA::IDLType_ptr type, const char *what)
{
    return servant<IDLType_impl>(type, what)->type();
}

IDLType_impl *set_type(ObjVar<CORBA::IDLType> &slot, CORBA::IDLType_ptr type, const char *what)
{
    // The check comes before the assignment, so a refused type leaves the slot as it was.
    IDLType_impl *t = servant<IDLType_impl>(type, what);
    slot = CORBA::IDLType::_duplicate(type);
    return t;
}

}  // namespace IR
}  // namespace DOVA

using namespace DOVA::IR;
namespace Minor = DOVA::Minor;

// ------------------------------------------------------------ IRObject

IRObject_impl::~IRObject_impl() {}

// _this() activates an inactive servant in its default POA. Without this override that would be
// the ORB's root POA, and servant_base would not find the servant in the repository POA.
PortableServer::POA_ptr IRObject_impl::_default_POA()
{
    return PortableServer::POA::_duplicate(_ifrpoa.in());
}

void IRObject_impl::destroy()
{
    if (_destroyed)
        return;
    // Set before deactivate, so that a second call, even one made while the members are being
    // destroyed, returns at once.
    _destroyed = true;
    retired().push_back(this);
    // The definition leaves the indexes while its object is still active in the POA; the object
    // itself is deactivated last.
    deactivate();
    PortableServer::POA_var poa = _default_POA();
    PortableServer::ObjectId_var oid = poa->servant_to_id(this);
    poa->deactivate_object(oid.in());
}

// ----------------------------------------------------------- Contained

Contained_impl::Contained_impl(Container_impl *container, Repository_impl *repository,
                               const char *id, const char *name, const char *version)
    : _id(id ? id : ""), _name(name ? name : ""), _version(version ? version : ""),
      _defined_in(container), _containing_repository(repository)
{
}

void Contained_impl::id(const char *value)
{
    const char *v = value ? value : "";
    // Ids compare exactly, as the id map does: a change of case alone is
    // a new id too.
    if (_id == v)
        return;
    // The new id is registered before the old one is given up, so a refusal leaves the definition
    // under its old id. An empty id is never put into the index.
    if (*v)
        _containing_repository->register_repoid(v, this);
    if (!_id.empty())
        _containing_repository->unregister_repoid(_id.c_str());
    _id = v;
}

void Contained_impl::name(const char *value)
{
    const char *v = value ? value : "";
    // Names that differ only in case are the same name: setting "foo" on a definition called "Foo"
    // returns here and keeps the spelling "Foo".
    if (same_name(_name.c_str(), v))
        return;
    // Registering first means that a name already taken throws while the old entry and _name are
    // still intact.
    if (*v)
        _defined_in->register_name(v, this);
    if (!_name.empty())
        _defined_in->unregister_name(_name.c_str());
    _name = v;
}

CORBA::Container_ptr Contained_impl::defined_in()
{
    return _defined_in->POA_CORBA::Container::_this();
}

std::string Contained_impl::defined_in_id() const
{
    // The root is a container but not a Contained_impl, so the cast gives null there and the id
    // comes out empty.
    Contained_impl *c = dynamic_cast<Contained_impl *>(_defined_in);
    return c ? c->_id : std::string();
}

// Builds the name from the outside in by recursion. The root adds nothing, so a struct S in a
// module M gives "" + "::M" + "::S", that is "::M::S".
std::string Contained_impl::absolute() const
{
    Depth depth;
    Contained_impl *c = dynamic_cast<Contained_impl *>(_defined_in);
    return (c ? c->absolute() : std::string()) + "::" + _name;
}

char *Contained_impl::absolute_name()
{
    return CORBA::string_dup(absolute().c_str());
}

CORBA::Repository_ptr Contained_impl::containing_repository()
{
    return _containing_repository->POA_CORBA::Repository::_this();
}

// Every check that can refuse the new place runs before the old entry is removed, so a refused
// move leaves the definition registered where it was.
void Contained_impl::move(CORBA::Container_ptr new_container, const char *new_name,
                          const char *new_version)
{
    Container_impl *to = dynamic_cast<Container_impl *>(servant_base(new_container, "the new container"));
    if (!to)
        refuse_bad_param(Minor::IrNotContainer, "move of " + _name + " into a definition that is no container");
    if (to == _defined_in)
        return;
    // The containment tree stays a tree: never into itself or below.
    if (Container_impl *self = dynamic_cast<Container_impl *>(this)) {
        if (to->inside(self))
            refuse_bad_param(Minor::IrNotContainer,
                             "move of " + _name + " into itself or a definition inside it");
    }
    // The whole subtree moves along, so its height counts and not just one level: a module holding
    // a struct has height 2 and needs two free levels below the target.
    if (Container_impl *self = dynamic_cast<Container_impl *>(this))
        to->check_nesting(self->height());
    if (to->repository_of() != _containing_repository)
        refuse_bad_param(Minor::IrNotContainer, "move of " + _name + " into another repository");
    const char *n = new_name ? new_name : "";
    // Reserved names go into the target before the definition's own name, so a clash between them
    // is refused by register_name. If that fails, they are taken out of the target again.
    move_reservations(_defined_in, to);
    try {
        to->register_name(n, this);
    } catch (...) {
        drop_reservations(to);
        throw;
    }
    _defined_in->unregister_name(_name.c_str());
    // drop_reservations needs the old container after _defined_in has been switched, hence the
    // copy.
    Container_impl *from = _defined_in;
    _defined_in = to;
    _name = n;
    drop_reservations(from);
    version(new_version);
}

void Contained_impl::deactivate()
{
    // By the entry, not the name: a move may have registered an empty one.
    _defined_in->unregister_value(this);
    if (!_id.empty())
        _containing_repository->unregister_repoid(_id.c_str());
}

// ----------------------------------------------------------- Container

const Container_impl::_name_entry *Container_impl::find_entry(const char *name) const
{
    for (const _name_entry &e : _contents) {
        if (same_name(e.name.c_str(), name))
            return &e;
    }
    return nullptr;
}

// Null for the root and for the kinds not listed here, in which case register_name skips the test
// against the enclosing name.
const char *Container_impl::scope_name() const
{
    switch (_dk) {
    case CORBA::dk_Interface:
    case CORBA::dk_AbstractInterface:
    case CORBA::dk_LocalInterface:
    case CORBA::dk_Struct:
    case CORBA::dk_Union:
    case CORBA::dk_Exception:
    case CORBA::dk_Module:
        if (const Contained_impl *c = dynamic_cast<const Contained_impl *>(this))
            return c->own_name().c_str();
        return nullptr;
    default:
        return nullptr;
    }
}

// Keeps names unique within a scope, ignoring case, with reserved names counting as taken. In a
// struct Point a member called "point" is refused as well, as it would bear the name of its scope.
void Container_impl::register_name(const char *name, Contained_impl *value)
{
    const char *own = scope_name();
    if (own && same_name(own, name))
        refuse_bad_param(Minor::IrNameTaken,
                         std::string("name ") + name + " is the enclosing definition's");
    if (find_entry(name))
        refuse_bad_param(Minor::IrNameTaken, std::string("name ") + name + " already used");
    _contents.push_back(_name_entry{name, value});
}

void Container_impl::unregister_name(const char *name)
{
    for (auto it = _contents.begin(); it != _contents.end(); ++it) {
        if (same_name(it->name.c_str(), name)) {
            _contents.erase(it);
            return;
        }
    }
}

void Container_impl::unregister_value(const Contained_impl *value)
{
    for (auto it = _contents.begin(); it != _contents.end(); ++it) {
        if (it->value == value) {
            _contents.erase(it);
            return;
        }
    }
}

// Reserved names are entries with a null value: they block a name but hold no definition, so
// contents and lookup_name pass over them.
void Container_impl::reserve_names(const std::vector<std::string> &names)
{
    size_t done = 0;
    try {
        for (; done < names.size(); ++done)
            register_name(names[done].c_str(), nullptr);
    } catch (...) {
        // done counts the names registered so far. For A, B, a the third clashes with the first,
        // done is 2, and B and then A are removed.
        while (done > 0)
            unregister_name(names[--done].c_str());
        throw;
    }
}

void Container_impl::release_names(const std::vector<std::string> &names)
{
    // Goes by name alone and would remove a definition's entry just as well, so the names must
    // still be the reserved ones.
    for (const std::string &n : names)
        unregister_name(n.c_str());
}

// Empty names and ids are not indexed, so several unnamed definitions do not clash here.
void Container_impl::insert_contained(Contained_impl *value, const char *id, const char *name)
{
    if (name && *name)
        register_name(name, value);
    if (id && *id) {
        try {
            _repository->register_repoid(id, value);
        } catch (CORBA::BAD_PARAM &) {
            // create_in deletes the servant when this throws, so a name entry left behind would
            // point to freed memory.
            if (name && *name)
                unregister_name(name);
            throw;
        }
    }
}

// Climbs through container() until it meets c or passes the root. A container counts as inside
// itself, which is how move refuses a definition as its own target.
bool Container_impl::inside(const Container_impl *c) const
{
    for (const Container_impl *s = this; s;) {
        if (s == c)
            return true;
        const Contained_impl *d = dynamic_cast<const Contained_impl *>(s);
        s = d ? d->container() : nullptr;
    }
    return false;
}

// The root gives 1, a module directly in it 2.
int Container_impl::nesting() const
{
    int n = 0;
    for (const Container_impl *s = this; s;) {
        ++n;
        const Contained_impl *d = dynamic_cast<const Contained_impl *>(s);
        s = d ? d->container() : nullptr;
    }
    return n;
}

int Container_impl::height() const
{
    Depth depth;
    int h = 0;
    for (const _name_entry &e : _contents) {
        // The cast gives null both for reserved names and for members that are no containers, so
        // neither adds a level. An empty container has height 1.
        if (const Container_impl *c = dynamic_cast<const Container_impl *>(e.value))
            h = std::max(h, c->height());
    }
    return h + 1;
}

void Container_impl::check_nesting(int levels) const
{
    // A new definition asks for one level: in a scope at nesting 499 it makes 500 and passes, at
    // 500 it makes 501 and is refused. The limit stays well below kMaxDepth, which leaves room for
    // the recursive walks down the tree.
    if (nesting() + levels > kMaxNesting)
        refuse_imp_limit("scopes nested deeper than " + std::to_string(kMaxNesting));
}

// Appends in order and duplicates each reference, so both sequences own theirs. The two must be
// different objects, because growing one would otherwise change the length the loop runs to.
void Container_impl::merge(CORBA::ContainedSeq &to, const CORBA::ContainedSeq &from)
{
    CORBA::ULong n = to.length();
    to.length(n + from.length());
    for (CORBA::ULong i = 0; i < from.length(); ++i)
        to[n + i] = CORBA::Contained::_duplicate(from[i]);
}

// Lists the direct members only, then those of the inherited scopes after them. Nothing is
// filtered for duplicates, so a definition reached by two paths appears twice.
CORBA::ContainedSeq *Container_impl::contents(CORBA::DefinitionKind limit_type,
                                              CORBA::Boolean exclude_inherited)
{
    Depth depth;
    CORBA::ContainedSeq_var r = new CORBA::ContainedSeq;
    for (const _name_entry &e : _contents) {
        if (!e.value)
            continue;
        if (limit_type == CORBA::dk_all || limit_type == e.value->def_kind()) {
            CORBA::ULong n = r->length();
            r->length(n + 1);
            r[n] = e.value->POA_CORBA::Contained::_this();
        }
    }
    if (!exclude_inherited) {
        std::vector<Container_impl *> scopes;
        inherited_scopes(scopes);
        for (Container_impl *s : scopes) {
            CORBA::ContainedSeq_var more = s->contents(limit_type, exclude_inherited);
            merge(r.inout(), more.in());
        }
    }
    return r._retn();
}

// Collects every match and does not stop at the first. A level of 1 means this scope alone, 2 adds
// the members of the containers directly in it, -1 sets no limit, and 0 or a null name finds
// nothing.
CORBA::ContainedSeq *Container_impl::lookup_name(const char *search_name,
                                                 CORBA::Long levels_to_search,
                                                 CORBA::DefinitionKind limit_type,
                                                 CORBA::Boolean exclude_inherited)
{
    Depth depth;
    CORBA::ContainedSeq_var r = new CORBA::ContainedSeq;
    if (levels_to_search == 0 || !search_name)
        return r._retn();
    if (const _name_entry *e = find_entry(search_name)) {
        if (e->value && (limit_type == CORBA::dk_all || limit_type == e->value->def_kind())) {
            r->length(1);
            r[0] = e->value->POA_CORBA::Contained::_this();
        }
    }
    // From 1 this becomes 0, and the nested calls below return empty at once.
    CORBA::Long deeper = levels_to_search == -1 ? -1 : levels_to_search - 1;
    // Copy the list: a nested search never changes it, but stay safe.
    std::vector<Contained_impl *> members;
    for (const _name_entry &e : _contents) {
        if (e.value)
            members.push_back(e.value);
    }
    for (Contained_impl *m : members) {
        if (Container_impl *c = dynamic_cast<Container_impl *>(m)) {
            CORBA::ContainedSeq_var more =
                c->lookup_name(search_name, deeper, limit_type, exclude_inherited);
            merge(r.inout(), more.in());
        }
    }
    if (!exclude_inherited) {
        std::vector<Container_impl *> scopes;
        inherited_scopes(scopes);
        for (Container_impl *s : scopes) {
            // Inherited scopes get levels_to_search and not deeper: a base counts as the same
            // level as the scope that inherits it.
            CORBA::ContainedSeq_var more =
                s->lookup_name(search_name, levels_to_search, limit_type, exclude_inherited);
            merge(r.inout(), more.in());
        }
    }
    return r._retn();
}

namespace {

// The first of what a lookup found, when all of it is the same definition.
CORBA::Contained_ptr one_of(const CORBA::ContainedSeq &found, const char *name)
{
    // One definition inherited along two paths is found twice and is no conflict; only references
    // to different objects are ambiguous. The caller makes sure that found is not empty.
    for (CORBA::ULong i = 1; i < found.length(); ++i) {
        if (!found[i]->_is_equivalent(found[0]))
            refuse_intf_repos(Minor::IrAmbiguousName,
                              std::string("name ") + name + " is inherited from different definitions");
    }
    return CORBA::Contained::_duplicate(found[0]);
}

}  // namespace

// Resolves a scoped name by recursion on everything before the last "::". For "::M::S" the call
// passes to the root, which strips the leading "::", looks up M and then searches M for S. In a
// relative name only the first part is searched for outwards; each later part must be in the scope
// found so far or in one it inherits.
CORBA::Contained_ptr Container_impl::lookup(const char *search_name)
{
    Depth depth;
    std::string name = search_name ? search_name : "";
    if (name.compare(0, 2, "::") == 0) {
        if (_dk != CORBA::dk_Repository)
            return static_cast<Container_impl *>(_repository)->lookup(name.c_str());
        name = name.substr(2);
    }
    std::string::size_type last = name.rfind("::");
    if (last != std::string::npos) {
        std::string prefix = name.substr(0, last);
        std::string tail = name.substr(last + 2);
        CORBA::Contained_var scope = lookup(prefix.empty() ? "::" : prefix.c_str());
        if (CORBA::is_nil(scope.in()))
            return CORBA::Contained::_nil();
        Container_impl *c = dynamic_cast<Container_impl *>(servant_base(scope.in(), "scope"));
        if (!c)
            return CORBA::Contained::_nil();
        // The scope's own members are asked first and the inherited ones only when there are none,
        // so a member hides an inherited definition of the same name instead of being ambiguous
        // with it.
        CORBA::ContainedSeq_var found = c->lookup_name(tail.c_str(), 1, CORBA::dk_all, true);
        if (found->length() == 0)
            found = c->lookup_name(tail.c_str(), 1, CORBA::dk_all, false);
        if (found->length() == 0)
            return CORBA::Contained::_nil();
        return one_of(found.in(), tail.c_str());
    }
    // Each scope is tried with its inherited definitions before the next one outwards, so the
    // nearest match wins.
    for (Container_impl *s = this; s; s = s->_enclosing_scope) {
        if (const _name_entry *e = s->find_entry(name.c_str())) {
            // A reserved name ends the search with nil, and so hides a definition of that name
            // further out.
            if (!e->value)
                return CORBA::Contained::_nil();
            return e->value->POA_CORBA::Contained::_this();
        }
        // The scope has no entry of this name at this point, so at level 1 only the inherited
        // scopes can add a match.
        CORBA::ContainedSeq_var found = s->lookup_name(name.c_str(), 1, CORBA::dk_all, false);
        if (found->length() > 0)
            return one_of(found.in(), name.c_str());
    }
    return CORBA::Contained::_nil();
}

CORBA::Container::DescriptionSeq *Container_impl::describe_contents(
    CORBA::DefinitionKind limit_type, CORBA::Boolean exclude_inherited,
    CORBA::Long max_returned_objs)
{
    // The full list is built first and then cut: of 5 members a maximum of 3 describes the first
    // three, -1 all five and 0 none.
    CORBA::ContainedSeq_var all = contents(limit_type, exclude_inherited);
    CORBA::ULong n = all->length();
    if (max_returned_objs < -1)
        n = 0;  // no count below "all" makes sense
    else if (max_returned_objs >= 0 && n > CORBA::ULong(max_returned_objs))
        n = CORBA::ULong(max_returned_objs);
    CORBA::Container::DescriptionSeq_var r = new CORBA::Container::DescriptionSeq;
    r->length(n);
    for (CORBA::ULong i = 0; i < n; ++i) {
        // Goes back from the reference to the servant, so a member destroyed in the meantime is
        // refused here instead of being described.
        Contained_impl *c = servant<Contained_impl>(all[i], "member");
        CORBA::Contained::Description_var d = c->describe();
        r[i].contained_object = CORBA::Contained::_duplicate(all[i]);
        r[i].kind = d->kind;
        r[i].value = d->value;
    }
    return r._retn();
}

// Takes the first entry again on each round instead of iterating, because destroying a member
// removes its entry from _contents. Reserved names have nothing to destroy and are just dropped.
void Container_impl::deactivate()
{
    Depth depth;
    while (!_contents.empty()) {
        _name_entry &e = _contents.front();
        if (!e.value) {
            _contents.erase(_contents.begin());
            continue;
        }
        // Copied out of the entry, since destroy may erase it and leave e dangling.
        Contained_impl *c = e.value;
        // destroy returns early for a member already marked destroyed and then removes nothing.
        // Comparing sizes catches that case, and without it the loop would never end.
        size_t before = _contents.size();
        c->destroy();
        // A definition that was destroyed already but kept its entry.
        if (_contents.size() == before && !_contents.empty() && _contents.front().value == c)
            _contents.erase(_contents.begin());
    }
}

// Returns when this container's kind is in the list; an empty list refuses every kind.
void Container_impl::check_kind(const char *op, std::initializer_list<CORBA::DefinitionKind> kinds)
{
    for (CORBA::DefinitionKind k : kinds) {
        if (k == _dk)
            return;
    }
    refuse_bad_param(Minor::IrNotContainer,
                     std::string(op) + " is not allowed in this kind of container");
}

// ------------------------------------------------------------- IDLType

CORBA::TypeCode_ptr IDLType_impl::type()
{
    if (!_type.in())
        refuse_bad_inv_order(Minor::Unspecified, "type read before it was set");
    return CORBA::TypeCode::_duplicate(_type.in());
}

CORBA::TypeCode_ptr IDLType_impl::cached_type(bool &dirty, bool in_recursion)
{
    // While the type's own build is under way, recursive_type gives a placeholder. It is returned
    // without being stored, as it would be of no use as the finished TypeCode.
    if (in_recursion)
        return recursive_type();
    if (dirty) {
        _type = recursive_type();
        // Cleared only after the build has succeeded; if recursive_type throws, the cache stays
        // dirty and the next call tries again.
        dirty = false;
    }
    return CORBA::TypeCode::_duplicate(_type.in());
}

// Searches depth first through the types t holds by value. Sequences list none, so a struct with a
// sequence of itself passes while a struct with an array of itself is refused.
void IDLType_impl::check_for_bad_recursion(IDLType_impl *t)
{
    Depth depth;
    // Every store passes this test first, so no cycle through these edges
    // exists and the walk ends.
    if (t == this)
        refuse_intf_repos(Minor::IrRecursiveType, "a type would contain itself");
    std::vector<IDLType_impl *> inner;
    t->contained_types(inner);
    for (IDLType_impl *i : inner) {
        // An alias or array whose type is not set yet lists a null pointer.
        if (i)
            check_for_bad_recursion(i);
    }
}

// Both checks run before slot changes. Callers that also keep the servant assign it from the
// result, so after a refusal the reference and the servant pointer still belong together.
IDLType_impl *IDLType_impl::hold_type(ObjVar<CORBA::IDLType> &slot, CORBA::IDLType_ptr value,
                                      const char *what, bool by_value)
{
    IDLType_impl *t = servant<IDLType_impl>(value, what);
    if (by_value)
        check_for_bad_recursion(t);
    check_for_type_loop(t);
    slot = CORBA::IDLType::_duplicate(value);
    return t;
}

// Follows a single chain, so a loop without a Depth is enough. If alias A stands for sequence S,
// making A the element type of S steps from A to S, which is this type, and is refused. A struct
// or union has no loop_next and ends the chain.
void IDLType_impl::check_for_type_loop(IDLType_impl *t)
{
    for (IDLType_impl *s = t; s; s = s->loop_next()) {
        if (s == this)
            refuse_intf_repos(Minor::IrRecursiveType,
                              "a type would lead back to itself through no struct, union or value");
    }
}
