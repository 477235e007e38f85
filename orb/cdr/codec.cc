// The composite operations of the data encoder and decoder, built only on
// their primitives so that any data representation can reuse them.
#include <cstdlib>
#include <memory>

#include <dova/codec.h>
#include <dova/except.h>
#include <dova/minor.h>
#include <dova/string.h>

namespace {

// A coder's buffer, converter and valuetype state are each either owned
// (deleted with the coder or when replaced) or borrowed.
template <class T> void replace_part(T *&part, bool &owned, T *p, bool own_p) {
    // Passing the pointer already held deletes nothing and only changes who owns it, so ownership
    // can be taken or given up without losing the object.
    if (owned && p != part)
        delete part;
    part = p;
    owned = own_p;
}

template <class T> void drop_part(T *part, bool owned) {
    if (owned)
        delete part;
}

}  // namespace

namespace DOVA {

// ---------------------------------------------------------------- refusal

bool Refusal::refuse(CORBA::ULong minor, const char *reason, Kind k) {
    // The first refusal stays: later ones leave kind, minor and reason alone, so the root cause
    // survives while callers unwind. Kind None records nothing. The result is false in either
    // case, which lets a reader write "return refuse(...)".
    if (_kind == None && k != None) {
        _kind = k;
        _minor = minor;
        _reason = reason;
    }
    return false;
}

bool Refusal::refuse(CORBA::ULong minor, const std::string &reason, Kind k) {
    return refuse(minor, reason.c_str(), k);
}

// If other holds no refusal, its kind is None and nothing is recorded here, yet the result is
// still false.
bool Refusal::refuse(const Refusal &other) {
    return refuse(other._minor, other._reason.c_str(), other._kind);
}

void Refusal::clear() {
    _kind = None;
    _minor = 0;
    _reason.clear();
}

// The caller owns the returned exception. Only a recorded refusal is logged, with what as a prefix
// when given. Without one the result is a MARSHAL with the unspecified minor, so callers get an
// exception object even when no reason was set.
CORBA::SystemException *Refusal::exception(CORBA::ULong completed, const char *what) const {
    const CORBA::completion_status cs = CORBA::completion_status(completed);
    if (_kind != None && Logger::IsLogged(Logger::Error)) {
        std::string line = "Error: ";
        if (what) {
            line += what;
            line += ": ";
        }
        Logger::Line(Logger::Error, line + _reason);
    }
    if (_kind == Conversion)
        return new CORBA::DATA_CONVERSION(_minor, cs);
    return new CORBA::MARSHAL(_kind == None ? Minor::Unspecified : _minor, cs);
}

CORBA::SystemException *Refusal::exception_of(const Refusal *r, CORBA::ULong completed,
                                              const char *what) {
    // A null r yields the same unspecified MARSHAL as an empty refusal.
    if (r)
        return r->exception(completed, what);
    return Refusal().exception(completed, what);
}

void Refusal::raise(CORBA::ULong completed, const char *what) const {
    // The unique_ptr deletes the heap object as the throw unwinds this frame.
    std::unique_ptr<CORBA::SystemException> ex(exception(completed, what));
    ex->_throwit();
    std::abort();  // _throwit always throws
}

}  // namespace DOVA

namespace CORBA {

// ---------------------------------------------------------------- encoder

DataEncoder::DataEncoder() : DataEncoder(new Buffer) {}


DataEncoder::~DataEncoder() {
    drop_part(_buf, _dofree_buf);
    drop_part(_conv, _dofree_conv);
    drop_part(_vstate, _dofree_vstate);
}

void DataEncoder::buffer(Buffer *b, bool dofree_b) { replace_part(_buf, _dofree_buf, b, dofree_b); }

void DataEncoder::converter(CodeSetCoder *c, bool dofree_c) {
    replace_part(_conv, _dofree_conv, c, dofree_c);
}

void DataEncoder::valuestate(ValueState *vs, bool dofree_vs) {
    replace_part(_vstate, _dofree_vstate, vs, dofree_vs);
}

// Returns normally when no failure is recorded, so it can be called after any run of puts;
// otherwise it throws by value, with the stored minor.
void DataEncoder::raise_failure(ULong completed) const {
    const completion_status cs = completion_status(completed);
    switch (_failure) {
    case NoFailure:
        return;
    case MarshalFailure:
        throw MARSHAL(_failure_minor, cs);
    case ConversionFailure:
        throw DATA_CONVERSION(_failure_minor, cs);
    }
}

void DataEncoder::put_buffer(const Buffer &b) { _buf->put(b.data(), b.length()); }

void DataEncoder::put_octets(const void *p, ULong n) { _buf->put(p, n); }

// Enumerators travel as their ulong value, with that type's alignment and byte order.
void DataEncoder::enumeration(ULong val) { put_ulong(val); }

// Structs, unions and arrays add no octets of their own here. An array gets no count, unlike a
// sequence.
void DataEncoder::struct_begin() {}
void DataEncoder::struct_end() {}

void DataEncoder::except_begin(const std::string &repoid) { put_string(repoid); }
void DataEncoder::except_end() {}

void DataEncoder::seq_begin(ULong n) { put_ulong(n); }
void DataEncoder::seq_end() {}

void DataEncoder::union_begin() {}
void DataEncoder::union_end() {}
void DataEncoder::arr_begin() {}
void DataEncoder::arr_end() {}

// st.pos is taken before the padding of the length word, and encaps_end relies on that. With base
// 0 and position 5, three octets of padding put the placeholder at 8 to 11, and 12 becomes the new
// alignment base.
void DataEncoder::encaps_begin(EncapsState &st) {
    st.align = _buf->walign_base();
    st.bo = byteorder();
    st.pos = _buf->wpos();
    put_ulong(0);
    // Content alignment counts from the octet after the length word.
    _buf->walign_base(_buf->wpos());
    put_octet(st.bo == LittleEndian ? 1 : 0);
}

void DataEncoder::encaps_end(EncapsState &st) {
    // Order and base must be restored before the length is rewritten, since that word belongs to
    // the outer stream. Continuing the example with the content ending at 20: the placeholder
    // written from 5 ends at 12, so the length stored is 20 - 12 = 8, and writing resumes at 20.
    byteorder(st.bo);
    _buf->walign_base(st.align);
    const ULong end = _buf->wpos();
    // Writing the placeholder again reproduces the outer padding, which
    // tells where the content starts.
    _buf->wseek_beg(st.pos);
    put_ulong(0);
    const ULong start = _buf->wpos();
    _buf->wseek_beg(st.pos);
    put_ulong(end - start);
    _buf->wseek_beg(end);
}

// For a count known only after the elements are written. The saved position precedes the padding,
// so delayed_seq_end must run with the same alignment base and byte order for its put_ulong to
// land on this placeholder.
void DataEncoder::delayed_seq_begin(DelayedSeqState &st) {
    st.pos = _buf->wpos();
    put_ulong(0);
}

void DataEncoder::delayed_seq_end(DelayedSeqState &st, ULong n) {
    const ULong end = _buf->wpos();
    _buf->wseek_beg(st.pos);
    put_ulong(n);
    _buf->wseek_beg(end);
}

// Only the CDR coders are ever instantiated and they override these; a
// representation without byte orders is little-endian and cannot change.
void DataEncoder::byteorder(ByteOrder bo) {
    DOVA_ASSERT(bo == LittleEndian);
    // The road found by find_road depends on the byte order, so a change of order has to be
    // announced.
    road_changed();
}

ByteOrder DataEncoder::byteorder() const { return LittleEndian; }

// ---------------------------------------------------------------- decoder

DataDecoder::DataDecoder() : DataDecoder(new Buffer) {}

DataDecoder::~DataDecoder() {
    drop_part(_buf, _dofree_buf);
    drop_part(_conv, _dofree_conv);
    drop_part(_vstate, _dofree_vstate);
}

void DataDecoder::buffer(Buffer *b, bool dofree_b) { replace_part(_buf, _dofree_buf, b, dofree_b); }

void DataDecoder::converter(CodeSetCoder *c, bool dofree_c) {
    replace_part(_conv, _dofree_conv, c, dofree_c);
}

void DataDecoder::valuestate(ValueState *vs, bool dofree_vs) {
    replace_part(_vstate, _dofree_vstate, vs, dofree_vs);
}

// get_string hands over an allocated string, which is copied and then released with string_free.
// On failure s keeps its old value. The copy stops at the first null octet.
bool DataDecoder::get_string_stl(std::string &s) {
    char *p = nullptr;
    if (!get_string(p))
        return false;
    s = p;
    string_free(p);
    return true;
}

bool DataDecoder::get_string_raw_stl(std::string &s) {
    char *p = nullptr;
    if (!get_string_raw(p))
        return false;
    s = p;
    string_free(p);
    return true;
}

bool DataDecoder::get_octets(void *p, ULong n) {
    return _buf->get(p, n) || refuse(DOVA::Minor::CdrEndOfInput, "octets past the input left");
}

bool DataDecoder::enumeration(ULong &val) { return get_ulong(val); }

bool DataDecoder::struct_begin() { return true; }
bool DataDecoder::struct_end() { return true; }

bool DataDecoder::except_begin(std::string &repoid) { return get_string_stl(repoid); }
bool DataDecoder::except_end() { return true; }

// Refusing here lets callers size storage by n: with 10 octets left, a count of 11 is refused. n
// has been overwritten even then, so it must not be used after a false result.
bool DataDecoder::seq_begin(ULong &n) {
    // No count may promise more elements than there are octets left.
    if (!get_ulong(n))
        return false;
    return n <= _buf->length() ||
           refuse(DOVA::Minor::CdrLengthPastInput, "sequence count past the input left");
}

bool DataDecoder::seq_end() { return true; }

bool DataDecoder::union_begin() { return true; }
bool DataDecoder::union_end() { return true; }
bool DataDecoder::arr_begin() { return true; }
bool DataDecoder::arr_end() { return true; }

// On success len counts the content without the byte-order octet: a length word of 9 gives 8. A
// zero length has no such octet, so len stays 0 and the outer order remains in force.
bool DataDecoder::encaps_begin(EncapsState &st, ULong &len) {
    st.align = _buf->ralign_base();
    st.bo = byteorder();
    if (!get_ulong(len))
        return false;
    if (len > _buf->length())
        return refuse(DOVA::Minor::CdrLengthPastInput, "encapsulation longer than the input left");
    // The base is set before the order octet is read, so that octet is offset 0 of the content and
    // a ulong right after it is read from offset 4.
    _buf->ralign_base(_buf->rpos());
    if (len == 0)
        return true;
    Octet bo;
    if (!get_octet(bo))
        return false;
    byteorder(bo ? LittleEndian : BigEndian);
    --len;
    return true;
}

// Only order and alignment base are put back. The read position stays where the content reads left
// it, so unread content is not skipped. Nested encapsulations must be ended innermost first, each
// with its own state.
bool DataDecoder::encaps_end(EncapsState &st) {
    byteorder(st.bo);
    _buf->ralign_base(st.align);
    return true;
}

void DataDecoder::byteorder(ByteOrder bo) {
    DOVA_ASSERT(bo == LittleEndian);
    road_changed();
}

ByteOrder DataDecoder::byteorder() const { return LittleEndian; }

}  // namespace CORBA
