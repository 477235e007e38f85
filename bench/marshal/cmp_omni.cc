// The stock ORB's side of the marshalling comparison (see harness.h): its
// public C++ API only, on the code its own IDL compiler generates.
#include "harness.h"

#include <omniORB4/CORBA.h>

#include "marshal_cmp.hh"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Times omniORB on the rows the other program also offers, using its memory streams and the stream
// operators generated for the IDL types. main starts the ORB, registers the rows, checks that
// swapping takes effect, runs the harness and then destroys the ORB. In coded_rows each value is
// encoded once up front to give the decode row its octets, and the encode row rewinds and refills
// one stream. host_little and set_order decide the byte order, which has to agree between the
// stream that wrote the octets and the one that reads them.
bool host_little()
{
    const unsigned one = 1;
    return *reinterpret_cast<const unsigned char *>(&one) == 1;
}

// The stream's data is in the host's order unless told otherwise.
void set_order(cdrMemoryStream &s, bool swapped)
{
    // The flag names the order of the stream's data, true meaning little-endian. A little-endian
    // host therefore passes false and gets big-endian data, and a big-endian host the reverse.
    if (swapped)
        s.setByteSwapFlag(!host_little());
}

struct Out {
    cdrMemoryStream s;
    explicit Out(bool swapped) { set_order(s, swapped); }
    // Goes back to the start of the stream, so that each encode overwrites the last one instead of
    // following it. The byte order is set in the constructor alone.
    cdrMemoryStream &fresh()
    {
        s.rewindPtrs();
        return s;
    }
    std::vector<char> bytes() const
    {
        const char *p = static_cast<const char *>(s.bufPtr());
        return std::vector<char>(p, p + s.bufSize());
    }
};

template <class Seq, class E>
Seq make_flat(CORBA::ULong n = cmp::kFlatElements)
{
    Seq s;
    s.length(n);
    // The values must equal those of the other program, or the two would marshal different data:
    // long element 3 is 21, and the last of the large row is 7,340,025, well within 32 bits.
    for (CORBA::ULong i = 0; i < n; ++i)
        s[i] = E(i * 7);
    return s;
}

MarshalCmp::RecSeq make_recs(CORBA::ULong n)
{
    MarshalCmp::RecSeq s;
    s.length(n);
    for (CORBA::ULong i = 0; i < n; ++i) {
        s[i].l = CORBA::Long(i);
        // Converting before dividing keeps the fraction: record 1 holds a third, where integer
        // division would give 0.
        s[i].d = CORBA::Double(i) / 3;
        s[i].s = cmp::kRecText;
    }
    return s;
}

template <class V>
void coded_rows(std::vector<cmp::Row> &rows, const std::string &name, const V &value,
                bool both_orders)
{
    for (int sw = 0; sw < (both_orders ? 2 : 1); ++sw) {
        const std::string suffix = both_orders ? (sw ? "_swapped" : "_native") : "";
        auto out = std::make_shared<Out>(sw != 0);
        auto v = std::make_shared<V>(value);
        rows.push_back({name + "_encode" + suffix, [out, v] { *v >>= out->fresh(); }});
        Out once(sw != 0);
        *v >>= once.s;
        auto data = std::make_shared<std::vector<char>>(once.bytes());
        auto target = std::make_shared<V>();
        // Captured by value, because the loop variable no longer exists when the row runs.
        const bool swapped = sw != 0;
        rows.push_back({name + "_decode" + suffix, [data, target, swapped] {
                            // A new stream for each operation begins at the first octet again. Its
                            // order has to be set before anything is read, as the element count is
                            // already affected by it.
                            cdrMemoryStream in(data->data(), data->size());
                            set_order(in, swapped);
                            *target <<= in;
                        }});
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // ORB_init is shown the program name alone, so it does not interpret or remove the harness's
    // own argument, a row filter or --serve; argc itself stays as it was for run_rows.
    int orb_argc = 1;
    CORBA::ORB_var orb = CORBA::ORB_init(orb_argc, argv);
    std::vector<cmp::Row> rows;
    cmp::memcpy_rows(rows);
    coded_rows(rows, "seq_long", make_flat<MarshalCmp::LongSeq, CORBA::Long>(), true);
    coded_rows(rows, "seq_double", make_flat<MarshalCmp::DoubleSeq, CORBA::Double>(), true);
    coded_rows(rows, "seq_octet", make_flat<MarshalCmp::OctetSeq, CORBA::Octet>(), true);
    coded_rows(rows, "seq_long16", make_flat<MarshalCmp::LongSeq, CORBA::Long>(16), true);
    coded_rows(rows, "seq_octet16", make_flat<MarshalCmp::OctetSeq, CORBA::Octet>(16), true);
    {
        // The swapped rows really write the other order: the count of a
        // one-element sequence starts with its low octet on a big-endian
        // stream only when the host is big-endian.
        MarshalCmp::LongSeq one;
        // Only the count is looked at, so the element needs no value. On a little-endian host the
        // swapped count is 0, 0, 0, 1: p[0] == 1 is false, host_little() is true, and the check
        // passes. Were the flag ignored, p[0] would be 1, both sides true, and the program would
        // abort.
        one.length(1);
        Out o(true);
        one >>= o.s;
        const unsigned char *p = static_cast<const unsigned char *>(o.s.bufPtr());
        if ((p[0] == 1) == host_little())
            std::abort();
    }

    CORBA::String_var text = CORBA::string_alloc(cmp::kStringOctets);
    std::memset(text.inout(), 'q', cmp::kStringOctets);
    text.inout()[cmp::kStringOctets] = 0;
    {
        auto out = std::make_shared<Out>(false);
        // Borrowed from text, which is declared in main and so outlives the run of the rows.
        const char *s = text.in();
        rows.push_back({"string64k_encode", [out, s] { out->fresh().marshalString(s); }});
        Out once(false);
        once.s.marshalString(s);
        auto data = std::make_shared<std::vector<char>>(once.bytes());
        rows.push_back({"string64k_decode", [data] {
                            cdrMemoryStream in(data->data(), data->size());
                            // unmarshalString hands over a newly allocated string, so each
                            // operation pays for one allocation and must free it.
                            CORBA::string_free(in.unmarshalString());
                        }});
    }

    coded_rows(rows, "recseq1k", make_recs(1000), true);
    coded_rows(rows, "recseq100k", make_recs(100000), false);

    {
        auto recs = std::make_shared<MarshalCmp::RecSeq>(make_recs(1000));
        auto out = std::make_shared<Out>(false);
        rows.push_back({"any_recseq1k_insert_encode", [recs, out] {
                            // Made inside the operation so that the insertion, which copies the
                            // sequence with its strings, is timed together with the encoding.
                            CORBA::Any a;
                            a <<= *recs;
                            a >>= out->fresh();
                        }});
        Out once(false);
        CORBA::Any a;
        a <<= *recs;
        a >>= once.s;
        auto data = std::make_shared<std::vector<char>>(once.bytes());
        rows.push_back({"any_recseq1k_decode_extract", [data] {
                            cdrMemoryStream in(data->data(), data->size());
                            CORBA::Any b;
                            b <<= in;
                            const MarshalCmp::RecSeq *p = nullptr;
                            // The length is read only after a successful extraction, since p is
                            // still null otherwise. Extracting within the operation also charges
                            // the row for any decoding put off until then.
                            if (!(b >>= p) || p->length() != 1000)
                                std::abort();
                        }});
    }
    {
        auto out = std::make_shared<Out>(false);
        rows.push_back({"tc_big50_encode", [out] {
                            CORBA::TypeCode::marshalTypeCode(MarshalCmp::_tc_Big, out->fresh());
                        }});
        Out once(false);
        CORBA::TypeCode::marshalTypeCode(MarshalCmp::_tc_Big, once.s);
        auto data = std::make_shared<std::vector<char>>(once.bytes());
        rows.push_back({"tc_big50_decode", [data] {
                            cdrMemoryStream in(data->data(), data->size());
                            // The _var releases the TypeCode at the end of each operation, so
                            // repeated runs do not pile them up.
                            CORBA::TypeCode_var t = CORBA::TypeCode::unmarshalTypeCode(in);
                            if (t->member_count() != 50)
                                std::abort();
                        }});
    }
    rows.push_back({"any_long_insert", [] {
                        CORBA::Any a;
                        a <<= CORBA::Long(7);
                        asm volatile("" : : "r"(&a) : "memory");
                    }});
    // The result is held back so that the ORB can be destroyed after the last row has run and
    // before main returns.
    int r = cmp::run_rows(argc, argv, rows);
    orb->destroy();
    return r;
}
