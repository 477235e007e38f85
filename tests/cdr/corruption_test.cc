// Decoders fed with damaged CDR must fail cleanly or yield a clean result:
// no crash, no read past the data, no allocation sized by an unchecked
// length.  Run under the sanitizers to make the "no read past" part bite.
#include <dova/cdr.h>

#include "support/cdr_io.h"
#include "support/corrupt.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

using dovatest::Bytes;
using dovatest::bytes;

// One payload to damage: encode writes it, decode reads it back and gives false at the first read
// that fails. A decode has to consume all that its encode wrote, because the damage test demands
// that nothing is left over and that no shortened copy is accepted.
struct Case {
    const char *name;
    std::function<void(DataEncoder &)> encode;
    std::function<bool(DataDecoder &)> decode;
};

// The closing 0 is needed, since put_wstring is given no length. The text mixes ASCII, 0xfc and
// 0x4e2d, so both octets of a wide character matter.
const WChar kWide[] = {'w', 'i', 'd', 'e', ' ', 0xfc, 0x4e2d, 0};

// The string is freed only after a successful read, so this relies on a failed get_string leaving
// nothing behind for the caller to free. read_wstring does the same.
bool read_string(DataDecoder &dc) {
    char *s = nullptr;
    if (!dc.get_string(s))
        return false;
    string_free(s);
    return true;
}

bool read_wstring(DataDecoder &dc) {
    WChar *s = nullptr;
    if (!dc.get_wstring(s))
        return false;
    wstring_free(s);
    return true;
}

// Writes depth encapsulations, one inside the other. Each holds a flag octet, a string and three
// shorts, followed by the next level while depth is above 1.
void write_nested(DataEncoder &ec, int depth) {
    // Each level is written in the other byte order than its container; the
    // length word stays in the container's order.
    const ByteOrder outer = ec.byteorder();
    ec.byteorder(outer == LittleEndian ? BigEndian : LittleEndian);
    DataEncoder::EncapsState st;
    ec.encaps_begin(st);
    // The order was flipped before encaps_begin, so st.bo is set to the container's order by hand
    // for encaps_end to work with.
    st.bo = outer;
    // Tells read_nested whether another level follows: a depth of 4 writes the flags 1, 1, 1, 0.
    ec.put_octet(depth > 1);
    ec.put_string("level");
    const Short v[] = {1, 2, 3};
    ec.seq_begin(3);
    ec.put_shorts(v, 3);
    if (depth > 1)
        write_nested(ec, depth - 1);
    ec.encaps_end(st);
}

// Reads what write_nested wrote, staying inside each encapsulation and
// bounding the nesting a peer can make us follow.
bool read_nested(DataDecoder &dc, int depth) {
    // The first call passes 0, so levels 0 to 64 are read and the next is refused. Without the
    // limit, damaged flags could drive the recursion as deep as the input allows.
    if (depth > 64)
        return false;
    DataDecoder::EncapsState st;
    ULong len;
    if (!dc.encaps_begin(st, len))
        return false;
    Buffer *b = dc.buffer();
    // Taken right after encaps_begin, because len counts from the read position at that moment.
    const ULong end = b->rpos() + len;
    Octet more = 0;
    std::string name;
    ULong n = 0;
    bool ok = dc.get_octet(more) && dc.get_string_stl(name) && dc.seq_begin(n);
    if (ok) {
        // The vector is sized from the wire, so seq_begin must already have refused a count the
        // data cannot hold.
        std::vector<Short> v(n);
        ok = dc.get_shorts(v.data(), n);
    }
    if (ok && more)
        ok = read_nested(dc, depth + 1);
    // The reads above are not checked against end one by one, so an overrun shows only here. This
    // covers the inner level too, since it has moved the read position by then.
    ok = ok && b->rpos() <= end;
    // Runs after a failed read as well, so that each successful encaps_begin is paired with an
    // encaps_end.
    dc.encaps_end(st);
    // Moves past octets of this encapsulation that were not read, so the container continues right
    // behind it.
    return ok && b->rseek_beg(end);
}

std::vector<Case> cases() {
    return {
        {"string", [](DataEncoder &ec) { ec.put_string("hello, world"); }, read_string},
        {"wstring", [](DataEncoder &ec) { ec.put_wstring(kWide); }, read_wstring},
        {"string sequence",
         [](DataEncoder &ec) {
             ec.seq_begin(3);
             ec.put_string("a");
             ec.put_string("");
             ec.put_string("ccc");
             ec.seq_end();
         },
         [](DataDecoder &dc) {
             ULong n;
             if (!dc.seq_begin(n))
                 return false;
             std::vector<std::string> v(n);
             for (ULong i = 0; i < n; ++i)
                 if (!dc.get_string_stl(v[i]))
                     return false;
             return dc.seq_end();
         }},
        {"long sequence",
         [](DataEncoder &ec) {
             const Long v[] = {1, -1, 0x7fffffff, 0, 42};
             // The octet pushes the count off its alignment: the count lands at 4 after three
             // octets of padding, and the longs fill 8 to 27.
             ec.put_octet(1);
             ec.seq_begin(5);
             ec.put_longs(v, 5);
         },
         [](DataDecoder &dc) {
             Octet o;
             ULong n;
             if (!dc.get_octet(o) || !dc.seq_begin(n))
                 return false;
             std::vector<Long> v(n);
             return dc.get_longs(v.data(), n);
         }},
        {"octet sequence",
         [](DataEncoder &ec) {
             ec.seq_begin(6);
             ec.put_octets("abcdef", 6);
         },
         [](DataDecoder &dc) {
             ULong n;
             if (!dc.seq_begin(n))
                 return false;
             std::vector<Octet> v(n);
             return dc.get_octets(v.data(), n);
         }},
        {"fixed",
         [](DataEncoder &ec) {
             FixedDigitSeq d;
             // One element more than the 31 digits, which take indexes 0 to 30. The decoder checks
             // for the same length of 32.
             d.length(32);
             for (ULong i = 0; i < 31; ++i)
                 d[i] = Octet(i % 10);
             d[31] = 1;
             ec.put_long(7);
             ec.put_fixed(d, 31, 5);
         },
         [](DataDecoder &dc) {
             Long l;
             FixedDigitSeq d;
             return dc.get_long(l) && dc.get_fixed(d, 31, 5) && d.length() == 32;
         }},
        {"long double",
         [](DataEncoder &ec) {
             // The last value is far below the range of a double, so a long double type with a
             // wider exponent is needed to hold it. The octet written first forces padding before
             // the array.
             const LongDouble v[] = {1.0L, -2.5L, 1e-4000L};
             ec.put_octet(3);
             ec.put_longdoubles(v, 3);
         },
         [](DataDecoder &dc) {
             Octet o;
             LongDouble v[3];
             return dc.get_octet(o) && dc.get_longdoubles(v, 3);
         }},
        {"nested encapsulations", [](DataEncoder &ec) { write_nested(ec, 4); },
         [](DataDecoder &dc) { return read_nested(dc, 0); }},
        {"struct mix",
         [](DataEncoder &ec) {
             // Sizes alternate so that padding falls between members: the short ends at 2 and the
             // long starts at 4; the string ends at 17 and the double starts at 24.
             ec.put_short(-3);
             ec.put_long(100000);
             ec.put_string("name");
             ec.put_double(2.5);
             ec.put_boolean(1);
             ec.put_wchar(0x20ac);
             ec.put_ulonglong(1ull << 40);
             ec.put_wstring(kWide);
         },
         [](DataDecoder &dc) {
             Short s;
             Long l;
             std::string n;
             Double d;
             Boolean b;
             WChar w;
             ULongLong u;
             return dc.get_short(s) && dc.get_long(l) && dc.get_string_stl(n) &&
                    dc.get_double(d) && dc.get_boolean(b) && dc.get_wchar(w) &&
                    dc.get_ulonglong(u) && read_wstring(dc);
         }},
    };
}

bool decode_view(const Case &c, const unsigned char *p, size_t len, ByteOrder bo,
                 ULong *left = nullptr) {
    // The view is a local, so the decoder gets false here, where the encoders, handed a new
    // Buffer, get true. Each call starts with a fresh view and decoder, so one damaged input
    // cannot affect the next.
    Buffer view(p, ULong(len));
    CDRDecoder dc(&view, false, bo);
    bool ok = c.decode(dc);
    if (left)
        *left = view.length();
    return ok;
}

}  // namespace

TEST(Corruption, DecodersRejectOrSurviveEveryDamage) {
    for (const Case &c : cases()) {
        for (ByteOrder bo : {LittleEndian, BigEndian}) {
            SCOPED_TRACE(std::string(c.name) + (bo == LittleEndian ? " LE" : " BE"));
            CDREncoder ec(new Buffer, true, bo);
            c.encode(ec);
            const Bytes valid = bytes(ec);

            // Starts at 1 so that the check for 0 passes only if decode_view has really stored the
            // remainder.
            ULong left = 1;
            ASSERT_TRUE(decode_view(c, valid.data(), valid.size(), bo, &left));
            EXPECT_EQ(left, 0u);

            // Each of these reads everything it wrote, so no prefix passes.
            size_t accepted = 0;
            DOVATest::for_each_truncation(valid, [&](const unsigned char *p, size_t n) {
                if (decode_view(c, p, n, bo))
                    ++accepted;
            });
            EXPECT_EQ(accepted, 0u);

            size_t variants = 0;
            DOVATest::for_each_mutation(valid, [&](const unsigned char *p, size_t n) {
                ++variants;
                // The result is ignored on purpose: a flipped bit inside a string's text, for
                // example, can still give a valid stream.
                decode_view(c, p, n, bo);
            });
            // Each octet yields eight single-bit flips plus the set values that differ from it,
            // hence more than eight variants per octet.
            EXPECT_GT(variants, valid.size() * 8);
        }
    }
}

// Lengths and counts near 2^32 fail before anything is allocated from them.
TEST(Corruption, HugeLengthsFailCleanly) {
    // Several of these wrap in 32 bits when multiplied by an element size: 0x40000000 longs or
    // 0x80000000 wide characters of two octets come to 0. The 9 is just one more than the eight
    // octets that follow.
    const ULong lengths[] = {0xffffffffu, 0xfffffffeu, 0x80000000u, 0x7fffffffu, 0x40000000u,
                             9};
    for (ULong len : lengths) {
        for (ByteOrder bo : {LittleEndian, BigEndian}) {
            SCOPED_TRACE(len);
            CDREncoder ec(new Buffer, true, bo);
            ec.put_ulong(len);
            ec.put_octets("abcd\0\0\0\0", 8);
            const Bytes data = bytes(ec);

            // Gives each read its own decoder at the start of the data, so every refusal below is
            // a first one.
            auto with = [&](const std::function<bool(DataDecoder &)> &f) {
                Buffer view(data.data(), ULong(data.size()));
                CDRDecoder dc(&view, false, bo);
                return f(dc);
            };
            EXPECT_FALSE(with(read_string));
            EXPECT_FALSE(with(read_wstring));
            EXPECT_FALSE(with([](DataDecoder &dc) {
                std::string s;
                return dc.get_string_raw_stl(s);
            }));
            EXPECT_FALSE(with([](DataDecoder &dc) {
                ULong n;
                return dc.seq_begin(n);
            }));
            EXPECT_FALSE(with([](DataDecoder &dc) {
                DataDecoder::EncapsState st;
                ULong n;
                return dc.encaps_begin(st, n);
            }));
            // The length itself reads well here, so the refusal must come from get_longs. It has
            // to come before anything is stored, as l has room for four longs and len is at least
            // 9.
            EXPECT_FALSE(with([len](DataDecoder &dc) {
                ULong n;
                Long l[4];
                return dc.get_ulong(n) && dc.get_longs(l, len);
            }));
        }
    }
}

TEST(Corruption, DriverCoversEveryVariant) {
    // Both octets are extreme values, so for each of them one of the set values equals the octet
    // and is left out.
    const Bytes valid = {0x00, 0xff};
    std::vector<Bytes> seen;
    DOVATest::for_each_corruption(valid, [&](const unsigned char *p, size_t n) {
        seen.emplace_back(p, p + n);
    });
    // 2 truncations; per octet 8 flips and the three set values that differ.
    ASSERT_EQ(seen.size(), 2u + 2 * (8 + 3));
    EXPECT_TRUE(seen[0].empty());
    EXPECT_EQ(seen[1], Bytes{0x00});
    // The truncations come first, shortest to longest, and then the flips, starting with the
    // lowest bit of the first octet: 0x00 becomes 0x01.
    EXPECT_EQ(seen[2], (Bytes{0x01, 0xff}));
    // Starts at 2 to pass over the two truncations; a mutation keeps the length and must differ
    // from the valid data.
    for (size_t i = 2; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].size(), 2u);
        EXPECT_NE(seen[i], valid);
    }
}
