// Abstract interfaces: references that denote an object or a value,
// marshalled as a union on a Boolean (TRUE: an object reference, FALSE: a
// value), and their marshallers CORBA::_stc_AbstractBase and
// CORBA::_stcseq_AbstractBase.
//
// A CORBA::UnknownAbstract holder counts its own references: _duplicate
// adds one to the holder and one to what it holds, release drops one of
// each, and the last release frees the holder (whose destructor drops the
// last inner reference).
#include <dova/value.h>

#include <dova/except.h>
#include <dova/logger.h>
#include <dova/minor.h>
// The one upward include of the layer: an abstract interface may denote an
// object, and the holder duplicates, releases and narrows that reference.
#include <dova/object.h>

#include "objref_seam.h"

// The result can be null: _demarshal() then fails, while _marshal() asserts, since it already has
// an object to write.
CORBA::StaticTypeInfo *DOVA::object_marshaller()
{
    return objref_marshaller();
}

namespace CORBA {

// ----------------------------------------------------------- AbstractBase

AbstractBase::~AbstractBase() {}

// These defaults denote nothing, so an abstract reference that overrides neither this nor
// _to_value() is marshalled like a null value.
Object_ptr AbstractBase::_to_object() { return nullptr; }

ValueBase *AbstractBase::_to_value() { return nullptr; }

void *AbstractBase::_narrow_helper(const char *) { return nullptr; }

// For a holder both counts move together: a new one has count 1 and one inner reference, and after
// one _duplicate it has 2 of each. Anything that is not a holder gets only the object or value
// reference.
AbstractBase *AbstractBase::_duplicate(AbstractBase *a)
{
    if (!a)
        return nullptr;
    if (UnknownAbstract *u = dynamic_cast<UnknownAbstract *>(a))
        u->_ref();
    if (Object_ptr o = a->_to_object())
        Object::_duplicate(o);
    else if (ValueBase *v = a->_to_value())
        v->_add_ref();
    return a;
}

void release(AbstractBase *a)
{
    if (!a)
        return;
    if (UnknownAbstract *u = dynamic_cast<UnknownAbstract *>(a)) {
        // This must come first and a must not be touched after TRUE, because the holder has been
        // deleted. Otherwise the code below drops the one inner reference that _duplicate() added.
        if (u->_unref())
            return;  // the holder and its inner reference are gone
    }
    if (Object_ptr o = a->_to_object())
        CORBA::release(o);
    else if (ValueBase *v = a->_to_value())
        v->_remove_ref();
}

// A null reference has no object, so it goes out as FALSE followed by a null value. An object is
// preferred if both are present.
void AbstractBase::_marshal(DataEncoder &ec, AbstractBase *a)
{
    Object_ptr obj = a ? a->_to_object() : nullptr;
    ValueBase *val = a ? a->_to_value() : nullptr;
    ec.union_begin();
    if (!obj) {
        ec.put_boolean(FALSE);
        _stc_ValueBase->marshal(ec, &val);
    } else {
        StaticTypeInfo *om = DOVA::object_marshaller();
        DOVA_ASSERT(om != nullptr);
        ec.put_boolean(TRUE);
        om->marshal(ec, &obj);
    }
    ec.union_end();
}

// On success the caller owns the reference in a. The parameter is set only after the inner
// reference has been read, so it should be null on entry for a failure to be recognisable.
Boolean AbstractBase::_demarshal(DataDecoder &dc, AbstractBase *&a)
{
    Boolean disc = FALSE;
    if (!dc.union_begin() || !_stc_boolean->demarshal(dc, &disc))
        return FALSE;
    // The discriminator is a whole octet; a 2 would otherwise pass as TRUE in the test below.
    if (disc > 1)
        return dc.refuse(DOVA::Minor::AbstractBadDiscriminator,
                         "abstract interface discriminator neither TRUE nor FALSE");
    if (disc) {
        StaticTypeInfo *om = DOVA::object_marshaller();
        if (!om)
            return FALSE;
        Object_ptr obj = nullptr;
        if (!om->demarshal(dc, &obj)) {
            // A failed demarshal may still have produced a reference, and nobody else would
            // release it.
            if (obj)
                CORBA::release(obj);
            return FALSE;
        }
        // The holder takes over the reference just read, so it is not duplicated.
        a = new UnknownAbstract(obj, nullptr);
    } else {
        ValueBase *v = nullptr;
        if (!_stc_ValueBase->demarshal(dc, &v)) {
            if (v)
                v->_remove_ref();
            return FALSE;
        }
        // A null value becomes a null abstract reference, not a holder around nothing, so callers
        // can simply test the pointer.
        a = v ? new UnknownAbstract(nullptr, v) : nullptr;
    }
    return dc.union_end();
}

// -------------------------------------------------------- UnknownAbstract

UnknownAbstract::UnknownAbstract(Object_ptr obj, ValueBase *val)
    : _obj(obj), _val(val), _count(1)
{
}

UnknownAbstract::~UnknownAbstract() {}

// The reference is only lent: the holder keeps it, and a caller that stores it must duplicate it.
Object_ptr UnknownAbstract::_to_object() { return _obj.in(); }

ValueBase *UnknownAbstract::_to_value() { return _val.in(); }

// Narrowing looks through the holder, so the result belongs to the inner object or value and no
// reference is added here.
void *UnknownAbstract::_narrow_helper(const char *repoid)
{
    if (_obj.in())
        return _obj->_narrow_helper(repoid);
    if (_val.in())
        return _val->_narrow_helper(repoid);
    return nullptr;
}

bool UnknownAbstract::_unref()
{
    if (--_count > 0)
        return false;
    // Holders must therefore be created with new, and no member may be used after this.
    delete this;
    return true;
}

}  // namespace CORBA

// ------------------------------------------------------------ marshallers

namespace {

using CORBA::AbstractBase;
using CORBA::StaticTypeInfo;

// The empty destructor never destroys obj, so a static marshaller stays usable while other static
// objects are torn down at exit. The constexpr constructor allows initialisation before any
// dynamic initialiser runs.
template <class T>
union Immortal {
    T obj;
    constexpr Immortal() : obj() {}
    ~Immortal() {}
};

// A StaticValueType here is the address of a pointer slot: create() and copy() allocate the slot
// itself, and the slot owns one reference or is null.
class TCAbstractBase : public StaticTypeInfo {
public:
    constexpr TCAbstractBase() {}
    StaticValueType create() override { return new AbstractBase *(nullptr); }
    StaticValueType copy(const StaticValueType v) override
    {
        return new AbstractBase *(AbstractBase::_duplicate(*static_cast<AbstractBase *const *>(v)));
    }
    void assign(StaticValueType dst, const StaticValueType src) override
    {
        *static_cast<AbstractBase **>(dst) =
            AbstractBase::_duplicate(*static_cast<AbstractBase *const *>(src));
    }
    void free(StaticValueType v) override
    {
        release(v);
        delete static_cast<AbstractBase **>(v);
    }
    void release(StaticValueType v) override
    {
        AbstractBase *&p = *static_cast<AbstractBase **>(v);
        AbstractBase *old = p;
        // The slot is emptied before the reference is dropped, so a destructor that reaches it
        // again finds null, and a repeated release does nothing.
        p = nullptr;
        CORBA::release(old);
    }
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        AbstractBase *&p = *static_cast<AbstractBase **>(v);
        // _demarshal() leaves p alone on early failures; clearing it first means the slot
        // afterwards holds either null or a reference it owns.
        p = nullptr;
        return AbstractBase::_demarshal(dc, p);
    }
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        AbstractBase::_marshal(ec, *static_cast<AbstractBase **>(v));
    }
    CORBA::TypeCode_ptr typecode() override { return CORBA::_tc_AbstractBase; }
};

typedef IfaceSequenceTmpl<ObjVar<AbstractBase>, AbstractBase *> AbstractSeqTmpl;

Immortal<TCAbstractBase> stc_abstract;

}  // namespace

namespace CORBA {
StaticTypeInfo *_stc_AbstractBase = &stc_abstract.obj;
}

namespace {
struct SeqAbstractBase : public DOVA::TCSeqRef<AbstractSeqTmpl> {
    // Passes the address of _stc_AbstractBase, not its value: the address is a constant, while
    // reading the non-const pointer would not be allowed in constant initialisation.
    constexpr SeqAbstractBase()
        : DOVA::TCSeqRef<AbstractSeqTmpl>(&CORBA::_stc_AbstractBase, &CORBA::_tc_AbstractBase)
    {
    }
};
Immortal<SeqAbstractBase> stcseq_abstract;
}  // namespace

namespace CORBA {
StaticTypeInfo *_stcseq_AbstractBase = &stcseq_abstract.obj;
}
