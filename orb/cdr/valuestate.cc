// Valuetype wire format of the data coders: value headers, chunks, end tags
// and indirections, with the per-stream bookkeeping of DataEncoder and
// DataDecoder::ValueState.
//
// The encoder drops empty chunks and writes nested values between chunks,
// so a reader finds three kinds of long where a chunk may begin: a chunk
// length (1 .. 0x7FFFFEFF), a value tag (0, -1 or 0x7FFFFF00 and above) or
// an end tag (negative).  Only a chunk length is consumed there; at the
// other two the record keeps the boundary position as its chunk end, where
// the next value operation looks again.  A data read at a boundary accepts
// a chunk length only.
#include <dova/codec.h>
#include <dova/cdr.h>
#include <dova/logger.h>
#include <dova/minor.h>

#include <cstring>
#include <ostream>

#include "peer_limits.h"

namespace CORBA {

namespace {

const Long TAG_MIN = 0x7fffff00;
const Long CHUNK_MAX = 0x7ffffeff;
const Long NO_CHUNKING = 0x7fffffff;

bool is_chunk_length(Long x) { return x >= 1 && x <= CHUNK_MAX; }

// Raw longs: read without chunk stepping, in the decoder's byte order.
bool short_input(DataDecoder &dc)
{
    return dc.refuse(DOVA::Minor::CdrEndOfInput, "input ends inside a value's header or tag");
}

bool read_raw_long(DataDecoder &dc, Buffer *b, Long &x)
{
    ULong u;
    if (!b->ralign(4) || !b->get(&u, 4))
        return short_input(dc);
    if (dc.byteorder() != DOVA::machine_byteorder())
        u = __builtin_bswap32(u);
    x = Long(u);
    return true;
}

// Where a read starting at pos would find its target at pos + offset: an
// earlier octet of the stream, strictly before the indirection marker
// (which lies 4 octets before pos).
bool indirection_target(DataDecoder &dc, ULong pos, Long offset, ULong &target)
{
    if (offset >= -4 || ULong(-(LongLong)offset) > pos)
        return dc.refuse(DOVA::Minor::CdrBadIndirection, "value indirection to no earlier octet");
    target = ULong(LongLong(pos) + offset);
    return true;
}

// Suppresses chunk stepping while a header is read: its strings sit outside
// any chunk.
struct HeaderScope {
    DataDecoder::ValueState *vs;
    bool was;
    bool active;
    explicit HeaderScope(DataDecoder::ValueState *v)
        : vs(v), was(v ? v->s.chunking : false), active(v != nullptr)
    {
        if (vs)
            vs->s.chunking = false;
    }
    void restore(bool chunking)
    {
        if (active)
            vs->s.chunking = chunking;
        active = false;
    }
    void cancel() { active = false; }
    ~HeaderScope() { restore(was); }
};

void close_chunk(DataEncoder::ValueState *vs, Buffer *b, DataEncoder &ec)
{
    if (vs->tag_pos < 0)
        return;
    const ULong pos = ULong(vs->tag_pos);
    const ULong end = b->wpos();
    if (pos + 4 == end) {
        b->wseek_beg(pos);
    } else {
        b->wseek_beg(pos);
        ec.put_long(Long(end - pos - 4));
        b->wseek_beg(end);
    }
    vs->tag_pos = -1;
}

void open_chunk(DataEncoder::ValueState *vs, Buffer *b, DataEncoder &ec)
{
    ec.put_long(0);
    vs->tag_pos = Long(b->wpos() - 4);
}

// An item that an indirection may stand for (-1 and an offset back to an
// earlier copy): read() reads it at the read position.  An indirection's
// target is read in place, so a chain of indirections is refused, and
// reading goes on after the offset.
template <class Read>
bool read_indirectable(DataDecoder &dc, Buffer *b, Read read)
{
    if (!b->ralign(4))
        return short_input(dc);
    const ULong pos = b->rpos();
    Long x;
    if (!read_raw_long(dc, b, x))
        return false;
    if (x != -1) {
        b->rseek_beg(pos);
        return read();
    }
    const ULong offpos = b->rpos();
    Long offset;
    ULong target;
    if (!read_raw_long(dc, b, offset) || !indirection_target(dc, offpos, offset, target))
        return false;
    const ULong after = b->rpos();
    if (!b->rseek_beg(target))
        return dc.refuse(DOVA::Minor::CdrBadIndirection, "indirection outside the input");
    if (!read())
        return false;
    return b->rseek_beg(after) || short_input(dc);
}

}  // namespace

// ---------------------------------------------------------------- encoder

void DataEncoder::value_begin(const std::string &url, const std::vector<std::string> &repoids,
                              bool chunked, Long &value_id, ValueState *vs)
{
    DOVA_ASSERT(vs != nullptr);
    if (vs->nesting_level >= vs->chunk_level)
        close_chunk(vs, _buf, *this);
    ++vs->nesting_level;
    if (chunked && vs->nesting_level < vs->chunk_level)
        vs->chunk_level = vs->nesting_level;

    Long tag = TAG_MIN;
    if (!url.empty())
        tag |= 0x01;
    if (repoids.size() == 1)
        tag |= 0x02;
    else if (repoids.size() > 1)
        tag |= 0x06;
    const bool chunking = vs->nesting_level >= vs->chunk_level;
    if (chunking)
        tag |= 0x08;
    put_long(tag);
    value_id = Long(_buf->wpos() - 3);

    if (!url.empty())
        put_string(url);
    if (repoids.size() == 1) {
        put_string(repoids[0]);
    } else if (repoids.size() > 1) {
        seq_begin(ULong(repoids.size()));
        for (const std::string &id : repoids)
            put_string(id);
        seq_end();
    }
    if (chunking)
        open_chunk(vs, _buf, *this);
}

void DataEncoder::value_end(Long, ValueState *vs)
{
    DOVA_ASSERT(vs != nullptr);
    DOVA_ASSERT(vs->nesting_level >= 1);
    if (vs->nesting_level < vs->chunk_level) {
        --vs->nesting_level;
        return;
    }
    close_chunk(vs, _buf, *this);
    // The end tag counts chunked levels only (-1 closes the outermost
    // chunked value), as the reader does: values outside the chunking do
    // not count.
    put_long(-(vs->nesting_level - vs->chunk_level + 1));
    --vs->nesting_level;
    if (vs->nesting_level < 1 || vs->nesting_level < vs->chunk_level) {
        vs->chunk_level = NO_CHUNKING;
        vs->tag_pos = -1;
    } else {
        // The enclosing value goes on with a new chunk.
        open_chunk(vs, _buf, *this);
    }
}

void DataEncoder::value_ref(Long value_id)
{
    if (value_id == 0) {
        put_long(0);
        return;
    }
    put_long(-1);
    // The offset field is aligned already: it follows a long.
    put_long(Long(LongLong(value_id) - LongLong(_buf->wpos()) - 1));
}

// ---------------------------------------------------------------- decoder

namespace {

// Opens a chunk at the read position when a chunk length lies there;
// otherwise (a value tag or an end tag) the position is kept as the
// boundary, unless strict (a data read is due: only a chunk may follow).
// False on short data or a chunk longer than the data.
bool begin_chunk_at(DataDecoder &dc, Buffer *b, DataDecoder::ValueState1 &s,
                    bool strict = false)
{
    const ULong start = b->rpos();
    Long x;
    if (!read_raw_long(dc, b, x))
        return false;
    if (!is_chunk_length(x)) {
        if (strict)
            return dc.refuse(DOVA::Minor::ValueBadTag, "value data where a chunk length is due");
        b->rseek_beg(start);
        s.chunk_end = Long(start);
        return true;
    }
    if (ULong(x) > b->length())
        return dc.refuse(DOVA::Minor::CdrLengthPastInput, "value chunk longer than the input left");
    s.chunk_end = Long(b->rpos() + ULong(x));
    return true;
}

// After a nested value: a chunk of the enclosing value's state, another
// value or an end tag follows; short data is left to the next read.
bool resume_chunk(DataDecoder &dc, Buffer *b, DataDecoder::ValueState1 &s)
{
    const ULong start = b->rpos();
    if (!b->ralign(4) || b->length() < 4) {
        b->rseek_beg(start);
        s.chunk_end = Long(start);
        return true;
    }
    b->rseek_beg(start);
    return begin_chunk_at(dc, b, s);
}

// Data that runs over a chunk's end (an item that starts in one chunk and
// ends in the next, or an encapsulation opened before the end): refused.
bool refuse_overrun(DataDecoder &dc)
{
    if (DOVA::Logger::IsLogged(DOVA::Logger::Info)) {
        DOVAMT::AutoDebugLock lock;
        DOVA::Logger::Stream(DOVA::Logger::Info)
            << "Info: DataDecoder: data runs over the end of a valuetype chunk" << std::endl;
    }
    return dc.refuse(DOVA::Minor::ValueChunkOverrun, "data runs over the end of a valuetype chunk");
}

// Moves to the end of the chunk; refused when what was read (up to at,
// before any padding) went past it.
bool end_chunk_at(DataDecoder &dc, Buffer *b, DataDecoder::ValueState1 &s, ULong at)
{
    if (s.chunk_end >= 0) {
        const ULong end = ULong(s.chunk_end);
        if (at > end || end < b->ralign_base())
            return refuse_overrun(dc);
        if (!b->rseek_beg(end))
            return short_input(dc);
        s.chunk_end = -1;
    }
    return true;
}

bool end_chunk_at(DataDecoder &dc, Buffer *b, DataDecoder::ValueState1 &s)
{
    return end_chunk_at(dc, b, s, b->rpos());
}

// At a header: at is the read position before the padding to it.
bool step_chunk(DataDecoder &dc, Buffer *b, DataDecoder::ValueState1 &s, ULong at)
{
    if (s.chunking && s.chunk_end >= 0 && b->rpos() >= ULong(s.chunk_end))
        return end_chunk_at(dc, b, s, at) && begin_chunk_at(dc, b, s);
    return true;
}

}  // namespace

bool DataDecoder::begin_chunk()
{
    DOVA_ASSERT(_vstate != nullptr);
    DOVA_ASSERT(_vstate->s.chunking);
    return begin_chunk_at(*this, _buf, _vstate->s, true);
}

bool DataDecoder::end_chunk()
{
    DOVA_ASSERT(_vstate != nullptr);
    DOVA_ASSERT(_vstate->s.chunking);
    return end_chunk_at(*this, _buf, _vstate->s);
}

bool DataDecoder::check_chunk_state(ULong at, ULong align, ULong n)
{
    ValueState1 &s = _vstate->s;
    if (s.chunk_end < 0)
        return true;
    const ULong end = ULong(s.chunk_end);
    const ULong pos = _buf->rpos();
    // An earlier item ended past the chunk's end, or this one would.
    if (at > end || end < _buf->ralign_base() || (pos < end && n > end - pos))
        return refuse_overrun(*this);
    if (pos < end)
        return true;
    // The next chunk's state is aligned from behind its length word.
    if (!end_chunk_at(*this, _buf, s, at) || !begin_chunk_at(*this, _buf, s, true))
        return false;
    if (!_buf->ralign(align))
        return short_input(*this);
    if (_buf->rpos() > ULong(s.chunk_end) || n > ULong(s.chunk_end) - _buf->rpos())
        return refuse_overrun(*this);
    return true;
}

bool DataDecoder::get_indirect_string(std::string &s)
{
    return read_indirectable(*this, _buf, [&]() { return get_string_stl(s); });
}

bool DataDecoder::get_indirect_string_seq(std::vector<std::string> &v)
{
    return read_indirectable(*this, _buf, [&]() {
        ULong n;
        if (!seq_begin(n))
            return false;
        v.clear();
        for (ULong i = 0; i < n; ++i) {
            std::string id;
            if (!get_string_stl(id))
                return false;
            v.push_back(std::move(id));
        }
        return seq_end();
    });
}

bool DataDecoder::value_begin(std::string &url, std::vector<std::string> &repoids,
                              Long &value_id, bool &is_ref, ValueState *vs)
{
    DOVA_ASSERT(vs != nullptr);
    // A header follows the end of a chunk (or lies at a chunk boundary).
    const ULong at = _buf->rpos();
    if (!_buf->ralign(4))
        return short_input(*this);
    if (!step_chunk(*this, _buf, vs->s, at))
        return false;

    HeaderScope header(vs);
    const ULong tagpos = _buf->rpos();
    Long tag;
    if (!read_raw_long(*this, _buf, tag))
        return false;

    if (tag == -1) {
        const ULong offpos = _buf->rpos();
        Long offset;
        ULong target;
        if (!read_raw_long(*this, _buf, offset) ||
            !indirection_target(*this, offpos, offset, target))
            return false;
        value_id = Long(target + 1);
        std::map<Long, ValueState1>::iterator it = vs->skipped.find(value_id);
        if (it != vs->skipped.end() && it->second.saved_pos < 0) {
            // Stepped over earlier without being decoded: decode it here,
            // then continue after this indirection (value_end).
            header.restore(header.was);
            std::swap(vs->s, it->second);
            it->second.saved_pos = Long(_buf->rpos());
            if (!_buf->rseek_beg(target))
                return refuse(DOVA::Minor::CdrBadIndirection, "value indirection outside the input");
            return value_begin(url, repoids, value_id, is_ref, vs);
        }
        is_ref = true;
        return true;
    }
    if (tag == 0) {
        value_id = 0;
        is_ref = true;
        return true;
    }
    if (tag < TAG_MIN) {
        if (DOVA::Logger::IsLogged(DOVA::Logger::Info)) {
            DOVAMT::AutoDebugLock lock;
            DOVA::Logger::Stream(DOVA::Logger::Info)
                << "Info: DataDecoder::value_begin(): bad tag: 0x" << std::hex << ULong(tag)
                << std::dec << std::endl;
        }
        return refuse(DOVA::Minor::ValueBadTag, "a value tag no value header has");
    }

    value_id = Long(tagpos + 1);
    is_ref = false;
    url.clear();
    repoids.clear();
    if ((tag & 0x01) && !get_indirect_string(url))
        return false;
    switch (tag & 0x06) {
    case 0x02: {
        std::string id;
        if (!get_indirect_string(id))
            return false;
        repoids.push_back(std::move(id));
        break;
    }
    case 0x06:
        if (!get_indirect_string_seq(repoids))
            return false;
        break;
    default:
        break;
    }
    const bool chunking = header.was || (tag & 0x08);
    header.restore(chunking);
    if (chunking) {
        // Deepest nesting of chunked values accepted from a peer.
        if (CORBA::LongLong(vs->s.nesting_level) >= CORBA::LongLong(DOVA::limits().nesting))
            return refuse(DOVA::Minor::CdrTooDeep, "chunked values nested deeper than the limit");
        ++vs->s.nesting_level;
        vs->s.chunk_end = -1;
        if (!begin_chunk_at(*this, _buf, vs->s))
            return false;
    }
    return true;
}

bool DataDecoder::value_end(Long value_id, ValueState *vs)
{
    DOVA_ASSERT(vs != nullptr);
    std::map<Long, ValueState1>::iterator it = vs->skipped.find(value_id);
    if (it != vs->skipped.end() && it->second.saved_pos >= 0) {
        // Decoded out of place: back to where the indirection was read.
        if (!_buf->rseek_beg(ULong(it->second.saved_pos)))
            return short_input(*this);
        vs->s = it->second;
        vs->s.saved_pos = -1;
        vs->skipped.erase(it);
        return true;
    }
    ValueState1 &s = vs->s;
    if (!s.chunking)
        return true;
    if (!end_chunk_at(*this, _buf, s))
        return false;

    LongLong target = LongLong(s.nesting_level) + 1;
    ULong tagpos = _buf->rpos();
    while (target > s.nesting_level) {
        if (!_buf->ralign(4))
            return short_input(*this);
        tagpos = _buf->rpos();
        Long x;
        if (!read_raw_long(*this, _buf, x))
            return false;
        if (is_chunk_length(x)) {
            // State this reader does not know (a truncated part): skip it.
            _buf->rseek_beg(tagpos);
            if (!begin_chunk_at(*this, _buf, s) || !end_chunk_at(*this, _buf, s))
                return false;
        } else if (x < 0) {
            target = -LongLong(x);
        } else {
            // A nested value that was not read: step over it, but keep its
            // place so a later indirection can still decode it.
            _buf->rseek_beg(tagpos);
            ValueState1 saved = s;
            std::string url;
            std::vector<std::string> ids;
            Long nid = 0;
            bool ref = false;
            if (!value_begin(url, ids, nid, ref, vs))
                return false;
            if (!ref) {
                if (!value_end(nid, vs))
                    return false;
                saved.saved_pos = -1;
                vs->skipped[nid] = saved;
            }
            // Whatever chunk the nested value_end opened is skipped too.
            if (!end_chunk_at(*this, _buf, s))
                return false;
        }
    }
    // An end tag that closes outer levels too is read again by their
    // value_end.
    if (target < s.nesting_level)
        _buf->rseek_beg(tagpos);
    --s.nesting_level;
    if (s.nesting_level <= 0) {
        s.nesting_level = 0;
        s.chunking = false;
        s.chunk_end = -1;
    } else {
        // The enclosing value's state goes on here, in a new chunk whose
        // length is consumed at once: the reads that follow may be of any
        // kind or alignment.
        s.chunk_end = -1;
        if (!resume_chunk(*this, _buf, s))
            return false;
    }
    return true;
}

}  // namespace CORBA
