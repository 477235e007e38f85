#include <dova/buffer.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using CORBA::Buffer;
using CORBA::Octet;
using CORBA::ULong;

TEST(Buffer, MinimumCapacity) {
    EXPECT_EQ(Buffer().capacity(), 128u);
    EXPECT_EQ(Buffer(100).capacity(), 128u);
    EXPECT_EQ(Buffer(1000).capacity(), 1000u);
}

TEST(Buffer, GrowthDoublesThenGrowsByHalf) {
    Buffer b;
    std::vector<Octet> fill(128, 1);
    b.put(fill.data(), 128);
    EXPECT_EQ(b.capacity(), 128u);
    b.put(Octet(2));
    EXPECT_EQ(b.capacity(), 256u);

    // 8192 -> 16384 -> 24576 -> 36864.
    Buffer g(8192);
    std::vector<Octet> big(8192, 0);
    g.put(big.data(), 8192);
    g.put(Octet(0));
    EXPECT_EQ(g.capacity(), 16384u);
    g.wseek_beg(16384);
    g.put(Octet(0));
    EXPECT_EQ(g.capacity(), 24576u);
    g.wseek_beg(24576);
    g.put(Octet(0));
    EXPECT_EQ(g.capacity(), 36864u);

    // A large append takes exactly what it needs when a step is not enough.
    Buffer f(12000);
    std::vector<Octet> data(50000, 7);
    f.wseek_beg(12000);
    f.put(data.data(), 50000);
    EXPECT_EQ(f.capacity(), 62000u);
    EXPECT_EQ(f.wpos(), 62000u);
    EXPECT_EQ(f.buffer()[61999], 7);
}

// Growth by a fixed 10000 octets above 10000 once made a 10 MB argument
// cost about a thousand reallocations (some 5 GB of copying).
TEST(Buffer, LargeAppendsGrowGeometrically) {
    Buffer b;
    std::vector<Octet> chunk(4096, 3);
    ULong grows = 0, cap = b.capacity();
    uint64_t copied = 0;
    for (ULong i = 0; i < (10u << 20) / 4096; ++i) {
        b.put(chunk.data(), ULong(chunk.size()));
        if (b.capacity() != cap) {
            ++grows;
            copied += cap;
            cap = b.capacity();
        }
    }
    EXPECT_LT(grows, 40u);
    EXPECT_LT(copied, uint64_t(3) * (10u << 20));
}

TEST(Buffer, WriteAlignmentCountsFromBase) {
    Buffer b;
    Octet five[5] = {1, 2, 3, 4, 5};
    b.put(five, 5);
    b.walign(4);
    ASSERT_EQ(b.wpos(), 8u);
    EXPECT_EQ(b.buffer()[5], 0);
    EXPECT_EQ(b.buffer()[7], 0);

    Buffer c;
    c.put(five, 5);
    c.walign_base(1);
    c.walign(4);
    EXPECT_EQ(c.wpos(), 5u);

    // Non power-of-two alignments work as well.
    Buffer d;
    d.put(five, 4);
    d.walign(3);
    EXPECT_EQ(d.wpos(), 6u);
}

TEST(Buffer, ReadAlignmentNeverPassesWrittenData) {
    Buffer b;
    Octet o[6] = {0};
    b.put(o, 6);
    ASSERT_TRUE(b.rseek_beg(1));
    EXPECT_FALSE(b.ralign(8));
    EXPECT_EQ(b.rpos(), 1u);
    EXPECT_TRUE(b.ralign(4));
    EXPECT_EQ(b.rpos(), 4u);
    EXPECT_TRUE(b.ralign(4));
    EXPECT_EQ(b.rpos(), 4u);
}

TEST(Buffer, SeeksAreBounded) {
    Buffer b;
    b.put(Octet(1));
    b.put(Octet(2));
    EXPECT_FALSE(b.rseek_rel(-1));
    EXPECT_EQ(b.rpos(), 0u);
    EXPECT_TRUE(b.rseek_rel(2));
    EXPECT_FALSE(b.rseek_rel(1));
    EXPECT_FALSE(b.rseek_beg(3));
    EXPECT_TRUE(b.rseek_beg(0));
}

TEST(Buffer, ShortReadsConsumeNothing) {
    Buffer b;
    Octet three[3] = {1, 2, 3};
    b.put(three, 3);
    Octet out[16];
    EXPECT_FALSE(b.get4(out));
    EXPECT_FALSE(b.get8(out));
    EXPECT_FALSE(b.get16(out));
    EXPECT_FALSE(b.get(out, 4));
    EXPECT_FALSE(b.peek(out, 4));
    EXPECT_EQ(b.rpos(), 0u);
    EXPECT_TRUE(b.get2(out));
    Octet one;
    EXPECT_TRUE(b.peek(one));
    EXPECT_EQ(one, 3);
    EXPECT_TRUE(b.get(one));
    EXPECT_FALSE(b.get(one));
    EXPECT_FALSE(b.peek(one));
}

TEST(Buffer, WordPutsKeepMemoryOrder) {
    Buffer b;
    uint32_t v = 0x11223344;
    uint64_t w = 0x0102030405060708ull;
    Octet x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = Octet(i);
    b.put(Octet(0xee));  // misaligned start
    b.put4(&v);
    b.put8(&w);
    b.put16(x);
    Octet e;
    ASSERT_TRUE(b.get(e));
    uint32_t v2 = 0;
    uint64_t w2 = 0;
    Octet x2[16];
    ASSERT_TRUE(b.get4(&v2));
    ASSERT_TRUE(b.get8(&w2));
    ASSERT_TRUE(b.get16(x2));
    EXPECT_EQ(v2, v);
    EXPECT_EQ(w2, w);
    EXPECT_EQ(0, memcmp(x, x2, 16));
    EXPECT_EQ(b.length(), 0u);
}

TEST(Buffer, ResetKeepsOrReplacesStorage) {
    Buffer b;
    b.put(Octet(1));
    Octet *before = b.buffer();
    b.reset(64);
    EXPECT_EQ(b.buffer(), before);
    EXPECT_EQ(b.capacity(), 128u);
    EXPECT_EQ(b.wpos(), 0u);
    EXPECT_EQ(b.length(), 0u);
    b.reset(1000);
    EXPECT_EQ(b.capacity(), 1000u);
    EXPECT_EQ(b.wpos(), 0u);

    b.put(Octet(9));
    b.replace("xyz", 3);
    EXPECT_EQ(b.length(), 3u);
    EXPECT_EQ(b.data()[0], 'x');
    b.replace(Octet(5));
    EXPECT_EQ(b.length(), 1u);
    EXPECT_EQ(b.data()[0], 5);
}

// A reader may take the storage of a buffer its owner allows to lend,
// once; the buffer reads on as a view of it until the next reset, which
// takes fresh storage of the same capacity and withdraws the permission.
TEST(Buffer, LentStorageGoesOnceAndResetTakesFresh) {
    Buffer b(256);
    b.put("abcdefgh", 8);
    EXPECT_EQ(b.lend(), nullptr);  // not allowed
    b.lendable(true);
    Octet *base = b.lend();
    ASSERT_EQ(base, b.buffer());
    EXPECT_TRUE(b.lent());
    EXPECT_TRUE(b.readonly());
    EXPECT_EQ(b.lend(), nullptr);  // once
    char got[4];
    ASSERT_TRUE(b.get(got, 4));
    EXPECT_EQ(std::memcmp(got, "abcd", 4), 0);
    // A copy of the view owns its octets.
    Buffer copy(b);
    EXPECT_FALSE(copy.readonly());
    EXPECT_EQ(std::memcmp(copy.data(), "efgh", 4), 0);

    b.reset();
    EXPECT_FALSE(b.lent());
    EXPECT_FALSE(b.readonly());
    EXPECT_EQ(b.capacity(), 256u);
    EXPECT_NE(b.buffer(), base);
    b.put("x", 1);
    EXPECT_EQ(b.length(), 1u);
    std::free(base);  // the taker's part

    // The permission lasts until the next reset; a view never has it.
    b.lendable(true);
    b.reset();
    EXPECT_FALSE(b.lendable());
    Buffer view(got, 4);
    view.lendable(true);
    EXPECT_FALSE(view.lendable());
}

TEST(Buffer, CopyAndCompare) {
    Buffer a;
    a.put("hello", 5);
    Buffer b(a);
    EXPECT_EQ(b.rpos(), a.rpos());
    EXPECT_EQ(b.wpos(), a.wpos());
    EXPECT_TRUE(a == b);

    // Only the unread parts matter.
    Buffer c;
    c.put("xhello", 6);
    ASSERT_TRUE(c.rseek_beg(1));
    EXPECT_TRUE(a == c);
    c.put(Octet('!'));
    EXPECT_FALSE(a == c);

    Buffer d;
    d = c;
    EXPECT_TRUE(d == c);
    EXPECT_EQ(d.rpos(), 1u);
    d = d;
    EXPECT_TRUE(d == c);
}

// A view records the real length of the data it covers, so reads stop at
// the end of the caller's memory instead of trusting the caller.
TEST(Buffer, ReadOnlyViewIsBoundedByItsLength) {
    std::vector<Octet> mem = {1, 2, 3, 4, 5};
    Buffer v(mem.data(), ULong(mem.size()));
    EXPECT_TRUE(v.readonly());
    EXPECT_EQ(v.length(), 5u);
    EXPECT_EQ(v.wpos(), 5u);
    EXPECT_EQ(v.data(), mem.data());
    Octet out[8];
    EXPECT_FALSE(v.get8(out));
    EXPECT_TRUE(v.get4(out));
    EXPECT_FALSE(v.get2(out));
    EXPECT_FALSE(v.rseek_beg(6));
    EXPECT_TRUE(v.rseek_beg(5));
    EXPECT_FALSE(v.ralign(8));

    // Reset only rewinds a view.
    v.reset();
    EXPECT_EQ(v.length(), 5u);

    // Copying a view gives an owning buffer of exactly its data.
    Buffer copy(v);
    EXPECT_FALSE(copy.readonly());
    EXPECT_EQ(copy.length(), 5u);
    EXPECT_TRUE(copy == v);
    copy.put(Octet(6));
    EXPECT_EQ(copy.length(), 6u);
}

static void write_to_view() {
    Octet mem[4] = {0};
    Buffer v(mem, 4);
    v.put(Octet(1));
}
static void align_by_zero() {
    Buffer b;
    b.walign(0);
}
static void wseek_past_capacity() {
    Buffer b;
    b.wseek_beg(129);
}
static void wseek_below_read_position() {
    Buffer b;
    b.put("ab", 2);
    b.rseek_beg(2);
    b.wseek_beg(1);
}

// dova_assert reports on standard output and aborts.
TEST(BufferDeath, MisuseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(write_to_view(), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(align_by_zero(), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(wseek_past_capacity(), testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(wseek_below_read_position(), testing::KilledBySignal(SIGABRT), "");
}

TEST(Buffer, DumpFormat) {
    Buffer b;
    for (int i = 0; i < 17; ++i)
        b.put(Octet('A' + i));
    std::ostringstream os;
    b.dump("In Data", os);
    std::string s = os.str();
    std::string first = s.substr(0, s.find('\n'));
    std::string second = s.substr(first.size() + 1);
    EXPECT_EQ(first,
              "   In Data  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP");
    EXPECT_EQ(second, std::string(12, ' ') + "51 " + std::string(45, ' ') + " Q\n");
}

TEST(Buffer, DumpStartsAtReadPositionAndSeparatesBlocks) {
    Buffer b;
    Octet odd[] = {0x00, 0x1f, 0x7f, 0x90, 0x99, 0x9c, 0xff, 0x20};
    b.put(Octet(0x55));
    b.put(odd, sizeof odd);
    ASSERT_TRUE(b.rseek_beg(1));
    std::ostringstream os;
    b.dump("t", os);
    std::string expect = std::string(9, ' ') + "t  00 1f 7f 90 99 9c ff 20 " +
                         std::string(24, ' ') + " ...\x90..\xff ";
    EXPECT_EQ(os.str(), expect + "\n");

    // 17 full lines: an empty line after the 16th.
    Buffer big;
    std::vector<Octet> data(16 * 17, 0x41);
    big.put(data.data(), ULong(data.size()));
    std::ostringstream os2;
    big.dump("x", os2);
    std::string out = os2.str();
    size_t lines = 0, pos = 0, empty_at = 0;
    for (size_t nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        if (nl == pos)
            empty_at = lines;
        ++lines;
    }
    EXPECT_EQ(lines, 18u);
    EXPECT_EQ(empty_at, 16u);
}

namespace {

// One step of a writer, done the same way to a flat and a gathering buffer.
struct Step {
    enum Kind { Small, Big, Word, Mark, Patch, Rewind } kind;
    ULong n;  // octets (Small, Big) or alignment (Word)
};

// Writes the steps; Big blocks come from src (which must outlive b).
void write_steps(Buffer &b, const std::vector<Step> &steps, const std::vector<Octet> &src) {
    ULong mark = 0, off = 0;
    Octet fill = 1;
    for (const Step &s : steps) {
        switch (s.kind) {
        case Step::Small: {
            std::vector<Octet> o(s.n, fill++);
            b.put(o.data(), s.n);
            break;
        }
        case Step::Big:
            b.put(src.data() + off, s.n);
            off += s.n;
            break;
        case Step::Word: {
            b.walign(s.n);
            const ULong v = 0x01020304u * fill++;
            b.put4(&v);
            break;
        }
        case Step::Mark:
            mark = b.wpos();
            break;
        case Step::Patch: {
            // As length words are rewritten: back, realign, write, return.
            const ULong end = b.wpos();
            b.wseek_beg(mark);
            b.walign(4);
            const ULong v = 0xA0B0C0D0u;
            b.put4(&v);
            b.wseek_beg(end);
            break;
        }
        case Step::Rewind:
            // As a failed item is taken back: what follows replaces it.
            b.wseek_beg(mark);
            break;
        }
    }
}

std::vector<Octet> joined(const Buffer &b) {
    std::vector<Buffer::Piece> v(b.piece_count());
    v.resize(b.pieces(v.data(), ULong(v.size())));
    std::vector<Octet> o;
    for (const Buffer::Piece &p : v)
        o.insert(o.end(), p.data, p.data + p.len);
    return o;
}

}  // namespace

// A gathering buffer holds the same stream as a flat one written the same
// way, whatever the writer does: blocks at any alignment, length words
// patched before blocks, items taken back over blocks, blocks back to back.
TEST(BufferGather, SameStreamAsAFlatBuffer) {
    using S = Step;
    const struct {
        const char *name;
        std::vector<Step> steps;
        ULong gathered;  // octets referenced at the end
    } cases[] = {
        {"one block", {{S::Word, 4}, {S::Big, 100}, {S::Word, 8}}, 100},
        {"below the threshold", {{S::Small, 3}, {S::Big, 15}, {S::Word, 4}}, 0},
        {"odd blocks keep alignment", {{S::Small, 1}, {S::Big, 17}, {S::Word, 8}, {S::Big, 33},
                                       {S::Word, 4}}, 50},
        {"back to back", {{S::Big, 16}, {S::Big, 20}, {S::Small, 2}, {S::Big, 16}}, 52},
        {"patch before a block", {{S::Small, 1}, {S::Mark, 0}, {S::Word, 4}, {S::Big, 40},
                                  {S::Word, 8}, {S::Patch, 0}, {S::Small, 3}}, 40},
        {"patch between blocks", {{S::Big, 16}, {S::Mark, 0}, {S::Word, 4}, {S::Big, 24},
                                  {S::Patch, 0}}, 40},
        {"take back over a block", {{S::Word, 4}, {S::Mark, 0}, {S::Small, 2}, {S::Big, 30},
                                    {S::Word, 4}, {S::Rewind, 0}, {S::Small, 5}, {S::Word, 8}},
         0},
        {"take back to a block's start", {{S::Small, 3}, {S::Mark, 0}, {S::Big, 30},
                                          {S::Rewind, 0}, {S::Word, 4}, {S::Big, 16}}, 16},
        {"take back to a block's end", {{S::Big, 30}, {S::Mark, 0}, {S::Big, 20},
                                        {S::Rewind, 0}, {S::Small, 1}}, 30},
        {"take back and stop", {{S::Big, 16}, {S::Mark, 0}, {S::Word, 4}, {S::Big, 20},
                                {S::Rewind, 0}}, 16},
    };
    std::vector<Octet> src(4096);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = Octet(i * 7 + 3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer flat, gathered;
        gathered.gather(16);
        write_steps(flat, c.steps, src);
        write_steps(gathered, c.steps, src);
        const std::vector<Octet> want(flat.data(), flat.data() + flat.length());
        EXPECT_EQ(gathered.wpos(), flat.wpos());
        EXPECT_EQ(gathered.gathered(), c.gathered);
        EXPECT_EQ(joined(gathered), want);
        Buffer copy(gathered);
        EXPECT_EQ(copy.gathered(), 0u);
        EXPECT_EQ(std::vector<Octet>(copy.data(), copy.data() + copy.length()), want);
        EXPECT_TRUE(gathered == flat);
        std::ostringstream d1, d2;
        flat.dump("x", d1);
        gathered.dump("x", d2);
        EXPECT_EQ(d2.str(), d1.str());
        gathered.flatten();
        EXPECT_EQ(gathered.gathered(), 0u);
        EXPECT_EQ(std::vector<Octet>(gathered.data(), gathered.data() + gathered.length()), want);
    }
}

// A block is referenced until the buffer is flattened or reset; reset keeps
// gathering on, and writing goes on after a flatten.
TEST(BufferGather, BlocksAreReferencedUntilFlattenedOrReset) {
    std::vector<Octet> src(64, 0x11);
    Buffer b;
    EXPECT_FALSE(b.gathering());
    b.gather(32);
    EXPECT_TRUE(b.gathering());
    b.put(Octet(9));
    b.put(src.data(), 64);
    EXPECT_EQ(b.length(), 1u);  // the read side sees what is held
    EXPECT_EQ(b.wpos(), 65u);
    src[0] = 0x22;
    EXPECT_EQ(joined(b)[1], 0x22);
    b.flatten();
    src[0] = 0x33;
    EXPECT_EQ(b.data()[1], 0x22);
    b.put(Octet(7));
    EXPECT_EQ(b.length(), 66u);
    b.reset();
    EXPECT_TRUE(b.gathering());
    EXPECT_EQ(b.wpos(), 0u);
    b.put(src.data(), 64);
    EXPECT_EQ(b.gathered(), 64u);
    b.reset();
    EXPECT_EQ(b.gathered(), 0u);
    EXPECT_EQ(b.piece_count(), 1u);
    b.gather(0);
    EXPECT_FALSE(b.gathering());
    b.put(src.data(), 64);
    EXPECT_EQ(b.gathered(), 0u);
}

// Gathering within a range references only puts lying wholly inside it;
// the rest is copied, and gather(0) forgets the range.
TEST(BufferGather, WithinARangeOnlyThatRangeIsReferenced) {
    std::vector<Octet> mem(512);
    for (size_t i = 0; i < mem.size(); ++i)
        mem[i] = Octet(i * 5 + 1);
    const Octet *lo = mem.data() + 128;  // the range: 256 octets
    struct Case {
        const char *name;
        const Octet *p;
        ULong n, gathered;
    };
    const Case cases[] = {
        {"inside", lo + 16, 64, 64},
        {"the whole range", lo, 256, 256},
        {"running past its end", lo + 224, 64, 0},
        {"starting before it", lo - 1, 64, 0},
        {"below the threshold", lo, 16, 0},
        {"other memory", mem.data(), 64, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer b;
        b.gather_within(lo, 256, 32);
        // Strings and the like are still written straight in; blocks from
        // the threshold on go through put, which judges the range.
        EXPECT_FALSE(b.gathering());
        EXPECT_TRUE(b.may_reference(32));
        EXPECT_FALSE(b.may_reference(31));
        b.put(c.p, c.n);
        EXPECT_EQ(b.gathered(), c.gathered);
        EXPECT_EQ(joined(b), std::vector<Octet>(c.p, c.p + c.n));
    }
    Buffer b;
    b.gather_within(lo, 256, 32);
    b.gather(32);
    EXPECT_TRUE(b.gathering());
    b.put(mem.data(), 64);
    EXPECT_EQ(b.gathered(), 64u);
    b.gather(0);
    b.put(lo, 64);
    EXPECT_EQ(b.gathered(), 64u);  // only the earlier block
}

// A reader can alias the octets instead of copying them.
TEST(Buffer, ViewsReadPastWithoutCopying) {
    Buffer b;
    const Octet o[5] = {1, 2, 3, 4, 5};
    b.put(o, 5);
    const Octet *p = b.get_view(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, b.buffer());
    EXPECT_EQ(b.rpos(), 3u);
    EXPECT_EQ(b.get_view(3), nullptr);
    EXPECT_EQ(b.rpos(), 3u);
    EXPECT_EQ(b.get_view(2)[1], 5);
}

// append_from: the storage changes hands when src's unread octets lie where
// the next octet goes; otherwise they are copied.  Either way the content
// is the same and src is left empty.
TEST(Buffer, AppendFromTakesStorageOrCopies) {
    struct Case {
        const char *name;
        ULong skip;    // octets of src read before the call
        ULong held;    // octets in dst before the call
        bool swapped;  // src's storage taken
    };
    const Case cases[] = {
        {"unread octets where the next one goes", 4, 4, true},
        {"unread octets elsewhere", 2, 4, false},
        {"empty destination, nothing read", 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer src(64), dst;
        for (Octet i = 0; i < 40; ++i)
            src.put(i);
        src.get_view(c.skip);
        for (ULong i = 0; i < c.held; ++i)
            dst.put(Octet(0xA0 + i));
        const Octet *src_storage = src.buffer();
        dst.get_view(1 <= c.held ? 1 : 0);
        dst.append_from(src);
        EXPECT_EQ(dst.buffer() == src_storage, c.swapped);
        EXPECT_EQ(dst.rpos(), c.held ? 1u : 0u);
        ASSERT_EQ(dst.wpos(), c.held + 40 - c.skip);
        for (ULong i = 0; i < c.held; ++i)
            EXPECT_EQ(dst.buffer()[i], Octet(0xA0 + i));
        for (ULong i = c.skip; i < 40; ++i)
            EXPECT_EQ(dst.buffer()[c.held + i - c.skip], Octet(i));
        EXPECT_EQ(src.length(), 0u);
        EXPECT_EQ(src.wpos(), 0u);
        // Both still work as buffers.
        src.put(Octet(7));
        dst.put(Octet(8));
        EXPECT_EQ(dst.buffer()[dst.wpos() - 1], 8);
    }
    // A view is read past, never taken.
    const Octet o[3] = {1, 2, 3};
    Buffer view(o, 3), dst;
    dst.append_from(view);
    EXPECT_NE(dst.buffer(), o);
    EXPECT_EQ(dst.length(), 3u);
    EXPECT_EQ(view.length(), 0u);
}

// A large block copied in behind a short head gets storage where it lies
// as its source does within a cache line (a copy running just ahead of its
// source modulo 4 KiB is markedly slower).  The placed storage must then
// behave as any other: kept by reset, handed over whole, copied, grown and
// freed (ASan checks the frees).
TEST(Buffer, LargeBlockLiesAsItsSourceWithinACacheLine) {
    struct Case {
        ULong head;    // octets written before the block
        ULong offset;  // of the block's source from a line's start
    };
    const Case cases[] = {{0, 0}, {52, 0}, {52, 12}, {12, 63}, {4096, 20}};
    std::vector<Octet> source(64 + 100000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = Octet(i * 13);
    const uintptr_t line0 = (reinterpret_cast<uintptr_t>(source.data()) + 63) & ~uintptr_t(63);
    for (const Case &c : cases) {
        SCOPED_TRACE("head " + std::to_string(c.head) + ", source offset " +
                     std::to_string(c.offset));
        const Octet *src = reinterpret_cast<const Octet *>(line0 + c.offset);
        Buffer b;
        for (ULong i = 0; i < c.head; ++i)
            b.put(Octet(i));
        b.get_view(c.head ? 1 : 0);
        b.put(src, 8192);
        const Octet *block = b.buffer() + c.head;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) & 63, c.offset);
        ASSERT_EQ(b.wpos(), c.head + 8192);
        EXPECT_EQ(b.rpos(), c.head ? 1u : 0u);
        for (ULong i = 0; i < c.head; ++i)
            ASSERT_EQ(b.buffer()[i], Octet(i));
        EXPECT_EQ(std::memcmp(block, src, 8192), 0);

        // Grown again, copied, handed over and reset: the same octets.
        b.put(src + 8192, 100000 - 8192);
        Buffer copy(b);
        EXPECT_TRUE(copy == b);
        Buffer taker;
        taker.append_from(b);
        ASSERT_EQ(taker.wpos(), 100000 + (c.head ? c.head - 1 : 0));
        EXPECT_EQ(std::memcmp(taker.data() + taker.length() - 100000, src, 100000), 0);
        b.put(src, 10);
        taker.reset();
        taker.put(src, 10);
        EXPECT_EQ(std::memcmp(taker.data(), src, 10), 0);
    }
}

// A length is patched in place only where its octets are held before the
// first referenced block; elsewhere the caller must seek (null).
TEST(BufferGather, HeldAtFindsOnlyOctetsBeforeTheFirstBlock) {
    std::vector<Octet> block(64, 0xBB);
    Buffer b;
    b.gather(32);
    for (Octet i = 0; i < 12; ++i)
        b.put(i);
    b.put(block.data(), 64);  // referenced: positions 12..75
    b.put(Octet(0xCC));       // held after the block
    struct Case {
        ULong pos, n;
        bool held;
    };
    const Case cases[] = {{0, 4, true}, {8, 4, true}, {9, 4, false}, {12, 1, false}, {76, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("pos " + std::to_string(c.pos) + " n " + std::to_string(c.n));
        EXPECT_EQ(b.held_at(c.pos, c.n) != nullptr, c.held);
    }
    const ULong v = 0xA1B2C3D4;
    std::memcpy(b.held_at(8, 4), &v, 4);
    b.flatten();
    ULong got;
    std::memcpy(&got, b.data() + 8, 4);
    EXPECT_EQ(got, v);
    EXPECT_EQ(b.data()[12], 0xBB);
    // A flat buffer: anything written so far.
    Buffer f;
    f.put(block.data(), 10);
    EXPECT_NE(f.held_at(6, 4), nullptr);
    EXPECT_EQ(f.held_at(7, 4), nullptr);
}

// unread() is what pieces() gives, whatever has been read (a block lying
// before the read position counts as read there too).
TEST(BufferGather, UnreadCountsWhatThePiecesHold) {
    std::vector<Octet> block(64, 0xBB);
    for (ULong read : {0u, 5u, 12u, 13u}) {
        SCOPED_TRACE("read " + std::to_string(read));
        Buffer b;
        b.gather(32);
        for (Octet i = 0; i < 12; ++i)
            b.put(i);
        b.put(block.data(), 64);
        b.put(Octet(1));
        b.put(block.data(), 40);
        b.put(Octet(2));
        b.rseek_beg(read);
        const Buffer::PieceList v(b);
        ULong sum = 0;
        for (ULong i = 0; i < v.size(); ++i)
            sum += v[i].len;
        EXPECT_EQ(b.unread(), sum);
    }
}
