// Composite operations of the data coders whose encoding belongs to a type
// that has no unit of its own yet.  Each definition here is a placeholder
// that the named type's unit replaces: encoders write nothing, decoders
// fail.  The valuetype chunk stepping at the end is complete (every
// aligned primitive read relies on it) and moves with the valuetype unit.
#include <dova/codec.h>

namespace CORBA {

// Context unit: Context::encode / Context::decode.
void DataEncoder::put_context(const Context &, ContextList *) {}
bool DataDecoder::get_context(Context &) { return false; }

// Principal unit: Principal::encode / Principal::decode.
void DataEncoder::put_principal(const Principal &) {}
bool DataDecoder::get_principal(Principal &) { return false; }

// Valuetype unit: value headers, end tags, indirections.
void DataEncoder::value_begin(const std::string &, const std::vector<std::string> &, bool,
                              Long &value_id, ValueState *) {
    value_id = 0;
}
void DataEncoder::value_end(Long, ValueState *) {}
void DataEncoder::value_ref(Long) {}

bool DataDecoder::value_begin(std::string &, std::vector<std::string> &, Long &value_id,
                              bool &is_ref, ValueState *) {
    value_id = 0;
    is_ref = false;
    return false;
}
bool DataDecoder::value_end(Long, ValueState *) { return false; }
bool DataDecoder::get_indirect_string(std::string &) { return false; }
bool DataDecoder::get_indirect_string_seq(std::vector<std::string> &) { return false; }

// Chunk stepping inside chunked values.
bool DataDecoder::begin_chunk() {
    DOVA_ASSERT(_vstate != nullptr);
    DOVA_ASSERT(_vstate->s.chunking);
    Long len;
    if (!get_long(len) || len < 0 || ULong(len) > _buf->length())
        return false;
    _vstate->s.chunk_end = Long(_buf->rpos() + ULong(len));
    return true;
}

bool DataDecoder::end_chunk() {
    DOVA_ASSERT(_vstate != nullptr);
    DOVA_ASSERT(_vstate->s.chunking);
    if (_vstate->s.chunk_end >= 0) {
        if (!_buf->rseek_beg(ULong(_vstate->s.chunk_end)))
            return false;
        _vstate->s.chunk_end = -1;
    }
    return true;
}

bool DataDecoder::check_chunk_state() {
    const ValueState1 &s = _vstate->s;
    if (s.chunking && s.chunk_end >= 0 && _buf->rpos() >= ULong(s.chunk_end))
        return end_chunk() && begin_chunk();
    return true;
}

}  // namespace CORBA
