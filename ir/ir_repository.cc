// The repository root (the id map, the primitive definitions, the
// anonymous types), those anonymous type definitions, and the factory that
// builds a repository in a hosting program.
#include "ir_impl.h"

#include <cstring>

using namespace DOVA::IR;
namespace Minor = DOVA::Minor;

// ------------------------------------------------------------- the root

int Repository_impl::instances = 0;

Repository_impl::Repository_impl() : IRObject_impl(CORBA::dk_Repository), Container_impl()
{
    ++instances;
    _repository = this;
    // The field order of the primitives the root is documented with.
    static const CORBA::PrimitiveKind kinds[] = {
        CORBA::pk_void,      CORBA::pk_float,     CORBA::pk_double,     CORBA::pk_long,
        CORBA::pk_short,     CORBA::pk_ulong,     CORBA::pk_ushort,     CORBA::pk_char,
        CORBA::pk_boolean,   CORBA::pk_octet,     CORBA::pk_string,     CORBA::pk_any,
        CORBA::pk_objref,    CORBA::pk_TypeCode,  CORBA::pk_Principal,  CORBA::pk_longlong,
        CORBA::pk_ulonglong, CORBA::pk_longdouble, CORBA::pk_wchar,     CORBA::pk_wstring,
        CORBA::pk_value_base,
    };
    // The list names each kind from pk_void to pk_value_base and leaves out pk_null, so every slot
    // that get_primitive can hand out is filled here. The slot index is the kind's own value, not
    // its position in the list.
    for (CORBA::PrimitiveKind k : kinds) {
        PrimitiveDef_impl *p = new PrimitiveDef_impl(k);
        _primitives[k] = p->_this();
        // _this() has activated the servant, so the POA now holds it. Dropping the creator's
        // reference before that would destroy the servant.
        p->_remove_ref();
    }
}

Repository_impl::~Repository_impl()
{
    --instances;
}

void Repository_impl::destroy()
{
    refuse_bad_inv_order(Minor::IrIndestructible, "the repository root cannot be destroyed");
}

void Repository_impl::deactivate()
{
    // destroy() refuses before any teardown starts, so reaching this is a programming error.
    DOVA_ASSERT(false);
}

void Repository_impl::register_repoid(const char *id, Contained_impl *value)
{
    // emplace leaves an existing entry alone, so on a duplicate id the first definition stays
    // registered and the newcomer is refused.
    if (!_repoids.emplace(id, value).second)
        refuse_bad_param(Minor::IrIdTaken, std::string("repository id ") + id + " already used");
}

void Repository_impl::unregister_repoid(const char *id)
{
    _repoids.erase(id);
}

Contained_impl *Repository_impl::find_id(const char *id) const
{
    // A null id is looked up as an empty string, so a null pointer never reaches the map.
    auto it = _repoids.find(id ? id : "");
    return it == _repoids.end() ? nullptr : it->second;
}

CORBA::Contained_ptr Repository_impl::lookup_id(const char *search_id)
{
    Contained_impl *c = find_id(search_id);
    // An unknown id is not an error: the caller gets a nil reference. The qualified call picks the
    // Contained skeleton's _this(), which gives a reference of that type.
    return c ? c->POA_CORBA::Contained::_this() : CORBA::Contained::_nil();
}

CORBA::PrimitiveDef_ptr Repository_impl::get_primitive(CORBA::PrimitiveKind kind)
{
    // The kind indexes _primitives directly, so this check keeps the access inside the filled
    // slots. pk_null (0) is below pk_void (1) and is refused.
    if (kind < CORBA::pk_void || kind > CORBA::pk_value_base)
        refuse_bad_param(Minor::Unspecified, "no primitive definition of kind " +
                                                 std::to_string(int(kind)));
    return CORBA::PrimitiveDef::_duplicate(_primitives[kind].in());
}

void Repository_impl::add_anonymous_type(CORBA::IDLType_ptr type)
{
    // The list takes a reference of its own, because make_anonymous gives the one it holds to its
    // caller.
    _anonymous_types.emplace_back(CORBA::IDLType::_duplicate(type));
}

namespace {

// The steps every anonymous type takes: the setters (a refusal deletes
// the servant, nothing active or kept), then activation and the list.
template <class Impl, class Ref, class Set>
Ref *make_anonymous(Repository_impl *root, Set set)
{
    Impl *s = new Impl;
    try {
        set(s);
    } catch (...) {
        delete s;
        throw;
    }
    // Activation waits until the setters have succeeded, because the plain delete above is only
    // valid while no POA holds the servant.
    Ref *r = s->_this();
    s->_remove_ref();
    root->add_anonymous_type(r);
    return r;
}

}  // namespace

CORBA::StringDef_ptr Repository_impl::create_string(CORBA::ULong bound)
{
    return make_anonymous<StringDef_impl, CORBA::StringDef>(
        this, [&](StringDef_impl *s) { s->bound(bound); });
}

CORBA::WstringDef_ptr Repository_impl::create_wstring(CORBA::ULong bound)
{
    return make_anonymous<WstringDef_impl, CORBA::WstringDef>(
        this, [&](WstringDef_impl *s) { s->bound(bound); });
}

CORBA::SequenceDef_ptr Repository_impl::create_sequence(CORBA::ULong bound,
                                                        CORBA::IDLType_ptr element_type)
{
    return make_anonymous<SequenceDef_impl, CORBA::SequenceDef>(this, [&](SequenceDef_impl *s) {
        // If either setter throws, make_anonymous drops the half-set sequence and the list stays
        // as it was.
        s->element_type_def(element_type);
        s->bound(bound);
    });
}

CORBA::ArrayDef_ptr Repository_impl::create_array(CORBA::ULong length,
                                                  CORBA::IDLType_ptr element_type)
{
    return make_anonymous<ArrayDef_impl, CORBA::ArrayDef>(this, [&](ArrayDef_impl *s) {
        s->element_type_def(element_type);
        s->length(length);
    });
}

CORBA::FixedDef_ptr Repository_impl::create_fixed(CORBA::UShort digits, CORBA::Short scale)
{
    return make_anonymous<FixedDef_impl, CORBA::FixedDef>(this, [&](FixedDef_impl *s) {
        // Each setter rebuilds the type code. For digits 5 and scale 2, the first call pairs 5
        // with the scale held so far, and the second yields the final (5, 2).
        s->digits(digits);
        s->scale(scale);
    });
}

// ------------------------------------------------------ anonymous types

namespace {

// Builds the type code for a primitive kind; the caller owns the result. Kinds that need
// parameters, or whose number differs from their TCKind, have their own case.
CORBA::TypeCode_ptr primitive_tc(CORBA::PrimitiveKind k)
{
    switch (k) {
    case CORBA::pk_string:
        return CORBA::TypeCode::create_string_tc(0);
    case CORBA::pk_wstring:
        return CORBA::TypeCode::create_wstring_tc(0);
    case CORBA::pk_objref:
        return CORBA::TypeCode::create_interface_tc("IDL:omg.org/CORBA/Object:1.0", "Object");
    case CORBA::pk_longlong:
        return CORBA::TypeCode::create_basic_tc(CORBA::tk_longlong);
    case CORBA::pk_ulonglong:
        return CORBA::TypeCode::create_basic_tc(CORBA::tk_ulonglong);
    case CORBA::pk_longdouble:
        return CORBA::TypeCode::create_basic_tc(CORBA::tk_longdouble);
    case CORBA::pk_wchar:
        return CORBA::TypeCode::create_basic_tc(CORBA::tk_wchar);
    // ValueBase is described as a value type with no modifier, no concrete base and no members.
    case CORBA::pk_value_base: {
        CORBA::ValueMemberSeq none;
        return CORBA::TypeCode::create_value_tc("IDL:omg.org/CORBA/ValueBase:1.0", "ValueBase",
                                                CORBA::VM_NONE, CORBA::TypeCode::_nil(), none);
    }
    default:
        // The cast works only where both enums share numbers, from void (1) to Principal (13);
        // pk_long and tk_long are both 3. Past that they part: pk_string is 14, but so is
        // tk_objref. A new kind therefore needs its own case.
        DOVA_ASSERT(k >= CORBA::pk_void && k <= CORBA::pk_Principal);
        return CORBA::TypeCode::create_basic_tc(CORBA::TCKind(k));
    }
}

}  // namespace

PrimitiveDef_impl::PrimitiveDef_impl(CORBA::PrimitiveKind kind)
    : IRObject_impl(CORBA::dk_Primitive), _kind(kind)
{
    _type = primitive_tc(kind);
}

void PrimitiveDef_impl::destroy()
{
    refuse_bad_inv_order(Minor::IrIndestructible, "primitive definitions cannot be destroyed");
}

void PrimitiveDef_impl::deactivate()
{
    DOVA_ASSERT(false);
}

FixedDef_impl::FixedDef_impl() : IRObject_impl(CORBA::dk_Fixed)
{
    _type = CORBA::TypeCode::create_fixed_tc(0, 0);
}

void FixedDef_impl::digits(CORBA::UShort value)
{
    _digits = value;
    _type = CORBA::TypeCode::create_fixed_tc(_digits, _scale);
}

void FixedDef_impl::scale(CORBA::Short value)
{
    _scale = value;
    _type = CORBA::TypeCode::create_fixed_tc(_digits, _scale);
}

// ------------------------------------------------------------ factory

namespace DOVA {

namespace {

PortableServer::POA_ptr repository_poa(PortableServer::POA_ptr root, CORBA::PolicyList &pl)
{
    try {
        // The nil manager makes the ORB create a new one for this POA. If the POA already exists,
        // it is reused with the policies it was created with, and pl has no effect.
        return root->create_POA("_DOVA_IFR", PortableServer::POAManager::_nil(), pl);
    } catch (PortableServer::POA::AdapterAlreadyExists &) {
        return root->find_POA("_DOVA_IFR", false);
    }
}

}  // namespace

CORBA::Repository_ptr create_interface_repository(CORBA::ORB_ptr orb, CORBA::Boolean persistent)
{
    CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(obj.in());
    CORBA::PolicyList pl;
    pl.length(2);
    // The POA serialises requests to the definitions it serves.
    pl[0] = root->create_thread_policy(PortableServer::SINGLE_THREAD_MODEL);
    // The _this() calls on fresh servants depend on this policy to activate them.
    pl[1] = root->create_implicit_activation_policy(PortableServer::IMPLICIT_ACTIVATION);
    PortableServer::POA_var ifr = repository_poa(root.in(), pl);
    PortableServer::POAManager_var mgr = ifr->the_POAManager();
    // Set before the root is built, whose constructor already activates the primitives. The
    // duplicate is needed because ifr releases its own reference on return.
    IRObject_impl::_ifrpoa = PortableServer::POA::_duplicate(ifr.in());

    // The persistent root's POA comes first: a second persistent call is
    // refused before any root or primitive is built.
    PortableServer::POA_var home;
    if (persistent) {
        // Growing the list keeps the thread policy in pl[0]. Implicit activation in pl[1] is
        // overwritten, since it cannot be combined with USER_ID.
        pl.length(3);
        pl[1] = root->create_lifespan_policy(PortableServer::PERSISTENT);
        pl[2] = root->create_id_assignment_policy(PortableServer::USER_ID);
        // Sharing mgr lets the single activate() below open both POAs.
        home = root->create_POA("InterfaceRepository", mgr.in(), pl);
        IRObject_impl::_rootpoa = PortableServer::POA::_duplicate(home.in());
    }

    Repository_impl *r = new Repository_impl;
    CORBA::Repository_ptr result;
    if (persistent) {
        // A fixed object id under a persistent lifespan gives the root the same identity in each
        // run of the server.
        PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId("InterfaceRepository");
        home->activate_object_with_id(oid.in(), r);
        CORBA::Object_var ref = home->id_to_reference(oid.in());
        result = CORBA::Repository::_narrow(ref.in());
    } else {
        result = r->POA_CORBA::Repository::_this();
    }
    // Both branches have activated the root by now, so its POA keeps it alive.
    r->_remove_ref();
    // Comes last because a newly created manager holds requests until activated, so clients cannot
    // reach a root that is still being set up.
    mgr->activate();
    return result;
}

}  // namespace DOVA
