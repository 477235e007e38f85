// CORBA::TypeCode: construction, accessors, comparison, recursion
// placeholders, CDR encoding and decoding, and the stringified form.
#include <dova/tcmembers.h>
#include <dova/typecode.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/codec.h>
#include <dova/except.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/static.h>
#include <dova/orb_excepts.h>
#include "util.h"

#include "peer_limits.h"

namespace CORBA {

// Decoder position table: kind-word position -> (depth, TypeCode), the
// TypeCode nil while its parameters are still being read.  Kind words are
// read in stream order, so the table is a vector sorted by position (one
// allocation for a whole decode, no node per entry).  Also carries the
// budget (in octets, roughly) of what indirections to earlier, complete
// TypeCodes may copy, so that a few octets cannot expand into a huge tree.
struct TypeCode::MapPosTC {
    // depth is the nesting depth of the decode that read the kind word, 0 for the outermost. tc is
    // borrowed: the table neither counts nor frees it.
    struct Entry {
        ULong depth;
        TypeCode *tc;
    };
    typedef std::pair<ULong, Entry> Item;
    std::vector<Item> entries;
    ULong copy_budget = DOVA::limits().typecode_expansion;
    // Position of the kind word read last, so that a caller that drops the
    // TypeCode just read can drop its entry too.
    ULong last_kind = 0;

    MapPosTC() { entries.reserve(16); }

    std::vector<Item>::iterator lower(ULong pos)
    {
        return std::lower_bound(entries.begin(), entries.end(), pos,
                                [](const Item &i, ULong p) { return i.first < p; });
    }
    void set(ULong pos, const Entry &e)
    {
        // A position past the last one is appended without a search, which is the normal case as
        // decoding moves forward. The search below handles a position that is already present or
        // lies earlier.
        if (entries.empty() || entries.back().first < pos) {
            entries.emplace_back(pos, e);
            return;
        }
        auto it = lower(pos);
        if (it != entries.end() && it->first == pos)
            it->second = e;
        else
            entries.insert(it, Item(pos, e));
    }
    // The pointer leads into the vector, so it is good only until the next set() or erase(); look
    // the position up again after a nested decode.
    Entry *find(ULong pos)
    {
        auto it = lower(pos);
        return it != entries.end() && it->first == pos ? &it->second : nullptr;
    }
    void erase(ULong pos)
    {
        auto it = lower(pos);
        if (it != entries.end() && it->first == pos)
            entries.erase(it);
    }
};

}  // namespace CORBA

namespace {

using namespace CORBA;

// Operations on union labels, supplied through set_typecode_label_ops(); null until then. Unions
// cannot be created or decoded without them, and free() and copy_bounded() rely on them as soon as
// a TypeCode holds labels.
const DOVA::TypeCodeLabelOps *label_ops_ = nullptr;

// Recursive walks over TypeCodes built locally stop here; TypeCodes read
// from a peer are much shallower (the nesting limit).
ULong walk_limit() { return 4 * DOVA::limits().nesting; }

// Marks the _len of a value TypeCode whose inherited members have not been counted yet;
// member_count_inherited() replaces it on first use.
const ULong not_counted = 0xffffffffUL;

[[noreturn]] void bad_kind() { throw TypeCode_BadKind(); }
[[noreturn]] void bad_param() { throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO); }
[[noreturn]] void no_implement() { throw NO_IMPLEMENT(DOVA::Minor::Unspecified, COMPLETED_NO); }

// Turns absent label support into NO_IMPLEMENT for callers of the creation and accessor methods.
// The decoder tests label_ops_ itself, since there a failure has to be a false result.
const DOVA::TypeCodeLabelOps &label_ops()
{
    if (!label_ops_)
        no_implement();
    return *label_ops_;
}

bool has_id(TCKind k)
{
    switch (k) {
    case tk_objref:
    case tk_struct:
    case tk_union:
    case tk_enum:
    case tk_alias:
    case tk_except:
    case tk_value:
    case tk_value_box:
    case tk_native:
    case tk_abstract_interface:
    case tk_local_interface:
        return true;
    default:
        return false;
    }
}

bool has_members(TCKind k)
{
    return k == tk_struct || k == tk_union || k == tk_enum || k == tk_except ||
           k == tk_value;
}

bool has_member_types(TCKind k)
{
    // Unlike has_members() this leaves out tk_enum, whose members have names but no types:
    // member_name() works on an enumeration, while member_type() raises BadKind.
    return k == tk_struct || k == tk_union || k == tk_except || k == tk_value;
}

bool is_integer(TCKind k)
{
    return k == tk_short || k == tk_long || k == tk_ushort || k == tk_ulong ||
           k == tk_longlong || k == tk_ulonglong;
}

bool valid_discriminator(TCKind k)
{
    return is_integer(k) || k == tk_char || k == tk_wchar || k == tk_boolean ||
           k == tk_enum;
}

// Kinds through which a recursion can end in finite data.
bool ends_recursion(TCKind k)
{
    // A sequence may be empty and a value or boxed value may be null, so data can stop there. A
    // struct that contains itself with none of these in between would need endless data.
    return k == tk_sequence || k == tk_value || k == tk_value_box;
}

const char *str(const char *s) { return s ? s : ""; }

// Restores the outer byte order and alignment base of an encapsulation on
// every way out of a decode.
struct EncapsReader {
    DataDecoder &dc;
    DataDecoder::EncapsState st;
    ULong end = 0;
    // True between begin() and finish(). The destructor looks at it, so a decode that returns or
    // throws halfway still restores the outer state, and one that finished does not restore it
    // twice.
    bool open = false;

    explicit EncapsReader(DataDecoder &d) : dc(d) {}
    bool begin()
    {
        ULong len;
        if (!dc.encaps_begin(st, len))
            return false;
        open = true;
        // end is an absolute position in the buffer, counted from where encaps_begin() left the
        // reader, so it stays valid whatever the nested decodes read in between.
        end = dc.buffer()->rpos() + len;
        return true;
    }
    // The parameters must lie inside the encapsulation; octets after the
    // last one are skipped, so the next item is read where it begins.
    bool finish()
    {
        // Cleared before anything else, as encaps_end() is called right here and the destructor
        // must not repeat it. The outer state is restored even when the position check fails.
        open = false;
        bool ok = dc.buffer()->rpos() <= end && dc.buffer()->rseek_beg(end);
        dc.encaps_end(st);
        return ok || dc.refuse(DOVA::Minor::TypeCodeBadParams,
                               "TypeCode parameters run past their encapsulation");
    }
    ~EncapsReader()
    {
        if (open)
            dc.encaps_end(st);
    }
};

// A repository id or name: read in place when no code sets convert it
// (get_string_stl would make a temporary copy of every one).  The same
// checks as a string read: a length of at least one, within the data, and
// a terminating zero; the text ends at its first zero octet.
bool get_name(DataDecoder &dc, std::string &s)
{
    // The shortcut below reads raw octets, so it holds only for the plain CDR coder without a code
    // set converter; other coders have their own way of reading a string.
    if (dc.converter() || std::strcmp(dc.type(), "cdr") != 0)
        return dc.get_string_stl(s);
    ULong n;
    Buffer *b = dc.buffer();
    if (!dc.get_ulong(n))
        return false;
    if (n == 0)
        return dc.refuse(DOVA::Minor::CdrBadString, "TypeCode name of length 0");
    // Compared after the length word was read, so b->length() is what is left for the text. This
    // has to come before p[n - 1] is touched, or the terminator test could read past the input.
    if (n > b->length())
        return dc.refuse(DOVA::Minor::CdrLengthPastInput, "TypeCode name longer than the input left");
    const char *p = reinterpret_cast<const char *>(b->data());
    if (p[n - 1] != 0)
        return dc.refuse(DOVA::Minor::CdrBadString, "TypeCode name without its terminating null");
    // strlen() cannot run past the data because the last octet was just found to be zero. With a
    // length of 4 and the octets 'a', 'b', 0, 0 the name becomes "ab", and the next line still
    // skips all four octets.
    s.assign(p, std::strlen(p));
    b->rseek_rel(Long(n));
    return true;
}

// A count read from the wire: every element takes at least four octets,
// so a count beyond that cannot be honest.
bool get_count(DataDecoder &dc, ULong &n)
{
    if (!dc.get_ulong(n))
        return false;
    // With 40 octets left a count of 10 passes and 11 is refused. This stops a huge count before
    // any loop or reservation is based on it.
    return n <= dc.buffer()->length() / 4 ||
           dc.refuse(DOVA::Minor::CdrLengthPastInput, "TypeCode member count past the input left");
}

}  // namespace

namespace DOVA {

// Hands back the previous operations so that a caller can put them back later. Only the pointer is
// kept, so *ops must outlive its use here.
const TypeCodeLabelOps *set_typecode_label_ops(const TypeCodeLabelOps *ops)
{
    const TypeCodeLabelOps *old = label_ops_;
    label_ops_ = ops;
    return old;
}

const TypeCodeLabelOps *typecode_label_ops() { return label_ops_; }

}  // namespace DOVA

namespace CORBA {

// ---------------------------------------------------------------------------
// Construction, copying, freeing

void TypeCode::init_members()
{
    // These are the values of an empty tk_null TypeCode. -1 stands for no default member in
    // _defidx and for no known depth in _recurse_depth, where 0 would be a real index or depth.
    _kind = tk_null;
    _content = nullptr;
    _discriminator = nullptr;
    _recurse_tc = nullptr;
    _defidx = -1;
    _len = 0;
    _recurse_depth = -1;
    _isconst = FALSE;
    _digits = 0;
    _scale = 0;
    _tmod = 0;
}

TypeCode::TypeCode() { init_members(); }

TypeCode::TypeCode(TCKind k)
{
    init_members();
    _kind = k;
}

TypeCode::TypeCode(const TypeCode &tc) : ServerlessObject()
{
    init_members();
    copy(tc);
}

// A constructor has no false result to give, so a failed decode ends in dova_assert(). Where
// failure is to be expected, as with peer data, decode() or _decode() reports it instead.
TypeCode::TypeCode(DataDecoder &dc)
{
    init_members();
    if (!decode(dc))
        ::dova_assert(__FILE__, __LINE__);
}

TypeCode::TypeCode(const std::string &text)
{
    init_members();
    if (!from_string(text.c_str()))
        ::dova_assert(__FILE__, __LINE__);
}

TypeCode &TypeCode::operator=(const TypeCode &tc)
{
    // Without this test free() would empty the source before copy() reads it.
    if (this != &tc) {
        free();
        copy(tc);
    }
    return *this;
}

TypeCode::~TypeCode() { free(); }

void TypeCode::free()
{
    if (_content) {
        // The content may live on through other references, so its placeholders must forget this
        // TypeCode first; otherwise they would keep pointing at freed memory. Member types below
        // are treated the same way.
        _content->disconnect(this);
        release(_content);
    }
    // No disconnect here, because a discriminator is not connected when it is set: no placeholder
    // inside it is bound through this TypeCode.
    if (_discriminator)
        release(_discriminator);
    _content = _discriminator = _recurse_tc = nullptr;
    for (TypeCode *t : _types) {
        t->disconnect(this);
        release(t);
    }
    if (!_labels.empty()) {
        DOVA_ASSERT(label_ops_);
        for (Any *a : _labels)
            label_ops_->destroy(a);
    }
    _names.clear();
    _types.clear();
    _labels.clear();
    _visibility.clear();
    _repoid.clear();
    _name.clear();
    // The object is a proper tk_null TypeCode again, so free() may be called twice, as happens
    // when from_string() cleans up after a failed decode, and the object can be filled anew by
    // copy() or decode().
    _kind = tk_null;
    _defidx = -1;
    _len = 0;
    _recurse_depth = -1;
    _digits = 0;
    _scale = 0;
    _tmod = 0;
}

void TypeCode::copy(const TypeCode &tc)
{
    // Without a budget copy_bounded() has no way to return FALSE, so the assertion guards against
    // a change there, not against odd input.
    bool ok = copy_bounded(tc, 0, nullptr);
    DOVA_ASSERT(ok);
}

// Deep copy of tc into this (freed) TypeCode, standing at nesting depth
// depth.  With a budget, at most that many nodes are made and the copy may
// not reach the nesting limit; otherwise nothing limits it.
Boolean TypeCode::copy_bounded(const TypeCode &tc, ULong depth, ULong *budget)
{
    // A struct with an id of 20 characters, a name of 3 and two members with names of one letter
    // costs 64 + 23 + 64 + 66 = 217, before its member types are charged by their own calls.
    if (budget) {
        // Charged roughly by the memory the copy takes, strings included.
        size_t cost = 64 + tc._repoid.size() + tc._name.size() +
                      32 * (tc._types.size() + tc._labels.size()) +
                      2 * tc._visibility.size();
        for (const std::string &n : tc._names)
            cost += 32 + n.size();
        // Tested before anything is copied and before the subtraction, which would otherwise wrap
        // below zero. The budget is shared by the whole tree, so a later sibling can fail on what
        // earlier ones used up.
        if (depth >= DOVA::limits().nesting || cost > *budget)
            return FALSE;
        *budget -= ULong(cost);
    }
    _isconst = FALSE;
    _kind = tc._kind;
    _name = tc._name;
    _repoid = tc._repoid;
    _defidx = tc._defidx;
    _len = tc._len;
    _digits = tc._digits;
    _scale = tc._scale;
    _recurse_depth = tc._recurse_depth;
    _names = tc._names;
    _visibility = tc._visibility;
    _tmod = tc._tmod;
    // The source's target belongs to the source's tree and must not be carried over. The copy
    // keeps the depth and the id, and the connect() calls below bind it to the matching copied
    // TypeCode; if the target lies outside the copied part, it stays unbound.
    _recurse_tc = nullptr;

    // Copies one nested TypeCode. dst is set only on success and a half-made copy is released
    // here, so a failure leaves in this TypeCode nothing but complete parts, which free() can
    // handle.
    auto sub = [&](const TypeCode *src, TypeCode *&dst) -> bool {
        TypeCode *t = new TypeCode;
        if (!t->copy_bounded(*src, depth + 1, budget)) {
            release(t);
            return false;
        }
        dst = t;
        return true;
    };
    if (tc._content) {
        if (!sub(tc._content, _content))
            return FALSE;
        // Called once the nested copy is complete. As every level does this on the way out, a
        // placeholder is offered its nearest enclosing TypeCode first and the outermost last.
        _content->connect(this, 0);
    }
    if (tc._discriminator && !sub(tc._discriminator, _discriminator))
        return FALSE;
    _types.reserve(tc._types.size());
    for (const TypeCode *m : tc._types) {
        TypeCode *t = nullptr;
        if (!sub(m, t))
            return FALSE;
        _types.push_back(t);
        t->connect(this, 0);
    }
    if (!tc._labels.empty()) {
        DOVA_ASSERT(label_ops_);
        _labels.reserve(tc._labels.size());
        for (const Any *a : tc._labels)
            _labels.push_back(label_ops_->copy(*a));
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Reference counting

TypeCode *TypeCode::mk_constant()
{
    // Marks the object as shared for the life of the program: compact_names() leaves it alone, and
    // read_shared() hands it out without taking a reference.
    _isconst = TRUE;
    return this;
}

// ---------------------------------------------------------------------------
// Creation operations

void TypeCode::check_arg(TypeCode_ptr tc)
{
    if (!MagicChecker::_valid(tc))
        bad_param();
}

TypeCode_ptr TypeCode::new_tc(TCKind k, const char *id, const char *name)
{
    TypeCode *t = new TypeCode(k);
    t->_repoid = str(id);
    t->_name = str(name);
    return t;
}

// Appends a member type (duplicated) and offers this TypeCode to the
// placeholders inside it.
void TypeCode::set_member_type(TypeCode_ptr tc)
{
    TypeCode *t = _duplicate(tc);
    _types.push_back(t);
    // The member is shared with the caller, not copied, so binding a placeholder here also changes
    // the TypeCode the caller holds. Placeholders that are bound already keep their target.
    t->connect(this, 0);
}

TypeCode_ptr TypeCode::create_basic_tc(TCKind k) { return new TypeCode(k); }

TypeCode_ptr TypeCode::create_struct_tc(const char *id, const char *name,
                                        const StructMemberSeq &members)
{
    ULong n = members.length();
    // The arguments are checked before the new TypeCode is allocated, so a BAD_PARAM raised here
    // leaves nothing behind to release.
    for (ULong i = 0; i < n; ++i)
        check_arg(members[i].type.in());
    TypeCode *t = new_tc(tk_struct, id, name);
    t->_names.reserve(n);
    t->_types.reserve(n);
    for (ULong i = 0; i < n; ++i) {
        t->_names.push_back(str(members[i].name.in()));
        t->set_member_type(members[i].type.in());
    }
    return t;
}

TypeCode_ptr TypeCode::create_exception_tc(const char *id, const char *name,
                                           const StructMemberSeq &members)
{
    TypeCode *t = create_struct_tc(id, name, members);
    // An exception differs from a struct in its kind alone. Changing it afterwards is harmless to
    // bound placeholders, as connect() matches by depth or id and not by kind.
    t->_kind = tk_except;
    return t;
}

// Converts a union label to the discriminator type: an equal type is
// copied, the octet default marker is kept, integers are coerced.
static Any *convert_label(TypeCode_ptr disc, const Any &label)
{
    const DOVA::TypeCodeLabelOps &ops = label_ops();
    TypeCode_ptr lt = ops.type(label);
    // Aliases are removed for the comparison, so a label of an aliased type fits a discriminator
    // of the type behind it. In each case the result is a new Any that belongs to the caller.
    if (disc->equal(lt, TRUE, FALSE))
        return ops.copy(label);
    TCKind lk = lt->unalias()->kind();
    if (lk == tk_octet)
        return ops.copy(label);
    // A long label with value 3 for a short discriminator comes here: the types differ, but both
    // are integers. A null from coerce() means that the label could not be converted, and raises
    // like a label of a foreign kind.
    if (is_integer(lk) && is_integer(disc->unalias()->kind())) {
        if (!ops.coerce)
            no_implement();
        Any *r = ops.coerce(disc, label);
        if (!r)
            throw BAD_PARAM(DOVA::Minor::IncompatibleUnionLabel, COMPLETED_NO);
        return r;
    }
    throw BAD_PARAM(DOVA::Minor::IncompatibleUnionLabel, COMPLETED_NO);
}

TypeCode_ptr TypeCode::_create_union_tc(const char *id, const char *name,
                                        TypeCode_ptr disc, ULong n,
                                        const UnionMemberRef *members)
{
    check_arg(disc);
    for (ULong i = 0; i < n; ++i)
        check_arg(members[i].type);
    // Fetched before new_tc(), because label_ops() may raise and the new TypeCode would then be
    // lost.
    const DOVA::TypeCodeLabelOps &ops = label_ops();
    TypeCode *t = new_tc(tk_union, id, name);
    t->_defidx = -1;
    t->_discriminator = _duplicate(disc);
    try {
        for (ULong i = 0; i < n; ++i) {
            Any *lab = convert_label(disc, *members[i].label);
            // Stored at once, so that release(t) in the handler below destroys the label too if a
            // later step raises.
            t->_labels.push_back(lab);
            // An octet label marks the default member, and its index becomes _defidx. A second one
            // is refused, since a union can have one default: with markers at members 1 and 3,
            // member 3 raises.
            if (ops.type(*lab)->unalias()->kind() == tk_octet) {
                if (t->_defidx != -1)
                    throw BAD_PARAM(DOVA::Minor::DuplicateUnionLabel, COMPLETED_NO);
                t->_defidx = Long(i);
            }
            t->_names.push_back(str(members[i].name));
            t->set_member_type(members[i].type);
        }
    } catch (...) {
        release(t);
        throw;
    }
    return t;
}

TypeCode_ptr TypeCode::create_enum_tc(const char *id, const char *name,
                                      const EnumMemberSeq &members)
{
    TypeCode *t = new_tc(tk_enum, id, name);
    ULong n = members.length();
    t->_names.reserve(n);
    for (ULong i = 0; i < n; ++i)
        t->_names.push_back(str(members[i].in()));
    return t;
}

TypeCode_ptr TypeCode::create_alias_tc(const char *id, const char *name,
                                       TypeCode_ptr orig)
{
    check_arg(orig);
    TypeCode *t = new_tc(tk_alias, id, name);
    t->_content = _duplicate(orig);
    // The content may hold a placeholder for an enclosing type, and this TypeCode is one
    // candidate. The alias counts as one level, as a struct or a sequence does.
    t->_content->connect(t, 0);
    return t;
}

TypeCode_ptr TypeCode::create_interface_tc(const char *id, const char *name)
{
    return new_tc(tk_objref, id, name);
}

TypeCode_ptr TypeCode::create_string_tc(ULong bound)
{
    TypeCode *t = new TypeCode(tk_string);
    t->_len = bound;
    return t;
}

TypeCode_ptr TypeCode::create_wstring_tc(ULong bound)
{
    TypeCode *t = new TypeCode(tk_wstring);
    t->_len = bound;
    return t;
}

TypeCode_ptr TypeCode::create_fixed_tc(UShort digits, Short scale)
{
    TypeCode *t = new TypeCode(tk_fixed);
    t->_digits = digits;
    t->_scale = scale;
    return t;
}

TypeCode_ptr TypeCode::create_sequence_tc(ULong bound, TypeCode_ptr el)
{
    check_arg(el);
    TypeCode *t = new TypeCode(tk_sequence);
    t->_len = bound;
    t->_content = _duplicate(el);
    t->_content->connect(t, 0);
    return t;
}

TypeCode_ptr TypeCode::create_recursive_sequence_tc(ULong bound, ULong offset)
{
    TypeCode *t = new TypeCode(tk_sequence);
    t->_len = bound;
    TypeCode *p = new TypeCode(tk_recursive);
    // offset counts the TypeCodes between the placeholder and its target: 0 is this sequence, 1
    // the TypeCode that directly contains it, 2 the next one out. The usual struct with a sequence
    // of itself uses 1.
    p->_recurse_depth = Long(offset);
    t->_content = p;
    // Binds at once when offset is 0. Otherwise the placeholder stays unbound until the sequence
    // is put into an enclosing TypeCode whose own connect() reaches the wanted depth.
    p->connect(t, 0);
    return t;
}

TypeCode_ptr TypeCode::create_array_tc(ULong length, TypeCode_ptr el)
{
    check_arg(el);
    TypeCode *t = new TypeCode(tk_array);
    t->_len = length;
    t->_content = _duplicate(el);
    t->_content->connect(t, 0);
    return t;
}

TypeCode_ptr TypeCode::create_value_tc(const char *id, const char *name,
                                       ValueModifier mod, TypeCode_ptr base,
                                       const ValueMemberSeq &members)
{
    if (base)
        check_arg(base);
    ULong n = members.length();
    for (ULong i = 0; i < n; ++i)
        check_arg(members[i].type.in());
    TypeCode *t = new_tc(tk_value, id, name);
    t->_tmod = mod;
    // Counting is put off until it is asked for; see member_count_inherited(). The field is free
    // for this because a value TypeCode has no length or bound of its own.
    t->_len = not_counted;
    if (base) {
        t->_content = _duplicate(base);
        t->_content->connect(t, 0);
    }
    for (ULong i = 0; i < n; ++i) {
        t->_visibility.push_back(members[i].access);
        t->_names.push_back(str(members[i].name.in()));
        t->set_member_type(members[i].type.in());
    }
    return t;
}

TypeCode_ptr TypeCode::create_value_box_tc(const char *id, const char *name,
                                           TypeCode_ptr boxed)
{
    check_arg(boxed);
    TypeCode *t = new_tc(tk_value_box, id, name);
    t->_content = _duplicate(boxed);
    t->_content->connect(t, 0);
    return t;
}

TypeCode_ptr TypeCode::create_native_tc(const char *id, const char *name)
{
    return new_tc(tk_native, id, name);
}

TypeCode_ptr TypeCode::create_recursive_tc(const char *id)
{
    if (!id)
        bad_param();
    TypeCode *t = new TypeCode(tk_recursive);
    t->_repoid = id;
    // A depth of -1 matches none of the depths connect() passes, which start at 0, so this
    // placeholder can be bound by its id alone.
    t->_recurse_depth = -1;
    return t;
}

TypeCode_ptr TypeCode::create_abstract_interface_tc(const char *id, const char *name)
{
    if (!id || !name)
        bad_param();
    return new_tc(tk_abstract_interface, id, name);
}

TypeCode_ptr TypeCode::create_local_interface_tc(const char *id, const char *name)
{
    if (!id || !name)
        bad_param();
    return new_tc(tk_local_interface, id, name);
}

// ---------------------------------------------------------------------------
// Accessors

void TypeCode::check_kind(bool ok) const
{
    if (!ok)
        bad_kind();
}

void TypeCode::check_index(ULong idx, size_t count) const
{
    if (idx >= count)
        throw TypeCode_Bounds();
}

const char *TypeCode::id() const
{
    _check();
    // A placeholder made by create_recursive_tc() can be asked for its id even before it is bound.
    // One that is known by its depth has no id and raises BadKind.
    check_kind(has_id(_kind) || (_kind == tk_recursive && !_repoid.empty()));
    return _repoid.c_str();
}

const char *TypeCode::name() const
{
    check_kind(has_id(_kind));
    return _name.c_str();
}

ULong TypeCode::member_count() const
{
    _check();
    check_kind(has_members(_kind));
    return ULong(_names.size());
}

const char *TypeCode::member_name(ULong idx) const
{
    _check();
    check_kind(has_members(_kind));
    check_index(idx, _names.size());
    return _names[idx].c_str();
}

TypeCode_ptr TypeCode::member_type(ULong idx) const
{
    _check();
    check_kind(has_member_types(_kind));
    check_index(idx, _types.size());
    // Callers get the real TypeCode in place of a placeholder, with a reference they must release.
    // A placeholder not yet bound fails the assertion in resolve_recursion(), so the enclosing
    // TypeCode has to be complete first.
    return _duplicate(const_cast<TypeCode *>(_types[idx]->resolve_recursion()));
}

Any *TypeCode::member_label(ULong idx) const
{
    _check();
    check_kind(_kind == tk_union);
    check_index(idx, _labels.size());
    // The caller gets a copy of its own, so changing or destroying it leaves the union as it is.
    return label_ops().copy(*_labels[idx]);
}

TypeCode_ptr TypeCode::discriminator_type() const
{
    _check();
    check_kind(_kind == tk_union);
    return _duplicate(_discriminator);
}

Long TypeCode::default_index() const
{
    _check();
    check_kind(_kind == tk_union);
    return _defidx;
}

ULong TypeCode::length() const
{
    _check();
    check_kind(_kind == tk_string || _kind == tk_sequence || _kind == tk_array ||
               _kind == tk_wstring);
    return _len;
}

TypeCode_ptr TypeCode::content_type() const
{
    _check();
    check_kind(_kind == tk_sequence || _kind == tk_array || _kind == tk_alias ||
               _kind == tk_value_box);
    return _duplicate(const_cast<TypeCode *>(_content->resolve_recursion()));
}

UShort TypeCode::fixed_digits() const
{
    check_kind(_kind == tk_fixed);
    return _digits;
}

Short TypeCode::fixed_scale() const
{
    check_kind(_kind == tk_fixed);
    return _scale;
}

Visibility TypeCode::member_visibility(ULong idx) const
{
    check_kind(_kind == tk_value);
    check_index(idx, _visibility.size());
    return _visibility[idx];
}

ValueModifier TypeCode::type_modifier() const
{
    check_kind(_kind == tk_value);
    return _tmod;
}

TypeCode_ptr TypeCode::concrete_base_type() const
{
    check_kind(_kind == tk_value);
    return _duplicate(_content);
}

Long TypeCode::member_index(const char *name) const
{
    check_kind(has_members(_kind));
    // A null name is looked up as the empty string. With equal names the first index is returned,
    // and -1 if there is none.
    const char *n = str(name);
    for (size_t i = 0; i < _names.size(); ++i)
        if (_names[i] == n)
            return Long(i);
    return -1;
}

Long TypeCode::member_index(const Any &label) const
{
    check_kind(_kind == tk_union);
    if (!_labels.empty()) {
        const DOVA::TypeCodeLabelOps &ops = label_ops();
        for (size_t i = 0; i < _labels.size(); ++i)
            if (ops.equal(*_labels[i], label))
                return Long(i);
    }
    // A label that belongs to no member selects the default member. With labels 1 and 2 and the
    // default at index 2, label 7 gives 2; without a default it gives -1.
    return _defidx;
}

// ---------------------------------------------------------------------------
// Inherited members of values

ULong TypeCode::member_count_inherited()
{
    check_kind(_kind == tk_value);
    // The count is computed once and kept in _len. With a base of 2 members and 3 declared here it
    // is 5, and the base's own count is stored along the way.
    if (_len == not_counted) {
        ULong n = ULong(_names.size());
        if (_content)
            n += _content->member_count_inherited();
        _len = n;
    }
    return _len;
}

// The TypeCode along the base chain that declares inherited member idx,
// and the member's index there.  Members are numbered from the root base.
TypeCode *TypeCode::inherited_owner(ULong idx, ULong &local)
{
    ULong n = member_count_inherited();
    check_index(idx, n);
    // c counts from the last member backwards, which suits a walk that starts at the most derived
    // value. With 2 members in the base and 3 here, idx 1 gives c = 3: not below 3, so c becomes 0
    // in the base and local is 2 - 0 - 1 = 1. For idx 2, c = 2 stays here and local is 0.
    ULong c = n - idx - 1;
    TypeCode *t = this;
    for (;;) {
        ULong m = ULong(t->_names.size());
        if (c < m) {
            local = m - c - 1;
            return t;
        }
        c -= m;
        DOVA_ASSERT(t->_content);
        t = t->_content;
    }
}

const char *TypeCode::member_name_inherited(ULong idx)
{
    ULong i;
    TypeCode *t = inherited_owner(idx, i);
    // The index found in the owner is below its own member count, so the plain accessor cannot
    // raise Bounds here. The two methods below work in the same way.
    return t->member_name(i);
}

TypeCode_ptr TypeCode::member_type_inherited(ULong idx)
{
    ULong i;
    TypeCode *t = inherited_owner(idx, i);
    return t->member_type(i);
}

Visibility TypeCode::member_visibility_inherited(ULong idx)
{
    ULong i;
    TypeCode *t = inherited_owner(idx, i);
    return t->member_visibility(i);
}

// ---------------------------------------------------------------------------
// Helpers used throughout the library

const TypeCode *TypeCode::unalias() const
{
    const TypeCode *t = this;
    // A placeholder ends the walk like any other kind; use resolve_recursion() for that. The
    // result is borrowed and lives only as long as the alias that holds it.
    while (t->_kind == tk_alias && t->_content)
        t = t->_content;
    return t;
}

TypeCode *TypeCode::unalias()
{
    return const_cast<TypeCode *>(static_cast<const TypeCode *>(this)->unalias());
}

const TypeCode *TypeCode::resolve_recursion() const
{
    if (_kind != tk_recursive)
        return this;
    // An unbound placeholder stands for nothing yet. This is why a TypeCode made from parts can be
    // read only after its enclosing TypeCode has been created around it.
    DOVA_ASSERT(_recurse_tc);
    return _recurse_tc;
}

TypeCode *TypeCode::resolve_recursion()
{
    return const_cast<TypeCode *>(
        static_cast<const TypeCode *>(this)->resolve_recursion());
}

TypeCode_ptr TypeCode::get_compact_typecode() const
{
    _check();
    // The names are dropped in a deep copy, whose nested TypeCodes are new objects too and not
    // marked constant, so compact_names() cannot reach anything shared with the original.
    TypeCode *t = new TypeCode(*this);
    t->compact_names();
    return t;
}

// Enumerator names stay: they are what tells enumerations apart, and a
// compact TypeCode must stay equivalent to its original.
void TypeCode::compact_names()
{
    // The shared constants have no names to drop and are never changed.
    if (_kind == tk_recursive || _isconst)
        return;
    _name.clear();
    if (_kind != tk_enum)
        for (std::string &n : _names)
            n.clear();
    if (_content)
        _content->compact_names();
    for (TypeCode *t : _types)
        t->compact_names();
}

ULong TypeCode::array_size()
{
    DOVA_ASSERT(_kind == tk_array);
    ULong size = 1;
    const TypeCode *t = this;
    // An array of 2 whose elements are an alias of an array of 3 gives 2 * 3 = 6. Aliases are
    // looked through between the dimensions, but the TypeCode called on must itself be an array.
    while (t->_kind == tk_array) {
        size *= t->_len;
        t = t->_content->unalias();
    }
    return size;
}

TypeCode_ptr TypeCode::array_type()
{
    DOVA_ASSERT(_kind == tk_array);
    TypeCode *t = this;
    while (t->_kind == tk_array)
        t = t->_content->unalias();
    // The caller gets a reference of its own to the first type that is no array, with aliases
    // already removed.
    return _duplicate(t);
}

Boolean TypeCode::is_base_type()
{
    switch (unalias()->_kind) {
    case tk_short:
    case tk_long:
    case tk_ushort:
    case tk_ulong:
    case tk_float:
    case tk_double:
    case tk_boolean:
    case tk_char:
    case tk_octet:
    case tk_string:
    case tk_longlong:
    case tk_ulonglong:
    case tk_longdouble:
    case tk_wchar:
    case tk_wstring:
    case tk_fixed:
        return TRUE;
    default:
        return FALSE;
    }
}

Boolean TypeCode::is_char() { return unalias()->_kind == tk_char; }
Boolean TypeCode::is_wchar() { return unalias()->_kind == tk_wchar; }
Boolean TypeCode::is_bool() { return unalias()->_kind == tk_boolean; }
Boolean TypeCode::is_octet() { return unalias()->_kind == tk_octet; }
Boolean TypeCode::is_enum() { return unalias()->_kind == tk_enum; }
Boolean TypeCode::is_string() { return unalias()->_kind == tk_string; }
Boolean TypeCode::is_wstring() { return unalias()->_kind == tk_wstring; }
Boolean TypeCode::is_any() { return unalias()->_kind == tk_any; }
Boolean TypeCode::is_type_code() { return unalias()->_kind == tk_TypeCode; }
// The one test of this group that must not look through aliases, since that would remove what it
// asks for.
Boolean TypeCode::is_alias() { return _kind == tk_alias; }
Boolean TypeCode::is_sequence() { return unalias()->_kind == tk_sequence; }
Boolean TypeCode::is_array() { return unalias()->_kind == tk_array; }
Boolean TypeCode::is_native() { return unalias()->_kind == tk_native; }

Boolean TypeCode::is_abstract_interface()
{
    return unalias()->_kind == tk_abstract_interface;
}

Boolean TypeCode::is_objref()
{
    TCKind k = unalias()->_kind;
    return k == tk_objref || k == tk_abstract_interface || k == tk_local_interface;
}

Boolean TypeCode::is_object()
{
    const TypeCode *t = unalias();
    return t->_kind == tk_objref && t->_name == "Object";
}

Boolean TypeCode::is_valuetype()
{
    TCKind k = unalias()->_kind;
    return k == tk_value || k == tk_value_box;
}

Boolean TypeCode::is_variable() { return variable_impl(0); }

Boolean TypeCode::variable_impl(ULong depth) const
{
    // Too deep to tell (or a recursion that never passes a sequence):
    // variable is the safe answer.
    if (depth > walk_limit())
        return TRUE;
    // Unaliased twice, because a placeholder can stand behind an alias and its target can be an
    // alias again. Following placeholders makes a loop possible, which the depth test above ends.
    const TypeCode *t = unalias()->resolve_recursion()->unalias();
    switch (t->_kind) {
    case tk_string:
    case tk_wstring:
    case tk_any:
    case tk_TypeCode:
    case tk_objref:
    case tk_sequence:
    case tk_value:
    case tk_value_box:
    case tk_native:
    case tk_abstract_interface:
    case tk_local_interface:
        return TRUE;
    // One variable member is enough. A union's discriminator needs no look, as the kinds allowed
    // for it have a fixed length.
    case tk_struct:
    case tk_union:
        for (const TypeCode *m : t->_types)
            if (m->variable_impl(depth + 1))
                return TRUE;
        return FALSE;
    case tk_array:
        return t->_content->variable_impl(depth + 1);
    default:
        return FALSE;
    }
}

Boolean TypeCode::has_wire_size() const { return wire_size_impl(0); }

Boolean TypeCode::wire_size_impl(ULong depth) const
{
    // Too deep to tell: the octets left still bound what a count costs.
    if (depth > walk_limit())
        return TRUE;
    const TypeCode *t = unalias();
    switch (t->_kind) {
    case tk_null:
    case tk_void:
        return FALSE;
    case tk_struct:
        for (const TypeCode *m : t->_types)
            if (m->wire_size_impl(depth + 1))
                return TRUE;
        return FALSE;
    case tk_array:
        // An array writes no count of its own, so one of length 0 takes no octets, nor does one of
        // 10 elements of a struct without members. A sequence does write its count and falls under
        // the default.
        return t->_len > 0 && t->_content && t->_content->wire_size_impl(depth + 1);
    default:
        // Everything else writes something, an exception its id; a
        // recursion passes through a sequence or a value.
        return TRUE;
    }
}

Boolean TypeCode::is_recursive_seq()
{
    // Holds only once the placeholder is bound, and only for a sequence whose element is directly
    // the placeholder. get_recurse_depth() may be called only after this returned TRUE.
    return _kind == tk_sequence && _content && _content->_kind == tk_recursive &&
           _content->_recurse_tc &&
           (_content->_recurse_tc->unalias()->_kind == tk_struct ||
            _content->_recurse_tc->unalias()->_kind == tk_union);
}

Long TypeCode::get_recurse_depth()
{
    DOVA_ASSERT(is_recursive_seq() && _content->_recurse_depth >= 0);
    return _content->_recurse_depth;
}

Boolean TypeCode::is_freestanding() { return is_freestanding(1, this); }

Boolean TypeCode::is_freestanding(ULong depth, TypeCode_ptr tc)
{
    DOVA_ASSERT(tc->_kind == tk_struct || tc->_kind == tk_union);
    if (depth > walk_limit())
        return FALSE;
    for (TypeCode *mt : tc->_types) {
        TypeCode *m = mt->resolve_recursion();
        // In a struct S holding a struct T, which holds a sequence of S, the placeholder's depth
        // is 2. Asked of T alone, 2 > 1 makes T not freestanding; asked of S, T is looked at with
        // depth 2 and passes.
        if (m->is_recursive_seq() && ULong(m->get_recurse_depth()) > depth)
            return FALSE;
        if ((m->_kind == tk_struct || m->_kind == tk_union) &&
            !is_freestanding(depth + 1, m))
            return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Parameters of the older interface

Long TypeCode::param_count() const
{
    // n is the number of members. A struct has its name and a name and type per member, so three
    // members give 7; a union adds its discriminator and a label per member, so two members give
    // 8.
    Long n = Long(_names.size());
    switch (_kind) {
    case tk_objref:
    case tk_native:
    case tk_abstract_interface:
    case tk_local_interface:
    case tk_string:
    case tk_wstring:
        return 1;
    case tk_struct:
    case tk_except:
        return 2 * n + 1;
    case tk_union:
        return 3 * n + 2;
    case tk_enum:
        return n + 1;
    case tk_sequence:
    case tk_array:
    case tk_alias:
    case tk_value_box:
    case tk_fixed:
        return 2;
    case tk_value:
        return 3 * n + 3;
    default:
        return 0;
    }
}

Any *TypeCode::parameter(Long idx) const
{
    if (idx < 0 || idx >= param_count())
        throw TypeCode_Bounds();
    const DOVA::TypeCodeLabelOps &ops = label_ops();
    if (!ops.make)
        no_implement();
    auto mk_str = [&](const std::string &s) { return ops.make(tk_string, s.c_str()); };
    // A placeholder is replaced by its target, so the caller does not see it as a parameter.
    auto mk_tc = [&](const TypeCode *t) {
        return ops.make(tk_TypeCode, t->resolve_recursion());
    };
    ULong i = ULong(idx);
    switch (_kind) {
    case tk_objref:
    case tk_native:
    case tk_abstract_interface:
    case tk_local_interface:
        return mk_str(_repoid);
    case tk_struct:
    case tk_except:
        if (i == 0)
            return mk_str(_name);
        // After the name has been taken off, names and types alternate: idx 3 becomes i = 2 and
        // gives the name of member 1, idx 4 becomes i = 3 and gives its type.
        --i;
        return (i % 2 == 0) ? mk_str(_names[i / 2]) : mk_tc(_types[i / 2]);
    case tk_union:
        if (i == 0)
            return mk_str(_name);
        if (i == 1)
            return mk_tc(_discriminator);
        // The name and the discriminator come first, then label, name and type for each member:
        // idx 5 becomes i = 3, which is the label of member 1.
        i -= 2;
        switch (i % 3) {
        case 0:
            return ops.copy(*_labels[i / 3]);
        case 1:
            return mk_str(_names[i / 3]);
        default:
            return mk_tc(_types[i / 3]);
        }
    case tk_enum:
        return i == 0 ? mk_str(_name) : mk_str(_names[i - 1]);
    case tk_string:
    case tk_wstring:
        return ops.make(tk_ulong, &_len);
    case tk_sequence:
    case tk_array:
        return i == 0 ? mk_tc(_content) : ops.make(tk_ulong, &_len);
    case tk_alias:
    case tk_value_box:
        return i == 0 ? mk_str(_name) : mk_tc(_content);
    case tk_fixed:
        return i == 0 ? ops.make(tk_ushort, &_digits) : ops.make(tk_short, &_scale);
    case tk_value: {
        if (i == 0)
            return mk_str(_name);
        if (i == 1)
            return ops.make(tk_short, &_tmod);
        if (i == 2) {
            if (_content)
                return mk_tc(_content);
            // A value without a base reports a tk_null TypeCode in its place, so the parameter
            // exists in either case. The temporary object is released once the Any has been made
            // from it.
            TypeCode_ptr nul = new TypeCode(tk_null);
            Any *a = ops.make(tk_TypeCode, nul);
            release(nul);
            return a;
        }
        // Name, type and visibility follow for each member: idx 4 becomes i = 1, the type of
        // member 0, and idx 5 its visibility.
        i -= 3;
        switch (i % 3) {
        case 0:
            return mk_str(_names[i / 3]);
        case 1:
            return mk_tc(_types[i / 3]);
        default:
            return ops.make(tk_short, &_visibility[i / 3]);
        }
    }
    default:
        throw TypeCode_Bounds();
    }
}

// ---------------------------------------------------------------------------
// Recursion placeholders

void TypeCode::connect(TypeCode_ptr tc, Long depth)
{
    if (_kind == tk_recursive) {
        // Binds an unbound placeholder to tc if tc stands at the wanted depth or has the wanted
        // id. For a struct holding a sequence of itself, the sequence offers itself at depth 0 and
        // is turned down; the struct is then offered at depth 1 and taken.
        if (!_recurse_tc &&
            (depth == _recurse_depth || (!_repoid.empty() && _repoid == tc->_repoid))) {
            // Not counted: the target contains this placeholder, and a counted reference back
            // would form a cycle that is never released. free() calls disconnect() to clear it
            // instead.
            _recurse_tc = tc;
            // A placeholder bound by its id learns its depth here, so get_recurse_depth() works
            // for both sorts.
            _recurse_depth = depth;
        }
        return;
    }
    if (_content)
        _content->connect(tc, depth + 1);
    // The walk follows content and members but not _recurse_tc, so it ends even in a recursive
    // TypeCode. A discriminator is left out, as it can hold no recursion.
    for (TypeCode *t : _types)
        t->connect(tc, depth + 1);
}

void TypeCode::disconnect(TypeCode_ptr tc)
{
    if (!tc)
        return;
    if (_kind == tk_recursive) {
        if (_recurse_tc == tc) {
            _recurse_tc = nullptr;
            // A placeholder with an id returns to its unbound state and may later be bound at
            // another depth. One without an id keeps the depth, which is all that can identify its
            // target.
            if (!_repoid.empty())
                _recurse_depth = -1;
        }
        return;
    }
    if (_content)
        _content->disconnect(tc);
    for (TypeCode *t : _types)
        t->disconnect(tc);
}

// ---------------------------------------------------------------------------
// Comparison

Boolean TypeCode::equal(TypeCode_ptr tc, Boolean remove_aliases,
                        Boolean ignore_string_bounds) const
{
    _check();
    check_arg(tc);
    return equal_impl(tc, remove_aliases, ignore_string_bounds, 0);
}

Boolean TypeCode::equal_impl(const TypeCode *tc, bool ra, bool isb, ULong depth) const
{
    if (this == tc)
        return TRUE;
    if (depth > walk_limit())
        return FALSE;
    if (ra) {
        tc = tc->unalias();
        // tc is stripped first and this side by calling again on the target. That call costs one
        // step of depth but does not come back here, as the target is no alias.
        if (_kind == tk_alias)
            return unalias()->equal_impl(tc, ra, isb, depth + 1);
    }
    if (_kind == tk_recursive || tc->_kind == tk_recursive) {
        // Here a placeholder equals only another bound placeholder, not the full TypeCode it
        // stands for; equivalent() does look through it. Comparing kind and id of the targets
        // instead of their members keeps the recursion finite.
        if (_kind != tc->_kind || !_recurse_tc || !tc->_recurse_tc)
            return FALSE;
        // Compared by the stored id, so a target without one (a sequence)
        // compares instead of raising.
        return _recurse_tc->_kind == tc->_recurse_tc->_kind &&
               _recurse_tc->_repoid == tc->_recurse_tc->_repoid;
    }
    if (_kind != tc->_kind)
        return FALSE;

    // Member names take no part in the comparison, only the number, order and types of the
    // members.
    auto members_equal = [&]() -> bool {
        DOVA_ASSERT(_names.size() == _types.size());
        DOVA_ASSERT(tc->_names.size() == tc->_types.size());
        if (_types.size() != tc->_types.size())
            return false;
        for (size_t i = 0; i < _types.size(); ++i)
            if (!_types[i]->equal_impl(tc->_types[i], ra, isb, depth + 1))
                return false;
        return true;
    };

    switch (_kind) {
    case tk_objref:
    case tk_native:
    case tk_abstract_interface:
    case tk_local_interface:
        return _repoid == tc->_repoid;
    case tk_struct:
    case tk_except:
        return _repoid == tc->_repoid && members_equal();
    case tk_union: {
        DOVA_ASSERT(_labels.size() == _types.size());
        DOVA_ASSERT(tc->_labels.size() == tc->_types.size());
        if (_repoid != tc->_repoid || _types.size() != tc->_types.size())
            return FALSE;
        if (!_discriminator->equal_impl(tc->_discriminator, ra, isb, depth + 1))
            return FALSE;
        // Different values count as equal when both are negative, since either then means that
        // there is no default member.
        if (_defidx != tc->_defidx && (_defidx >= 0 || tc->_defidx >= 0))
            return FALSE;
        if (!members_equal())
            return FALSE;
        // The default member's label is only a marker: its value is free.
        for (size_t i = 0; i < _labels.size(); ++i)
            if (Long(i) != _defidx && !label_ops_->equal(*_labels[i], *tc->_labels[i]))
                return FALSE;
        return TRUE;
    }
    case tk_enum:
        return _repoid == tc->_repoid && _names == tc->_names;
    case tk_string:
    case tk_wstring:
        return isb || _len == tc->_len;
    case tk_sequence:
    case tk_array:
        // ignore_string_bounds reaches nested strings through the recursion, but the length of a
        // sequence or array itself has to match regardless.
        return _len == tc->_len &&
               _content->equal_impl(tc->_content, ra, isb, depth + 1);
    case tk_alias:
    case tk_value_box:
        return _repoid == tc->_repoid &&
               _content->equal_impl(tc->_content, ra, isb, depth + 1);
    case tk_fixed:
        return _digits == tc->_digits && _scale == tc->_scale;
    case tk_value:
        DOVA_ASSERT(_visibility.size() == _types.size());
        DOVA_ASSERT(tc->_visibility.size() == tc->_types.size());
        return _repoid == tc->_repoid && _tmod == tc->_tmod && members_equal() &&
               _visibility == tc->_visibility;
    default:
        return TRUE;
    }
}

Boolean TypeCode::equivalent(TypeCode_ptr tc) const
{
    _check();
    check_arg(tc);
    SetTCPair visited;
    return equaltype_impl(tc, visited, 0);
}

Boolean TypeCode::equaltype(TypeCode_ptr tc, SetTCPair *visited) const
{
    _check();
    check_arg(tc);
    // With a set from the caller, pairs already found equal are remembered from one call to the
    // next and need not be compared again. Both TypeCodes of a pair must stay alive meanwhile, as
    // the set holds bare addresses.
    if (visited)
        return equaltype_impl(tc, *visited, 0);
    SetTCPair own;
    return equaltype_impl(tc, own, 0);
}

Boolean TypeCode::equaltype_impl(const TypeCode *tc, SetTCPair &visited,
                                 ULong depth) const
{
    if (this == tc)
        return TRUE;
    if (depth > walk_limit())
        return FALSE;
    // Look through aliases and placeholders; a chain that does not end is
    // cut off by the walk limit.
    const TypeCode *a = this;
    const TypeCode *b = tc;
    for (ULong steps = 0; a->_kind == tk_alias || a->_kind == tk_recursive; ++steps) {
        if (steps > walk_limit())
            return FALSE;
        a = a->_kind == tk_alias ? a->_content : a->resolve_recursion();
    }
    for (ULong steps = 0; b->_kind == tk_alias || b->_kind == tk_recursive; ++steps) {
        if (steps > walk_limit())
            return FALSE;
        b = b->_kind == tk_alias ? b->_content : b->resolve_recursion();
    }
    // Both sides now stand at real types, so an alias and its original, or a placeholder and its
    // target, meet here as the same object.
    if (a == b)
        return TRUE;
    if (a->_kind != b->_kind)
        return FALSE;

    switch (a->_kind) {
    case tk_objref:
    case tk_native:
    case tk_abstract_interface:
    case tk_local_interface:
        return a->_repoid == b->_repoid;
    case tk_enum:
        // Enumerations are compared by their enumerator names and not by id; equal() wants both.
        return a->_names == b->_names;
    case tk_string:
    case tk_wstring:
        return a->_len == b->_len;
    case tk_fixed:
        return a->_digits == b->_digits && a->_scale == b->_scale;
    case tk_struct:
    case tk_except:
    case tk_union:
    case tk_sequence:
    case tk_array:
    case tk_value:
    case tk_value_box:
        break;
    default:
        DOVA_ASSERT(a->_kind >= tk_null && a->_kind <= tk_local_interface);
        return TRUE;
    }

    std::pair<const TypeCode *, const TypeCode *> key(a, b);
    // A pair in the set is either known to be equal or still being compared further out, and is
    // taken as equal. For a struct holding a sequence of itself and a copy of it, the inner
    // comparison resolves both placeholders, finds the outer pair here and ends.
    if (visited.count(key))
        return TRUE;
    visited.insert(key);

    auto members = [&]() -> bool {
        DOVA_ASSERT(a->_names.size() == a->_types.size());
        DOVA_ASSERT(b->_names.size() == b->_types.size());
        if (a->_types.size() != b->_types.size())
            return false;
        // As in members_equal() the names are left out, so TypeCodes with and without their member
        // names are equivalent.
        for (size_t i = 0; i < a->_types.size(); ++i)
            if (!a->_types[i]->equaltype_impl(b->_types[i], visited, depth + 1))
                return false;
        return true;
    };

    bool r;
    switch (a->_kind) {
    case tk_struct:
    case tk_except:
        r = members();
        break;
    case tk_union:
        DOVA_ASSERT(a->_labels.size() == a->_types.size());
        DOVA_ASSERT(b->_labels.size() == b->_types.size());
        r = a->_types.size() == b->_types.size() &&
            a->_discriminator->equaltype_impl(b->_discriminator, visited, depth + 1) &&
            members();
        // Labels are compared last, when types and discriminators are known to match. Only an
        // index that is the default on both sides is skipped; if just one side has its default
        // there, the marker is compared with a real label.
        for (size_t i = 0; r && i < a->_labels.size(); ++i)
            if (Long(i) != a->_defidx || Long(i) != b->_defidx)
                r = label_ops_->equal(*a->_labels[i], *b->_labels[i]);
        break;
    case tk_sequence:
    case tk_array:
        r = a->_len == b->_len &&
            a->_content->equaltype_impl(b->_content, visited, depth + 1);
        break;
    case tk_value:
        DOVA_ASSERT(a->_visibility.size() == a->_types.size());
        DOVA_ASSERT(b->_visibility.size() == b->_types.size());
        r = a->_tmod == b->_tmod && members() && a->_visibility == b->_visibility;
        break;
    default:  // tk_value_box
        r = a->_content->equaltype_impl(b->_content, visited, depth + 1);
        break;
    }
    // A pair that turned out different must not stay behind, or a later meeting with it, in this
    // comparison or in another one with the same set, would take it for equal.
    if (!r)
        visited.erase(key);
    return r;
}

// ---------------------------------------------------------------------------
// CDR encoding

namespace {

// Kinds whose wire form is the kind alone, or the kind and a bound.
bool plain_kind(TCKind k)
{
    switch (k) {
    case tk_objref:
    case tk_struct:
    case tk_union:
    case tk_enum:
    case tk_sequence:
    case tk_array:
    case tk_alias:
    case tk_except:
    case tk_fixed:
    case tk_value:
    case tk_value_box:
    case tk_native:
    case tk_abstract_interface:
    case tk_local_interface:
    case tk_recursive:
        return false;
    default:
        return k >= tk_null && k <= tk_local_interface;
    }
}

}  // namespace

void TypeCode::encode(DataEncoder &ec, MapTCPos *table) const
{
    // The kind alone, or the kind and a bound: no indirection can name it,
    // so it takes no place in the position table (and makes none).
    if (plain_kind(_kind)) {
        ec.enumeration(ULong(_kind));
        // No table is needed: of the plain kinds, the string kinds write their bound and the
        // others write nothing more.
        encode_params(ec, nullptr);
        return;
    }
    MapTCPos own;
    // Nested calls share the table of the outermost one, so an inner placeholder can find the
    // positions of the TypeCodes around it.
    MapTCPos *m = table ? table : &own;

    auto find = [m](const TypeCode *t) -> const std::pair<const TypeCode *, ULong> * {
        for (size_t i = m->size(); i-- > 0;)
            if ((*m)[i].first == t)
                return &(*m)[i];
        return nullptr;
    };

    if (_kind == tk_recursive) {
        // The target is missing from the table when only an inner part of a recursive TypeCode is
        // encoded. Once it is written in full it has its own entry, so placeholders met inside it
        // become indirections.
        const TypeCode *target = resolve_recursion();
        if (!find(target)) {
            // Not an enclosing TypeCode of this stream: write it in full.
            target->encode(ec, m);
            return;
        }
    }
    DOVA_ASSERT(_kind == tk_recursive || (_kind >= tk_null && _kind <= tk_local_interface));
    ec.enumeration(ULong(_kind));
    // The position is taken after the write, because alignment may have put padding before the
    // kind word; four back from the end is the word itself, which is where an indirection has to
    // point.
    m->push_back(std::make_pair(this, ec.buffer()->wpos() - 4));
    if (_kind == tk_recursive) {
        const std::pair<const TypeCode *, ULong> *e = find(_recurse_tc);
        DOVA_ASSERT(e);
        // The offset counts from its own position and is negative. With the target's kind word at
        // 0 and the placeholder's at 40, the offset word stands at 44 and holds -44;
        // decode_params() reverses this.
        ec.put_long(Long(e->second) - Long(ec.buffer()->wpos()));
    } else {
        encode_params(ec, m);
    }
    // The entry goes as soon as this TypeCode is complete, so the table holds the enclosing
    // TypeCodes only. A type that appears twice side by side is therefore written twice.
    m->pop_back();
}

void TypeCode::encode_params(DataEncoder &ec, MapTCPos *m) const
{
    DataEncoder::EncapsState st;
    switch (_kind) {
    case tk_objref:
    case tk_native:
    case tk_abstract_interface:
    case tk_local_interface:
        ec.encaps_begin(st);
        ec.put_string(_repoid);
        ec.put_string(_name);
        ec.encaps_end(st);
        break;
    case tk_struct:
    case tk_except: {
        DOVA_ASSERT(_names.size() == _types.size());
        ec.encaps_begin(st);
        ec.put_string(_repoid);
        ec.put_string(_name);
        ec.put_ulong(ULong(_types.size()));
        // A member of a basic type or a string (its kind, a string's bound)
        // goes straight into the buffer with its name where the coder
        // allows it; no recursion can name such a TypeCode.
        DOVA::DirectOut d(ec);
        for (size_t i = 0; i < _types.size(); ++i) {
            const TypeCode *t = _types[i];
            if (d.text && plain_kind(t->_kind)) {
                const char *name = _names[i].c_str();
                const ULong n = DOVA::text_octets(name);
                // Space for name, kind and bound is asked for in one go. The octets must come out
                // the same as from put_string() and encode() below, since a decoder cannot tell
                // which way a member was written.
                DOVA::RawOut r(*d.buf, 7 + n + 14);
                r.text(ec, d, name, n);
                r.put(ULong(t->_kind));
                if (t->_kind == tk_string || t->_kind == tk_wstring)
                    r.put(t->_len);
                r.done();
                continue;
            }
            ec.put_string(_names[i]);
            t->encode(ec, m);
        }
        ec.encaps_end(st);
        break;
    }
    case tk_union: {
        DOVA_ASSERT(_names.size() == _types.size());
        DOVA_ASSERT(_labels.size() == _types.size());
        ec.encaps_begin(st);
        ec.put_string(_repoid);
        ec.put_string(_name);
        _discriminator->encode(ec, m);
        ec.put_long(_defidx);
        ec.put_ulong(ULong(_types.size()));
        for (size_t i = 0; i < _types.size(); ++i) {
            DOVA_ASSERT(label_ops_);
            // A null label stands for the default member: its stored octet marker does not have
            // the discriminator's type and cannot be marshalled as such.
            bool ok = label_ops_->marshal(ec, Long(i) == _defidx ? nullptr : _labels[i],
                                          _discriminator);
            DOVA_ASSERT(ok);
            ec.put_string(_names[i]);
            _types[i]->encode(ec, m);
        }
        ec.encaps_end(st);
        break;
    }
    case tk_enum:
        ec.encaps_begin(st);
        ec.put_string(_repoid);
        ec.put_string(_name);
        ec.put_ulong(ULong(_names.size()));
        for (const std::string &n : _names)
            ec.put_string(n);
        ec.encaps_end(st);
        break;
    case tk_string:
    case tk_wstring:
        ec.put_ulong(_len);
        break;
    case tk_sequence:
    case tk_array:
        ec.encaps_begin(st);
        // The element type comes before the length, and decode_params() reads them in that order.
        _content->encode(ec, m);
        ec.put_ulong(_len);
        ec.encaps_end(st);
        break;
    case tk_alias:
    case tk_value_box:
        ec.encaps_begin(st);
        ec.put_string(_repoid);
        ec.put_string(_name);
        _content->encode(ec, m);
        ec.encaps_end(st);
        break;
    case tk_fixed:
        ec.put_ushort(_digits);
        ec.put_short(_scale);
        break;
    case tk_value:
        DOVA_ASSERT(_names.size() == _types.size());
        DOVA_ASSERT(_visibility.size() == _types.size());
        ec.encaps_begin(st);
        ec.put_string(_repoid);
        ec.put_string(_name);
        ec.put_short(_tmod);
        // A missing base still takes its place on the wire, as a bare tk_null kind, which
        // decode_params() reads back as no base.
        if (_content)
            _content->encode(ec, m);
        else
            ec.enumeration(ULong(tk_null));
        ec.put_ulong(ULong(_types.size()));
        for (size_t i = 0; i < _types.size(); ++i) {
            ec.put_string(_names[i]);
            _types[i]->encode(ec, m);
            ec.put_short(_visibility[i]);
        }
        ec.encaps_end(st);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// CDR decoding (peer data: every failure is a false result)

Boolean TypeCode::decode(DataDecoder &dc, MapPosTC *table, ULong depth)
{
    free();
    MapPosTC own;
    // The outermost call brings the table and nested calls pass it on. A null table is thus also
    // the sign of the outermost call, which alone does the final recursion check.
    MapPosTC *m = table ? table : &own;

    bool ok = false;
    ULong k;
    if (depth >= DOVA::limits().nesting) {
        dc.refuse(DOVA::Minor::CdrTooDeep, "TypeCodes nested deeper than the limit");
    } else if (!dc.enumeration(k)) {
    } else if (k != 0xffffffffUL && k > ULong(tk_local_interface)) {
        dc.refuse(DOVA::Minor::TypeCodeBadKind, "TypeCode kind " + std::to_string(k));
    } else {
        ULong p = dc.buffer()->rpos() - 4;
        // Entered before the parameters are read, with no TypeCode yet, so that an indirection met
        // inside finds this position and sees that it is still open.
        m->set(p, MapPosTC::Entry{depth, nullptr});
        m->last_kind = p;
        // Through Long the indirection marker 0xffffffff turns into -1, the kind tk_recursive. The
        // range test above lets that one value pass although it lies beyond the last kind.
        _kind = TCKind(Long(k));
        try {
            ok = decode_params(dc, m, depth);
        } catch (const SystemException &ex) {
            // A label's marshaller that raises: malformed like the rest,
            // and nothing half read is left behind.
            ok = dc.refuse(ex.minor(), "TypeCode union label refused");
        }
        // The entry is looked up anew, since nested decodes may have moved the vector's elements.
        // From here on an indirection to this position copies this TypeCode instead of becoming a
        // placeholder.
        if (ok)
            m->find(p)->tc = this;
    }
    // Done at the outermost level because a nested TypeCode may hold placeholders that its
    // enclosing decode binds only after the nested call has returned.
    if (ok && !table) {
        // Every placeholder must have found an enclosing TypeCode, through
        // a kind whose data can end the recursion.
        std::vector<const TypeCode *> chain;
        ok = check_recursion(chain) ||
             dc.refuse(DOVA::Minor::CdrBadIndirection,
                       "TypeCode indirection that does not end in an enclosing TypeCode");
    }
    // On failure the object is left as an empty tk_null TypeCode, and parts read so far are
    // released with it.
    if (!ok)
        free();
    return ok;
}

Boolean TypeCode::check_recursion(std::vector<const TypeCode *> &chain) const
{
    if (_kind == tk_recursive) {
        if (!_recurse_tc)
            return FALSE;
        // chain holds the TypeCodes from the outermost down to here. For a struct with a sequence
        // of itself it is struct, sequence: the target is found at 0 and the sequence from there
        // on allows the recursion. For a struct that directly holds itself the chain is the struct
        // alone, and the answer is FALSE.
        for (size_t i = chain.size(); i-- > 0;) {
            if (chain[i] == _recurse_tc) {
                for (size_t j = i; j < chain.size(); ++j)
                    if (ends_recursion(chain[j]->_kind))
                        return TRUE;
                return FALSE;
            }
        }
        return FALSE;
    }
    if (chain.size() > DOVA::limits().nesting)
        return FALSE;
    // Pushed and popped around the nested checks, so that the chain holds the ancestors of the
    // TypeCode being checked and not its finished siblings.
    chain.push_back(this);
    bool ok = true;
    if (_content)
        ok = _content->check_recursion(chain);
    if (ok && _discriminator)
        ok = _discriminator->check_recursion(chain);
    for (size_t i = 0; ok && i < _types.size(); ++i)
        ok = _types[i]->check_recursion(chain);
    chain.pop_back();
    return ok;
}

// The library's constant of a kind without parameters (and of the
// unbounded string kinds); null for every other kind.
static TypeCode *shared_basic(ULong k, ULong bound)
{
    switch (k) {
    case tk_null: return _tc_null;
    case tk_void: return _tc_void;
    case tk_short: return _tc_short;
    case tk_long: return _tc_long;
    case tk_ushort: return _tc_ushort;
    case tk_ulong: return _tc_ulong;
    case tk_float: return _tc_float;
    case tk_double: return _tc_double;
    case tk_boolean: return _tc_boolean;
    case tk_char: return _tc_char;
    case tk_octet: return _tc_octet;
    case tk_any: return _tc_any;
    case tk_TypeCode: return _tc_TypeCode;
    case tk_Principal: return _tc_Principal;
    case tk_longlong: return _tc_longlong;
    case tk_ulonglong: return _tc_ulonglong;
    case tk_longdouble: return _tc_longdouble;
    case tk_wchar: return _tc_wchar;
    // The shared constant is unbounded, so a string with a bound needs a TypeCode of its own to
    // keep it.
    case tk_string: return bound == 0 ? _tc_string : nullptr;
    case tk_wstring: return bound == 0 ? _tc_wstring : nullptr;
    default: return nullptr;
    }
}

// Reads a kind without parameters (or an unbounded string kind and its
// bound) as the library's constant, with kind_at the position of its kind
// word.  Anything else gives null with nothing read.  Constants are never
// changed nor freed, and have no placeholders to bind, so every TypeCode
// that has one may share it.
static TypeCode *read_shared(DataDecoder &dc, ULong &kind_at)
{
    Buffer *b = dc.buffer();
    const ULong at = b->rpos();
    ULong k;
    if (dc.enumeration(k)) {
        kind_at = b->rpos() - 4;
        ULong bound = 0;
        const bool text = k == ULong(tk_string) || k == ULong(tk_wstring);
        // A string bounded to 10 is read as kind and bound, finds no constant and is rewound
        // below, after which decode() reads it again from its kind word. The same holds after a
        // failed read, so decode() is the one to settle it.
        TypeCode *c = (!text || dc.get_ulong(bound)) ? shared_basic(k, bound) : nullptr;
        if (c && c->is_constant())
            return c;
    }
    b->rseek_beg(at);
    return nullptr;
}

TypeCode_ptr TypeCode::_decode(DataDecoder &dc)
{
    ULong at;
    // Returned without an extra reference, as constants are not freed and a release by the caller
    // does no harm.
    if (TypeCode *c = read_shared(dc, at))
        return c;
    // The holder frees the new TypeCode on failure or if something raises; _retn() gives it up to
    // the caller.
    TypeCode_var t = new TypeCode;
    if (!t->decode(dc))
        return nullptr;
    return t._retn();
}

// A nested TypeCode of a basic kind is the library's constant: no object
// per member, and a type cursor finds it equal by its address.
Boolean TypeCode::decode_nested(DataDecoder &dc, MapPosTC *m, ULong depth,
                                TypeCode *&out, bool conn)
{
    ULong p;
    // At the limit nothing is read here; decode() is called instead and refuses with the proper
    // reason.
    if (depth < DOVA::limits().nesting) {
        if (TypeCode *c = read_shared(dc, p)) {
            // Constants are entered as complete, since a later indirection may name the position
            // of a basic type as well.
            m->set(p, MapPosTC::Entry{depth, c});
            m->last_kind = p;
            out = c;
            return TRUE;
        }
    }
    TypeCode *t = new TypeCode;
    if (!t->decode(dc, m, depth)) {
        release(t);
        return FALSE;
    }
    out = t;
    // Binds those placeholders in the member that wait for this TypeCode. The discriminator and
    // the base of a value are read without it: the base has to be checked first and is connected
    // by the caller.
    if (conn)
        t->connect(this, 0);
    return TRUE;
}

Boolean TypeCode::decode_params(DataDecoder &dc, MapPosTC *m, ULong depth)
{
    // Does nothing until begin() is called. The kinds that have no encapsulation leave it closed,
    // and for the others an early return below restores the outer byte order.
    EncapsReader enc(dc);
    switch (_kind) {
    case tk_recursive: {
        Long off;
        if (!dc.get_long(off))
            return FALSE;
        auto nowhere = [&]() {
            return dc.refuse(DOVA::Minor::CdrBadIndirection,
                             "TypeCode indirection to no enclosing or earlier TypeCode");
        };
        // The offset counts from its own word, which begins four octets back. With the word at 44,
        // rpos() is 48 and an offset of -44 gives 0. LongLong keeps a large offset of either sign
        // from wrapping.
        LongLong target = LongLong(dc.buffer()->rpos()) - 4 + off;
        if (target < 0)
            return nowhere();
        if (std::strcmp(dc.type(), "cdr") == 0) {
            // A target on the padding before a kind word means that word.
            LongLong r = dc.buffer()->ralign_base() % 4;
            // Rounds up to the next kind word position. With r = 1 a target of 6 becomes 1 + ((6 -
            // 1 + 3) & ~3) = 9, and a target of 9 stays 9.
            target = r + ((target - r + 3) & ~LongLong(3));
        }
        if (target < 0 || target > LongLong(0xffffffffUL))
            return nowhere();
        const MapPosTC::Entry *found = m->find(ULong(target));
        if (!found)
            return nowhere();
        const MapPosTC::Entry &e = *found;
        if (!e.tc) {
            // An enclosing TypeCode still being read; the enclosing decodes
            // bind the placeholder through connect.
            if (e.depth >= depth)
                return nowhere();
            // Gives the depth that connect() will offer: for a struct at depth 0 and its sequence
            // at 1, the placeholder is at 2 and gets 2 - 0 - 1 = 1. An indirection to its own kind
            // word finds an open entry of equal depth and was refused above.
            _recurse_depth = Long(depth - e.depth - 1);
            return TRUE;
        }
        // A TypeCode read completely earlier: copy it (never another
        // indirection).
        if (e.tc->_kind == tk_recursive)
            return nowhere();
        // After the copy this TypeCode is of the source's kind and no placeholder any more. The
        // budget sits in the table, so repeated indirections in one stream draw on the same
        // amount.
        const TypeCode *src = e.tc;
        _kind = tk_null;
        return copy_bounded(*src, depth, &m->copy_budget) ||
               dc.refuse(DOVA::Minor::CdrTooDeep,
                         "TypeCode indirections copy more than the limit allows");
    }
    case tk_objref:
    case tk_native:
    case tk_abstract_interface:
    case tk_local_interface:
        return enc.begin() && get_name(dc, _repoid) && get_name(dc, _name) &&
               enc.finish();
    case tk_struct:
    case tk_except:
    case tk_value: {
        ULong n;
        if (!enc.begin() || !get_name(dc, _repoid) || !get_name(dc, _name))
            return FALSE;
        if (_kind == tk_value) {
            _len = not_counted;
            if (!dc.get_short(_tmod))
                return FALSE;
            TypeCode *base = nullptr;
            // Read without connecting, because what comes back may be tk_null or no value at all
            // and is then released rather than kept.
            if (!decode_nested(dc, m, depth + 1, base, false))
                return FALSE;
            if (base->_kind == tk_null) {
                // No base: nothing may refer to it afterwards, so its entry
                // goes before the TypeCode does (tk_null reads nothing
                // nested, so its entry is the last one made).
                m->erase(m->last_kind);
                release(base);
            } else if (base->_kind != tk_value) {
                release(base);
                return dc.refuse(DOVA::Minor::TypeCodeBadParams,
                                 "value TypeCode whose base is no value");
            } else {
                _content = base;
                base->connect(this, 0);
            }
        }
        if (!get_count(dc, n))
            return FALSE;
        // Room for the members up front, within what the data can hold.
        _names.reserve(std::min<ULong>(n, 1024));
        _types.reserve(std::min<ULong>(n, 1024));
        for (ULong i = 0; i < n; ++i) {
            std::string name;
            TypeCode *t = nullptr;
            if (!get_name(dc, name) || !decode_nested(dc, m, depth + 1, t, true))
                return FALSE;
            _names.push_back(std::move(name));
            // Stored before the visibility is read, so that a failure there leaves the member to
            // free() instead of losing it.
            _types.push_back(t);
            if (_kind == tk_value) {
                Short v;
                if (!dc.get_short(v))
                    return FALSE;
                _visibility.push_back(v);
            }
        }
        return enc.finish();
    }
    case tk_union: {
        const DOVA::TypeCodeLabelOps *ops = label_ops_;
        ULong n;
        Long defidx;
        if (!ops)
            return dc.refuse(DOVA::Minor::TypeCodeBadParams, "union TypeCode without label support");
        if (!enc.begin() || !get_name(dc, _repoid) ||
            !get_name(dc, _name) ||
            !decode_nested(dc, m, depth + 1, _discriminator, false))
            return FALSE;
        // Checked before the labels, which are read as data of this type. The discriminator is
        // already stored, so a refusal leaves it to free().
        if (!valid_discriminator(_discriminator->unalias()->_kind))
            return dc.refuse(DOVA::Minor::TypeCodeBadParams,
                             "union TypeCode with a discriminator of no discrete kind");
        if (!dc.get_long(defidx) || !get_count(dc, n))
            return FALSE;
        // A negative index of whatever size becomes -1, the one form for no default; with three
        // members an index of 3 is refused.
        if (defidx < 0)
            defidx = -1;
        else if (ULong(defidx) >= n)
            return dc.refuse(DOVA::Minor::TypeCodeBadParams,
                             "union TypeCode whose default member is past its members");
        _defidx = defidx;
        for (ULong i = 0; i < n; ++i) {
            Any *lab = ops->demarshal(dc, _discriminator);
            if (!lab)
                return dc.refuse(DOVA::Minor::TypeCodeBadParams, "union TypeCode label refused");
            // The default member's label has to be read to get past it, but its value means
            // nothing. The marker takes its place, so the union looks like one built by
            // _create_union_tc().
            if (Long(i) == _defidx) {
                ops->destroy(lab);
                lab = ops->default_marker();
            }
            std::string name;
            TypeCode *t = nullptr;
            bool member;
            // Until it is pushed below the label belongs to no TypeCode, so both ways of failing
            // have to destroy it here.
            try {
                member = get_name(dc, name) && decode_nested(dc, m, depth + 1, t, true);
            } catch (...) {
                ops->destroy(lab);
                throw;
            }
            if (!member) {
                ops->destroy(lab);
                return FALSE;
            }
            // Label, name and type are stored together once the whole member has been read, which
            // keeps the three vectors equally long, as the comparison and the encoder assert.
            _labels.push_back(lab);
            _names.push_back(std::move(name));
            _types.push_back(t);
        }
        return enc.finish();
    }
    case tk_enum: {
        ULong n;
        if (!enc.begin() || !get_name(dc, _repoid) || !get_name(dc, _name) ||
            !get_count(dc, n))
            return FALSE;
        for (ULong i = 0; i < n; ++i) {
            std::string name;
            if (!get_name(dc, name))
                return FALSE;
            _names.push_back(std::move(name));
        }
        return enc.finish();
    }
    case tk_string:
    case tk_wstring:
        return dc.get_ulong(_len);
    case tk_sequence:
    case tk_array:
        if (!enc.begin() || !decode_nested(dc, m, depth + 1, _content, true))
            return FALSE;
        // Refuses, for example, a sequence of tk_void, where a few octets could announce billions
        // of elements. An element that is still an unbound placeholder counts as having a size, so
        // recursive sequences pass.
        if (!_content->has_wire_size()) {
            // Elements of no octets would let a count cost work without
            // data.
            return dc.refuse(DOVA::Minor::TypeCodeBadParams,
                             "sequence or array TypeCode of elements without wire size");
        }
        return dc.get_ulong(_len) && enc.finish();
    case tk_alias:
    case tk_value_box:
        return enc.begin() && get_name(dc, _repoid) && get_name(dc, _name) &&
               decode_nested(dc, m, depth + 1, _content, true) && enc.finish();
    case tk_fixed:
        return dc.get_ushort(_digits) && dc.get_short(_scale);
    default:
        return TRUE;
    }
}

// The data coders' TypeCode operations: fresh position tables, depth 0.
void DataEncoder::put_typecode(const TypeCode &t) { t.encode(*this); }

bool DataDecoder::get_typecode(TypeCode &t) { return t.decode(*this); }

// ---------------------------------------------------------------------------
// Stringified form

std::string TypeCode::stringify() const
{
    static const char hex[] = "0123456789abcdef";
    DOVA::CDREncoder ec;
    // The byte order comes first so that from_string() can read the rest on a machine of either
    // order. It is encoded before the TypeCode and so takes part in the alignment of what follows.
    ec.put_octet(ec.byteorder() == LittleEndian ? 1 : 0);
    encode(ec);
    const Buffer *b = ec.buffer();
    std::string s;
    s.reserve(2 * size_t(b->length()));
    const Octet *p = b->data();
    for (ULong i = 0; i < b->length(); ++i) {
        // The high half comes first: the octet 31 is written as "1f".
        s += hex[p[i] >> 4];
        s += hex[p[i] & 15];
    }
    return s;
}

Boolean TypeCode::from_string(const char *text)
{
    free();
    if (!text)
        return FALSE;
    size_t n = std::strlen(text);
    // Two digits make an octet, so an odd length cannot be right. The last test keeps the octet
    // count within what ULong lengths and Long seeks can hold.
    if (n == 0 || n % 2 != 0 || n / 2 > 0x7fffffffUL)
        return FALSE;
    std::vector<Octet> bytes(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
        int hi = dova_hex_value(text[2 * i]);
        int lo = dova_hex_value(text[2 * i + 1]);
        // A character that is no hexadecimal digit shows as a negative value, which has to be
        // caught before the shift. For "1f" hi is 1 and lo is 15, giving 31.
        if (hi < 0 || lo < 0)
            return FALSE;
        bytes[i] = Octet(hi << 4 | lo);
    }
    Buffer b(bytes.data(), ULong(bytes.size()));
    DOVA::CDRDecoder dc(&b, false);
    Octet bo;
    if (!dc.get_octet(bo))
        return FALSE;
    // Set before the decode, since it governs how the kind word and the counts are read. Any octet
    // other than 0 is taken as little endian.
    dc.byteorder(bo ? LittleEndian : BigEndian);
    if (!decode(dc)) {
        free();
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// TypeCodeConst

TypeCodeConst &TypeCodeConst::operator=(const char *text)
{
    // The first text wins and later assignments change nothing. Only the pointer is stored, so the
    // text must still exist when build() runs, as a string literal does.
    if (!_str)
        _str = text;
    return *this;
}

TypeCode_ptr TypeCodeConst::build()
{
    // The text is decoded on first use and the result kept, so later calls return the same object.
    // Marking it constant lets callers share it without counting references.
    if (!_tc) {
        if (!_str)
            ::dova_assert(__FILE__, __LINE__);
        _tc = (new TypeCode(std::string(_str)))->mk_constant();
    }
    return _tc;
}

TypeCode_ptr TypeCodeConst::operator->()
{
    if (!_tc && !_str)
        ::dova_assert(__FILE__, __LINE__);
    return build();
}

TypeCodeConst::operator TypeCode_ptr()
{
    if (!_tc && !_str)
        ::dova_assert(__FILE__, __LINE__);
    return build();
}

}  // namespace CORBA
