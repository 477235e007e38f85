// The type cursor: walks a TypeCode in marshalling order and accepts or
// refuses each step of an Any's insertion, extraction or copy.
#include <dova/tccursor.h>

#include <dova/logger.h>

namespace CORBA {

namespace {

// The accessors hand out duplicates; the cursor only borrows the pointer,
// which its owner (the enclosing TypeCode) keeps alive.
TypeCode_ptr borrow(TypeCode_ptr t)
{
    // The target is read while t is still counted. The result carries no reference of its own, so
    // it must not be released.
    TypeCode_ptr u = t->unalias();
    release(t);
    return u;
}

}  // namespace

// ------------------------------------------------------------ LevelRecord

LevelRecord::LevelRecord()
    : _tc(TypeCode::_duplicate(_tc_void)), _level(LNone), _index(0), _count(0), _selection(0),
      _last(-1)
{
}

// _last starts one below _index, so nexttc() sees the first member as not yet resolved and fetches
// its type.
LevelRecord::LevelRecord(Level l, TypeCode_ptr tc, Long count, Long index, Long selection)
    : _tc(TypeCode::_duplicate(tc)), _level(l), _index(index), _count(count),
      _selection(selection), _last(index - 1)
{
}

LevelRecord::LevelRecord(const LevelRecord &r)
    : _tc(TypeCode::_duplicate(r._tc)), _level(r._level), _index(r._index), _count(r._count),
      _selection(r._selection), _last(r._last)
{
}

LevelRecord &LevelRecord::operator=(const LevelRecord &r)
{
    if (this != &r) {
        // The new reference is taken before the old one goes, since both records may hold the same
        // TypeCode.
        TypeCode_ptr t = TypeCode::_duplicate(r._tc);
        release(_tc);
        _tc = t;
        _level = r._level;
        _index = r._index;
        _count = r._count;
        _selection = r._selection;
        _last = r._last;
    }
    return *this;
}

LevelRecord::~LevelRecord() { release(_tc); }

// -------------------------------------------------------- TypeCodeChecker

TypeCodeChecker::TypeCodeChecker()
    : _top(TypeCode::_duplicate(_tc_void)), _tc(_tc_void), _done(TRUE), _mtc(nullptr)
{
}

TypeCodeChecker::TypeCodeChecker(TypeCode_ptr tc)
    : _top(TypeCode::_duplicate(_tc_void)), _tc(_tc_void), _done(TRUE), _mtc(nullptr)
{
    restart(tc);
}

// The copy starts over at the beginning of c's top-level type; open levels and the position inside
// them are not taken over.
TypeCodeChecker::TypeCodeChecker(const TypeCodeChecker &c)
    : _top(TypeCode::_duplicate(_tc_void)), _tc(_tc_void), _done(TRUE), _mtc(nullptr)
{
    restart(c._top);
}

TypeCodeChecker &TypeCodeChecker::operator=(const TypeCodeChecker &c)
{
    if (this != &c && _top != c._top)
        restart(c._top);
    return *this;
}

TypeCodeChecker::~TypeCodeChecker()
{
    _levels.clear();
    release(_top);
    if (_mtc)
        release(_mtc);
}

TypeCode_ptr TypeCodeChecker::member(TypeCode_ptr st, Long idx)
{
    // Fetches the member types of st once and then serves them from _mtypes, so a sequence of 1000
    // flat structs asks for them a single time. Another struct or exception coming between
    // replaces the cache.
    if (st != _mtc) {
        // Held by reference, so the address cannot come back as another
        // TypeCode while it is cached.
        TypeCode_ptr keep = TypeCode::_duplicate(st);
        if (_mtc)
            release(_mtc);
        _mtc = keep;
        ULong n = st->member_count();
        _mtypes.resize(n);
        for (ULong i = 0; i < n; ++i)
            _mtypes[i] = borrow(st->member_type(i));
    }
    return _mtypes[size_t(idx)];
}

void TypeCodeChecker::drop_levels() { _levels.clear(); }

void TypeCodeChecker::restart(TypeCode_ptr tc)
{
    drop_levels();
    _done = FALSE;
    // Duplicated before the release, as tc may be _top itself. _tc is borrowed from _top, so it
    // has to be set afterwards.
    TypeCode_ptr t = TypeCode::_duplicate(tc);
    release(_top);
    _top = t;
    _tc = _top->unalias();
}

void TypeCodeChecker::restart()
{
    drop_levels();
    _done = TRUE;
    TypeCode_ptr t = TypeCode::_duplicate(_tc_void);
    release(_top);
    _top = t;
    _tc = _tc_void;
}

void TypeCodeChecker::finish()
{
    drop_levels();
    _done = TRUE;
    _tc = _top->unalias();
}

TypeCode_ptr TypeCodeChecker::tc()
{
    if (!nexttc())
        return _tc_void;
    return _tc;
}

Boolean TypeCodeChecker::inside(TCKind k) const
{
    return !_levels.empty() && _levels.back()._tc->unalias()->kind() == k;
}

Boolean TypeCodeChecker::level_finished() const
{
    if (_done)
        return TRUE;
    return !_levels.empty() && _levels.back()._index >= _levels.back()._count;
}

// Resolves the type of the pending step into _tc without moving, so it may be called repeatedly
// before a step. FALSE means that the cursor is done or the open level has no member left.
Boolean TypeCodeChecker::nexttc()
{
    if (_done)
        return FALSE;
    if (_levels.empty())
        return TRUE;
    LevelRecord &l = _levels.back();
    if (l._index >= l._count)
        return FALSE;
    if (l._index != l._last) {
        TypeCode_ptr lt = l._tc;
        switch (l._level) {
        case LevelRecord::LArray:
        case LevelRecord::LSequence:
            // The elements share one type, so it is fetched for element 0 alone. After an element
            // that opened a level of its own, leave() sets _tc again from that level's record.
            if (l._index == 0)
                _tc = borrow(lt->content_type());
            break;
        case LevelRecord::LStruct:
        case LevelRecord::LExcept:
            _tc = member(lt, l._index);
            break;
        case LevelRecord::LUnion:
            // Step 0 is the discriminator, step 1 the member chosen by union_selection(). Without
            // a choice the count stays 1 and step 1 is not reached.
            if (l._index == 0)
                _tc = borrow(lt->discriminator_type());
            else if (l._index == 1 && l._selection >= 0)
                _tc = borrow(lt->member_type(ULong(l._selection)));
            break;
        case LevelRecord::LValue:
            _tc = borrow(lt->member_type_inherited(ULong(l._index)));
            break;
        case LevelRecord::LValueBox:
            _tc = borrow(lt->content_type());
            break;
        default:
            dova_assert(__FILE__, __LINE__);
        }
        l._last = l._index;
    }
    return TRUE;
}

Boolean TypeCodeChecker::advance()
{
    if (_done)
        return FALSE;
    if (!_levels.empty()) {
        LevelRecord &l = _levels.back();
        if (l._index >= l._count)
            return FALSE;
        // The parent moves on before a nested level is pushed, so once leave() pops that level the
        // parent already stands at its next member.
        ++l._index;
    }
    return TRUE;
}

// A value without members: one step on, and the top-level value leaves
// the cursor complete.
inline Boolean TypeCodeChecker::leaf()
{
    if (!advance())
        return FALSE;
    if (_levels.empty())
        _done = TRUE;
    return TRUE;
}

void TypeCodeChecker::override_tc(TypeCode_ptr tc)
{
    if (!tc)
        return;
    // Marks the current step as resolved; otherwise the next nexttc() would fetch the declared
    // type and overwrite the one set here.
    if (!_levels.empty())
        _levels.back()._last = _levels.back()._index;
    _tc = tc->unalias();
}

Boolean TypeCodeChecker::enter(LevelRecord::Level l, TCKind k, Long count, Long selection)
{
    if (!nexttc() || _tc->kind() != k)
        return FALSE;
    TypeCode_ptr t = _tc;
    if (!advance())
        return FALSE;
    _levels.emplace_back(l, t, count, 0, selection);
    return TRUE;
}

// Closes the innermost level, which must have been opened as l. Unless early is set its count must
// be used up: a struct of three members closed after two is refused. Popping the last level
// completes the cursor.
Boolean TypeCodeChecker::leave(LevelRecord::Level l, Boolean early)
{
    if (_levels.empty() || _levels.back()._level != l)
        return FALSE;
    if (!early && _levels.back()._index != _levels.back()._count)
        return FALSE;
    // The level's record holds the only reference the cursor is sure of;
    // the enclosing TypeCode keeps the unaliased one alive.
    _tc = _levels.back()._tc->unalias();
    _levels.pop_back();
    if (_levels.empty())
        _done = TRUE;
    return TRUE;
}

Boolean TypeCodeChecker::basic(TypeCode_ptr tc)
{
    if (!nexttc())
        return FALSE;
    TypeCode_ptr u = tc->unalias();
    // A match by address skips the structural comparison, which the shared constants of the basic
    // types make possible.
    if (u != _tc && !_tc->equivalent(u))
        return FALSE;
    return leaf();
}

Boolean TypeCodeChecker::enumeration(Long val)
{
    if (!nexttc() || _tc->kind() != tk_enum)
        return FALSE;
    if (val < 0 || ULong(val) >= _tc->member_count())
        return FALSE;
    return leaf();
}

Boolean TypeCodeChecker::abstract_interface(TypeCode_ptr tc)
{
    if (!nexttc() || _tc->kind() != tk_abstract_interface)
        return FALSE;
    // No step is made here: the override replaces the interface type, and the call that follows
    // checks and consumes the value against it.
    override_tc(tc);
    return TRUE;
}

Boolean TypeCodeChecker::struct_begin()
{
    // The kind is tested here as well as in enter(), because member_count() is evaluated before
    // that call and raises for a kind without members.
    if (!nexttc() || _tc->kind() != tk_struct)
        return FALSE;
    return enter(LevelRecord::LStruct, tk_struct, Long(_tc->member_count()));
}

Boolean TypeCodeChecker::except_begin()
{
    if (!nexttc() || _tc->kind() != tk_except)
        return FALSE;
    return enter(LevelRecord::LExcept, tk_except, Long(_tc->member_count()));
}

Boolean TypeCodeChecker::union_begin() { return enter(LevelRecord::LUnion, tk_union, 1, 0); }

Boolean TypeCodeChecker::union_selection(Long idx)
{
    if (_levels.empty())
        return FALSE;
    LevelRecord &l = _levels.back();
    if (l._level != LevelRecord::LUnion || l._index > 1)
        return FALSE;
    if (idx >= 0 && ULong(idx) >= l._tc->member_count())
        return FALSE;
    // With idx 2 the count becomes 2 and step 1 resolves member 2. A negative idx means no member,
    // so the union ends after its discriminator.
    l._count = idx >= 0 ? 2 : 1;
    l._selection = idx;
    return TRUE;
}

Boolean TypeCodeChecker::seq_begin(ULong len)
{
    if (!nexttc() || _tc->kind() != tk_sequence)
        return FALSE;
    // A bound of 0 means unbounded; with a bound of 10 a length of 11 is refused. The second limit
    // keeps len within the signed _count.
    ULong bound = _tc->length();
    if ((bound != 0 && len > bound) || len > 0x7fffffffUL)
        return FALSE;
    return enter(LevelRecord::LSequence, tk_sequence, Long(len));
}

Boolean TypeCodeChecker::arr_begin()
{
    if (!nexttc() || _tc->kind() != tk_array)
        return FALSE;
    ULong len = _tc->length();
    if (len > 0x7fffffffUL)
        return FALSE;
    return enter(LevelRecord::LArray, tk_array, Long(len));
}

Boolean TypeCodeChecker::value_begin(TypeCode_ptr tc)
{
    if (!nexttc() || _tc->kind() != tk_value)
        return FALSE;
    override_tc(tc);
    if (_tc->kind() != tk_value)
        return FALSE;
    // This repeats what enter() does, because tc may have replaced the declared type and the count
    // has to include the inherited members.
    TypeCode_ptr t = _tc;
    if (!advance())
        return FALSE;
    _levels.emplace_back(LevelRecord::LValue, t, Long(t->member_count_inherited()), 0, 0);
    return TRUE;
}

Boolean TypeCodeChecker::valuebox_begin()
{
    return enter(LevelRecord::LValueBox, tk_value_box, 1);
}

Boolean TypeCodeChecker::struct_end(Boolean early) { return leave(LevelRecord::LStruct, early); }
Boolean TypeCodeChecker::except_end(Boolean early) { return leave(LevelRecord::LExcept, early); }
Boolean TypeCodeChecker::union_end(Boolean early) { return leave(LevelRecord::LUnion, early); }
Boolean TypeCodeChecker::seq_end(Boolean early) { return leave(LevelRecord::LSequence, early); }
Boolean TypeCodeChecker::arr_end(Boolean early) { return leave(LevelRecord::LArray, early); }
// A value may be closed before its members have all been stepped through, hence the fixed TRUE.
Boolean TypeCodeChecker::value_end() { return leave(LevelRecord::LValue, TRUE); }
Boolean TypeCodeChecker::valuebox_end(Boolean early) { return leave(LevelRecord::LValueBox, early); }

}  // namespace CORBA
