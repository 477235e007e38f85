// CORBA::Any: the value model, basic insertion and extraction, the static
// road, the element-by-element interface, the element copy and comparison,
// and the wire forms.
#include <dova/any.h>

#include <cstring>
#include <memory>
#include <ostream>

#include <dova/cdr.h>
#include <dova/except.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/static.h>
#include <dova/value.h>

#include "objref_seam.h"
#include "peer_limits.h"
#include "value_plan.h"

// Marshallers of units that may not be linked in yet: until they are, the
// Any refuses their types instead of failing to link.
namespace CORBA {
extern StaticTypeInfo *_stc_Principal __attribute__((weak));
extern StaticTypeInfo *_stc_Context __attribute__((weak));
extern StaticTypeInfo *_stc_AbstractBase __attribute__((weak));
}  // namespace CORBA

namespace {

using namespace CORBA;

// The slot's address is tested before it is read: a weak symbol that nothing defines has a null
// address, and reading through it would crash. A defined slot that still holds null gives nullptr
// as well, so callers have one test for both.
StaticTypeInfo *weak_stc(StaticTypeInfo **slot) { return slot ? *slot : nullptr; }

// Nesting of Anys and structured values being copied or compared on this
// thread; a peer cannot make it grow beyond the nesting limit.
thread_local ULong nesting = 0;
// Non-zero while a value is read from a coder (what a peer sent).
thread_local ULong decoding = 0;

// A counter and not a flag, because scopes nest: decode() opens one and then calls demarshal(),
// which opens another. When the inner one closes, the count falls from 2 to 1 and the stricter
// limit stays in force for the rest of the outer read.
struct DecodeScope {
    DecodeScope() { ++decoding; }
    ~DecodeScope() { --decoding; }
};

// The limit on peer input holds while decoding; a value the program built
// itself may nest deeper, bounded only to keep the walk's stack in reason.
ULong nesting_limit()
{
    // Read afresh at each call, so one walk can meet both limits. With a peer limit of 100, a
    // program's own value may open 1600 levels, but once a DecodeScope is alive on the thread the
    // same counter is measured against 100.
    const ULong peer = DOVA::limits().nesting;
    return decoding ? peer : peer * 16;
}

// Opens one nesting level for the guard's lifetime. ok is settled before the increment: with a
// limit of 4, the guard that finds nesting at 3 is good and the next, finding 4, is not. The count
// goes up even when ok is false, since the destructor takes one off in either case. The guard
// stops nothing by itself; whoever creates it must test ok.
struct NestGuard {
    bool ok;
    NestGuard() : ok(nesting < nesting_limit()) { ++nesting; }
    ~NestGuard() { --nesting; }
};

// Levels of structured values a walk may still open here: the copy opens
// one nesting level per struct, sequence and array.
ULong levels_left()
{
    // The comparison comes first because ULong is unsigned and the difference would wrap. nesting
    // can be past the limit here: a refused guard still counts, and the limit itself drops when
    // decoding starts inside a deep walk.
    const ULong limit = nesting_limit();
    return nesting < limit ? limit - nesting : 0;
}

ULong wstrlen(const WChar *s)
{
    // A null pointer counts as the empty string, so bounds can be checked before a null is
    // replaced for the encoder.
    ULong n = 0;
    if (s)
        while (s[n])
            ++n;
    return n;
}

// What a null wide string is written as, and the zero value of tk_wstring in replace().
const WChar empty_wstring[1] = {0};

// An IOR held for a copy or a comparison; the reference marshaller makes
// and frees it.  Empty without one.
class HeldIor {
public:
    // Without a reference marshaller both members are null and the holder tests false. The
    // dereference and the comparison do not check this, so test the holder first, as the tk_objref
    // cases do with "ior &&" and "a && b &&".
    HeldIor() : _om(DOVA::objref_marshaller()), _ior(_om ? _om->new_ior() : nullptr) {}
    ~HeldIor()
    {
        if (_ior)
            _om->free_ior(_ior);
    }
    // The destructor frees the IOR, so a copied holder would free it twice.
    HeldIor(const HeldIor &) = delete;
    HeldIor &operator=(const HeldIor &) = delete;

    explicit operator bool() const { return _ior != nullptr; }
    IOR &operator*() const { return *_ior; }
    Boolean operator==(const HeldIor &o) const { return _om->equal(*_ior, *o._ior); }

private:
    DOVA::ObjrefMarshaller *_om;
    IOR *_ior;
};

// These overloads let read_text() be written once: the character type alone picks the decoder call
// and the way of measuring the length.
bool get_text(DataDecoder &dc, char *&p) { return dc.get_string(p); }
bool get_text(DataDecoder &dc, WChar *&p) { return dc.get_wstring(p); }
size_t text_length(const char *s) { return std::strlen(s); }
size_t text_length(const WChar *s) { return wstrlen(s); }

// The element kinds that copy_any() moves as one block. The list must agree with the switch in
// copy_block(), whose default asserts. A tk_enum, for one, stays out because each of its values
// has to be checked against the type's members, which a block copy does not do.
bool is_block_kind(TCKind k)
{
    switch (k) {
    case tk_short:
    case tk_ushort:
    case tk_long:
    case tk_ulong:
    case tk_longlong:
    case tk_ulonglong:
    case tk_float:
    case tk_double:
    case tk_longdouble:
    case tk_boolean:
    case tk_octet:
        return true;
    default:
        return false;
    }
}

// One block of n basic elements from a decoder onto an encoder.  In the
// host's byte order the source octets go straight to the encoder (which
// swaps if it must); otherwise they are decoded into a scratch array first.
template <class T, class Get, class Put>
bool move_block(DataDecoder &dc, DataEncoder &ec, ULong n, Get get, Put put, bool direct = true)
{
    // Leaves before any alignment is done. With no elements there is no padding in front of them
    // either, and skipping some would shift whatever follows an empty sequence.
    if (n == 0)
        return true;
    Buffer *b = dc.buffer();
    // Inside a chunked value the decoder keeps track of the chunks in its state, and taking raw
    // octets from the buffer would go past that bookkeeping. Such blocks are read through the
    // decoder's own get function.
    const bool chunked = dc.valuestate() && dc.valuestate()->s.chunking;
    if (direct && !chunked && dc.byteorder() == DOVA::machine_byteorder() &&
        std::strcmp(dc.type(), "cdr") == 0) {
        // Aligned before the length test, so that padding octets are not counted as elements.
        if (!b->ralign(sizeof(T)))
            return false;
        // Dividing avoids the product n * sizeof(T), which can overflow for a huge count. With 10
        // octets left and a four-octet T, 10 / 4 gives 2, so a count of 3 is refused.
        if (n > b->length() / sizeof(T))
            return false;
        // The source may be unaligned in memory; the encoder copies
        // octets, it never dereferences the pointer as T.
        (ec.*put)(reinterpret_cast<const T *>(b->data()), n);
        // The encoder only read through the pointer, so the source position has to be moved past
        // the block by hand.
        b->rseek_rel(Long(n * sizeof(T)));
        return true;
    }
    // Tested before the allocation, so a count read from the input cannot ask for an array larger
    // than the octets that are left could fill.
    if (n > b->length() / sizeof(T))
        return false;
    std::unique_ptr<T[]> tmp(new T[n]);
    if (!(dc.*get)(tmp.get(), n))
        return false;
    (ec.*put)(tmp.get(), n);
    return true;
}

}  // namespace

namespace CORBA {

// ----------------------------------------------------------- construction

Any::OwnCoders::OwnCoders(const Buffer *from, DataEncoder::ValueState *evs,
                          DataDecoder::ValueState *dvs)
    : buf(from ? Buffer(*from) : Buffer()), ec(&buf, false, DefaultEndian, nullptr, true, evs, false),
      dc(&buf, false, ec.byteorder(), nullptr, false, dvs, false)
{
}

// Builds the buffer and both coders by placement new in storage inside the Any. Nothing is
// destroyed first, so no OwnCoders may be alive there. _own_used tells drop() to run the
// destructor in place instead of deleting _ec and _dc. With from the buffer starts as a copy of
// it, without as an empty one.
void Any::make_own(const Buffer *from)
{
    new (_own) OwnCoders(from, &_vs_ec, &_vs_dc);
    _own_used = true;
    _ec = &own()->ec;
    _dc = &own()->dc;
}

Any::Any()
    : _ec(nullptr), _dc(nullptr), _tc(TypeCode::_duplicate(_tc_null)), _extracted_value(nullptr),
      _extracted_top(FALSE), _wire(FALSE), _rstart(0), _wstart(0)
{
    make_own();
}

Any::Any(const Any &a) { copy(a); }

// Delegates to the default constructor because replace() needs working coders and a TypeCode to
// release.
Any::Any(TypeCode_ptr tc, void *value, Boolean release) : Any() { replace(tc, value, release); }

Any::Any(TypeCode_ptr tc, Buffer *buf, Boolean release, int)
    : _ec(nullptr), _dc(nullptr), _tc(TypeCode::_duplicate(tc)), _extracted_value(nullptr),
      _extracted_top(FALSE), _wire(FALSE), _rstart(0), _wstart(0)
{
    // Both coders work on the one buffer given, so at most one of them may be told to free it: the
    // encoder is passed false and the decoder the caller's release.
    _ec = new DOVA::CDREncoder(buf, false, DefaultEndian, nullptr, true, &_vs_ec, false);
    _dc = new DOVA::CDRDecoder(buf, release, DefaultEndian, nullptr, true, &_vs_dc, false);
}

// A wire temporary: a view of one value inside a larger stream. It takes over both coders, which
// drop() deletes, and remembers where the value starts on each side, so that clearing or rewinding
// it goes back there and not to the start of the buffer. The cursor is not given the type here;
// users call _checker->restart(tc) before they walk the value.
Any::Any(TypeCode_ptr tc, DataDecoder *dc, DataEncoder *ec)
    : _ec(ec), _dc(dc), _tc(TypeCode::_duplicate(tc)), _extracted_value(nullptr),
      _extracted_top(FALSE), _wire(TRUE), _rstart(dc->buffer()->rpos()),
      _wstart(ec->buffer()->wpos())
{
}

// The cursor goes with the Any: no rewinding it as free() does.
Any::~Any() { drop(); }

Any &Any::operator=(const Any &a)
{
    // free() would destroy the source's buffer and TypeCode before copy() could read them.
    if (this != &a) {
        free();
        copy(a);
    }
    return *this;
}

// Releases what the Any holds and leaves the pointers dangling, which is enough for the
// destructor. Pointers handed out by an extraction point into _extracted_value and die here too.
void Any::drop()
{
    if (_own_used)
        own()->~OwnCoders();
    else {
        // These coders came from new in a constructor or from clone() in copy(). The embedded pair
        // is never deleted, since its storage is part of the Any.
        delete _ec;
        delete _dc;
    }
    release(_tc);
    delete _extracted_value;
}

// Leaves an Any without coders or TypeCode. It is usable again only after copy() has filled it,
// which operator= does straight away.
void Any::free()
{
    drop();
    _own_used = false;
    _cursor.restart();
    _ec = nullptr;
    _dc = nullptr;
    _tc = nullptr;
    _extracted_value = nullptr;
}

// Sets the members without releasing what they held, so the target must be freshly constructed or
// just through free(). Neither the source's cursor nor its cached value is taken over: the copy
// reads from the start and extracts its own value.
void Any::copy(const Any &a)
{
    _tc = TypeCode::_duplicate(a._tc);
    _vs_ec = a._vs_ec;
    _vs_dc = a._vs_dc;
    if (a._own_used) {
        // The coders are built anew over the copied buffer. Cloning the source's would not do,
        // because they are members of the source's own storage.
        make_own(&a.const_own()->buf);
    } else {
        // The order matters: the encoder's clone brings the new buffer, and the decoder is then
        // cloned onto that same buffer, so that what one writes the other reads. Both are pointed
        // at this Any's value states, not at the source's.
        _ec = a._ec->clone();
        _ec->valuestate(&_vs_ec, false);
        _dc = a._dc->clone(_ec->buffer(), false, nullptr, false, &_vs_dc, false);
    }
    _extracted_value = nullptr;
    _extracted_top = FALSE;
    _wire = FALSE;
    _rstart = 0;
    _wstart = 0;
    if (a._wire) {
        // A copy of a wire temporary owns a copy of the whole wire buffer;
        // its value starts where the temporary's did.
        _rstart = a._rstart;
        _wstart = a._wstart;
    }
}

// ------------------------------------------------------------ internal

void Any::empty_buffer()
{
    // The octets before _wstart belong to the stream around the value and must survive, so a wire
    // temporary only moves the write position back to its own start, and only if that is still
    // between the read and write positions. An ordinary Any has the buffer to itself and clears it
    // whole.
    if (_wire) {
        Buffer *b = _ec->buffer();
        if (_wstart >= b->rpos() && _wstart <= b->wpos())
            b->wseek_beg(_wstart);
    } else {
        _ec->buffer()->reset(128);
    }
}

// Called at the head of each write step that can start a value, yet it acts only when the cursor
// is complete. struct_put_begin() on a finished Any clears the old value here; a seq_put_begin()
// for a member of that struct finds the cursor under way, and the octets written so far stay.
void Any::prepare_write()
{
    if (!_checker->completed())
        return;
    _vs_ec.reset();
    empty_buffer();
    _checker->restart(_tc);
    reset_extracted_value();
}

// The reading twin of prepare_write(): a complete cursor means that a new read begins, so the
// decoder goes back to the value's start. In the middle of a walk nothing happens and the read
// goes on at the next member.
void Any::prepare_read() const
{
    if (!_checker->completed())
        return;
    _vs_dc.reset();
    _dc->buffer()->rseek_beg(_rstart);
    _checker->restart(_tc);
}

// Drops the value but keeps the TypeCode. The cursor is left complete, so the next insertion
// starts a new value and may change the type.
void Any::reset()
{
    _vs_ec.reset();
    _vs_dc.reset();
    empty_buffer();
    _checker->restart();
    reset_extracted_value();
}

// Keeps the octets and gives up the walk. After one failed read the whole extraction starts over
// at the value's first octet, not at the member that failed.
void Any::rewind() const
{
    _vs_ec.reset();
    _vs_dc.reset();
    _dc->buffer()->rseek_beg(_rstart);
    _checker->restart();
}

// Invalidates pointers obtained by earlier extractions of strings, nested Anys and references,
// which point into this object.
void Any::reset_extracted_value() const
{
    delete _extracted_value;
    _extracted_value = nullptr;
}

// Takes over the caller's reference to t. It must be a reference of its own even when t is the
// TypeCode already held, because the old one is released first.
void Any::tc(TypeCode_ptr t)
{
    release(_tc);
    _tc = t;
}

// Two TypeCodes of different kinds, neither an alias nor a placeholder,
// are never of one type: the common case of a new value's type needs no
// full comparison.
static bool plainly_other(TypeCode_ptr a, TypeCode_ptr b)
{
    const TCKind ka = a->kind(), kb = b->kind();
    return ka != kb && ka != tk_alias && kb != tk_alias && ka != tk_recursive &&
           kb != tk_recursive;
}

// Uses up the caller's reference to t on both branches. When the types are equal the TypeCode
// already held is kept, which saves replacing it each time a value of the same type is inserted.
void Any::tc_if_changed(TypeCode_ptr t)
{
    if (t == _tc || (!plainly_other(_tc, t) && _tc->equaltype(t))) {
        release(t);
    } else {
        release(_tc);
        _tc = t;
    }
}

// ------------------------------------------------------------ type

TypeCode_ptr Any::type() const { return TypeCode::_duplicate(_tc); }

void Any::set_type(TypeCode_ptr t)
{
    // Inside an open struct, sequence or other level the call does nothing and reports nothing,
    // since changing the type there would leave the cursor describing another value.
    if (_checker->level_count() != 0)
        return;
    _vs_ec.reset();
    _vs_dc.reset();
    empty_buffer();
    tc(TypeCode::_duplicate(t));
    _checker->restart(_tc);
    reset_extracted_value();
    TCKind k = _tc->unalias()->kind();
    // Null and void have no octets to wait for, so the cursor is finished at once and the Any can
    // be marshalled. For the other kinds it stays open until a value is inserted. unalias() makes
    // an alias of void count as void.
    if (k == tk_null || k == tk_void)
        _checker->finish();
}

void Any::type(TypeCode_ptr t)
{
    if (_checker->level_count() != 0)
        throw BAD_INV_ORDER(DOVA::Minor::Unspecified, COMPLETED_NO);
    // Unlike set_type() this keeps the octets and only relabels them, so the new TypeCode must be
    // equivalent to the old one; otherwise the value would be read under a layout it was not
    // written in.
    if (!t || !_tc->equivalent(t))
        throw BAD_TYPECODE(DOVA::Minor::Unspecified, COMPLETED_NO);
    tc(TypeCode::_duplicate(t));
    // Left complete: the next read starts at the beginning of the value
    // under the new TypeCode, and the Any can be marshalled at once.
    _checker->restart();
}

void Any::replace(TypeCode_ptr t)
{
    reset();
    // Set before the zero value goes in. The cursor then waits for a value of t, so insert()
    // checks against t and leaves the Any's TypeCode alone; on a complete cursor begin_insert()
    // would set the TypeCode from the inserted value instead.
    set_type(t);
    switch (t->unalias()->kind()) {
    case tk_null:
    case tk_void:
        break;
    case tk_short:
        insert(Short(0));
        break;
    case tk_long:
        insert(Long(0));
        break;
    case tk_longlong:
        insert(LongLong(0));
        break;
    case tk_ushort:
        insert(UShort(0));
        break;
    case tk_ulong:
        insert(ULong(0));
        break;
    case tk_ulonglong:
        insert(ULongLong(0));
        break;
    case tk_float:
        insert(Float(0));
        break;
    case tk_double:
        insert(Double(0));
        break;
    case tk_longdouble:
        insert(LongDouble(0));
        break;
    case tk_boolean:
        insert(from_boolean(0));
        break;
    case tk_char:
        insert(from_char(0));
        break;
    case tk_octet:
        insert(from_octet(0));
        break;
    case tk_wchar:
        insert(from_wchar(0));
        break;
    case tk_any:
        insert(Any());
        break;
    case tk_TypeCode:
        insert(_tc_void);
        break;
    case tk_objref:
        insert(from_object(nullptr, ""));
        break;
    case tk_abstract_interface: {
        MapLL map;
        // is_obj FALSE with a null value writes the abstract interface's nil: discriminator FALSE
        // followed by value reference 0.
        write_abstract(t, map, FALSE, nullptr, nullptr);
        break;
    }
    case tk_enum:
        enum_put(0);
        break;
    case tk_string:
        insert("");
        break;
    case tk_wstring:
        insert(empty_wstring);
        break;
    default:
        // No zero value for the other kinds: the Any stays typed and waits
        // for its value.
        break;
    }
}

void Any::replace(TypeCode_ptr t, void *value, Boolean release)
{
    reset();
    set_type(t);
    // Without octets the Any is only typed. A later insertion must then fit t.
    if (!value)
        return;
    // The caller vouches for a complete value of t; its length is not
    // known, so the view is bounded by what a value can take.
    Buffer view(value, 0x7fffffffUL);
    // tmp borrows the view (release FALSE). Walking it element by element under t is what finds
    // the end of the value, so just the octets of one value are copied and not the view's nominal
    // size.
    Any tmp(t, &view, FALSE, 0);
    prepare_write();
    // Puts tmp's cursor at the start of t. copy_any() takes the type to read from the source's
    // cursor, not from an argument.
    tmp.prepare_read();
    Boolean ok = copy_any(tmp, TRUE);
    // Freed with delete[] on Octet, so a value passed with release must have been allocated as an
    // Octet array. This waits until the walk is over because tmp reads from that memory.
    if (release)
        delete[] static_cast<Octet *>(value);
    DOVA_ASSERT(ok);
}

// Measured from the start of the buffer to the write position; reading the Any does not shorten
// it.
ULong Any::length() const { return _ec->buffer()->wpos(); }

const void *Any::value() const
{
    const Buffer *b = _ec->buffer();
    return b->wpos() == 0 ? nullptr : b->buffer();
}

// ------------------------------------------------------------ insertion

Boolean Any::begin_insert(TypeCode_ptr t, Boolean take)
{
    if (_checker->completed()) {
        empty_buffer();
        tc_if_changed(take ? t : TypeCode::_duplicate(t));
    } else {
        Boolean ok = _checker->basic(t);
        if (take)
            release(t);
        if (!ok) {
            reset();
            return FALSE;
        }
    }
    reset_extracted_value();
    return TRUE;
}

// begin_insert() has to run before the put: it is what clears the previous value out of the buffer
// and what checks the type.
#define DOVA_ANY_INSERT(T, tcname, put)          \
    Boolean Any::insert(T v)                     \
    {                                            \
        if (!begin_insert(_tc_##tcname, FALSE))  \
            return FALSE;                        \
        _ec->put(v);                             \
        return TRUE;                             \
    }

DOVA_ANY_INSERT(Short, short, put_short)
DOVA_ANY_INSERT(Long, long, put_long)
DOVA_ANY_INSERT(LongLong, longlong, put_longlong)
DOVA_ANY_INSERT(UShort, ushort, put_ushort)
DOVA_ANY_INSERT(ULong, ulong, put_ulong)
DOVA_ANY_INSERT(ULongLong, ulonglong, put_ulonglong)
DOVA_ANY_INSERT(Float, float, put_float)
DOVA_ANY_INSERT(Double, double, put_double)
DOVA_ANY_INSERT(LongDouble, longdouble, put_longdouble)
#undef DOVA_ANY_INSERT

#define DOVA_ANY_INSERT_REC(R, tcname, put)      \
    Boolean Any::insert(R v)                     \
    {                                            \
        if (!begin_insert(_tc_##tcname, FALSE))  \
            return FALSE;                        \
        _ec->put(v.val);                         \
        return TRUE;                             \
    }

DOVA_ANY_INSERT_REC(from_boolean, boolean, put_boolean)
DOVA_ANY_INSERT_REC(from_octet, octet, put_octet)
DOVA_ANY_INSERT_REC(from_char, char, put_char)
DOVA_ANY_INSERT_REC(from_wchar, wchar, put_wchar)
#undef DOVA_ANY_INSERT_REC

Boolean Any::insert(const char *s)
{
    if (!begin_insert(_tc_string, FALSE))
        return FALSE;
    _ec->put_string(s ? s : "");
    return TRUE;
}

Boolean Any::insert(const WChar *s)
{
    if (!begin_insert(_tc_wstring, FALSE))
        return FALSE;
    _ec->put_wstring(s ? s : empty_wstring);
    return TRUE;
}

Boolean Any::insert(from_string v)
{
    // A bound of 0 means no bound. With bound 3, "abcd" is refused before begin_insert() runs, so
    // the Any keeps its old value.
    if (v.bound && v.val && std::strlen(v.val) > v.bound)
        return FALSE;
    if (!begin_insert(TypeCode::create_string_tc(v.bound), TRUE))
        return FALSE;
    _ec->put_string(v.val ? v.val : "");
    // A nocopy string is freed only once it has been written. When the insertion returns FALSE the
    // string is still the caller's.
    if (v.nocopy)
        string_free(v.val);
    return TRUE;
}

Boolean Any::insert(from_wstring v)
{
    if (v.bound && v.val && wstrlen(v.val) > v.bound)
        return FALSE;
    if (!begin_insert(TypeCode::create_wstring_tc(v.bound), TRUE))
        return FALSE;
    _ec->put_wstring(v.val ? v.val : empty_wstring);
    if (v.nocopy)
        wstring_free(v.val);
    return TRUE;
}

Boolean Any::insert(from_fixed v)
{
    std::unique_ptr<FixedBase::FixedValue> digits(v.fixed.to_digits());
    // The digit array has one entry more than the digits, for the sign: a fixed of 5 digits must
    // give 6 entries. A value that needs another number of digits than declared is refused and the
    // Any is left as it was.
    if (digits->length() != ULong(v.digits) + 1)
        return FALSE;
    if (!begin_insert(TypeCode::create_fixed_tc(v.digits, v.scale), TRUE))
        return FALSE;
    _ec->put_fixed(*digits, v.digits, v.scale);
    return TRUE;
}

Boolean Any::insert(from_object v)
{
    // Fails, with the Any emptied, when there is no marshaller or it finds no IOR for the
    // reference. write_ior() chooses between a new value and a member, so begin_insert() is not
    // called here.
    DOVA::ObjrefMarshaller *om = DOVA::objref_marshaller();
    const IOR *ior = om ? om->ior_of(v.val) : nullptr;
    if (!ior) {
        reset();
        return FALSE;
    }
    return write_ior(*ior, v.name ? v.name : "");
}

Boolean Any::insert(Object_ptr o) { return insert(from_object(o, "")); }

// The reference is used up whether or not the insertion worked: *o is released and nulled in both
// cases. The overloads taking Any *, TypeCode_ptr * and Exception * treat their argument in the
// same way.
Boolean Any::insert(Object_ptr *o)
{
    Boolean r = insert(from_object(*o, ""));
    // Only the core makes references, so with one there is its marshaller.
    if (DOVA::ObjrefMarshaller *om = DOVA::objref_marshaller())
        om->release(o);
    *o = nullptr;
    return r;
}

Boolean Any::insert(const Any &a)
{
    // begin_insert() would empty the very buffer that encode() is about to read, so an Any
    // inserted into itself goes through a copy.
    if (&a == this) {
        Any self(a);
        return insert(self);
    }
    if (!begin_insert(_tc_any, FALSE))
        return FALSE;
    // Encoded here, not through put_any: a nested Any without its value is
    // refused instead of leaving a TypeCode without value behind.
    if (!a.encode(*_ec)) {
        // By now begin_insert() has already changed the type or moved the cursor past a member, so
        // the Any cannot be left as it stands.
        reset();
        return FALSE;
    }
    return TRUE;
}

Boolean Any::insert(Any *a)
{
    Boolean r = insert(*a);
    delete a;
    return r;
}

Boolean Any::insert(TypeCode_ptr t)
{
    DOVA_ASSERT(t);
    if (!begin_insert(_tc_TypeCode, FALSE))
        return FALSE;
    t->encode(*_ec);
    return TRUE;
}

Boolean Any::insert(TypeCode_ptr *t)
{
    Boolean r = insert(*t);
    release(*t);
    *t = nullptr;
    return r;
}

Boolean Any::insert(Context *c)
{
    DOVA_ASSERT(c);
    // Tested before begin_insert(), since put_context() must not be reached unless the marshaller
    // for contexts is linked in.
    if (!weak_stc(&_stc_Context)) {
        reset();
        return FALSE;
    }
    if (!begin_insert(_tc_Context, FALSE))
        return FALSE;
    _ec->put_context(*c, nullptr);
    return TRUE;
}

Boolean Any::insert(Principal *p)
{
    DOVA_ASSERT(p);
    if (!weak_stc(&_stc_Principal)) {
        reset();
        return FALSE;
    }
    if (!begin_insert(_tc_Principal, FALSE))
        return FALSE;
    _ec->put_principal(*p);
    return TRUE;
}

Boolean Any::insert(AbstractBase *ab)
{
    StaticTypeInfo *info = weak_stc(&_stc_AbstractBase);
    if (!info) {
        reset();
        return FALSE;
    }
    // The StaticAny is given the address of the pointer, not the pointer: values of this kind are
    // handled through a slot that holds them.
    StaticAny sa(info, &ab);
    return from_static_any(sa);
}

namespace {

TypeCode_ptr sysex_tc(const char *repoid)
{
#define DOVA_SYSEX_TC(name)                                   \
    if (std::strcmp(repoid, DOVA_SYSEX_REPOID(name)) == 0)   \
        return _tc_##name;
    DOVA_SYSEX_LIST(DOVA_SYSEX_TC)
#undef DOVA_SYSEX_TC
    return nullptr;
}

}  // namespace

Boolean Any::insert(const Exception &e)
{
    // The system exceptions have one shape, written here; every other
    // exception inserts itself.
    if (const SystemException *se = SystemException::_downcast(&e)) {
        // Null when the repository id is not in the list. The exception is then encoded by its own
        // _encode_any() below.
        TypeCode_ptr t = sysex_tc(se->_repoid());
        if (t) {
            reset();
            set_type(t);
            // The chain stops at the first step refused: repository id, minor code as an unsigned
            // long, completion status as an enum, end. set_type() has opened the cursor on t, so
            // each step is checked against the exception's TypeCode.
            return except_put_begin(se->_repoid()) && insert(se->minor()) &&
                   enum_put(se->completed()) && except_put_end();
        }
    }
    e._encode_any(*this);
    return TRUE;
}

Boolean Any::insert(Exception *e)
{
    Boolean r = insert(*e);
    delete e;
    return r;
}

// ------------------------------------------------------------ extraction

namespace {

// Extraction of a type held through a pointer slot (Slot: the slot's
// type) by its marshaller info, when linked in: out takes what the slot
// of the Any's cached value holds.
template <class Slot, class Out>
Boolean extract_slot(const Any &a, StaticTypeInfo *info, TypeCode_ptr t, Out &out)
{
    // p points to a slot in the Any's cached value and out receives the pointer stored there.
    // Nothing is duplicated: the string, TypeCode or other object belongs to the Any and lasts
    // until the cached value is dropped, for instance by the next insertion.
    void *p;
    if (!info || !a.to_static_any(info, t, p))
        return FALSE;
    out = *static_cast<Slot *>(p);
    return TRUE;
}

}  // namespace

// The shared body of the extractions that copy a plain value out. The type is checked first, so a
// mismatch reads no octets. A failure of either part rewinds the whole extraction.
Boolean Any::get_step(TypeCode_ptr t, bool (*read)(DataDecoder &, void *), void *out) const
{
    prepare_read();
    if (_checker->basic(t) && read(*_dc, out))
        return TRUE;
    rewind();
    return FALSE;
}

// The lambda captures nothing and so converts to a plain function pointer. That lets a single
// get_step(), which is no template, serve all these types.
#define DOVA_ANY_EXTRACT(T, tcname, get)                                                   \
    Boolean operator>>=(const Any &a, T &v)                                                \
    {                                                                                      \
        return a.get_step(                                                                 \
            _tc_##tcname,                                                                  \
            [](DataDecoder &d, void *p) -> bool { return d.get(*static_cast<T *>(p)); }, \
            &v);                                                                           \
    }

DOVA_ANY_EXTRACT(Short, short, get_short)
DOVA_ANY_EXTRACT(Long, long, get_long)
DOVA_ANY_EXTRACT(LongLong, longlong, get_longlong)
DOVA_ANY_EXTRACT(UShort, ushort, get_ushort)
DOVA_ANY_EXTRACT(ULong, ulong, get_ulong)
DOVA_ANY_EXTRACT(ULongLong, ulonglong, get_ulonglong)
DOVA_ANY_EXTRACT(Float, float, get_float)
DOVA_ANY_EXTRACT(Double, double, get_double)
DOVA_ANY_EXTRACT(LongDouble, longdouble, get_longdouble)
#undef DOVA_ANY_EXTRACT

#define DOVA_ANY_EXTRACT_REC(R, T, tcname, get)                                            \
    Boolean Any::operator>>=(R v) const                                                    \
    {                                                                                      \
        return get_step(                                                                   \
            _tc_##tcname,                                                                  \
            [](DataDecoder &d, void *p) -> bool { return d.get(*static_cast<T *>(p)); }, \
            &v.ref);                                                                       \
    }

DOVA_ANY_EXTRACT_REC(to_boolean, Boolean, boolean, get_boolean)
DOVA_ANY_EXTRACT_REC(to_octet, Octet, octet, get_octet)
DOVA_ANY_EXTRACT_REC(to_char, Char, char, get_char)
DOVA_ANY_EXTRACT_REC(to_wchar, WChar, wchar, get_wchar)
#undef DOVA_ANY_EXTRACT_REC

Boolean Any::operator>>=(to_fixed v) const
{
    TypeCode_var t = TypeCode::create_fixed_tc(v.digits, v.scale);
    prepare_read();
    FixedBase::FixedValue digits;
    if (_checker->basic(t) && _dc->get_fixed(digits, v.digits, v.scale) &&
        digits.length() == ULong(v.digits) + 1) {
        // The number is built in a local and assigned only after both the type and the digit count
        // proved right, so v.fixed is untouched on failure. The count includes the sign entry, as
        // on insertion.
        FixedBase f(v.digits, v.scale);
        f.from_digits(digits);
        v.fixed = f;
        return TRUE;
    }
    rewind();
    return FALSE;
}

Boolean operator>>=(const Any &a, const Any *&v)
{
    void *p;
    // The nested Any handed out is the cached one. It is not a copy for the caller to delete.
    if (!a.to_static_any(_stc_any, _tc_any, p))
        return FALSE;
    v = static_cast<const Any *>(p);
    return TRUE;
}

Boolean operator>>=(const Any &a, const char *&s)
{
    return extract_slot<char *>(a, _stc_string, _tc_string, s);
}

Boolean operator>>=(const Any &a, const WChar *&s)
{
    return extract_slot<WChar *>(a, _stc_wstring, _tc_wstring, s);
}

Boolean Any::operator>>=(to_string v) const
{
    // The bound is part of the type asked for, so the cursor checks the string in the Any against
    // a string type with the caller's bound.
    TypeCode_var t = TypeCode::create_string_tc(v.bound);
    return extract_slot<char *>(*this, _stc_string, t, v.ref);
}

Boolean Any::operator>>=(to_wstring v) const
{
    TypeCode_var t = TypeCode::create_wstring_tc(v.bound);
    return extract_slot<WChar *>(*this, _stc_wstring, t, v.ref);
}

Boolean operator>>=(const Any &a, TypeCode_ptr &t)
{
    return extract_slot<TypeCode_ptr>(a, _stc_TypeCode, _tc_TypeCode, t);
}

Boolean operator>>=(const Any &a, Context *&c)
{
    return extract_slot<Context *>(a, weak_stc(&_stc_Context), _tc_Context, c);
}

Boolean operator>>=(const Any &a, Principal *&pr)
{
    return extract_slot<Principal *>(a, weak_stc(&_stc_Principal), _tc_Principal, pr);
}

// A reference of kind k through its marshaller info (when linked in),
// under the TypeCode the Any holds for it.
Boolean Any::get_ref(StaticTypeInfo *info, TCKind k, void *&p) const
{
    prepare_read();
    // The type is taken from the Any and only its kind is checked, so a reference to whatever
    // interface can be extracted without knowing its TypeCode beforehand.
    TypeCode_ptr cur = _checker->tc();
    if (!info || cur->kind() != k) {
        rewind();
        return FALSE;
    }
    // Kept by a reference of our own, because the extraction moves the cursor that cur was
    // borrowed from.
    TypeCode_var t = TypeCode::_duplicate(cur);
    return to_static_any(info, t, p);
}

Boolean Any::operator>>=(to_object v) const
{
    DOVA::ObjrefMarshaller *om = DOVA::objref_marshaller();
    void *p;
    if (!get_ref(om, tk_objref, p))
        return FALSE;
    om->assign(&v.ref, p);  // a duplicate
    return TRUE;
}

Boolean operator>>=(const Any &a, Object_ptr &o)
{
    Object_ptr tmp = nullptr;
    if (!(a >>= Any::to_object(tmp)))
        return FALSE;
    // o ends up borrowed: the duplicate made for tmp is released on the next line. It stays valid
    // as long as the Any's cached value does, and the caller must not release it.
    o = tmp;
    DOVA::objref_marshaller()->release(&tmp);  // the extracted value keeps its own reference
    return TRUE;
}

Boolean Any::operator>>=(to_abstract_base v) const
{
    StaticTypeInfo *info = weak_stc(&_stc_AbstractBase);
    void *p;
    if (!get_ref(info, tk_abstract_interface, p))
        return FALSE;
    AbstractBase *ab = *static_cast<AbstractBase **>(p);
    // The holder's duplicate comes from the marshaller's own copy.
    void *dup = info->copy(&ab);
    // The pointer is moved out of the copied slot and the slot is nulled, so freeing the slot does
    // not release the reference that v.ref now owns.
    v.ref = *static_cast<AbstractBase **>(dup);
    *static_cast<AbstractBase **>(dup) = nullptr;
    info->free(dup);
    return TRUE;
}

// ------------------------------------------------------------ static road

Boolean Any::from_static_any(const StaticAny &sa, TypeCode_ptr t)
{
    // A value at the top level replaces the contents or fills a typed Any that waits for its
    // value. Here a refusal or an exception empties the Any, in contrast to the member case below,
    // where the partly built value survives.
    if (_checker->completed() || _checker->level_count() == 0) {
        if (!begin_insert(t, FALSE))
            return FALSE;
        try {
            sa.marshal(*_ec);
        } catch (...) {
            // A marshaller that throws may have written some octets already. They go, so that no
            // truncated value is left behind.
            reset();
            throw;
        }
        return TRUE;
    }
    // One member of a value being built: a value that does not fit leaves
    // the members written so far and the cursor as they were.
    const TypeCodeChecker before(*_checker);
    if (!_checker->basic(t)) {
        *_checker = before;
        if (DOVA::Logger::IsLogged(DOVA::Logger::Warning))
            DOVA::Logger::Stream(DOVA::Logger::Warning)
                << "Any: a value whose type is not the next member's of the value being built"
                   " is not inserted" << std::endl;
        return FALSE;
    }
    reset_extracted_value();
    // Taken before marshalling, so that an exception can cut the buffer back to the end of the
    // previous member. The cursor is put back with it; if only one of the two were restored, the
    // next member would be written at the wrong place.
    const ULong at = _ec->buffer()->wpos();
    try {
        sa.marshal(*_ec);
    } catch (...) {
        *_checker = before;
        _ec->buffer()->wseek_beg(at);
        throw;
    }
    return TRUE;
}

Boolean Any::from_static_any(const StaticAny &sa)
{
    TypeCode_ptr t = sa.typecode();
    // A StaticAny without a TypeCode is taken to be of the Any's present type.
    return from_static_any(sa, t ? t : _tc);
}

Boolean Any::to_static_any(StaticAny &sa, TypeCode_ptr t) const
{
    prepare_read();
    // The cursor is asked first, so the marshaller reads octets only when they are of type t. On
    // failure the walk is rewound, though sa may have been partly filled.
    if (_checker->basic(t) && sa.demarshal(*_dc))
        return TRUE;
    rewind();
    return FALSE;
}

Boolean Any::to_static_any(StaticAny &sa) const
{
    TypeCode_ptr t = sa.typecode();
    return to_static_any(sa, t ? t : _tc);
}

Boolean Any::to_static_any(StaticTypeInfo *info, TypeCode_ptr t, void *&out) const
{
    // The cache serves only a value that was read as the whole Any.
    const bool top = _checker->completed();
    if (_extracted_value && _extracted_top && top) {
        // On a hit the octets are not decoded again. The cursor still makes one full step, to
        // check that t is the Any's type, and is then finished, which leaves it as a real read
        // would.
        prepare_read();
        if (!_checker->basic(t)) {
            rewind();
            return FALSE;
        }
        _checker->finish();
        // The cache holds a value in the memory form of another info, so its pointer cannot be
        // handed out as this one's. The cached value is left alone, and pointers given out earlier
        // stay valid.
        if (_extracted_value->type() != info) {
            rewind();
            return FALSE;
        }
        out = _extracted_value->value();
        return TRUE;
    }
    reset_extracted_value();
    StaticAny *sa = new StaticAny(info, nullptr, FALSE);
    // Stored in the Any before it is filled, so that it is owned even if demarshal() throws.
    _extracted_value = sa;
    if (!to_static_any(*sa, t)) {
        reset_extracted_value();
        return FALSE;
    }
    // top was noted before the read, because reading moves the cursor. A value read as a member
    // must not be served again: for struct {string a; string b;} the second extraction has to
    // decode b, where the cache would return a.
    _extracted_top = top;
    out = sa->value();
    return TRUE;
}

Boolean Any::to_static_any(StaticTypeInfo *info, void *&out) const
{
    TypeCode_ptr t = info->typecode();
    return to_static_any(info, t ? t : _tc, out);
}

// ------------------------------------------------------------ write side

Boolean Any::put_fail()
{
    reset();
    return FALSE;
}

// The end of one step of the element-by-element insertion: the cursor took
// it (ok), so the encoder writes it (emit); otherwise the Any is emptied.
template <class Emit>
Boolean Any::put_step(bool ok, Emit emit)
{
    // The ok argument is evaluated before the call, so by now the cursor has taken its step. emit
    // is a callable so that the encoder writes nothing for a step the cursor refused.
    if (!ok)
        return put_fail();
    reset_extracted_value();
    emit();
    return TRUE;
}

Boolean Any::struct_put_begin()
{
    prepare_write();
    return put_step(_checker->struct_begin(), [&] { _ec->struct_begin(); });
}

Boolean Any::struct_put_end()
{
    return put_step(_checker->struct_end(FALSE), [&] { _ec->struct_end(); });
}

Boolean Any::except_put_begin(const char *repoid)
{
    prepare_write();
    return put_step(_checker->except_begin(), [&] { _ec->except_begin(repoid ? repoid : ""); });
}

Boolean Any::except_put_end()
{
    return put_step(_checker->except_end(FALSE), [&] { _ec->except_end(); });
}

Boolean Any::union_put_begin()
{
    prepare_write();
    return put_step(_checker->union_begin(), [&] { _ec->union_begin(); });
}

// Writes no octets. The discriminator has been inserted as a value of its own just before; this
// only tells the cursor which member comes next, with -1 for none. The order is union_put_begin(),
// the discriminator, this call, the member if there is one, union_put_end().
Boolean Any::union_put_selection(Long idx)
{
    if (!_checker->union_selection(idx))
        return put_fail();
    reset_extracted_value();
    return TRUE;
}

Boolean Any::union_put_end()
{
    return put_step(_checker->union_end(FALSE), [&] { _ec->union_end(); });
}

Boolean Any::enum_put(ULong val)
{
    prepare_write();
    // The cursor takes a Long, in which 0x80000000 and above would turn negative, so these are
    // refused before the conversion.
    return put_step(val <= 0x7fffffffUL && _checker->enumeration(Long(val)),
                    [&] { _ec->enumeration(val); });
}

Boolean Any::seq_put_begin(ULong len)
{
    prepare_write();
    return put_step(_checker->seq_begin(len), [&] { _ec->seq_begin(len); });
}

Boolean Any::seq_put_end()
{
    return put_step(_checker->seq_end(FALSE), [&] { _ec->seq_end(); });
}

Boolean Any::array_put_begin()
{
    prepare_write();
    return put_step(_checker->arr_begin(), [&] { _ec->arr_begin(); });
}

Boolean Any::array_put_end()
{
    return put_step(_checker->arr_end(FALSE), [&] { _ec->arr_end(); });
}

Boolean Any::value_put_begin(Long &value_id)
{
    prepare_write();
    // Duplicated because value_begin() moves the cursor off the type, which is needed below for
    // its ids and modifier.
    TypeCode_var t = TypeCode::_duplicate(_checker->tc());
    if (!_ec->valuestate() || !_checker->value_begin(t))
        return put_fail();
    bool chunked = t->type_modifier() != VM_NONE;
    std::vector<std::string> ids;
    ids.push_back(t->id());
    TypeCode_var cur = TypeCode::_duplicate(t);
    // Lists the value's own id and then its bases' for as long as the type in hand has a modifier.
    // If D has one and its base B is VM_NONE, the list is D, B and the value is chunked. If D
    // itself is VM_NONE, the list is D alone and there are no chunks.
    while (cur->type_modifier() != VM_NONE) {
        TypeCode_var base = cur->concrete_base_type();
        // A modifier without a base: the value travels with its own id only.
        if (!base.in())
            break;
        ids.push_back(base->id());
        cur = base._retn();
    }
    reset_extracted_value();
    _ec->value_begin("", ids, chunked, value_id);
    return TRUE;
}

Boolean Any::value_put_end(Long value_id)
{
    return put_step(_checker->value_end(), [&] { _ec->value_end(value_id); });
}

// Writes a reference to a value already in the stream, or nil when value_id is 0. The cursor steps
// over the value as one item and opens no level, so no value_put_end() may follow.
Boolean Any::value_put_ref(Long value_id)
{
    prepare_write();
    (void)_checker->basic(_checker->tc());
    reset_extracted_value();
    _ec->value_ref(value_id);
    return TRUE;
}

Boolean Any::valuebox_put_begin(Long &value_id)
{
    prepare_write();
    TypeCode_ptr t = _checker->tc();
    TypeCode_var keep = TypeCode::_duplicate(t);
    if (!_ec->valuestate() || !_checker->valuebox_begin())
        return put_fail();
    std::vector<std::string> ids;
    // A box is sent under its single id and without chunks; there is no chain of bases to list as
    // value_put_begin() does.
    ids.push_back(keep->id());
    reset_extracted_value();
    _ec->value_begin("", ids, false, value_id);
    return TRUE;
}

Boolean Any::valuebox_put_end(Long value_id)
{
    return put_step(_checker->valuebox_end(), [&] { _ec->value_end(value_id); });
}

Boolean Any::valuebox_put_ref(Long value_id) { return value_put_ref(value_id); }

// Copies the element at src's cursor to this Any's cursor and moves both past it. On failure this
// Any is emptied and src is rewound to its start, so neither is left halfway.
Boolean Any::any_put(Any &src, Boolean recurse)
{
    prepare_write();
    src.prepare_read();
    reset_extracted_value();
    if (!copy_any(src, recurse)) {
        reset();
        src.rewind();
        return FALSE;
    }
    return TRUE;
}

// ------------------------------------------------------------ read side

Boolean Any::get_fail() const
{
    rewind();
    return FALSE;
}

Boolean Any::struct_get_begin() const
{
    prepare_read();
    return _checker->struct_begin() && _dc->struct_begin() ? TRUE : get_fail();
}

Boolean Any::struct_get_end() const
{
    return _checker->struct_end(FALSE) && _dc->struct_end() ? TRUE : get_fail();
}

namespace {

// An exception's value starts with its repository id, as this library
// writes it; some ORBs send its members alone.  The id is taken when the
// value starts with a string equal to the TypeCode's; otherwise nothing is
// read and the value is taken for members alone.
void read_except_id(DataDecoder &dc, const char *tcid, std::string &id)
{
    Buffer *b = dc.buffer();
    const ULong pos = b->rpos();
    DataDecoder::ValueState *vs = dc.valuestate();
    // Reading the id can change the decoder's chunk bookkeeping as well as the position, so both
    // are recorded and both are put back when the octets turn out not to be the id.
    const DataDecoder::ValueState1 rec = vs ? vs->s : DataDecoder::ValueState1();
    if (dc.except_begin(id) && id == tcid)
        return;
    b->rseek_beg(pos);
    if (vs)
        vs->s = rec;
    // The caller gets the TypeCode's id in either case and cannot tell which of the two forms the
    // value had.
    id = tcid;
}

}  // namespace

Boolean Any::except_get_begin(String_out repoid) const
{
    prepare_read();
    TypeCode_ptr t = _checker->tc();
    // The kind is settled before the id is used. With it, the octets can be compared with the id
    // they are expected to start with.
    if (!t || t->kind() != tk_except || !_checker->except_begin())
        return get_fail();
    std::string id;
    read_except_id(*_dc, t->id(), id);
    repoid = string_dup(id.c_str());
    return TRUE;
}

Boolean Any::except_refused(TypeCode_ptr t) const
{
    // An Any holding its own value just reports failure. A wire temporary raises instead;
    // demarshal() catches that, empties its Any, puts the stream back and passes the exception on.
    if (!_wire)
        return FALSE;
    if (DOVA::Logger::IsLogged(DOVA::Logger::Info)) {
        DOVAMT::AutoDebugLock lock;
        DOVA::Logger::Stream(DOVA::Logger::Info)
            << "Info: Any: the value of exception " << t->id()
            << " is neither its repository id and members nor its members" << std::endl;
    }
    throw MARSHAL(DOVA::Minor::UnreadableExceptionInAny, COMPLETED_MAYBE);
}

Boolean Any::except_get_end() const
{
    return _checker->except_end(FALSE) && _dc->except_end() ? TRUE : get_fail();
}

Boolean Any::union_get_begin() const
{
    prepare_read();
    return _checker->union_begin() && _dc->union_begin() ? TRUE : get_fail();
}

Boolean Any::union_get_selection(Long idx) const
{
    return _checker->union_selection(idx) ? TRUE : get_fail();
}

Boolean Any::union_get_end() const
{
    return _checker->union_end(FALSE) && _dc->union_end() ? TRUE : get_fail();
}

Boolean Any::enum_get(ULong &val) const
{
    prepare_read();
    ULong v;
    if (!_dc->enumeration(v))
        return get_fail();
    // The range is tested first, since the conversion to Long would make large values negative.
    // val is written only once the cursor has accepted the number as one of the type's members.
    if (v > 0x7fffffffUL || !_checker->enumeration(Long(v))) {
        _dc->refuse(DOVA::Minor::CdrBadEnum, "enumeration value past the type's members");
        return get_fail();
    }
    val = v;
    return TRUE;
}

namespace {

// What a count of elements costs is bounded by the octets left: elements
// that take none are refused, and no count may promise more elements than
// there are octets.
bool count_fits(TypeCode_ptr t, DataDecoder &dc, ULong n)
{
    TypeCode_var ct = t->content_type();
    // With 100 octets left a count of 101 is refused even for octets, the smallest elements. It is
    // a rough limit: 100 doubles pass here and fail later when they are read. What it stops is a
    // loop of billions of steps over a short input.
    return ct->has_wire_size() && n <= dc.buffer()->length();
}

}  // namespace

Boolean Any::seq_get_begin(ULong &len) const
{
    prepare_read();
    // Taken before the cursor enters the sequence; afterwards it stands on the element type, while
    // count_fits() needs the sequence's.
    TypeCode_ptr t = _checker->tc();
    ULong n;
    if (!_dc->seq_begin(n))
        return get_fail();
    if (!_checker->seq_begin(n)) {
        _dc->refuse(DOVA::Minor::CdrBoundExceeded, "sequence longer than its bound");
        return get_fail();
    }
    if (!count_fits(t, *_dc, n)) {
        _dc->refuse(DOVA::Minor::CdrLengthPastInput, "sequence count past the input left");
        return get_fail();
    }
    len = n;
    return TRUE;
}

Boolean Any::seq_get_end() const
{
    return _checker->seq_end(FALSE) && _dc->seq_end() ? TRUE : get_fail();
}

Boolean Any::array_get_begin() const
{
    prepare_read();
    TypeCode_ptr t = _checker->tc();
    // An array carries no count in the stream. Its length comes from the TypeCode, which may
    // itself have come from a peer, so it is held to the octets left just like a sequence's.
    return _checker->arr_begin() && count_fits(t, *_dc, t->length()) && _dc->arr_begin()
               ? TRUE
               : get_fail();
}

Boolean Any::array_get_end() const
{
    return _checker->arr_end(FALSE) && _dc->arr_end() ? TRUE : get_fail();
}

Boolean Any::value_header_get(Long &value_id, Boolean &is_ref, bool box) const
{
    prepare_read();
    // Both begin calls move the cursor, and the type's id is still needed to compare with the ids
    // in the header.
    TypeCode_var t = TypeCode::_duplicate(_checker->tc());
    bool ok = box ? _checker->valuebox_begin() : _checker->value_begin(t);
    // Without a valuetype state the stream cannot hold values.
    if (!ok || !_dc->valuestate())
        return get_fail();
    std::string url;
    std::vector<std::string> ids;
    bool ref = false;
    Long id = 0;
    if (!_dc->value_begin(url, ids, id, ref))
        return get_fail();
    value_id = id;
    if (ref) {
        // A reference has no members: the cursor leaves the level at once,
        // having stepped over the value as a whole.
        is_ref = TRUE;
        if (box)
            _checker->valuebox_end(TRUE);
        else
            _checker->value_end();
        return TRUE;
    }
    is_ref = FALSE;
    // A header without type information is of the type the TypeCode names
    // (the stock ORB writes values in Anys so).
    if (ids.empty())
        return TRUE;
    // A match anywhere in the list will do, not just at its head: a value sent with the ids D, B
    // is accepted where the TypeCode names B.
    for (const std::string &s : ids)
        if (s == t->id())
            return TRUE;
    return get_fail();
}

Boolean Any::value_get_begin(Long &value_id, Boolean &is_ref) const
{
    return value_header_get(value_id, is_ref, false);
}

Boolean Any::valuebox_get_begin(Long &value_id, Boolean &is_ref) const
{
    return value_header_get(value_id, is_ref, true);
}

Boolean Any::value_get_end(Long value_id, Boolean is_ref) const
{
    // A reference was stepped over as a whole when it was read.
    if (is_ref)
        return TRUE;
    if (!_checker->value_end() || !_dc->value_end(value_id))
        return get_fail();
    return TRUE;
}

Boolean Any::valuebox_get_end(Long value_id, Boolean is_ref) const
{
    if (is_ref)
        return TRUE;
    if (!_checker->valuebox_end() || !_dc->value_end(value_id))
        return get_fail();
    return TRUE;
}

Boolean Any::any_get(Any &dst, Boolean recurse) const
{
    prepare_read();
    // dst takes the type of the element under the cursor, so a caller can pull out a union's
    // discriminator without knowing its type. dst must have no open level, or set_type() would
    // leave it unchanged.
    dst.set_type(_checker->tc());
    dst.prepare_write();
    // The source of a copy is not const because the walk moves its cursor and decoder. Its value
    // is not altered.
    Any &self = const_cast<Any &>(*this);
    if (!dst.copy_any(self, recurse)) {
        rewind();
        dst.reset();
        return FALSE;
    }
    return TRUE;
}

}  // namespace CORBA

// ------------------------------------------------------------ element copy

namespace CORBA {

// The checking half of get_step(), for readers that call the decoder themselves. After TRUE the
// cursor is already past the element, so a failed read must be followed by rewind().
Boolean Any::src_step(TypeCode_ptr t) const
{
    prepare_read();
    if (_checker->basic(t))
        return TRUE;
    rewind();
    return FALSE;
}

// A string or wide string (C: its character), refused when longer than
// t's bound.
template <class C, class Var>
Boolean Any::read_text(TypeCode_ptr t, Var &s) const
{
    C *p = nullptr;
    if (!src_step(t))
        return FALSE;
    if (!get_text(*_dc, p)) {
        rewind();
        return FALSE;
    }
    // Ownership passes to s before the bound is checked, so a string that is too long is still
    // freed by its holder.
    s = p;
    ULong bound = t->length();
    if (bound && text_length(p) > bound) {
        rewind();
        return FALSE;
    }
    return TRUE;
}

Boolean Any::read_string(TypeCode_ptr t, String_var &s) const { return read_text<char>(t, s); }

Boolean Any::read_wstring(TypeCode_ptr t, WString_var &s) const { return read_text<WChar>(t, s); }

Boolean Any::read_fixed(TypeCode_ptr t, FixedBase::FixedValue &digits) const
{
    if (!src_step(t))
        return FALSE;
    UShort nd = t->fixed_digits();
    // The digit count comes from a TypeCode that may have been received, so it is held to
    // MaxDigits before anything is decoded by it.
    if (nd > FixedBase::MaxDigits || !_dc->get_fixed(digits, nd, t->fixed_scale())) {
        rewind();
        return FALSE;
    }
    // Each digit is checked because half an octet in the stream can hold up to 15. The sign entry
    // at index nd is outside the loop.
    for (ULong i = 0; i < nd; ++i)
        if (digits[i] > 9) {
            rewind();
            return FALSE;
        }
    return TRUE;
}

Boolean Any::read_any(TypeCode_ptr t, Any &a) const
{
    if (!src_step(t))
        return FALSE;
    if (!a.decode(*_dc)) {
        rewind();
        return FALSE;
    }
    return TRUE;
}

Boolean Any::read_typecode(TypeCode_ptr t, TypeCode_var &out) const
{
    if (!src_step(t))
        return FALSE;
    // A blank TypeCode for decode() to fill. It is released by hand on failure, since out takes it
    // over only on success.
    TypeCode_ptr r = TypeCode::create_basic_tc(tk_null);
    if (!r->decode(*_dc)) {
        release(r);
        rewind();
        return FALSE;
    }
    out = r;
    return TRUE;
}

Boolean Any::read_ior(TypeCode_ptr t, IOR &ior) const
{
    if (!src_step(t))
        return FALSE;
    if (!_dc->get_ior(ior)) {
        rewind();
        return FALSE;
    }
    return TRUE;
}

// For a new value the TypeCode is built from the repository id in the reference itself. For a
// member, or an Any that was given its type first, the type is already fixed and only has to be an
// object reference.
Boolean Any::write_ior(const IOR &ior, const char *name)
{
    if (_checker->completed()) {
        empty_buffer();
        tc_if_changed(TypeCode::create_interface_tc(DOVA::objref_marshaller()->repoid(ior), name));
    } else {
        TypeCode_ptr cur = _checker->tc();
        if (cur->kind() != tk_objref || !_checker->basic(cur))
            return put_fail();
    }
    reset_extracted_value();
    _ec->put_ior(ior);
    return TRUE;
}

// The entries are taken out of the coders' states before the values are released; otherwise the
// states would for a moment list values that no longer exist. The states must therefore outlive
// the map.
Any::MapLL::~MapLL()
{
    for (const auto &r : read)
        r.first->erase(r.second);
    for (const auto &w : written)
        w.first->erase(w.second);
    for (ValueBase *v : held)
        v->_remove_ref();
}

namespace {

const char *const value_base_id = "IDL:omg.org/CORBA/ValueBase:1.0";

// Two values are equal when their state encodes to the same octets.
bool same_state(ValueBase *a, ValueBase *b)
{
    // Also settles the null cases: two nulls are equal, and a null and a value are not.
    if (!a || !b || a == b)
        return a == b;
    // Each value gets an encoder and a value state of its own. In a shared state the second value
    // could be written as a reference to something the first had already sent.
    DOVA::CDREncoder ea, eb;
    DataEncoder::ValueState va, vb;
    ea.valuestate(&va, false);
    eb.valuestate(&vb, false);
    ValueBase::_marshal(ea, a);
    ValueBase::_marshal(eb, b);
    const Buffer *ba = ea.buffer(), *bb = eb.buffer();
    return ba->wpos() == bb->wpos() && std::memcmp(ba->buffer(), bb->buffer(), ba->wpos()) == 0;
}

}  // namespace

// The TypeCode of an abstract interface says nothing of a value's state:
// the value comes in through its own header and factory, as a generated
// marshaller reads it, and must support the interface.
Boolean Any::read_abstract(TypeCode_ptr t, MapLL &map, Boolean &is_obj, IOR *ior,
                           ValueBase *&v) const
{
    v = nullptr;
    if (!src_step(t))
        return FALSE;
    DataDecoder &dc = *_dc;
    // Read as an octet and not as a boolean, so that values from 2 to 255 can be told apart and
    // refused. 1 announces an object reference, 0 a value.
    Octet disc = 0;
    if (!dc.union_begin() || !dc.get_octet(disc))
        return get_fail();
    if (disc > 1) {
        dc.refuse(DOVA::Minor::AbstractBadDiscriminator,
                  "abstract interface discriminator neither TRUE nor FALSE");
        return get_fail();
    }
    is_obj = disc == 1;
    if (is_obj) {
        if (!ior || !dc.get_ior(*ior))
            return get_fail();
        return dc.union_end() ? TRUE : get_fail();
    }
    DataDecoder::ValueState *vs = dc.valuestate();
    if (!vs)
        return get_fail();
    // The highest id known to the decoder so far, or -1 for none. visited is ordered by id, so
    // what the value adds is found above this mark.
    const Long before = vs->visited.empty() ? -1 : vs->visited.rbegin()->first;
    bool ok;
    try {
        // Read under ValueBase's id, which accepts a value of whatever type. Whether it supports
        // the interface is checked further down, once the value exists.
        ok = ValueBase::_demarshal(dc, v, value_base_id);
    } catch (const MARSHAL &e) {
        // A value without a factory: nothing of it is left.
        dc.refuse(e.minor(), "no factory for the value of an abstract interface");
        v = nullptr;
        return get_fail();
    }
    // Whatever was read stays alive, and known to the state, until the walk
    // ends; a member that refers back to it resolves.
    for (auto it = vs->visited.upper_bound(before); it != vs->visited.end(); ++it)
        map.read.emplace_back(&vs->visited, it->first);
    // From here the map owns the reference, also when the checks below fail. The caller gets v on
    // loan and may use it only while the map lives.
    if (v)
        map.held.push_back(v);
    if (!ok)
        return get_fail();
    // AbstractBase itself names no particular interface, so every value passes for it. For other
    // interfaces the value must narrow to the TypeCode's id.
    if (v && std::strcmp(t->id(), _tc_AbstractBase->id()) != 0 && !v->_narrow_helper(t->id())) {
        dc.refuse(DOVA::Minor::ValueBadType, std::string("value that is no ") + t->id());
        return get_fail();
    }
    return dc.union_end() ? TRUE : get_fail();
}

Boolean Any::write_abstract(TypeCode_ptr t, MapLL &map, Boolean is_obj, const IOR *ior,
                            ValueBase *v)
{
    DataEncoder::ValueState *vs = _ec->valuestate();
    // A value, even nil, cannot be written without a value state. An object reference can, and its
    // ior must then not be null.
    if (!is_obj && !vs)
        return put_fail();
    if (!begin_insert(t, FALSE))
        return FALSE;
    _ec->union_begin();
    _ec->put_boolean(is_obj);
    if (is_obj) {
        _ec->put_ior(*ior);
    } else if (!v) {
        _ec->value_ref(0);
    } else {
        // The encoder's visited is keyed by value pointer with the id as the mapped number, so the
        // highest id has to be searched for. The decoder's map, keyed by id, gives it directly.
        Long before = -1;
        for (const auto &e : vs->visited)
            before = std::max(before, e.second);
        ValueBase::_marshal(*_ec, v);
        for (const auto &e : vs->visited)
            if (e.second > before)
                map.written.emplace_back(&vs->visited, e.first);
    }
    _ec->union_end();
    return TRUE;
}

// Moves n elements between the coders and touches neither cursor, so the caller must close the
// level on both sides with the TRUE form of seq_end() or arr_end(). On FALSE some input may have
// been used up, and the caller rewinds.
Boolean Any::copy_block(Any &src, TypeCode_ptr ct, ULong n)
{
    DataDecoder &dc = *src._dc;
    DataEncoder &ec = *_ec;
    switch (ct->kind()) {
    case tk_short:
        return move_block<Short>(dc, ec, n, &DataDecoder::get_shorts, &DataEncoder::put_shorts);
    case tk_ushort:
        return move_block<UShort>(dc, ec, n, &DataDecoder::get_ushorts, &DataEncoder::put_ushorts);
    case tk_long:
        return move_block<Long>(dc, ec, n, &DataDecoder::get_longs, &DataEncoder::put_longs);
    case tk_ulong:
        return move_block<ULong>(dc, ec, n, &DataDecoder::get_ulongs, &DataEncoder::put_ulongs);
    case tk_longlong:
        return move_block<LongLong>(dc, ec, n, &DataDecoder::get_longlongs,
                                    &DataEncoder::put_longlongs);
    case tk_ulonglong:
        return move_block<ULongLong>(dc, ec, n, &DataDecoder::get_ulonglongs,
                                     &DataEncoder::put_ulonglongs);
    case tk_float:
        return move_block<Float>(dc, ec, n, &DataDecoder::get_floats, &DataEncoder::put_floats);
    case tk_double:
        return move_block<Double>(dc, ec, n, &DataDecoder::get_doubles, &DataEncoder::put_doubles);
    case tk_longdouble:
        // The wire form is not the host's: always converted.
        return move_block<LongDouble>(dc, ec, n, &DataDecoder::get_longdoubles,
                                      &DataEncoder::put_longdoubles, false);
    case tk_boolean:
        return move_block<Boolean>(dc, ec, n, &DataDecoder::get_booleans,
                                   &DataEncoder::put_booleans);
    case tk_octet: {
        Buffer *b = dc.buffer();
        if (n > b->length())
            return FALSE;
        ec.put_octets(b->data(), n);
        b->rseek_rel(Long(n));
        return TRUE;
    }
    default:
        dova_assert(__FILE__, __LINE__);
    }
}

// A nested Any streams from coder to coder in one walk: its TypeCode, then
// its value through a pair of temporaries over the two coders.  Decoding
// it into an Any of its own and encoding that again would walk every inner
// level twice per level, exponentially in the nesting.
Boolean Any::copy_nested_any(Any &src, TypeCode_ptr t)
{
    if (!src.src_step(t))
        return FALSE;
    NestGuard guard;
    // A blank TypeCode for decode() to fill. The guard counts this Any as one level before its
    // TypeCode, which may be large, is read.
    TypeCode_var nt = TypeCode::create_basic_tc(tk_null);
    if (!guard.ok || !nt->decode(*src._dc)) {
        src.rewind();
        return put_fail();
    }
    if (!begin_insert(_tc_any, FALSE))
        return FALSE;
    nt->encode(*_ec);
    DataDecoder &sd = *src._dc;
    // from really reads and to really writes; the other coder of each is an empty filler, because
    // the constructor takes a pair. The clones work on the same buffers and value states as this
    // walk's coders, so when the temporaries are done both streams stand just past the nested
    // value.
    Any from(nt, sd.clone(sd.buffer(), false, sd.converter(), false, sd.valuestate(), false),
             new DOVA::CDREncoder);
    Any to(nt, new DOVA::CDRDecoder,
           _ec->clone(_ec->buffer(), false, _ec->converter(), false, _ec->valuestate(), false));
    // The wire constructor leaves the cursors without a type, and copy_any() would have nothing to
    // go by.
    from._checker->restart(nt);
    to._checker->restart(nt);
    if (!to.copy_any(from, TRUE)) {
        src.rewind();
        return put_fail();
    }
    return TRUE;
}

Boolean Any::copy_any(Any &src, Boolean recurse)
{
    // One map serves the whole walk, so a value reference deep in one member finds a value copied
    // in an earlier one. What it holds is released when the walk returns.
    MapLL map;
    return copy_any(src, map, recurse);
}

// Read, then write: if the source refuses, nothing is written.
#define DOVA_COPY_NUM(K, T)            \
    case K: {                          \
        T v;                           \
        return (src >>= v) && insert(v); \
    }
#define DOVA_COPY_REC(K, T, TO, FROM)          \
    case K: {                                  \
        T v;                                   \
        return (src >>= TO(v)) && insert(FROM(v)); \
    }

// Copies one element, taking its type from src's cursor. Each call moves both cursors past what it
// copied, so the loops over members carry no index along: the next call finds the next member.
// Simple kinds are done in the first switch; the rest open a level and call back in here.
Boolean Any::copy_any(Any &src, MapLL &map, Boolean recurse)
{
    TypeCode_ptr t = src._checker->tc();
    switch (t->kind()) {
    case tk_null:
    case tk_void:
        // There are no octets to move, but the source's cursor must still be stepped past the
        // member.
        if (!src._checker->basic(t)) {
            src.rewind();
            return FALSE;
        }
        return begin_insert(t, FALSE);
        DOVA_COPY_NUM(tk_short, Short)
        DOVA_COPY_NUM(tk_long, Long)
        DOVA_COPY_NUM(tk_ushort, UShort)
        DOVA_COPY_NUM(tk_ulong, ULong)
        DOVA_COPY_NUM(tk_float, Float)
        DOVA_COPY_NUM(tk_double, Double)
        DOVA_COPY_NUM(tk_longlong, LongLong)
        DOVA_COPY_NUM(tk_ulonglong, ULongLong)
        DOVA_COPY_NUM(tk_longdouble, LongDouble)
        DOVA_COPY_REC(tk_boolean, Boolean, to_boolean, from_boolean)
        DOVA_COPY_REC(tk_char, Char, to_char, from_char)
        DOVA_COPY_REC(tk_octet, Octet, to_octet, from_octet)
        DOVA_COPY_REC(tk_wchar, WChar, to_wchar, from_wchar)
    case tk_any:
        return copy_nested_any(src, t);
    case tk_TypeCode: {
        TypeCode_var tc;
        if (!src.read_typecode(t, tc))
            return FALSE;
        return insert(tc.in());
    }
    case tk_Principal: {
        Principal *p;
        return (src >>= p) && insert(p);
    }
    case tk_objref: {
        HeldIor ior;
        return ior && src.read_ior(t, *ior) && write_ior(*ior);
    }
    case tk_abstract_interface: {
        HeldIor ior;
        Boolean is_obj = FALSE;
        ValueBase *v = nullptr;
        if (!src.read_abstract(t, map, is_obj, ior ? &*ior : nullptr, v))
            return FALSE;
        // Marks where this element's entries start, so that those of earlier abstract interfaces
        // are not matched again.
        const size_t from = map.written.size();
        if (!write_abstract(t, map, is_obj, ior ? &*ior : nullptr, v))
            return FALSE;
        // A value element met later refers to these by their new ids.
        DataDecoder::ValueState *svs = src._dc->valuestate();
        for (size_t i = from; svs && i < map.written.size(); ++i) {
            ValueBase *w = map.written[i].second;
            // The value object read from the source is the one written to the target, so its
            // pointer links the two ids. If it was read as id 40 and written as id 12, map[40]
            // becomes 12, and a later reference to 40 is copied as one to 12.
            for (const auto &e : svs->visited)
                if (e.second == w)
                    map[e.first] = (*map.written[i].first)[w];
        }
        return TRUE;
    }
    case tk_enum: {
        ULong v;
        return src.enum_get(v) && enum_put(v);
    }
    case tk_string: {
        String_var s;
        if (!src.read_string(t, s))
            return FALSE;
        // Inserted under the source's own type and not _tc_string, so that a bound is kept.
        if (!begin_insert(t, FALSE))
            return FALSE;
        _ec->put_string(s.in());
        return TRUE;
    }
    case tk_wstring: {
        WString_var s;
        if (!src.read_wstring(t, s))
            return FALSE;
        if (!begin_insert(t, FALSE))
            return FALSE;
        _ec->put_wstring(s.in());
        return TRUE;
    }
    case tk_fixed: {
        // Digit for digit: no conversion can lose any of the 31.
        FixedBase::FixedValue digits;
        if (!src.read_fixed(t, digits))
            return FALSE;
        if (!begin_insert(t, FALSE))
            return FALSE;
        _ec->put_fixed(digits, t->fixed_digits(), t->fixed_scale());
        return TRUE;
    }
    default:
        break;
    }

    // With recurse FALSE composite kinds are refused. The union cases use this to take a
    // discriminator, which has to be a simple value.
    if (!recurse)
        return FALSE;
    // Opened only for composites, so simple members cost no nesting level.
    NestGuard guard;
    if (!guard.ok) {
        src.rewind();
        return put_fail();
    }

    switch (t->kind()) {
    case tk_struct: {
        // The source is opened first. If it refuses, the target has written nothing for this
        // member.
        if (!src.struct_get_begin() || !struct_put_begin())
            return FALSE;
        ULong n = t->member_count();
        for (ULong i = 0; i < n; ++i)
            if (!copy_any(src, map, TRUE))
                return FALSE;
        return src.struct_get_end() && struct_put_end();
    }
    case tk_except: {
        String_var id;
        if (!src.except_get_begin(id) || !except_put_begin(id))
            return FALSE;
        ULong n = t->member_count();
        for (ULong i = 0; i < n; ++i)
            if (!copy_any(src, map, TRUE))
                return src.except_refused(t);
        return src.except_get_end() && except_put_end();
    }
    case tk_union: {
        if (!src.union_get_begin() || !union_put_begin())
            return FALSE;
        // The discriminator is needed twice, once to be written to the target and once to find the
        // member it selects, so it is taken into an Any of its own that can be read again.
        Any disc;
        if (!src.any_get(disc, FALSE))
            return FALSE;
        disc.prepare_read();
        if (!copy_any(disc, map, FALSE)) {
            src.rewind();
            return FALSE;
        }
        // A negative index means that no member is selected. For a union with cases 1 and 2 and no
        // default, discriminator 7 is such a value: both sides then select -1 and no member is
        // copied.
        Long idx = t->member_index(disc);
        if (idx >= 0) {
            if (!src.union_get_selection(idx) || !union_put_selection(idx) ||
                !copy_any(src, map, TRUE))
                return FALSE;
        } else if (!src.union_get_selection(-1) || !union_put_selection(-1)) {
            return FALSE;
        }
        return src.union_get_end() && union_put_end();
    }
    case tk_sequence:
    case tk_array: {
        const bool seq = t->kind() == tk_sequence;
        ULong n;
        if (seq) {
            if (!src.seq_get_begin(n) || !seq_put_begin(n))
                return FALSE;
        } else {
            n = t->length();
            if (!src.array_get_begin() || !array_put_begin())
                return FALSE;
        }
        TypeCode_var ct = t->content_type();
        TypeCode_ptr cu = ct->unalias();
        if (is_block_kind(cu->kind())) {
            if (!copy_block(src, cu, n)) {
                src.rewind();
                return put_fail();
            }
            // The block went past the cursors, which still expect n elements. TRUE closes the
            // level all the same, where the element-by-element ends pass FALSE.
            bool ok = seq ? src._checker->seq_end(TRUE) && _checker->seq_end(TRUE)
                          : src._checker->arr_end(TRUE) && _checker->arr_end(TRUE);
            DOVA_ASSERT(ok);
            ok = seq ? src._dc->seq_end() : src._dc->arr_end();
            DOVA_ASSERT(ok);
            if (seq)
                _ec->seq_end();
            else
                _ec->arr_end();
            reset_extracted_value();
            return TRUE;
        }
        // Every element takes octets (seq_get_begin, array_get_begin), so
        // the count is bounded by the octets left.
        for (ULong i = 0; i < n; ++i)
            if (!copy_any(src, map, TRUE))
                return FALSE;
        return seq ? src.seq_get_end() && seq_put_end()
                   : src.array_get_end() && array_put_end();
    }
    case tk_value:
    case tk_value_box: {
        const bool box = t->kind() == tk_value_box;
        Long sid = 0;
        Boolean is_ref = FALSE;
        if (!(box ? src.valuebox_get_begin(sid, is_ref) : src.value_get_begin(sid, is_ref)))
            return FALSE;
        if (is_ref) {
            Long tid = 0;
            // Id 0 is the nil value. It is the same in both streams and needs no translation.
            if (sid != 0) {
                MapLL::iterator it = map.find(sid);
                // An indirection to a value the copy has not seen.
                if (it == map.end()) {
                    src.rewind();
                    return put_fail();
                }
                tid = it->second;
            }
            return box ? valuebox_put_ref(tid) : value_put_ref(tid);
        }
        Long tid = 0;
        if (!(box ? valuebox_put_begin(tid) : value_put_begin(tid))) {
            src.rewind();
            return FALSE;
        }
        // Recorded before the members are copied. A value that refers back to itself, such as a
        // node in a ring, meets its own id inside the loop and has to find it here.
        map[sid] = tid;
        // Inherited members are in the stream too, so they are counted; a box has exactly one.
        ULong n = box ? 1 : t->member_count_inherited();
        for (ULong i = 0; i < n; ++i)
            if (!copy_any(src, map, TRUE))
                return FALSE;
        if (box)
            return src.valuebox_get_end(sid, FALSE) && valuebox_put_end(tid);
        return src.value_get_end(sid, FALSE) && value_put_end(tid);
    }
    default:
        // Native and local interfaces have no encoding an Any can carry.
        src.rewind();
        return put_fail();
    }
}
#undef DOVA_COPY_NUM
#undef DOVA_COPY_REC

// ------------------------------------------------------------ comparison

Boolean Any::compare_any(Any &other)
{
    // For a comparison the map pairs each value id in other with the id of its counterpart in this
    // Any.
    MapLL map;
    return compare_any(other, map);
}

// Numbers are compared as numbers, so 0.0 equals -0.0 and a NaN equals nothing, itself included.
// operator== compares octets where it can and may judge these cases differently.
#define DOVA_CMP_NUM(K, T)                         \
    case K: {                                      \
        T a, b;                                    \
        return (other >>= a) && (*this >>= b) && a == b; \
    }
#define DOVA_CMP_REC(K, T, TO)                             \
    case K: {                                              \
        T a, b;                                            \
        return (other >>= TO(a)) && (*this >>= TO(b)) && a == b; \
    }

// Compares the element at each cursor and moves both on. k is other's type and l this Any's.
// Strings are read each under its own type, so the same text can be equal under different bounds.
Boolean Any::compare_any(Any &other, MapLL &map)
{
    TypeCode_ptr k = other._checker->tc();
    TypeCode_ptr l = _checker->tc();
    switch (k->kind()) {
        DOVA_CMP_NUM(tk_short, Short)
        DOVA_CMP_NUM(tk_long, Long)
        DOVA_CMP_NUM(tk_ushort, UShort)
        DOVA_CMP_NUM(tk_ulong, ULong)
        DOVA_CMP_NUM(tk_float, Float)
        DOVA_CMP_NUM(tk_double, Double)
        DOVA_CMP_NUM(tk_longlong, LongLong)
        DOVA_CMP_NUM(tk_ulonglong, ULongLong)
        DOVA_CMP_NUM(tk_longdouble, LongDouble)
        DOVA_CMP_REC(tk_boolean, Boolean, to_boolean)
        DOVA_CMP_REC(tk_char, Char, to_char)
        DOVA_CMP_REC(tk_octet, Octet, to_octet)
        DOVA_CMP_REC(tk_wchar, WChar, to_wchar)
    case tk_enum: {
        ULong a, b;
        return other.enum_get(a) && enum_get(b) && a == b;
    }
    case tk_string: {
        String_var a, b;
        return other.read_string(k, a) && read_string(l, b) && std::strcmp(a.in(), b.in()) == 0;
    }
    case tk_wstring: {
        WString_var a, b;
        if (!other.read_wstring(k, a) || !read_wstring(l, b))
            return FALSE;
        const WChar *p = a.in(), *q = b.in();
        while (*p && *p == *q)
            ++p, ++q;
        return *p == *q;
    }
    case tk_fixed: {
        // Same digits and scale: equal values have equal digits, and a
        // zero is equal whatever its sign.
        FixedBase::FixedValue a, b;
        // Both sides are read under k, so a fixed with other digits or another scale is refused by
        // this Any's cursor and counts as different.
        if (!other.read_fixed(k, a) || !read_fixed(k, b))
            return FALSE;
        const ULong nd = k->fixed_digits();
        bool zero = true;
        for (ULong i = 0; i < nd; ++i) {
            if (a[i] != b[i])
                return FALSE;
            zero = zero && a[i] == 0;
        }
        // Entry nd is the sign. 1.25 and -1.25 have equal digits and differ here, while 0.00 and
        // -0.00 are equal because every digit is zero.
        return zero || (a[nd] != 0) == (b[nd] != 0);
    }
    case tk_any: {
        Any a, b;
        return other.read_any(k, a) && read_any(l, b) && a == b;
    }
    case tk_TypeCode: {
        TypeCode_var a, b;
        return other.read_typecode(k, a) && read_typecode(l, b) && b->equal(a.in());
    }
    case tk_objref: {
        HeldIor a, b;
        return a && b && other.read_ior(k, *a) && read_ior(l, *b) && a == b;
    }
    case tk_abstract_interface: {
        // References as tk_objref; values by their state.
        HeldIor a, b;
        Boolean oa = FALSE, ob = FALSE;
        ValueBase *va = nullptr, *vb = nullptr;
        if (!other.read_abstract(k, map, oa, a ? &*a : nullptr, va) ||
            !read_abstract(l, map, ob, b ? &*b : nullptr, vb) || oa != ob)
            return FALSE;
        return oa ? a == b : same_state(va, vb);
    }
    case tk_null:
    case tk_void:
        return other._checker->basic(k) && _checker->basic(k);
    default:
        break;
    }

    NestGuard guard;
    if (!guard.ok)
        return FALSE;

    switch (k->kind()) {
    case tk_struct: {
        if (!other.struct_get_begin() || !struct_get_begin())
            return FALSE;
        ULong n = k->member_count();
        if (n != l->member_count())
            return FALSE;
        for (ULong i = 0; i < n; ++i)
            if (!compare_any(other, map))
                return FALSE;
        return other.struct_get_end() && struct_get_end();
    }
    case tk_except: {
        String_var a, b;
        if (!other.except_get_begin(a) || !except_get_begin(b) ||
            std::strcmp(a.in(), b.in()) != 0)
            return FALSE;
        ULong n = k->member_count();
        if (n != l->member_count())
            return FALSE;
        for (ULong i = 0; i < n; ++i)
            if (!compare_any(other, map))
                return FALSE;
        return other.except_get_end() && except_get_end();
    }
    case tk_union: {
        if (!other.union_get_begin() || !union_get_begin())
            return FALSE;
        Any da, db;
        // The discriminators are compared as values in Anys of their own, which also moves both
        // cursors on to the selection step.
        if (!other.any_get(da, FALSE) || !any_get(db, FALSE) || !da.equivalent(db))
            return FALSE;
        Long ia = k->member_index(da);
        Long ib = l->member_index(db);
        // Equal discriminators must also select the same member position. After this ia stands for
        // both sides, -1 included.
        if (ia != ib)
            return FALSE;
        if (ia >= 0) {
            if (!other.union_get_selection(ia) || !union_get_selection(ib) ||
                !compare_any(other, map))
                return FALSE;
        } else if (!other.union_get_selection(-1) || !union_get_selection(-1)) {
            return FALSE;
        }
        return other.union_get_end() && union_get_end();
    }
    case tk_sequence: {
        ULong a, b;
        if (!other.seq_get_begin(a) || !seq_get_begin(b) || a != b)
            return FALSE;
        for (ULong i = 0; i < a; ++i)
            if (!compare_any(other, map))
                return FALSE;
        return other.seq_get_end() && seq_get_end();
    }
    case tk_array: {
        if (k->length() != l->length() || !other.array_get_begin() || !array_get_begin())
            return FALSE;
        ULong n = k->length();
        for (ULong i = 0; i < n; ++i)
            if (!compare_any(other, map))
                return FALSE;
        return other.array_get_end() && array_get_end();
    }
    case tk_value:
    case tk_value_box: {
        const bool box = k->kind() == tk_value_box;
        Long ia = 0, ib = 0;
        Boolean ra = FALSE, rb = FALSE;
        if (box ? !other.valuebox_get_begin(ia, ra) || !valuebox_get_begin(ib, rb)
                : !other.value_get_begin(ia, ra) || !value_get_begin(ib, rb))
            return FALSE;
        // Sharing is part of the value: a reference on one side and a full value on the other are
        // unequal, even if the contents would match.
        if (ra != rb)
            return FALSE;
        if (ra) {
            // Nil equals only nil. Other references are equal when they lead to values already
            // paired: after map[4] = 20, a reference to 4 matches a reference to 20 and no other.
            if (ia == 0 || ib == 0)
                return ia == ib;
            MapLL::iterator it = map.find(ia);
            return it != map.end() && it->second == ib;
        }
        // Paired before the members are compared, so that values which refer to themselves or to
        // each other are resolved by the map and the comparison ends.
        map[ia] = ib;
        ULong n = box ? 1 : k->member_count_inherited();
        for (ULong i = 0; i < n; ++i)
            if (!compare_any(other, map))
                return FALSE;
        if (box)
            return other.valuebox_get_end(ia, FALSE) && valuebox_get_end(ib, FALSE);
        return other.value_get_end(ia, FALSE) && value_get_end(ib, FALSE);
    }
    default:
        // Principals and the kinds an Any cannot carry never compare equal.
        return FALSE;
    }
}
#undef DOVA_CMP_NUM
#undef DOVA_CMP_REC

Boolean Any::equivalent(const Any &a) const
{
    if (this == &a)
        return TRUE;
    // The comparison moves cursors and decoders, so it works on copies, and an extraction under
    // way on either operand is not disturbed.
    Any x(*this), y(a);
    x.prepare_read();
    y.prepare_read();
    return x.compare_any(y);
}

Boolean Any::operator==(const Any &a) const
{
    if (this == &a)
        return TRUE;
    // Octets can be compared only when both Anys use the same coding. Otherwise the values are
    // compared element by element.
    if (std::strcmp(_ec->type(), a._ec->type()) != 0 ||
        std::strcmp(_dc->type(), a._dc->type()) != 0)
        return equivalent(a);
    // Both tests are cheap next to a full walk, and the equal lengths are what allows memcmp() to
    // run over length() octets of both buffers.
    if (!_tc->equaltype(a._tc) || length() != a.length())
        return FALSE;
    return length() == 0 ||
           std::memcmp(_ec->buffer()->buffer(), a._ec->buffer()->buffer(), length()) == 0;
}

// ------------------------------------------------------------ wire forms

bool Any::own_coding() const
{
    // A ValuePlan works directly on this Any's octets, so these must be plain CDR in the host's
    // byte order with no character converter. A wire temporary is left out because its buffer
    // holds more than its value.
    return !_wire && _ec->byteorder() == DOVA::machine_byteorder() && !_ec->converter() &&
           std::strcmp(_ec->type(), "cdr") == 0;
}

Boolean Any::marshal(DataEncoder &ec) const
{
    // A construction or extraction under way has no complete value.
    if (!_checker->completed())
        return FALSE;
    Buffer *b = ec.buffer();
    const ULong start = b->wpos();
    DOVA::ValuePlan plan;
    // The plan is given the levels still free, so the shortcut is bound by the same nesting limit
    // as the walk below.
    if (own_coding() && plan.compile(_tc, levels_left())) {
        const Buffer *own = _ec->buffer();
        int r = plan.marshal(own->buffer(), own->wpos(), ec);
        // 1 is success and 0 failure, and both are final. A negative result means that the plan
        // did not do the job, and the element walk takes over.
        if (r >= 0)
            return r == 1;
    }
    // Element by element, values pass through temporaries (strings,
    // references, nested TypeCodes): a buffer that references large
    // blocks must copy them instead.
    Buffer::HoldAll hold(*b);
    // tmp needs an encoder it can own and delete, so it gets a clone working on ec's buffer and
    // value state.
    DataEncoder *tec =
        ec.clone(b, false, ec.converter(), false, ec.valuestate(), false);
    Any tmp(_tc, new DOVA::CDRDecoder, tec);
    tmp._checker->restart(_tc);
    Any &self = const_cast<Any &>(*this);
    self.prepare_read();
    // The put functions return nothing, so the walk can succeed although the encoder failed on the
    // way. Its failure flag has to be checked separately.
    if (!tmp.copy_any(self, TRUE) || tec->failed()) {
        // The failure was recorded in the clone, which is deleted with tmp. It is passed to ec so
        // that the caller can still see the reason.
        ec.fail(tec->failure(), tec->failure_minor());
        self.rewind();
        if (start >= b->rpos() && start <= b->wpos())
            b->wseek_beg(start);
        return FALSE;
    }
    return TRUE;
}

Boolean Any::demarshal(TypeCode_ptr t, DataDecoder &dc)
{
    DecodeScope peer_input;
    // The old value goes before anything is read, so a failed call leaves an empty Any typed t and
    // not the previous contents.
    reset();
    set_type(t);
    Buffer *b = dc.buffer();
    const ULong start = b->rpos();
    DOVA::ValuePlan plan;
    if (own_coding() && plan.compile(t, levels_left())) {
        int r = plan.demarshal(dc, *_ec);
        if (r == 1) {
            // The plan wrote through the encoder without moving the cursor. Unless it is finished
            // here, the Any would still count as waiting for its value and marshal() would refuse
            // it.
            _checker->finish();
            return TRUE;
        }
        if (r == 0) {
            dc.refuse(DOVA::Minor::AnyBadValue, "Any value that does not fit its TypeCode");
            reset();
            b->rseek_beg(start);
            return FALSE;
        }
    }
    // tmp will own this clone, which reads from dc's buffer and so moves dc's position along.
    // tmp's encoder is only a filler.
    DataDecoder *tdc =
        dc.clone(b, false, dc.converter(), false, dc.valuestate(), false);
    Any tmp(t, tdc, new DOVA::CDREncoder);
    tmp._checker->restart(t);
    // For a null or void type set_type() has already finished the cursor. This starts it again, so
    // that the walk has an element to step over.
    prepare_write();
    bool ok;
    try {
        ok = copy_any(tmp, TRUE);
    } catch (const SystemException &) {
        // Refused by raising: nothing half read stays.
        reset();
        b->rseek_beg(start);
        throw;
    }
    if (!ok) {
        // The walk read through its own decoder: its refusal is this one's.
        dc.refusal().refuse(tdc->refusal());
        dc.refuse(DOVA::Minor::AnyBadValue, "Any value that does not fit its TypeCode");
        reset();
        b->rseek_beg(start);
        return FALSE;
    }
    return TRUE;
}

Boolean Any::encode(DataEncoder &ec) const
{
    Buffer *b = ec.buffer();
    const ULong start = b->wpos();
    _tc->encode(ec);
    if (!marshal(ec)) {
        // Nothing of this Any may stay behind: a TypeCode without its value
        // would corrupt the rest of the stream.
        if (start >= b->rpos() && start <= b->wpos())
            b->wseek_beg(start);
        return FALSE;
    }
    return TRUE;
}

Boolean Any::decode(DataDecoder &dc)
{
    // Must stand before the guard: NestGuard reads the limit in its constructor, and only with
    // decoding counted does it get the peer's limit instead of sixteen times as much.
    DecodeScope peer_input;
    NestGuard guard;
    if (!guard.ok)
        return dc.refuse(DOVA::Minor::CdrTooDeep, "Anys nested deeper than the limit");
    Buffer *b = dc.buffer();
    const ULong start = b->rpos();
    TypeCode_var t = TypeCode::_decode(dc);
    if (!t) {
        b->rseek_beg(start);
        return FALSE;
    }
    if (!demarshal(t, dc)) {
        // demarshal() went back only to the start of the value. This goes back to before the
        // TypeCode, so a failed decode leaves the stream where it found it.
        b->rseek_beg(start);
        return FALSE;
    }
    return TRUE;
}

// ------------------------------------------------- the coders' composites

void DataEncoder::put_any(const Any &a)
{
    // put_any() has no result to return, so a value that cannot be encoded is reported by an
    // exception. encode() has already tried to take back the octets it wrote.
    if (!a.encode(*this))
        throw MARSHAL(DOVA::Minor::Unspecified, COMPLETED_NO);
}

// Failure is left to the result here: decode() has put the stream back and the caller decides what
// to do, though a system exception raised while the value is read passes through.
bool DataDecoder::get_any(Any &a) { return a.decode(*this); }

}  // namespace CORBA
