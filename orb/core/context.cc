// Operation contexts: the tree of named property sets, pattern lookups and
// the wire form, and the static marshaller of contexts.
#include <dova/context.h>

#include <cstring>
#include <map>
#include <string>

#include <dova/any.h>
#include <dova/codec.h>
#include <dova/minor.h>
#include <dova/static.h>
#include <dova/string.h>
#include <dova/typecode.h>

namespace CORBA {

namespace {

// Aliases are stripped first, so a value whose type is a typedef of string passes as well as a
// plain string. A value without a type, or of another kind, fails.
bool is_string_value(const Any &value)
{
    TypeCode_var t = value.type();
    if (!t.in())
        return false;
    const TypeCode *u = t->unalias();
    return u && u->kind() == tk_string;
}

bool empty(const char *s)
{
    return !s || !*s;
}

}  // namespace

Context::Context(const char *name, Context_ptr parent)
    : _parent(parent), _props(new NVList(0)), _name(name ? name : "")
{
}

// A failed decode can stop with some pairs already stored, so the list is swapped for a fresh
// empty one. The new context then holds either the whole decoded set or nothing, and it is a root
// in both cases.
Context::Context(DataDecoder &dc) : _parent(nullptr), _props(new NVList(0))
{
    if (!decode(dc)) {
        CORBA::release(_props);
        _props = new NVList(0);
    }
}

Context::~Context()
{
    for (size_t i = 0; i < _children.size(); ++i) {
        // A child the application still holds must not reach its parent
        // after this: it becomes a root.
        _children[i]->_parent = nullptr;
        // Drops the reference taken in create_child. A child nobody else holds goes away here and
        // treats its own children the same way.
        CORBA::release(_children[i]);
    }
    CORBA::release(_props);
}

// Two references result: the one from new goes to the caller through child, and the duplicate
// stays in _children. The link back to the parent is a bare pointer, which the destructor clears.
void Context::create_child(const char *name, Context_ptr &child)
{
    _check();
    Context_ptr c = new Context(name, this);
    _children.push_back(Context::_duplicate(c));
    child = c;
}

// Only string values are accepted, matching decode, which reads each value as a string. An
// existing name has its value replaced in place, keeping its position and flags, so setting a name
// twice leaves one entry.
void Context::set_one_value(const char *name, const Any &value)
{
    _check();
    if (!name)
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    if (!is_string_value(value))
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    const ULong n = _props->count();
    for (ULong i = 0; i < n; ++i) {
        NamedValue_ptr nv = _props->item(i);
        if (!strcmp(nv->name(), name)) {
            *nv->value() = value;
            return;
        }
    }
    _props->add_value(name, value, 0);
}

// Entries go through set_one_value in list order, so a repeated name ends with its last value. An
// entry that is refused throws and ends the loop, with the earlier ones already applied.
void Context::set_values(NVList_ptr values)
{
    _check();
    if (!values)
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    const ULong n = values->count();
    for (ULong i = 0; i < n; ++i) {
        NamedValue_ptr nv = values->item(i);
        set_one_value(nv->name(), *nv->value());
    }
}

void Context::delete_values(const char *pattern)
{
    _check();
    if (empty(pattern))
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    bool removed = false;
    // Runs from the end because removal shifts later entries down. With three entries, removing
    // index 1 moves the old index 2 into its place, and that one has already been tested.
    for (ULong i = _props->count(); i-- > 0;) {
        if (match(_props->item(i)->name(), pattern)) {
            _props->remove(i);
            removed = true;
        }
    }
    if (!removed)
        throw BAD_CONTEXT(DOVA::Minor::NoMatchingContextProperty, COMPLETED_NO);
}

void Context::get_values(const char *start_scope, Flags flags, const char *pattern,
                         NVList_ptr &values)
{
    _check();
    if (empty(pattern))
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    // A single pattern is wrapped in a one-item list so that both overloads share the same lookup.
    ContextList_var patterns = new ContextList;
    patterns->add(pattern);
    get_values(start_scope, flags, patterns.in(), values);
}

void Context::get_values(const char *start_scope, Flags flags, ContextList_ptr patterns,
                         NVList_ptr &values)
{
    _check();
    if (!patterns)
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    // The _var owns the list while collect runs: if the scope is not found, the exception releases
    // it and the caller's values stays untouched. No match is not an error here and yields an
    // empty list.
    NVList_var result = new NVList(0);
    collect(start_scope, flags, patterns, result.in());
    values = result._retn();
}

// Appends to result the matching properties of the start context and, unless restricted, of its
// ancestors. Example with pattern "*": the root has A=1, its child has A=2 and B=3. The root is
// read first and adds A=1, then the child overwrites A with 2 and adds B, giving A=2, B=3.
void Context::collect(const char *start_scope, Flags flags, ContextList_ptr patterns,
                      NVList_ptr result) const
{
    // Climb to the context the scope names.
    const Context *start = this;
    // An empty scope starts at this context. Otherwise its own name is tried first, then each
    // ancestor's, and running past the root raises BAD_CONTEXT.
    if (!empty(start_scope)) {
        while (start->_name != start_scope) {
            if (!start->_parent)
                throw BAD_CONTEXT(DOVA::Minor::ContextNotFound, COMPLETED_NO);
            start = start->_parent;
        }
    }
    // The contexts whose values count, root first: a nearer one overrides.
    std::vector<const Context *> chain;
    for (const Context *c = start; c; c = c->_parent) {
        chain.push_back(c);
        if (flags & CTX_RESTRICT_SCOPE)
            break;
    }
    const ULong np = patterns->count();
    // Maps each name to its entry inside result, which owns it; an override therefore changes that
    // entry and adds no second one.
    std::map<std::string, NamedValue_ptr> found;
    for (size_t k = chain.size(); k-- > 0;) {
        NVList_ptr props = chain[k]->_props;
        const ULong n = props->count();
        for (ULong i = 0; i < n; ++i) {
            NamedValue_ptr nv = props->item(i);
            for (ULong j = 0; j < np; ++j) {
                if (!match(nv->name(), patterns->item(j)))
                    continue;
                std::map<std::string, NamedValue_ptr>::iterator it = found.find(nv->name());
                if (it != found.end())
                    *it->second->value() = *nv->value();
                else
                    found[nv->name()] = result->add_value(nv->name(), *nv->value(), nv->flags());
                // One matching pattern is enough: a property that fits several is handled once.
                break;
            }
        }
    }
}

// Only a trailing '*' is a wildcard; elsewhere it is an ordinary character. "ab*" compares two
// characters, so it accepts "ab" and "abc", while "*" compares none and accepts every name.
bool Context::match(const char *name, const char *pattern)
{
    const size_t n = strlen(pattern);
    if (n > 0 && pattern[n - 1] == '*')
        return !strncmp(name, pattern, n - 1);
    return !strcmp(name, pattern);
}

// Inherited properties are flattened into the output, since collect runs with no scope and no
// flags, so the receiver needs no parent chain. Null patterns mean everything.
void Context::encode(DataEncoder &ec, ContextList_ptr patterns) const
{
    NVList_var values = new NVList(0);
    if (patterns) {
        collect(nullptr, 0, patterns, values.in());
    } else {
        ContextList_var all = new ContextList;
        all->add("*");
        collect(nullptr, 0, all.in(), values.in());
    }
    const ULong n = values->count();
    // The length counts strings, not pairs: names and values alternate, so three properties give a
    // sequence of six.
    ec.seq_begin(2 * n);
    for (ULong i = 0; i < n; ++i) {
        NamedValue_ptr nv = values->item(i);
        ec.put_string(nv->name());
        nv->value()->marshal(ec);
    }
    ec.seq_end();
}

// Replaces the current properties before reading anything, so a FALSE return may leave a partly
// filled list. The local props is just another name for _props and owns nothing.
Boolean Context::decode(DataDecoder &dc)
{
    NVList_ptr props = new NVList(0);
    CORBA::release(_props);
    _props = props;
    ULong n;
    // An odd length cannot be name and value pairs and is refused before any string is read.
    if (!dc.seq_begin(n) || (n & 1))
        return FALSE;
    // By name, so that a peer repeating names costs no quadratic search.
    std::map<std::string, NamedValue_ptr> seen;
    for (ULong i = 0; i < n / 2; ++i) {
        std::string name;
        if (!dc.get_string_stl(name))
            return FALSE;
        Any value;
        if (!value.demarshal(_tc_string, dc))
            return FALSE;
        // A repeated name keeps one entry with the later value: a, 1, a, 2 decodes to a=2.
        std::map<std::string, NamedValue_ptr>::iterator it = seen.find(name);
        if (it != seen.end())
            *it->second->value() = value;
        else
            seen[name] = props->add_value(name.c_str(), value, 0);
    }
    return dc.seq_end();
}

// ----------------------------------------------------------------- coders

void DataEncoder::put_context(const Context &ctx, ContextList *patterns)
{
    ctx.encode(*this, patterns);
}

bool DataDecoder::get_context(Context &ctx)
{
    return ctx.decode(*this);
}

}  // namespace CORBA

namespace {

using CORBA::Context;
using CORBA::StaticTypeInfo;

// A Context_ptr slot.
class TCContext : public StaticTypeInfo {
public:
    constexpr TCContext() {}
    StaticValueType create() override { return new Context *(nullptr); }
    StaticValueType copy(const StaticValueType v) override
    {
        // The new slot shares the same context through an added reference; the properties are not
        // cloned.
        return new Context *(Context::_duplicate(*static_cast<Context *const *>(v)));
    }
    void assign(StaticValueType dst, const StaticValueType src) override
    {
        *static_cast<Context **>(dst) = Context::_duplicate(*static_cast<Context *const *>(src));
    }
    // Gives up both the reference and the slot itself, whereas release keeps the slot and nulls it
    // for reuse.
    void free(StaticValueType v) override
    {
        Context **p = static_cast<Context **>(v);
        CORBA::release(*p);
        delete p;
    }
    void release(StaticValueType v) override
    {
        Context **p = static_cast<Context **>(v);
        CORBA::release(*p);
        *p = nullptr;
    }
    // The slot may be an uninitialised out argument: overwritten, never
    // released.
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        Context **p = static_cast<Context **>(v);
        *p = new Context("", nullptr);
        // The context is stored in the slot before decoding, so even after a failure the slot
        // holds an object that has to be released.
        return dc.get_context(**p);
    }
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        Context *c = *static_cast<Context **>(v);
        if (c) {
            ec.put_context(*c, nullptr);
            return;
        }
        // A null slot is sent as an empty context, a sequence of length zero, so the receiver gets
        // a context without properties, not a null.
        Context tmp("", nullptr);
        ec.put_context(tmp, nullptr);
    }
    CORBA::TypeCode_ptr typecode() override { return CORBA::_tc_Context; }
};

// Constant-initialised: usable by load-time code of any unit.
TCContext stc_context;

}  // namespace

namespace CORBA {

StaticTypeInfo *_stc_Context = &stc_context;

}  // namespace CORBA
