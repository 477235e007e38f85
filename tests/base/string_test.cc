// String memory and the string holders.
#include <dova/string.h>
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
    WChar *n2 = CORBA::wstring_ndup(w_abc, 2);
    EXPECT_EQ(xwcslen(n2), 2u);
    EXPECT_EQ(n2[1], 'b');
    CORBA::wstring_free(n2);
    WChar *n5 = CORBA::wstring_ndup(w_abc, 5);
    EXPECT_EQ(xwcscmp(n5, w_abc), 0);
    EXPECT_EQ(n5[5], 0);
    CORBA::wstring_free(n5);
}

TEST(StringVar, DefaultSharesTheEmptyString)
{
    String_var a, b;
    EXPECT_EQ(a.in(), b.in());
    EXPECT_STREQ(a.in(), "");
    EXPECT_TRUE(a._is_shared_empty());

    String_var c(a);
    EXPECT_EQ(c.in(), a.in());
    c = b;
    EXPECT_EQ(c.in(), a.in());
    EXPECT_TRUE(a == c);

    // What _retn hands out can always be freed; the holder is left null.
    char *r = a._retn();
    EXPECT_STREQ(r, "");
    EXPECT_NE(r, b.in());
    EXPECT_EQ(a.in(), nullptr);
    CORBA::string_free(r);
}

TEST(StringVar, InoutOfDefaultGivesAnOwnedString)
{
    String_var a;
    char *&p = a.inout();
    EXPECT_FALSE(a._is_shared_empty());
    EXPECT_STREQ(p, "");
    // A callee may free and replace it.
    CORBA::string_free(p);
    p = CORBA::string_dup("set by callee");
    EXPECT_STREQ(a.in(), "set by callee");

    String_var fresh;
    EXPECT_TRUE(fresh._is_shared_empty());  // the shared one was not touched
    EXPECT_STREQ(fresh.in(), "");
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
    String_var null1(static_cast<char *>(nullptr)), null2(static_cast<char *>(nullptr));
    String_var empty(static_cast<const char *>(""));
    String_var x("x"), x2("x");
    EXPECT_TRUE(null1 == null2);
    EXPECT_FALSE(null1 == empty);
    EXPECT_FALSE(empty == null1);
    EXPECT_TRUE(x == x2);
    EXPECT_FALSE(x == empty);
    EXPECT_TRUE(String_var() == empty);
}

TEST(StringVar, OutFreesAndNulls)
{
    String_var a("abc");
    char *&p = a.out();
    EXPECT_EQ(p, nullptr);
    p = CORBA::string_dup("filled");
    EXPECT_STREQ(a.in(), "filled");

    String_var d;
    EXPECT_EQ(d._for_demarshal(), nullptr);  // the shared string is not freed
}

TEST(StringOut, BindsNullsAndStores)
{
    char *var = CORBA::string_dup("old");
    char *keep = var;
    {
        String_out o(var);
        EXPECT_EQ(var, nullptr);  // not freed: the caller still owns keep
        o = static_cast<const char *>("copy");
        EXPECT_STREQ(var, "copy");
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
        String_out o2(o);
        o2 = CORBA::string_dup("via copy");
    }
    EXPECT_STREQ(holder.in(), "via copy");

    char *x = nullptr, *y = nullptr;
    String_out ox(x), oy(y);
    ox = static_cast<const char *>("xx");
    oy = ox;  // the pointer is copied, not the characters
    EXPECT_EQ(x, y);
    CORBA::string_free(x);

    String_var shared;
    String_out os(shared);  // binding to a default holder must not free it
    EXPECT_EQ(shared.in(), nullptr);
}

TEST(WStringVar, DefaultIsOwnedEmpty)
{
    WString_var a, b;
    EXPECT_NE(a.in(), nullptr);
    EXPECT_NE(a.in(), b.in());
    EXPECT_EQ(a.in()[0], 0);
    WChar *r = a._retn();
    EXPECT_EQ(a.in(), nullptr);
    CORBA::wstring_free(r);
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
        o = w_abc;
    }
    EXPECT_EQ(xwcscmp(a.in(), w_abc), 0);
}
