// This library's side of the marshalling comparison (see harness.h).
#include "harness.h"

#include <CORBA.h>
#include <dova/cdr.h>

#include "marshal_cmp.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

// Builds the marshalling rows of one ORB and hands them to the harness, which times them. main
// prepares each value once, and coded_rows makes an encode and a decode row of it, in the host's
// order and, where asked, in the opposite one that order() picks. Encode rows write into a reused
// Out, while decode rows read octets a separate Out produced beforehand. The lambdas hold this
// state through shared pointers, as they run in cmp::run_rows, after the blocks that made them
// have ended. The driver pairs rows by name, so names must match the other program's.
ByteOrder order(bool swapped)
{
    ByteOrder m = DOVA::machine_byteorder();
    return swapped ? (m == LittleEndian ? BigEndian : LittleEndian) : m;
}

// An encoder whose buffer keeps its storage from one operation to the next.
struct Out {
    CDREncoder ec;
    explicit Out(bool swapped) : ec(new Buffer, true, order(swapped)) {}
    // Without the reset, each operation would append to the octets of the one before. A newly made
    // Out is still empty, so the one-off encodes write to ec directly.
    DataEncoder &fresh()
    {
        ec.buffer()->reset();
        return ec;
    }
    // Returns a copy, so the octets outlive the local Out they came from; the decode rows depend
    // on that.
    std::vector<char> bytes() const
    {
        const Buffer *b = ec.buffer();
        return std::vector<char>(reinterpret_cast<const char *>(b->data()),
                                 reinterpret_cast<const char *>(b->data()) + b->length());
    }
};

template <class Seq, class E>
Seq make_flat(ULong n = cmp::kFlatElements)
{
    Seq s;
    s.length(n);
    // For octets the cast keeps the low eight bits: element 37 is 259, stored as 3.
    for (ULong i = 0; i < n; ++i)
        s[i] = E(i * 7);
    return s;
}

MarshalCmp::RecSeq make_recs(ULong n)
{
    MarshalCmp::RecSeq s;
    s.length(n);
    for (ULong i = 0; i < n; ++i) {
        // The assignment of kRecText copies the text, so every record owns its own string and
        // copying 1,000 records means copying 1,000 strings.
        s[i].l = Long(i);
        s[i].d = Double(i) / 3;
        s[i].s = cmp::kRecText;
    }
    return s;
}

// Rows of one value type through its marshaller: encode onto a reused
// buffer, decode from prepared octets into a reused value.
template <class V>
void coded_rows(std::vector<cmp::Row> &rows, const std::string &name, StaticTypeInfo *m,
                const V &value, bool both_orders)
{
    // With both_orders false there is one pass and no suffix, as in recseq100k_encode; otherwise
    // pass 0 makes the _native rows and pass 1 the _swapped ones.
    for (int sw = 0; sw < (both_orders ? 2 : 1); ++sw) {
        const std::string suffix = both_orders ? (sw ? "_swapped" : "_native") : "";
        // Left unused until the harness runs the row, so that the first operation's count includes
        // growing this buffer. Preparing the decode octets with it would hide that, hence the
        // separate Out below.
        auto out = std::make_shared<Out>(sw != 0);
        auto v = std::make_shared<V>(value);
        rows.push_back({name + "_encode" + suffix, [out, v, m] {
                            m->marshal(out->fresh(), v.get());
                        }});
        Out once(sw != 0);
        m->marshal(once.ec, v.get());
        auto data = std::make_shared<std::vector<char>>(once.bytes());
        auto target = std::make_shared<V>();
        // Must be the order the octets were written in: read the other way round, an element count
        // of 16 would come out as 268,435,456.
        const ByteOrder bo = order(sw != 0);
        rows.push_back({name + "_decode" + suffix, [data, target, m, bo] {
                            Buffer view(data->data(), ULong(data->size()));
                            CDRDecoder dc(&view, false, bo);
                            // A failed decode may stop early and look fast, so it ends the program
                            // instead of giving a time.
                            if (!m->demarshal(dc, target.get()))
                                std::abort();
                        }});
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<cmp::Row> rows;
    cmp::memcpy_rows(rows);
    coded_rows(rows, "seq_long", _stcseq_long, make_flat<MarshalCmp::LongSeq, Long>(), true);
    coded_rows(rows, "seq_double", _stcseq_double, make_flat<MarshalCmp::DoubleSeq, Double>(), true);
    coded_rows(rows, "seq_octet", _stcseq_octet, make_flat<MarshalCmp::OctetSeq, Octet>(), true);
    coded_rows(rows, "seq_long16", _stcseq_long, make_flat<MarshalCmp::LongSeq, Long>(16), true);
    coded_rows(rows, "seq_octet16", _stcseq_octet, make_flat<MarshalCmp::OctetSeq, Octet>(16),
               true);

    // string_alloc leaves room for a terminator beyond the count, so index 65,536 is valid; text
    // and terminator make 65,537 octets, the size memcpy_string64k copies.
    String_var text = string_alloc(cmp::kStringOctets);
    std::memset(text.inout(), 'q', cmp::kStringOctets);
    text.inout()[cmp::kStringOctets] = 0;
    {
        auto out = std::make_shared<Out>(false);
        // The marshaller wants the address of a char *, and slot provides one that lives as long
        // as the row. The characters still belong to text, which must stay in scope until run_rows
        // returns.
        auto slot = std::make_shared<char *>(text.inout());
        rows.push_back({"string64k_encode", [out, slot] {
                            _stc_string->marshal(out->fresh(), slot.get());
                        }});
        Out once(false);
        _stc_string->marshal(once.ec, slot.get());
        auto data = std::make_shared<std::vector<char>>(once.bytes());
        rows.push_back({"string64k_decode", [data] {
                            Buffer view(data->data(), ULong(data->size()));
                            CDRDecoder dc(&view, false);
                            char *s = nullptr;
                            if (!_stc_string->demarshal(dc, &s))
                                std::abort();
                            string_free(s);
                        }});
    }

    coded_rows(rows, "recseq1k", _marshaller__seq_MarshalCmp_Rec, make_recs(1000), true);
    coded_rows(rows, "recseq100k", _marshaller__seq_MarshalCmp_Rec, make_recs(100000), false);

    {
        auto recs = std::make_shared<MarshalCmp::RecSeq>(make_recs(1000));
        auto out = std::make_shared<Out>(false);
        rows.push_back({"any_recseq1k_insert_encode", [recs, out] {
                            Any a;
                            a <<= *recs;
                            out->fresh().put_any(a);
                        }});
        Out once(false);
        Any a;
        a <<= *recs;
        once.ec.put_any(a);
        auto data = std::make_shared<std::vector<char>>(once.bytes());
        rows.push_back({"any_recseq1k_decode_extract", [data] {
                            Buffer view(data->data(), ULong(data->size()));
                            CDRDecoder dc(&view, false);
                            Any b;
                            // Will point into b, which keeps ownership: it must not be freed, nor
                            // used once b is gone.
                            const MarshalCmp::RecSeq *p = nullptr;
                            if (!dc.get_any(b) || !(b >>= p) || p->length() != 1000)
                                std::abort();
                        }});
    }
    {
        auto out = std::make_shared<Out>(false);
        rows.push_back({"tc_big50_encode", [out] {
                            out->fresh().put_typecode(*MarshalCmp::_tc_Big.operator->());
                        }});
        Out once(false);
        once.ec.put_typecode(*MarshalCmp::_tc_Big.operator->());
        auto data = std::make_shared<std::vector<char>>(once.bytes());
        rows.push_back({"tc_big50_decode", [data] {
                            Buffer view(data->data(), ULong(data->size()));
                            CDRDecoder dc(&view, false);
                            // get_typecode fills an existing TypeCode, so each operation makes a
                            // tk_null one to be overwritten; the count of 50 members then shows
                            // that it was.
                            TypeCode_var t = TypeCode::create_basic_tc(tk_null);
                            if (!dc.get_typecode(*t) || t->member_count() != 50)
                                std::abort();
                        }});
    }
    rows.push_back({"any_long_insert", [] {
                        Any a;
                        a <<= Long(7);
                        // The empty asm takes the address of a and claims to touch memory, so the
                        // compiler cannot drop the insertion as having no effect.
                        asm volatile("" : : "r"(&a) : "memory");
                    }});
    return cmp::run_rows(argc, argv, rows);
}
