// CORBA::ValueBase marshalling, copying and reference counting, value
// factories with their registry, and the value marshallers
// CORBA::_stc_ValueBase and CORBA::_stcseq_ValueBase.
#include <dova/value.h>

#include <dova/cdr.h>
#include <dova/except.h>
#include <dova/logger.h>
#include <dova/minor.h>

#include <map>
#include <string>

#include "peer_limits.h"

namespace CORBA {

namespace {

// Nesting of values being read on this thread; a peer cannot make the
// recursion through _demarshal_members grow beyond the nesting limit.
thread_local ULong value_depth = 0;

struct DepthGuard {
    bool ok;
    DepthGuard() : ok(value_depth < DOVA::limits().nesting) { ++value_depth; }
    ~DepthGuard() { --value_depth; }
};

}  // namespace

// -------------------------------------------------------------- ValueBase

ValueBase::~ValueBase() {}

void *ValueBase::_narrow_helper(const char *) { return nullptr; }

void ValueBase::_get_marshal_info(std::vector<std::string> &, Boolean &)
{
    // A value class must name its repository ids.
    ::dova_assert(__FILE__, __LINE__);
}

void ValueBase::_marshal_members(DataEncoder &) { ::dova_assert(__FILE__, __LINE__); }

Boolean ValueBase::_demarshal_members(DataDecoder &)
{
    ::dova_assert(__FILE__, __LINE__);
    return FALSE;
}

Long ValueBase::_count_refs(std::set<ValueBase *> *) { return 0; }

void ValueBase::_release_members() {}

void ValueBase::_marshal(DataEncoder &ec, ValueBase *v)
{
    if (!v) {
        ec.value_ref(0);
        return;
    }
    DataEncoder::ValueState *vs = ec.valuestate();
    DOVA_ASSERT(vs != nullptr);
    std::map<ValueBase *, Long>::const_iterator it = vs->visited.find(v);
    if (it != vs->visited.end()) {
        ec.value_ref(it->second);
        return;
    }
    std::vector<std::string> ids;
    Boolean chunked = FALSE;
    v->_get_marshal_info(ids, chunked);
    Long id = 0;
    ec.value_begin("", ids, chunked != FALSE, id, vs);
    // Recorded before the members, so a member that refers back (a cycle)
    // becomes an indirection.
    vs->visited[v] = id;
    v->_marshal_members(ec);
    ec.value_end(id, vs);
}

Boolean ValueBase::_demarshal(DataDecoder &dc, ValueBase *&v, const std::string &repoid)
{
    DataDecoder::ValueState *vs = dc.valuestate();
    if (!vs)
        return FALSE;
    DepthGuard depth;
    if (!depth.ok)
        return FALSE;
    std::string url;
    std::vector<std::string> ids;
    Long id = 0;
    bool is_ref = false;
    if (!dc.value_begin(url, ids, id, is_ref, vs))
        return FALSE;
    if (is_ref) {
        if (id == 0) {
            v = nullptr;
            return TRUE;
        }
        std::map<Long, ValueBase *>::const_iterator it = vs->visited.find(id);
        if (it == vs->visited.end())
            return dc.refuse(DOVA::Minor::CdrBadIndirection,
                             "value indirection to no value read before");
        v = it->second;
        v->_add_ref();
        return TRUE;
    }
    ValueBase *nv = _create(ids, repoid);
    if (!nv)
        return FALSE;
    // Recorded before the members, so indirections inside them resolve.
    vs->visited[id] = nv;
    v = nv;
    try {
        if (!nv->_demarshal_members(dc))
            return FALSE;
    } catch (...) {
        // A nested value without a factory (or whatever else a member
        // raises): the caller never gets this value, so it is freed here;
        // so that no indirection can reach it or what it held, the values
        // whose headers follow its own are forgotten.
        vs->visited.erase(vs->visited.lower_bound(id), vs->visited.end());
        v = nullptr;
        nv->_remove_ref();
        throw;
    }
    return dc.value_end(id, vs);
}

ValueBase *ValueBase::_create(const std::vector<std::string> &repoids,
                              const std::string &repoid)
{
    auto make = [](const std::string &id, ValueBase *&out) {
        ValueFactoryBase_var f = DOVA::lookup_value_factory(id.c_str());
        if (!f.in())
            return false;
        out = f->create_for_unmarshal();
        return true;
    };
    ValueBase *v = nullptr;
    if (repoids.empty()) {
        if (make(repoid, v))
            return v;
    } else {
        for (const std::string &id : repoids)
            if (make(id, v))
                return v;
    }
    throw MARSHAL(DOVA::Minor::NoValueFactory, COMPLETED_NO);
}

ValueBase *ValueBase::_copy_value()
{
    DOVA::CDREncoder ec(new Buffer, true, DefaultEndian);
    DOVA::CDRDecoder dc(ec.buffer(), false, ec.byteorder(), ec.converter(), false);
    DataEncoder::ValueState evs;
    DataDecoder::ValueState dvs;
    ec.valuestate(&evs, false);
    dc.valuestate(&dvs, false);

    std::vector<std::string> ids;
    Boolean chunked = FALSE;
    _get_marshal_info(ids, chunked);
    DOVA_ASSERT(!ids.empty());
    _marshal(ec, this);
    ValueBase *res = nullptr;
    if (!_demarshal(dc, res, ids[0]))
        ::dova_assert(__FILE__, __LINE__);
    return res;
}

// ------------------------------------------------------ reference counts

DefaultValueRefCountBase::~DefaultValueRefCountBase() {}

void DefaultValueRefCountBase::_add_ref() { _ref(); }

ULong DefaultValueRefCountBase::_refcount_value() { return ULong(_refcnt()); }

void DefaultValueRefCountBase::_remove_ref()
{
    if (!_check_nothrow())
        return;
    if (_deref()) {
        delete this;
        return;
    }
    if (_destructing)
        return;
    if (_count_refs(nullptr) == -1) {
        // Held only through a cycle: keep this value alive while its
        // members drop their references (which come back here), then free
        // it whatever its count.
        _add_ref();
        _release_members();
        delete this;
    }
}

SimpleValueRefCountBase::~SimpleValueRefCountBase() {}

void SimpleValueRefCountBase::_add_ref() { _ref(); }

ULong SimpleValueRefCountBase::_refcount_value() { return ULong(_refcnt()); }

void SimpleValueRefCountBase::_remove_ref()
{
    if (_deref())
        delete this;
}

// -------------------------------------------------------- value factories

ValueFactoryBase::~ValueFactoryBase() {}

void ValueFactoryBase::_add_ref() { _ref(); }

void ValueFactoryBase::_remove_ref()
{
    if (_deref())
        delete this;
}

void *ValueFactoryBase::_narrow_helper(const char *) { return nullptr; }

}  // namespace CORBA

// --------------------------------------------------------------- registry

namespace DOVA {

namespace {

typedef std::map<std::string, ValueVar<CORBA::ValueFactoryBase> > FactoryMap;

// Built on first use, so registration from any load-time code is safe.
FactoryMap &factories()
{
    static FactoryMap m;
    return m;
}

}  // namespace

CORBA::ValueFactoryBase *register_value_factory(const char *repoid, CORBA::ValueFactoryBase *f)
{
    if (!repoid || !f)
        throw CORBA::BAD_PARAM(DOVA::Minor::ValueFactoryFailure, CORBA::COMPLETED_NO);
    f->_add_ref();
    ValueVar<CORBA::ValueFactoryBase> &slot = factories()[repoid];
    CORBA::ValueFactoryBase *old = slot._retn();
    slot = f;
    return old;
}

void unregister_value_factory(const char *repoid)
{
    if (repoid)
        factories().erase(repoid);
}

CORBA::ValueFactoryBase *lookup_value_factory(const char *repoid)
{
    if (!repoid)
        return nullptr;
    FactoryMap::iterator it = factories().find(repoid);
    if (it == factories().end() || !it->second.in())
        return nullptr;
    it->second->_add_ref();
    return it->second.in();
}

void clear_value_factories()
{
    // Moved out first: a factory's destructor may register or unregister.
    FactoryMap old;
    old.swap(factories());
}

}  // namespace DOVA

// ------------------------------------------------------------ marshallers

namespace {

using CORBA::StaticTypeInfo;
using CORBA::ValueBase;

template <class T>
union Immortal {
    T obj;
    constexpr Immortal() : obj() {}
    ~Immortal() {}
};

class TCValueBase : public StaticTypeInfo {
public:
    constexpr TCValueBase() {}
    StaticValueType create() override { return new ValueBase *(nullptr); }
    StaticValueType copy(const StaticValueType v) override
    {
        ValueBase *p = *static_cast<ValueBase *const *>(v);
        if (p)
            p->_add_ref();
        return new ValueBase *(p);
    }
    void assign(StaticValueType dst, const StaticValueType src) override
    {
        ValueBase *p = *static_cast<ValueBase *const *>(src);
        if (p)
            p->_add_ref();
        *static_cast<ValueBase **>(dst) = p;
    }
    void free(StaticValueType v) override
    {
        release(v);
        delete static_cast<ValueBase **>(v);
    }
    void release(StaticValueType v) override
    {
        ValueBase *&p = *static_cast<ValueBase **>(v);
        ValueBase *old = p;
        p = nullptr;
        if (old)
            old->_remove_ref();
    }
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        ValueBase *&p = *static_cast<ValueBase **>(v);
        p = nullptr;
        return ValueBase::_demarshal(dc, p, "IDL:omg.org/CORBA/ValueBase:1.0");
    }
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        ValueBase::_marshal(ec, *static_cast<ValueBase **>(v));
    }
    CORBA::TypeCode_ptr typecode() override { return CORBA::_tc_ValueBase; }
};

typedef IfaceSequenceTmpl<ValueVar<ValueBase>, ValueBase *> ValueSeqTmpl;

Immortal<TCValueBase> stc_valuebase;

}  // namespace

namespace CORBA {
StaticTypeInfo *_stc_ValueBase = &stc_valuebase.obj;
}

namespace {
struct SeqValueBase : public DOVA::TCSeqRef<ValueSeqTmpl> {
    constexpr SeqValueBase() : DOVA::TCSeqRef<ValueSeqTmpl>(&CORBA::_stc_ValueBase,
                                                            &CORBA::_tc_ValueBase)
    {
    }
};
Immortal<SeqValueBase> stcseq_valuebase;
}  // namespace

namespace CORBA {
StaticTypeInfo *_stcseq_ValueBase = &stcseq_valuebase.obj;
}
