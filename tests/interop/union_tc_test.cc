// Union TypeCodes between the two IDL compilers: omniidl's for
// tests/idl/unions.idl, written by omniORB into Anys (CDR encapsulations),
// read here and compared with dova-idl's; and dova-idl's, written here,
// read and compared by omniORB (omni_union_tcs).
#include "unions.h"

#include <CORBA.h>
#include <dova/cdr.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace CORBA;

namespace {

// dova-idl's unions of the IDL, but for the wchar ones omniidl refuses.
const std::map<std::string, TypeCode_ptr> &dova_unions()
{
    // Each key is the name that the other program prints as the first word of a line, so both
    // sides must spell it alike. Adjacent literals join, so U(Short) makes "ShortD", "ShortN" and
    // "ShortS". With 8 times 3 entries from the macro and 3 for Bool, both tests expect 27 lines.
    static const std::map<std::string, TypeCode_ptr> m = {
#define U(P) {#P "D", Uni::_tc_##P##D}, {#P "N", Uni::_tc_##P##N}, {#P "S", Uni::_tc_##P##S}
        U(Short), U(Long), U(LongLong), U(UShort), U(ULong), U(ULongLong), U(Char), U(Enum),
#undef U
        {"BoolD", Uni::_tc_BoolD}, {"BoolN", Uni::_tc_BoolN}, {"BoolM", Uni::_tc_BoolM},
    };
    return m;
}

// The lines the omniORB program prints, split into words.
std::vector<std::vector<std::string>> run_omni(const std::string &args)
{
    // The arguments are appended as they stand, so a caller that passes some must begin them with
    // a space.
    std::string cmd = std::string(OMNI_UNION_TCS) + args;
    FILE *p = popen(cmd.c_str(), "r");
    std::vector<std::vector<std::string>> lines;
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return lines;
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // The pipe is read to its end first, so the child can't block on a full pipe while it is
    // waited for. A status of 0 means that it exited normally with 0; otherwise its output is
    // shown.
    EXPECT_EQ(0, pclose(p)) << out;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::vector<std::string> words;
        std::string x;
        while (w >> x)
            words.push_back(x);
        if (!words.empty())
            lines.push_back(words);
    }
    return lines;
}

std::vector<Octet> octets(const std::string &hex)
{
    std::vector<Octet> b;
    // Two digits make one octet, so "01ff" gives 1 and 255. The bound i + 1 leaves out an unpaired
    // last digit, and an empty string gives no octets.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(Octet(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

std::string hex(const Buffer &b)
{
    std::string s;
    // Room for two digits and the terminating null. The leading zero of %02x keeps every octet two
    // digits wide, so 10 becomes "0a".
    char x[3];
    for (ULong i = 0; i < b.length(); ++i) {
        std::snprintf(x, sizeof x, "%02x", b.data()[i]);
        s += x;
    }
    return s;
}

}  // namespace

TEST(UnionTypeCodesWithOmniORB, OmniidlsAreDovaIdlsType)
{
    auto lines = run_omni("");
    EXPECT_EQ(dova_unions().size(), lines.size());
    for (const auto &l : lines) {
        ASSERT_EQ(2u, l.size());
        SCOPED_TRACE(l[0]);
        auto mine = dova_unions().find(l[0]);
        ASSERT_NE(mine, dova_unions().end());
        std::vector<Octet> b = octets(l[1]);
        Buffer view(b.data(), ULong(b.size()));
        DOVA::CDRDecoder dc(&view, false);
        Octet bo;
        // An encapsulation begins with its byte order, nonzero for little endian. It is read
        // through the decoder, not skipped beforehand, because alignment counts from this octet.
        ASSERT_TRUE(dc.get_octet(bo));
        dc.byteorder(bo ? LittleEndian : BigEndian);
        Any a;
        ASSERT_TRUE(dc.get_any(a));
        TypeCode_ptr theirs;
        ASSERT_TRUE(a >>= theirs);
        EXPECT_TRUE(theirs->equivalent(mine->second));
        // equal is stricter than equivalent, which looks through aliases and ignores names. If
        // only this line fails, the structure agrees and a detail such as a member name differs.
        EXPECT_TRUE(theirs->equal(mine->second));
        EXPECT_EQ(mine->second->default_index(), theirs->default_index());
    }
}

TEST(UnionTypeCodesWithOmniORB, DovaIdlsAreOmniidlsType)
{
    std::string file = testing::TempDir() + "dova_union_tcs." + std::to_string(getpid()) + ".txt";
    {
        // The inner block closes the stream, and so flushes the file, before the other program
        // opens it.
        std::ofstream out(file);
        for (const auto &u : dova_unions()) {
            DOVA::CDREncoder ec;
            // The flag goes in first, so that the Any behind it is aligned as the reader will
            // expect.
            ec.put_octet(ec.byteorder() == LittleEndian ? 1 : 0);
            Any a;
            a <<= u.second;
            ec.put_any(a);
            out << u.first << " " << hex(*ec.buffer()) << "\n";
        }
    }
    auto lines = run_omni(" " + file);
    EXPECT_EQ(dova_unions().size(), lines.size());
    for (const auto &l : lines) {
        SCOPED_TRACE(l[0]);
        // A good line is the name, the equivalent result and the equal result. The length is
        // checked before l[1] and l[2] are used.
        ASSERT_EQ(3u, l.size()) << "omniORB could not read it";
        EXPECT_EQ("1", l[1]) << "equivalent";
        EXPECT_EQ("1", l[2]) << "equal";
    }
    std::remove(file.c_str());
}
