// DynAny_impl (cursor, insert and get families, component ownership), the
// factory and its registration with the ORB.
#include "dynany_impl.h"

#include <cstring>
#include <ostream>

#include <dova/logger.h>
#include <dova/static.h>

#include "orb_services.h"

namespace DOVA {

using CORBA::Any;
using CORBA::Boolean;
using CORBA::Long;
using CORBA::TypeCode_ptr;
using CORBA::TypeCode_var;
using CORBA::ULong;
using DynamicAny::DynAny_ptr;

// ------------------------------------------------------------ walk helpers

void dynany_refuse(bool construct, const char *why)
{
    // Logged before the throw because neither exception carries the reason. This function never
    // returns: construct picks the exception for a DynAny being made, otherwise the one for an
    // existing DynAny being given a value.
    if (Logger::IsLogged(Logger::Warning))
        Logger::Stream(Logger::Warning) << "Warning: DynAny: " << why << std::endl;
    if (construct)
        throw InconsistentTypeCode();
    throw TypeMismatch();
}

void dynany_whole_copy(const Any &value, Any &out, bool construct)
{
    // A copy of its own, read from the start, so a caller's Any in the
    // middle of a read or a write is neither trusted nor disturbed.
    Any src(value);
    src.rewind();
    TypeCode_var t = value.type();
    dynany_check(src.any_get(out, CORBA::TRUE), construct, "the Any holds no complete value");
    try {
        // Gives the copy the caller's own TypeCode again. A system exception from this step is
        // turned into the user exception that DynAny's callers expect.
        out.type(t);
    } catch (const CORBA::SystemException &) {
        dynany_refuse(construct, "the Any's value does not fit its TypeCode");
    }
}

// Unlike dynany_whole_copy, makes no private copy and does not rewind: it reads from wherever src
// stands, so the caller must have src placed at the element it wants.
void dynany_read_element(const Any &src, TypeCode_ptr t, Any &out, bool construct)
{
    dynany_check(src.any_get(out, CORBA::TRUE), construct, "an element cannot be read");
    try {
        out.type(t);
    } catch (const CORBA::SystemException &) {
        dynany_refuse(construct, "an element does not fit its declared TypeCode");
    }
}

// ------------------------------------------------------------ DynAny_impl

DynAny_impl::DynAny_impl() : _index(0), _creation_given_up(false), _is_component(false) {}

DynAny_impl::~DynAny_impl()
{
    // Components still held lose their creation reference with their
    // parent; those referenced elsewhere live on.
    drop_from(0);
}

// Gives null for nil and also for a DynAny that is not a DynAny_impl, so callers must test the
// result before touching the private state.
DynAny_impl *DynAny_impl::impl(DynAny_ptr d)
{
    return d ? dynamic_cast<DynAny_impl *>(d) : nullptr;
}

// Hook run by seek, next, current_component and cursor_target before a component is used; here it
// has nothing to do. An override may move _index or replace the component, so its callers read
// both again afterwards.
void DynAny_impl::update_element(Long) {}

ULong DynAny_impl::ncomp() { return ULong(_elements.size()); }

// Borrowed, not duplicated, and the index is not tested: callers compare it with ncomp() first.
DynAny_ptr DynAny_impl::comp(ULong i) { return _elements[i].in(); }

void DynAny_impl::release_creation()
{
    if (_creation_given_up)
        return;
    // Set before the release, since the release may delete this object and no member may be
    // touched after it. The flag also makes the creation reference go only once.
    _creation_given_up = true;
    CORBA::release(static_cast<CORBA::Object_ptr>(this));  // may delete this
}

void DynAny_impl::give_up(DynAny_ptr c)
{
    if (DynAny_impl *d = impl(c))
        d->release_creation();
}

// Takes over the caller's reference to c. The component mark turns a client's destroy() on it into
// a no-op, leaving its creation reference to be given up by the parent.
void DynAny_impl::adopt(DynAny_ptr c)
{
    if (DynAny_impl *d = impl(c))
        d->_is_component = true;
    _elements.push_back(DynamicAny::DynAny_var(c));
}

void DynAny_impl::set_comp(ULong i, DynAny_ptr c)
{
    if (DynAny_impl *d = impl(c))
        d->_is_component = true;
    // The old component is moved to a local, so the slot holds the new one before anything is
    // deleted. A component from make_of_kind has two references: give_up drops the creation one
    // and old's destructor the other. If a client holds a third, the object lives on. The index
    // must be below the size of _elements.
    DynamicAny::DynAny_var old(_elements[i]._retn());
    _elements[i] = c;
    give_up(old);
}

void DynAny_impl::drop_from(ULong n)
{
    // Taken out of the list first: giving up a component may delete it,
    // and nothing of it may stay reachable from here.
    std::vector<DynamicAny::DynAny_var> dropped;
    // Keeps the first n components: with five held and n = 2, those at 4, 3 and 2 go, in that
    // order. With n at or above the size nothing happens. _retn empties the slot, so pop_back
    // releases nothing.
    while (_elements.size() > n) {
        dropped.push_back(DynamicAny::DynAny_var(_elements.back()._retn()));
        _elements.pop_back();
    }
    for (DynamicAny::DynAny_var &c : dropped)
        give_up(c);
}

TypeCode_ptr DynAny_impl::type() { return CORBA::TypeCode::_duplicate(_type); }

// The value travels through an Any, so the two DynAnys share no components afterwards. from_any
// may still refuse a type that passed the equivalence test here.
void DynAny_impl::assign(DynAny_ptr other)
{
    if (!other)
        throw TypeMismatch();
    TypeCode_var t = other->type();
    if (!t->equivalent(_type))
        throw TypeMismatch();
    CORBA::Any_var a = other->to_any();
    from_any(*a);
}

// Compares the two values written out as Anys, so cursor positions play no part. Nil is unequal
// and raises nothing.
Boolean DynAny_impl::equal(DynAny_ptr other)
{
    if (!other)
        return CORBA::FALSE;
    CORBA::Any_var a = to_any();
    CORBA::Any_var b = other->to_any();
    return *a == *b;
}

void DynAny_impl::destroy()
{
    // A second destroy, or one of a component (its parent owns it), would
    // give up a reference this object no longer holds: it does nothing.
    // The components go with the object itself, when its last reference
    // does: until then a reference held elsewhere still sees a whole value.
    if (_creation_given_up || _is_component)
        return;
    release_creation();
}

DynAny_ptr DynAny_impl::copy()
{
    CORBA::Any_var a = to_any();
    // to_any has just made a fresh Any, so the factory's extra whole copy is not needed. The
    // result is a DynAny in its own right, even when this one is a component, and its owner must
    // destroy it.
    return make_dyn_any(*a);
}

// ------------------------------------------------------------ cursor

Boolean DynAny_impl::seek(Long index)
{
    // The hook runs before the count is read, as it may change the components. With three
    // components, seek(2) sets the position to 2 and returns TRUE; seek(3) or a negative index
    // sets it to -1 and returns FALSE.
    if (index >= 0) {
        update_element(index);
        if (ULong(index) < ncomp()) {
            _index = index;
            return CORBA::TRUE;
        }
    }
    _index = -1;
    return CORBA::FALSE;
}

void DynAny_impl::rewind() { seek(0); }

Boolean DynAny_impl::next()
{
    // Both sides are widened to a signed type: the sum cannot overflow, and -1 is not turned into
    // a huge unsigned number. From -1 with three components, 0 >= 3 fails and the position becomes
    // 0.
    if (CORBA::LongLong(_index) + 1 >= CORBA::LongLong(ncomp()))
        return CORBA::FALSE;
    ++_index;
    update_element(_index);
    return CORBA::TRUE;
}

ULong DynAny_impl::component_count() { return ncomp(); }

DynAny_ptr DynAny_impl::current_component()
{
    // No position means two things: a DynAny without components raises TypeMismatch, while one
    // that has components but stands at -1 gives nil.
    if (_index < 0) {
        if (component_count() == 0)
            throw TypeMismatch();
        return DynamicAny::DynAny::_nil();
    }
    update_element(_index);
    if (_index < 0 || ULong(_index) >= ncomp())
        return DynamicAny::DynAny::_nil();
    // The caller gets its own reference and must release it; the creation reference stays with the
    // parent.
    return DynamicAny::DynAny::_duplicate(comp(ULong(_index)));
}

// ------------------------------------------------------------ insert family

DynAny_ptr DynAny_impl::cursor_target()
{
    // The way in for both the insert and get families. The pointer returned is borrowed, so
    // callers neither release it nor keep it.
    if (_index < 0)
        throw TypeMismatch();
    update_element(_index);
    // The hook may have moved the position or replaced the component.
    if (_index < 0 || ULong(_index) >= ncomp() || !comp(ULong(_index)))
        throw TypeMismatch();
    return comp(ULong(_index));
}

// Builds an Any of the component's declared type, lets put fill it, and hands it to the
// component's from_any. The component changes only in that last step, so a refused insert leaves
// it as it was. put gets the unaliased type and returns false for a type mismatch; for another
// error it throws by itself.
template <class Put>
void DynAny_impl::insert_with(Put put)
{
    DynAny_ptr c = cursor_target();
    TypeCode_var t = c->type();
    Any a;
    a.set_type(t);
    if (!put(a, t->unalias()))
        throw TypeMismatch();
    c->from_any(a);
}

// expr uses the names a and v, which the macro supplies, and its false result becomes TypeMismatch
// in insert_with.
#define DOVA_DYNANY_INSERT(name, T, expr)                                  \
    void DynAny_impl::name(T v)                                            \
    {                                                                      \
        insert_with([&](Any &a, TypeCode_ptr) -> bool { return expr; });   \
    }

// Boolean, Octet, Char and WChar need the from_ wrappers, because C++ overloading may not tell
// these types apart. insert_typecode tests v first, so a null TypeCode ends as TypeMismatch
// without reaching insert.
DOVA_DYNANY_INSERT(insert_boolean, Boolean, a.insert(Any::from_boolean(v)))
DOVA_DYNANY_INSERT(insert_octet, CORBA::Octet, a.insert(Any::from_octet(v)))
DOVA_DYNANY_INSERT(insert_char, CORBA::Char, a.insert(Any::from_char(v)))
DOVA_DYNANY_INSERT(insert_wchar, CORBA::WChar, a.insert(Any::from_wchar(v)))
DOVA_DYNANY_INSERT(insert_short, CORBA::Short, a.insert(v))
DOVA_DYNANY_INSERT(insert_ushort, CORBA::UShort, a.insert(v))
DOVA_DYNANY_INSERT(insert_long, Long, a.insert(v))
DOVA_DYNANY_INSERT(insert_ulong, ULong, a.insert(v))
DOVA_DYNANY_INSERT(insert_longlong, CORBA::LongLong, a.insert(v))
DOVA_DYNANY_INSERT(insert_ulonglong, CORBA::ULongLong, a.insert(v))
DOVA_DYNANY_INSERT(insert_float, CORBA::Float, a.insert(v))
DOVA_DYNANY_INSERT(insert_double, CORBA::Double, a.insert(v))
DOVA_DYNANY_INSERT(insert_longdouble, CORBA::LongDouble, a.insert(v))
DOVA_DYNANY_INSERT(insert_reference, CORBA::Object_ptr, a.insert(Any::from_object(v, "")))
DOVA_DYNANY_INSERT(insert_typecode, TypeCode_ptr, v && a.insert(v))
DOVA_DYNANY_INSERT(insert_any, const Any &, a.insert(v))
DOVA_DYNANY_INSERT(insert_abstract, CORBA::AbstractBase *, a.insert(v))
#undef DOVA_DYNANY_INSERT

void DynAny_impl::insert_string(const char *v)
{
    // Throws from inside the lambda, since returning false could only mean TypeMismatch. A bound
    // of 0 means unbounded. With a bound of 5, "abcde" fits and "abcdef" raises InvalidValue; the
    // terminating zero does not count. Null is taken as an empty string.
    insert_with([&](Any &a, TypeCode_ptr u) -> bool {
        if (u->kind() != CORBA::tk_string)
            throw TypeMismatch();
        const char *s = v ? v : "";
        if (u->length() != 0 && std::strlen(s) > u->length())
            throw InvalidValue();
        return a.insert(Any::from_string(s, u->length()));
    });
}

void DynAny_impl::insert_wstring(const CORBA::WChar *v)
{
    // Same rules as insert_string, with the length counted up to the terminating zero.
    insert_with([&](Any &a, TypeCode_ptr u) -> bool {
        if (u->kind() != CORBA::tk_wstring)
            throw TypeMismatch();
        static const CORBA::WChar empty[1] = {0};
        const CORBA::WChar *s = v ? v : empty;
        size_t n = 0;
        while (s[n])
            ++n;
        if (u->length() != 0 && n > u->length())
            throw InvalidValue();
        return a.insert(Any::from_wstring(s, u->length()));
    });
}

void DynAny_impl::insert_dyn_any(DynAny_ptr v)
{
    // Tested before to_any, so no value is written out for nothing. The Any then goes through
    // insert_any: it becomes the content of a component of type any and does not replace the
    // component itself.
    if (_index < 0 || !v)
        throw TypeMismatch();
    CORBA::Any_var a = v->to_any();
    insert_any(*a);
}

void DynAny_impl::insert_val(CORBA::ValueBase *v)
{
    DynAny_ptr c = cursor_target();
    TypeCode_var t = c->type();
    CORBA::TCKind k = t->unalias()->kind();
    if (k != CORBA::tk_value && k != CORBA::tk_value_box)
        throw TypeMismatch();
    Any a;
    // sa refers to the local v by address, so it must be used before this function returns.
    CORBA::StaticAny sa(CORBA::_stc_ValueBase, &v);
    // A value of another type than the component's is refused by the
    // static road's type test (or by the component's own from_any).
    bool ok;
    try {
        ok = a.from_static_any(sa, t);
    } catch (const CORBA::SystemException &) {
        ok = false;
    }
    if (!ok)
        throw TypeMismatch();
    c->from_any(a);
}

// ------------------------------------------------------------ get family

Any *DynAny_impl::get_value_any(TypeCode_var *ctype)
{
    // Gives the component's value as a new Any that the caller owns. ctype, when asked for,
    // receives the declared type, aliases included, so callers unalias it before looking at its
    // kind.
    DynAny_ptr c = cursor_target();
    if (ctype)
        *ctype = c->type();
    return c->to_any();
}

// The Any is a temporary freed on return, which suits these types because v is a plain copy of the
// value.
#define DOVA_DYNANY_GET(name, T, init, extract)     \
    T DynAny_impl::name()                           \
    {                                               \
        CORBA::Any_var a = get_value_any();         \
        T v = init;                                 \
        if (!(extract))                             \
            throw TypeMismatch();                   \
        return v;                                   \
    }

DOVA_DYNANY_GET(get_boolean, Boolean, 0, *a >>= Any::to_boolean(v))
DOVA_DYNANY_GET(get_octet, CORBA::Octet, 0, *a >>= Any::to_octet(v))
DOVA_DYNANY_GET(get_char, CORBA::Char, 0, *a >>= Any::to_char(v))
DOVA_DYNANY_GET(get_wchar, CORBA::WChar, 0, *a >>= Any::to_wchar(v))
DOVA_DYNANY_GET(get_short, CORBA::Short, 0, *a >>= v)
DOVA_DYNANY_GET(get_ushort, CORBA::UShort, 0, *a >>= v)
DOVA_DYNANY_GET(get_long, Long, 0, *a >>= v)
DOVA_DYNANY_GET(get_ulong, ULong, 0, *a >>= v)
DOVA_DYNANY_GET(get_longlong, CORBA::LongLong, 0, *a >>= v)
DOVA_DYNANY_GET(get_ulonglong, CORBA::ULongLong, 0, *a >>= v)
DOVA_DYNANY_GET(get_float, CORBA::Float, 0, *a >>= v)
DOVA_DYNANY_GET(get_double, CORBA::Double, 0, *a >>= v)
DOVA_DYNANY_GET(get_longdouble, CORBA::LongDouble, 0, *a >>= v)
#undef DOVA_DYNANY_GET

char *DynAny_impl::get_string()
{
    // The bound for the extraction comes from the component's type, so the kind must be tested
    // before length() is asked for. The extracted pointer belongs to the temporary Any, hence the
    // string_dup; the caller frees the result.
    TypeCode_var t;
    CORBA::Any_var a = get_value_any(&t);
    TypeCode_ptr u = t->unalias();
    if (u->kind() != CORBA::tk_string)
        throw TypeMismatch();
    const char *s = nullptr;
    if (!(*a >>= Any::to_string(s, u->length())))
        throw TypeMismatch();
    return CORBA::string_dup(s);
}

CORBA::WChar *DynAny_impl::get_wstring()
{
    // Works as get_string does: kind first, then the bound, then a copy that outlives the
    // temporary Any.
    TypeCode_var t;
    CORBA::Any_var a = get_value_any(&t);
    TypeCode_ptr u = t->unalias();
    if (u->kind() != CORBA::tk_wstring)
        throw TypeMismatch();
    const CORBA::WChar *s = nullptr;
    if (!(*a >>= Any::to_wstring(s, u->length())))
        throw TypeMismatch();
    return CORBA::wstring_dup(s);
}

CORBA::Object_ptr DynAny_impl::get_reference()
{
    CORBA::Any_var a = get_value_any();
    CORBA::Object_ptr o = nullptr;
    if (!(*a >>= Any::to_object(o)))
        throw TypeMismatch();
    return o;  // the extraction's own duplicate
}

TypeCode_ptr DynAny_impl::get_typecode()
{
    CORBA::Any_var a = get_value_any();
    TypeCode_ptr t = nullptr;
    if (!(*a >>= t))
        throw TypeMismatch();
    // The extracted TypeCode is still the Any's, so the caller is given its own reference before
    // the Any goes.
    return CORBA::TypeCode::_duplicate(t);
}

Any *DynAny_impl::get_any()
{
    CORBA::Any_var a = get_value_any();
    const Any *in = nullptr;
    if (!(*a >>= in) || !in)
        throw TypeMismatch();
    // in points into the temporary Any, so its content is copied out for the caller to own.
    return new Any(*in);
}

// The new DynAny is built from a copy: changes to it do not reach this component until it is put
// back with insert_dyn_any. The caller must destroy it.
DynAny_ptr DynAny_impl::get_dyn_any()
{
    CORBA::Any_var a = get_any();
    return _factory()->create_dyn_any(*a);
}

CORBA::ValueBase *DynAny_impl::get_val()
{
    // The reverse of insert_val: only value and value box components are taken, and a system
    // exception during the conversion counts as a type mismatch.
    TypeCode_var t;
    CORBA::Any_var a = get_value_any(&t);
    CORBA::TCKind k = t->unalias()->kind();
    if (k != CORBA::tk_value && k != CORBA::tk_value_box)
        throw TypeMismatch();
    CORBA::ValueBase *v = nullptr;
    CORBA::StaticAny sa(CORBA::_stc_ValueBase, &v);
    bool ok;
    try {
        ok = a->to_static_any(sa, t);
    } catch (const CORBA::SystemException &) {
        ok = false;
    }
    if (!ok)
        throw TypeMismatch();
    return v;
}

CORBA::AbstractBase *DynAny_impl::get_abstract()
{
    CORBA::Any_var a = get_value_any();
    CORBA::AbstractBase *ab = nullptr;
    if (!(*a >>= Any::to_abstract_base(ab)))
        throw TypeMismatch();
    return ab;
}

// ------------------------------------------------------------ factory

namespace {

DynAnyFactory_impl *the_factory()
{
    // One for the process, never freed: every DynAny and the ORB's initial
    // reference share it.
    static DynAnyFactory_impl *const f = new DynAnyFactory_impl;
    return f;
}

CORBA::Object_ptr make_factory_reference()
{
    // Duplicated, so that a caller releasing its reference does not use up the one that keeps the
    // shared factory alive.
    return DynamicAny::DynAnyFactory::_duplicate(the_factory());
}

// The ORB makes "DynAnyFactory" through this maker, set when the library
// loads (the maker slot is constant-initialised, so no order matters).
struct RegisterFactory {
    RegisterFactory() { ServiceMakers::dynany_factory = &make_factory_reference; }
};
// Exists for its constructor, which fills the maker slot during static initialisation.
RegisterFactory register_factory;

// From is either const Any & or TypeCode_ptr and selects the constructor of each class. Callers
// name it explicitly, as deduction would pass the Any by value. k is the unaliased kind, while
// from keeps its aliases, so the new DynAny reports the type it was given.
template <class From>
DynAny_ptr make_of_kind(CORBA::TCKind k, From from)
{
    DynAny_impl *d = nullptr;
    switch (k) {
    case CORBA::tk_null:
    case CORBA::tk_void:
    case CORBA::tk_short:
    case CORBA::tk_long:
    case CORBA::tk_ushort:
    case CORBA::tk_ulong:
    case CORBA::tk_float:
    case CORBA::tk_double:
    case CORBA::tk_boolean:
    case CORBA::tk_char:
    case CORBA::tk_octet:
    case CORBA::tk_any:
    case CORBA::tk_TypeCode:
    case CORBA::tk_objref:
    case CORBA::tk_string:
    case CORBA::tk_longlong:
    case CORBA::tk_ulonglong:
    case CORBA::tk_longdouble:
    case CORBA::tk_wchar:
    case CORBA::tk_wstring:
        // The kinds above are the same as those in basic_kind in dynany_basic.cc. One added only
        // here would still be refused by DynBasic_impl's constructor.
        d = new DynBasic_impl(from);
        break;
    case CORBA::tk_fixed:
        d = new DynFixed_impl(from);
        break;
    case CORBA::tk_enum:
        d = new DynEnum_impl(from);
        break;
    case CORBA::tk_struct:
    case CORBA::tk_except:
        d = new DynStruct_impl(from);
        break;
    case CORBA::tk_union:
        d = new DynUnion_impl(from);
        break;
    case CORBA::tk_sequence:
        d = new DynSequence_impl(from);
        break;
    case CORBA::tk_array:
        d = new DynArray_impl(from);
        break;
    case CORBA::tk_value:
        d = new DynValue_impl(from);
        break;
    case CORBA::tk_value_box:
        d = new DynValueBox_impl(from);
        break;
    default:
        throw InconsistentTypeCode();
    }
    // The object keeps its creation reference and the caller gets a second one. destroy() gives up
    // the first and the caller's release the second, and only then is the object deleted.
    return DynamicAny::DynAny::_duplicate(d);
}

}  // namespace

// Borrowed: no reference is added, so callers must not release it.
DynamicAny::DynAnyFactory_ptr DynAny_impl::_factory() { return the_factory(); }

DynAny_ptr make_dyn_any(const Any &value)
{
    TypeCode_var t = value.type();
    return make_of_kind<const Any &>(t->unalias()->kind(), value);
}

DynAny_ptr make_dyn_any(TypeCode_ptr type)
{
    // Tested here because the kind is asked of the TypeCode before any constructor sees it.
    if (!type)
        throw InconsistentTypeCode();
    return make_of_kind<TypeCode_ptr>(type->unalias()->kind(), type);
}

DynAnyFactory_impl::DynAnyFactory_impl() {}
DynAnyFactory_impl::~DynAnyFactory_impl() {}

DynAny_ptr DynAnyFactory_impl::create_dyn_any(const Any &value)
{
    // The caller's Any may be half read, so a complete copy is taken first; a value that cannot be
    // read whole raises InconsistentTypeCode.
    Any whole;
    dynany_whole_copy(value, whole, true);
    return make_dyn_any(whole);
}

DynAny_ptr DynAnyFactory_impl::create_dyn_any_from_type_code(TypeCode_ptr type)
{
    return make_dyn_any(type);
}

}  // namespace DOVA
