// The Interface Repository's servants: one servant per definition, all
// built from the mixins below by virtual inheritance on the generated
// skeletons.  Every servant but a persistent root is active in the
// repository POA "_DOVA_IFR"; references that clients hand in are taken
// back to their servants through that POA, so the repository never calls
// out through a reference a client chose.
#ifndef DOVA_IR_IMPL_H
#define DOVA_IR_IMPL_H

#include <dova/orb.h>
#include <dova/poa.h>
#include <dova/gen/ir_skel.h>
#include <dova/ifr.h>

#include <map>
#include <string>
#include <vector>

class Container_impl;
class Repository_impl;
class IDLType_impl;

namespace DOVA {
namespace IR {

// Names compare ignoring the case of A to Z; 0 means equal.
int name_compare(const char *a, const char *b);
inline bool same_name(const char *a, const char *b) { return name_compare(a, b) == 0; }

// Refusals: a log line with the reason, then the exception, COMPLETED_NO.
[[noreturn]] void refuse_bad_param(CORBA::ULong minor, const std::string &why);
[[noreturn]] void refuse_bad_inv_order(CORBA::ULong minor, const std::string &why);
[[noreturn]] void refuse_intf_repos(CORBA::ULong minor, const std::string &why);
[[noreturn]] void refuse_imp_limit(const std::string &why);

// The servant behind a reference of this process's repository: nil gives
// BAD_PARAM 0, a reference of another adapter BAD_PARAM OMG 4, a destroyed
// definition BAD_INV_ORDER 0.
PortableServer::ServantBase *servant_base(CORBA::Object_ptr ref, const char *what);

// The same, of the servant class T; a servant of another class gives
// BAD_PARAM 0.
template <class T>
T *servant(CORBA::Object_ptr ref, const char *what)
{
    T *t = dynamic_cast<T *>(servant_base(ref, what));
    if (!t)
        refuse_bad_param(DOVA::Minor::Unspecified,
                         std::string(what) + " is a definition of another kind");
    return t;
}

// How deep the repository's walks (scopes, bases, types, scoped names) may
// go on the ORB's thread before a call is refused with IMP_LIMIT: a client
// that builds a long chain of definitions cannot make a walk overflow the
// stack.  Scopes nest at most kMaxNesting deep, so destroying one always
// ends.
constexpr int kMaxDepth = 2000;
constexpr int kMaxNesting = 500;

class Depth {
public:
    Depth();
    ~Depth() { --_depth; }
    Depth(const Depth &) = delete;
    Depth &operator=(const Depth &) = delete;

private:
    static thread_local int _depth;
};

// The TypeCode of a type of this repository; a type of this repository
// stored into slot (its servant returned).
CORBA::TypeCode_ptr type_of(CORBA::IDLType_ptr type, const char *what);
IDLType_impl *set_type(ObjVar<CORBA::IDLType> &slot, CORBA::IDLType_ptr type, const char *what);

// The attributes and operations that interfaces and values hold, made in
// `in` once the holder has checked the name.
CORBA::ExtAttributeDef_ptr make_attribute(Container_impl *in, Repository_impl *repo,
                                          const char *id, const char *name, const char *version,
                                          CORBA::IDLType_ptr type, CORBA::AttributeMode mode,
                                          const CORBA::ExceptionDefSeq &get_exceptions,
                                          const CORBA::ExceptionDefSeq &set_exceptions);
CORBA::OperationDef_ptr make_operation(Container_impl *in, Repository_impl *repo, const char *id,
                                       const char *name, const char *version,
                                       CORBA::IDLType_ptr result, CORBA::OperationMode mode,
                                       const CORBA::ParDescriptionSeq &params,
                                       const CORBA::ExceptionDefSeq &exceptions,
                                       const CORBA::ContextIdSeq &contexts);

// Sets a flag for as long as it lives, and clears it on every way out.
class Mark {
public:
    explicit Mark(bool &flag) : _flag(flag) { _flag = true; }
    ~Mark() { _flag = false; }
    Mark(const Mark &) = delete;
    Mark &operator=(const Mark &) = delete;

private:
    bool &_flag;
};

}  // namespace IR
}  // namespace DOVA

// --------------------------------------------------------------- mixins

class IRObject_impl : public virtual POA_CORBA::IRObject {
public:
    // The repository POA; every repository servant's default POA.
    static ObjVar<PortableServer::POA> _ifrpoa;
    // The POA of a persistent root ("InterfaceRepository"), nil until one is made.
    static ObjVar<PortableServer::POA> _rootpoa;

    explicit IRObject_impl(CORBA::DefinitionKind dk) : _dk(dk), _destroyed(false) {}
    ~IRObject_impl() override;

    PortableServer::POA_ptr _default_POA() override;
    CORBA::DefinitionKind def_kind() override { return _dk; }
    void destroy() override;

    // Takes the definition out of the repository's indexes and destroys
    // what it holds; run once, by destroy.
    virtual void deactivate() = 0;
    // Gives back what a creation reserved outside the new servant, when
    // that creation fails after all.
    virtual void unreserve() {}

    bool destroyed() const { return _destroyed; }

protected:
    IRObject_impl() : _dk(CORBA::dk_none), _destroyed(false) {}
    // Destroyed servants: kept, never deleted, since definitions that
    // referred to one may still hold its servant.
    static std::vector<IRObject_impl *> &retired();
    CORBA::DefinitionKind _dk;
    bool _destroyed;
};

class Contained_impl : public virtual IRObject_impl, public virtual POA_CORBA::Contained {
public:
    Contained_impl(Container_impl *container, Repository_impl *repository, const char *id,
                   const char *name, const char *version);

    void id(const char *value) override;
    char *id() override { return CORBA::string_dup(_id.c_str()); }
    void name(const char *value) override;
    char *name() override { return CORBA::string_dup(_name.c_str()); }
    void version(const char *value) override { _version = value ? value : ""; }
    char *version() override { return CORBA::string_dup(_version.c_str()); }
    CORBA::Container_ptr defined_in() override;
    char *absolute_name() override;
    CORBA::Repository_ptr containing_repository() override;
    void move(CORBA::Container_ptr new_container, const char *new_name,
              const char *new_version) override;
    void deactivate() override;

    // The repository id of the defining container, "" for the root.
    std::string defined_in_id() const;
    std::string absolute() const;
    // Moves what the definition reserves in its scope besides its name.
    virtual void move_reservations(Container_impl *, Container_impl *) {}
    virtual void drop_reservations(Container_impl *) {}

    const std::string &own_id() const { return _id; }
    const std::string &own_name() const { return _name; }
    Container_impl *container() const { return _defined_in; }
    Repository_impl *repository() const { return _containing_repository; }

protected:
    Contained_impl() : _defined_in(nullptr), _containing_repository(nullptr) {}
    std::string _id;
    std::string _name;
    std::string _version;
    Container_impl *_defined_in;
    Repository_impl *_containing_repository;
};

class Container_impl : public virtual IRObject_impl, public virtual POA_CORBA::Container {
public:
    struct _name_entry {
        std::string name;
        Contained_impl *value;  // null: a reserved name
    };

    Container_impl(Container_impl *enclosing, Repository_impl *repository)
        : _enclosing_scope(enclosing), _repository(repository)
    {
    }

    CORBA::Contained_ptr lookup(const char *search_name) override;
    CORBA::ContainedSeq *contents(CORBA::DefinitionKind limit_type,
                                  CORBA::Boolean exclude_inherited) override;
    CORBA::ContainedSeq *lookup_name(const char *search_name, CORBA::Long levels_to_search,
                                     CORBA::DefinitionKind limit_type,
                                     CORBA::Boolean exclude_inherited) override;
    CORBA::Container::DescriptionSeq *describe_contents(CORBA::DefinitionKind limit_type,
                                                        CORBA::Boolean exclude_inherited,
                                                        CORBA::Long max_returned_objs) override;

    CORBA::ModuleDef_ptr create_module(const char *id, const char *name, const char *version) override;
    CORBA::ConstantDef_ptr create_constant(const char *id, const char *name, const char *version,
                                           CORBA::IDLType_ptr type, const CORBA::Any &value) override;
    CORBA::StructDef_ptr create_struct(const char *id, const char *name, const char *version,
                                       const CORBA::StructMemberSeq &members) override;
    CORBA::ExceptionDef_ptr create_exception(const char *id, const char *name, const char *version,
                                             const CORBA::StructMemberSeq &members) override;
    CORBA::UnionDef_ptr create_union(const char *id, const char *name, const char *version,
                                     CORBA::IDLType_ptr discriminator_type,
                                     const CORBA::UnionMemberSeq &members) override;
    CORBA::EnumDef_ptr create_enum(const char *id, const char *name, const char *version,
                                   const CORBA::EnumMemberSeq &members) override;
    CORBA::AliasDef_ptr create_alias(const char *id, const char *name, const char *version,
                                     CORBA::IDLType_ptr original_type) override;
    CORBA::InterfaceDef_ptr create_interface(const char *id, const char *name, const char *version,
                                             const CORBA::InterfaceDefSeq &base_interfaces) override;
    CORBA::AbstractInterfaceDef_ptr create_abstract_interface(
        const char *id, const char *name, const char *version,
        const CORBA::AbstractInterfaceDefSeq &base_interfaces) override;
    CORBA::LocalInterfaceDef_ptr create_local_interface(
        const char *id, const char *name, const char *version,
        const CORBA::InterfaceDefSeq &base_interfaces) override;
    CORBA::ValueDef_ptr create_value(const char *id, const char *name, const char *version,
                                     CORBA::Boolean is_custom, CORBA::Boolean is_abstract,
                                     CORBA::ValueDef_ptr base_value, CORBA::Boolean is_truncatable,
                                     const CORBA::ValueDefSeq &abstract_base_values,
                                     const CORBA::InterfaceDefSeq &supported_interfaces,
                                     const CORBA::InitializerSeq &initializers) override;
    CORBA::ExtValueDef_ptr create_ext_value(const char *id, const char *name, const char *version,
                                            CORBA::Boolean is_custom, CORBA::Boolean is_abstract,
                                            CORBA::ValueDef_ptr base_value,
                                            CORBA::Boolean is_truncatable,
                                            const CORBA::ValueDefSeq &abstract_base_values,
                                            const CORBA::InterfaceDefSeq &supported_interfaces,
                                            const CORBA::ExtInitializerSeq &initializers) override;
    CORBA::ValueBoxDef_ptr create_value_box(const char *id, const char *name, const char *version,
                                            CORBA::IDLType_ptr original_type_def) override;
    CORBA::NativeDef_ptr create_native(const char *id, const char *name, const char *version) override;

    void register_name(const char *name, Contained_impl *value);
    void unregister_name(const char *name);
    void unregister_value(const Contained_impl *value);
    void insert_contained(Contained_impl *value, const char *id, const char *name);
    void deactivate() override;

    // Reserves every name (none on a refusal) / gives them back.
    void reserve_names(const std::vector<std::string> &names);
    void release_names(const std::vector<std::string> &names);

    // The entry of that name (ignoring case), or null.
    const _name_entry *find_entry(const char *name) const;
    // How many scopes this one lies in, itself and the root included; how
    // many levels of scopes it holds, itself included; a refusal when
    // levels more below it would nest too deep.
    int nesting() const;
    int height() const;
    void check_nesting(int levels) const;
    // Whether this container is c or lies inside it.
    bool inside(const Container_impl *c) const;
    Repository_impl *repository_of() const { return _repository; }
    // The container's own name, for the kinds whose members may not bear it.
    const char *scope_name() const;

    static void merge(CORBA::ContainedSeq &to, const CORBA::ContainedSeq &from);

protected:
    Container_impl() : _enclosing_scope(nullptr), _repository(nullptr) {}
    // The scopes a lookup inherits: bases, abstract bases, supported
    // interfaces, the base value, in that order.
    virtual void inherited_scopes(std::vector<Container_impl *> &) {}
    void check_kind(const char *op, std::initializer_list<CORBA::DefinitionKind> kinds);

    std::vector<_name_entry> _contents;
    Container_impl *_enclosing_scope;
    Repository_impl *_repository;
};

class IDLType_impl : public virtual IRObject_impl, public virtual POA_CORBA::IDLType {
public:
    IDLType_impl() {}
    explicit IDLType_impl(CORBA::TypeCode_ptr tc) : _type(CORBA::TypeCode::_duplicate(tc)) {}

    CORBA::TypeCode_ptr type() override;
    // The TypeCode for a definition that builds its own around this one.
    virtual CORBA::TypeCode_ptr recursive_type() { return type(); }

    // The types this one holds by value: an alias's original, an array's
    // element, the member types of a struct or union.
    virtual void contained_types(std::vector<IDLType_impl *> &) {}
    // The next type whose TypeCode this one's is made of without a struct,
    // union or value between: alias, sequence, array, value box.
    virtual IDLType_impl *loop_next() { return nullptr; }

protected:
    // Refuses a type that contains this one through aliases, struct and
    // union members and array elements (not sequences).
    void check_for_bad_recursion(IDLType_impl *t);
    // Refuses a type that leads back to this one through aliases,
    // sequences, arrays and value boxes alone: its TypeCode could not end.
    void check_for_type_loop(IDLType_impl *t);
    // A type stored into slot once it passes the loop check and, for a type
    // held by value (alias, array element), the recursion check; its
    // servant returned, nothing changed on a refusal.
    IDLType_impl *hold_type(ObjVar<CORBA::IDLType> &slot, CORBA::IDLType_ptr value,
                            const char *what, bool by_value);

    // The cache of a type that builds its TypeCode from its members
    // (struct, union, value): rebuilt when dirty, a recursion placeholder
    // while its own build is under way; a failed build leaves it dirty.
    CORBA::TypeCode_ptr cached_type(bool &dirty, bool in_recursion);
    // A build of that cache: the placeholder for id while the type's own
    // build is under way, else build's TypeCode, made with the build
    // marked as under way.
    template <class Build>
    static CORBA::TypeCode_ptr build_type(bool &in_recursion, const std::string &id, Build build)
    {
        DOVA::IR::Depth depth;
        if (in_recursion)
            return CORBA::TypeCode::create_recursive_tc(id.c_str());
        DOVA::IR::Mark m(in_recursion);
        return build();
    }

    ObjVar<CORBA::TypeCode> _type;
};

// ------------------------------------------------------------- the root

class Repository_impl : public virtual Container_impl, public virtual POA_CORBA::Repository {
public:
    Repository_impl();
    ~Repository_impl() override;

    CORBA::Contained_ptr lookup_id(const char *search_id) override;
    CORBA::PrimitiveDef_ptr get_primitive(CORBA::PrimitiveKind kind) override;
    CORBA::StringDef_ptr create_string(CORBA::ULong bound) override;
    CORBA::WstringDef_ptr create_wstring(CORBA::ULong bound) override;
    CORBA::SequenceDef_ptr create_sequence(CORBA::ULong bound, CORBA::IDLType_ptr element_type) override;
    CORBA::ArrayDef_ptr create_array(CORBA::ULong length, CORBA::IDLType_ptr element_type) override;
    CORBA::FixedDef_ptr create_fixed(CORBA::UShort digits, CORBA::Short scale) override;
    void destroy() override;
    void deactivate() override;

    void register_repoid(const char *id, Contained_impl *value);
    void unregister_repoid(const char *id);
    void add_anonymous_type(CORBA::IDLType_ptr type);
    Contained_impl *find_id(const char *id) const;

    // Servants of this class now alive (white-box tests of the factory).
    static int instances;

private:
    ObjVar<CORBA::PrimitiveDef> _primitives[22];  // by PrimitiveKind, 1 to 21
    std::vector<ObjVar<CORBA::IDLType>> _anonymous_types;
    std::map<std::string, Contained_impl *> _repoids;
};

// ------------------------------------------------------ modules, constants

class ModuleDef_impl : public virtual Contained_impl, public virtual Container_impl,
                       public virtual POA_CORBA::ModuleDef {
public:
    ModuleDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                   const char *version);
    CORBA::Contained::Description *describe() override;
    void deactivate() override;
    CORBA::ModuleDef_ptr _this() { return POA_CORBA::ModuleDef::_this(); }
};

class ConstantDef_impl : public virtual Contained_impl, public virtual POA_CORBA::ConstantDef {
public:
    ConstantDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                     const char *version);
    CORBA::TypeCode_ptr type() override;
    void type_def(CORBA::IDLType_ptr value) override;
    CORBA::IDLType_ptr type_def() override;
    void value(const CORBA::Any &value) override;
    CORBA::Any *value() override { return new CORBA::Any(_value); }
    CORBA::Contained::Description *describe() override;
    CORBA::ConstantDef_ptr _this() { return POA_CORBA::ConstantDef::_this(); }

private:
    IDLType_impl *type_servant();
    ObjVar<CORBA::IDLType> _type_def;
    CORBA::Any _value;
};

// -------------------------------------------------------- named types

class TypedefDef_impl : public virtual Contained_impl, public virtual IDLType_impl,
                        public virtual POA_CORBA::TypedefDef {
public:
    CORBA::Contained::Description *describe() override;

protected:
    TypedefDef_impl() {}
};

class StructDef_impl : public virtual TypedefDef_impl, public virtual Container_impl,
                       public virtual POA_CORBA::StructDef {
public:
    StructDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                   const char *version);
    void members(const CORBA::StructMemberSeq &value) override;
    CORBA::StructMemberSeq *members() override;
    CORBA::TypeCode_ptr type() override;
    CORBA::TypeCode_ptr recursive_type() override;
    void deactivate() override;
    CORBA::StructDef_ptr _this() { return POA_CORBA::StructDef::_this(); }

private:
    void contained_types(std::vector<IDLType_impl *> &out) override { out = _member_types; }

private:
    CORBA::StructMemberSeq _members;
    std::vector<IDLType_impl *> _member_types;
    bool _dirty;
    bool _in_recursion;
};

class ExceptionDef_impl : public virtual Contained_impl, public virtual Container_impl,
                          public virtual POA_CORBA::ExceptionDef {
public:
    ExceptionDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                      const char *version);
    CORBA::TypeCode_ptr type() override;
    void members(const CORBA::StructMemberSeq &value) override;
    CORBA::StructMemberSeq *members() override;
    CORBA::Contained::Description *describe() override;
    void deactivate() override;
    CORBA::ExceptionDef_ptr _this() { return POA_CORBA::ExceptionDef::_this(); }
    CORBA::ExceptionDescription description();

private:
    CORBA::StructMemberSeq _members;
    ObjVar<CORBA::TypeCode> _type;
};

class UnionDef_impl : public virtual TypedefDef_impl, public virtual Container_impl,
                      public virtual POA_CORBA::UnionDef {
public:
    UnionDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                  const char *version);
    CORBA::TypeCode_ptr discriminator_type() override;
    void discriminator_type_def(CORBA::IDLType_ptr value) override;
    CORBA::IDLType_ptr discriminator_type_def() override;
    void members(const CORBA::UnionMemberSeq &value) override;
    CORBA::UnionMemberSeq *members() override;
    CORBA::TypeCode_ptr type() override;
    CORBA::TypeCode_ptr recursive_type() override;
    void deactivate() override;
    CORBA::UnionDef_ptr _this() { return POA_CORBA::UnionDef::_this(); }

private:
    void check_explicit_default_case(const CORBA::UnionMemberSeq &members);
    void contained_types(std::vector<IDLType_impl *> &out) override { out = _member_types; }
    ObjVar<CORBA::IDLType> _discriminator_type_def;
    CORBA::UnionMemberSeq _members;
    std::vector<IDLType_impl *> _member_types;
    bool _dirty;
    bool _in_recursion;
};

class EnumDef_impl : public virtual TypedefDef_impl, public virtual POA_CORBA::EnumDef {
public:
    EnumDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                 const char *version);
    void members(const CORBA::EnumMemberSeq &value) override;
    CORBA::EnumMemberSeq *members() override { return new CORBA::EnumMemberSeq(_members); }
    void deactivate() override;
    void unreserve() override;
    void move_reservations(Container_impl *from, Container_impl *to) override;
    void drop_reservations(Container_impl *from) override;
    CORBA::EnumDef_ptr _this() { return POA_CORBA::EnumDef::_this(); }

private:
    std::vector<std::string> names() const;
    CORBA::EnumMemberSeq _members;
};

class AliasDef_impl : public virtual TypedefDef_impl, public virtual POA_CORBA::AliasDef {
public:
    AliasDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                  const char *version);
    void original_type_def(CORBA::IDLType_ptr value) override;
    CORBA::IDLType_ptr original_type_def() override
    {
        return CORBA::IDLType::_duplicate(_original_type_def);
    }
    CORBA::TypeCode_ptr type() override;
    CORBA::AliasDef_ptr _this() { return POA_CORBA::AliasDef::_this(); }
    void contained_types(std::vector<IDLType_impl *> &out) override { out.assign(1, _original); }
    IDLType_impl *loop_next() override { return _original; }

private:
    ObjVar<CORBA::IDLType> _original_type_def;
    IDLType_impl *_original = nullptr;
};

class NativeDef_impl : public virtual TypedefDef_impl, public virtual POA_CORBA::NativeDef {
public:
    NativeDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                   const char *version);
    CORBA::NativeDef_ptr _this() { return POA_CORBA::NativeDef::_this(); }
};

// ------------------------------------------------------ anonymous types

class PrimitiveDef_impl : public virtual IDLType_impl, public virtual POA_CORBA::PrimitiveDef {
public:
    explicit PrimitiveDef_impl(CORBA::PrimitiveKind kind);
    CORBA::PrimitiveKind kind() override { return _kind; }
    void destroy() override;
    void deactivate() override;
    CORBA::PrimitiveDef_ptr _this() { return POA_CORBA::PrimitiveDef::_this(); }

private:
    CORBA::PrimitiveKind _kind;
};

// Strings and wide strings alike: a bound, never 0 once set.
template <class Skel, class Ref, CORBA::DefinitionKind Kind,
          CORBA::TypeCode_ptr (*Make)(CORBA::ULong)>
class BoundedStringDef_impl : public virtual IDLType_impl, public virtual Skel {
public:
    BoundedStringDef_impl() : IRObject_impl(Kind) { _type = Make(0); }
    void bound(CORBA::ULong value) override
    {
        if (value == 0)
            DOVA::IR::refuse_bad_param(DOVA::Minor::Unspecified, "string bound 0");
        _bound = value;
        _type = Make(value);
    }
    CORBA::ULong bound() override { return _bound; }
    void deactivate() override {}
    Ref *_this() { return Skel::_this(); }

private:
    CORBA::ULong _bound = 0;
};

using StringDef_impl = BoundedStringDef_impl<POA_CORBA::StringDef, CORBA::StringDef,
                                             CORBA::dk_String, &CORBA::TypeCode::create_string_tc>;
using WstringDef_impl = BoundedStringDef_impl<POA_CORBA::WstringDef, CORBA::WstringDef,
                                              CORBA::dk_Wstring, &CORBA::TypeCode::create_wstring_tc>;

class FixedDef_impl : public virtual IDLType_impl, public virtual POA_CORBA::FixedDef {
public:
    FixedDef_impl();
    void digits(CORBA::UShort value) override;
    CORBA::UShort digits() override { return _digits; }
    void scale(CORBA::Short value) override;
    CORBA::Short scale() override { return _scale; }
    void deactivate() override {}
    CORBA::FixedDef_ptr _this() { return POA_CORBA::FixedDef::_this(); }

private:
    CORBA::UShort _digits = 0;
    CORBA::Short _scale = 0;
};

// Sequences and arrays alike: a size and an element type, which an array
// holds by value.
template <class Skel, bool ByValue, CORBA::TypeCode_ptr (*Make)(CORBA::ULong, CORBA::TypeCode_ptr)>
class ElementTypeDef_impl : public virtual IDLType_impl, public virtual Skel {
public:
    CORBA::TypeCode_ptr element_type() override
    {
        return DOVA::IR::type_of(_element_type_def, "element type");
    }
    void element_type_def(CORBA::IDLType_ptr value) override
    {
        _element = hold_type(_element_type_def, value, "element type", ByValue);
    }
    CORBA::IDLType_ptr element_type_def() override
    {
        return CORBA::IDLType::_duplicate(_element_type_def);
    }
    CORBA::TypeCode_ptr type() override
    {
        DOVA::IR::Depth depth;
        ObjVar<CORBA::TypeCode> e = element_type();
        return Make(_size, e.in());
    }
    void deactivate() override {}
    void contained_types(std::vector<IDLType_impl *> &out) override
    {
        if (ByValue)
            out.assign(1, _element);
    }
    IDLType_impl *loop_next() override { return _element; }

protected:
    CORBA::ULong _size = 0;

private:
    ObjVar<CORBA::IDLType> _element_type_def;
    IDLType_impl *_element = nullptr;
};

class SequenceDef_impl
    : public virtual ElementTypeDef_impl<POA_CORBA::SequenceDef, false,
                                         &CORBA::TypeCode::create_sequence_tc> {
public:
    SequenceDef_impl() : IRObject_impl(CORBA::dk_Sequence) {}
    void bound(CORBA::ULong value) override { _size = value; }
    CORBA::ULong bound() override { return _size; }
    CORBA::SequenceDef_ptr _this() { return POA_CORBA::SequenceDef::_this(); }
};

class ArrayDef_impl
    : public virtual ElementTypeDef_impl<POA_CORBA::ArrayDef, true,
                                         &CORBA::TypeCode::create_array_tc> {
public:
    ArrayDef_impl() : IRObject_impl(CORBA::dk_Array) {}
    void length(CORBA::ULong value) override { _size = value; }
    CORBA::ULong length() override { return _size; }
    CORBA::ArrayDef_ptr _this() { return POA_CORBA::ArrayDef::_this(); }
};

// -------------------------------------------- attributes and operations

// Attributes and value members alike: a type of this repository, named
// `what` in refusals.
template <class Skel>
class TypedContained_impl : public virtual Contained_impl, public virtual Skel {
public:
    CORBA::TypeCode_ptr type() override { return DOVA::IR::type_of(_type_def.in(), _what); }
    void type_def(CORBA::IDLType_ptr value) override
    {
        DOVA::IR::set_type(_type_def, value, _what);
    }
    CORBA::IDLType_ptr type_def() override { return CORBA::IDLType::_duplicate(_type_def); }

protected:
    explicit TypedContained_impl(const char *what) : _what(what) {}
    ObjVar<CORBA::IDLType> _type_def;

private:
    const char *_what;
};

class AttributeDef_impl : public virtual TypedContained_impl<POA_CORBA::ExtAttributeDef> {
public:
    AttributeDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                      const char *version);
    void mode(CORBA::AttributeMode value) override { _mode = value; }
    CORBA::AttributeMode mode() override { return _mode; }
    void get_exceptions(const CORBA::ExceptionDefSeq &value) override;
    CORBA::ExceptionDefSeq *get_exceptions() override
    {
        return new CORBA::ExceptionDefSeq(_get_exceptions);
    }
    void set_exceptions(const CORBA::ExceptionDefSeq &value) override;
    CORBA::ExceptionDefSeq *set_exceptions() override
    {
        return new CORBA::ExceptionDefSeq(_set_exceptions);
    }
    CORBA::ExtAttributeDescription *describe_attribute() override;
    CORBA::Contained::Description *describe() override;
    CORBA::ExtAttributeDef_ptr _this() { return POA_CORBA::ExtAttributeDef::_this(); }
    CORBA::AttributeDescription description();

private:
    CORBA::AttributeMode _mode = CORBA::ATTR_NORMAL;
    CORBA::ExceptionDefSeq _get_exceptions;
    CORBA::ExceptionDefSeq _set_exceptions;
};

class OperationDef_impl : public virtual Contained_impl, public virtual POA_CORBA::OperationDef {
public:
    OperationDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                      const char *version);
    CORBA::TypeCode_ptr result() override;
    void result_def(CORBA::IDLType_ptr value) override;
    CORBA::IDLType_ptr result_def() override { return CORBA::IDLType::_duplicate(_result_def); }
    void params(const CORBA::ParDescriptionSeq &value) override;
    CORBA::ParDescriptionSeq *params() override;
    void mode(CORBA::OperationMode value) override { _mode = value; }
    CORBA::OperationMode mode() override { return _mode; }
    void contexts(const CORBA::ContextIdSeq &value) override { _contexts = value; }
    CORBA::ContextIdSeq *contexts() override { return new CORBA::ContextIdSeq(_contexts); }
    void exceptions(const CORBA::ExceptionDefSeq &value) override;
    CORBA::ExceptionDefSeq *exceptions() override { return new CORBA::ExceptionDefSeq(_exceptions); }
    CORBA::Contained::Description *describe() override;
    CORBA::OperationDef_ptr _this() { return POA_CORBA::OperationDef::_this(); }
    CORBA::OperationDescription description();

private:
    ObjVar<CORBA::IDLType> _result_def;
    CORBA::ParDescriptionSeq _params;
    CORBA::OperationMode _mode = CORBA::OP_NORMAL;
    CORBA::ExceptionDefSeq _exceptions;
    CORBA::ContextIdSeq _contexts;
};

// ----------------------------------------------------------- interfaces

// Interfaces and values alike hold attributes and operations, each made
// once the holder's own name check has passed.
template <class Skel>
class OperationHolder_impl : public virtual Container_impl, public virtual Skel {
public:
    CORBA::AttributeDef_ptr create_attribute(const char *id, const char *name, const char *version,
                                             CORBA::IDLType_ptr type,
                                             CORBA::AttributeMode mode) override
    {
        CORBA::ExceptionDefSeq none;
        return create_ext_attribute(id, name, version, type, mode, none, none);
    }
    CORBA::ExtAttributeDef_ptr create_ext_attribute(const char *id, const char *name,
                                                    const char *version, CORBA::IDLType_ptr type,
                                                    CORBA::AttributeMode mode,
                                                    const CORBA::ExceptionDefSeq &get_exceptions,
                                                    const CORBA::ExceptionDefSeq &set_exceptions) override
    {
        check_name(name);
        return DOVA::IR::make_attribute(this, repository_of(), id, name, version, type, mode,
                                        get_exceptions, set_exceptions);
    }
    CORBA::OperationDef_ptr create_operation(const char *id, const char *name, const char *version,
                                             CORBA::IDLType_ptr result, CORBA::OperationMode mode,
                                             const CORBA::ParDescriptionSeq &params,
                                             const CORBA::ExceptionDefSeq &exceptions,
                                             const CORBA::ContextIdSeq &contexts) override
    {
        check_name(name);
        return DOVA::IR::make_operation(this, repository_of(), id, name, version, result, mode,
                                        params, exceptions, contexts);
    }

protected:
    // Refuses a name that clashes with a member of this holder or of one it inherits.
    virtual void check_name(const char *name) = 0;
};

class InterfaceDef_impl : public virtual OperationHolder_impl<POA_CORBA::ExtInterfaceDef>,
                          public virtual Contained_impl, public virtual IDLType_impl,
                          public virtual POA_CORBA::ExtInterfaceDef {
public:
    InterfaceDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                      const char *version);

    void base_interfaces(const CORBA::InterfaceDefSeq &value) override;
    CORBA::InterfaceDefSeq *base_interfaces() override
    {
        return new CORBA::InterfaceDefSeq(_base_interfaces);
    }
    CORBA::Boolean is_a(const char *interface_id) override;
    CORBA::InterfaceDef::FullInterfaceDescription *describe_interface() override;
    CORBA::InterfaceAttrExtension::ExtFullInterfaceDescription *describe_ext_interface() override;
    CORBA::TypeCode_ptr type() override;
    CORBA::Contained::Description *describe() override;
    void deactivate() override;
    CORBA::ExtInterfaceDef_ptr _this() { return POA_CORBA::ExtInterfaceDef::_this(); }

    // Whether this interface is d or derives from it.
    bool derives_from(const InterfaceDef_impl *d) const;

protected:
    InterfaceDef_impl() {}
    void inherited_scopes(std::vector<Container_impl *> &out) override;
    void check_name(const char *name) override;

    CORBA::InterfaceDefSeq _base_interfaces;
    std::vector<InterfaceDef_impl *> _bases;
};

class AbstractInterfaceDef_impl : public virtual InterfaceDef_impl,
                                  public virtual POA_CORBA::ExtAbstractInterfaceDef {
public:
    AbstractInterfaceDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                              const char *name, const char *version);
    CORBA::TypeCode_ptr type() override { return IDLType_impl::type(); }
    CORBA::ExtAbstractInterfaceDef_ptr _this() { return POA_CORBA::ExtAbstractInterfaceDef::_this(); }
};

class LocalInterfaceDef_impl : public virtual InterfaceDef_impl,
                               public virtual POA_CORBA::ExtLocalInterfaceDef {
public:
    LocalInterfaceDef_impl(Container_impl *c, Repository_impl *r, const char *id,
                           const char *name, const char *version);
    CORBA::TypeCode_ptr type() override { return IDLType_impl::type(); }
    CORBA::ExtLocalInterfaceDef_ptr _this() { return POA_CORBA::ExtLocalInterfaceDef::_this(); }
};

// --------------------------------------------------------------- values

class ValueMemberDef_impl : public virtual TypedContained_impl<POA_CORBA::ValueMemberDef> {
public:
    ValueMemberDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                        const char *version);
    void access(CORBA::Visibility value) override { _access = value; }
    CORBA::Visibility access() override { return _access; }
    CORBA::Contained::Description *describe() override;
    CORBA::ValueMemberDef_ptr _this() { return POA_CORBA::ValueMemberDef::_this(); }
    CORBA::ValueMember description();

private:
    CORBA::Visibility _access = 0;
};

class ValueDef_impl : public virtual OperationHolder_impl<POA_CORBA::ExtValueDef>,
                      public virtual Contained_impl, public virtual IDLType_impl,
                      public virtual POA_CORBA::ExtValueDef {
public:
    ValueDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                  const char *version);

    void supported_interfaces(const CORBA::InterfaceDefSeq &value) override;
    CORBA::InterfaceDefSeq *supported_interfaces() override
    {
        return new CORBA::InterfaceDefSeq(_supported_interfaces);
    }
    void initializers(const CORBA::InitializerSeq &value) override;
    CORBA::InitializerSeq *initializers() override;
    void base_value(CORBA::ValueDef_ptr value) override;
    CORBA::ValueDef_ptr base_value() override { return CORBA::ValueDef::_duplicate(_base_value); }
    void abstract_base_values(const CORBA::ValueDefSeq &value) override;
    CORBA::ValueDefSeq *abstract_base_values() override
    {
        return new CORBA::ValueDefSeq(_abstract_base_values);
    }
    void is_abstract(CORBA::Boolean value) override;
    CORBA::Boolean is_abstract() override { return _is_abstract; }
    void is_custom(CORBA::Boolean value) override;
    CORBA::Boolean is_custom() override { return _is_custom; }
    void is_truncatable(CORBA::Boolean value) override;
    CORBA::Boolean is_truncatable() override { return _is_truncatable; }
    CORBA::Boolean is_a(const char *id) override;
    CORBA::ValueDef::FullValueDescription *describe_value() override;
    CORBA::ValueMemberDef_ptr create_value_member(const char *id, const char *name,
                                                  const char *version, CORBA::IDLType_ptr type,
                                                  CORBA::Visibility access) override;
    void ext_initializers(const CORBA::ExtInitializerSeq &value) override;
    CORBA::ExtInitializerSeq *ext_initializers() override
    {
        return new CORBA::ExtInitializerSeq(_initializers);
    }
    CORBA::ExtValueDef::ExtFullValueDescription *describe_ext_value() override;
    CORBA::TypeCode_ptr type() override;
    CORBA::TypeCode_ptr recursive_type() override;
    CORBA::Contained::Description *describe() override;
    void deactivate() override;
    CORBA::ExtValueDef_ptr _this() { return POA_CORBA::ExtValueDef::_this(); }

    // Whether this value is d or inherits from it (base or abstract bases).
    bool derives_from(const ValueDef_impl *d) const;

protected:
    void inherited_scopes(std::vector<Container_impl *> &out) override;

private:
    void check_name(const char *name) override;
    void check_flags(bool custom, bool abstract, bool truncatable);
    CORBA::ValueDescription description();

    bool _is_custom = false;
    bool _is_abstract = false;
    ObjVar<CORBA::ValueDef> _base_value;
    ValueDef_impl *_base = nullptr;
    bool _is_truncatable = false;
    CORBA::ValueDefSeq _abstract_base_values;
    std::vector<ValueDef_impl *> _abstract_bases;
    CORBA::InterfaceDefSeq _supported_interfaces;
    std::vector<InterfaceDef_impl *> _supported;
    CORBA::ExtInitializerSeq _initializers;
    bool _dirty = true;
    bool _in_recursion = false;
};

class ValueBoxDef_impl : public virtual TypedefDef_impl, public virtual POA_CORBA::ValueBoxDef {
public:
    ValueBoxDef_impl(Container_impl *c, Repository_impl *r, const char *id, const char *name,
                     const char *version);
    void original_type_def(CORBA::IDLType_ptr value) override;
    CORBA::IDLType_ptr original_type_def() override
    {
        return CORBA::IDLType::_duplicate(_original_type_def);
    }
    CORBA::TypeCode_ptr type() override;
    CORBA::ValueBoxDef_ptr _this() { return POA_CORBA::ValueBoxDef::_this(); }
    IDLType_impl *loop_next() override { return _original; }

private:
    ObjVar<CORBA::IDLType> _original_type_def;
    IDLType_impl *_original = nullptr;
    bool _dirty = true;
};

namespace DOVA {
namespace IR {

// The steps of every new named definition: the leaf's setters, then its
// name and id into the indexes; a refusal deletes the servant (after
// giving back what it reserved outside itself) and passes on unchanged.
// The caller activates the result with _this.
template <class Impl, class Set>
Impl *create_in(Container_impl *in, Repository_impl *repo, const char *id, const char *name,
                const char *version, Set set)
{
    if (!id)
        id = "";
    if (!name)
        name = "";
    in->check_nesting(1);
    Impl *s = new Impl(in, repo, id, name, version ? version : "");
    try {
        set(s);
        in->insert_contained(s, id, name);
    } catch (...) {
        s->unreserve();
        delete s;
        throw;
    }
    return s;
}

// Its reference, and the creator's servant reference given back.
template <class Impl>
auto activate(Impl *s) -> decltype(s->_this())
{
    auto r = s->_this();
    s->_remove_ref();
    return r;
}

// The name, id, defined_in and version of a description record.
template <class D>
void fill_common(D &d, Contained_impl *c)
{
    d.name = CORBA::string_dup(c->own_name().c_str());
    d.id = CORBA::string_dup(c->own_id().c_str());
    d.defined_in = CORBA::string_dup(c->defined_in_id().c_str());
    CORBA::String_var v = c->version();
    d.version = v._retn();
}

// A new Contained::Description of that kind holding the record.
template <class D>
CORBA::Contained::Description *description_of(CORBA::DefinitionKind k, const D &d)
{
    CORBA::Contained::Description *r = new CORBA::Contained::Description;
    r->kind = k;
    r->value <<= d;
    return r;
}

// Checks every exception definition of a raises list.
void check_exceptions(const CORBA::ExceptionDefSeq &seq);
// The descriptions of a list of exception definitions, in order.
CORBA::ExcDescriptionSeq exception_descriptions(const CORBA::ExceptionDefSeq &seq);

}  // namespace IR
}  // namespace DOVA

#endif
