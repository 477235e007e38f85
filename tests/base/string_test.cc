// String memory and the string holders.
#include <dova/string.h>
#include <dova/sequence.h>
#include "util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using CORBA::String_out;
using CORBA::String_var;
using CORBA::WChar;
using CORBA::WString_out;
using CORBA::WString_var;

namespace {
// Spelled out element by element because an L"" literal is made of wchar_t, which need not be the
// same type as WChar. The closing 0 is the terminator that the wide copy and compare functions
// rely on.
const WChar w_abc[] = {'a', 'b', 'c', 0};
const WChar w_empty[] = {0};
}  // namespace

TEST(StringMemory, AllocDupNdup)
{
    char *s = CORBA::string_alloc(4);
    EXPECT_EQ(s[0], 0);
    CORBA::string_free(s);
    CORBA::string_free(nullptr);
    EXPECT_EQ(CORBA::string_dup(nullptr), nullptr);
    EXPECT_EQ(CORBA::string_ndup(nullptr, 3), nullptr);

    char *d = CORBA::string_dup("hello");
    EXPECT_STREQ(d, "hello");
    CORBA::string_free(d);

    struct {
        const char *src;
        CORBA::ULong len;
        const char *want;
    } cases[] = {{"abcdef", 3, "abc"}, {"ab", 5, "ab"}, {"xyz", 0, ""}};
    for (auto &c : cases) {
        char *n = CORBA::string_ndup(c.src, c.len);
        // This comparison stops at the first 0, so it cannot see the tail. For {"ab", 5} the loop
        // below goes on to read indexes 2 to 5, which holds only if the copy is sized by len and
        // not by the shorter source.
        EXPECT_STREQ(n, c.want);
        // len + 1 characters, all past the source's end set to 0
        for (CORBA::ULong i = CORBA::ULong(std::strlen(c.want)); i <= c.len; ++i)
            EXPECT_EQ(n[i], 0) << c.src << " " << i;
        CORBA::string_free(n);
    }
}

TEST(StringMemory, WideAllocDupNdup)
{
    WChar *s = CORBA::wstring_alloc(2);
    EXPECT_EQ(s[0], 0);
    CORBA::wstring_free(s);
    CORBA::wstring_free(nullptr);
    EXPECT_EQ(CORBA::wstring_dup(nullptr), nullptr);

    WChar *d = CORBA::wstring_dup(w_abc);
    EXPECT_EQ(xwcscmp(d, w_abc), 0);
    CORBA::wstring_free(d);

    WChar *n0 = CORBA::wstring_ndup(w_abc, 0);
    EXPECT_EQ(n0[0], 0);
    CORBA::wstring_free(n0);
    // The source has 'c' and not 0 at index 2, so the copy must write its own terminator or
    // xwcslen would run on.
    WChar *n2 = CORBA::wstring_ndup(w_abc, 2);
    EXPECT_EQ(xwcslen(n2), 2u);
    EXPECT_EQ(n2[1], 'b');
    CORBA::wstring_free(n2);
    WChar *n5 = CORBA::wstring_ndup(w_abc, 5);
    EXPECT_EQ(xwcscmp(n5, w_abc), 0);
    EXPECT_EQ(n5[5], 0);
    CORBA::wstring_free(n5);
}

// A default holder once pointed at one shared empty string, so writing
// through one holder (inout, operator[]) reached every other default holder.
TEST(StringVar, DefaultIsNullAndEveryCopyIsItsOwn)
{
    String_var a, b;
    EXPECT_EQ(a.in(), nullptr);
    EXPECT_EQ(b.in(), nullptr);
    EXPECT_TRUE(a == b);

    String_var c(a);
    EXPECT_EQ(c.in(), nullptr);
    EXPECT_EQ(a._retn(), nullptr);

    // A callee handed a default holder's inout may store a string of its own.
    char *&p = a.inout();
    // p is a reference to the holder's own pointer, so the store through it makes a the owner of
    // the new string, and b must stay null.
    EXPECT_EQ(p, nullptr);
    p = CORBA::string_dup("set by callee");
    EXPECT_STREQ(a.in(), "set by callee");
    EXPECT_EQ(b.in(), nullptr);

    String_var e(static_cast<const char *>("")), f(e);
    f = e;
    // This overwrites f's terminator, so from here on only e is read as text. Had either the copy
    // or the assignment shared e's pointer, the 'x' would show up in e.
    f[0] = 'x';
    EXPECT_STREQ(e.in(), "");
    String_var g;
    g = e;
    EXPECT_NE(g.in(), e.in());
}

TEST(StringVar, OwnershipAndCopies)
{
    char *raw = CORBA::string_dup("owned");
    String_var a(raw);
    EXPECT_EQ(a.in(), raw);  // char* is taken over
    const char *lit = "copied";
    String_var b(lit);
    EXPECT_NE(b.in(), lit);
    EXPECT_STREQ(b.in(), "copied");

    String_var c(a);
    EXPECT_NE(c.in(), a.in());
    EXPECT_STREQ(c.in(), "owned");

    a = b;
    EXPECT_STREQ(a.in(), "copied");
    a = a;  // self-assignment keeps the string
    EXPECT_STREQ(a.in(), "copied");
    // The source is the very buffer a holds, so the assignment has to duplicate it before freeing
    // the old string.
    a = static_cast<const char *>(a.in());  // copy of its own text
    EXPECT_STREQ(a.in(), "copied");
    a = CORBA::string_dup("new");
    EXPECT_STREQ(a.in(), "new");

    a[0] = 'N';
    EXPECT_STREQ(a.in(), "New");
    const String_var &ca = a;
    EXPECT_EQ(ca[1], 'e');

    std::ostringstream os;
    os << a;
    EXPECT_EQ(os.str(), "New");
}

TEST(StringVar, Equality)
{
    // The casts select the char* constructor, since a bare nullptr would fit char* and const char*
    // equally well.
    String_var null1(static_cast<char *>(nullptr)), null2(static_cast<char *>(nullptr));
    String_var empty(static_cast<const char *>(""));
    String_var x("x"), x2("x");
    EXPECT_TRUE(null1 == null2);
    // Null and "" are different values, whichever side the null is on, so the comparison has to
    // test for null before it looks at characters.
    EXPECT_FALSE(null1 == empty);
    EXPECT_FALSE(empty == null1);
    EXPECT_TRUE(x == x2);
    EXPECT_FALSE(x == empty);
    EXPECT_FALSE(String_var() == empty);
    EXPECT_TRUE(String_var() == null1);
}

TEST(StringVar, OutFreesAndNulls)
{
    String_var a("abc");
    // "abc" has no other owner, so out() must free it as well as null the pointer. The callee can
    // then store its result without a leak.
    char *&p = a.out();
    EXPECT_EQ(p, nullptr);
    p = CORBA::string_dup("filled");
    EXPECT_STREQ(a.in(), "filled");

    String_var d;
    EXPECT_EQ(d._for_demarshal(), nullptr);
}

TEST(StringOut, BindsNullsAndStores)
{
    char *var = CORBA::string_dup("old");
    // A second pointer to "old", because binding a String_out to a plain char* clears the variable
    // without freeing it.
    char *keep = var;
    {
        String_out o(var);
        EXPECT_EQ(var, nullptr);  // not freed: the caller still owns keep
        o = static_cast<const char *>("copy");
        EXPECT_STREQ(var, "copy");
        // Assigning through a String_out does not free what the variable held, so "copy" is
        // released by hand before the next store.
        CORBA::string_free(var);
        char *mine = CORBA::string_dup("given");
        o = mine;
        EXPECT_EQ(var, mine);
    }
    CORBA::string_free(keep);
    CORBA::string_free(var);

    String_var holder("held");
    {
        String_out o(holder);
        EXPECT_EQ(holder.in(), nullptr);
        // The copy binds to the same variable as o, so a store through o2 lands in holder, which
        // then owns the string.
        String_out o2(o);
        o2 = CORBA::string_dup("via copy");
    }
    EXPECT_STREQ(holder.in(), "via copy");

    char *x = nullptr, *y = nullptr;
    String_out ox(x), oy(y);
    ox = static_cast<const char *>("xx");
    oy = ox;  // the pointer is copied, not the characters
    EXPECT_EQ(x, y);
    // x and y now hold one pointer, so it is freed once and y is left alone.
    CORBA::string_free(x);

    String_var unset;
    String_out os(unset);
    EXPECT_EQ(unset.in(), nullptr);
}

TEST(WStringVar, DefaultIsNullAndEveryCopyIsItsOwn)
{
    WString_var a, b;
    EXPECT_EQ(a.in(), nullptr);
    EXPECT_TRUE(a == b);
    WString_var c(a);
    EXPECT_EQ(c.in(), nullptr);
    EXPECT_EQ(a._retn(), nullptr);

    WString_var e(w_empty), f(e);
    EXPECT_NE(f.in(), e.in());
    f = w_abc;
    // Writing to f must leave e's lone terminator untouched, which shows that the two holders
    // share no storage.
    f[0] = 'z';
    EXPECT_EQ(e.in()[0], 0);
}

// An element a string sequence grows by is an empty string, each its own.
TEST(StringSequence, NewElementsAreOwnedEmptyStrings)
{
    StringSequenceTmpl<String_var> s;
    s.length(2);
    ASSERT_NE(s[0].in(), nullptr);
    EXPECT_STREQ(s[1].in(), "");
    EXPECT_NE(s[0].in(), s[1].in());
    s[0] = CORBA::string_dup("kept");
    s.length(3);
    EXPECT_STREQ(s[0].in(), "kept");
    EXPECT_STREQ(s[2].in(), "");

    WStringSequenceTmpl<WString_var> w;
    w.length(1);
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(w[0].in(), nullptr);
    EXPECT_EQ(w[0].in()[0], 0);
}

TEST(WStringVar, CopiesAssignmentAndEquality)
{
    WString_var a(w_abc);
    EXPECT_NE(a.in(), w_abc);
    WString_var b(a);
    EXPECT_NE(b.in(), a.in());
    EXPECT_TRUE(a == b);
    b = w_empty;
    EXPECT_FALSE(a == b);
    b = b;
    EXPECT_EQ(xwcslen(b.in()), 0u);
    b = a;
    EXPECT_TRUE(a == b);
    // b was just assigned from a. The two compare unequal after this write only if that assignment
    // copied the characters.
    b[0] = 'z';
    EXPECT_FALSE(a == b);

    WString_var n1(static_cast<WChar *>(nullptr)), n2(static_cast<WChar *>(nullptr));
    EXPECT_TRUE(n1 == n2);
    EXPECT_FALSE(n1 == a);

    WChar *&p = a.out();
    EXPECT_EQ(p, nullptr);
    p = CORBA::wstring_dup(w_abc);
    {
        WString_out o(a);
        EXPECT_EQ(a.in(), nullptr);
        // w_abc is const, so a copy is stored; a owns it and still holds it after the WString_out
        // is gone.
        o = w_abc;
    }
    EXPECT_EQ(xwcscmp(a.in(), w_abc), 0);
}

// The shared empty strings are never freed: a holder may start with one,
// give it up, free it or be assigned over it, and it stays empty.
TEST(StringMemory, SharedEmptyStringsAreNeverFreed)
{
    {
        // string_free below accepts this pointer, so it is a plain char* and the holder takes it
        // over instead of copying it. Each later release, by assignment, by out() or by the
        // destructor, therefore hands the shared string itself to string_free, which has to leave
        // it alone.
        String_var s(DOVA::empty_string());
        EXPECT_STREQ("", s.in());
        String_var copy(s);
        EXPECT_STREQ("", copy.in());
        s = "text";
        EXPECT_STREQ("text", s.in());
        String_var t(DOVA::empty_string());
        // _retn() passes on the pointer the holder was given, so here a caller frees the shared
        // string explicitly.
        CORBA::string_free(t._retn());
        String_var u(DOVA::empty_string());
        u.out() = CORBA::string_dup("out");
    }
    CORBA::string_free(DOVA::empty_string());
    EXPECT_STREQ("", DOVA::empty_string());
    {
        WString_var w(DOVA::empty_wstring());
        EXPECT_EQ(0, w.in()[0]);
        const WChar abc[] = {'a', 'b', 'c', 0};
        w = abc;
        EXPECT_EQ(WChar('a'), w.in()[0]);
    }
    CORBA::wstring_free(DOVA::empty_wstring());
    EXPECT_EQ(0, DOVA::empty_wstring()[0]);
}
