// Valuetype wire format of the coders: headers, chunks, end tags,
// indirections and the decoder's stepping over unknown parts.
#include <dova/cdr.h>
#include <dova/logger.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/cdr_io.h"
#include "support/corrupt.h"

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

using dovatest::Bytes;
using dovatest::le_long;
using dovatest::ValueReader;
using dovatest::ValueWriter;

const std::vector<std::string> one_id = {"IDL:A:1.0"};

// Reads one value written by write_tree below; members are read in order.
// Returns false on any decoder failure.
bool read_header(ValueReader &r, Long &id, bool &ref, std::vector<std::string> &ids)
{
    std::string url;
    return r.dc.value_begin(url, ids, id, ref);
}

}  // namespace

TEST(ValueState, UnchunkedHeaderAndIndirection)
{
    ValueWriter w;
    Long id = 0;
    w.ec.value_begin("", one_id, false, id);
    EXPECT_EQ(id, 1);
    w.ec.put_long(7);
    w.ec.value_end(id);
    while (w.ec.buffer()->wpos() < 40)
        w.ec.put_octet(0);
    w.ec.value_ref(id);
    Bytes b = w.bytes();
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x02, 0xff, 0xff, 0x7f}));
    EXPECT_EQ(le_long(b, 40), -1);
    EXPECT_EQ(le_long(b, 44), -44);

    ValueReader r(b);
    Long rid = 0;
    bool ref = true;
    std::vector<std::string> ids;
    ASSERT_TRUE(read_header(r, rid, ref, ids));
    EXPECT_EQ(rid, 1);
    EXPECT_FALSE(ref);
    EXPECT_EQ(ids, one_id);
    Long l;
    ASSERT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(l, 7);
    ASSERT_TRUE(r.dc.value_end(rid));
    r.view.rseek_beg(40);
    ASSERT_TRUE(read_header(r, rid, ref, ids));
    EXPECT_TRUE(ref);
    EXPECT_EQ(rid, 1);
}

TEST(ValueState, NullValue)
{
    ValueWriter w;
    w.ec.value_ref(0);
    EXPECT_EQ(w.bytes(), (Bytes{0, 0, 0, 0}));
    ValueReader r(w.bytes());
    Long id = 5;
    bool ref = false;
    std::vector<std::string> ids;
    ASSERT_TRUE(read_header(r, id, ref, ids));
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(ref);
}

TEST(ValueState, ChunkedValueLayout)
{
    ValueWriter w;
    Long id;
    w.ec.value_begin("", one_id, true, id);
    w.ec.put_long(0x11223344);
    w.ec.value_end(id);
    Bytes b = w.bytes();
    // tag, id string (len 10 + 2 pad), chunk 4, the long, end tag.
    ASSERT_EQ(b.size(), 4u + 4 + 10 + 2 + 4 + 4 + 4);
    EXPECT_EQ(le_long(b, 0), 0x7fffff0a);
    EXPECT_EQ(le_long(b, 20), 4);
    EXPECT_EQ(le_long(b, 24), 0x11223344);
    EXPECT_EQ(le_long(b, 28), -1);
    EXPECT_EQ(w.vs.nesting_level, 0);
    EXPECT_EQ(w.vs.chunk_level, 0x7fffffff);

    ValueReader r(b);
    Long rid;
    bool ref;
    std::vector<std::string> ids;
    ASSERT_TRUE(read_header(r, rid, ref, ids));
    Long l;
    ASSERT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(l, 0x11223344);
    ASSERT_TRUE(r.dc.value_end(rid));
    EXPECT_EQ(r.pos(), b.size());
    EXPECT_FALSE(r.vs.s.chunking);
    EXPECT_EQ(r.vs.s.nesting_level, 0);
}

// Outer chunked value whose first member is a nested value, then a long:
// the empty first chunk is dropped, the rest goes into a new chunk.
TEST(ValueState, NestedValueBetweenChunks)
{
    ValueWriter w;
    Long outer, inner;
    w.ec.value_begin("", one_id, true, outer);
    w.ec.value_begin("", {}, false, inner);
    w.ec.put_short(3);
    w.ec.value_end(inner);
    w.ec.put_long(9);
    w.ec.value_end(outer);
    Bytes b = w.bytes();
    // outer tag + id (20), inner tag 0x7FFFFF08 right after.
    EXPECT_EQ(le_long(b, 20), 0x7fffff08);
    EXPECT_EQ(le_long(b, 24), 2);  // chunk of the short
    EXPECT_EQ(le_long(b, 32), -2);
    EXPECT_EQ(le_long(b, 36), 4);
    EXPECT_EQ(le_long(b, 40), 9);
    EXPECT_EQ(le_long(b, 44), -1);
    EXPECT_EQ(b.size(), 48u);

    ValueReader r(b);
    Long o, i;
    bool ref;
    std::vector<std::string> ids;
    ASSERT_TRUE(read_header(r, o, ref, ids));
    ASSERT_TRUE(read_header(r, i, ref, ids));
    EXPECT_FALSE(ref);
    EXPECT_TRUE(ids.empty());
    Short s;
    ASSERT_TRUE(r.dc.get_short(s));
    EXPECT_EQ(s, 3);
    ASSERT_TRUE(r.dc.value_end(i));
    Long l;
    ASSERT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(l, 9);
    ASSERT_TRUE(r.dc.value_end(o));
    EXPECT_EQ(r.pos(), b.size());
}

// A plain value holding a chunked one holding another: the end tags count
// the chunked levels only, and the reader takes the stream back.
TEST(ValueState, ChunkedValueInsidePlainValueRoundTrips)
{
    ValueWriter w;
    Long plain, outer, inner;
    w.ec.value_begin("", one_id, false, plain);
    w.ec.put_long(1);
    w.ec.value_begin("", one_id, true, outer);
    w.ec.put_long(2);
    w.ec.value_begin("", one_id, false, inner);
    w.ec.put_long(3);
    w.ec.value_end(inner);
    w.ec.put_long(4);
    w.ec.value_end(outer);
    w.ec.put_long(5);
    w.ec.value_end(plain);
    Bytes b = w.bytes();
    // plain: tag, id (20 octets), 1; outer: tag, id, chunk [2]; inner:
    // tag, id, chunk [3], end tag; outer: chunk [4], end tag; then plain's
    // 5 outside any chunk.
    EXPECT_EQ(le_long(b, 24), 0x7fffff0a);
    EXPECT_EQ(le_long(b, 52), 0x7fffff0a);
    EXPECT_EQ(le_long(b, 80), -2);  // the writer once wrote -3 here
    EXPECT_EQ(le_long(b, 92), -1);  // and -2 here
    EXPECT_EQ(le_long(b, 96), 5);
    EXPECT_EQ(b.size(), 100u);
    EXPECT_EQ(w.vs.nesting_level, 0);
    EXPECT_EQ(w.vs.chunk_level, 0x7fffffff);

    ValueReader r(b);
    Long id[3];
    bool ref;
    std::vector<std::string> ids;
    Long l;
    for (int level = 0; level < 3; ++level) {
        ASSERT_TRUE(read_header(r, id[level], ref, ids)) << level;
        ASSERT_TRUE(r.dc.get_long(l));
        EXPECT_EQ(l, level + 1);
    }
    for (int level = 2; level >= 0; --level) {
        ASSERT_TRUE(r.dc.value_end(id[level])) << level;
        if (level > 0) {
            ASSERT_TRUE(r.dc.get_long(l));
            EXPECT_EQ(l, 6 - level);
        }
    }
    EXPECT_EQ(r.pos(), b.size());
    EXPECT_FALSE(r.vs.s.chunking);
}

TEST(ValueState, EmptyChunkedValueAndIdList)
{
    ValueWriter w;
    Long id;
    w.ec.value_begin("http://x", {"IDL:B:1.0", "IDL:A:1.0"}, true, id);
    w.ec.value_end(id);
    Bytes b = w.bytes();
    EXPECT_EQ(le_long(b, 0), 0x7fffff0f);
    EXPECT_EQ(le_long(b, Long(b.size()) - 4), -1);

    ValueReader r(b);
    Long rid;
    bool ref;
    std::string url;
    std::vector<std::string> ids;
    ASSERT_TRUE(r.dc.value_begin(url, ids, rid, ref));
    EXPECT_EQ(url, "http://x");
    EXPECT_EQ(ids, (std::vector<std::string>{"IDL:B:1.0", "IDL:A:1.0"}));
    ASSERT_TRUE(r.dc.value_end(rid));
    EXPECT_EQ(r.pos(), b.size());
}

TEST(ValueState, BadTagFailsAndIsReported)
{
    Bytes b = {5, 0, 0, 0};
    ValueReader r(b);
    Long id;
    bool ref;
    std::vector<std::string> ids;
    DOVA::Logger::Log(DOVA::Logger::Info, true);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_header(r, id, ref, ids));
    std::string err = testing::internal::GetCapturedStderr();
    DOVA::Logger::Log(DOVA::Logger::Info, false);
    EXPECT_NE(err.find("Info: DataDecoder::value_begin(): bad tag: 0x5"), std::string::npos);
}

// A truncatable value read by a reader that knows only the first long:
// the unknown trailing chunk and the nested value it does not read are
// skipped; the nested value's end tag closes both levels.
TEST(ValueState, SkipsUnknownChunksAndNestedValues)
{
    ValueWriter w;
    Long outer, inner;
    w.ec.value_begin("", one_id, true, outer);
    w.ec.put_long(1);
    w.ec.put_long(2);  // unknown to the reader
    w.ec.value_begin("", one_id, true, inner);
    w.ec.put_long(3);
    w.ec.value_end(inner);
    w.ec.value_end(outer);
    Bytes b = w.bytes();
    // Hand-merge: replace "-2, (empty) -1" by a single -1 closing both.
    ASSERT_EQ(le_long(b, b.size() - 4), -1);
    ASSERT_EQ(le_long(b, b.size() - 8), -2);
    b.resize(b.size() - 8);
    b.insert(b.end(), {0xff, 0xff, 0xff, 0xff});
    // Then a trailing long after the value.
    b.insert(b.end(), {0x2a, 0, 0, 0});

    ValueReader r(b);
    Long o;
    bool ref;
    std::vector<std::string> ids;
    ASSERT_TRUE(read_header(r, o, ref, ids));
    Long l;
    ASSERT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(l, 1);
    ASSERT_TRUE(r.dc.value_end(o));
    EXPECT_FALSE(r.vs.s.chunking);
    ASSERT_EQ(r.vs.skipped.size(), 1u);
    ASSERT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(l, 0x2a);
}

// A nested value stepped over in a truncated part is decoded where a later
// indirection refers to it, and the reader then goes on after the
// indirection.
TEST(ValueState, IndirectionToSkippedValueDecodesIt)
{
    ValueWriter w;
    Long a, inner;
    w.ec.value_begin("", one_id, true, a);
    w.ec.value_begin("", {"IDL:I:1.0"}, true, inner);
    w.ec.put_long(77);
    w.ec.value_end(inner);
    w.ec.value_end(a);
    w.ec.value_ref(inner);
    w.ec.put_long(5);
    Bytes b = w.bytes();

    ValueReader r(b);
    Long id;
    bool ref;
    std::vector<std::string> ids;
    ASSERT_TRUE(read_header(r, id, ref, ids));
    ASSERT_TRUE(r.dc.value_end(id));  // skips the nested value
    Long nid;
    ASSERT_TRUE(read_header(r, nid, ref, ids));
    EXPECT_FALSE(ref);
    EXPECT_EQ(nid, inner);
    EXPECT_EQ(ids, std::vector<std::string>{"IDL:I:1.0"});
    Long l;
    ASSERT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(l, 77);
    ASSERT_TRUE(r.dc.value_end(nid));
    EXPECT_TRUE(r.vs.skipped.empty());
    EXPECT_FALSE(r.vs.s.chunking);
    ASSERT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(l, 5);
}

TEST(ValueState, IndirectStrings)
{
    // Two headers; the second's id is an indirection to the first's string.
    ValueWriter w;
    Long id;
    w.ec.value_begin("", one_id, false, id);
    w.ec.value_end(id);
    Bytes b = w.bytes();  // tag(4) + string at 4
    b.resize(20, 0);      // the next tag is aligned
    const ULong offpos = ULong(b.size()) + 8;
    Long off = Long(4) - Long(offpos);
    Bytes tail = {0x02, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff};
    for (int i = 0; i < 4; ++i)
        tail.push_back(Octet(ULong(off) >> (8 * i)));
    tail.insert(tail.end(), {0x2a, 0, 0, 0});
    b.insert(b.end(), tail.begin(), tail.end());

    ValueReader r(b);
    Long rid;
    bool ref;
    std::vector<std::string> ids;
    ASSERT_TRUE(read_header(r, rid, ref, ids));
    ASSERT_TRUE(r.dc.value_end(rid));
    ids.clear();
    ASSERT_TRUE(read_header(r, rid, ref, ids));
    EXPECT_EQ(ids, one_id);
    Long l;
    ASSERT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(l, 0x2a);
}

namespace {

Bytes le(std::initializer_list<Long> longs)
{
    Bytes b;
    for (Long x : longs)
        for (int i = 0; i < 4; ++i)
            b.push_back(Octet(ULong(x) >> (8 * i)));
    return b;
}

// Reads one value of the shape "header, longs until value_end succeeds".
bool read_one(const unsigned char *p, size_t n)
{
    ValueReader r(p, n);
    Long id;
    bool ref;
    std::vector<std::string> ids;
    if (!read_header(r, id, ref, ids))
        return false;
    if (ref)
        return true;
    Long l;
    if (!r.dc.get_long(l))
        return false;
    return r.dc.value_end(id);
}

}  // namespace

TEST(ValueState, MalformedInputFailsCleanly)
{
    struct Case {
        const char *what;
        Bytes data;
    } cases[] = {
        {"indirection at itself", le({-1, -4})},
        {"indirection forward", le({-1, 8, 0})},
        {"indirection before the stream", le({-1, -100})},
        {"chunk length past the data", le({0x7fffff08, 100, 1})},
        {"id list of 2^31 entries", le({0x7fffff06, Long(0x80000000u)})},
        {"string indirection forward", le({0x7fffff02, -1, 4})},
        {"truncated header", le({0x7fffff02})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read_one(c.data.data(), c.data.size()));
    }
}

TEST(ValueState, NestingBeyondLimitFails)
{
    Bytes b;
    for (int i = 0; i < 100; ++i) {
        Bytes t = le({0x7fffff08});
        b.insert(b.end(), t.begin(), t.end());
    }
    ValueReader r(b);
    int depth = 0;
    for (;;) {
        Long id;
        bool ref;
        std::vector<std::string> ids;
        if (!read_header(r, id, ref, ids))
            break;
        ++depth;
    }
    EXPECT_EQ(depth, 64);
}

TEST(ValueState, CorruptedChunkedValues)
{
    ValueWriter w;
    Long outer, inner;
    w.ec.value_begin("http://h", {"IDL:B:1.0", "IDL:A:1.0"}, true, outer);
    w.ec.put_long(1);
    w.ec.value_begin("", one_id, true, inner);
    w.ec.put_long(3);
    w.ec.value_end(inner);
    w.ec.value_ref(inner);
    w.ec.put_long(2);
    w.ec.value_end(outer);
    Bytes b = w.bytes();
    // The intact stream reads back with a reader that knows one long.
    ASSERT_TRUE(read_one(b.data(), b.size()));
    // Truncations were once only checked for crashes: each must be refused.
    DOVATest::for_each_truncation(b, [](const unsigned char *p, size_t n) {
        EXPECT_FALSE(read_one(p, n)) << n;
    });
    DOVATest::for_each_mutation(b, [](const unsigned char *p, size_t n) { read_one(p, n); });
}

// After a nested value the enclosing value's state goes on in a new chunk;
// an 8-octet member there is aligned after the chunk's length word, and an
// octet (read without alignment) comes right after it.
TEST(ValueState, MembersAfterNestedValue)
{
    ValueWriter w;
    Long outer, inner;
    w.ec.value_begin("", {"IDL:ABCDEF:1.0"}, true, outer);
    w.ec.value_begin("", {}, false, inner);
    w.ec.value_end(inner);
    w.ec.put_longlong(0x0102030405060708LL);
    w.ec.value_begin("", {}, false, inner);
    w.ec.value_end(inner);
    w.ec.put_octet(0x5a);
    w.ec.value_end(outer);
    Bytes b = w.bytes();

    ValueReader r(b);
    Long o, i;
    bool ref;
    std::vector<std::string> ids;
    ASSERT_TRUE(read_header(r, o, ref, ids));
    ASSERT_TRUE(read_header(r, i, ref, ids));
    ASSERT_TRUE(r.dc.value_end(i));
    LongLong ll = 0;
    ASSERT_TRUE(r.dc.get_longlong(ll));
    EXPECT_EQ(ll, 0x0102030405060708LL);
    ASSERT_TRUE(read_header(r, i, ref, ids));
    ASSERT_TRUE(r.dc.value_end(i));
    Octet oc = 0;
    ASSERT_TRUE(r.dc.get_octet(oc));
    EXPECT_EQ(oc, 0x5a);
    ASSERT_TRUE(r.dc.value_end(o));
    EXPECT_EQ(r.pos(), b.size());
}

// A peer may split a value's state into chunks between any two items.  An
// item that follows a chunk's length word is aligned from behind it; an
// item that runs over its chunk's end is refused.
TEST(ValueState, ItemsAcrossPeerChunkBoundaries)
{
    // tag, chunk of two longs, chunk of (padding and) a double, end tag.
    auto stream = [](Long first, Long second) {
        Bytes b;
        auto word = [&](Long v) {
            for (int i = 0; i < 4; ++i)
                b.push_back(Octet(ULong(v) >> (8 * i)));
        };
        word(0x7fffff08);
        word(first);
        word(11);
        word(22);
        word(second);
        word(0);  // padding to 8 behind the length word
        double d = 2.5;
        const Octet *p = reinterpret_cast<const Octet *>(&d);
        b.insert(b.end(), p, p + 8);
        word(-1);
        return b;
    };
    struct Case {
        const char *what;
        Long first, second;
        bool ok;
    } cases[] = {
        {"items within their chunks", 8, 12, true},
        {"a long across the first chunk's end", 6, 12, false},
        {"a double across the second chunk's end", 8, 10, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = stream(c.first, c.second);
        ValueReader r(b);
        Long id;
        bool ref;
        std::vector<std::string> ids;
        ASSERT_TRUE(read_header(r, id, ref, ids));
        Long l1 = 0, l2 = 0;
        Double d = 0;
        const bool ok = r.dc.get_long(l1) && r.dc.get_long(l2) && r.dc.get_double(d) &&
                        r.dc.value_end(id);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(l2, 22);
            EXPECT_EQ(d, 2.5);
            EXPECT_EQ(r.dc.buffer()->length(), 0u);
        }
    }
}
