// CORBA::ValueBase marshalling, copying and reference counting, value
// factories with their registry, and the value marshallers
// CORBA::_stc_ValueBase and CORBA::_stcseq_ValueBase.
#include <dova/value.h>

#include <dova/cdr.h>
#include <dova/except.h>
#include <dova/logger.h>
#include <dova/minor.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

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

void ValueBase::_get_value_members(std::vector<ValueBase *> &) {}

}  // namespace CORBA

namespace {

// Raised whenever a value gains a reference; a cycle test's findings hold
// for the epoch they were made in.
std::atomic<CORBA::ULongLong> graph_epoch{1};
// Groups handed out by cycle tests (0: none).
std::atomic<CORBA::ULongLong> next_group{1};

// Deletions and releases under way on this thread, and the values whose
// deletion waits for the outermost of them.
thread_local int release_depth = 0;
thread_local std::vector<CORBA::ValueBase *> pending_deletes;
// The next _remove_ref drops a reference that a holder has just taken over
// (release_passed_value): the value stays held, no cycle test is needed.
thread_local bool passed_on = false;
// The values of the cycle the last test on this thread found unreachable,
// the tested value first.
thread_local std::vector<CORBA::ValueBase *> cycle_garbage;

}  // namespace

void DOVA::value_graph_grew() { graph_epoch.fetch_add(1, std::memory_order_relaxed); }

void DOVA::release_passed_value(CORBA::ValueBase *v)
{
    if (!v)
        return;
    passed_on = true;
    v->_remove_ref();
    passed_on = false;
}

namespace CORBA {

void ValueBase::_destroy(ValueBase *v)
{
    if (v)
        pending_deletes.push_back(v);
    if (release_depth > 0)
        return;
    // Last queued, first deleted: what a value's release queued goes
    // before the value itself.
    ++release_depth;
    while (!pending_deletes.empty()) {
        ValueBase *p = pending_deletes.back();
        pending_deletes.pop_back();
        delete p;
    }
    --release_depth;
}

Long ValueBase::_cycle_refs(std::set<ValueBase *> *visited)
{
    if (_destructing)
        return 0;
    const ULongLong epoch = graph_epoch.load(std::memory_order_relaxed);
    const ULongLong group = _cycle_epoch == epoch ? _cycle_group : 0;
    struct Node {
        ValueBase *v;
        size_t first, last;  // its edges
        bool expanded;
    };
    std::vector<Node> nodes;
    std::vector<size_t> edges;
    std::unordered_map<ValueBase *, size_t> index;
    auto add = [&](ValueBase *v) {
        auto r = index.emplace(v, nodes.size());
        if (r.second)
            nodes.push_back(Node{v, 0, 0, false});
        return r.first->second;
    };
    // Breadth first, so the walk keeps no stack of its own.  A value is
    // not looked into when it is releasing its members (they are changing
    // under the walk), or when a test since the graph last grew put it in a
    // group this value is not in: then it cannot reach back here.
    add(this);
    std::vector<ValueBase *> members;
    for (size_t i = 0; i < nodes.size(); ++i) {
        ValueBase *v = nodes[i].v;
        const bool expand = i == 0 || (!v->_destructing && (v->_cycle_epoch != epoch ||
                                                             (group && v->_cycle_group == group)));
        nodes[i].first = edges.size();
        if (expand) {
            members.clear();
            v->_get_value_members(members);
            for (ValueBase *m : members)
                if (m)
                    edges.push_back(add(m));
        }
        nodes[i].last = edges.size();
        nodes[i].expanded = expand;
    }
    if (visited)
        for (const Node &n : nodes)
            visited->insert(n.v);

    // Strongly connected components (Tarjan's, with an explicit stack):
    // the values that reach back to this one form its component.
    const size_t n = nodes.size(), none = size_t(-1);
    std::vector<size_t> num(n, none), low(n, 0), comp(n, none), open;
    std::vector<std::pair<size_t, size_t> > calls;  // node, next edge
    size_t counter = 0, ncomp = 0;
    auto enter = [&](size_t u) {
        num[u] = low[u] = counter++;
        open.push_back(u);
        calls.emplace_back(u, nodes[u].first);
    };
    enter(0);
    while (!calls.empty()) {
        const size_t u = calls.back().first;
        const size_t e = calls.back().second;
        if (e < nodes[u].last) {
            ++calls.back().second;
            const size_t w = edges[e];
            if (num[w] == none)
                enter(w);
            else if (comp[w] == none)
                low[u] = std::min(low[u], num[w]);
            continue;
        }
        calls.pop_back();
        if (!calls.empty()) {
            size_t &pl = low[calls.back().first];
            pl = std::min(pl, low[u]);
        }
        if (low[u] == num[u]) {
            size_t w;
            do {
                w = open.back();
                open.pop_back();
                comp[w] = ncomp;
            } while (w != u);
            ++ncomp;
        }
    }

    // Garbage when every reference to a member of the component comes from
    // the component (references from outside the walk, or from values not
    // looked into, make the count larger).
    const size_t mine = comp[0];
    std::vector<ULong> inside(n, 0);
    for (size_t u = 0; u < n; ++u)
        if (comp[u] == mine)
            for (size_t e = nodes[u].first; e < nodes[u].last; ++e)
                if (comp[edges[e]] == mine)
                    ++inside[edges[e]];
    bool garbage = true;
    for (size_t u = 0; u < n && garbage; ++u)
        if (comp[u] == mine && nodes[u].v->_refcount_value() != inside[u])
            garbage = false;
    if (garbage) {
        // The whole component goes at once (see _remove_ref): freeing one
        // value at a time would test the rest again after each.
        cycle_garbage.clear();
        for (size_t u = 0; u < n; ++u)
            if (comp[u] == mine)
                cycle_garbage.push_back(nodes[u].v);
        return -1;
    }

    const ULongLong base = next_group.fetch_add(ncomp, std::memory_order_relaxed);
    for (size_t u = 0; u < n; ++u)
        if (nodes[u].expanded) {
            nodes[u].v->_cycle_epoch = epoch;
            nodes[u].v->_cycle_group = base + comp[u];
        }
    return 0;
}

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
    // Only a value with members of its own nests: a null or shared one at
    // the deepest level is still read.
    DepthGuard depth;
    if (!depth.ok)
        return FALSE;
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

void DefaultValueRefCountBase::_add_ref()
{
    _ref();
    DOVA::value_graph_grew();
}

ULong DefaultValueRefCountBase::_refcount_value() { return ULong(_refcnt()); }

void DefaultValueRefCountBase::_remove_ref()
{
    const bool passed = passed_on;
    passed_on = false;
    if (!_check_nothrow())
        return;
    if (_deref()) {
        _destroy(this);
        return;
    }
    if (_destructing || passed)
        return;
    cycle_garbage.clear();
    if (_count_refs(nullptr) != -1)
        return;
    // Held only through a cycle: the values of the cycle (as the generated
    // test reports them; else this one alone) are kept alive and marked
    // while their members drop their references, then freed whatever their
    // counts.  The values freed on the way are deleted later but before
    // them, so the references those hold come back here (marked, they stop
    // at once) while the cycle still exists.
    std::vector<ValueBase *> group;
    group.swap(cycle_garbage);
    if (group.empty() || group[0] != this)
        group.assign(1, this);
    _ref();
    for (ValueBase *v : group) {
        if (v != this)
            v->_add_ref();
        v->_destructing = TRUE;
        pending_deletes.push_back(v);
    }
    ++release_depth;
    for (ValueBase *v : group)
        v->_release_members();
    --release_depth;
    _destroy(nullptr);
}

SimpleValueRefCountBase::~SimpleValueRefCountBase() {}

void SimpleValueRefCountBase::_add_ref()
{
    _ref();
    DOVA::value_graph_grew();
}

ULong SimpleValueRefCountBase::_refcount_value() { return ULong(_refcnt()); }

void SimpleValueRefCountBase::_remove_ref()
{
    if (_deref())
        _destroy(this);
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
